#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimhold::testing {

// A company's HTTP proxy: tinyproxy on 127.0.0.1 (ephemeral port), which opens CONNECT tunnels
// for HTTPS. It runs as a child process with its own configuration, log and pid file in a
// temporary folder, works as root and as a normal user, and stops when the object is destroyed
// (or when the test process dies).
class HttpProxy {
 public:
  enum class Tunnels {
    Any,          // tunnels to every port
    StandardOnly  // tunnels only to port 443 and answers any other CONNECT with 403
  };

  // A login the proxy asks for (407 with "Proxy-Authenticate: Basic") before it serves anyone.
  struct Login {
    std::string user;
    std::string password;
  };

  explicit HttpProxy(Tunnels tunnels = Tunnels::Any, std::optional<Login> login = std::nullopt);
  ~HttpProxy();
  HttpProxy(const HttpProxy&) = delete;
  HttpProxy& operator=(const HttpProxy&) = delete;

  // "http://127.0.0.1:PORT", as the proxy variables name it.
  std::string url() const;
  // The same with a user and password in it: "http://USER:PASSWORD@127.0.0.1:PORT".
  std::string url_with_login(const std::string& user, const std::string& password) const;
  std::uint16_t port() const { return port_; }

  // The request lines it received so far, oldest first ("CONNECT 127.0.0.1:PORT HTTP/1.1").
  std::vector<std::string> requests() const;
  // Everything it logged so far.
  std::string log() const;

 private:
  bool start_on(std::uint16_t port, Tunnels tunnels, std::string& failure);

  std::optional<Login> login_;
  void stop();

  // tinyproxy's own folder: configuration, log and pid file; removed at the end.
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Points the standard proxy variables at one proxy for as long as it lives: "https_proxy" is
// set to `proxy_url`, and the variables that could send a request elsewhere or around the proxy
// ("HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY") are cleared. The previous
// environment comes back when it goes out of scope.
class ScopedHttpsProxy {
 public:
  explicit ScopedHttpsProxy(const std::string& proxy_url);
  ~ScopedHttpsProxy();
  ScopedHttpsProxy(const ScopedHttpsProxy&) = delete;
  ScopedHttpsProxy& operator=(const ScopedHttpsProxy&) = delete;

 private:
  // Each variable touched and the value it had, if any.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The address of a proxy that is not there: a free port on 127.0.0.1 that nothing listens on.
std::string absent_proxy_url();

}  // namespace brimhold::testing

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brimhold::testing {

// A company's HTTP proxy on 127.0.0.1 (ephemeral port) whose login a test decides, on every
// system (Winsock under Wine). It opens CONNECT tunnels to 127.0.0.1 only (403 for any other
// host), and answers a plain GET for a file it was given: the proxy configuration script a
// company serves. It stops when the object is destroyed.
class ScriptedHttpProxy {
 public:
  enum class Login {
    None,   // every CONNECT is tunnelled
    Basic,  // 407 "Proxy-Authenticate: Basic" until the request carries `basic_login`
    // 407 "Proxy-Authenticate: NTLM", then on the same connection: a negotiate message (type 1)
    // is answered with a challenge (type 2), and an authenticate message (type 3) opens the
    // tunnel. The response in it is not checked: the proxy knows no password.
    Ntlm,
  };

  explicit ScriptedHttpProxy(Login login = Login::None, std::string basic_login = {});
  ~ScriptedHttpProxy();
  ScriptedHttpProxy(const ScriptedHttpProxy&) = delete;
  ScriptedHttpProxy& operator=(const ScriptedHttpProxy&) = delete;

  // Answers "GET `path`" with `content` (a proxy configuration script).
  void serve_file(const std::string& path, const std::string& content);

  std::uint16_t port() const;
  // "127.0.0.1:PORT", as a system's proxy list names it.
  std::string address() const;

  // What it saw so far, in order: "CONNECT 127.0.0.1:PORT" (each request line of a CONNECT),
  // "NTLM negotiate", "NTLM authenticate DOMAIN\USER", "Basic USER", "tunnel 127.0.0.1:PORT"
  // (a tunnel opened), "GET /path" (a file asked for).
  std::vector<std::string> events() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brimhold::testing

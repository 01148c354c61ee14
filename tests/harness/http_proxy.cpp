#include "harness/http_proxy.hpp"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "harness/nginx_server.hpp"
#include "harness/server_process.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* TINYPROXY = "/usr/bin/tinyproxy";
constexpr int START_ATTEMPTS = 5;
constexpr auto STOP_TIMEOUT = std::chrono::seconds(5);
// What tinyproxy writes before each request line it receives.
constexpr std::string_view REQUEST_MARK = "]: Request (file descriptor ";

std::string configuration(const fs::path& folder, std::uint16_t port, HttpProxy::Tunnels tunnels,
                          const std::optional<HttpProxy::Login>& login) {
  std::ostringstream out;
  // No "User": as root tinyproxy then stays the user that started it (with a warning in its
  // log), so it writes its own folder whoever runs the test.
  out << "Port " << port << "\n"
      << "Listen 127.0.0.1\n"
      << "Timeout 60\n"
      << "LogFile \"" << (folder / "tinyproxy.log").string() << "\"\n"
      << "LogLevel Info\n"
      << "PidFile \"" << (folder / "tinyproxy.pid").string() << "\"\n"
      << "MaxClients 32\n"
      << "Allow 127.0.0.1\n"
      << "DisableViaHeader Yes\n";
  if (tunnels == HttpProxy::Tunnels::StandardOnly) {
    // Test servers listen on ephemeral ports, never on 443.
    out << "ConnectPort 443\n";
  }
  if (login) {
    out << "BasicAuth " << login->user << " " << login->password << "\n";
  }
  return out.str();
}

constexpr const char* PROXY_VARIABLES[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

}  // namespace

HttpProxy::HttpProxy(Tunnels tunnels, std::optional<Login> login) : login_(std::move(login)) {
  folder_ = make_temp_folder("brimhold-proxy-");
  std::string failure;
  for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
    // Another process may take the port between our look and tinyproxy's bind: try a new one.
    if (start_on(free_local_port(), tunnels, failure)) {
      return;
    }
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  throw std::runtime_error("tinyproxy did not start: " + failure);
}

HttpProxy::~HttpProxy() {
  stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool HttpProxy::start_on(std::uint16_t port, Tunnels tunnels, std::string& failure) {
  const fs::path config = folder_ / "tinyproxy.conf";
  {
    std::ofstream out(config);
    out << configuration(folder_, port, tunnels, login_);
  }
  // "-d": in the foreground, so that this child is the proxy itself.
  const ServerProcess server{
      {TINYPROXY, "-d", "-c", config.string()}, folder_ / "startup.log", SIGKILL};
  pid_ = start_server_process(server, port, failure);
  if (pid_ < 0) {
    failure += read_text_file(folder_ / "tinyproxy.log");
    return false;
  }
  port_ = port;
  return true;
}

void HttpProxy::stop() {
  if (pid_ < 0) {
    return;
  }
  // tinyproxy may wait for open tunnels before it leaves; it gets a few seconds.
  stop_server_process(pid_, STOP_TIMEOUT);
  pid_ = -1;
}

std::string HttpProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string HttpProxy::url_with_login(const std::string& user, const std::string& password) const {
  return "http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_);
}

std::string HttpProxy::log() const {
  return read_text_file(folder_ / "tinyproxy.log");
}

std::vector<std::string> HttpProxy::requests() const {
  std::vector<std::string> lines;
  std::istringstream text(log());
  std::string line;
  while (std::getline(text, line)) {
    // "...]: Request (file descriptor 5): CONNECT 127.0.0.1:PORT HTTP/1.1"
    std::size_t mark = line.find(REQUEST_MARK);
    if (mark == std::string::npos) {
      continue;
    }
    std::size_t start = line.find(": ", mark + REQUEST_MARK.size());
    if (start != std::string::npos) {
      lines.push_back(line.substr(start + 2));
    }
  }
  return lines;
}

ScopedHttpsProxy::ScopedHttpsProxy(const std::string& proxy_url) {
  for (const char* name : PROXY_VARIABLES) {
    const char* value = ::getenv(name);
    saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
    ::unsetenv(name);
  }
  ::setenv("https_proxy", proxy_url.c_str(), 1);
}

ScopedHttpsProxy::~ScopedHttpsProxy() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

std::string absent_proxy_url() {
  return "http://127.0.0.1:" + std::to_string(free_local_port());
}

}  // namespace brimhold::testing

/*
 * Writes an nginx configuration into a private temporary folder and runs nginx on it as a child
 * process. The constructor calls start_on() with a newly picked port until one attempt succeeds,
 * and base_url() then reports the port of that attempt. pid_ tells whether a server is running:
 * start_on() sets it and stop() puts it back to -1. requests() reads the access log from the same
 * folder, so it works until the destructor removes that folder.
 */
#include "harness/nginx_server.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harness/local_sockets.hpp"
#include "harness/server_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/test_certificates.hpp"

namespace brimhold::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* NGINX = "/usr/sbin/nginx";
constexpr int START_ATTEMPTS = 5;
// nginx leaves at once on SIGTERM; the grace only bounds a stuck one.
constexpr auto STOP_GRACE = std::chrono::seconds(5);

std::string configuration(const fs::path& prefix, const fs::path& root, std::uint16_t port,
                          std::uint64_t bytes_per_second) {
  const TestCertificates& certificates = test_certificates();
  // The temporary paths for fastcgi, uwsgi and scgi are set although no location uses them,
  // because nginx creates those folders at startup and its defaults may not be writable for a
  // normal user. The field order of log_format must match the parsing in requests(). A limit_rate
  // of 0 means no limit, so the default needs no special case.
  std::ostringstream out;
  // One process that never changes user, so it reads the test's folders whoever runs it.
  out << "daemon off;\n"
      << "master_process off;\n"
      << "pid " << server_path(prefix / "nginx.pid") << ";\n"
      << "error_log " << server_path(prefix / "error.log") << " warn;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n"
      << "  default_type application/octet-stream;\n"
      << "  log_format brimhold '\"$request\" $status \"$http_range\" $body_bytes_sent "
         "$connection';\n"
      << "  access_log " << server_path(prefix / "access.log") << " brimhold;\n"
      << "  client_body_temp_path " << server_path(prefix / "client_body") << ";\n"
      << "  proxy_temp_path " << server_path(prefix / "proxy") << ";\n"
      << "  fastcgi_temp_path " << server_path(prefix / "fastcgi") << ";\n"
      << "  uwsgi_temp_path " << server_path(prefix / "uwsgi") << ";\n"
      << "  scgi_temp_path " << server_path(prefix / "scgi") << ";\n"
      << "  sendfile on;\n"
      << "  keepalive_timeout 60s;\n"
      << "  keepalive_requests 100000;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port << " ssl;\n"
      << "    ssl_certificate " << server_path(certificates.server.certificate) << ";\n"
      << "    ssl_certificate_key " << server_path(certificates.server.key) << ";\n"
      << "    root " << server_path(root) << ";\n"
      << "    limit_rate " << bytes_per_second << ";\n"
      << "  }\n"
      << "}\n";
  return out.str();
}

}  // namespace

std::uint16_t free_local_port() {
  std::uint16_t port = 0;
  // Port 0 lets the system choose. The socket is closed again before returning, so the port is not
  // reserved for the caller.
  const SocketHandle socket = listen_on_loopback(port);
  if (socket == INVALID_SOCKET_HANDLE) {
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  close_socket(socket);
  return port;
}

bool wait_for_local_port(std::uint16_t port, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // A timeout of zero or less returns false without a single attempt to connect.
  while (std::chrono::steady_clock::now() < deadline) {
    const SocketHandle socket = connect_to_loopback(port);
    if (socket != INVALID_SOCKET_HANDLE) {
      close_socket(socket);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

NginxServer::NginxServer(fs::path root, std::uint64_t bytes_per_second)
    : root_(fs::absolute(std::move(root))), bytes_per_second_(bytes_per_second) {
  // root_ is made absolute above because nginx resolves a relative root against its prefix, which
  // is this new folder.
  prefix_ = make_temp_folder("brimhold-nginx-");
  std::string failure;
  for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
    // Another process may take the port between our look and nginx's bind: try a new one.
    if (start_on(free_local_port(), failure)) {
      return;
    }
  }
  // The destructor does not run when a constructor throws, so the folder has to be removed here.
  std::error_code ignored;
  fs::remove_all(prefix_, ignored);
  throw std::runtime_error("nginx did not start: " + failure);
}

NginxServer::~NginxServer() {
  stop();
  // The configuration, logs and nginx's temporary folders go with the server.
  std::error_code ignored;
  fs::remove_all(prefix_, ignored);
}

bool NginxServer::start_on(std::uint16_t port, std::string& failure) {
  const fs::path config = prefix_ / "nginx.conf";
  {
    // The inner block closes the stream, so the whole configuration is on disk before nginx reads
    // it.
    std::ofstream out(config);
    out << configuration(prefix_, root_, port, bytes_per_second_);
  }
  std::error_code ignored;
  // Removes the log of an earlier attempt, so the text read from it on failure belongs to this
  // attempt alone.
  fs::remove(prefix_ / "error.log", ignored);

  const std::string prefix_arg = server_path(prefix_) + "/";
  // "-e" keeps nginx away from the system's log folder before it reads its configuration.
  const ServerProcess server{
      {NGINX, "-e", prefix_arg + "error.log", "-p", prefix_arg, "-c", server_path(config)},
      prefix_ / "startup.log",
      SIGTERM};
  pid_ = start_server_process(server, port, failure);
  if (pid_ < 0) {
    failure += read_text_file(prefix_ / "error.log");
    return false;
  }
  port_ = port;
  return true;
}

void NginxServer::stop() {
  if (pid_ < 0) {
    return;
  }
  stop_server_process(pid_, STOP_GRACE);
  // Makes a second call, such as the destructor's after an explicit stop(), return early instead
  // of signalling a process number that may have been reused.
  pid_ = -1;
}

std::string NginxServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

const fs::path& NginxServer::ca_file() const {
  return test_certificates().ca_file;
}

std::vector<NginxLogEntry> NginxServer::requests() const {
  std::vector<NginxLogEntry> entries;
  // nginx logs a request when it finishes, so one still being sent is not in the list yet.
  std::istringstream lines(read_text_file(prefix_ / "access.log"));
  std::string line;
  while (std::getline(lines, line)) {
    // "REQUEST" STATUS "RANGE" BYTES CONNECTION
    NginxLogEntry entry;
    // The search starts at 1 to pass the opening quote. In `"GET /a HTTP/1.1" 206 "bytes=0-9" 10
    // 3` the closing quote is at 16, so the request line is the 15 characters from 1. nginx
    // escapes quotes inside logged values, so the first one found ends the field.
    std::size_t end = line.find('"', 1);
    entry.request_line = line.substr(1, end - 1);
    std::istringstream rest(line.substr(end + 1));
    // std::quoted strips the quotes and keeps spaces within the range; the example gives status
    // 206, range bytes=0-9, 10 bytes and connection 3.
    rest >> entry.status >> std::quoted(entry.range) >> entry.body_bytes >> entry.connection;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace brimhold::testing

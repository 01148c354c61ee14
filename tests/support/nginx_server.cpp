#include "support/nginx_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_certificates.hpp"

namespace brimhold::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* NGINX = "/usr/sbin/nginx";
constexpr int START_ATTEMPTS = 5;
constexpr int START_TIMEOUT_MS = 10'000;

// The port is given in host order and stored in network order. Port 0 asks the system to choose
// one when binding.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Points the files nginx writes into `prefix`, so no access to system folders is needed and
// servers with different prefixes do not collide.
std::string configuration(const fs::path& prefix, const fs::path& root, std::uint16_t port) {
  const TestCertificates& certificates = test_certificates();
  std::ostringstream out;
  // One process that never changes user, so it reads the test's folders whoever runs it.
  out << "daemon off;\n"
      << "master_process off;\n"
      << "pid " << (prefix / "nginx.pid").string() << ";\n"
      << "error_log " << (prefix / "error.log").string() << " warn;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n"
      << "  default_type application/octet-stream;\n"
      << "  log_format brimhold '\"$request\" $status \"$http_range\" $body_bytes_sent "
         "$connection';\n"
      << "  access_log " << (prefix / "access.log").string() << " brimhold;\n"
      << "  client_body_temp_path " << (prefix / "client_body").string() << ";\n"
      << "  proxy_temp_path " << (prefix / "proxy").string() << ";\n"
      << "  fastcgi_temp_path " << (prefix / "fastcgi").string() << ";\n"
      << "  uwsgi_temp_path " << (prefix / "uwsgi").string() << ";\n"
      << "  scgi_temp_path " << (prefix / "scgi").string() << ";\n"
      << "  sendfile on;\n"
      << "  keepalive_timeout 60s;\n"
      << "  keepalive_requests 100000;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port << " ssl;\n"
      << "    ssl_certificate " << certificates.server.certificate.string() << ";\n"
      << "    ssl_certificate_key " << certificates.server.key.string() << ";\n"
      << "    root " << root.string() << ";\n"
      << "  }\n"
      << "}\n";
  return out.str();
}

// A file that cannot be opened gives an empty string, which suits logs that nginx has not created
// yet.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Binds to port 0 and asks the socket which port it got. The port is free again once the socket
// closes, so another process can take it before the caller does, and callers must be ready for
// that.
std::uint16_t free_local_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // The order matters: getsockname reports the chosen port only after bind has succeeded.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The descriptor is negative when socket() itself failed, and then there is nothing to close.
    if (fd >= 0) {
      ::close(fd);
    }
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Tries to connect every 10 ms or so until it works or the time is up. With a timeout of 0 it
// returns false without trying.
bool wait_for_local_port(std::uint16_t port, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // A new socket for each try, since one whose connect failed cannot be portably reused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The root is made absolute because nginx resolves a relative one against its own prefix, not
// against the working directory of the test.
NginxServer::NginxServer(fs::path root) : root_(fs::absolute(std::move(root))) {
  std::string pattern = (fs::temp_directory_path() / "brimhold-nginx-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable string, and that string
  // then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  prefix_ = pattern;
  std::string failure;
  for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
    // Another process may take the port between our look and nginx's bind: try a new one.
    if (start_on(free_local_port(), failure)) {
      return;
    }
  }
  // The destructor does not run when the constructor throws, so the folder is removed here. The
  // error code keeps a failed removal from hiding the startup error.
  std::error_code ignored;
  fs::remove_all(prefix_, ignored);
  throw std::runtime_error("nginx did not start: " + failure);
}

NginxServer::~NginxServer() {
  // nginx must have exited before the folder goes, or it could still write into it.
  stop();
  // The configuration, logs and nginx's temporary folders go with the server.
  std::error_code ignored;
  fs::remove_all(prefix_, ignored);
}

// On success pid_ and port_ describe the running server. On a false return the child has been
// reaped, `failure` tells why, and another port may be tried.
bool NginxServer::start_on(std::uint16_t port, std::string& failure) {
  const fs::path config = prefix_ / "nginx.conf";
  {
    // The enclosing block closes the stream, and so flushes the file, before nginx reads it.
    std::ofstream out(config);
    out << configuration(prefix_, root_, port);
  }
  std::error_code ignored;
  // An earlier attempt may have left its log, which would otherwise be mixed into this attempt's
  // failure text.
  fs::remove(prefix_ / "error.log", ignored);

  // The strings are built before the fork, because a child forked from a process with several
  // threads should not allocate memory before exec.
  const std::string prefix_arg = prefix_.string() + "/";
  const std::string config_arg = config.string();
  const std::string nginx_error_log = prefix_arg + "error.log";
  // Takes standard output and error of the child, apart from the log that nginx writes itself.
  const std::string error_log = (prefix_ / "startup.log").string();
  const pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    // nginx dies with the test process, so a crashed test leaves no server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the signal would not come. The child then has a
    // new parent, which this comparison detects.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    // O_CLOEXEC closes these two descriptors at exec, while the copies made by dup2 do not inherit
    // the flag and stay open as 0, 1 and 2.
    int log = ::open(error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    // "-e" keeps nginx away from the system's log folder before it reads its configuration.
    ::execl(NGINX, NGINX, "-e", nginx_error_log.c_str(), "-p", prefix_arg.c_str(), "-c",
            config_arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(START_TIMEOUT_MS);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Looked at before the port: if another process holds it, a connection succeeds although this
    // nginx has ended. waitpid gives 0 while the child runs.
    if (::waitpid(child, &status, WNOHANG) == child) {
      failure = read_text(error_log) + read_text(prefix_ / "error.log");
      return false;
    }
    // Short waits of 20 ms let an early exit be noticed soon instead of after the whole timeout.
    if (wait_for_local_port(port, 20)) {
      pid_ = child;
      port_ = port;
      return true;
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  failure = "no answer on port " + std::to_string(port);
  return false;
}

void NginxServer::stop() {
  // Makes a repeated call harmless. kill with -1 would signal every process the caller is
  // permitted to reach.
  if (pid_ < 0) {
    return;
  }
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // The process has been reaped and its number may be reused, so it must not be signalled again.
  pid_ = -1;
}

std::string NginxServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

const fs::path& NginxServer::ca_file() const {
  return test_certificates().ca_file;
}

// Reads the whole log anew on each call, in the order nginx wrote it. nginx logs a request when it
// is done with it, so an entry may appear slightly after the client has its response.
std::vector<NginxLogEntry> NginxServer::requests() const {
  std::vector<NginxLogEntry> entries;
  std::istringstream lines(read_text(prefix_ / "access.log"));
  std::string line;
  while (std::getline(lines, line)) {
    // "REQUEST" STATUS "RANGE" BYTES CONNECTION
    NginxLogEntry entry;
    // For `"GET /a HTTP/1.1" 206 "bytes=0-9" 10 3` the closing quote is at index 16: 15 characters
    // from index 1 are the request, and the rest starts at 17. nginx escapes quotes inside logged
    // values, so the next quote does end the request.
    std::size_t end = line.find('"', 1);
    entry.request_line = line.substr(1, end - 1);
    std::istringstream rest(line.substr(end + 1));
    // std::quoted removes the quotes and keeps spaces inside the value. A request without a Range
    // header is logged as "-", and that is what range then holds.
    rest >> entry.status >> std::quoted(entry.range) >> entry.body_bytes >> entry.connection;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace brimhold::testing

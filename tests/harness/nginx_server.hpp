#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brimhold::testing {

// One request as nginx logged it.
struct NginxLogEntry {
  std::string request_line;  // "GET /path HTTP/1.1"
  int status = 0;
  std::string range;  // the Range header, "-" when absent
  std::uint64_t body_bytes = 0;
  std::uint64_t connection = 0;  // nginx's connection serial number: equal means reused
};

// nginx serving the folder `root` over HTTPS on 127.0.0.1, on an ephemeral port, with the test
// CA's server certificate (static files, byte ranges, keep-alive). It runs as a child process
// with its own prefix, configuration and temporary folders, works as root and as a normal user,
// and stops when the object is destroyed (or when the test process dies).
class NginxServer {
 public:
  // `bytes_per_second`, when not 0, is the most it sends a second on each request: a test that
  // acts while a download runs gets time to act, however busy the machine.
  explicit NginxServer(std::filesystem::path root, std::uint64_t bytes_per_second = 0);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "https://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;
  std::uint16_t port() const { return port_; }
  // The CA file that makes its certificate trusted.
  const std::filesystem::path& ca_file() const;
  const std::filesystem::path& root() const { return root_; }

  // The requests served so far, oldest first.
  std::vector<NginxLogEntry> requests() const;

  // Stops the server now (the destructor does it otherwise); later connections are refused.
  void stop();

 private:
  bool start_on(std::uint16_t port, std::string& failure);

  std::filesystem::path root_;
  // nginx's own folder: configuration, logs, pid and temporary files; removed at the end.
  std::filesystem::path prefix_;
  std::uint64_t bytes_per_second_ = 0;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_local_port();

// Waits until something accepts TCP connections on 127.0.0.1:`port`, at most `timeout_ms`.
bool wait_for_local_port(std::uint16_t port, int timeout_ms);

}  // namespace brimhold::testing

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brimhold::testing {

// How a test server runs as a child of the test process.
struct ServerProcess {
  std::vector<std::string> argv;  // the program's full path first
  // Where its standard output and error go; its input is the null device.
  std::filesystem::path output;
  // The signal it gets when the test process dies, so that a crashed test leaves none behind.
  int death_signal = 0;
};

// Starts the server and waits until something accepts TCP connections on 127.0.0.1:`port`.
// Returns its process id, or -1 when it ended or did not answer within 10 seconds (it is then
// killed), with `failure` saying which.
pid_t start_server_process(const ServerProcess& server, std::uint16_t port, std::string& failure);

// Sends SIGTERM and waits for the process to end; after `grace` it is killed.
void stop_server_process(pid_t pid, std::chrono::milliseconds grace);

// The whole content of a (log) file; empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace brimhold::testing

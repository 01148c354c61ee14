#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/temp_dir.hpp"

namespace brimhold::testing {

// How a test server runs as a child of the test process. The servers are Linux programs: a
// Windows test under Wine starts them through Wine, which runs Unix programs too, with a small
// keeper script between that ends the server when the test's connection to the keeper ends.
struct ServerProcess {
  // The program's full path first; paths as server_path() writes them.
  std::vector<std::string> argv;
  // Where its standard output and error go; its input is the null device.
  std::filesystem::path output;
  // The signal it gets when the test process dies, so that a crashed test leaves none behind.
  int death_signal = 0;
};

// `path` as the server program reads it: the path itself, or under Wine the Unix path of the
// same file.
std::string server_path(const std::filesystem::path& path);

// Starts the server and waits until something accepts TCP connections on 127.0.0.1:`port`.
// Returns an id for stop_server_process() (on POSIX systems its process id), or -1 when it
// ended or did not answer within 10 seconds (it is then killed), with `failure` saying which.
pid_t start_server_process(const ServerProcess& server, std::uint16_t port, std::string& failure);

// Sends SIGTERM and waits for the process to end; after `grace` it is killed.
void stop_server_process(pid_t id, std::chrono::milliseconds grace);

// The whole content of a (log) file; empty when it cannot be read.
inline std::string read_text_file(const std::filesystem::path& path) {
  return read_file(path);
}

}  // namespace brimhold::testing

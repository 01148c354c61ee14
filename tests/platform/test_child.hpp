#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/process.hpp"

namespace brimhold::platform::testing {

// The path of the test child program (child_program.cpp), beside this test program.
std::filesystem::path child_program();

// A request to run the test child with `arguments`.
SpawnRequest child_request(std::vector<std::string> arguments);

// A test child started in a group of its own and ended with its group when the test ends.
class RunningChild {
 public:
  explicit RunningChild(SpawnRequest request);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  bool started() const { return process_.has_value(); }
  int id() const { return process_ ? process_->id() : -1; }
  // Ends the child (with its group) and waits for it.
  void end();

 private:
  std::optional<Process> process_;
};

// Reads `path` until it holds `text` or the child has had a minute; returns what it holds.
std::string wait_for_text(const std::filesystem::path& path, const std::string& text);

}  // namespace brimhold::platform::testing

// A child program for the platform tests, built on the platform layer only, so that it runs the
// same on every system. Its output holds no line ends (the C runtime may rewrite those).
//
//   exit N             ends with exit code N
//   report ARGS...     writes "in <working folder>;read <bytes from standard input>;" and each
//                      argument followed by "|" to standard output, "to-stderr" to standard error
//   hold-lock PATH     takes the exclusive lock on PATH, writes "locked" and keeps it
//   sleep              waits ten minutes
// Started as "explorer" (planted in the file manager's place), it writes the arguments it was
// given to explorer.ran beside itself and ends with 0.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file.hpp"
#include "platform/known_folders.hpp"
#include "platform/lock.hpp"
#include "platform/path_text.hpp"

namespace {

void wait_long() {
  std::this_thread::sleep_for(std::chrono::minutes(10));
}

int report(int argc, char** argv) {
  const std::string input{std::istreambuf_iterator<char>(std::cin),
                          std::istreambuf_iterator<char>()};
  std::cout << "in " << brimhold::platform::path_text(std::filesystem::current_path()) << ";read "
            << input.size() << ";";
  for (int i = 2; i < argc; ++i) {
    std::cout << argv[i] << "|";
  }
  std::cout.flush();
  std::cerr << "to-stderr";
  std::cerr.flush();
  return 0;
}

int hold_lock(const char* path) {
  auto file = brimhold::platform::open_or_create(brimhold::platform::path_from_text(path));
  if (!file || !brimhold::platform::lock_exclusive_now(*file)) {
    return 2;
  }
  std::cout << "locked";
  std::cout.flush();
  wait_long();
  return 0;
}

}  // namespace

// Planted as the file manager: leaves a trace of its start beside itself.
bool ran_as_planted(int argc, char** argv) {
  auto own = brimhold::platform::current_executable_path();
  if (!own || own->stem() != "explorer") {
    return false;
  }
  std::filesystem::path trace = *own;
  trace.replace_extension(".ran");
  auto file = brimhold::platform::create_for_writing(trace);
  for (int i = 1; file && i < argc; ++i) {
    (void)file->write_all(std::string(argv[i]) + "|");
  }
  return true;
}

int main(int argc, char** argv) {
  if (ran_as_planted(argc, argv)) {
    return 0;
  }
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "exit" && argc == 3) {
    return static_cast<int>(std::strtoul(argv[2], nullptr, 10));
  }
  if (command == "report") {
    return report(argc, argv);
  }
  if (command == "hold-lock" && argc == 3) {
    return hold_lock(argv[2]);
  }
  if (command == "sleep") {
    wait_long();
    return 0;
  }
  std::cerr << "unknown command";
  return 64;
}

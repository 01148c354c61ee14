// The demo game: a small stand-in for Brimhold that the demo release and the end-to-end tests
// install and start. It prints its version line ("Brimhold 1.2.0") and reads two optional files
// from its own folder:
//   version.txt    the version; without it, "Brimhold (demo)"
//   exit-code.txt  a decimal exit code from 0 to 255 to end with at once, or the word "run" to
//                  keep running until it is ended from outside; without it, the game shows its
//                  version in a window of its own until the player closes it, then ends with
//                  exit code 0 (at once where no window can open, as without a display)
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/known_folders.hpp"
#include "version_window.hpp"

namespace {

std::filesystem::path own_folder() {
  auto executable = brimhold::platform::current_executable_path();
  return executable ? executable->parent_path() : std::filesystem::path();
}

// The first line of a file beside the game, without surrounding blanks.
std::optional<std::string> first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return std::nullopt;
  }
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

}  // namespace

int main() {
  const std::filesystem::path folder = own_folder();
  const auto version = first_line(folder / "version.txt");
  const std::string title = "Brimhold " + (version ? *version : std::string("(demo)"));
  std::printf("%s\n", title.c_str());
  std::fflush(stdout);

  const auto exit_code = first_line(folder / "exit-code.txt");
  if (!exit_code) {
    show_version_window(title);
    return 0;
  }
  if (*exit_code == "run") {
    while (true) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  int code = 0;
  const char* end = exit_code->data() + exit_code->size();
  auto [stop, error] = std::from_chars(exit_code->data(), end, code);
  if (error != std::errc() || stop != end || code < 0 || code > 255) {
    std::fprintf(stderr, "exit-code.txt must hold 0 to 255 or \"run\"\n");
    return 2;
  }
  return code;
}

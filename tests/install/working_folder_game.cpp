// A stand-in game for the launch tests: writes the folder it was started in (as UTF-8 text) to
// working-folder.txt beside its own file, then runs until it is ended from outside. The file
// appears whole: it is written under another name first.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/known_folders.hpp"
#include "platform/path_text.hpp"

int main() {
  namespace fs = std::filesystem;
  auto self = brimhold::platform::current_executable_path();
  std::error_code error;
  const fs::path working_folder = fs::current_path(error);
  if (!self || error) {
    return 2;
  }
  const fs::path report = self->parent_path() / "working-folder.txt";
  const fs::path partial = self->parent_path() / "working-folder.txt.part";
  {
    std::ofstream out(partial, std::ios::binary);
    out << brimhold::platform::path_text(working_folder);
    if (!out.flush()) {
      return 3;
    }
  }
  fs::rename(partial, report, error);
  if (error) {
    return 4;
  }
  while (true) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

/*
 * Works out the user's configuration and data folders and the path of the running program. An XDG
 * variable wins when it holds an absolute path; otherwise a fixed subfolder is joined to the home
 * folder, taken from HOME or else from the user database. The folders are only named here, neither
 * created nor checked for existence.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/posix/read_link.hpp"

namespace brimhold::platform {
namespace {

// An environment value that names an absolute folder; relative values are ignored, as the
// desktop conventions ask.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

Result<std::filesystem::path> home_folder() {
  if (auto home = absolute_variable("HOME")) {
    return *home;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives return value 0 with found left null, so both are tested. The
  // strings of entry lie in buffer, so the path is copied out before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return fail("The home folder is unknown");
}

Result<std::filesystem::path> xdg_folder(const char* variable, const char* below_home) {
  if (auto folder = absolute_variable(variable)) {
    return *folder;
  }
  auto home = home_folder();
  if (!home) {
    return home;
  }
  return *home / below_home;
}

}  // namespace

Result<std::filesystem::path> roaming_data_folder() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> local_data_folder() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> current_executable_path() {
  return read_link("/proc/self/exe");
}

}  // namespace brimhold::platform

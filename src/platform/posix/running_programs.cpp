#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cctype>

#include "platform/directories.hpp"
#include "platform/posix/fuse_volume.hpp"
#include "platform/posix/read_link.hpp"
#include "platform/posix/stat_identity.hpp"
#include "platform/running_programs.hpp"

namespace brimhold::platform {
namespace {

bool is_process_id(const std::string& name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// The file the process runs, reached through its "exe" link: this works whatever path it was
// started by (another mount, another letter case) and after its name was removed. Empty where
// inode numbers do not tell files apart (FUSE file systems may number one file differently
// under each name it was looked up by).
std::optional<FileIdentity> identity_through(const std::filesystem::path& exe_link) {
  struct stat info {};
  struct statfs volume {};
  if (::stat(exe_link.c_str(), &info) != 0 || ::statfs(exe_link.c_str(), &volume) != 0 ||
      is_fuse_volume(volume)) {
    return std::nullopt;
  }
  return identity_of(info);
}

}  // namespace

Result<std::vector<RunningProgram>> running_programs() {
  const std::filesystem::path processes = "/proc";
  auto reader = DirectoryReader::open(processes);
  if (!reader) {
    return fail(std::move(reader.error()));
  }
  std::vector<RunningProgram> programs;
  while (true) {
    auto name = reader->next();
    if (!name) {
      return fail(std::move(name.error()));
    }
    if (!*name) {
      return programs;
    }
    if (!is_process_id(**name)) {
      continue;
    }
    // Processes of other users, kernel threads and processes that ended meanwhile have no
    // readable executable link; they are skipped.
    const std::filesystem::path exe_link = processes / **name / "exe";
    auto executable = read_link(exe_link);
    if (!executable) {
      continue;
    }
    programs.push_back({std::move(*executable), identity_through(exe_link)});
  }
}

}  // namespace brimhold::platform

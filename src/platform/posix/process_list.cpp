#include <algorithm>
#include <cctype>

#include "platform/directories.hpp"
#include "platform/posix/read_link.hpp"
#include "platform/process.hpp"

namespace brimhold::platform {
namespace {

bool is_process_id(const std::string& name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

}  // namespace

Result<std::vector<std::filesystem::path>> running_executable_paths() {
  const std::filesystem::path processes = "/proc";
  auto reader = DirectoryReader::open(processes);
  if (!reader) {
    return fail(std::move(reader.error()));
  }
  std::vector<std::filesystem::path> paths;
  while (true) {
    auto name = reader->next();
    if (!name) {
      return fail(std::move(name.error()));
    }
    if (!*name) {
      return paths;
    }
    if (!is_process_id(**name)) {
      continue;
    }
    // Processes of other users, kernel threads and processes that ended meanwhile have no
    // readable executable link; they are skipped.
    if (auto executable = read_link(processes / **name / "exe")) {
      paths.push_back(std::move(*executable));
    }
  }
}

}  // namespace brimhold::platform

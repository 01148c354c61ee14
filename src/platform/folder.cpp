#include "platform/folder.hpp"

#include "platform/directories.hpp"

// What both systems share: the walk over a folder's entry names.
namespace brimhold::platform {

Status for_each_entry_name(const std::filesystem::path& path,
                           const std::function<Status(const std::string& name)>& visit) {
  auto reader = DirectoryReader::open(path);
  if (!reader) {
    return fail(std::move(reader.error()));
  }
  while (true) {
    auto name = reader->next();
    if (!name) {
      return fail(std::move(name.error()));
    }
    if (!*name) {
      return {};
    }
    if (auto visited = visit(**name); !visited) {
      return visited;
    }
  }
}

}  // namespace brimhold::platform

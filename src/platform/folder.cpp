#include "platform/folder.hpp"

#include <utility>

#include "platform/directories.hpp"

// What both systems share: moves, and the walk over a folder's entry names. Each system closes
// its handle its own way (the destructor).
namespace brimhold::platform {

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, NO_NATIVE_HANDLE)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    const Folder closed(std::move(*this));
    handle_ = std::exchange(other.handle_, NO_NATIVE_HANDLE);
  }
  return *this;
}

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

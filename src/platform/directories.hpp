#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace brimhold::platform {

// Reads one folder's entry names in the order the system returns them, without "." and "..".
// The folder stays open while the reader lives.
class DirectoryReader {
 public:
  static Result<DirectoryReader> open(const std::filesystem::path& folder);
  ~DirectoryReader();
  DirectoryReader(DirectoryReader&& other) noexcept;
  DirectoryReader& operator=(DirectoryReader&& other) noexcept;
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // The next entry's name, or empty at the end.
  Result<std::optional<std::string>> next();

 private:
  explicit DirectoryReader(void* stream) : stream_(stream) {}
  void* stream_ = nullptr;
};

// Creates one folder; its parent must exist and the name must be free.
Status make_directory(const std::filesystem::path& folder);
// Creates the folder and every missing folder above it; an existing folder is fine.
Status make_directories(const std::filesystem::path& folder);
// The same, and each folder that gained a name is flushed, so that the new folders survive a
// power cut together with whatever is later made durable inside them.
Status make_directories_durably(const std::filesystem::path& folder);
// Removes one folder that holds nothing; a folder with any entry is left and the call fails.
Status remove_empty_directory(const std::filesystem::path& folder);
// Deletes the folder and everything below it. Links inside are removed, never followed.
Status remove_tree(const std::filesystem::path& folder);
// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
Status sync_directory(const std::filesystem::path& folder);

}  // namespace brimhold::platform

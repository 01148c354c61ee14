#pragma once

#include <filesystem>
#include <optional>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// A hold on a folder that excludes every other holder of the same kind, in this process or
// another, until it is dropped (or its process ends). It keeps no one else from reading or
// changing the folder.
class FolderLock {
 public:
  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) noexcept = default;

 private:
  friend Result<std::optional<FolderLock>> lock_folder_now(const std::filesystem::path& folder);
  explicit FolderLock(File folder) : folder_(std::move(folder)) {}
  File folder_;
};

// Takes the hold on the existing folder `folder` without waiting; empty when another holder has
// it. Any other failure carries the system's reason.
Result<std::optional<FolderLock>> lock_folder_now(const std::filesystem::path& folder);

}  // namespace brimhold::platform

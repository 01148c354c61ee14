#pragma once

#include <filesystem>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold {

// The held operation lock: the open lock file of an installation while its exclusive lock is
// held. Dropping it closes the file, which releases the lock; there is no other unlock.
class OperationLock {
 public:
  explicit OperationLock(platform::File file) : file_(std::move(file)) {}
  OperationLock(OperationLock&&) noexcept = default;
  OperationLock& operator=(OperationLock&&) noexcept = default;
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

 private:
  platform::File file_;
};

// Makes `install_root` a managed installation if it is an empty folder, then takes the
// installation's operation lock without waiting: while another holder exists, in this process
// or another, it fails at once.
Result<OperationLock> acquire_operation_lock(const std::filesystem::path& install_root);

}  // namespace brimhold

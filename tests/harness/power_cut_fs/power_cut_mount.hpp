#pragma once

// The test side of power_cut_fs: mounts a stored tree, lets a test cut the power after a chosen
// number of changing operations, and unmounts keeping only what was made durable.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/program_runner.hpp"

namespace brimhold::testing {

// False when this machine has no /dev/fuse at all (a test may skip then). Any other failure to
// mount throws with the reason.
bool fuse_device_present();

// A failing disk instead of a power cut: from the `nth` changing operation of the kind `on`
// ("any", "fsync", "write", "rename", "create") each one of that kind fails with `error`
// ("ENOSPC", "EIO", "EROFS") until lifted, while everything else goes on working.
struct DiskFault {
  std::string on;
  std::uint64_t nth = 1;
  std::string error;
};

// What one mount counted.
struct PowerCutReport {
  std::uint64_t changes = 0;  // changing operations that reached the tree
  bool frozen = false;        // the power was cut
  std::uint64_t faulted = 0;  // operations a disk fault failed
  // With a log: each changing operation that reached the tree, as for cut_operation.
  std::vector<std::string> operations;
};

class PowerCutMount {
 public:
  // Serves `store` at `mount_point` (both created when missing). With `cut_after`, the power is
  // cut when the operation after that many changing operations arrives. With `log`, the report
  // lists the changing operations.
  PowerCutMount(std::filesystem::path store, std::filesystem::path mount_point,
                std::optional<std::uint64_t> cut_after = std::nullopt, bool log = false);
  // Serves `store` with a disk fault placed.
  PowerCutMount(std::filesystem::path store, std::filesystem::path mount_point,
                const DiskFault& fault);
  // Unmounts if still mounted.
  ~PowerCutMount();
  PowerCutMount(const PowerCutMount&) = delete;
  PowerCutMount& operator=(const PowerCutMount&) = delete;

  const std::filesystem::path& mount_point() const { return mount_point_; }
  // Whether the power has been cut.
  bool frozen() const;
  // The changing operation the cut met, with its path below the mount point
  // ("write game/cache/x.part"); empty before a cut.
  std::string cut_operation() const;
  // Waits until the power is cut: true then, false if `program` ended first.
  bool wait_until_frozen(RunningProgram& program) const;
  // The first operation the disk fault failed ("write game/cache/x.part"); empty before.
  std::string fault_operation() const;
  // Ends the disk fault: every later operation works.
  void lift_fault() const;
  // Unmounts: the store now holds the durable state only.
  PowerCutReport unmount();

 private:
  void start(std::vector<std::string> args);

  std::filesystem::path store_;
  std::filesystem::path mount_point_;
  std::filesystem::path frozen_mark_;
  std::filesystem::path report_;
  std::filesystem::path log_;
  std::filesystem::path fault_mark_;
  std::filesystem::path lift_mark_;
  std::unique_ptr<RunningProgram> server_;
};

}  // namespace brimhold::testing

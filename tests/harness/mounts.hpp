#pragma once

// File systems mounted for a test: a second path to a folder (a bind mount), a volume that
// ignores letter case, a volume mounted without execution. Each is unmounted when its owner goes
// out of scope. Mounting needs root and a system that lets the tests mount; where it cannot,
// the helpers say why, for the test to skip with that reason.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace brimhold::testing {

class TestMount {
 public:
  explicit TestMount(std::filesystem::path point) : point_(std::move(point)) {}
  ~TestMount();
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  const std::filesystem::path& point() const { return point_; }

 private:
  std::filesystem::path point_;
};

// What a mount helper gives: the mount, or empty and the reason it could not be made.
struct MountAttempt {
  std::unique_ptr<TestMount> mount;
  std::string failure;
};

// `source` reached a second time under `point` (created when missing).
MountAttempt bind_mount(const std::filesystem::path& source, const std::filesystem::path& point);

// A fresh, empty exFAT volume of a few MiB made in the file `image` and mounted at `point`:
// names are found in any letter case there, as on a game drive shared with Windows. Mounted
// by the kernel's driver where there is one, otherwise through FUSE.
// `bytes` sizes the image (a sparse file: only what is written takes space).
MountAttempt case_insensitive_volume(const std::filesystem::path& image,
                                     const std::filesystem::path& point,
                                     std::uint64_t bytes = 16ULL << 20);

// The exFAT volume in `image` (made by case_insensitive_volume) mounted at `point` once more, as
// a player's drive is after being unplugged: through FUSE the mount gets another device number
// while any other FUSE mount holds the earlier one.
MountAttempt exfat_volume_again(const std::filesystem::path& image,
                                const std::filesystem::path& point);

// A fresh, empty volume whose files can share blocks (copy-on-write clones), made in the file
// `image` and mounted at `point`: btrfs, or XFS where btrfs cannot be made; only the file system
// `type` ("btrfs" or "xfs") when one is named.
MountAttempt copy_on_write_volume(const std::filesystem::path& image,
                                  const std::filesystem::path& point, std::string_view type = {});

// A fresh, empty ext4 volume of `bytes` made in the file `image` and mounted at `point`: a small
// disk that can be filled.
MountAttempt small_ext4_volume(const std::filesystem::path& image,
                               const std::filesystem::path& point, std::uint64_t bytes);

// A fresh, empty FAT32 volume of `bytes` made in the file `image` (sparse) and mounted at
// `point`, as a player's old USB drive is: no file there may reach 4 GiB. Mounted by the kernel's
// driver where there is one, otherwise through FUSE.
MountAttempt fat32_volume(const std::filesystem::path& image, const std::filesystem::path& point,
                          std::uint64_t bytes);

// An empty memory file system at `point` on which no program may be started.
MountAttempt no_exec_volume(const std::filesystem::path& point);

}  // namespace brimhold::testing

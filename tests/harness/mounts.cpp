/*
 * Makes each test mount by the same steps: create the mount point, prepare and format an image
 * file where the volume needs one, mount it, and hand the result to a TestMount that unmounts it
 * on destruction. A refused mount or a failing tool comes back as a null mount with the reason,
 * while errors from the std::filesystem calls are thrown. bind_mount and no_exec_volume call
 * mount() directly; the image volumes go through run_system_program, where an empty string means
 * success.
 */
#include "harness/mounts.hpp"

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "harness/program_runner.hpp"

namespace brimhold::testing {
namespace {

namespace fs = std::filesystem;

// Searches fixed folders instead of PATH, since PATH often leaves out the sbin folders where mount
// and mkfs tools live. The first executable match wins, and an empty path means there is none.
fs::path system_program(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// Call this only after the mount has succeeded: the TestMount made here unmounts `point` when it
// is destroyed.
MountAttempt mounted_at(const fs::path& point) {
  return MountAttempt{std::make_unique<TestMount>(point), {}};
}

MountAttempt refused(std::string why) {
  return MountAttempt{nullptr, std::move(why)};
}

// Runs a system program; empty on success, else what went wrong.
std::string run_system_program(const std::string& name, const std::vector<std::string>& args) {
  const fs::path program = system_program(name);
  if (program.empty()) {
    return name + " is not installed";
  }
  ProgramOptions options;
  options.program = program;
  options.args = args;
  options.timeout = 60s;
  const ProgramRun run = run_program(options);
  if (run.exit_code == 0) {
    return {};
  }
  return name + " failed: " + run.last_error_line();
}

}  // namespace

TestMount::~TestMount() {
  // A program still running from the volume keeps it busy: it is then detached and goes once
  // the program ends.
  if (::umount2(point_.c_str(), 0) != 0) {
    ::umount2(point_.c_str(), MNT_DETACH);
  }
}

MountAttempt bind_mount(const fs::path& source, const fs::path& point) {
  fs::create_directories(point);
  // With MS_BIND the kernel ignores the file system type and the data argument, so both are null.
  if (::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return refused(std::string("bind mount is not possible here: ") + ::strerror(errno));
  }
  return mounted_at(point);
}

MountAttempt case_insensitive_volume(const fs::path& image, const fs::path& point,
                                     std::uint64_t bytes) {
  fs::create_directories(point);
  { std::ofstream(image, std::ios::binary | std::ios::trunc); }
  // The file was just emptied, so growing it leaves a hole that reads as zeros. No bytes of an
  // earlier volume remain, and the default 16ULL << 20 gives 16,777,216 bytes without writing
  // them.
  fs::resize_file(image, bytes);
  if (std::string failed = run_system_program("mkfs.exfat", {image.string()}); !failed.empty()) {
    return refused("no exFAT volume can be made: " + failed);
  }
  return exfat_volume_again(image, point);
}

MountAttempt exfat_volume_again(const fs::path& image, const fs::path& point) {
  fs::create_directories(point);
  std::string failures;
  // The first type that mounts wins, so the second is tried only after the kernel's driver was
  // refused.
  for (const char* type : {"exfat", "exfat-fuse"}) {
    std::string failed =
        run_system_program("mount", {"-t", type, "-o", "loop", image.string(), point.string()});
    if (failed.empty()) {
      return mounted_at(point);
    }
    // Reasons are joined with "; " from the second one on, so failures "a" and "b" read "a; b".
    failures += (failures.empty() ? "" : "; ") + failed;
  }
  return refused("the exFAT volume cannot be mounted: " + failures);
}

MountAttempt copy_on_write_volume(const fs::path& image, const fs::path& point,
                                  std::string_view only) {
  fs::create_directories(point);
  // The smallest volumes each tool makes by default; the image file stays sparse.
  const std::vector<std::pair<std::string, std::uint64_t>> kinds = {{"btrfs", 128ULL << 20},
                                                                    {"xfs", 300ULL << 20}};
  std::string failures;
  // The image is emptied again for each kind, because mkfs.xfs refuses to format an image that
  // still shows another file system, as one left by a failed btrfs mount would.
  for (const auto& [type, bytes] : kinds) {
    if (!only.empty() && type != only) {
      continue;
    }
    { std::ofstream(image, std::ios::binary | std::ios::trunc); }
    fs::resize_file(image, bytes);
    std::string failed = run_system_program("mkfs." + type, {"-q", image.string()});
    // Mounting is tried only on a formatted image, so the reason kept is that of the step that
    // failed first.
    if (failed.empty()) {
      failed =
          run_system_program("mount", {"-t", type, "-o", "loop", image.string(), point.string()});
    }
    if (failed.empty()) {
      return mounted_at(point);
    }
    failures += (failures.empty() ? "" : "; ") + failed;
  }
  return refused("no copy-on-write volume can be mounted: " + failures);
}

MountAttempt small_ext4_volume(const fs::path& image, const fs::path& point, std::uint64_t bytes) {
  fs::create_directories(point);
  { std::ofstream(image, std::ios::binary | std::ios::trunc); }
  fs::resize_file(image, bytes);
  // No space kept back for root: the tests run as root and fill the volume to a chosen byte.
  if (std::string failed = run_system_program("mkfs.ext4", {"-q", "-m", "0", image.string()});
      !failed.empty()) {
    return refused("no ext4 volume can be made: " + failed);
  }
  if (std::string failed =
          run_system_program("mount", {"-t", "ext4", "-o", "loop", image.string(), point.string()});
      !failed.empty()) {
    return refused("the ext4 volume cannot be mounted: " + failed);
  }
  return mounted_at(point);
}

MountAttempt fat32_volume(const fs::path& image, const fs::path& point, std::uint64_t bytes) {
  fs::create_directories(point);
  { std::ofstream(image, std::ios::binary | std::ios::trunc); }
  fs::resize_file(image, bytes);
  // "-F 32" forces the FAT width; left alone, mkfs.vfat chooses it from the size and gives small
  // volumes FAT12 or FAT16.
  if (std::string failed = run_system_program("mkfs.vfat", {"-F", "32", image.string()});
      !failed.empty()) {
    return refused("no FAT32 volume can be made: " + failed);
  }
  std::string failed =
      run_system_program("mount", {"-t", "vfat", "-o", "loop", image.string(), point.string()});
  // The reason in `failed` is kept past this point, so that a refusal names both the kernel
  // mount's error and the FUSE one.
  if (failed.empty()) {
    return mounted_at(point);
  }
  // "rw+": fusefat writes only when asked twice.
  std::string through_fuse =
      run_system_program("fusefat", {"-o", "rw+", image.string(), point.string()});
  if (through_fuse.empty()) {
    return mounted_at(point);
  }
  return refused("the FAT32 volume cannot be mounted: " + failed + "; " + through_fuse);
}

MountAttempt no_exec_volume(const fs::path& point) {
  fs::create_directories(point);
  // MS_NOEXEC makes starting a program from the volume fail even when the file's mode allows it,
  // and "size=4m" caps what the files there may hold.
  if (::mount("tmpfs", point.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=4m") != 0) {
    return refused(std::string("tmpfs cannot be mounted here: ") + ::strerror(errno));
  }
  return mounted_at(point);
}

}  // namespace brimhold::testing

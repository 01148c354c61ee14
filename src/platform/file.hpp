#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/attributes.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// The operating system's handle of an open file (a file descriptor, or a Windows HANDLE held as
// an integer). NO_NATIVE_HANDLE stands for none.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle NO_NATIVE_HANDLE = -1;

// An open file, closed by its owner's scope on every path. Every failure carries only the
// system's reason; callers put their own context in front.
class File {
 public:
  File() = default;
  explicit File(NativeHandle handle) : handle_(handle) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return handle_ != NO_NATIVE_HANDLE; }
  NativeHandle native_handle() const { return handle_; }

  // Kind and size of the open file itself.
  Result<FileAttributes> attributes() const;
  // Reads up to `buffer.size()` bytes; 0 means end of file. An interrupted read is resumed.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);
  // Writes every byte, resuming interrupted and short writes.
  Status write_all(std::span<const std::uint8_t> bytes);
  Status write_all(std::string_view bytes);
  // Flushes the file's buffers to the disk.
  Status sync();
  // Starts writing `length` bytes from `offset` to the disk without waiting for them, so that a
  // later sync() has less left to wait for. Only a hint: nothing is reported.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // A second handle to the same open file.
  Result<File> duplicate() const;
  // Closes now, reporting a failure the destructor would have to ignore.
  Status close();

 private:
  NativeHandle handle_ = NO_NATIVE_HANDLE;
};

// Opens an existing file for reading. Opening never waits for a peer (a pipe or device in the
// file's place opens at once and is then refused by its attributes).
Result<File> open_for_reading(const std::filesystem::path& path);
// The same, and while the file stays open nobody may write to it, rename it or delete it, where
// the system can refuse others so (Windows); elsewhere it is open_for_reading.
Result<File> open_for_reading_refusing_writers(const std::filesystem::path& path);
// Creates the file for writing, or truncates it when it exists. Never waits for a peer and never
// follows a link at the name: anything but a regular file there fails with "Expected a regular
// file: {}".
Result<File> create_for_writing(const std::filesystem::path& path);
// Creates the file for writing; fails when anything exists under that name.
Result<File> create_new(const std::filesystem::path& path);
// The same, empty instead of failing when something already exists under that name.
Result<std::optional<File>> create_new_if_free(const std::filesystem::path& path);
// Opens an existing file for reading, as open_for_reading does; empty when the file, or a
// folder on its path, does not exist.
Result<std::optional<File>> open_for_reading_if_present(const std::filesystem::path& path);
// Opens the file for reading and writing, creating it empty when missing and keeping its
// contents otherwise.
Result<File> open_or_create(const std::filesystem::path& path);

// Opens the file for appending only, creating it empty when missing. Opening never waits for
// a peer, as with open_for_reading.
Result<File> open_for_appending(const std::filesystem::path& path);

// Moves `from` over `to` in one step, replacing an existing `to`, then flushes the folders
// involved so that the move survives a crash.
Status move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` to the free name `to` in one step, then flushes the folders involved so that the
// move survives a crash. Anything already at `to` is never replaced: the move fails then. (On
// a file system that offers neither an exclusive move nor a second name for a file, a rival
// that takes the name in the instant between a look and the move is replaced.)
Status move_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes one file (or link) by name.
Status remove_file(const std::filesystem::path& path);
// The absolute form of `path` with every link and dot component resolved.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace brimhold::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attributes.hpp"
#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// One entry of a folder as listed, looked at without following a link.
struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;   // of a regular file
  bool executable = false;  // a regular file its owner may run (never where files carry no such
                            // permission)
};

// `ReadAndFlush`: reads, and flushes what was written through other handles (Windows flushes
// only through a handle that may write; POSIX systems through any).
enum class FileAccess : std::uint8_t { Read, ReadAndFlush, ReadWrite };

// An open folder, and every operation on the names inside it. Each operation names one entry of
// this very folder (a single component, never a path) and never follows a link there: a link,
// junction or any other reparse point in a name's place is refused by the opens and removed,
// not followed, by the removals. So a tree reached one open folder at a time cannot be led
// elsewhere, even when a folder on the way is swapped for a link meanwhile. While open, the
// folder itself cannot be moved or replaced where the system can hold it so (Windows); where it
// cannot (POSIX), every operation still lands in the folder that was opened, wherever it moved.
// Failures carry only the system's reason; callers put their own context in front.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens an existing folder; a link at the last component of `path` is refused.
  static Result<Folder> open(const std::filesystem::path& path);
  // The same, creating the folder first when it is missing (its parent must exist). A folder
  // made here is flushed into its parent at once.
  static Result<Folder> open_or_create(const std::filesystem::path& path);

  bool is_open() const;
  // A second handle to the same folder.
  Result<Folder> duplicate() const;

  // Opens the folder `name`.
  Result<Folder> open_folder(std::string_view name) const;
  // Makes the folder `name`; false when something already has that name.
  Result<bool> make_folder(std::string_view name) const;
  // Opens the existing file `name`. Opening never waits for a peer: a pipe or device in the
  // file's place opens at once (or fails), and the caller refuses what is not a regular file.
  Result<File> open_file(std::string_view name, FileAccess access) const;
  // Creates the new, empty file `name` for writing; nothing when the name is taken.
  Result<std::optional<File>> create_file(std::string_view name) const;
  // Opens the file `name` for reading and writing, creating it empty when missing.
  Result<File> open_or_create_file(std::string_view name) const;
  // Removes the file (or link) `name`; false when nothing had that name.
  Result<bool> remove_file(std::string_view name) const;
  // Removes the empty folder (or link to one) `name`; false when nothing had that name.
  Result<bool> remove_folder(std::string_view name) const;
  // Gives the entry `from` the name `to` in one step, replacing a file there.
  Status rename(std::string_view from, std::string_view to) const;
  // Gives the file `name` a second name, `link_name` in the folder `target` (a hard link: one
  // file under two names, no copy). A link in `name`'s place is never followed: the new name is
  // then that link itself, which the caller refuses by opening it. False, with nothing made, when
  // the volume does not link these two (another volume, a file system without hard links, the
  // file's most links); a taken `link_name` and other failures carry the system's reason.
  Result<bool> link_file(std::string_view name, const Folder& target,
                         std::string_view link_name) const;
  // What `name` is, without following a link; empty when nothing has that name.
  Result<std::optional<FileKind>> kind_of(std::string_view name) const;
  // Every entry but "." and "..", in the order the system lists them.
  Result<std::vector<FolderEntry>> entries() const;

  // Flushes the folder's names (entries made, renamed or removed) to the disk.
  Status flush() const;
  // Whether flush_volume() makes everything written on the folder's volume durable at once; if
  // not, each file and folder is flushed by itself.
  Result<bool> volume_flush_is_durable() const;
  // Flushes everything written on the folder's volume, where the system offers that in one call
  // (see volume_flush_is_durable); elsewhere does nothing.
  Status flush_volume() const;

  Result<FileIdentity> identity() const;
  // Whether this folder is `outer` itself or lies somewhere below it.
  Result<bool> is_same_or_inside(const Folder& outer) const;

 private:
  explicit Folder(NativeHandle handle) : handle_(handle) {}
  NativeHandle handle_ = NO_NATIVE_HANDLE;
};

// Calls `visit` with the name of each entry of the folder at `path` but "." and "..", in the
// order the system lists them, until the listing ends or `visit` fails; returns the first
// failure, of the listing or of `visit`. Only names are read: nothing is looked at or followed,
// and the folder stays open while `visit` runs.
Status for_each_entry_name(const std::filesystem::path& path,
                           const std::function<Status(const std::string& name)>& visit);

}  // namespace brimhold::platform

#include "platform/directories.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/win32/handle_attributes.hpp"
#include "platform/win32/rename_and_delete.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

// One folder search: the system hands the first entry over when the search starts.
struct Search {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW entry{};
  // True while `entry` holds a result that DirectoryReader::next has not looked at yet;
  // remove_contents does without it.
  bool entry_pending = false;

  ~Search() {
    if (handle != INVALID_HANDLE_VALUE) {
      ::FindClose(handle);
    }
  }
};

// These two entries must be skipped: following them during removal would lead back into the same
// folder or up into its parent.
bool is_dot_or_dot_dot(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') ||
         (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

DWORD attributes_of(const std::filesystem::path& path) {
  return ::GetFileAttributesW(system_path(path).c_str());
}

bool is_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The absolute form of `folder` without a trailing separator.
std::filesystem::path whole(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Normalizing keeps a trailing separator as an empty last name, so "C:\a\b\" has no filename and
  // its parent_path is "C:\a\b". A bare root such as "C:\" has no relative part and stays as it
  // is.
  std::filesystem::path target = std::filesystem::absolute(folder, ignored).lexically_normal();
  if (!target.has_filename() && target.has_relative_path()) {
    target = target.parent_path();
  }
  return target;
}

// Creates every missing folder of `target` (absolute, whole) from the top down; returns the
// nearest folder that existed before.
Result<std::filesystem::path> make_missing_folders(const std::filesystem::path& target) {
  std::vector<std::filesystem::path> missing;
  std::filesystem::path existing = target;
  // Climbs from the target until something exists or only the root is left. For C:\a\b\c with only
  // C:\a present, `missing` becomes c, b and `existing` ends as C:\a.
  while (existing.has_relative_path()) {
    const DWORD attributes = attributes_of(existing);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!is_folder(attributes)) {
        // A file standing where a folder is needed stops the work before anything is created.
        return fail(windows_error(ERROR_PATH_NOT_FOUND));
      }
      break;
    }
    missing.push_back(existing);
    existing = existing.parent_path();
  }
  // Walked in reverse, since the deepest folder was pushed first and a folder can only be created
  // inside an existing parent.
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (!::CreateDirectoryW(system_path(*folder).c_str(), nullptr)) {
      const DWORD code = ::GetLastError();
      // Made by someone else meanwhile: just as good.
      if (code != ERROR_ALREADY_EXISTS || !is_folder(attributes_of(*folder))) {
        return fail(windows_error(code));
      }
    }
  }
  return existing;
}

// Empties the open folder, one handle-relative step at a time: a folder swapped for a link
// meanwhile is removed as a link, never entered.
Status remove_contents(const Folder& folder) {
  auto entries = folder.entries();
  if (!entries) {
    return fail(std::move(entries.error()));
  }
  for (const FolderEntry& entry : *entries) {
    if (entry.kind == FileKind::Directory) {
      auto inner = folder.open_folder(entry.name);
      if (!inner) {
        return fail(std::move(inner.error()));
      }
      if (auto emptied = remove_contents(*inner); !emptied) {
        return emptied;
      }
      *inner = Folder();
      if (auto removed = folder.remove_folder(entry.name); !removed) {
        return fail(std::move(removed.error()));
      }
    } else if (auto removed = folder.remove_file(entry.name); !removed) {
      return fail(std::move(removed.error()));
    }
  }
  return {};
}

}  // namespace

// Starts the search at once, so a missing or unreadable folder fails here and not in the first
// next(). The Search then belongs to the reader, which deletes it.
Result<DirectoryReader> DirectoryReader::open(const std::filesystem::path& folder) {
  auto search = std::make_unique<Search>();
  search->handle = ::FindFirstFileExW(system_path(folder / L"*").c_str(), FindExInfoBasic,
                                      &search->entry, FindExSearchNameMatch, nullptr, 0);
  if (search->handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A folder without any entry (a drive's empty root has not even "." and "..").
    if (code != ERROR_FILE_NOT_FOUND) {
      return fail(windows_error(code));
    }
  } else {
    search->entry_pending = true;
  }
  return DirectoryReader(search.release());
}

DirectoryReader::~DirectoryReader() {
  // The cast gives the pointer its real type back, so that ~Search runs and closes the handle. A
  // moved-from reader holds null, which delete ignores.
  delete static_cast<Search*>(stream_);
}

DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept {
  if (this != &other) {
    delete static_cast<Search*>(stream_);
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

// Gives one name per call, without the folder's path, and an empty optional at the end. The loop
// goes round again only to pass over "." and "..".
Result<std::optional<std::string>> DirectoryReader::next() {
  auto* search = static_cast<Search*>(stream_);
  while (true) {
    if (!search->entry_pending) {
      // No entry pending and no handle means that open() found a folder without any entry.
      if (search->handle == INVALID_HANDLE_VALUE) {
        return std::optional<std::string>();
      }
      if (!::FindNextFileW(search->handle, &search->entry)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NO_MORE_FILES) {
          return std::optional<std::string>();
        }
        return fail(windows_error(code));
      }
    }
    // Marks the entry as used, so the next round fetches a new one.
    search->entry_pending = false;
    if (!is_dot_or_dot_dot(search->entry.cFileName)) {
      return std::optional<std::string>(utf8_from_wide(search->entry.cFileName));
    }
  }
}

Status remove_empty_directory(const std::filesystem::path& folder) {
  if (!::RemoveDirectoryW(system_path(folder).c_str())) {
    return fail(windows_error());
  }
  return {};
}

Status make_directory(const std::filesystem::path& folder) {
  if (!::CreateDirectoryW(system_path(folder).c_str(), nullptr)) {
    return fail(windows_error());
  }
  return {};
}

Status make_directories(const std::filesystem::path& folder) {
  auto made = make_missing_folders(whole(folder));
  if (!made) {
    return fail(std::move(made.error()));
  }
  return {};
}

Status make_directories_durably(const std::filesystem::path& folder) {
  const std::filesystem::path target = whole(folder);
  auto existing = make_missing_folders(target);
  if (!existing) {
    return fail(std::move(existing.error()));
  }
  // Nothing was created, so there is no new entry to flush.
  if (*existing == target) {
    return {};
  }
  // A new folder is recorded in its parent, so the flush starts one level above the target and
  // ends with the folder that existed before. With C:\a present and C:\a\b\c asked for, C:\a\b and
  // then C:\a are flushed.
  for (std::filesystem::path above = target.parent_path();; above = above.parent_path()) {
    if (auto synced = sync_directory(above); !synced) {
      return synced;
    }
    if (above == *existing || !above.has_relative_path()) {
      return {};
    }
  }
}

Status remove_tree(const std::filesystem::path& folder) {
  const DWORD attributes = attributes_of(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    return is_missing_error(code) ? Status() : fail(windows_error(code));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return remove_file(folder);
  }
  // Emptied through a handle of its own (a link in its place is refused there), closed again
  // before the empty folder goes. A link at the name goes as an entry; what it leads to stays.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    auto opened = Folder::open(folder);
    if (!opened) {
      return fail(std::move(opened.error()));
    }
    const Status emptied = remove_contents(*opened);
    *opened = Folder();
    if (!emptied) {
      return emptied;
    }
  }
  // Only an empty folder or a link goes by its name: one swapped in meanwhile is refused (not
  // empty) or removed as the link it is.
  const std::wstring name = system_path(folder);
  const DWORD code = retried_while_held(
      [&] { return ::RemoveDirectoryW(name.c_str()) ? DWORD{NO_ERROR} : ::GetLastError(); });
  return code == NO_ERROR ? Status() : fail(windows_error(code));
}

Status sync_directory(const std::filesystem::path& folder) {
  const std::wstring name = system_path(folder);
  // Flushing a folder needs a handle that may write to it; where that is not granted the folder
  // must still exist, and its entries are in the file system's journal already.
  UniqueHandle writable(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (writable) {
    if (!::FlushFileBuffers(writable.get())) {
      const DWORD code = ::GetLastError();
      if (!is_harmless_flush_refusal(code)) {
        return fail(windows_error(code));
      }
    }
    return {};
  }
  const DWORD attributes = attributes_of(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return fail(windows_error());
  }
  if (!is_folder(attributes)) {
    return fail(windows_error(ERROR_DIRECTORY));
  }
  return {};
}

}  // namespace brimhold::platform

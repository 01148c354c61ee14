#include "platform/folder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/nt_files.hpp"
#include "platform/win32/rename_and_delete.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

// Access a folder handle is opened with: list and reach its entries, add new ones, and flush
// it. No sharing of deletion: while it is open, nobody can move, replace or delete the folder.
constexpr ACCESS_MASK FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE |
                                      FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// The same for a folder this process may only read (the tree a patch starts from, say).
constexpr ACCESS_MASK READ_ONLY_FOLDER_ACCESS =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG FOLDER_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Entries are opened with deletion shared, so a file opened here can still be renamed or removed
// through a second handle. Folder handles lack this: while a Folder is open, remove_folder and
// rename on that same folder meet a sharing violation, even within this process.
constexpr ULONG FILE_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The outcome of an open relative to a folder: the handle, or the Windows error code.
struct Opened {
  // A raw handle that whoever receives it must close; null means the open failed and `error` holds
  // the reason.
  HANDLE handle = nullptr;
  DWORD error = ERROR_SUCCESS;
};

// Either code counts as absence, which remove_entry and kind_of report as a value. Others, such as
// a denied access, stay errors.
bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opens `name` in the folder `root` without following a reparse point there. A name that is
// not one plain component is refused: relative opens must never climb or descend.
Opened open_relative(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos) {
    return {nullptr, ERROR_INVALID_NAME};
  }
  std::wstring text = wide_from_utf8(name);
  // UNICODE_STRING keeps its length in bytes in 16 bits: 32767 units make 65534 bytes, which fits,
  // while 32768 would make 65536 and wrap to 0.
  if (text.empty() || text.size() > 32767) {
    return {nullptr, ERROR_INVALID_NAME};
  }
  UNICODE_STRING unicode;
  // The length leaves out the terminator. The structure only borrows the characters, so `text`
  // must live until NtCreateFile has returned.
  unicode.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  unicode.Buffer = text.data();
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // Synchronous I/O on the handle requires the SYNCHRONIZE right, so the two are added together
  // for each caller. FILE_OPEN_REPARSE_POINT makes a link open as itself, which the later
  // attribute checks depend on.
  const NTSTATUS status = ::NtCreateFile(
      &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  // Negative statuses are warnings and errors. They are translated here so that callers compare
  // Win32 codes only.
  if (status < 0) {
    return {nullptr, dos_code(status)};
  }
  return {handle, ERROR_SUCCESS};
}

// The attributes of an open handle (FILE_ATTRIBUTE_*), reparse points included.
Result<DWORD> attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info))) {
    return fail(windows_error());
  }
  return info.FileAttributes;
}

FileKind kind_of_attributes(DWORD attributes) {
  // Tested before the directory bit, because a junction has both. No tag is looked at, so every
  // kind of reparse point counts as a link.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FileKind::Link;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
}

// Takes an opened handle only when it is no reparse point: a link or junction is refused.
Result<HANDLE> refuse_reparse_point(Opened opened) {
  if (opened.handle == nullptr) {
    return fail(windows_error(opened.error));
  }
  UniqueHandle handle(opened.handle);
  auto attributes = attributes_of(handle.get());
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  // The check is made on the object already held, not on its name, so nobody can swap the entry
  // between the check and the use.
  if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(windows_error(ERROR_CANT_ACCESS_FILE));
  }
  return handle.release();
}

// Opens a folder relative to `root` (or by its absolute name when `root` is null), with the
// write access of a folder handle where it is allowed and read access otherwise.
Result<HANDLE> open_folder_handle(HANDLE root, std::string_view name) {
  Opened opened =
      open_relative(root, name, FOLDER_ACCESS, FOLDER_SHARE, FILE_OPEN, FILE_DIRECTORY_FILE);
  // Only a denied access is tried again with fewer rights; a missing folder or a sharing violation
  // is reported as it stands.
  if (opened.error == ERROR_ACCESS_DENIED) {
    opened = open_relative(root, name, READ_ONLY_FOLDER_ACCESS, FOLDER_SHARE, FILE_OPEN,
                           FILE_DIRECTORY_FILE);
  }
  return refuse_reparse_point(opened);
}

// Opens the folder from which relative opens start, by its path. Only the last component is
// refused when it is a link; links earlier in the path are followed. As in open_folder_handle, a
// denied access leads to a second try with read rights.
Result<HANDLE> open_top_folder(const std::filesystem::path& path) {
  const std::wstring name = system_path(path);
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. The other flag opens a
  // link itself, without which the reparse test below would see the target's attributes.
  constexpr DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(name.c_str(), FOLDER_ACCESS, FOLDER_SHARE, nullptr, OPEN_EXISTING,
                                flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    handle = ::CreateFileW(name.c_str(), READ_ONLY_FOLDER_ACCESS, FOLDER_SHARE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return fail(windows_error());
  }
  UniqueHandle owned(handle);
  auto attributes = attributes_of(handle);
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(windows_error(ERROR_CANT_ACCESS_FILE));
  }
  // Backup semantics let a plain file open as well, and there is no FILE_DIRECTORY_FILE here to
  // rule it out as in the relative opens.
  if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail(windows_error(ERROR_DIRECTORY));
  }
  return owned.release();
}

// The answer of one removal attempt: the system's code, or a kind that is refused.
struct Removal {
  DWORD error = NO_ERROR;
  bool removed = false;
  DWORD refused = NO_ERROR;
};

Removal remove_once(HANDLE root, std::string_view name, bool folder) {
  Opened opened = open_relative(root, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE, FILE_OPEN, 0);
  if (opened.handle == nullptr) {
    return is_missing(opened.error) ? Removal{} : Removal{.error = opened.error};
  }
  UniqueHandle handle(opened.handle);
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof(info))) {
    return Removal{.error = ::GetLastError()};
  }
  const FileKind kind = kind_of_attributes(info.FileAttributes);
  if (kind == FileKind::Directory && !folder) {
    return Removal{.refused = ERROR_ACCESS_DENIED};
  }
  if (kind == FileKind::Regular && folder) {
    return Removal{.refused = ERROR_DIRECTORY};
  }
  return Removal{.error = delete_entry(handle.get()), .removed = true};
}

// Removes `name` when it is of the kind wanted (a link of either kind always goes). A brief
// hold by another program is waited out.
Result<bool> remove_entry(HANDLE root, std::string_view name, bool folder) {
  Removal removal;
  (void)retried_while_held([&] {
    removal = remove_once(root, name, folder);
    return removal.error;
  });
  if (removal.refused != NO_ERROR) {
    return fail(windows_error(removal.refused));
  }
  if (removal.error != NO_ERROR) {
    return fail(windows_error(removal.error));
  }
  return removal.removed;
}

std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// The folder's full name as the system resolves it now.
Result<std::wstring> final_name(HANDLE handle) {
  std::wstring name(512, L'\0');
  while (true) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    if (length == 0) {
      return fail(windows_error());
    }
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // needed, terminator included. A name of 600 characters first yields 601, the buffer grows to
    // 602, and the second call returns 600. The loop also covers a name that grows between calls.
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(length + 1);
  }
}

// The ordinal comparison does not depend on the user's locale, so the same two names compare alike
// on every machine's language settings.
bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

Folder::~Folder() {
  if (is_open()) {
    ::CloseHandle(handle_of(handle_));
  }
}

bool Folder::is_open() const {
  return is_valid(handle_of(handle_));
}

Result<Folder> Folder::open(const std::filesystem::path& path) {
  auto handle = open_top_folder(path);
  if (!handle) {
    return fail(std::move(handle.error()));
  }
  return Folder(native_of(*handle));
}

// Creates at most one level, so a missing parent is an error. ERROR_ALREADY_EXISTS is also given
// when a file has the name; the final open() then refuses it, as it does a link.
Result<Folder> Folder::open_or_create(const std::filesystem::path& path) {
  if (::CreateDirectoryW(system_path(path).c_str(), nullptr)) {
    // The new name reaches the disk at once, or a crash could lose the folder together with
    // everything made durable inside it.
    const std::filesystem::path parent =
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    // A bare name such as "mods" has an empty parent path, which is why "." stands in for it.
    auto above = open(parent);
    if (!above) {
      return fail(std::move(above.error()));
    }
    if (auto flushed = above->flush(); !flushed) {
      return fail(std::move(flushed.error()));
    }
  } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(windows_error());
  }
  return open(path);
}

// The copy refers to the same open file object with the same rights, so the two share one
// directory scan position. Each is closed separately.
Result<Folder> Folder::duplicate() const {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle_of(handle_), ::GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    return fail(windows_error());
  }
  return Folder(native_of(copy));
}

Result<Folder> Folder::open_folder(std::string_view name) const {
  auto handle = open_folder_handle(handle_of(handle_), name);
  if (!handle) {
    return fail(std::move(handle.error()));
  }
  return Folder(native_of(*handle));
}

// Returns true when this call made the folder and false when the name was taken. FILE_CREATE fails
// for a name of any kind, so false does not prove that a folder is there: a file or a link gives
// it too.
Result<bool> Folder::make_folder(std::string_view name) const {
  const Opened made = open_relative(handle_of(handle_), name, FILE_LIST_DIRECTORY, FOLDER_SHARE,
                                    FILE_CREATE, FILE_DIRECTORY_FILE);
  if (made.handle == nullptr) {
    if (made.error == ERROR_ALREADY_EXISTS || made.error == ERROR_FILE_EXISTS) {
      return false;
    }
    return fail(windows_error(made.error));
  }
  ::CloseHandle(made.handle);
  return true;
}

Result<File> Folder::open_file(std::string_view name, FileAccess access) const {
  // Write access includes reading. FILE_NON_DIRECTORY_FILE makes the open fail on a folder, and
  // FILE_OPEN never creates a missing file.
  const ACCESS_MASK wanted =
      access == FileAccess::Read ? FILE_GENERIC_READ : FILE_GENERIC_READ | FILE_GENERIC_WRITE;
  auto handle = refuse_reparse_point(open_relative(handle_of(handle_), name, wanted, FILE_SHARE,
                                                   FILE_OPEN, FILE_NON_DIRECTORY_FILE));
  if (!handle) {
    return fail(std::move(handle.error()));
  }
  return File(native_of(*handle));
}

Result<std::optional<File>> Folder::create_file(std::string_view name) const {
  // A name taken by anything, a link or junction included, is never opened: the caller
  // removes it and creates the file again.
  const Opened created =
      open_relative(handle_of(handle_), name, FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_SHARE,
                    FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (created.handle == nullptr) {
    if (created.error == ERROR_ALREADY_EXISTS || created.error == ERROR_FILE_EXISTS) {
      return std::optional<File>();
    }
    return fail(windows_error(created.error));
  }
  // No link check is needed, since FILE_CREATE succeeds only for a file this very call made.
  return std::optional<File>(File(native_of(created.handle)));
}

Result<File> Folder::open_or_create_file(std::string_view name) const {
  // FILE_OPEN_IF opens an existing file with its contents kept, or else creates an empty one, in a
  // single step. A link already under that name is opened as itself and then refused.
  auto handle = refuse_reparse_point(
      open_relative(handle_of(handle_), name, FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_SHARE,
                    FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE));
  if (!handle) {
    return fail(std::move(handle.error()));
  }
  return File(native_of(*handle));
}

Result<bool> Folder::remove_file(std::string_view name) const {
  return remove_entry(handle_of(handle_), name, false);
}

Result<bool> Folder::remove_folder(std::string_view name) const {
  return remove_entry(handle_of(handle_), name, true);
}

namespace {

// Gives the open entry `handle` the name `name` in the folder `root`, through
// FileRenameInformation (10: the entry moves) or FileLinkInformation (11: a second name). Both
// take the same record: the new name relative to the folder's handle, never a path. The
// NTSTATUS, or STATUS_OBJECT_NAME_INVALID for a name that is not one component.
NTSTATUS give_name(HANDLE handle, HANDLE root, std::string_view name, bool replace,
                   ULONG information_class) {
  const std::wstring text = wide_from_utf8(name);
  if (text.empty() || name.find_first_of("/\\") != std::string_view::npos) {
    return static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
  }
  const std::size_t bytes =
      offsetof(FILE_RENAME_INFO, FileName) + (text.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> buffer(bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  std::copy(text.begin(), text.end(), info->FileName);
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(handle, &io, info, static_cast<ULONG>(bytes),
                                static_cast<FILE_INFORMATION_CLASS>(information_class));
}

constexpr ULONG LINK_INFORMATION = 11;  // FileLinkInformation

}  // namespace

Status Folder::rename(std::string_view from, std::string_view to) const {
  const std::wstring target = wide_from_utf8(to);
  if (target.empty() || to.find_first_of("/\\") != std::string_view::npos) {
    return fail(windows_error(ERROR_INVALID_NAME));
  }
  // The new name is given relative to this very folder, never as a path. A brief hold by
  // another program on either name is waited out.
  const DWORD code = retried_while_held([&] {
    const Opened opened = open_relative(handle_of(handle_), from, DELETE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE, FILE_OPEN, 0);
    if (opened.handle == nullptr) {
      return opened.error;
    }
    const UniqueHandle handle(opened.handle);
    return rename_entry(handle.get(), handle_of(handle_), target, true);
  });
  if (code != NO_ERROR) {
    return fail(windows_error(code));
  }
  return {};
}

Result<bool> Folder::link_file(std::string_view name, const Folder& target,
                               std::string_view link_name) const {
  const Opened opened =
      open_relative(handle_of(handle_), name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (opened.handle == nullptr) {
    return fail(windows_error(opened.error));
  }
  UniqueHandle handle(opened.handle);
  // The second name goes into the target folder and never replaces a name there.
  const NTSTATUS status =
      give_name(handle.get(), handle_of(target.handle_), link_name, false, LINK_INFORMATION);
  if (status >= 0) {
    return true;
  }
  switch (const DWORD error = dos_code(status)) {
    case ERROR_NOT_SAME_DEVICE:   // another volume
    case ERROR_INVALID_FUNCTION:  // a file system without hard links (FAT, exFAT)
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_ACCESS_DENIED:  // what a file system without links may answer as well
    case ERROR_TOO_MANY_LINKS:
      return false;
    default:
      return fail(windows_error(error));
  }
}

// An empty optional means that nothing has the name. Only attributes are asked for, so the sharing
// mode of another program's handle does not block the query, and a link is reported as a link
// whatever it points to.
Result<std::optional<FileKind>> Folder::kind_of(std::string_view name) const {
  const Opened opened =
      open_relative(handle_of(handle_), name, FILE_READ_ATTRIBUTES, FILE_SHARE, FILE_OPEN, 0);
  if (opened.handle == nullptr) {
    if (is_missing(opened.error)) {
      return std::optional<FileKind>();
    }
    return fail(windows_error(opened.error));
  }
  UniqueHandle handle(opened.handle);
  auto attributes = attributes_of(handle.get());
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  return std::optional<FileKind>(kind_of_attributes(*attributes));
}

Result<std::vector<FolderEntry>> Folder::entries() const {
  std::vector<FolderEntry> entries;
  // Each thread has its own buffer, kept off the stack and reused by later calls; names are copied
  // out before the next batch overwrites them. The alignment is what the 64-bit fields of the
  // records need.
  alignas(8) static thread_local std::byte buffer[64 * 1024];
  // The first query restarts the scan, so a second listing on this handle begins at the first
  // entry again; the queries after it continue where the last one stopped.
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  while (true) {
    if (!::GetFileInformationByHandleEx(handle_of(handle_), kind, buffer, sizeof(buffer))) {
      const DWORD error = ::GetLastError();
      // The end of the listing arrives as an error code, and this is the only successful way out
      // of the loop.
      if (error == ERROR_NO_MORE_FILES) {
        return entries;
      }
      return fail(windows_error(error));
    }
    kind = FileFullDirectoryInfo;
    std::size_t at = 0;
    while (true) {
      const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + at);
      // The name has no terminator and its length is in bytes: 10 bytes are 5 characters.
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        const FileKind entry_kind = kind_of_attributes(info->FileAttributes);
        entries.push_back({utf8_from_wide(name), entry_kind,
                           entry_kind == FileKind::Regular
                               ? static_cast<std::uint64_t>(info->EndOfFile.QuadPart)
                               : 0,
                           false});
      }
      if (info->NextEntryOffset == 0) {
        break;
      }
      // The offset counts from the current record, not from the start of the buffer. Zero marks
      // the last record of this batch, not of the folder.
      at += info->NextEntryOffset;
    }
  }
}

Status Folder::flush() const {
  if (!::FlushFileBuffers(handle_of(handle_))) {
    const DWORD error = ::GetLastError();
    if (is_harmless_flush_refusal(error)) {
      return {};
    }
    return fail(windows_error(error));
  }
  return {};
}

Result<bool> Folder::volume_flush_is_durable() const {
  // Flushing a whole volume needs an administrator's handle to it: each file and folder is
  // flushed by itself instead.
  return false;
}

// Does nothing, so its success says nothing about data on the disk; volume_flush_is_durable()
// answers false to tell callers so.
Status Folder::flush_volume() const {
  return {};
}

// Prefers the 128-bit file ID and falls back to the 64-bit index with a zero second half.
// file_status fills its identity in the same way, and the two must stay in step to be comparable.
Result<FileIdentity> Folder::identity() const {
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle_of(handle_), FileIdInfo, &id, sizeof(id))) {
    FileIdentity identity{.volume = id.VolumeSerialNumber, .file = {}};
    static_assert(sizeof(id.FileId) == sizeof(identity.file));
    std::memcpy(identity.file.data(), &id.FileId, sizeof(identity.file));
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_of(handle_), &info)) {
    return fail(windows_error());
  }
  return FileIdentity{.volume = info.dwVolumeSerialNumber, .file = {file_index(info), 0}};
}

// Compares identities first, which settles the same folder reached by two different names. Only
// then does it compare the resolved names, where being inside means that the outer name is a
// prefix.
Result<bool> Folder::is_same_or_inside(const Folder& outer) const {
  auto inner_identity = identity();
  auto outer_identity = outer.identity();
  if (!inner_identity || !outer_identity) {
    // Picks the result that failed; when both did, the error of this folder is returned.
    return fail(std::move((inner_identity ? outer_identity : inner_identity).error()));
  }
  if (*inner_identity == *outer_identity) {
    return true;
  }
  auto inner_name = final_name(handle_of(handle_));
  auto outer_name = final_name(handle_of(outer.handle_));
  if (!inner_name || !outer_name) {
    return fail(std::move((inner_name ? outer_name : inner_name).error()));
  }
  std::wstring prefix = *outer_name;
  // The separator stops a sibling from matching: C:\games2\x does not begin with C:\games\, though
  // it does begin with C:\games. A drive root already ends in one.
  if (!prefix.ends_with(L'\\')) {
    prefix += L'\\';
  }
  return inner_name->size() > prefix.size() &&
         same_text_ignoring_case(std::wstring_view(*inner_name).substr(0, prefix.size()), prefix);
}

}  // namespace brimhold::platform

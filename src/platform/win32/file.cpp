#include "platform/file.hpp"

#include <algorithm>
#include <utility>

#include "platform/directories.hpp"
#include "platform/win32/handle_attributes.hpp"
#include "platform/win32/rename_and_delete.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

// Other opens may read, write, rename and remove the file meanwhile, as on POSIX systems.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writing handles may read their own attributes too (GENERIC_WRITE does not include that), so
// that File::attributes works on every open file.
constexpr DWORD WRITE_ACCESS = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

// The longest path the system handles, in UTF-16 units.
constexpr std::size_t LONGEST_PATH = 32768;

// The largest piece one ReadFile or WriteFile call is given.
constexpr std::size_t LARGEST_PIECE = std::size_t{1} << 30;

HANDLE raw(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

NativeHandle native(HANDLE handle) {
  return reinterpret_cast<NativeHandle>(handle);
}

// The open handle, or the Windows error code.
struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = NO_ERROR;
};

Opened open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition,
                   DWORD flags) {
  // Handles are never inherited by children unless a spawn names them.
  HANDLE handle = ::CreateFileW(system_path(path).c_str(), access, SHARE_ALL, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return {INVALID_HANDLE_VALUE, ::GetLastError()};
  }
  return {handle, NO_ERROR};
}

Result<File> open_with(const std::filesystem::path& path, DWORD access, DWORD disposition,
                       DWORD flags = 0) {
  const Opened opened = open_handle(path, access, disposition, flags);
  if (opened.handle == INVALID_HANDLE_VALUE) {
    return fail(windows_error(opened.error));
  }
  return File(native(opened.handle));
}

// A folder opens for reading too (its attributes then tell what it is), as it does elsewhere.
constexpr DWORD READ_FLAGS = FILE_FLAG_BACKUP_SEMANTICS;
// New names are made beside a link at the name, never through it.
constexpr DWORD CREATE_FLAGS = FILE_FLAG_OPEN_REPARSE_POINT;

bool is_taken_error(DWORD code) {
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

// The folder that holds `path`'s last component.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(L".") : folder;
}

// A handle on the entry at `path` itself (a link is not followed) that may rename or delete it,
// and take a read-only flag off where only the classic delete runs.
UniqueHandle open_entry_for_change(const std::filesystem::path& path) {
  return UniqueHandle(::CreateFileW(
      system_path(path).c_str(),
      DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, SHARE_ALL, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

DWORD move_once(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  const UniqueHandle entry = open_entry_for_change(from);
  if (!entry) {
    return ::GetLastError();
  }
  // The new name is given relative to its folder, which is only passed through.
  const UniqueHandle folder(::CreateFileW(system_path(folder_of(to)).c_str(),
                                          FILE_TRAVERSE | SYNCHRONIZE, SHARE_ALL, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) {
    return ::GetLastError();
  }
  return rename_entry(entry.get(), folder.get(), to.filename().native(), replace);
}

Status move_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  // A scanner's brief hold on either name is waited out.
  const DWORD code = retried_while_held([&] { return move_once(from, to, replace); });
  if (code != NO_ERROR) {
    return fail(windows_error(code));
  }
  // A rename is on the disk once both folders' entries are.
  const std::filesystem::path target_folder = folder_of(to);
  if (auto flushed = sync_directory(target_folder); !flushed) {
    return flushed;
  }
  if (folder_of(from) != target_folder) {
    return sync_directory(folder_of(from));
  }
  return {};
}

std::filesystem::path without_verbatim_prefix(std::wstring text) {
  if (text.starts_with(L"\\\\?\\UNC\\")) {
    return std::filesystem::path(L"\\\\" + text.substr(8));
  }
  if (text.starts_with(L"\\\\?\\")) {
    return std::filesystem::path(text.substr(4));
  }
  return std::filesystem::path(std::move(text));
}

}  // namespace

File::~File() {
  if (is_open()) {
    ::CloseHandle(raw(handle_));
  }
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, NO_NATIVE_HANDLE)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) {
      ::CloseHandle(raw(handle_));
    }
    handle_ = std::exchange(other.handle_, NO_NATIVE_HANDLE);
  }
  return *this;
}

Result<FileAttributes> File::attributes() const {
  return attributes_of_handle(raw(handle_));
}

Result<std::size_t> File::read(std::span<std::uint8_t> buffer) {
  DWORD count = 0;
  const auto wanted = static_cast<DWORD>(std::min(buffer.size(), LARGEST_PIECE));
  if (!::ReadFile(raw(handle_), buffer.data(), wanted, &count, nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writers are all gone has reached its end.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return fail(windows_error(code));
  }
  return static_cast<std::size_t>(count);
}

Status File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD count = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), LARGEST_PIECE));
    if (!::WriteFile(raw(handle_), bytes.data(), piece, &count, nullptr)) {
      return fail(windows_error());
    }
    bytes = bytes.subspan(count);
  }
  return {};
}

Status File::write_all(std::string_view bytes) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status File::sync() {
  if (!::FlushFileBuffers(raw(handle_))) {
    return fail(windows_error());
  }
  return {};
}

void File::start_writeback(std::uint64_t /*offset*/, std::uint64_t /*length*/) {
  // Windows offers no hint of this kind; the cache manager writes behind by itself.
}

Result<File> File::duplicate() const {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, raw(handle_), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return fail(windows_error());
  }
  return File(native(copy));
}

Status File::close() {
  const NativeHandle handle = std::exchange(handle_, NO_NATIVE_HANDLE);
  if (handle != NO_NATIVE_HANDLE && !::CloseHandle(raw(handle))) {
    return fail(windows_error());
  }
  return {};
}

Result<File> open_for_reading(const std::filesystem::path& path) {
  return open_with(path, GENERIC_READ, OPEN_EXISTING, READ_FLAGS);
}

Result<File> open_for_reading_refusing_writers(const std::filesystem::path& path) {
  // Others may read the file (and start it as a program) but not write, rename or delete it.
  HANDLE handle = ::CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return fail(windows_error());
  }
  return File(native(handle));
}

Result<std::optional<File>> open_for_reading_if_present(const std::filesystem::path& path) {
  const Opened opened = open_handle(path, GENERIC_READ, OPEN_EXISTING, READ_FLAGS);
  if (opened.handle == INVALID_HANDLE_VALUE) {
    if (is_missing_error(opened.error)) {
      return std::optional<File>();
    }
    return fail(windows_error(opened.error));
  }
  return std::optional<File>(File(native(opened.handle)));
}

Result<File> open_for_appending(const std::filesystem::path& path) {
  // Without the right to write elsewhere, every write goes to the end of the file.
  return open_with(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
}

Result<File> create_for_writing(const std::filesystem::path& path) {
  // Opened on whatever stands at the name, a link itself included, and truncated only once it
  // is known to be a regular file.
  const auto not_regular = [&] {
    return Error("Expected a regular file: " + utf8_from_wide(path.native()));
  };
  auto file = open_with(path, WRITE_ACCESS, OPEN_ALWAYS, CREATE_FLAGS);
  if (!file) {
    // A folder at the name refuses a plain open for writing.
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return fail(not_regular());
    }
    return file;
  }
  auto attributes = file->attributes();
  if (!attributes) {
    return fail(std::move(attributes.error()));
  }
  if (attributes->kind != FileKind::Regular) {
    return fail(not_regular());
  }
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(raw(file->native_handle()), FileEndOfFileInfo, &end,
                                    sizeof end)) {
    return fail(windows_error());
  }
  return file;
}

Result<File> create_new(const std::filesystem::path& path) {
  return open_with(path, WRITE_ACCESS, CREATE_NEW, CREATE_FLAGS);
}

Result<std::optional<File>> create_new_if_free(const std::filesystem::path& path) {
  const Opened opened = open_handle(path, WRITE_ACCESS, CREATE_NEW, CREATE_FLAGS);
  if (opened.handle == INVALID_HANDLE_VALUE) {
    if (is_taken_error(opened.error)) {
      return std::optional<File>();
    }
    return fail(windows_error(opened.error));
  }
  return std::optional<File>(File(native(opened.handle)));
}

Result<File> open_or_create(const std::filesystem::path& path) {
  return open_with(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
}

Status move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return move_file(from, to, true);
}

Status move_to_free_name(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without replacing, the system itself refuses a taken name, in one step.
  return move_file(from, to, false);
}

Status remove_file(const std::filesystem::path& path) {
  // A folder itself is refused, as the system's own file delete refuses it; a link to a folder
  // (a junction or a folder symbolic link) is removed as a folder entry, and what it leads to
  // stays.
  bool folder = false;
  const DWORD code = retried_while_held([&] {
    const UniqueHandle entry = open_entry_for_change(path);
    if (!entry) {
      return ::GetLastError();
    }
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic)) {
      return ::GetLastError();
    }
    folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
             (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    return folder ? static_cast<DWORD>(NO_ERROR) : delete_entry(entry.get());
  });
  if (folder) {
    return fail(windows_error(ERROR_ACCESS_DENIED));
  }
  if (code != NO_ERROR) {
    return fail(windows_error(code));
  }
  return {};
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  UniqueHandle handle(::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    return fail(windows_error());
  }
  std::wstring text(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle.get(), text.data(), static_cast<DWORD>(text.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0 && length < text.size()) {
      text.resize(length);
      // The drive-letter form without the verbatim prefix the system puts in front.
      return without_verbatim_prefix(std::move(text));
    }
    // Too small: the system tells the size it needs, or (Wine) only that more is needed.
    const bool more = length >= text.size() || ::GetLastError() == ERROR_MORE_DATA;
    if (!more || text.size() >= LONGEST_PATH) {
      return fail(windows_error());
    }
    text.resize(std::max<std::size_t>(length + 1, text.size() * 2));
  }
}

}  // namespace brimhold::platform

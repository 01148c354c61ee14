/*
 * Derives an identity for a file from its volume's serial number and its file number there, so
 * that two paths can be recognized as the same file. The path version opens a handle and passes it
 * to the handle version, which prefers the 128-bit number and falls back to the older 64-bit one.
 */
#include "platform/file_identity.hpp"

#include <cstring>

#include "platform/win32/handle_attributes.hpp"
#include "platform/win32/handle_identity.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {

std::optional<FileIdentity> identity_of_handle(HANDLE handle) {
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::array<std::uint64_t, 2> file{};
    // The 16 identifier bytes are copied unchanged into two 64-bit words; they serve for
    // comparison, not as a number.
    static_assert(sizeof id.FileId.Identifier == sizeof file);
    std::memcpy(file.data(), id.FileId.Identifier, sizeof file);
    return FileIdentity{.volume = id.VolumeSerialNumber, .file = file};
  }
  // Used where the file system does not offer FileIdInfo. The index fills the first word and the
  // second stays 0.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info)) {
    return FileIdentity{
        .volume = info.dwVolumeSerialNumber,
        .file = {(static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0}};
  }
  return std::nullopt;
}

Result<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path) {
  // No access right is asked for: only the file's identity is read, and links are followed.
  UniqueHandle handle(::CreateFileW(system_path(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    const DWORD code = ::GetLastError();
    // Nothing at the path gives an empty optional; other failures to open are errors.
    if (is_missing_error(code)) {
      return std::optional<FileIdentity>();
    }
    return fail(windows_error(code));
  }
  auto identity = identity_of_handle(handle.get());
  if (!identity) {
    return fail(windows_error());
  }
  return std::optional<FileIdentity>(*identity);
}

}  // namespace brimhold::platform

/*
 * Reads and writes at a given offset by passing it with each call, instead of seeking first. Each
 * call makes a single transfer that may be shorter than asked, so callers must go by the returned
 * count.
 */
#include "platform/file_at.hpp"

#include <algorithm>

#include "platform/win32/nt_files.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

// Keeps the length within the DWORD that ReadFile and WriteFile take; a larger buffer is served
// only in part.
constexpr std::size_t MOST_BYTES_AT_ONCE = 1U << 30;

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  // The cast keeps the low 32 bits: offset 4294967301 becomes Offset 5 and OffsetHigh 1.
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

}  // namespace

Result<std::size_t> read_at(const File& file, std::uint64_t offset,
                            std::span<std::uint8_t> buffer) {
  OVERLAPPED overlapped = at_offset(offset);
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min(buffer.size(), MOST_BYTES_AT_ONCE));
  if (!::ReadFile(handle_of(file), buffer.data(), wanted, &got, &overlapped)) {
    const DWORD error = ::GetLastError();
    // With an explicit offset, a read starting at or past the end fails with this code; it is
    // turned into a count of 0.
    if (error == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return fail(windows_error(error));
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> write_at(const File& file, std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) {
  OVERLAPPED overlapped = at_offset(offset);
  DWORD put = 0;
  const auto wanted = static_cast<DWORD>(std::min(bytes.size(), MOST_BYTES_AT_ONCE));
  if (!::WriteFile(handle_of(file), bytes.data(), wanted, &put, &overlapped)) {
    return fail(windows_error());
  }
  return static_cast<std::size_t>(put);
}

}  // namespace brimhold::platform

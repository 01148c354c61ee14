#include "platform/file_length.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows.hpp"

namespace brimhold::platform {

// The handle needs write access to the file's data (FILE_WRITE_DATA): an append-only handle may
// not cut the file.
Status set_file_length(const File& file, std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.native_handle()),
                                    FileEndOfFileInfo, &end, sizeof(end))) {
    return fail(windows_error());
  }
  return {};
}

}  // namespace brimhold::platform

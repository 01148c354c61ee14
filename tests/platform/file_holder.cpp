// A Windows child for the tests that holds a file open the way a scanner does:
//   file_holder PATH share-delete|no-share-delete|share-read MILLISECONDS
// opens PATH for reading (others may read and write it, and delete it with share-delete; with
// share-read they may only read it, as while the file is a running program), writes "held" to
// its standard output, keeps the file open for MILLISECONDS and ends with 0; 2 when the file
// cannot be opened.

#include "platform/win32/windows.hpp"

#include <shellapi.h>

#include <cwchar>
#include <string_view>

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count != 4) {
    return 64;
  }
  const std::wstring_view sharing = arguments[2];
  DWORD share = FILE_SHARE_READ;
  if (sharing != L"share-read") {
    share |= FILE_SHARE_WRITE;
  }
  if (sharing == L"share-delete") {
    share |= FILE_SHARE_DELETE;
  }
  const HANDLE file = ::CreateFileW(arguments[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 2;
  }
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held", 4, &written, nullptr);
  ::Sleep(static_cast<DWORD>(std::wcstoul(arguments[3], nullptr, 10)));
  ::CloseHandle(file);
  return 0;
}

#include "harness/wine.hpp"

#include <windows.h>

namespace brimhold::testing {

// Wine's ntdll says who it is; Windows' has no such export.
bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace brimhold::testing

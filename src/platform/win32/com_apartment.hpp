#pragma once

// clang-format off
#include "platform/win32/windows.hpp"
#include <objbase.h>
// clang-format on

namespace brimhold::platform {

// COM on this thread, in the apartment `model` asks for (COINIT_APARTMENTTHREADED,
// COINIT_MULTITHREADED, with their options), for as long as it lives. A thread already in
// another apartment stays in it; `result()` then says so.
class ComApartment {
 public:
  explicit ComApartment(DWORD model) : result_(::CoInitializeEx(nullptr, model)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) {
      ::CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace brimhold::platform

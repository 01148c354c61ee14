#include "platform/processors.hpp"

#include <algorithm>
#include <bit>

#include "platform/win32/windows.hpp"

namespace brimhold::platform {

// A process whose threads span several processor groups gets no masks back; it may then use
// every active processor of every group.
unsigned usable_processor_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
  }
  return std::max<DWORD>(1, ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

}  // namespace brimhold::platform

#include <windows.h>

#include "ui/process_start.hpp"

namespace brimhold::ui::testing {

namespace {

long long hundred_nanoseconds(const FILETIME& time) {
  return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

}  // namespace

// From the process's creation time. (Under Wine that is when the Windows process was made, after
// Wine's own start.)
long long milliseconds_since_process_start() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  FILETIME now{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  return (hundred_nanoseconds(now) - hundred_nanoseconds(created)) / 10'000;
}

}  // namespace brimhold::ui::testing

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "ui/process_start.hpp"

namespace brimhold::ui::testing {

// From the kernel's record of the start, in clock ticks: to about 10 ms.
long long milliseconds_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // Fields 3 to 21 come before the start time (field 22).
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  long long start_ticks = 0;
  fields >> start_ticks;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<long long>((static_cast<double>(now.tv_sec) +
                                 static_cast<double>(now.tv_nsec) / 1e9 -
                                 static_cast<double>(start_ticks) / ticks) *
                                1000);
}

}  // namespace brimhold::ui::testing

#include "harness/access_override.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace brimhold::testing {
namespace {

// Capabilities belong to each thread: the raw system call changes the calling thread only.
bool drop_access_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return false;
  }
  const unsigned overrides = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
  data[0].effective &= ~overrides;
  data[0].permitted &= ~overrides;
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool run_without_access_override(const std::function<void()>& work) {
  bool dropped = false;
  std::thread([&] {
    dropped = drop_access_override();
    if (dropped) {
      work();
    }
  }).join();
  return dropped;
}

}  // namespace brimhold::testing

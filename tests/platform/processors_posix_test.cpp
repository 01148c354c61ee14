#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/processors.hpp"

namespace brimhold::platform {
namespace {

// A process kept to some processors (by `taskset`, a container's CPU set or the player) sizes its
// thread pools by those, not by the machine's.
TEST(ProcessorsTest, TheCountFollowsTheProcessorsThisThreadMayUse) {
  const unsigned all = usable_processor_count();
  ASSERT_GE(all, 1U);
  for (const int kept_to : {1, 2}) {
    if (static_cast<unsigned>(kept_to) > all) {
      continue;
    }
    unsigned seen = 0;
    std::thread([&] {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
      cpu_set_t fewer;
      CPU_ZERO(&fewer);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < kept_to; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &fewer);
          ++taken;
        }
      }
      ASSERT_EQ(::sched_setaffinity(0, sizeof(fewer), &fewer), 0);
      seen = worker_count(0);
    }).join();
    EXPECT_EQ(seen, static_cast<unsigned>(kept_to));
  }
  EXPECT_EQ(worker_count(3), 3U) << "an asked-for count stands";
}

}  // namespace
}  // namespace brimhold::platform

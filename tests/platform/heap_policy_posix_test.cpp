#include "platform/heap_policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace brimhold::platform {
namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// This process's resident anonymous memory, in KiB.
long resident_anonymous_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) {
      return std::stol(line.substr(8));
    }
  }
  return -1;
}

// Blocks of `bytes`, each written through, then all freed.
void use_and_free(std::size_t bytes, int count) {
  std::vector<void*> blocks;
  for (int i = 0; i < count; ++i) {
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, i + 1, bytes);
    // The compiler may not see through this: the writes and the block stay.
    asm volatile("" : : "r"(block) : "memory");
    blocks.push_back(block);
  }
  for (void* block : blocks) {
    std::free(block);
  }
}

TEST(HeapPolicyTest, FreedWorkingBuffersGoBackToTheSystemAfterALargerBlockWasFreed) {
  if (UNDER_ADDRESS_SANITIZER) {
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed blocks itself";
  }
  keep_freed_memory_small();
  // A decoded picture, freed: left alone, the allocator would from now on keep freed blocks
  // below its size in its heap instead of giving them back.
  use_and_free(8 * MIB, 1);
  const long before = resident_anonymous_kib();
  ASSERT_GT(before, 0);
  // Four working buffers of 1 MiB, held together, then freed.
  use_and_free(MIB, 4);
  EXPECT_LT(resident_anonymous_kib() - before, 512) << "KiB still held after the frees";
}

}  // namespace
}  // namespace brimhold::platform

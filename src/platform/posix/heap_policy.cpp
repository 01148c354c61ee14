#include "platform/heap_policy.hpp"

#include <malloc.h>

namespace brimhold::platform {
namespace {

// Blocks this large and larger are mapped on their own and unmapped when freed; a heap's free
// top past this size is trimmed.
constexpr int SMALL_BOUND_BYTES = 128 << 10;

}  // namespace

void keep_freed_memory_small() {
#ifdef __GLIBC__
  // These are glibc's own starting bounds; setting them keeps them. Left alone, glibc raises
  // both after the first large block is freed (to its size, and twice that for the top), up to
  // 32 and 64 MiB: after a decoded image, every later buffer below its size comes from a heap
  // that keeps it when freed.
  ::mallopt(M_MMAP_THRESHOLD, SMALL_BOUND_BYTES);
  ::mallopt(M_TRIM_THRESHOLD, SMALL_BOUND_BYTES);
#endif
}

}  // namespace brimhold::platform

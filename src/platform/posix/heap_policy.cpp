#include "platform/heap_policy.hpp"

#include <malloc.h>

namespace brimhold::platform {
namespace {

// Blocks this large and larger (a working buffer of 1 MiB, a decoded image) are mapped on their
// own and unmapped when freed. Smaller ones stay in the heap: the renderer takes and frees
// blocks of a few hundred KiB every frame, which mapped each time cost a frame 12 % more on two
// cores.
constexpr int MAPPED_BLOCK_BYTES = 1 << 20;
// A heap's free top past this size is given back. Above glibc's own 128 KiB: a window's frames
// free and take again a few hundred KiB at the top, which would otherwise go back and forth.
constexpr int KEPT_TOP_BYTES = 1 << 20;

}  // namespace

void keep_freed_memory_small() {
#ifdef __GLIBC__
  // Setting the bounds keeps them. Left alone, glibc raises both after the first large block is
  // freed (to its size, and twice that for the top), up to 32 and 64 MiB: after a decoded image,
  // every later buffer below its size comes from a heap that keeps it when freed.
  ::mallopt(M_MMAP_THRESHOLD, MAPPED_BLOCK_BYTES);
  ::mallopt(M_TRIM_THRESHOLD, KEPT_TOP_BYTES);
#endif
}

}  // namespace brimhold::platform

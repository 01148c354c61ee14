#include "platform/heap_policy.hpp"

namespace brimhold::platform {

void keep_freed_memory_small() {
  // The Windows heap already does this: blocks past its own bound come from VirtualAlloc and go
  // back with VirtualFree, and it decommits free space it holds beyond a small bound.
}

}  // namespace brimhold::platform

#pragma once

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

namespace brimhold::testing::power_cut {

// The low-level FUSE operations over a MemoryTree passed as the session's user data.
fuse_lowlevel_ops memory_tree_operations();

}  // namespace brimhold::testing::power_cut

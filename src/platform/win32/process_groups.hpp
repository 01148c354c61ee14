#pragma once

#include "platform/win32/unique_handle.hpp"

namespace brimhold::platform {

// The groups of children started with `new_session`: each child's job object (absent where the
// system refused one) and a handle of the child itself, kept by the child's id while its
// Process, or the waiter it left behind, lives.
void remember_group(int leader_id, UniqueHandle job, UniqueHandle leader);
void forget_group(int leader_id);

}  // namespace brimhold::platform

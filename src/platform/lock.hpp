#pragma once

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// Takes an exclusive lock on the whole of `file` without waiting. The lock belongs to this one
// open file: any other open of the same file, in this process or another, is refused while it
// is held, and closing `file` (or the end of the process) releases it. Fails at once with the
// system's reason when another holder exists.
Status lock_exclusive_now(const File& file);

}  // namespace brimhold::platform

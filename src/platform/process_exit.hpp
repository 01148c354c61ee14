#pragma once

namespace brimhold::platform {

// Ends this process at once with `status`, running no exit handlers and no library's clean-up
// while other threads may still be at work. The caller flushes what must reach its files first.
[[noreturn]] void end_this_process_now(int status);

}  // namespace brimhold::platform

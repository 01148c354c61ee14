#pragma once

namespace brimhold::platform {

// Asks the memory allocator to hand freed memory back to the system soon, for a program that
// runs long and keeps little (the launcher's window): blocks of a MiB and more come from the
// system and go straight back to it, and the free space at the top of a heap is given back once
// it passes a MiB. Called first thing in the program, before it starts threads.
void keep_freed_memory_small();

}  // namespace brimhold::platform

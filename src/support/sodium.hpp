#pragma once

namespace brimhold {

// Initialises libsodium once for the process; safe to call from any thread, any number of times.
// Only a process that cannot initialise its random source fails here, and it stops at once.
void ensure_sodium();

}  // namespace brimhold

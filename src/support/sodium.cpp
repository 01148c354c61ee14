/*
 * Initialises libsodium through a function-local static, which concurrent first callers wait for,
 * and aborts on failure.
 */
#include "support/sodium.hpp"

#include <sodium.h>

#include <cstdlib>

namespace brimhold {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::abort();
  }
}

}  // namespace brimhold

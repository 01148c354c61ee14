/*
 * Gives the fixed POSIX answer, with no check at run time.
 */
#include "harness/wine.hpp"

namespace brimhold::testing {

bool under_wine() {
  return false;
}

}  // namespace brimhold::testing

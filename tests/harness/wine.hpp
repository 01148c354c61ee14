#pragma once

namespace brimhold::testing {

// Whether this program runs under Wine, where the Windows tests run on Linux machines: for tests
// that meet a documented difference between Wine and Windows and say so when they skip.
bool under_wine();

}  // namespace brimhold::testing

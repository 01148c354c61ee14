#pragma once

#include <functional>

namespace brimhold::testing {

// Runs `work` to its end on a thread of its own that has given up the override of file
// permissions that root holds (the capabilities to bypass permission bits and to search any
// folder), so that a folder without search permission refuses root there as it would refuse a
// player. The rest of the process keeps its rights. False, without running `work`, when the
// thread could not give them up.
bool run_without_access_override(const std::function<void()>& work);

}  // namespace brimhold::testing

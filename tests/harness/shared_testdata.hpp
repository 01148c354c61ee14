#pragma once

#include <filesystem>
#include <optional>

namespace brimhold::testing {

// The public reference test suites kept beside the checkout (../shared/testdata), or nothing
// when this checkout has none; tests that need them skip then.
std::optional<std::filesystem::path> shared_testdata_dir();

}  // namespace brimhold::testing

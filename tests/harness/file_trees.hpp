#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness/release_fixture.hpp"

namespace brimhold::testing {

// Every file below `folder` with its content, by path relative to `folder` (with "/"), in name
// order; empty when the folder does not exist.
std::vector<TestFile> tree_contents(const std::filesystem::path& folder);

// Files as one comparable text: each path with its content's size and hash, a line each.
std::string describe_files(const std::vector<TestFile>& files);

}  // namespace brimhold::testing

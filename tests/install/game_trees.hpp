#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness/file_trees.hpp"
#include "install_fixture.hpp"
#include "release/release.hpp"

namespace brimhold::testing {

// A release signed by the fixture's publisher, as the launcher reads it back.
struct SignedTestRelease {
  std::string envelope;
  Release release;
  std::vector<TestFile> files;
};

SignedTestRelease sign_release(const InstallFixture& fixture, const ReleaseBuilder& builder);

// Writes the release's game files below `tree` and, unless told not to, its receipt. The game
// executable may be started, as in an installed game.
void write_game_tree(const std::filesystem::path& tree, const SignedTestRelease& release,
                     bool with_receipt = true);

// Every file below `folder` with its content, one "path=content" line each, so that a mismatch
// prints readably.
std::string tree_text(const std::filesystem::path& folder);

// The names directly inside `folder`, sorted.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

}  // namespace brimhold::testing

#pragma once

#include <filesystem>
#include <string>

#include "session/launcher_context.hpp"
#include "support/release_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brimhold::testing {

// An installation root in a temporary folder with a context for it whose launcher lives in
// `launcher/` beside the root, so that its engine path is `launcher/tools/butler`. The
// context trusts `publisher` and expects an engine with the digest `engine_sha256`.
struct InstallFixture {
  explicit InstallFixture(std::string engine_sha256 = std::string(64, '0'));

  TempDir dir;
  TestPublisher publisher;
  std::filesystem::path root;
  LauncherContext context;
};

}  // namespace brimhold::testing

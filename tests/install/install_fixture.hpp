#pragma once

#include <filesystem>
#include <string>

#include "context/launcher_context.hpp"
#include "harness/release_fixture.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::testing {

// An installation root in a temporary folder with a context for it. Its launcher lives in
// `launcher/` beside the root unless `launcher` names another executable; the engine path is
// `tools/butler` in the launcher's folder. The context trusts `publisher` and expects an engine
// with the digest `engine_sha256`.
struct InstallFixture {
  explicit InstallFixture(std::string engine_sha256 = std::string(64, '0'),
                          std::filesystem::path launcher = {});

  TempDir dir;
  TestPublisher publisher;
  std::filesystem::path root;
  LauncherContext context;
};

}  // namespace brimhold::testing

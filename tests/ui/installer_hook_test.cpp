#include "ui/installer_hook.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::ui {
namespace {

namespace fs = std::filesystem;

TEST(InstallerHookTest, EachStepEndsWithItsStatusAndANormalStartGoesOn) {
  struct Case {
    std::vector<std::string> arguments;
    Status engine;
    std::optional<int> status;
    std::string report;
    bool engine_checked;
  };
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt, "", false},
      {{"--installed", "installer-step=installed"}, {}, std::nullopt, "", false},
      {{"--installer-step=installed"}, {}, 0, "", true},
      {{"--installer-step=installed"},
       fail("The bundled update engine is missing"),
       1,
       "The bundled update engine is missing",
       true},
      {{"--installer-step=uninstalling"}, fail("never asked"), 0, "", false},
      {{"--installer-step=repair"}, {}, 2, "Unknown installer step: repair", false},
      {{"--installer-step="}, {}, 2, "Unknown installer step: ", false},
  };
  for (const Case& c : cases) {
    bool checked = false;
    std::string report;
    const auto status = run_installer_hook(
        c.arguments,
        [&] {
          checked = true;
          return c.engine;
        },
        [&](const std::string& text) { report = text; });
    const std::string what = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(status, c.status) << what;
    EXPECT_EQ(report, c.report) << what;
    EXPECT_EQ(checked, c.engine_checked) << what;
  }
}

// The built launcher, copied with its engine into a folder of its own: the setup's first start
// passes with the engine it was built with and fails, before any window, with another.
TEST(InstallerHookTest, TheBuiltLauncherChecksTheEngineBesideIt) {
  testing::TempDir dir;
  const fs::path launcher = dir.path() / testing::built_program("bin/brimhold-launcher").filename();
  const fs::path engine =
      dir.path() / "tools" / testing::built_program("bin/tools/butler").filename();
  fs::create_directories(engine.parent_path());
  fs::copy_file(testing::built_program("bin/brimhold-launcher"), launcher);
  fs::copy_file(testing::built_program("bin/tools/butler"), engine);

  const auto installed = testing::run_program(launcher, dir.path(), {"--installer-step=installed"});
  EXPECT_EQ(installed.exit_code, 0) << installed.err;

  testing::write_file(engine, "not the engine");
  const auto modified = testing::run_program(launcher, dir.path(), {"--installer-step=installed"});
  EXPECT_EQ(modified.exit_code, 1);
  EXPECT_EQ(modified.last_error_line(),
            "The bundled update engine is missing or modified. Reinstall the launcher");

  const auto uninstalling =
      testing::run_program(launcher, dir.path(), {"--installer-step=uninstalling"});
  EXPECT_EQ(uninstalling.exit_code, 0);
}

}  // namespace
}  // namespace brimhold::ui

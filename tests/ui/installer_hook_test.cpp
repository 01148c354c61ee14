#include "ui/installer_hook.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::ui {
namespace {

namespace fs = std::filesystem;

// No status means that the arguments named no installer step, so a normal start goes on. Otherwise
// 0 is success, 1 is a step whose work failed and 2 is a step name that is not known.
TEST(InstallerHookTest, EachStepEndsWithItsStatusAndANormalStartGoesOn) {
  struct Case {
    std::vector<std::string> arguments;
    Status outcome;  // of the step's own work
    std::optional<int> status;
    std::string answer;
    std::string report;
    std::string done;  // which work ran
  };
  // The uninstalling row carries a failing outcome but expects 0 and no work, which proves that
  // this step calls none of the callbacks. In the failing remove-game row the report joins context
  // and cause with a colon.
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt, "", "", ""},
      {{"--installed", "installer-step=installed"}, {}, std::nullopt, "", "", ""},
      {{"--installer-step=installed"}, {}, 0, "", "", "engine"},
      {{"--installer-step=installed"},
       fail("The bundled update engine is missing"),
       1,
       "",
       "The bundled update engine is missing",
       "engine"},
      {{"--installer-step=uninstalling"}, fail("never asked"), 0, "", "", ""},
      {{"--installer-step=game-folder"}, {}, 0, "/games/brimhold", "", "folder"},
      {{"--installer-step=game-folder"},
       fail("Preferences: bad JSON"),
       1,
       "",
       "Preferences: bad JSON",
       "folder"},
      {{"--installer-step=remove-game"}, {}, 0, "", "", "remove"},
      {{"--installer-step=remove-game"},
       fail(Error("Brimhold is running").context("Remove the game")),
       1,
       "",
       "Remove the game: Brimhold is running",
       "remove"},
      {{"--installer-step=repair"}, {}, 2, "", "Unknown installer step: repair", ""},
      {{"--installer-step="}, {}, 2, "", "Unknown installer step: ", ""},
  };
  for (const Case& c : cases) {
    std::string done;
    std::string answer;
    std::string report;
    // The callbacks write to locals made afresh for each row, so an empty string afterwards means
    // that the callback was not called or passed on nothing.
    const InstallerSteps steps{
        .check_engine =
            [&] {
              done = "engine";
              return c.outcome;
            },
        .game_folder = [&]() -> Result<std::filesystem::path> {
          // The return type is spelled out because the two returns differ in type, and the row's
          // Status error has to be wrapped again to fit a Result of a path.
          done = "folder";
          if (!c.outcome) {
            return fail(c.outcome.error());
          }
          return std::filesystem::path("/games/brimhold");
        },
        .remove_game =
            [&] {
              done = "remove";
              return c.outcome;
            },
        .answer = [&](const std::string& text) { answer = text; },
        .report = [&](const std::string& text) { report = text; },
    };
    const auto status = run_installer_hook(c.arguments, steps);
    const std::string what = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(status, c.status) << what;
    EXPECT_EQ(answer, c.answer) << what;
    EXPECT_EQ(report, c.report) << what;
    EXPECT_EQ(done, c.done) << what;
  }
}

// The built launcher, copied with its engine into a folder of its own: the setup's first start
// passes with the engine it was built with and fails, before any window, with another.
TEST(InstallerHookTest, TheBuiltLauncherChecksTheEngineBesideIt) {
  testing::TempDir dir;
  const fs::path launcher = dir.path() / testing::built_program("bin/brimhold-launcher").filename();
  const fs::path engine =
      dir.path() / "tools" / testing::built_program("bin/tools/butler").filename();
  // copy_file does not create missing folders, so the engine's folder must exist first.
  fs::create_directories(engine.parent_path());
  fs::copy_file(testing::built_program("bin/brimhold-launcher"), launcher);
  fs::copy_file(testing::built_program("bin/tools/butler"), engine);

  const auto installed = testing::run_program(launcher, dir.path(), {"--installer-step=installed"});
  EXPECT_EQ(installed.exit_code, 0) << installed.err;

  // The engine file still exists under the same name, so the failure below comes from its content
  // and not from a missing file.
  testing::write_file(engine, "not the engine");
  const auto modified = testing::run_program(launcher, dir.path(), {"--installer-step=installed"});
  EXPECT_EQ(modified.exit_code, 1);
  EXPECT_EQ(modified.last_error_line(),
            "The bundled update engine is missing or modified. Reinstall the launcher");

  // The engine is still the overwritten one here, so exit code 0 shows that uninstalling does not
  // depend on it.
  const auto uninstalling =
      testing::run_program(launcher, dir.path(), {"--installer-step=uninstalling"});
  EXPECT_EQ(uninstalling.exit_code, 0);
}

}  // namespace
}  // namespace brimhold::ui

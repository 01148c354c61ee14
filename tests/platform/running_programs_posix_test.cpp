/*
 * Checks the process listing and file identities where a name and its file part ways: a program
 * deleted while it runs, a symbolic link and a link loop. The helper is_listed takes a fresh
 * listing and accepts an entry only when path and identity both match.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "harness/temp_dir.hpp"
#include "platform/file.hpp"
#include "platform/running_programs.hpp"
#include "platform/test_child.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::TempDir;
namespace fs = std::filesystem;

bool is_listed(const fs::path& executable, const FileIdentity& identity) {
  auto programs = running_programs();
  EXPECT_TRUE(programs);
  return programs && std::ranges::any_of(*programs, [&](const RunningProgram& program) {
           return program.executable == executable && program.identity == identity;
         });
}

// Once its name is gone the system shows the old name marked as deleted, and the identity
// still leads to the file the process runs.
TEST(RunningProgramsPosixTest, ARemovedProgramKeepsItsIdentity) {
  TempDir dir;
  const fs::path game = fs::canonical(dir.path()) / "game";
  fs::copy_file(testing::child_program(), game);
  SpawnRequest request = testing::child_request({"sleep"});
  request.program = game;
  testing::RunningChild running(request);
  ASSERT_TRUE(running.started());
  // The identity has to be taken while the name still exists, since it is looked up through the
  // path.
  const auto identity = file_identity(game);
  ASSERT_TRUE(identity && *identity);

  fs::remove(game);
  EXPECT_FALSE(is_listed(game, **identity));
  EXPECT_TRUE(is_listed(game.string() + " (deleted)", **identity));
}

TEST(FileIdentityPosixTest, LinksToFilesAreFollowedAndLoopsFail) {
  TempDir dir;
  brimhold::testing::write_file(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "link");
  // The link points to its own name, so following it never reaches a file.
  fs::create_symlink("loop", dir / "loop");
  EXPECT_EQ(file_identity(dir / "link").value(), file_identity(dir / "file").value());
  auto looping = file_identity(dir / "loop");
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().text(), "Too many levels of symbolic links");
}

}  // namespace
}  // namespace brimhold::platform

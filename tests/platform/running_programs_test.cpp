/*
 * Checks that the listing of running programs pairs an executable's path with the identity of its
 * file, and that an identity belongs to the file and not to the name used to reach it. The helper
 * find_program takes a new listing and searches it by path; the tests compare its answer with
 * file_identity.
 */
#include "platform/running_programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"
#include "platform/file.hpp"
#include "platform/known_folders.hpp"
#include "platform/test_child.hpp"

namespace brimhold::platform {
namespace {

using brimhold::testing::FolderLink;
using brimhold::testing::TempDir;
using testing::RunningChild;
namespace fs = std::filesystem;

std::optional<RunningProgram> find_program(const fs::path& executable) {
  auto programs = running_programs();
  EXPECT_TRUE(programs) << programs.error().text();
  if (!programs) {
    return std::nullopt;
  }
  // The paths are compared as they stand, without resolving links, so callers pass a canonical
  // path.
  auto found = std::ranges::find(*programs, executable, &RunningProgram::executable);
  if (found == programs->end()) {
    return std::nullopt;
  }
  return *found;
}

TEST(RunningProgramsTest, ShowsEachProcessWithItsFilesIdentity) {
  TempDir dir;
  auto folder = canonical_path(dir.path());
  ASSERT_TRUE(folder);
  const fs::path game = *folder / ("game" + testing::child_program().extension().string());
  // A copy in the test's own folder gives the process a path that no other process shares.
  fs::copy_file(testing::child_program(), game);
  SpawnRequest request = testing::child_request({"sleep"});
  request.program = game;
  RunningChild running(request);
  ASSERT_TRUE(running.started());
  const auto identity = file_identity(game);
  ASSERT_TRUE(identity && *identity);

  auto self_path = current_executable_path();
  ASSERT_TRUE(self_path);
  auto self_resolved = canonical_path(*self_path);
  ASSERT_TRUE(self_resolved);
  const auto self = find_program(*self_resolved);
  ASSERT_TRUE(self);
  EXPECT_EQ(self->identity, file_identity(*self_path).value());

  const auto program = find_program(game);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->identity, *identity);

  // This waits for the process to finish, so the next listing must no longer hold it.
  running.end();
  EXPECT_FALSE(find_program(game));
}

TEST(FileIdentityTest, NamesOfOneFileShareItsIdentity) {
  TempDir dir;
  brimhold::testing::write_file(dir / "folder" / "file", "x");
  // The content is the same but the file is a separate one, so its identity must differ.
  brimhold::testing::write_file(dir / "copy", "x");
  fs::create_hard_link(dir / "folder" / "file", dir / "hard-link");
  const FolderLink link(dir / "folder", dir / "link");

  const auto file = file_identity(dir / "folder" / "file");
  ASSERT_TRUE(file && *file);
  EXPECT_EQ(file_identity(dir / "hard-link").value(), *file);
  EXPECT_EQ(file_identity(dir / "link" / "file").value(), *file);
  EXPECT_EQ(file_identity(dir / "folder" / "." / "file").value(), *file);
  EXPECT_NE(file_identity(dir / "copy").value(), *file);
  EXPECT_EQ(file_identity(dir / "link").value(), file_identity(dir / "folder").value());

  // Nothing there: empty.
  for (const fs::path& missing : {dir / "missing", dir / "no/such/file", dir / "copy/below"}) {
    auto found = file_identity(missing);
    // A missing file is a success holding an empty value, not an error. The path "copy/below"
    // leads through a plain file and counts as missing too.
    ASSERT_TRUE(found) << missing << ": " << found.error().text();
    EXPECT_FALSE(*found) << missing;
  }
}

}  // namespace
}  // namespace brimhold::platform

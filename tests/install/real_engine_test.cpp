// The runner with the update engine this build ships: the digest compiled into the launcher,
// the engine at tools/butler beside the launcher, and a real full package.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "context/launcher_settings.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/program_runner.hpp"
#include "install/engine_runner.hpp"
#include "install_fixture.hpp"

namespace brimhold {
namespace {

using testing::built_program;
using testing::InstallFixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The files of a folder by their relative paths, with their contents.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  // Keys relative to `folder` let trees in different places compare equal, whatever order the
  // iterator visits them in. Empty folders and permissions leave no trace in the map, so the
  // executable bit needs a check of its own.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

bool is_executable(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

TEST(RealEngineTest, FullPackageBuildsTheTreeFromTheEmptyFolder) {
  // The launcher's place in the build: the engine sits at tools/butler beside it.
  const fs::path engine_file = built_program("bin/tools/butler");
  // Going up twice from bin/tools/butler gives bin, where the launcher's name is added. The
  // context must derive the engine's path from that launcher path, which the next assertion checks
  // before anything runs.
  InstallFixture fixture(compiled_in_settings().engine_sha256_hex,
                         engine_file.parent_path().parent_path() / "brimhold-launcher");
  ASSERT_EQ(fixture.context.engine_path, engine_file);
  ASSERT_TRUE(verify_update_engine(fixture.context));

  // The tree covers an executable, a nested folder, a file of 300,000 equal bytes, an empty file
  // and a plain text file without the executable bit.
  TempDir game;
  write_file(game / "Brimhold.exe", "#!/bin/sh\necho Brimhold\n");
  fs::permissions(game / "Brimhold.exe", fs::perms::owner_exec, fs::perm_options::add);
  write_file(game / "data/levels/level1.dat", std::string(300'000, 'L'));
  write_file(game / "data/empty.cfg", "");
  write_file(game / "readme.txt", "Brimhold playtest\n");
  auto tree = engine::scan_game_tree(game.path());
  ASSERT_TRUE(tree) << tree.error().text();

  const fs::path& root = fixture.root;
  fs::create_directories(root / "cache");
  // A full package has no old release to build on, so the engine gets this empty folder in the old
  // release's place.
  fs::create_directories(root / "staging/empty");
  ASSERT_TRUE(engine::write_full_package(*tree, root / "cache/full.pwr"));
  ASSERT_TRUE(engine::write_signature_file(*tree, root / "cache/full.pwr.sig"));

  // A damaged package first: the engine's refusal is quoted with its exit code.
  write_file(root / "cache/damaged.pwr", read_file(root / "cache/full.pwr").substr(0, 40));
  // Only the package is cut, to its first 40 bytes; the signature is the good one. Both runs use
  // the same work and output folders with no clearing between them here, so the second must also
  // succeed after whatever the refused one left.
  auto refused =
      run_update_engine(fixture.context, root / "cache/damaged.pwr", root / "cache/full.pwr.sig",
                        root / "staging/work", root / "staging/new", root / "staging/empty");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "The update engine could not complete the install (exit code: 1). Retry to resume; "
            "details: " +
                (root / "butler.log").string());
  // The log has to be read now, since the next run replaces it.
  const std::string refusal_log = read_file(root / "butler.log");
  EXPECT_NE(refusal_log.find("butler: "), std::string::npos) << refusal_log;

  auto ran =
      run_update_engine(fixture.context, root / "cache/full.pwr", root / "cache/full.pwr.sig",
                        root / "staging/work", root / "staging/new", root / "staging/empty");
  ASSERT_TRUE(ran) << ran.error().text() << "\n" << read_file(root / "butler.log");
  EXPECT_EQ(contents_of(root / "staging/new"), contents_of(game.path()));
  // The mode set on the source file has to travel through the package, and must not spread to
  // files that lack it.
  EXPECT_TRUE(is_executable(root / "staging/new/Brimhold.exe"));
  EXPECT_FALSE(is_executable(root / "staging/new/readme.txt"));
  // The engine may read the old release's folder but must leave nothing in it.
  EXPECT_TRUE(fs::is_empty(root / "staging/empty"));
  // The refused run did write this prefix, so its absence shows that the log was started afresh
  // and that the good run printed no such line.
  EXPECT_EQ(read_file(root / "butler.log").find("butler: "), std::string::npos)
      << "only the latest run's output is kept";
}

}  // namespace
}  // namespace brimhold

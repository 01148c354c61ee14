// A portable Linux launcher replaced by the newer folder of its archive: unpacked beside the old
// one, checked, swapped in one step and started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "harness/program_runner.hpp"
#include "harness/temp_dir.hpp"
#include "selfupdate/launcher_update_apply.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// A launcher that only notes that it started, with the version it was built as.
void write_fake_launcher(const fs::path& folder, const std::string& version) {
  // The script writes to the path in BRIMHOLD_TEST_STARTED, which a started launcher inherits from
  // the test's environment. The variable therefore has to be set before the update is applied.
  testing::write_file(folder / "brimhold-launcher",
                      "#!/bin/sh\necho " + version + " >\"$BRIMHOLD_TEST_STARTED\"\n");
  // The script is started as a program, so its owner needs the execute permission.
  fs::permissions(folder / "brimhold-launcher", fs::perms::owner_all);
  // The version in this content tells a test which of the two folders is in place.
  testing::write_file(folder / "tools/butler", "engine " + version);
}

// Packs the folder top under its own name, so that the archive holds a single top folder as a
// release does.
fs::path make_archive(const TempDir& dir, const fs::path& top) {
  const fs::path archive = dir / "brimhold-launcher-0.1.5-linux-x86_64.tar.gz";
  testing::ProgramOptions tar;
  tar.program = "/bin/tar";
  // With top at new/brimhold-launcher-0.1.5, tar steps into new and stores names that begin with
  // brimhold-launcher-0.1.5/, without the temporary folder's path.
  tar.args = {"-czf", archive.string(), "-C", top.parent_path().string(), top.filename().string()};
  const testing::ProgramRun packed = testing::run_program(tar);
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns a path.
  EXPECT_EQ(packed.exit_code, 0) << packed.err;
  return archive;
}

// Settings whose server is never asked: these cases put a file already downloaded in place.
LauncherSettings unused_server_settings() {
  return LauncherSettings{
      .release_feed_url = "https://127.0.0.1:9/downloads/launcher-feed.json",
      .publisher_key_hex = std::string(64, '0'),
      .engine_sha256_hex = std::string(64, 'a'),
      .ca_bundle = "",
  };
}

// Size and digest are taken from the archive itself, so they match whatever was packed. A refusal
// then comes from what the archive holds, not from a damaged download.
LauncherUpdate update_for(const fs::path& archive) {
  const std::string bytes = testing::read_file(archive);
  LauncherUpdate update;
  update.release.version = "0.1.5";
  update.file = {"linux-archive", "/downloads/launcher-update/0.1.5/" + archive.filename().string(),
                 bytes.size(), sha256_hex(bytes)};
  return update;
}

struct PortableSwap : ::testing::Test {
  void SetUp() override {
    // The old launcher must be on disk before the context is built below, as the context is made
    // for that program's path.
    write_fake_launcher(installed, "0.1.4");
    testing::write_file(installed / "player-notes.txt", "kept only by the old folder");
    write_fake_launcher(dir / "new/brimhold-launcher-0.1.5", "0.1.5");
    ::setenv("BRIMHOLD_TEST_STARTED", started.c_str(), 1);
    const LauncherSettings settings = unused_server_settings();
    auto built = build_launcher_update_context(settings, installed / "brimhold-launcher", "0.1.4",
                                               dir / "launcher-update");
    ASSERT_TRUE(built) << built.error().text();
    // A fatal failure in SetUp keeps gtest from running the test body, so the cases may
    // dereference the context without asking whether it is set.
    ASSERT_EQ(built->installation, platform::LauncherInstallation::PortableFolder);
    context.emplace(std::move(*built));
  }
  void TearDown() override { ::unsetenv("BRIMHOLD_TEST_STARTED"); }

  // Declared first because the paths below are built from it, and members are initialised in the
  // order of their declaration.
  TempDir dir;
  // The blank in the folder name makes the swap and the start cope with such a path.
  fs::path installed = dir / "apps/Brimhold Launcher";
  fs::path started = dir / "started.txt";
  std::optional<LauncherUpdateContext> context;
};

TEST_F(PortableSwap, NewFolderTakesTheOldOnesPlaceAndStarts) {
  const fs::path archive = make_archive(dir, dir / "new/brimhold-launcher-0.1.5");
  auto applied = apply_launcher_update(*context, update_for(archive), archive);
  ASSERT_TRUE(applied) << applied.error().text();

  EXPECT_EQ(testing::read_file(installed / "tools/butler"), "engine 0.1.5");
  // The new archive has no such file, so its absence shows that the folder was replaced as a whole
  // and not merged.
  EXPECT_FALSE(fs::exists(installed / "player-notes.txt"));
  EXPECT_FALSE(fs::exists(portable_update_folder(installed)));
  // The new launcher runs as a process of its own and may write its note later. The wait ends once
  // the note exists, or after 200 rounds of 25 ms, which is 5 seconds.
  for (int i = 0; i < 200 && !fs::exists(started); ++i) {
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(fs::exists(started)) << "the new launcher did not start";
  EXPECT_EQ(testing::read_file(started), "0.1.5\n");
}

TEST_F(PortableSwap, ArchiveWithoutTheEngineLeavesTheOldLauncher) {
  // Removed before packing, so the archive still matches its listed size and digest and the
  // refusal comes from the check of the unpacked folder.
  fs::remove(dir / "new/brimhold-launcher-0.1.5/tools/butler");
  const fs::path archive = make_archive(dir, dir / "new/brimhold-launcher-0.1.5");
  auto applied = apply_launcher_update(*context, update_for(archive), archive);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text(),
            "Put the new launcher in place: The new launcher folder lacks tools/butler");
  EXPECT_EQ(testing::read_file(installed / "tools/butler"), "engine 0.1.4");
  EXPECT_FALSE(fs::exists(portable_update_folder(installed)));
  EXPECT_FALSE(fs::exists(started));
}

// A data folder below a link (a home folder moved elsewhere) still holds the launcher's
// downloads: the links on the way are resolved once.
TEST_F(PortableSwap, AnUpdateFolderBelowALinkIsTakenResolved) {
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "home");
  const LauncherSettings settings = unused_server_settings();
  auto built = build_launcher_update_context(settings, installed / "brimhold-launcher", "0.1.4",
                                             dir / "home/data/launcher-update");
  ASSERT_TRUE(built) << built.error().text();
  // fs::canonical fails on a path that does not exist, so this also needs the update folder to
  // have been created while the context was built.
  EXPECT_EQ(built->update_folder(), fs::canonical(dir / "elsewhere/data/launcher-update"));
}

}  // namespace
}  // namespace brimhold

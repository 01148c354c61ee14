// A patch update whose unchanged files the engine shares with `current`: an installed file that
// is not the patch's base, changed before the update or while it was paused (the game played
// meanwhile), sends the run to the full package instead of failing for good. And the disk need
// where files are shared or copied.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_trees.hpp"
#include "install/disk_space.hpp"
#include "pipeline_run.hpp"
#include "published_game.hpp"
#include "release/signed_release.hpp"

namespace brimhold {
namespace {

using testing::game_files;
using testing::PublishedGame;
using testing::read_file;
using testing::run_pipeline;
using testing::write_file;
namespace fs = std::filesystem;

struct Update {
  PublishedGame game;
  LauncherContext context = game.context_for(game.root);
  std::string v100 = game.publish("1.0.0", 1, game_files("1.0.0", 1));
  std::string v110 = game.publish("1.1.0", 2, game_files("1.1.0", 2), {"1.0.0"});

  Update() {
    if (auto run = run_pipeline(context, v100, false); !run.status) {
      throw std::runtime_error(run.status.error().text());
    }
  }
  Release release(const std::string& envelope) const {
    return read_signed_release(envelope, context.publisher_key, std::nullopt, 0).value();
  }
  // An installed file the update leaves unchanged (`unchanged`), or one it patches.
  std::string installed_file(bool unchanged) const {
    const std::vector<FileEntry> kept = unchanged_files(release(v110), release(v100));
    for (const FileEntry& file : release(v100).files) {
      const bool is_kept =
          std::ranges::any_of(kept, [&](const FileEntry& k) { return k.sha256 == file.sha256; });
      if (is_kept == unchanged && file.bytes > 0 && file.path != "Brimhold.exe") {
        return file.path;
      }
    }
    throw std::runtime_error("no such file in the test game");
  }
  // Changes one byte of the installed file in place, as a game writing its own file would:
  // a file shared with a staged tree changes there too.
  void change_in_place(const std::string& path) const {
    const fs::path file = game.root / "current" / path;
    std::string bytes = read_file(file);
    bytes[0] = static_cast<char>(bytes[0] ^ 0x20);
    write_file(file, bytes);
  }
  void expect_110_installed() const {
    EXPECT_EQ(read_file(game.root / "current/.launcher-receipt.json"), v110);
    auto receipt = release(v110);
    for (const FileEntry& file : receipt.files) {
      EXPECT_EQ(fs::file_size(game.root / "current" / file.path), file.bytes) << file.path;
    }
    EXPECT_FALSE(fs::exists(game.root / "staging"));
    EXPECT_FALSE(fs::exists(game.root / "journal.json"));
  }
};

TEST(LinkedUpdateTest, AnInstalledFileThatIsNotThePatchsBaseTakesTheFullPackage) {
  for (const bool unchanged : {true, false}) {
    SCOPED_TRACE(unchanged ? "a file the patch shares" : "a file the patch is applied to");
    Update update;
    update.change_in_place(update.installed_file(unchanged));
    auto run = run_pipeline(update.context, update.v110, false);
    ASSERT_TRUE(run.status) << run.status.error().text();
    EXPECT_EQ(run.count("Applying incremental update"), 1u);
    EXPECT_EQ(run.count("Installing game files"), 1u);
    EXPECT_GT(update.game.bytes_served("1.1.0", "full.pwr"), 0u);
    update.expect_110_installed();
  }
}

TEST(LinkedUpdateTest, AResumedUpdateFindsASharedFileTheGameChangedWhilePaused) {
  Update update;
  // Paused once the engine has run: `staging/new` shares the unchanged files with `current`.
  auto paused = run_pipeline(update.context, update.v110, false, [](const ProgressUpdate& u) {
    return u.text == "Applying incremental update";
  });
  ASSERT_FALSE(paused.status);
  ASSERT_TRUE(paused.status.error().is_paused());
  const std::string shared = update.installed_file(true);
  ASSERT_TRUE(fs::exists(update.game.root / "staging/new" / shared));
  update.change_in_place(shared);
  auto resumed = run_pipeline(update.context, update.v110, false);
  ASSERT_TRUE(resumed.status) << resumed.status.error().text();
  EXPECT_EQ(resumed.count("Installing game files"), 1u);
  update.expect_110_installed();
  // And the run after that has nothing left to fail on.
  auto again = run_pipeline(update.context, update.v110, false);
  EXPECT_TRUE(again.status) << again.status.error().text();
}

TEST(LinkedUpdateTest, TheDiskNeedCountsWhatIsWrittenWhereFilesAreShared) {
  constexpr std::uint64_t GIB = 1'073'741'824;
  Release release;
  release.installed_bytes = 100 * GIB;
  release.signature.bytes = GIB / 4;
  const Artifact patch{.path = "", .bytes = GIB, .sha256 = ""};
  struct Case {
    const char* what;
    std::optional<std::uint64_t> written;
    DiskCredit credit;
    std::uint64_t need;
  };
  const Case cases[] = {
      {"copied: two game trees", std::nullopt, {}, 200 * GIB + GIB + GIB / 4 + DISK_MARGIN_BYTES},
      {"shared: the built files", 2 * GIB, {}, 2 * GIB + GIB + GIB / 4 + DISK_MARGIN_BYTES},
      {"shared, half built and downloaded before",
       2 * GIB,
       {.staged_bytes = GIB, .downloaded_bytes = GIB / 2},
       GIB + GIB / 2 + GIB / 4 + DISK_MARGIN_BYTES},
      {"credits never go below the margin",
       GIB,
       {.staged_bytes = 5 * GIB, .downloaded_bytes = 5 * GIB},
       DISK_MARGIN_BYTES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto need = disk_need(release, patch, c.written, c.credit);
    ASSERT_TRUE(need);
    EXPECT_EQ(*need, c.need);
  }
  // A 1 GiB update of a 100 GiB game with 150 GiB free passes where files are shared.
  EXPECT_TRUE(check_free_space(disk_need(release, patch, 2 * GIB, {}).value(), 150 * GIB));
  EXPECT_FALSE(check_free_space(disk_need(release, patch).value(), 150 * GIB));
}

}  // namespace
}  // namespace brimhold

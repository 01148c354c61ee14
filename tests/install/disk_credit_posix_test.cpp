// The free-space test on a small, nearly full disk: a paused download and staging of the same
// release count toward its need, and what another release left (its downloads, its staging)
// does not block the next one. And a FAT32 drive, which holds no file of 4 GiB.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness/mounts.hpp"
#include "harness/temp_dir.hpp"
#include "install/disk_credit.hpp"
#include "install/disk_space.hpp"
#include "pipeline_run.hpp"
#include "platform/volume.hpp"
#include "published_game.hpp"
#include "release/signed_release.hpp"

namespace brimhold {
namespace {

using testing::game_files;
using testing::payload_of;
using testing::PublishedGame;
using testing::run_pipeline;
namespace fs = std::filesystem;

constexpr std::uint64_t MIB = 1 << 20;

// Takes room on the volume of `folder` until exactly `left` bytes are free (as the launcher
// measures them), with a file of really allocated blocks.
void leave_free(const fs::path& folder, std::uint64_t left) {
  const fs::path filler = folder / "filler";
  fs::remove(filler);
  const std::uint64_t free_now = platform::free_space(folder).value();
  ASSERT_GT(free_now, left);
  const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free_now - left)), 0);
  ::fsync(fd);
  ::close(fd);
  // The allocation takes some blocks for its own records: give back what it took beyond.
  const std::uint64_t free_after = platform::free_space(folder).value();
  if (free_after < left) {
    ASSERT_EQ(::truncate(filler.c_str(), static_cast<off_t>(free_now - left - (left - free_after))),
              0);
  }
}

class DiskCreditPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    mounted_ = brimhold::testing::small_ext4_volume(dir_ / "disk.img", dir_ / "disk", 512 * MIB);
    if (!mounted_.mount) {
      GTEST_SKIP() << mounted_.failure;
    }
    root_ = mounted_.mount->point() / "game";
    context_.emplace(game_.context_for(root_));
  }

  Release release(const std::string& envelope) const {
    return read_signed_release(envelope, context_->publisher_key, std::nullopt, 0).value();
  }
  std::uint64_t need_of(const std::string& envelope) const {
    const Release r = release(envelope);
    return disk_need(r, r.full).value();
  }
  // A fresh install of `envelope` paused once a third of its package is downloaded.
  void pause_during_download(const std::string& envelope) {
    auto paused = run_pipeline(*context_, envelope, false, [](const ProgressUpdate& update) {
      return update.stage == ProgressStage::Downloading && update.total > 10 * MIB &&
             update.done > update.total / 3;
    });
    ASSERT_FALSE(paused.status);
    ASSERT_TRUE(paused.status.error().is_paused()) << paused.status.error().text();
  }

  brimhold::testing::TempDir dir_;
  brimhold::testing::MountAttempt mounted_;
  // Served at 40 MB/s, so that the pause lands while the package downloads.
  PublishedGame game_{40'000'000};
  fs::path root_;
  std::optional<LauncherContext> context_;
};

TEST_F(DiskCreditPosix, APausedDownloadOnANearlyFullDiskResumes) {
  const std::string v100 = game_.publish("1.0.0", 1, game_files("1.0.0", 1, 15'000'000));
  leave_free(mounted_.mount->point(), need_of(v100) + 5 * MIB);
  ASSERT_NO_FATAL_FAILURE(pause_during_download(v100));
  ASSERT_LT(platform::free_space(root_).value(), need_of(v100));
  auto resumed = run_pipeline(*context_, v100, false);
  EXPECT_TRUE(resumed.status) << resumed.status.error().text();
}

TEST_F(DiskCreditPosix, WhatAnotherReleaseLeftDoesNotBlockTheNext) {
  const std::string v100 = game_.publish("1.0.0", 1, game_files("1.0.0", 1, 15'000'000));
  const std::string v101 = game_.publish("1.0.1", 2, game_files("1.0.1", 3, 15'000'000));
  ASSERT_NO_FATAL_FAILURE(pause_during_download(v100));
  // 1.0.0's staging holds a file of its own too, which replacing that staging frees.
  brimhold::testing::write_file(root_ / "staging/new/built.pak", std::string(8 * MIB, 'b'));
  leave_free(mounted_.mount->point(), need_of(v101) - MIB);
  auto next = run_pipeline(*context_, v101, false);
  EXPECT_TRUE(next.status) << next.status.error().text();
}

// A patch update on ext4, which links: two game trees need not fit, what it builds must.
TEST_F(DiskCreditPosix, APatchUpdateNeedsRoomForWhatItBuildsWhereFilesAreShared) {
  const std::string v100 = game_.publish("1.0.0", 1, game_files("1.0.0", 1, 15'000'000));
  const std::string v110 = game_.publish("1.1.0", 2, game_files("1.1.0", 2, 15'000'000), {"1.0.0"});
  ASSERT_TRUE(run_pipeline(*context_, v100, false).status);
  const Release from = release(v100);
  const Release to = release(v110);
  const Artifact& patch = to.patches.at(0).patch;
  const std::uint64_t copying = disk_need(to, patch).value();
  const std::uint64_t sharing = disk_need(to, patch, built_bytes(to, from), {}).value();
  ASSERT_LT(sharing + 2 * MIB, copying);
  leave_free(mounted_.mount->point(), sharing + MIB);
  auto updated = run_pipeline(*context_, v110, false);
  EXPECT_TRUE(updated.status) << updated.status.error().text();
}

// A release with a game file of 4 GiB, to a game folder on a FAT32 drive with room enough for
// it: refused with the drive's reason before the first byte of any artifact is downloaded.
TEST(Fat32Volume, AReleaseWithAFileOf4GiBIsRefusedBeforeTheDownload) {
  brimhold::testing::TempDir dir;
  // Room for the file, its package and the staging: a sparse image, of which mkfs writes MiBs.
  auto drive = brimhold::testing::fat32_volume(dir / "fat32.img", dir / "fat32", 24ULL << 30);
  if (!drive.mount) {
    GTEST_SKIP() << drive.failure;
  }
  PublishedGame game;
  const std::string published = game.publish("1.0.0", 1, game_files("1.0.0", 1));
  auto payload = payload_of(published);
  const std::uint64_t four_gib = 4ULL << 30;
  auto& file = payload["files"].back();
  payload["installed_bytes"] = payload["installed_bytes"].get<std::uint64_t>() -
                               file["bytes"].get<std::uint64_t>() + four_gib;
  file["bytes"] = four_gib;
  const std::string envelope = game.sign(payload.dump());

  const LauncherContext context = game.context_for(drive.mount->point() / "game");
  auto run = run_pipeline(context, envelope, false);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().text(),
            "The game folder's drive uses FAT32, which cannot hold files of 4 GiB or more, and "
            "this release has such a file. Choose a game folder on an NTFS or exFAT drive");
  for (const char* artifact : {"full.pwr", "full.pwr.sig"}) {
    EXPECT_EQ(game.bytes_served("1.0.0", artifact), 0U) << artifact;
  }
}

}  // namespace
}  // namespace brimhold

namespace brimhold {
namespace {

// Whether the need counts the built files only (sharing) or two game trees (copies) follows what
// the installation folder's volume allows, tried on small files that go again.
TEST(VolumeSharesFiles, AnswersForEachKindOfVolume) {
  brimhold::testing::TempDir dir;
  fs::create_directories(dir / "plain");
  auto plain = volume_shares_files(dir / "plain");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_TRUE(*plain);
  EXPECT_TRUE(fs::is_empty(dir / "plain"));
  auto cow = brimhold::testing::copy_on_write_volume(dir / "cow.img", dir / "cow");
  ASSERT_TRUE(cow.mount) << cow.failure;
  EXPECT_TRUE(volume_shares_files(cow.mount->point()).value_or(false));
  auto exfat = brimhold::testing::case_insensitive_volume(dir / "exfat.img", dir / "exfat");
  ASSERT_TRUE(exfat.mount) << exfat.failure;
  auto copies = volume_shares_files(exfat.mount->point());
  ASSERT_TRUE(copies) << copies.error().text();
  EXPECT_FALSE(*copies);
  EXPECT_TRUE(fs::is_empty(exfat.mount->point()));
}

}  // namespace
}  // namespace brimhold

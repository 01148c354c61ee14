// A changed file of a patch on each kind of volume: on btrfs and XFS the blocks it still shares
// with its old version are cloned from the old file and only the rest is written; on ext4 and
// exFAT everything is written.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>

#include "engine/apply/package_applier.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/format/signature_file.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/mounts.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::engine {
namespace {

namespace fs = std::filesystem;
using testing::FileSpec;

constexpr std::size_t FRAME_BYTES = 256 << 10;

// 3 MiB edited in place at places that fall inside blocks and across block boundaries, then
// grown by 777 bytes at 2.5 MB: what follows has moved by less than a block and cannot be
// cloned.
std::string old_archive() {
  return testing::noise(3 << 20, 41);
}
std::string new_archive() {
  std::string bytes = old_archive();
  bytes.replace(5'000, 100, testing::noise(100, 42));
  for (std::size_t at : {300'123, 800'000, 1'300'321, 1'800'001}) {
    bytes.replace(at, 20'000, testing::noise(20'000, at));
  }
  bytes.insert(2'500'001, testing::noise(777, 43));
  return bytes;
}

// Bytes of the new archive before the insertion that are in whole blocks of 4 KiB alike in both
// versions, at most.
constexpr std::uint64_t MOST_CLONED = 2'500'001 - 5 * 20'000;

class ChangedFile {
 public:
  explicit ChangedFile(fs::path dir) : dir_(std::move(dir)) {
    testing::make_tree(dir_ / "old", {{"data/world.pak", old_archive()}, {"readme.txt", "1.0"}});
    testing::make_tree(dir_ / "new-src",
                       {{"data/world.pak", new_archive()}, {"readme.txt", "1.1"}});
    auto old_tree = scan_game_tree(dir_ / "old");
    auto new_tree = scan_game_tree(dir_ / "new-src");
    EXPECT_TRUE(old_tree && new_tree);
    PackageOptions options;
    options.compression_level = 3;
    options.frame_bytes = FRAME_BYTES;
    options.delta_window_bytes = 1 << 20;
    EXPECT_TRUE(write_patch_package(*old_tree, *new_tree, dir_ / "package.pwr", options));
    EXPECT_TRUE(write_signature_file(*new_tree, dir_ / "package.sig"));
  }

  Result<ApplyReport> apply() {
    log_.clear();
    ApplyOptions options;
    options.log = [this](std::string_view line) { log_.emplace_back(line); };
    return apply_package(
        {dir_ / "work", dir_ / "out", dir_ / "package.sig", dir_ / "package.pwr", dir_ / "old"},
        options);
  }

  fs::path old_path() const { return dir_ / "old/data/world.pak"; }
  fs::path out_path() const { return dir_ / "out/data/world.pak"; }
  fs::path package() const { return dir_ / "package.pwr"; }

  bool logged(std::string_view text) const {
    return std::ranges::any_of(
        log_, [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  // The bytes of the archive the latest run cloned, by its log.
  std::uint64_t cloned() const {
    const std::regex line("data/world.pak: ([0-9]+) of its [0-9]+ bytes cloned");
    std::uint64_t total = 0;
    for (const std::string& text : log_) {
      std::smatch found;
      if (std::regex_search(text, found, line)) {
        total += std::strtoull(found[1].str().c_str(), nullptr, 10);
      }
    }
    return total;
  }
  std::string log() const { return fmt::format("{}", fmt::join(log_, "\n")); }

 private:
  fs::path dir_;
  std::vector<std::string> log_;
};

struct Volume {
  const char* name;
  std::function<brimhold::testing::MountAttempt(const fs::path&)> mount;  // none: the test folder
  bool clones;
};

const Volume VOLUMES[] = {
    {"btrfs",
     [](const fs::path& dir) {
       return brimhold::testing::copy_on_write_volume(dir / "cow.img", dir / "cow", "btrfs");
     },
     true},
    {"XFS",
     [](const fs::path& dir) {
       return brimhold::testing::copy_on_write_volume(dir / "cow.img", dir / "cow", "xfs");
     },
     true},
    {"ext4", nullptr, false},
    {"exFAT",
     [](const fs::path& dir) {
       return brimhold::testing::case_insensitive_volume(dir / "exfat.img", dir / "exfat",
                                                         64ULL << 20);
     },
     false},
};

// The folder of a volume's test, on the volume; empty (and a failure added) when it cannot be
// mounted.
fs::path game_folder(const Volume& volume, const fs::path& dir,
                     brimhold::testing::MountAttempt& mounted) {
  if (!volume.mount) {
    return dir / "plain";
  }
  mounted = volume.mount(dir);
  if (!mounted.mount) {
    ADD_FAILURE() << "no " << volume.name << " volume: " << mounted.failure;
    return {};
  }
  return mounted.mount->point() / "game";
}

TEST(UnchangedBlocksPosix, AChangedFileClonesItsUnchangedBlocksWhereTheVolumeAllows) {
  for (const Volume& volume : VOLUMES) {
    SCOPED_TRACE(volume.name);
    brimhold::testing::TempDir dir;
    brimhold::testing::MountAttempt mounted;
    const fs::path where = game_folder(volume, dir.path(), mounted);
    if (where.empty()) {
      continue;
    }
    ChangedFile file(where);
    auto applied = file.apply();
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_TRUE(brimhold::testing::read_file(file.out_path()) == new_archive());
    EXPECT_EQ(file.logged("Changed files share their unchanged blocks with the old tree"),
              volume.clones)
        << file.log();
    if (volume.clones) {
      // The blocks between the edits and before the insertion, in runs of at least 64 KiB
      // within each frame; the edited bytes and everything after the insertion are written.
      EXPECT_GT(file.cloned(), MOST_CLONED - 8 * FRAME_BYTES / 4) << file.log();
      EXPECT_LE(file.cloned(), MOST_CLONED) << file.log();
    } else {
      EXPECT_EQ(file.cloned(), 0u) << file.log();
    }
    // Each file is its own: writing either leaves the other as it was.
    brimhold::testing::write_file(file.out_path(), "written over");
    EXPECT_TRUE(brimhold::testing::read_file(file.old_path()) == old_archive());
    brimhold::testing::write_file(file.old_path(), "played");
    EXPECT_EQ(brimhold::testing::read_file(file.out_path()), "written over");
  }
}

TEST(UnchangedBlocksPosix, AStoppedUpdateOfAPartlyClonedFileResumesInsideIt) {
  brimhold::testing::TempDir dir;
  brimhold::testing::MountAttempt mounted;
  const fs::path where = game_folder(VOLUMES[0], dir.path(), mounted);
  ASSERT_FALSE(where.empty());
  ChangedFile file(where);
  // A damaged frame in the middle of the archive's deltas stops the first run there, after the
  // frames before it were cloned, written and recorded.
  const std::string good = brimhold::testing::read_file(file.package());
  std::string damaged = good;
  damaged[good.size() / 2] ^= 0x40;
  brimhold::testing::write_file(file.package(), damaged);
  auto failed = file.apply();
  ASSERT_FALSE(failed);
  const std::uint64_t first_cloned = file.cloned();

  brimhold::testing::write_file(file.package(), good);
  auto applied = file.apply();
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_TRUE(applied->resumed);
  EXPECT_TRUE(file.logged("continuing data/world.pak at frame ")) << file.log();
  EXPECT_GT(file.cloned(), 0u) << file.log();
  EXPECT_LT(file.cloned(), MOST_CLONED) << "the first run's frames are kept: " << file.log();
  EXPECT_EQ(first_cloned, 0u) << "a failed file logs nothing of its clones";
  EXPECT_TRUE(brimhold::testing::read_file(file.out_path()) == new_archive());
  EXPECT_TRUE(brimhold::testing::read_file(file.old_path()) == old_archive());
}

}  // namespace
}  // namespace brimhold::engine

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
#include "engine/butler_runner.hpp"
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

// The archive as `path` in a game of two files, its patch from 1.0 to 1.1 in frames of
// `frame_bytes`, and the engine's runs on it.
class ChangedFile {
 public:
  explicit ChangedFile(fs::path dir, std::string path = "data/world.pak",
                       std::uint64_t frame_bytes = FRAME_BYTES)
      : dir_(std::move(dir)), path_(std::move(path)) {
    testing::make_tree(dir_ / "old", {{path_, old_archive()}, {"readme.txt", "1.0"}});
    testing::make_tree(dir_ / "new-src", {{path_, new_archive()}, {"readme.txt", "1.1"}});
    auto old_tree = scan_game_tree(dir_ / "old");
    auto new_tree = scan_game_tree(dir_ / "new-src");
    EXPECT_TRUE(old_tree && new_tree) << (old_tree ? new_tree.error() : old_tree.error()).text();
    PackageOptions options;
    options.compression_level = 3;
    options.frame_bytes = frame_bytes;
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

  // The real engine's command line for the same run.
  std::vector<std::string> arguments() const {
    return testing::apply_arguments(dir_ / "work", dir_ / "out", dir_ / "package.sig",
                                    dir_ / "package.pwr", dir_ / "old");
  }

  fs::path old_path() const { return dir_ / "old" / path_; }
  fs::path out_path() const { return dir_ / "out" / path_; }

  bool logged(std::string_view text) const {
    return std::ranges::any_of(
        log_, [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  // The bytes of the archive the latest run cloned, by its log.
  std::uint64_t cloned() const { return cloned_in(fmt::format("{}", fmt::join(log_, "\n"))); }
  // The same, by the engine's output.
  static std::uint64_t cloned_in(const std::string& output) {
    const std::regex line(": ([0-9]+) of its [0-9]+ bytes cloned from the old file");
    std::smatch found;
    return std::regex_search(output, found, line)
               ? std::strtoull(found[1].str().c_str(), nullptr, 10)
               : 0;
  }
  std::string log() const { return fmt::format("{}", fmt::join(log_, "\n")); }

 private:
  fs::path dir_;
  std::string path_;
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
  // A long path makes each frame's checkpoint line long: once the test stops reading, the
  // engine's output fills its pipe before the file is done, so the stop lands inside it, as a
  // pause ends the engine there.
  const std::string path = std::string(120, 'd') + "/world.pak";
  ChangedFile file(where, path, 64 << 10);
  {
    brimhold::testing::RunningProgram engine(testing::held_butler(file.arguments()));
    // Not every frame gets a record of its own while the next ones are made; the first does.
    ASSERT_TRUE(engine.wait_for_output("frame 1 of 49 done"));
    engine.stop();
  }
  auto run = testing::run_butler(file.arguments());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string continuing = "continuing " + path + " at frame ";
  const auto at_frame = run.out.find(continuing);
  ASSERT_NE(at_frame, std::string::npos) << run.out;
  EXPECT_GE(std::stoi(run.out.substr(at_frame + continuing.size())), 2) << run.out;
  // The frames after the stop cloned their own blocks; the first ones kept theirs.
  EXPECT_GT(ChangedFile::cloned_in(run.out), 0u) << run.out;
  EXPECT_LT(ChangedFile::cloned_in(run.out), MOST_CLONED - (64 << 10) / 2) << run.out;
  EXPECT_TRUE(brimhold::testing::read_file(file.out_path()) == new_archive());
  EXPECT_TRUE(brimhold::testing::read_file(file.old_path()) == old_archive());
}

}  // namespace
}  // namespace brimhold::engine

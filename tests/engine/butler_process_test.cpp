// The real butler program as the launcher runs it: its command line, exit codes, messages, and
// resumption after being killed.

#include <gtest/gtest.h>

#include "engine/butler_runner.hpp"
#include "engine/engine_test_support.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

class Butler : public ::testing::Test {
 protected:
  std::filesystem::path at(std::string_view name) const { return dir_ / name; }

  // Writes a full package of `files` (or a patch from the tree in "old" when `old_files` is
  // given) as package.pwr and package.sig.
  void package(const std::vector<FileSpec>& files, const std::vector<FileSpec>* old_files = nullptr,
               std::uint64_t frame_bytes = 16ULL << 20, std::string_view name = "package",
               std::uint64_t delta_window_bytes = 32ULL << 20) {
    std::filesystem::remove_all(at("src"));
    testing::make_tree(at("src"), files);
    std::filesystem::create_directories(at("old"));
    if (old_files != nullptr) {
      testing::make_tree(at("old"), *old_files);
    }
    auto tree = scan_game_tree(at("src"));
    ASSERT_TRUE(tree) << tree.error().text();
    PackageOptions options;
    options.compression_level = 3;
    options.frame_bytes = frame_bytes;
    options.delta_window_bytes = delta_window_bytes;
    const auto package_path = at(std::string(name) + ".pwr");
    if (old_files != nullptr) {
      auto old_tree = scan_game_tree(at("old"));
      ASSERT_TRUE(old_tree) << old_tree.error().text();
      ASSERT_TRUE(write_patch_package(*old_tree, *tree, package_path, options));
    } else {
      ASSERT_TRUE(write_full_package(*tree, package_path, options));
    }
    ASSERT_TRUE(write_signature_file(*tree, at(std::string(name) + ".sig")));
  }

  std::vector<std::string> arguments(std::string_view name = "package") const {
    return testing::apply_arguments(at("work"), at("out"), at(std::string(name) + ".sig"),
                                    at(std::string(name) + ".pwr"), at("old"));
  }

  // Who the first `count` files of the package's order are in the output folder now.
  std::map<std::string, platform::FileIdentity> first_output_files(std::size_t count) const {
    std::map<std::string, platform::FileIdentity> files;
    auto tree = scan_game_tree(at("src"));
    EXPECT_TRUE(tree) << tree.error().text();
    for (std::size_t i = 0; tree && i < count; ++i) {
      files[tree->files[i].path] = testing::identity_of(at("out") / tree->files[i].path);
    }
    return files;
  }

  // Runs the engine with `command` until it prints `line`, and kills it there.
  static void kill_at(const std::vector<std::string>& command, std::string_view line) {
    brimhold::testing::RunningProgram child(testing::held_butler(command));
    ASSERT_TRUE(child.wait_for_output(line)) << line;
    child.stop();
  }

  // Each of `files` is still the file it was: not made again.
  void expect_kept(const std::map<std::string, platform::FileIdentity>& files) const {
    for (const auto& [path, inode] : files) {
      EXPECT_EQ(testing::identity_of(at("out") / path), inode) << path << " was made again";
    }
  }

  brimhold::testing::TempDir dir_;
};

std::vector<FileSpec> many_small_files(std::size_t count, std::uint64_t seed) {
  std::vector<FileSpec> files;
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back({"data/part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt",
                     testing::text(1000 + i * 7, seed + i), i % 50 == 0});
  }
  files.push_back({"Brimhold.exe", testing::noise(5000, seed), true});
  return files;
}

TEST_F(Butler, AppliesAPatchAndExitsZero) {
  const std::vector<FileSpec> old_files = {{"Brimhold.exe", testing::noise(20000, 1), true},
                                           {"data/a.txt", testing::text(20000, 2)}};
  const std::vector<FileSpec> new_files = {{"Brimhold.exe", testing::noise(20000, 1), true},
                                           {"data/a.txt", testing::text(20000, 2) + "patched"},
                                           {"data/new.txt", testing::text(300, 3)}};
  package(new_files, &old_files);
  auto run = testing::run_butler(arguments());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(new_files));
  EXPECT_NE(run.out.find("Done: 3 files"), std::string::npos) << run.out;
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST_F(Butler, FailuresExitNonZeroWithAMessage) {
  package({{"a.txt", "a"}});
  auto missing = arguments();
  missing[7] = at("missing.pwr").string();
  auto run = testing::run_butler(missing);
  EXPECT_NE(run.exit_code, 0);
  // Followed by the system's own words for a missing file.
  EXPECT_TRUE(run.err.starts_with("butler: Read package " + at("missing.pwr").string() + ": "))
      << run.err;

  brimhold::testing::write_file(at("package.pwr"), "not a package at all, really not one");
  run = testing::run_butler(arguments());
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("Not a Brimhold package"), std::string::npos) << run.err;

  // Not the nine arguments.
  run = testing::run_butler({"apply", "--dir", at("out").string()});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_FALSE(run.err.empty());
}

TEST_F(Butler, ResumesAfterAKillBetweenFilesWithoutRebuildingFinishedOnes) {
  const auto files = many_small_files(400, 10);
  package(files);
  // A checkpoint is recorded every 128 files; the line comes right after it is on disk.
  ASSERT_NO_FATAL_FAILURE(kill_at(arguments(), "Checkpoint: 128 of 401 files done"));
  // The first 128 files (in the package's order) are finished; remember who they are.
  const auto finished = first_output_files(128);
  EXPECT_LT(testing::read_tree(at("out")).size(), files.size());

  auto run = testing::run_butler(arguments());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Resuming: checkpoint after "), std::string::npos) << run.out;
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(files));
  expect_kept(finished);
}

TEST_F(Butler, ResumesInsideAFrameGroupKeepingTheFilesItFinished) {
  // A patch of 400 small changed files between unchanged ones: they share a few frames, and the
  // kill comes after the checkpoint of file 128, in the middle of the first group.
  const auto old_files = many_small_files(400, 80);
  auto new_files = old_files;
  for (std::size_t i = 0; i < new_files.size(); i += 2) {
    new_files[i].content.replace(100, 9, "version 2");
  }
  package(new_files, &old_files);
  ASSERT_NO_FATAL_FAILURE(kill_at(arguments(), "Checkpoint: 128 of 401 files done"));
  const auto finished = first_output_files(128);
  EXPECT_LT(testing::read_tree(at("out")).size(), new_files.size());

  auto run = testing::run_butler(arguments());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Resuming: checkpoint after 128 files"), std::string::npos) << run.out;
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(new_files));
  expect_kept(finished);
}

TEST_F(Butler, ResumesInsideALargeFileFromItsLastFrame) {
  // A long path makes each frame's checkpoint line long: once the test stops reading, the pipe
  // fills before the file is done, so the kill lands inside it.
  const std::string path = std::string(120, 'd') + "/big.bin";
  const std::vector<FileSpec> old_files = {
      {path, testing::text(3 << 19, 20) + testing::noise(1 << 19, 21)}};
  std::string changed = old_files[0].content;
  changed.replace(100000, 5000, testing::noise(5000, 22));
  changed.insert(1 << 20, testing::text(70000, 23));
  // The large file first, and after small files that no checkpoint has recorded yet.
  for (const bool after_small_files : {false, true}) {
    SCOPED_TRACE(after_small_files ? "after small files" : "first");
    std::vector<FileSpec> new_files = {{path, changed}, {"z.txt", "last"}};
    if (after_small_files) {
      new_files.insert(new_files.begin(), {{"a.txt", "first"}, {"b/c.txt", "second"}});
    }
    std::filesystem::remove_all(at("work"));
    std::filesystem::remove_all(at("out"));
    // Frames of 64 KiB, each with a 256 KiB window of the old file: 34 frames.
    package(new_files, &old_files, 64 << 10, "package", 256 << 10);
    // The first frame is always recorded (the ones after it while no record is being written).
    ASSERT_NO_FATAL_FAILURE(kill_at(arguments(), "frame 1 of 34 done"));
    auto run = testing::run_butler(arguments());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // It continued inside the file, past the frames it had finished.
    const std::string continuing = "continuing " + path + " at frame ";
    const auto at_frame = run.out.find(continuing);
    ASSERT_NE(at_frame, std::string::npos) << run.out;
    EXPECT_GE(std::stoi(run.out.substr(at_frame + continuing.size())), 2) << run.out;
    EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(new_files));
  }
}

TEST_F(Butler, ResumesAfterAKillWhileLargeFilesAreBuiltAside) {
  // Two files large enough to be built aside, each on a thread of its own, around small files
  // made meanwhile: killed inside the first, the next run continues it from its last frame and
  // finishes the tree.
  std::vector<FileSpec> files = {{"a/first.bin", testing::text(20 << 20, 30)},
                                 {"c/second.bin", testing::text(20 << 20, 31)}};
  for (std::size_t i = 0; i < 100; ++i) {
    files.push_back({"b/small" + std::to_string(i) + ".txt", testing::text(2000 + i, 40 + i)});
  }
  package(files, nullptr, 1 << 20);
  ASSERT_NO_FATAL_FAILURE(kill_at(arguments(), "a/first.bin frame 1 of 20 done"));
  auto run = testing::run_butler(arguments());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string continuing = "continuing a/first.bin at frame ";
  const auto at_frame = run.out.find(continuing);
  ASSERT_NE(at_frame, std::string::npos) << run.out;
  EXPECT_GE(std::stoi(run.out.substr(at_frame + continuing.size())), 2) << run.out;
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(files));
}

TEST_F(Butler, AKillAtAnUnplannedMomentStillResumes) {
  // Killed as soon as the first checkpoint exists, wherever the engine happens to be.
  const auto files = many_small_files(300, 40);
  package(files, nullptr, 16 << 10);
  ASSERT_NO_FATAL_FAILURE(kill_at(arguments(), "Starting clean"));
  auto run = testing::run_butler(arguments());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(files));
}

TEST_F(Butler, AStagingFolderOfAnotherPackageStartsClean) {
  const auto first = many_small_files(300, 50);
  package(first, nullptr, 16ULL << 20, "first");
  ASSERT_NO_FATAL_FAILURE(kill_at(arguments("first"), "Checkpoint: 128 of"));
  const std::vector<FileSpec> second = {{"Brimhold.exe", testing::noise(7000, 60), true},
                                        {"data/other.txt", testing::text(9000, 61)}};
  package(second, nullptr, 16ULL << 20, "second");
  auto run = testing::run_butler(arguments("second"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("belongs to another package: starting clean"), std::string::npos)
      << run.out;
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(second));
}

TEST_F(Butler, ASecondEngineOnTheSameCheckpointFolderFailsAtOnce) {
  const auto files = many_small_files(300, 70);
  package(files);
  {
    // The first engine stops at its next lines of output once the test stops reading, holding
    // the checkpoint folder, while a second one is started on the same folders.
    brimhold::testing::RunningProgram first(testing::held_butler(arguments()));
    ASSERT_TRUE(first.wait_for_output("Checkpoint: 128 of"));
    auto second = testing::run_butler(arguments());
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(
        second.last_error_line(),
        "butler: Another update engine is working in the checkpoint folder " + at("work").string());
    EXPECT_TRUE(first.running());
    first.stop();
  }
  // Once the first has gone, the folder is free again.
  auto run = testing::run_butler(arguments());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testing::read_tree(at("out")), testing::as_tree(files));
}

}  // namespace
}  // namespace brimhold::engine

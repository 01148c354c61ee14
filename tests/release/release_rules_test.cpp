/*
 * Checks the unsigned rules of a release: its version text, its artifacts and its file list.
 * Validator results pass through outcome, which turns them into "accepted" or the error text, so
 * most tests are tables of input and expected text. File lists are built with entries and given a
 * total that agrees with them, so a row fails for the rule it names and not for a careless sum.
 * The larger tests generate their lists in loops to reach the count limit and deep folder trees.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/artifact.hpp"
#include "release/release_files.hpp"
#include "release/release_limits.hpp"
#include "release/release_version.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

// A well-formed digest shared by the rows, so that the digest check passes unless a row puts "ABC"
// in its place.
const std::string DIGEST = sha256_hex("content");

// The outcome as one text: "accepted" or the error text.
template <typename T>
std::string outcome(const Result<T>& result) {
  return result ? "accepted" : result.error().text();
}

TEST(ReleaseVersionTest, Rules) {
  // The length limit is inclusive: 64 characters pass and 65 fail. Dots, dashes and underscores
  // are accepted inside a version but not as its first character, and two dots in a row are
  // refused.
  const std::pair<std::string, std::string> cases[] = {
      {"1.0-rc_2", "accepted"},
      {"1.0", "accepted"},
      {"A", "accepted"},
      {std::string(64, 'a'), "accepted"},
      {std::string(65, 'a'), "Invalid release version"},
      {"", "Invalid release version"},
      {"1.0..2", "Invalid release version"},
      {".1", "Invalid release version"},
      {"-1", "Invalid release version"},
      {"_1", "Invalid release version"},
      {"1/2", "Invalid release version"},
      {"1 2", "Invalid release version"},
      {"1.0\xc3\xa9", "Invalid release version"},
  };
  for (const auto& [version, expected] : cases) {
    EXPECT_EQ(outcome(validate_release_version(version)), expected) << version;
  }
}

TEST(ArtifactTest, RulesInOrder) {
  // The version in this folder must equal the "1.0" handed to validate_artifact in the loop below.
  const std::string dir = "/downloads/launcher-content/1.0/";
  struct Case {
    Artifact artifact;
    std::string expected;
  };
  // What follows the folder goes through the game path rules first, so an empty name gives
  // "Invalid game file path" and CON.pwr gives the device error. The filename rule is stricter:
  // "full pwr" would do as a game file but not as an artifact. Sizes run from 1 to MAX_FILE_BYTES,
  // both included.
  const Case cases[] = {
      {{dir + "full.pwr", 1, DIGEST}, "accepted"},
      {{dir + "a-B_9.x", MAX_FILE_BYTES, DIGEST}, "accepted"},
      {{dir + "sub/full.pwr", 1, DIGEST}, "Invalid artifact filename"},
      {{"/downloads/launcher-content/1.1/full.pwr", 1, DIGEST},
       "Artifact must be in the release's same-origin directory"},
      {{"https://elsewhere.example/downloads/launcher-content/1.0/full.pwr", 1, DIGEST},
       "Artifact must be in the release's same-origin directory"},
      {{"/downloads/launcher-content/1.0", 1, DIGEST},
       "Artifact must be in the release's same-origin directory"},
      {{dir, 1, DIGEST}, "Invalid game file path"},
      {{dir + "..", 1, DIGEST}, "Unsafe game file path"},
      {{dir + "CON.pwr", 1, DIGEST}, "Windows device names are not allowed"},
      {{dir + ".launcher.pwr", 1, DIGEST}, "Reserved launcher file path"},
      {{dir + "full pwr", 1, DIGEST}, "Invalid artifact filename"},
      {{dir + "full+.pwr", 1, DIGEST}, "Invalid artifact filename"},
      {{dir + "full.pwr", 0, DIGEST}, "Invalid artifact size"},
      {{dir + "full.pwr", MAX_FILE_BYTES + 1, DIGEST}, "Invalid artifact size"},
      {{dir + "full.pwr", 1, "ABC"}, "Expected a lowercase SHA-256 or key hex value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(validate_artifact(c.artifact, "1.0")), c.expected) << c.artifact.path;
  }
}

struct FilesCase {
  std::vector<FileEntry> files;
  std::string expected;
};

// Gives each entry the same valid digest. The row that needs a bad one writes its entries out in
// full.
std::vector<FileEntry> entries(std::initializer_list<std::pair<std::string, std::uint64_t>> list) {
  std::vector<FileEntry> files;
  for (const auto& [path, bytes] : list) {
    files.push_back({path, bytes, DIGEST});
  }
  return files;
}

std::uint64_t total_of(const std::vector<FileEntry>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) {
    total += file.bytes;
  }
  return total;
}

TEST(ReleaseFilesTest, RulesInOrder) {
  // Collisions ignore case and reach folders in the middle of a path: a/b/c/d makes a/b a folder,
  // so a file A/B is refused. A matching total is not enough either: a sum of zero fails, and so
  // does four times MAX_FILE_BYTES plus one.
  const FilesCase cases[] = {
      {entries({{"brimhold.exe", 1}}), "accepted"},
      {entries({{"BRIMHOLD.EXE", 1}, {"data/empty", 0}}), "accepted"},
      {entries({{"brimhold.exe", 1}, {"data/a/b", 1}, {"data/a.b", 1}}), "accepted"},
      {{}, "Invalid release file count"},
      {entries({{"brimhold.exe", 1}, {"Data/a.bin", 1}, {"data/A.BIN", 1}}),
       "Duplicate or case-colliding game file path"},
      {entries({{"brimhold.exe", 1}, {"brimhold.exe", 1}}),
       "Duplicate or case-colliding game file path"},
      {entries({{"brimhold.exe", 1}, {"data", 1}, {"Data/a.bin", 1}}),
       "File path collides with a directory"},
      {entries({{"brimhold.exe", 1}, {"a/b/c/d", 1}, {"A/B", 1}}),
       "File path collides with a directory"},
      {entries({{"bin/brimhold.exe", 1}}), "Release is missing the game executable"},
      {entries({{"brimhold.exe", 0}, {"data", 0}}),
       "Installed byte count does not match the file manifest"},
      {entries({{"brimhold.exe", MAX_FILE_BYTES + 1}}), "Game file is too large"},
      {entries({{"brimhold.exe", MAX_FILE_BYTES},
                {"b", MAX_FILE_BYTES},
                {"c", MAX_FILE_BYTES},
                {"d", MAX_FILE_BYTES},
                {"e", 1}}),
       "Installed byte count does not match the file manifest"},
      {entries({{"brimhold.exe", 1}, {"a/../b", 1}}), "Unsafe game file path"},
      {entries({{"brimhold.exe", 1}, {".launcher.lock", 1}}), "Reserved launcher file path"},
      // Each entry is checked whole before the next: a bad digest comes before a later collision.
      {{{"brimhold.exe", 1, "ABC"}, {"BRIMHOLD.exe", 1, DIGEST}},
       "Expected a lowercase SHA-256 or key hex value"},
  };
  for (const auto& c : cases) {
    // The failure message names the last path of the row. The row without files needs the guard,
    // since back() on an empty vector is undefined.
    EXPECT_EQ(outcome(validate_release_files(c.files, total_of(c.files))), c.expected)
        << (c.files.empty() ? "" : c.files.back().path);
  }
}

TEST(ReleaseFilesTest, TotalMustMatchInstalledBytes) {
  // The two files add up to 5 + 7 = 12, so 13 is one too many. The later list agrees with its
  // total of 0 and is still refused.
  const auto files = entries({{"brimhold.exe", 5}, {"data", 7}});
  EXPECT_TRUE(validate_release_files(files, 12));
  EXPECT_EQ(outcome(validate_release_files(files, 13)),
            "Installed byte count does not match the file manifest");
  const auto empty = entries({{"brimhold.exe", 0}});
  EXPECT_EQ(outcome(validate_release_files(empty, 0)),
            "Installed byte count does not match the file manifest");
}

TEST(ReleaseFilesTest, CountLimit) {
  std::vector<FileEntry> files = entries({{"brimhold.exe", 1}});
  // Counting starts at 1 because the executable is already in the list, which therefore ends with
  // exactly MAX_RELEASE_FILES entries.
  for (std::size_t i = 1; i < MAX_RELEASE_FILES; ++i) {
    // Files are spread over the folders d0 to d99, and the full index in the name keeps paths
    // unique: 205 becomes d5/f205. At one byte each, files.size() also serves as the byte total
    // below.
    files.push_back({"d" + std::to_string(i % 100) + "/f" + std::to_string(i), 1, DIGEST});
  }
  EXPECT_EQ(outcome(validate_release_files(files, files.size())), "accepted");
  files.push_back({"one-more", 1, DIGEST});
  EXPECT_EQ(outcome(validate_release_files(files, files.size())), "Invalid release file count");
}

TEST(ReleaseFilesTest, DirectoryCollisionsAmongManyDeepFiles) {
  std::vector<FileEntry> files = entries({{"brimhold.exe", 1}});
  for (std::size_t i = 0; i < 3000; ++i) {
    std::string path;
    for (std::size_t level = 0; level < 6; ++level) {
      // Each level takes two bits of i as a digit from 0 to 3, which gives 4^6 = 4096 folder
      // chains, enough for each of the 3000 files to have its own. For i = 57 = 1 + 2*4 + 3*16 the
      // path starts Level0-1/Level1-2/Level2-3.
      path += "Level" + std::to_string(level) + "-" + std::to_string((i >> (2 * level)) % 4) + "/";
    }
    files.push_back({path + "file" + std::to_string(i), 1, DIGEST});
  }
  EXPECT_EQ(outcome(validate_release_files(files, files.size())), "accepted");

  // A file named like a folder three levels down, listed after the files inside it.
  auto after = files;
  // This is the folder that holds file 57, written in another case, so the match must ignore case
  // at each level.
  after.push_back({"level0-1/LEVEL1-2/level2-3", 1, DIGEST});
  EXPECT_EQ(outcome(validate_release_files(after, after.size())),
            "File path collides with a directory");
  // The same file listed before them.
  auto before = files;
  // Position 1 is right after the executable and ahead of the files in that folder, so the
  // collision must be found whichever side comes first.
  before.insert(before.begin() + 1, {"Level0-1/Level1-2", 1, DIGEST});
  EXPECT_EQ(outcome(validate_release_files(before, before.size())),
            "File path collides with a directory");
  // A file beside the folders, whose name only starts like one of them.
  auto beside = files;
  beside.push_back({"Level0-1/Level1-2/Level2-3x", 1, DIGEST});
  EXPECT_EQ(outcome(validate_release_files(beside, beside.size())), "accepted");
}

TEST(ReleaseFilesTest, PathKeyLowersAsciiLettersOnly) {
  // The characters @, [, ` and { are the direct neighbours of the ASCII letter ranges, so a range
  // that is off by one shows up here. Setting bit 0x20 on each character would also fail, as it
  // turns @ into `.
  EXPECT_EQ(path_key("Data/A.BIN-Z_@[`{"), "data/a.bin-z_@[`{");
}

}  // namespace
}  // namespace brimhold

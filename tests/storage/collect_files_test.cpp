/*
 * Lists the files of a game folder and checks which trees are refused: those with a link inside,
 * those whose top is no real folder, and those with too many files. The cases build a tree in a
 * temporary folder, pass it to collect_files and compare the paths or the error text. Where links
 * matter, check_tree_for_links runs on the same tree and has to agree. collect_files appends to
 * the vector it is given, so a caller that wants a fresh list starts with an empty one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wine.hpp"
#include "platform/file.hpp"
#include "storage/managed_files.hpp"

namespace brimhold {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string INSIDE = "Links are not allowed inside the managed installation: ";

// The order in which a system lists a folder is not fixed, so whole lists are compared sorted. The
// copy leaves the caller's list in its found order, which the depth check still needs.
std::vector<fs::path> sorted(std::vector<fs::path> paths) {
  std::ranges::sort(paths);
  return paths;
}

TEST(CollectFilesTest, ListsEveryFileDepthFirstAndNoFolders) {
  TempDir dir;
  const fs::path game = dir / "current";
  write_file(game / "Brimhold.exe", "exe");
  write_file(game / ".launcher-receipt.json", "{}");
  write_file(game / "Data" / "Level1.pak", "level");
  write_file(game / "Data" / "Deep" / "er" / "file", "");
  // Folders without files must add nothing to the list, even when nested.
  fs::create_directories(game / "Empty" / "Also empty");

  // An entry already in the vector has to survive, in front of what is found.
  std::vector<fs::path> files = {"kept/first"};
  ASSERT_TRUE(collect_files(game, files));
  ASSERT_EQ(files.front(), "kept/first");
  files.erase(files.begin());
  EXPECT_EQ(sorted(files),
            sorted({game / ".launcher-receipt.json", game / "Brimhold.exe",
                    game / "Data" / "Level1.pak", game / "Data" / "Deep" / "er" / "file"}));
  // Depth first: a folder's files come together, before its parent's later entries.
  auto deep = std::ranges::find(files, game / "Data" / "Deep" / "er" / "file");
  auto level = std::ranges::find(files, game / "Data" / "Level1.pak");
  // Data holds Level1.pak and, through Deep, one more file. Whichever is listed first, they are
  // neighbours at distance 1; a top-level file such as Brimhold.exe between them would make it 2.
  EXPECT_EQ(std::abs(deep - level), 1);
  EXPECT_TRUE(check_tree_for_links(game));
}

TEST(CollectFilesTest, AnyLinkInsideFails) {
  struct Case {
    std::string name;
    fs::path link;    // relative to the game folder
    fs::path target;  // relative to the temporary folder
    bool folder;
  };
  const Case cases[] = {
      {"to a file beside it", "to-file", "current/Brimhold.exe", false},
      {"to a folder", "Data/to-folder", "current/Data", true},
      {"dangling", "dangling", "nowhere", false},
      {"to a folder above the game", "Data/Deep/up", ".", true},
      {"deep inside", "Data/Deep/er/est/link", "outside", false},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so that the link reported is the one this case made.
    TempDir dir;
    const fs::path game = dir / "current";
    write_file(game / "Brimhold.exe", "exe");
    // Also creates the folders in which the deeper links are placed.
    write_file(game / "Data" / "Deep" / "er" / "est" / "file", "");
    write_file(dir / "outside", "x");
    // Declared outside the branch so that the link object lives until both checks below have run.
    std::optional<testing::FolderLink> folder_link;
    if (c.folder) {
      folder_link.emplace(dir.path() / c.target, game / c.link);
    } else if (!testing::make_file_link(dir.path() / c.target, game / c.link)) {
      continue;  // this system makes no link to a file without privileges (Wine makes none)
    }
    // The case table writes paths with forward slashes. On Windows make_preferred turns
    // Data/to-folder into the backslash form that the error text shows; on Linux it changes
    // nothing.
    const std::string link_text = (game / c.link).make_preferred().string();
    std::vector<fs::path> files;
    auto result = collect_files(game, files);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text(), INSIDE + link_text) << c.name;
    auto checked = check_tree_for_links(game);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().text(), INSIDE + link_text) << c.name;
  }
}

// A file and a missing path share one error, while a link gets its own, although it leads to a
// real folder.
TEST(CollectFilesTest, TheFolderMustBeARealFolder) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "real");
  const testing::FolderLink junction(dir / "real", dir / "junction");

  struct Case {
    fs::path folder;
    std::string expected;
  };
  const Case cases[] = {
      {dir / "file", "Expected a regular directory: " + (dir / "file").string()},
      {dir / "missing", "Expected a regular directory: " + (dir / "missing").string()},
      {dir / "junction", "Symbolic links and reparse points are not allowed in managed paths: " +
                             (dir / "junction").string()},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> files;
    auto result = collect_files(c.folder, files);
    ASSERT_FALSE(result) << c.folder;
    EXPECT_EQ(result.error().text(), c.expected);
  }
}

// Creates f<first> up to f<first + count - 1>. A second call for the same folder needs a range
// that does not overlap, because the names must be new.
void create_empty_files(const fs::path& folder, std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    const fs::path path = folder / ("f" + std::to_string(i));
    ASSERT_TRUE(platform::create_new(path)) << path;
  }
}

TEST(CollectFilesTest, ListsTheMostFilesAllowedAndRefusesOneMore) {
  if (testing::under_wine()) {
    GTEST_SKIP() << "making and removing 100,001 files takes Wine more than ten minutes; the "
                    "Linux build runs this";
  }
  TempDir dir;
  const fs::path game = dir / "current";
  // Spread over a few folders: a release's files live in many.
  for (int part = 0; part < 4; ++part) {
    fs::create_directories(game / std::to_string(part));
    // The limit is 100,001, so each of the four folders gets 25,000 files, and the remainder of 1
    // goes directly into the game folder below.
    create_empty_files(game / std::to_string(part), 0, MAX_WALK_FILES / 4);
  }
  create_empty_files(game, 0, MAX_WALK_FILES % 4);

  std::vector<fs::path> files;
  ASSERT_TRUE(collect_files(game, files));
  EXPECT_EQ(files.size(), 100'001U);

  // The names in folder 3 end at f24999, so f100001 is free and becomes file number 100,002.
  create_empty_files(game / "3", MAX_WALK_FILES, 1);
  // Emptied because the next call would append to the first listing.
  files.clear();
  auto refused = collect_files(game, files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Too many files in installation");
}

}  // namespace
}  // namespace brimhold

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/managed_files.hpp"
#include "support/temp_dir.hpp"

namespace brimhold {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const std::string INSIDE = "Links are not allowed inside the managed installation: ";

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
  fs::create_directories(game / "Empty" / "Also empty");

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
    TempDir dir;
    const fs::path game = dir / "current";
    write_file(game / "Brimhold.exe", "exe");
    write_file(game / "Data" / "Deep" / "er" / "est" / "file", "");
    write_file(dir / "outside", "x");
    if (c.folder) {
      fs::create_directory_symlink(dir.path() / c.target, game / c.link);
    } else {
      fs::create_symlink(dir.path() / c.target, game / c.link);
    }
    std::vector<fs::path> files;
    auto result = collect_files(game, files);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text(), INSIDE + (game / c.link).string()) << c.name;
    auto checked = check_tree_for_links(game);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().text(), INSIDE + (game / c.link).string()) << c.name;
  }
}

TEST(CollectFilesTest, TheFolderMustBeARealFolder) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "junction");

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

void create_empty_files(const fs::path& folder, std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    const std::string path = (folder / ("f" + std::to_string(i))).string();
    int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(handle, 0) << path;
    ::close(handle);
  }
}

TEST(CollectFilesTest, ListsTheMostFilesAllowedAndRefusesOneMore) {
  TempDir dir;
  const fs::path game = dir / "current";
  // Spread over a few folders: a release's files live in many.
  for (int part = 0; part < 4; ++part) {
    fs::create_directories(game / std::to_string(part));
    create_empty_files(game / std::to_string(part), 0, MAX_WALK_FILES / 4);
  }
  create_empty_files(game, 0, MAX_WALK_FILES % 4);

  std::vector<fs::path> files;
  ASSERT_TRUE(collect_files(game, files));
  EXPECT_EQ(files.size(), 100'001U);

  create_empty_files(game / "3", MAX_WALK_FILES, 1);
  files.clear();
  auto refused = collect_files(game, files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Too many files in installation");
}

}  // namespace
}  // namespace brimhold

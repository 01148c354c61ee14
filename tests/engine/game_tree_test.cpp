// Reading a game folder for packaging: what the launcher could not install is refused by name.

#include <gtest/gtest.h>

#include "engine/engine_test_support.hpp"
#include "engine/pack/game_tree.hpp"
#include "harness/folder_link.hpp"
#include "harness/temp_dir.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

// Each test lays out a small folder tree in a temporary folder and runs scan_game_tree on it. The
// first checks the path, size, digest and execute bit of the files it lists. The second expects
// the scan to fail as a whole, naming the link relative to the scanned folder.
TEST(GameTree, ListsHashesAndSortsEveryFile) {
  brimhold::testing::TempDir dir;
  testing::make_tree(dir.path(), {{"b.txt", "bee"},
                                  {"Brimhold.exe", "exe", true},
                                  {"a/z.bin", testing::noise(5000, 1)},
                                  {"a/empty", ""}});
  // A folder without files adds nothing to the list, so the size below stays 4.
  std::filesystem::create_directories(dir / "empty-folder");
  auto tree = scan_game_tree(dir.path());
  ASSERT_TRUE(tree) << tree.error().text();
  ASSERT_EQ(tree->files.size(), 4u);
  // The order is by byte, not as given above: 'B' (0x42) sorts before 'a' (0x61).
  EXPECT_EQ(tree->files[0].path, "Brimhold.exe");
  EXPECT_EQ(tree->files[1].path, "a/empty");
  EXPECT_EQ(tree->files[2].path, "a/z.bin");
  EXPECT_EQ(tree->files[3].path, "b.txt");
  EXPECT_EQ(tree->files[0].executable, testing::FILES_HAVE_EXECUTE_BITS);
  EXPECT_FALSE(tree->files[3].executable);
  EXPECT_EQ(tree->files[2].size, 5000u);
  EXPECT_EQ(to_hex(tree->files[3].sha256), sha256_hex("bee"));
  // 3 + 0 + 5000 + 3 bytes.
  EXPECT_EQ(tree->total_bytes, 5006u);
}

TEST(GameTree, RefusesAFolderLink) {
  brimhold::testing::TempDir dir;
  brimhold::testing::write_file(dir / "game/real.txt", "r");
  brimhold::testing::write_file(dir / "elsewhere/other.txt", "o");
  const brimhold::testing::FolderLink link(dir / "elsewhere", dir / "game/sub");
  auto linked = scan_game_tree(dir / "game");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().text().find("Symbolic links are not allowed: sub"), std::string::npos)
      << linked.error().text();
}

}  // namespace
}  // namespace brimhold::engine

// Reading a game folder for packaging, where POSIX file systems behave in their own ways: file
// times a program may set, symbolic links to files, FIFOs, names Windows cannot hold.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "engine/engine_test_support.hpp"
#include "engine/pack/game_tree.hpp"
#include "harness/temp_dir.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

// A remembered digest is taken only while the file's stamp is the one it was read with; a file
// rewritten with its size and modification time put back has another change time and is read.
TEST(GameTree, RemembersDigestsOnlyOfFilesLeftAlone) {
  brimhold::testing::TempDir dir;
  testing::make_tree(dir.path(), {{"kept.bin", "aaaa"}, {"rewritten.bin", "bbbb"}});
  const std::uint64_t far_future = ~std::uint64_t{0};
  DigestMemo first;
  ASSERT_TRUE(scan_game_tree(dir.path(), {nullptr, &first, far_future}));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(to_hex(first["kept.bin"].sha256), sha256_hex("aaaa"));

  // Marks the remembered digests so that taking one shows.
  DigestMemo known = first;
  known["kept.bin"].sha256.fill(0x11);
  known["rewritten.bin"].sha256.fill(0x22);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "rewritten.bin").c_str(), &before), 0);
  const timespec change_tick{0, 20'000'000};
  ::nanosleep(&change_tick, nullptr);  // lets the clock move past the first write
  brimhold::testing::write_file(dir / "rewritten.bin", "cccc");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "rewritten.bin").c_str(), times, 0), 0);

  DigestMemo learned;
  auto tree = scan_game_tree(dir.path(), {&known, &learned, far_future});
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(tree->files[0].sha256, known["kept.bin"].sha256);  // taken, not read
  EXPECT_EQ(to_hex(tree->files[1].sha256), sha256_hex("cccc"));
  EXPECT_EQ(learned["kept.bin"].sha256, known["kept.bin"].sha256);
  EXPECT_EQ(to_hex(learned["rewritten.bin"].sha256), sha256_hex("cccc"));

  // Files changed at or after the settling time are read and never remembered.
  DigestMemo unsettled;
  ASSERT_TRUE(scan_game_tree(dir.path(), {nullptr, &unsettled, 0}));
  EXPECT_TRUE(unsettled.empty());
}

TEST(GameTree, RefusesWhatTheLauncherCouldNotInstall) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"data/CON.txt"},
       "Invalid file path \"data/CON.txt\": Windows device names are not allowed"},
      {{"bad:name"}, "Invalid file path \"bad:name\": Unsafe Windows game file path"},
      {{"trailing."}, "Unsafe Windows game file path"},
      {{".launcher-receipt.json"}, "Reserved launcher file path"},
      {{"caf\xc3\xa9.txt"}, "Invalid game file path"},
      {{"Data/a.txt", "data/A.txt"}, "Duplicate or case-colliding game file path: data/A.txt"},
      {{"readme", "README/notes.txt"}, "File path collides with a directory: README/notes.txt"},
  };
  for (const auto& [paths, reason] : cases) {
    SCOPED_TRACE(reason);
    brimhold::testing::TempDir dir;
    for (const auto& path : paths) {
      brimhold::testing::write_file(dir / path, "x");
    }
    auto tree = scan_game_tree(dir.path());
    ASSERT_FALSE(tree);
    EXPECT_NE(tree.error().text().find(reason), std::string::npos) << tree.error().text();
    EXPECT_NE(tree.error().text().find("The launcher could not install this game folder"),
              std::string::npos);
  }
}

TEST(GameTree, RefusesLinksAndSpecialFiles) {
  brimhold::testing::TempDir dir;
  brimhold::testing::write_file(dir / "game/real.txt", "r");
  std::filesystem::create_symlink(dir / "game/real.txt", dir / "game/link.txt");
  auto linked = scan_game_tree(dir / "game");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().text().find("Symbolic links are not allowed: link.txt"),
            std::string::npos)
      << linked.error().text();

  std::filesystem::remove(dir / "game/link.txt");
  std::filesystem::create_directory_symlink(dir.path(), dir / "game/sub");
  auto folder_link = scan_game_tree(dir / "game");
  ASSERT_FALSE(folder_link);
  EXPECT_NE(folder_link.error().text().find("Symbolic links are not allowed: sub"),
            std::string::npos);

  std::filesystem::remove(dir / "game/sub");
  ASSERT_EQ(::mkfifo((dir / "game/pipe").c_str(), 0644), 0);
  auto fifo = scan_game_tree(dir / "game");
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().text().find("Not a regular file: pipe"), std::string::npos);
}

TEST(GameTree, RefusesAnEmptyOrMissingFolder) {
  brimhold::testing::TempDir dir;
  std::filesystem::create_directories(dir / "empty/sub");
  auto empty = scan_game_tree(dir / "empty");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("Game folder holds no files"), std::string::npos);
  auto missing = scan_game_tree(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace brimhold::engine

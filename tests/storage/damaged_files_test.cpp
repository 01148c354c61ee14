// Which files of a tree cannot be used as they are: every one is checked, none stops the others.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "harness/temp_dir.hpp"
#include "storage/damaged_files.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

using testing::TempDir;
using testing::write_file;

// The entry describes the content passed in, not what is on disk, so a test can list one content
// and write another.
FileEntry entry_of(const std::string& path, const std::string& content) {
  return {path, content.size(), sha256_hex(content)};
}

TEST(DamagedFilesTest, ListsEveryFileThatFailsItsCheckAndNothingElse) {
  TempDir dir;
  const std::vector<FileEntry> files = {
      entry_of("intact.bin", std::string(3'000'000, 'a')),
      entry_of("data/missing.bin", "gone"),
      entry_of("data/shorter.bin", "the listed bytes"),
      entry_of("other.bin", "same size, other bytes"),
      entry_of("data/intact.txt", "kept"),
  };
  // Entry 1 is not written at all. Entry 2 gets 10 of its 16 bytes, so its size gives it away;
  // entry 3 keeps its size, so its digest has to.
  write_file(dir / "intact.bin", std::string(3'000'000, 'a'));
  write_file(dir / "data/shorter.bin", "the listed");
  write_file(dir / "other.bin", "same size, other BYTES");
  write_file(dir / "data/intact.txt", "kept");
  DigestMemo memo;
  auto damaged = find_damaged_files(
      dir.path(), files, [] { return false; }, &memo);
  ASSERT_TRUE(damaged) << damaged.error().text();
  // The result holds positions in the list passed in, in list order: 0 and 4 are intact.
  EXPECT_EQ(*damaged, (std::vector<std::size_t>{1, 2, 3}));
  // The same check without a memo, over the first entry alone: an intact tree gives an empty list,
  // not an error.
  auto intact = find_damaged_files(dir.path(), std::span(files).first(1), [] { return false; });
  ASSERT_TRUE(intact);
  EXPECT_TRUE(intact->empty());
}

TEST(DamagedFilesTest, APauseEndsTheCheckWithThePauseError) {
  TempDir dir;
  const std::string big(8'000'000, 'b');
  write_file(dir / "big.bin", big);
  const std::vector<FileEntry> files = {entry_of("big.bin", big)};
  // The file matches its entry, so the error can come only from the callback that asks for a
  // pause. The caller can tell it from damage by is_paused.
  auto stopped = find_damaged_files(dir.path(), files, [] { return true; });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_paused());
}

}  // namespace
}  // namespace brimhold

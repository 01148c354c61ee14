/*
 * Covers sha256_file and sha256_file_until, which hash a file chunk by chunk through a buffer and
 * can be stopped between chunks. The digests are compared with those of the same bytes hashed in
 * one piece. The pause tests use a sink or a counting callback to show when the request is looked
 * at, and the last test lists the paths that must be refused.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "harness/folder_link.hpp"
#include "harness/system_texts.hpp"
#include "harness/temp_dir.hpp"
#include "storage/managed_files.hpp"
#include "storage/stoppable_hash.hpp"
#include "support/sha256.hpp"
#include "test_sink.hpp"

namespace brimhold {
namespace {

using testing::TempDir;
using testing::TestSink;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The file read in chunks hashes as the same bytes do in one piece.
TEST(Sha256FileTest, MatchesTheDigestOfTheWholeBytesAcrossChunkBoundaries) {
  TempDir dir;
  write_file(dir / "empty", "");
  EXPECT_EQ(*sha256_file(dir / "empty"), EMPTY_SHA256);

  std::string content;
  // Changing numbers make the chunks differ, so a chunk read twice, skipped or swapped would
  // change the digest.
  for (std::size_t i = 0; content.size() < 2 * HASH_BUFFER_BYTES + 12'345; ++i) {
    content += std::to_string(i * 2654435761U) + ",";
  }
  // The sizes cover a single short chunk, exactly one full chunk, one byte into a second, and a
  // third chunk that is only partly filled.
  for (std::size_t size :
       {std::size_t{3}, HASH_BUFFER_BYTES, HASH_BUFFER_BYTES + 1, content.size()}) {
    const std::string_view bytes = std::string_view(content).substr(0, size);
    write_file(dir / "data", bytes);
    auto digest = sha256_file(dir / "data");
    ASSERT_TRUE(digest) << digest.error().text();
    EXPECT_EQ(*digest, sha256_hex(bytes)) << size;
  }
}

TEST(Sha256FileTest, APauseRequestedBeforehandStopsBeforeAnyRead) {
  TempDir dir;
  write_file(dir / "data", std::string(10, 'x'));
  TestSink sink;
  sink.pause();
  auto stopped = sha256_file(dir / "data", sink.get());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_paused());
  EXPECT_EQ(stopped.error().text(), "Paused. Reopen the launcher to resume.");

  // Without a sink there is nothing to pause: the whole file is hashed.
  EXPECT_TRUE(sha256_file(dir / "data"));
  EXPECT_TRUE(sink.updates().empty());
}

TEST(Sha256FileTest, ThePauseIsLookedAtBeforeTheFirstChunkAndAfterEachChunk) {
  TempDir dir;
  // Five full chunks and a last one of a single byte.
  write_file(dir / "data", std::string(5 * HASH_BUFFER_BYTES + 1, 'x'));
  std::vector<std::uint8_t> buffer(HASH_BUFFER_BYTES);

  // Six chunks and the read that finds the end: seven looks when nothing stops it.
  int looks = 0;
  EXPECT_TRUE(sha256_file_until(dir / "data", buffer, [&] {
    ++looks;
    return false;
  }));
  EXPECT_EQ(looks, 7);

  // Turned on at the third look: exactly two chunks were read.
  looks = 0;
  // The first two looks return false and each lets one chunk through. The third returns true
  // before another read, and the count staying at 3 shows that the callback is not asked again.
  auto stopped = sha256_file_until(dir / "data", buffer, [&] { return ++looks == 3; });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_paused());
  EXPECT_EQ(looks, 3);
}

TEST(Sha256FileTest, UsesTheCallersBuffer) {
  TempDir dir;
  write_file(dir / "data", "abc");
  // Smaller than the three-byte file, so hashing takes more than one read, and the digest must not
  // depend on the buffer's size.
  std::array<std::uint8_t, 2> tiny{};
  EXPECT_EQ(*sha256_file(dir / "data", nullptr, tiny),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256FileTest, RefusesWhatItCannotHash) {
  TempDir dir;
  write_file(dir / "folder" / "target", "x");
  // "target" is a regular file, so the junction on the way is the only reason to refuse it.
  const testing::FolderLink junction(dir / "folder", dir / "junction");
  const std::string links = "Symbolic links and reparse points are not allowed in managed paths: ";

  struct Case {
    fs::path path;
    std::string expected;
  };
  // A missing file fails with "Open" and the system's own words, while a folder gets the message
  // about regular files.
  std::vector<Case> cases = {
      {dir / "missing",
       "Open " + (dir / "missing").string() + ": " + testing::system_texts().no_such_file},
      {dir / "folder", "Expected a regular file: " + (dir / "folder").string()},
      {dir / "junction" / "target", links + (dir / "junction").string()},
  };
  // The direct link to a file is tested only on systems that let the test create one.
  if (testing::make_file_link(dir / "folder" / "target", dir / "link")) {
    cases.push_back({dir / "link", links + (dir / "link").string()});
  }
  for (const auto& c : cases) {
    auto result = sha256_file(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().text(), c.expected);
  }
}

}  // namespace
}  // namespace brimhold

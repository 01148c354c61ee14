// The digest read behind a download: the same as a hash of the finished file, whatever was in
// the file when it started and whatever came after the writer's last word.
#include "net/growing_file_digest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "harness/temp_dir.hpp"
#include "support/sha256.hpp"

namespace brimhold {
namespace {

using testing::TempDir;

void append(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

TEST(GrowingFileDigestTest, IsTheDigestOfEveryByteTheFileEndsWith) {
  TempDir dir;
  const auto path = dir / "artifact.part";
  // Saved by an earlier run, then appended to in pieces, the last one never announced.
  const std::string saved(300'000, 's');
  testing::write_file(path, saved);
  auto digest = GrowingFileDigest::start(path, saved.size());
  ASSERT_TRUE(digest) << digest.error().text();
  std::string whole = saved;
  for (int piece = 0; piece < 5; ++piece) {
    const std::string bytes(1'500'000 + piece, static_cast<char>('a' + piece));
    append(path, bytes);
    whole += bytes;
    (*digest)->grew(whole.size());
  }
  append(path, "unannounced tail");
  whole += "unannounced tail";

  auto sha256 = (*digest)->finish([] { return false; });
  ASSERT_TRUE(sha256) << sha256.error().text();
  EXPECT_EQ(*sha256, sha256_hex(whole));
}

TEST(GrowingFileDigestTest, APauseEndsTheWaitForTheRest) {
  TempDir dir;
  const auto path = dir / "artifact.part";
  testing::write_file(path, std::string(64 << 20, 'x'));
  // Nothing announced yet: all 64 MiB are left to read when the pause comes.
  auto digest = GrowingFileDigest::start(path, 0);
  ASSERT_TRUE(digest) << digest.error().text();
  auto sha256 = (*digest)->finish([] { return true; });
  ASSERT_FALSE(sha256);
  EXPECT_TRUE(sha256.error().is_paused());
}

}  // namespace
}  // namespace brimhold

// The files the publisher writes are the same bytes on every system: nothing in the format may
// depend on where it was made (separators, listing order, file numbers, times, thread count).
// The digests below are those of packages made on Linux; the Windows build checks its own
// against them.

#include <gtest/gtest.h>

#include "engine/engine_test_support.hpp"
#include "engine/pack/game_tree.hpp"
#include "engine/pack/package_writer.hpp"
#include "harness/temp_dir.hpp"
#include "support/sha256.hpp"

namespace brimhold::engine {
namespace {

using testing::FileSpec;

// No file is executable: where files carry no such permission a scan cannot see one.
std::vector<FileSpec> old_files() {
  return {{"Brimhold.exe", testing::noise(40000, 1)},
          {"data/levels/one.pak", testing::text(90000, 2)},
          {"data/levels/two.pak", testing::text(30000, 3)},
          {"data/empty.txt", ""},
          {"readme.txt", "old readme"}};
}

std::vector<FileSpec> new_files() {
  return {{"Brimhold.exe", testing::relinked(testing::noise(40000, 1), 1000, 30000)},
          {"data/levels/one.pak", testing::text(90000, 2)},
          {"data/levels/three.pak", testing::text(30000, 3)},
          {"data/new/added.bin", testing::noise(20000, 4)},
          {"readme.txt", "new readme"}};
}

TEST(PackageBytes, AreTheSameOnEverySystem) {
  brimhold::testing::TempDir dir;
  testing::make_tree(dir / "old", old_files());
  testing::make_tree(dir / "new", new_files());
  auto old_tree = scan_game_tree(dir / "old");
  auto new_tree = scan_game_tree(dir / "new");
  ASSERT_TRUE(old_tree && new_tree);
  PackageOptions options;
  options.frame_bytes = 32 << 10;  // several frames for the larger files
  options.delta_window_bytes = 16 << 10;
  options.threads = 3;
  ASSERT_TRUE(write_full_package(*new_tree, dir / "full.pwr", options));
  ASSERT_TRUE(write_patch_package(*old_tree, *new_tree, dir / "patch.pwr", options));
  ASSERT_TRUE(write_signature_file(*new_tree, dir / "full.pwr.sig"));
  // Format 3 as this engine wrote it before format 4 existed.
  options.format_version = 3;
  ASSERT_TRUE(write_full_package(*new_tree, dir / "full-3.pwr", options));
  ASSERT_TRUE(write_patch_package(*old_tree, *new_tree, dir / "patch-3.pwr", options));
  const struct {
    const char* file;
    const char* sha256;
  } expected[] = {
      {"full.pwr", "290f996dd79279926a894f214e63537317eb028fa61f799484aef2c4dfdf4c3f"},
      {"patch.pwr", "c4e4df1968b2fa50408ff033c9132444b3457df813d20fbbf1fcb4ed46ddaa45"},
      {"full.pwr.sig", "22db09c6d1514d8332c2e33da3edc03ffa2c4480200fc1f1516990f79407ea82"},
      {"full-3.pwr", "e6ebce038bee567a316a86f558de0a73d2f79039a3745cd9a36cc1dfc4cb402b"},
      {"patch-3.pwr", "83e1cd2f8ebac56e04a72ca277e6522efcf2c9a19c59e613584299e40ea1e4c6"},
  };
  for (const auto& [file, sha256] : expected) {
    EXPECT_EQ(sha256_hex(brimhold::testing::read_file(dir / file)), sha256) << file;
  }
}

}  // namespace
}  // namespace brimhold::engine

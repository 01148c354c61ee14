#include "platform/volume.hpp"

#include <gtest/gtest.h>

#include "harness/system_texts.hpp"
#include "harness/temp_dir.hpp"

namespace brimhold::platform {
namespace {

TEST(VolumeTest, FreeSpaceMatchesTheLibraryFigure) {
  brimhold::testing::TempDir dir;
  auto free = free_space(dir.path());
  ASSERT_TRUE(free);
  // std::filesystem reports the space available to unprivileged users the same way; other
  // programs may write meanwhile, so the two figures only need to be close.
  const std::uintmax_t peer = std::filesystem::space(dir.path()).available;
  const std::uintmax_t difference = *free > peer ? *free - peer : peer - *free;
  EXPECT_LT(difference, std::uintmax_t{256} << 20);
  EXPECT_GT(*free, 0U);
}

TEST(VolumeTest, AFileIsOnTheVolumeOfItsFolder) {
  brimhold::testing::TempDir dir;
  brimhold::testing::write_file(dir / "file", "x");
  auto free = free_space(dir / "file");
  ASSERT_TRUE(free) << free.error().text();
  EXPECT_GT(*free, 0U);
}

TEST(VolumeTest, MissingPathFails) {
  brimhold::testing::TempDir dir;
  auto free = free_space(dir / "missing");
  ASSERT_FALSE(free);
  // Windows may name the missing folder as either a file or a path not found.
  const auto& texts = brimhold::testing::system_texts();
  EXPECT_TRUE(free.error().text() == texts.no_such_file ||
              free.error().text() == texts.no_such_folder)
      << free.error().text();
}

TEST(VolumeTest, AFolderOnAVolumeWithoutAFileSizeLimitHasNone) {
  // The test folders are on ext4 or tmpfs (Linux) and on Wine's drive C: (reported as NTFS).
  brimhold::testing::TempDir dir;
  auto largest = largest_file_size(dir.path());
  ASSERT_TRUE(largest) << largest.error().text();
  EXPECT_FALSE(largest->has_value());
}

}  // namespace
}  // namespace brimhold::platform

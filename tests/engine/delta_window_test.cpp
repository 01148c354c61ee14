// Choosing the window of the old file a delta frame refers to.

#include <gtest/gtest.h>

#include "engine/delta/delta_window.hpp"
#include "engine/engine_test_support.hpp"
#include "harness/temp_dir.hpp"
#include "platform/file.hpp"

namespace brimhold::engine {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class DeltaWindow : public ::testing::Test {
 protected:
  DeltaWindowFinder index(const std::string& old_content, std::uint64_t window) {
    brimhold::testing::write_file(dir_ / "old", old_content);
    auto file = platform::open_for_reading(dir_ / "old");
    EXPECT_TRUE(file);
    auto finder = DeltaWindowFinder::index_old_file(*file, old_content.size(), window);
    EXPECT_TRUE(finder);
    return std::move(*finder);
  }

  brimhold::testing::TempDir dir_;
};

TEST_F(DeltaWindow, FollowsContentThatMovedFarAway) {
  const std::string old_file = testing::noise(8 << 20, 1);
  // The new file starts with 3 MiB of new bytes; the old content follows, moved by 3 MiB.
  const std::string new_file = testing::noise(3 << 20, 2) + old_file;
  const auto finder = index(old_file, 1 << 20);
  const std::uint64_t frame_start = 5 << 20;
  const auto frame = bytes_of(std::string_view(new_file).substr(frame_start, 256 << 10));
  const auto [offset, bytes] = finder.window_for(frame, frame_start, new_file.size());
  EXPECT_EQ(bytes, 1u << 20);
  // The frame's bytes sit at 2 MiB in the old file: the window covers them.
  EXPECT_LE(offset, 2u << 20);
  EXPECT_GE(offset + bytes, (2u << 20) + (256u << 10));
}

TEST_F(DeltaWindow, FallsBackToTheProportionalPlaceForNewContent) {
  const std::string old_file = testing::noise(8 << 20, 3);
  const auto finder = index(old_file, 1 << 20);
  const std::string fresh = testing::noise(256 << 10, 4);
  const auto [offset, bytes] = finder.window_for(bytes_of(fresh), 4 << 20, 8 << 20);
  EXPECT_EQ(offset, 4u << 20);
  EXPECT_EQ(bytes, 1u << 20);
  // Never past the end of the old file.
  const auto [last, last_bytes] = finder.window_for(bytes_of(fresh), (8 << 20) - 1, 8 << 20);
  EXPECT_EQ(last + last_bytes, 8u << 20);
}

TEST_F(DeltaWindow, ASmallOldFileIsUsedWhole) {
  const std::string old_file = testing::text(100000, 5);
  const auto finder = index(old_file, 1 << 20);
  const auto [offset, bytes] = finder.window_for(bytes_of(old_file), 0, old_file.size());
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(bytes, old_file.size());
}

}  // namespace
}  // namespace brimhold::engine

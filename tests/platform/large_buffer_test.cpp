/*
 * Checks that a LargeBuffer gives usable memory of exactly the size asked for, and that moving
 * hands over the same memory without copying. A pattern is written and read back both before and
 * after the moves.
 */
#include "platform/large_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace brimhold::platform {
namespace {

// Every byte of the buffer can be written and read back, its last one included.
bool holds_a_pattern(const LargeBuffer& buffer, std::uint8_t seed) {
  const auto bytes = buffer.bytes();
  // A step of 4093 is just under 4096, so every full 4 KiB stretch gets a write. The last byte is
  // set separately; the check loop stops before it because it holds the seed, not seed + i.
  for (std::size_t i = 0; i < bytes.size(); i += 4093) {
    bytes[i] = static_cast<std::uint8_t>(seed + i);
  }
  if (!bytes.empty()) {
    bytes.back() = seed;
  }
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 4093) {
    if (bytes[i] != static_cast<std::uint8_t>(seed + i)) {
      return false;
    }
  }
  return bytes.empty() || bytes.back() == seed;
}

TEST(LargeBufferTest, AnySizeIsUsableToItsLastByteAndMovesWithItsOwner) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  // Sizes on both sides of 4 KiB and 2 MiB multiples, plus the smallest.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{4097}, 2 * MIB - 1, 2 * MIB, 16 * MIB + 1}) {
    SCOPED_TRACE(size);
    LargeBuffer buffer(size);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), size);
    EXPECT_TRUE(holds_a_pattern(buffer, 7));

    std::uint8_t* const data = buffer.data();
    LargeBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.data(), data);
    EXPECT_EQ(buffer.data(), nullptr);  // a moved-from buffer is empty
    EXPECT_EQ(buffer.size(), 0U);
    LargeBuffer other(MIB);
    other = std::move(moved);  // gives its own pages back
    EXPECT_EQ(other.data(), data);
    EXPECT_TRUE(holds_a_pattern(other, 9));
  }
  const LargeBuffer empty(0);
  EXPECT_EQ(empty.size(), 0U);
  EXPECT_TRUE(empty.bytes().empty());
}

}  // namespace
}  // namespace brimhold::platform

/*
 * Pins the exact wording of sizes and remaining times around the points where the unit changes,
 * with one table of inputs and expected texts per test.
 */
#include "support/size_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brimhold {
namespace {

TEST(SizeTextTest, EachRangeHasItsUnitAndDigits) {
  // The unit follows from the byte count before rounding: 1,048,575 is still below 1 MiB, so it
  // reads 1024 KiB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1600, "2 KiB"},
      {1'048'575, "1024 KiB"},
      {1'048'576, "1.0 MiB"},
      {1'073'741'823, "1024.0 MiB"},
      {1'073'741'824, "1.00 GiB"},
      {2'684'354'560, "2.50 GiB"},
      {107'374'182'400, "100.00 GiB"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GiB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(size_text(bytes), text) << bytes;
  }
}

TEST(RemainingTextTest, RoundsUpWithinEachUnit) {
  // 61 seconds are 1.02 minutes and become 2m; 3599 seconds stay in minutes as 60m.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0s remaining"},      {59.2, "60s remaining"},   {60.0, "1m remaining"},
      {61.0, "2m remaining"},     {3599.0, "60m remaining"}, {3600.0, "1.0h remaining"},
      {5400.0, "1.5h remaining"},
  };
  for (const auto& [seconds, text] : cases) {
    // At 1,000 bytes per second.
    EXPECT_EQ(remaining_text(static_cast<std::uint64_t>(seconds * 1000.0), 1000.0), text)
        << seconds;
  }
  // Without a rate, or at half a byte per second, the text is empty.
  EXPECT_EQ(remaining_text(1000, std::nullopt), "");
  EXPECT_EQ(remaining_text(1000, 0.5), "");
}

}  // namespace
}  // namespace brimhold

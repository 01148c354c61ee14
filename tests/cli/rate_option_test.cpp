// --limit-rate as curl writes it.
#include "cli/rate_option.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace brimhold::cli {
namespace {

// Each row runs in one of two directions: a text with a rate must parse to exactly that many
// bytes, and a text with nullopt must be refused with one fixed message that quotes it.
TEST(RateOptionTest, BytesPerSecondWithBinarySuffixes) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> rate;
  };
  // The last two rows overflow 64 bits in different places. 16384P is 2^14 times 2^50, or 2^64,
  // one more than the type holds, while the twenty nines are too large before a suffix counts.
  const Case cases[] = {
      {"500K", 500 * 1024},
      {"500k", 500 * 1024},
      {"5M", 5 * 1024 * 1024},
      {"3m", 3 * 1024 * 1024},
      {"1G", 1024ull * 1024 * 1024},
      {"2T", 2ull << 40},
      {"1P", 1ull << 50},
      {"1000", 1000},
      {"1000B", 1000},
      {"0", 0},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"5MB", std::nullopt},
      {"5X", std::nullopt},
      {"-5M", std::nullopt},
      {"+5M", std::nullopt},
      {"2.5M", std::nullopt},
      {" 5M", std::nullopt},
      {"5M ", std::nullopt},
      {"16384P", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    auto rate = parse_rate(c.text);
    // This asks whether a rate is expected, not whether it is nonzero, so "0" must parse
    // successfully.
    if (c.rate) {
      ASSERT_TRUE(rate) << c.text << ": " << rate.error().text();
      EXPECT_EQ(*rate, *c.rate) << c.text;
    } else {
      ASSERT_FALSE(rate) << c.text;
      EXPECT_EQ(rate.error().text(),
                "Invalid rate \"" + std::string(c.text) +
                    "\": a whole number of bytes per second, with K, M, G, T or P after it for "
                    "1024 times as many at each step (500K, 5M)");
    }
  }
}

}  // namespace
}  // namespace brimhold::cli

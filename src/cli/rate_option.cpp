/*
 * Turns the text of a rate option into bytes per second. parse_rate reads the leading digits, has
 * suffix_power translate what follows into a power of 1024, then multiplies step by step.
 */
#include "cli/rate_option.hpp"

#include <cctype>
#include <charconv>
#include <limits>
#include <string>

namespace brimhold::cli {
namespace {

// The power of 1024 a suffix stands for; -1 for no suffix of curl's.
int suffix_power(char suffix) {
  // The cast matters: toupper is undefined for a negative char, which a non-ASCII byte can be.
  switch (std::toupper(static_cast<unsigned char>(suffix))) {
    case 'B':
      return 0;
    case 'K':
      return 1;
    case 'M':
      return 2;
    case 'G':
      return 3;
    case 'T':
      return 4;
    case 'P':
      return 5;
    default:
      return -1;
  }
}

}  // namespace

Result<std::uint64_t> parse_rate(std::string_view text) {
  const auto invalid = [&] {
    return fail("Invalid rate \"" + std::string(text) +
                "\": a whole number of bytes per second, with K, M, G, T or P after it for 1024 "
                "times as many at each step (500K, 5M)");
  };
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts no leading blank or sign, so " 5" and "-5" end here, as does a number
  // beyond 64 bits.
  if (error != std::errc() || end == text.data()) {
    return invalid();
  }
  const std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
  int power = 0;
  if (!suffix.empty()) {
    power = suffix.size() == 1 ? suffix_power(suffix.front()) : -1;
    if (power < 0) {
      return invalid();
    }
  }
  for (int i = 0; i < power; ++i) {
    // Checked before each step so the product cannot wrap: 5M goes 5, 5120, 5242880, while 16384P
    // is refused at its fifth step.
    if (value > std::numeric_limits<std::uint64_t>::max() / 1024) {
      return invalid();
    }
    value *= 1024;
  }
  return value;
}

}  // namespace brimhold::cli

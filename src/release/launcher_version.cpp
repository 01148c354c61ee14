/*
 * Reads a dotted launcher version into a fixed array of four numbers, and the same parse serves as
 * the validity test and as the value that gets compared.
 */
#include "release/launcher_version.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace brimhold {
namespace {

constexpr std::size_t MAX_NUMBERS = 4;
// Nine digits reach at most 999,999,999, which fits in 32 bits; ten could overflow.
constexpr std::size_t MAX_DIGITS = 9;

using VersionNumbers = std::array<std::uint32_t, MAX_NUMBERS>;

std::optional<VersionNumbers> parse_numbers(std::string_view version) {
  VersionNumbers numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    // The count is tested before the write below, so a fifth number never reaches the array. The
    // empty test catches "", "1..2" and the trailing dot of "1.".
    if (count == MAX_NUMBERS || part.empty() || part.size() > MAX_DIGITS ||
        (part.size() > 1 && part.front() == '0')) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) {
      return std::nullopt;
    }
    numbers[count++] = value;
    if (dot == std::string_view::npos) {
      return numbers;
    }
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

Status validate_launcher_version(std::string_view version) {
  if (!parse_numbers(version)) {
    return fail("Invalid launcher version");
  }
  return {};
}

std::optional<std::strong_ordering> compare_launcher_versions(std::string_view a,
                                                              std::string_view b) {
  const auto left = parse_numbers(a);
  const auto right = parse_numbers(b);
  if (!left || !right) {
    return std::nullopt;
  }
  // Arrays compare from the first number on: 0.1.10 becomes {0, 1, 10, 0} and ranks above 0.1.9,
  // which text order would reverse.
  return *left <=> *right;
}

}  // namespace brimhold

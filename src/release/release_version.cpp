/*
 * Checks the form of a version, which also serves as a directory name in artifact paths.
 */
#include "release/release_version.hpp"

#include <algorithm>

namespace brimhold {
namespace {

constexpr std::size_t MAX_VERSION_CHARS = 64;

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_version_character(char c) {
  return is_letter_or_digit(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

Status validate_release_version(std::string_view version) {
  // The empty test comes first because front() needs a character. "1.2" passes, while "1..2" and
  // ".1" fail.
  if (version.empty() || version.size() > MAX_VERSION_CHARS ||
      !is_letter_or_digit(version.front()) || !std::ranges::all_of(version, is_version_character) ||
      version.find("..") != std::string_view::npos) {
    return fail("Invalid release version");
  }
  return {};
}

}  // namespace brimhold

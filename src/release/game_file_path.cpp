#include "release/game_file_path.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace brimhold {
namespace {

constexpr std::size_t MAX_GAME_PATH_BYTES = 220;
constexpr std::size_t MAX_COMPONENT_CHARS = 128;
constexpr std::string_view FORBIDDEN_CHARACTERS = "\"*:<>?\\|";
constexpr std::string_view RESERVED_PREFIX = ".launcher";

// Control characters, DEL and everything above, and the forbidden characters.
constexpr std::array<bool, 256> make_unsafe_characters() {
  std::array<bool, 256> unsafe{};
  for (std::size_t byte = 0; byte < unsafe.size(); ++byte) {
    unsafe[byte] = byte < 0x20 || byte > 0x7e;
  }
  for (char c : FORBIDDEN_CHARACTERS) {
    unsafe[static_cast<unsigned char>(c)] = true;
  }
  return unsafe;
}

constexpr auto UNSAFE_CHARACTERS = make_unsafe_characters();

char to_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_upper(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() &&
         std::ranges::equal(text, upper, [](char a, char b) { return to_upper(a) == b; });
}

// Calls `check` on each "/"-separated component, left to right, until one fails; empty pieces
// (from a leading, trailing or doubled "/") are components too.
template <typename Check>
Status for_each_component(std::string_view path, Check check) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash - start);
    if (auto checked = check(component); !checked) {
      return checked;
    }
    if (slash == std::string_view::npos) {
      return {};
    }
    start = slash + 1;
  }
}

bool is_device_name(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  static constexpr std::array<std::string_view, 6> NAMES = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
  if (std::ranges::any_of(NAMES, [&](std::string_view name) { return equals_upper(stem, name); })) {
    return true;
  }
  return stem.size() == 4 &&
         (equals_upper(stem.substr(0, 3), "COM") || equals_upper(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

Status check_component(std::string_view component) {
  if (component.empty() || component.size() > MAX_COMPONENT_CHARS || component == "." ||
      component == "..") {
    return fail("Unsafe game file path");
  }
  if (std::ranges::any_of(
          component, [](char c) { return UNSAFE_CHARACTERS[static_cast<unsigned char>(c)]; })) {
    return fail("Unsafe Windows game file path");
  }
  if (component.back() == '.' || component.back() == ' ') {
    return fail("Unsafe Windows game file path");
  }
  if (is_device_name(component)) {
    return fail("Windows device names are not allowed");
  }
  return {};
}

Status check_not_reserved(std::string_view component) {
  if (component.size() >= RESERVED_PREFIX.size() &&
      std::ranges::equal(component.substr(0, RESERVED_PREFIX.size()), RESERVED_PREFIX,
                         [](char a, char b) { return to_lower(a) == b; })) {
    return fail("Reserved launcher file path");
  }
  return {};
}

}  // namespace

Status validate_game_file_path(std::string_view path) {
  if (path.empty() || path.size() > MAX_GAME_PATH_BYTES) {
    return fail("Invalid game file path");
  }
  if (std::ranges::any_of(path, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return fail("Invalid game file path");
  }
  // Every component passes the safety rules before any is looked at as a launcher file.
  if (auto safe = for_each_component(path, check_component); !safe) {
    return safe;
  }
  return for_each_component(path, check_not_reserved);
}

}  // namespace brimhold

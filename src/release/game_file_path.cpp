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
  // Device names have 3 to 7 characters: a stem not ended within the first 8 is none of them.
  const std::string_view head = component.substr(0, 8);
  const std::string_view stem = head.substr(0, head.find('.'));
  static constexpr std::array<std::string_view, 6> NAMES = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
  if (std::ranges::any_of(NAMES, [&](std::string_view name) { return equals_upper(stem, name); })) {
    return true;
  }
  return stem.size() == 4 &&
         (equals_upper(stem.substr(0, 3), "COM") || equals_upper(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// Whether any byte of `text` is 0x80 or above; the bytes are combined without a branch each.
bool has_non_ascii(std::string_view text) {
  unsigned char bits = 0;
  for (char c : text) {
    bits |= static_cast<unsigned char>(c);
  }
  return bits >= 0x80;
}

// Whether any byte of `text` is marked in `table`; every byte is looked at, without a branch.
bool any_marked(std::string_view text, const std::array<bool, 256>& table) {
  bool marked = false;
  for (char c : text) {
    marked |= table[static_cast<unsigned char>(c)];
  }
  return marked;
}

Status check_component(std::string_view component) {
  if (component.empty() || component.size() > MAX_COMPONENT_CHARS || component == "." ||
      component == "..") {
    return fail("Unsafe game file path");
  }
  if (any_marked(component, UNSAFE_CHARACTERS)) {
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

bool is_reserved(std::string_view component) {
  return component.size() >= RESERVED_PREFIX.size() &&
         std::ranges::equal(component.substr(0, RESERVED_PREFIX.size()), RESERVED_PREFIX,
                            [](char a, char b) { return to_lower(a) == b; });
}

}  // namespace

Status validate_game_file_path(std::string_view path) {
  if (path.empty() || path.size() > MAX_GAME_PATH_BYTES) {
    return fail("Invalid game file path");
  }
  if (has_non_ascii(path)) {
    return fail("Invalid game file path");
  }
  // Every component passes the safety rules before any is looked at as a launcher file.
  bool reserved = false;
  auto safe = for_each_component(path, [&](std::string_view component) -> Status {
    reserved = reserved || is_reserved(component);
    return check_component(component);
  });
  if (!safe) {
    return safe;
  }
  if (reserved) {
    return fail("Reserved launcher file path");
  }
  return {};
}

}  // namespace brimhold

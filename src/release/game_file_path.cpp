#include "release/game_file_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace brimhold {
namespace {

constexpr std::size_t MAX_GAME_PATH_BYTES = 220;
constexpr std::size_t MAX_COMPONENT_CHARS = 128;
constexpr std::string_view FORBIDDEN_CHARACTERS = "\"*:<>?\\|";
constexpr std::string_view RESERVED_PREFIX = ".launcher";

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      components.push_back(path.substr(start));
      return components;
    }
    components.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_device_name(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  static constexpr std::array<std::string_view, 6> NAMES = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
  if (std::ranges::find(NAMES, stem) != NAMES.end()) {
    return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

Status check_component(std::string_view component) {
  if (component.empty() || component.size() > MAX_COMPONENT_CHARS || component == "." ||
      component == "..") {
    return fail("Unsafe game file path");
  }
  for (char c : component) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || FORBIDDEN_CHARACTERS.find(c) != std::string_view::npos) {
      return fail("Unsafe Windows game file path");
    }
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
  if (component.size() < RESERVED_PREFIX.size()) {
    return false;
  }
  for (std::size_t i = 0; i < RESERVED_PREFIX.size(); ++i) {
    char c = component[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != RESERVED_PREFIX[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

Status validate_game_file_path(std::string_view path) {
  if (path.empty() || path.size() > MAX_GAME_PATH_BYTES) {
    return fail("Invalid game file path");
  }
  if (std::ranges::any_of(path, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return fail("Invalid game file path");
  }
  const auto components = split_components(path);
  for (std::string_view component : components) {
    if (auto checked = check_component(component); !checked) {
      return checked;
    }
  }
  if (std::ranges::any_of(components, is_reserved)) {
    return fail("Reserved launcher file path");
  }
  return {};
}

}  // namespace brimhold

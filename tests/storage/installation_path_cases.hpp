#pragma once

// What the installation location tests share: the rules' messages and a table row.

#include <cstddef>
#include <string>

namespace brimhold::installation_path_cases {

inline const std::string NOT_ABSOLUTE = "Choose an absolute installation path";
inline const std::string DOTS = "Installation path must not contain dot components";
inline const std::string DRIVE_ROOT = "A drive root cannot be used for installation";
inline const std::string NOT_LOCAL = "Choose a local disk folder, not a network or device path";
inline const std::string TOO_LONG = "Choose a shorter installation path (under 150 characters)";
inline const std::string HAS_NUL = "Installation path must not contain NUL characters";

// "é" is two bytes in UTF-8.
inline std::string two_byte_letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "\xC3\xA9";
  }
  return text;
}

struct PathCase {
  std::string path;
  std::string expected;  // empty: accepted
};

}  // namespace brimhold::installation_path_cases

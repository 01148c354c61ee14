/*
 * Compares the whole path, folding only A to Z: "BRIMHOLD.EXE" matches, "bin/Brimhold.exe" does
 * not.
 */
#include "storage/game_executable_name.hpp"

#include <algorithm>

namespace brimhold {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool names_game_executable(std::string_view path) {
  return std::ranges::equal(path, GAME_EXECUTABLE_FILE_NAME, {}, ascii_lower, ascii_lower);
}

}  // namespace brimhold

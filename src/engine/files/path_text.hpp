#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brimhold::engine {

// A path as UTF-8 text for messages, whatever the system's own encoding of names (UTF-16 on
// Windows, where the narrow form would go through the ANSI code page and may not hold every
// name).
inline std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// A path from UTF-8 text (the engine's command line arguments are UTF-8 everywhere).
inline std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace brimhold::engine

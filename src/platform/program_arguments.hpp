#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brimhold::platform {

// The program's command line, its own name first, each argument as UTF-8 text (where the
// system hands `main` another encoding, as Windows does, taken from the system's own copy).
std::vector<std::string> program_arguments(int argc, char** argv);

// The path that UTF-8 text such as an argument names. (A path made from a plain string reads it
// in the system's narrow encoding, which is not UTF-8 everywhere.)
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace brimhold::platform

#pragma once

#include <string_view>

#include "support/error.hpp"

namespace brimhold {

// The one gate for a game file path or an artifact file name from a signed release: relative,
// "/"-separated, printable ASCII, a valid Windows name, no device name, not a launcher file.
Status validate_game_file_path(std::string_view path);

}  // namespace brimhold

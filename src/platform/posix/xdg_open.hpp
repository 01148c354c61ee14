#pragma once

#include <string>

#include "support/error.hpp"

namespace brimhold::platform {

// Hands `target` (a folder or a web address) to the desktop's xdg-open without waiting for it.
Status xdg_open(const std::string& target);

}  // namespace brimhold::platform

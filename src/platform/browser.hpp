#pragma once

#include <string>

#include "support/error.hpp"

namespace brimhold::platform {

// Opens the web address `address` in the user's browser without waiting for it (the shell's
// "open" on Windows, xdg-open elsewhere). Fails with the system's reason where it comes at once
// (on Windows the shell answers on a thread of its own, after this returns).
Status open_in_browser(const std::string& address);

}  // namespace brimhold::platform

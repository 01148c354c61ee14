#pragma once

#include <string>

#include "context/launcher_context.hpp"
#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// `install.json` for the committed `release`: its members sorted by name, one per line after
// two spaces, no line feed after the closing brace. Written for people and other tools; the
// launcher never reads it back.
std::string install_summary_text(const Release& release);

// Replaces `install.json` in the installation root atomically.
Status write_install_summary(const LauncherContext& context, const Release& release);

}  // namespace brimhold

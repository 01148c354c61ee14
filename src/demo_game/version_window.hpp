#pragma once

#include <string>

// Shows `text` in a small window of the game's own until the player closes it. Returns false,
// having shown nothing, when no window can be opened here (no display).
bool show_version_window(const std::string& text);

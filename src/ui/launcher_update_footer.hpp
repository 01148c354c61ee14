#pragma once

#include "ui/launcher_app.hpp"
#include "ui/launcher_update_status.hpp"
#include "ui/theme.hpp"

namespace brimhold::ui {

// Space between the launcher update's line and the footer's own row.
inline constexpr float LAUNCHER_UPDATE_LINE_GAP = 8;

// The height the launcher update's footer line takes, its gap included; 0 without a line.
float launcher_update_line_height(const LauncherUpdateStatus* status, const LauncherApp& app,
                                  const Fonts& fonts);

// Draws the line at the cursor across `width`: its text at 11 points on the left, cut to one
// line (the whole text as a tooltip), and its button at the right end, then the gap.
void draw_launcher_update_line(LauncherUpdateStatus* status, const LauncherApp& app,
                               const Fonts& fonts, float width);

}  // namespace brimhold::ui

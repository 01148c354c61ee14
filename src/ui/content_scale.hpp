#pragma once

// The screen is laid out in points: 900 × 600 of them at any display density. A window on a
// display of 144 dpi has a content scale of 1.5, so it is 1350 × 900 pixels; the toolkit's frame
// is given in points and drawn at the scale, and the fonts are rasterised at it, so text stays
// crisp rather than being stretched.

#include <imgui.h>

struct GLFWwindow;

namespace brimhold::ui {

// The window's content scale: pixels per point, from the monitor's density as the system
// reports it (1 at 96 dpi). Kept within 1 to 4.
float content_scale(GLFWwindow* window);

// Turns the frame the platform backend has just begun, measured in pixels, into one measured in
// points at `scale`: the display size and the pointer position shrink, the framebuffer scale
// grows by as much.
void lay_out_in_points(ImGuiIO& io, float scale);

}  // namespace brimhold::ui

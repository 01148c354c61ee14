#pragma once

#include <imgui.h>

#include "ui/palette.hpp"

namespace brimhold::ui {

// The fonts the screen uses, by role and size in points.
struct Fonts {
  ImFont* body11 = nullptr;
  ImFont* body12 = nullptr;
  ImFont* body13 = nullptr;
  // The body and button text style; the toolkit's default font.
  ImFont* body14 = nullptr;
  ImFont* body16 = nullptr;
  // "brimhold-display": the title in the header.
  ImFont* display40 = nullptr;
  ImFont* mono12 = nullptr;
};

// Replaces the fonts in the toolkit's atlas with the embedded ones, body text first so it is the
// default, rasterised for `scale` pixels per point (see content_scale.hpp).
Fonts load_fonts(ImGuiIO& io, float scale);
// A font's size in points, whatever it was rasterised at.
inline float point_size(const ImFont* font) {
  return font->FontSize * font->Scale;
}
// The toolkit's dark style with the launcher's overrides.
void apply_launcher_style(ImGuiStyle& style);

inline ImVec4 to_vec4(Rgb colour, float alpha = 1.0f) {
  return {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, alpha};
}
inline ImU32 to_u32(Rgb colour, float alpha = 1.0f) {
  return ImGui::GetColorU32(to_vec4(colour, alpha));
}

}  // namespace brimhold::ui

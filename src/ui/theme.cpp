#include "ui/theme.hpp"

#include "ui/embedded_assets.hpp"

namespace brimhold::ui {

namespace {

// The atlas copies the embedded bytes (it never frees bytes it does not own); the copies go once
// the atlas is in its texture (upload_font_atlas). The glyphs are rasterised at `size` points
// times `scale` pixels per point; the font measures in points.
ImFont* add_embedded_font(ImGuiIO& io, AssetBytes data, float size, float scale) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 2;
  config.OversampleV = 1;
  // The atlas API takes a mutable pointer but only reads through it.
  void* bytes = const_cast<unsigned char*>(data.data());
  ImFont* font = io.Fonts->AddFontFromMemoryTTF(bytes, static_cast<int>(data.size()), size * scale,
                                                &config, io.Fonts->GetGlyphRangesDefault());
  font->Scale = 1 / scale;
  return font;
}

}  // namespace

Fonts load_fonts(ImGuiIO& io, float scale) {
  io.Fonts->Clear();
  Fonts fonts;
  fonts.body14 = add_embedded_font(io, body_font_data(), 14, scale);
  fonts.body11 = add_embedded_font(io, body_font_data(), 11, scale);
  fonts.body12 = add_embedded_font(io, body_font_data(), 12, scale);
  fonts.body13 = add_embedded_font(io, body_font_data(), 13, scale);
  fonts.body16 = add_embedded_font(io, body_font_data(), 16, scale);
  fonts.display40 = add_embedded_font(io, display_font_data(), 40, scale);
  ImFontConfig mono;
  mono.SizePixels = 12 * scale;
  fonts.mono12 = io.Fonts->AddFontDefault(&mono);
  fonts.mono12->Scale = 1 / scale;
  io.FontDefault = fonts.body14;
  return fonts;
}

void apply_launcher_style(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = to_vec4(TEXT);
  colours[ImGuiCol_TextDisabled] = to_vec4(TEXT_MUTED);
  colours[ImGuiCol_Border] = to_vec4(LINE);
  colours[ImGuiCol_Button] = to_vec4(SURFACE);
  colours[ImGuiCol_FrameBg] = to_vec4(SURFACE);
  // Hovered and pressed widgets keep a surface fill; their accent border is drawn per widget.
  colours[ImGuiCol_ButtonHovered] = to_vec4(Rgb{36, 40, 43});
  colours[ImGuiCol_ButtonActive] = to_vec4(Rgb{46, 50, 54});
  colours[ImGuiCol_TextSelectedBg] = to_vec4(ACCENT, 0.6f);
  colours[ImGuiCol_WindowBg] = to_vec4(SURFACE);
  colours[ImGuiCol_PopupBg] = to_vec4(SURFACE);
  colours[ImGuiCol_TitleBg] = to_vec4(SURFACE);
  colours[ImGuiCol_TitleBgActive] = to_vec4(SURFACE);
  colours[ImGuiCol_ChildBg] = to_vec4(BACKGROUND);
  colours[ImGuiCol_Separator] = to_vec4(LINE);
  style.FrameBorderSize = 1;
  style.FrameRounding = 4;
  style.WindowRounding = 6;
  style.ItemSpacing = ImVec2(10, 7);
  style.FramePadding = ImVec2(12, 8);
}

}  // namespace brimhold::ui

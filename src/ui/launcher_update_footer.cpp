/*
 * Lays out one footer row from what `LauncherUpdateStatus::line` reports: text on the left, an
 * optional button at the right. The height function and the drawing share `button_height` and the
 * same gap, so the space set aside beforehand matches what is drawn. A press goes back through
 * `click`, which changes the state the next frame's line is built from.
 */
#include "ui/launcher_update_footer.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace brimhold::ui {
namespace {

// The line's button: 11-point text with a slim frame.
const ImVec2 BUTTON_PADDING(10, 3);

float button_height(const Fonts& fonts) {
  return point_size(fonts.body11) + 2 * BUTTON_PADDING.y;
}

Rgb tone_colour(LauncherUpdateLine::Tone tone) {
  switch (tone) {
    case LauncherUpdateLine::Tone::Success:
      return SUCCESS;
    case LauncherUpdateLine::Tone::Danger:
      return DANGER;
    case LauncherUpdateLine::Tone::Muted:
      break;
  }
  return TEXT_MUTED;
}

}  // namespace

float launcher_update_line_height(const LauncherUpdateStatus* status, const LauncherApp& app,
                                  const Fonts& fonts) {
  if (status == nullptr || !status->line(app)) {
    return 0;
  }
  // With 11-point text the button takes 11 + 2 * 3 = 17, so the whole line takes 25.
  return button_height(fonts) + LAUNCHER_UPDATE_LINE_GAP;
}

void draw_launcher_update_line(LauncherUpdateStatus* status, const LauncherApp& app,
                               const Fonts& fonts, float width) {
  if (status == nullptr) {
    return;
  }
  const auto line = status->line(app);
  if (!line) {
    return;
  }
  ImGui::PushFont(fonts.body11);
  const float height = button_height(fonts);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float button_width = 0;
  if (!line->button.empty()) {
    button_width = ImGui::CalcTextSize(line->button.c_str()).x + 2 * BUTTON_PADDING.x;
  }
  // The 16 keeps text and button apart: a width of 400 with a button 80 wide leaves 304. A row
  // narrower than its button gives 0, not a negative width.
  const float text_width = std::max(0.0f, width - button_width - (button_width > 0 ? 16 : 0));

  // The text, vertically centred on the button.
  const float text_top = start.y + (height - point_size(fonts.body11)) / 2;
  const ImVec2 text_pos(start.x, text_top);
  const ImVec2 text_end(start.x + text_width, text_top + point_size(fonts.body11));
  const ImVec2 full = ImGui::CalcTextSize(line->text.c_str());
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(tone_colour(line->tone)));
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), text_pos, text_end, text_end.x, text_end.x,
                            line->text.c_str(), nullptr, &full);
  ImGui::PopStyleColor();
  // The text above goes straight to the draw list and is no item, so this placeholder gives the
  // hover test below something to refer to.
  ImGui::Dummy(ImVec2(text_width, height));
  if (ImGui::IsItemHovered() && full.x > text_width) {
    ImGui::SetTooltip("%s", line->text.c_str());
  }

  if (!line->button.empty()) {
    ImGui::SetCursorScreenPos(ImVec2(start.x + width - button_width, start.y));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, BUTTON_PADDING);
    ImGui::BeginDisabled(!line->button_enabled);
    if (ImGui::Button(line->button.c_str(), ImVec2(button_width, height))) {
      status->click(app);
    }
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
  }
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + height + LAUNCHER_UPDATE_LINE_GAP));
  ImGui::PopFont();
}

}  // namespace brimhold::ui

/*
 * Lays out and draws one frame of the launcher's screen with Dear ImGui, from the app's current
 * state. draw_screen fills the window with a header, a content area and a footer, then puts the
 * settings window and the exit prompt over them. Nothing here outlives a frame: helpers read the
 * LauncherApp and the loaded resources, and a click calls straight into the app, so whatever is
 * drawn later in that frame already sees the result. It must run between ImGui's NewFrame and
 * Render, and each push or Begin needs its matching pop or End.
 */
#include "ui/screen_drawing.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/launcher_update_footer.hpp"

namespace brimhold::ui {

namespace {

// Two adjacent literals joined by the compiler, so the version macro has to expand to a string
// literal.
constexpr const char* LAUNCHER_LABEL = "Launcher " BRIMHOLD_LAUNCHER_VERSION;
constexpr float ICON_SIZE = 19;
constexpr float ICON_BUTTON_SIZE = 40;
constexpr float PRIMARY_WIDTH = 194;
constexpr float PRIMARY_HEIGHT = 46;

// Spacing of the content frame, normal and compact.
struct ContentSpacing {
  float margin_y;
  float after_cells;
  float after_separator;
  // Caps the height of the error box in draw_status_area; it reserves no room when the status is
  // shorter.
  float status_height;
  float after_status;
};
constexpr ContentSpacing NORMAL_SPACING{20, 18, 14, 77, 12};
constexpr ContentSpacing COMPACT_SPACING{12, 8, 6, 60, 6};

ImVec2 operator+(ImVec2 a, ImVec2 b) {
  return {a.x + b.x, a.y + b.y};
}

void vertical_space(float points) {
  // Dummy is an item like any other, so the style's vertical item spacing comes on top of
  // `points`.
  ImGui::Dummy(ImVec2(0, points));
}

// A crisp 1-point horizontal rule from `left` (a filled rectangle on whole pixels; an
// anti-aliased line would smear it over two half-bright rows).
void draw_rule(ImDrawList* draw, ImVec2 left, float width, ImU32 colour) {
  left = ImFloor(left);
  draw->AddRectFilled(left, left + ImVec2(std::floor(width), 1), colour);
}

// A 1-point rule across the available width (the toolkit's own spans the whole window).
void separator() {
  // Read before the Dummy below, which moves the cursor. Drawing into the draw list takes no room
  // in the layout, so the Dummy has to claim the rule's one point.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  draw_rule(ImGui::GetWindowDrawList(), pos, width, ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(width, 1));
}

// Text at the cursor, cut to one line of `width` with an ellipsis.
void clipped_text(ImFont* font, Rgb colour, const std::string& text, float width,
                  bool tooltip_when_hovered = false) {
  // Pushed before measuring, because CalcTextSize uses the current font; it is popped last, so the
  // tooltip is set in it too.
  ImGui::PushFont(font);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 full = ImGui::CalcTextSize(text.c_str());
  const ImVec2 end(pos.x + width, pos.y + point_size(font));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), pos, end, end.x, end.x, text.c_str(),
                            nullptr, &full);
  ImGui::PopStyleColor();
  // Claims the full `width` whatever the text's length, so the layout stays put as the text
  // changes. This Dummy is also the item the hover test below asks about, which is why the tooltip
  // comes after it.
  ImGui::Dummy(ImVec2(width, point_size(font)));
  if (tooltip_when_hovered && ImGui::IsItemHovered()) {
    // Passed through "%s" because the text may itself contain percent signs, which SetTooltip
    // would read as format codes.
    ImGui::SetTooltip("%s", text.c_str());
  }
  ImGui::PopFont();
}

void coloured_text(ImFont* font, Rgb colour, const std::string& text) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void wrapped_text(ImFont* font, Rgb colour, const std::string& text) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
  // Zero wraps at the right edge of the current window's content, so inside the error box the text
  // wraps at that box's edge.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// A text link; true when clicked.
bool link(ImFont* font, const std::string& label) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(TEXT_MUTED));
  ImGui::TextUnformatted(label.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // Asks about the text just submitted. The underline and the hand cursor appear only under the
  // pointer, and a click counts as the button goes down, not on release.
  if (!ImGui::IsItemHovered()) {
    return false;
  }
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, to_u32(TEXT_MUTED));
  return ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

void draw_icon(const ScreenResources& resources, Icon icon, ImVec2 top_left, float size,
               Rgb colour) {
  // The enum's value is the index, so the icons must be stored in the order of Icon. An icon whose
  // picture could not be decoded has no texture and is left out, while its button still works.
  const auto& texture = resources.icons[static_cast<std::size_t>(icon)];
  if (texture) {
    ImGui::GetWindowDrawList()->AddImage(texture->handle(), top_left, top_left + ImVec2(size, size),
                                         ImVec2(0, 0), ImVec2(1, 1), to_u32(colour));
  }
}

// Widgets the pointer is over get a 1-point accent border.
void hover_border() {
  // Refers to the last submitted item, so call this directly after the widget. A disabled widget
  // does not count as hovered here and gets no border.
  if (ImGui::IsItemHovered()) {
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        to_u32(ACCENT), ImGui::GetStyle().FrameRounding, 0, 1);
  }
}

// A square button showing only an icon; true when clicked.
bool icon_button(const ScreenResources& resources, const char* id, const Button& button) {
  // `id` should start with "##", so that ImGui uses it as an identifier and shows no text.
  ImGui::BeginDisabled(!button.enabled);
  const bool clicked = ImGui::Button(id, ImVec2(ICON_BUTTON_SIZE, ICON_BUTTON_SIZE));
  hover_border();
  const ImVec2 min = ImGui::GetItemRectMin();
  // Centres the icon: (40 - 19) / 2 leaves 10.5 points on each side.
  const float inset = (ICON_BUTTON_SIZE - ICON_SIZE) / 2;
  draw_icon(resources, button.icon, min + ImVec2(inset, inset), ICON_SIZE, TEXT);
  ImGui::EndDisabled();
  // Still asks about the button, since draw_icon adds no item. The flag lets a disabled button
  // show its tooltip as well, the one place where an icon-only button gives its name.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", button.label.c_str());
  }
  return clicked;
}

void draw_header(const ScreenResources& resources, float width, float height) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  if (resources.header) {
    // The image's full width and a horizontal slice of its height.
    const float aspect = static_cast<float>(resources.header->width()) /
                         static_cast<float>(resources.header->height());
    // The share of the picture's height that fits once it is scaled to `width`. A picture twice as
    // wide as high would be 450 high at a width of 900, so a header 150 high shows a third of it,
    // from about 0.32 to 0.67 of its height. The cap at 1 keeps the texture coordinates inside the
    // picture when the header is the taller of the two.
    const float slice = std::min(1.0f, height / (width / aspect));
    draw->AddImage(resources.header->handle(), origin, origin + ImVec2(width, height),
                   ImVec2(0, (1 - slice) * 0.48f), ImVec2(1, (1 + slice) * 0.5f));
  }
  // Drawn after the picture so that it lies on top, at fixed offsets from the header's corner.
  // None of this moves the cursor; the Dummy at the end claims the whole header.
  draw->AddText(resources.fonts.display40, 40, origin + ImVec2(30, 41), to_u32(TEXT), "BRIMHOLD");
  draw->AddText(resources.fonts.mono12, 12, origin + ImVec2(32, 95), to_u32(TEXT_MUTED),
                "ALPHA  /  WINDOWS 64-BIT");
  draw_rule(draw, origin + ImVec2(0, height - 1), width, to_u32(LINE));
  ImGui::Dummy(ImVec2(width, height));
}

void draw_information_cells(const LauncherApp& app, const Fonts& fonts) {
  const auto cells = information_cells(app);
  const float width = ImGui::GetContentRegionAvail().x;
  const float column = width / static_cast<float>(cells.size());
  const ImVec2 start = ImGui::GetCursorPos();
  float bottom = start.y;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Each cell goes back to the common top and to its own share of the width, since the items of
    // the previous cell moved the cursor down.
    ImGui::SetCursorPos(ImVec2(start.x + column * static_cast<float>(i), start.y));
    ImGui::BeginGroup();
    coloured_text(fonts.body11, TEXT_MUTED, cells[i].caption);
    // Narrower than the column by one item spacing, so a long value ends in its ellipsis before it
    // touches the next cell.
    clipped_text(fonts.body16, TEXT, cells[i].value, column - ImGui::GetStyle().ItemSpacing.x);
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetCursorPosY());
  }
  // Continues below the tallest cell, whichever one that was.
  ImGui::SetCursorPos(ImVec2(start.x, bottom));
}

// The toolkit has no spinner of its own: an arc turning with time.
void spinner(float size) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 centre = pos + ImVec2(size / 2, size / 2);
  // The angle follows ImGui's clock at 6 radians a second, about one turn a second, so the speed
  // does not depend on how often frames are drawn. The arc spans 4.5 radians, which leaves a gap
  // that makes the turning visible.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, size / 2 - 2, start, start + 4.5f, 24);
  draw->PathStroke(to_u32(TEXT), 0, 2);
  ImGui::Dummy(ImVec2(size, size));
}

void progress_bar(const LauncherApp& app, const ProgressUpdate& progress, float width) {
  constexpr float HEIGHT = 5;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(pos, pos + ImVec2(width, HEIGHT), to_u32(LINE), HEIGHT / 2);
  // A total of zero means the amount is not known. While paused, that case goes to the other
  // branch instead and shows an empty bar that stands still.
  if (progress.total == 0 && !app.paused()) {
    // Indeterminate: a segment sweeping across the bar.
    const float phase = std::fmod(static_cast<float>(ImGui::GetTime()) * 0.8f, 1.0f);
    // The segment enters from the left edge and leaves at the right, one sweep in 1.25 seconds.
    // With a width of 840 it is 210 long: at phase 0.1 it shows 0 to 105, at 0.5 it shows 315 to
    // 525, and at 0.9 it is cut to 735 to 840. The limits on `left` and `right` keep it inside the
    // bar.
    const float segment = width * 0.25f;
    const float left = std::max(0.0f, phase * (width + segment) - segment);
    const float right = std::min(width, phase * (width + segment));
    draw->AddRectFilled(pos + ImVec2(left, 0), pos + ImVec2(right, HEIGHT), to_u32(ACCENT),
                        HEIGHT / 2);
  } else {
    // A zero total, reached here when paused, gives 0 rather than a division by zero, and a count
    // beyond the total is held at a full bar.
    const double fraction = progress.total == 0
                                ? 0.0
                                : std::min(1.0, static_cast<double>(progress.done) /
                                                    static_cast<double>(progress.total));
    if (fraction > 0) {
      draw->AddRectFilled(pos, pos + ImVec2(width * static_cast<float>(fraction), HEIGHT),
                          to_u32(ACCENT), HEIGHT / 2);
    }
  }
  ImGui::Dummy(ImVec2(width, HEIGHT));
}

void draw_status_area(const LauncherApp& app, const Fonts& fonts, float space) {
  const float width = ImGui::GetContentRegionAvail().x;
  // An error takes the place of any status or progress. Otherwise the status is either plain
  // wrapped text or the progress form further down.
  if (app.error()) {
    ImGui::PushFont(fonts.body13);
    // Measured as if a scrollbar took its share of the width, so the height is still enough for
    // the wrapping when one appears.
    const float text_height = ImGui::CalcTextSize(app.error()->c_str(), nullptr, false,
                                                  width - ImGui::GetStyle().ScrollbarSize)
                                  .y;
    ImGui::PopFont();
    // Short text gets a box of its own height plus 2; longer text scrolls. With normal spacing
    // (77) the limit of 70 decides, with compact spacing the 60 does.
    const float height = std::min({text_height + 2, 70.0f, space});
    ImGui::BeginChild("error", ImVec2(width, height), false);
    wrapped_text(fonts.body13, DANGER, *app.error());
    ImGui::EndChild();
    return;
  }
  const StatusLine line = status_line(app);
  if (!line.progress_variant) {
    wrapped_text(fonts.body16, line.colour, line.text);
    if (line.download_line) {
      coloured_text(fonts.body12, TEXT_MUTED, *line.download_line);
    }
    return;
  }
  // Kept to one line so that the bar below does not jump as the text changes; hovering shows the
  // whole of it.
  clipped_text(fonts.body14, TEXT, line.text, width, true);
  // Work has begun but has no figures yet, so the spinner stands in for the bar.
  if (!app.progress()) {
    spinner(18);
    return;
  }
  const ProgressUpdate& progress = *app.progress();
  progress_bar(app, progress, width);
  ImGui::PushFont(fonts.body12);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(TEXT_MUTED));
  // Kept before any text is drawn: the amount on the left and the speed on the right share this
  // row, and the speed lands on it even when no amount is shown.
  const float row_y = ImGui::GetCursorPosY();
  const float row_x = ImGui::GetCursorPosX();
  if (progress.total != 0) {
    ImGui::TextUnformatted((size_text(progress.done) + " / " + size_text(progress.total)).c_str());
  }
  const std::string speed =
      speed_text(app.download_speed(), progress, download_limit_bytes(app.download_limit_mib()));
  if (!speed.empty()) {
    // Ends the text at the right edge of the bar by stepping back its own width, measured in the
    // font pushed above.
    ImGui::SetCursorPos(ImVec2(row_x + width - ImGui::CalcTextSize(speed.c_str()).x, row_y));
    ImGui::TextUnformatted(speed.c_str());
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void draw_primary_button(LauncherApp& app, const ScreenResources& resources) {
  // Taken before the click is handled, so this frame's icon and label still show the state that
  // was clicked.
  const Button button = primary_button(app);
  const ImVec2 label_size = ImGui::CalcTextSize(button.label.c_str());
  const float gap = ImGui::GetStyle().ItemInnerSpacing.x + 2;
  const float content = ICON_SIZE + gap + label_size.x;
  // A long label widens the button instead of being cut. A label of 100 with a gap of 8 makes a
  // content of 127, so the minimum of 194 decides until the padding on each side exceeds 33.5.
  const ImVec2 size(std::max(PRIMARY_WIDTH, content + 2 * ImGui::GetStyle().FramePadding.x),
                    PRIMARY_HEIGHT);
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(Rgb{246, 160, 96}));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(Rgb{222, 122, 50}));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(ACCENT));
  ImGui::BeginDisabled(!button.enabled);
  if (ImGui::Button("##primary", size)) {
    app.click_primary();
  }
  // The button itself has no visible label; icon and text are painted over it as one centred
  // block, which must come after the button or its fill would cover them.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 start = min + ImVec2((size.x - content) / 2, 0);
  draw_icon(resources, button.icon, start + ImVec2(0, (size.y - ICON_SIZE) / 2), ICON_SIZE,
            BACKGROUND);
  ImGui::GetWindowDrawList()->AddText(start + ImVec2(ICON_SIZE + gap, (size.y - label_size.y) / 2),
                                      to_u32(BACKGROUND), button.label.c_str());
  ImGui::EndDisabled();
  // Matches the four colours pushed above; change both together.
  ImGui::PopStyleColor(4);
}

void draw_button_row(LauncherApp& app, const ScreenResources& resources) {
  // The row's edges are read first, because each button drawn moves the cursor.
  const float row_left = ImGui::GetCursorPosX();
  const float row_top = ImGui::GetCursorPosY();
  const float row_right = row_left + ImGui::GetContentRegionAvail().x;
  // Centres the 40-point buttons on the 46-point primary one, 3 points below its top.
  const float small_top = row_top + (PRIMARY_HEIGHT - ICON_BUTTON_SIZE) / 2;
  draw_primary_button(app, resources);
  // Asked after the primary button, so it already reflects a click on that button.
  if (auto pause = pause_button(app)) {
    ImGui::SameLine();
    ImGui::SetCursorPosY(small_top);
    if (icon_button(resources, "##pause", *pause)) {
      app.click_pause();
    }
  }
  // The secondary buttons are placed from the right edge inwards, so the first action in the list
  // is the rightmost. With a row ending at 840 and a spacing of 8, they start at 800, 752 and so
  // on.
  float right = row_right;
  for (SecondaryAction action : SECONDARY_ACTIONS) {
    right -= ICON_BUTTON_SIZE;
    ImGui::SetCursorPos(ImVec2(right, small_top));
    // These buttons share one label, and ImGui tells widgets apart by identifier, so the action's
    // number is what makes each distinct.
    ImGui::PushID(static_cast<int>(action));
    if (icon_button(resources, "##secondary", secondary_action(app, action))) {
      switch (action) {
        case SecondaryAction::Settings:
          app.toggle_settings();
          break;
        case SecondaryAction::OpenGameFolder:
          app.open_game_folder();
          break;
        case SecondaryAction::VerifyAndRepair:
          app.verify_and_repair();
          break;
        case SecondaryAction::CheckForUpdates:
          app.check_for_updates();
          break;
      }
    }
    ImGui::PopID();
    right -= ImGui::GetStyle().ItemSpacing.x;
  }
  // Leaves the cursor under the tallest button, wherever the last small one left it.
  ImGui::SetCursorPos(ImVec2(row_left, row_top + PRIMARY_HEIGHT));
}

void draw_content(LauncherApp& app, const ScreenResources& resources, float width, float height) {
  const ContentSpacing& spacing = height < COMPACT_CONTENT_BELOW ? COMPACT_SPACING : NORMAL_SPACING;
  // BeginChild reads the padding as it opens, so it is popped straight after and does not reach
  // tooltips opened inside. A child without a border ignores padding unless AlwaysUseWindowPadding
  // is set.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(30, spacing.margin_y));
  ImGui::BeginChild("content", ImVec2(width, height), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  const Fonts& fonts = resources.fonts;
  draw_information_cells(app, fonts);
  vertical_space(spacing.after_cells);
  separator();
  vertical_space(spacing.after_separator);
  draw_status_area(app, fonts, spacing.status_height);
  vertical_space(spacing.after_status);
  draw_button_row(app, resources);
  vertical_space(10);
  if (app.install_directory()) {
    clipped_text(fonts.body11, TEXT_MUTED, app.install_directory()->string(),
                 ImGui::GetContentRegionAvail().x);
  }
  ImGui::EndChild();
}

float footer_height(const LauncherApp& app, const ScreenResources& resources) {
  const Fonts& fonts = resources.fonts;
  // Has to match what draw_footer lays out: its padding of 12 above and below, the launcher update
  // line and one line of small text. draw_screen takes this height off the window before it places
  // anything else, so a line added to the footer must be added here.
  return 12 + launcher_update_line_height(resources.launcher_update, app, fonts) +
         point_size(fonts.body11) + 12;
}

void draw_footer(const LauncherApp& app, const ScreenResources& resources, float width) {
  const Fonts& fonts = resources.fonts;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(30, 12));
  // No vertical spacing, so the footer's lines add up to exactly the height that footer_height
  // gives.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 0));
  ImGui::BeginChild("footer", ImVec2(width, footer_height(app, resources)), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  draw_launcher_update_line(resources.launcher_update, app, fonts,
                            ImGui::GetContentRegionAvail().x);
  coloured_text(fonts.body11, TEXT_MUTED, LAUNCHER_LABEL);
  // Pushed so that the widths measured below are those of the font the texts are drawn in.
  ImGui::PushFont(fonts.body11);
  // Runs from the right edge towards the left. With an edge at 870, a host name 120 wide starts at
  // 750, and a release note 80 wide then starts at 660, after the spacing of 10.
  float right = ImGui::GetWindowContentRegionMax().x;
  right -= ImGui::CalcTextSize(resources.publisher_host.c_str()).x;
  ImGui::SameLine(right);
  // The link comes first in the condition so that it is drawn even when there is no way to open
  // it.
  if (link(fonts.body11, resources.publisher_host) && resources.open_url) {
    resources.open_url(resources.publisher_origin + "/");
  }
  if (app.latest()) {
    const char* verified = "Verified release";
    right -= ImGui::CalcTextSize(verified).x + ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine(right);
    coloured_text(fonts.body11, SUCCESS, verified);
  }
  ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
}

// "Download speed limit" and its choices; an install, update or repair keeps the limit it
// started with, so the choice waits for its end.
void draw_download_limit_choice(LauncherApp& app, const ScreenResources& resources) {
  constexpr float CHOICE_WIDTH = 160;
  coloured_text(resources.fonts.body14, Rgb{255, 255, 255}, "Download speed limit");
  vertical_space(4);
  ImGui::BeginDisabled(app.busy_with_installation());
  ImGui::SetNextItemWidth(CHOICE_WIDTH);
  // The list in the launcher's colours rather than the toolkit's blue.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, to_vec4(SURFACE));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, to_vec4(SURFACE));
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(SURFACE));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(LINE));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, to_vec4(SURFACE));
  ImGui::PushStyleColor(ImGuiCol_Header, to_vec4(LINE));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, to_vec4(LINE));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, to_vec4(ACCENT));
  const std::string current = download_limit_label(app.download_limit_mib());
  if (ImGui::BeginCombo("##download-limit", current.c_str())) {
    for (const std::uint32_t choice : DOWNLOAD_LIMIT_CHOICES) {
      const bool selected = choice == app.download_limit_mib();
      if (ImGui::Selectable(download_limit_label(choice).c_str(), selected)) {
        app.choose_download_limit(choice);
      }
      if (selected) {
        // Opens the list with the current choice in focus.
        ImGui::SetItemDefaultFocus();
      }
    }
    ImGui::EndCombo();
  }
  // Popped after the list has been drawn, since the popup's own colours are among the eight.
  ImGui::PopStyleColor(8);
  hover_border();
  ImGui::EndDisabled();
}

void draw_settings_window(LauncherApp& app, const ScreenResources& resources) {
  // ImGui sets this to false when the window's close button is clicked. It starts as true in each
  // frame because the app holds the real state, which is told at the end.
  bool open = true;
  // The width is fixed; a height of 0 lets the window fit its contents, which vary with the
  // folder's text and the error button.
  ImGui::SetNextWindowSize(ImVec2(490, 0), ImGuiCond_Always);
  if (ImGui::Begin("Settings", &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoSavedSettings)) {
    coloured_text(resources.fonts.body14, Rgb{255, 255, 255}, "Game folder");
    if (app.install_directory()) {
      wrapped_text(resources.fonts.body14, TEXT, app.install_directory()->string());
    }
    vertical_space(8);
    constexpr float SMALL_ICON = 17;
    const char* label = "Choose folder";
    const ImVec2 label_size = ImGui::CalcTextSize(label);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const float gap = 6;
    // The folder can be changed only while nothing is running.
    ImGui::BeginDisabled(app.phase() != Phase::Idle);
    // Sized by hand because the icon and the text are painted on afterwards. A label of 90 by 14
    // with a padding of 10 by 8 gives 17 + 6 + 90 + 20 = 133 wide and 17 + 16 = 33 high.
    if (ImGui::Button("##choose", ImVec2(SMALL_ICON + gap + label_size.x + 2 * padding.x,
                                         std::max(SMALL_ICON, label_size.y) + 2 * padding.y))) {
      app.choose_folder();
    }
    hover_border();
    const ImVec2 min = ImGui::GetItemRectMin();
    const float height = ImGui::GetItemRectSize().y;
    draw_icon(resources, Icon::Folder, min + ImVec2(padding.x, (height - SMALL_ICON) / 2),
              SMALL_ICON, TEXT);
    ImGui::GetWindowDrawList()->AddText(
        min + ImVec2(padding.x + SMALL_ICON + gap, (height - label_size.y) / 2), to_u32(TEXT),
        label);
    ImGui::EndDisabled();
    vertical_space(16);
    separator();
    vertical_space(8);
    draw_download_limit_choice(app, resources);
    vertical_space(16);
    separator();
    vertical_space(8);
    ImGui::TextUnformatted(LAUNCHER_LABEL);
    if (link(resources.fonts.body14, "Release notes") && resources.open_url) {
      resources.open_url(resources.publisher_origin + "/download/");
    }
    if (app.error()) {
      if (ImGui::Button("Copy error details")) {
        // Copies the whole error text, including what has to be scrolled to in the status area.
        ImGui::SetClipboardText(app.error()->c_str());
      }
      hover_border();
    }
  }
  // Called whatever Begin returned, as ImGui requires for windows.
  ImGui::End();
  if (!open) {
    app.close_settings();
  }
}

void draw_exit_prompt(LauncherApp& app) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Set in each frame with the window's middle as its pivot, so the prompt stays centred when its
  // text or the launcher's size changes.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Without a pointer for the open state there is no close button, so the prompt is answered with
  // the buttons below.
  ImGui::Begin("Exit launcher?", nullptr,
               ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMove);
  // Only a download can be paused to leave at once; during other work the prompt offers just to
  // stay open.
  if (app.download_active()) {
    ImGui::TextUnformatted("A download is in progress.");
    if (ImGui::Button("Pause and exit")) {
      app.pause_and_exit();
    }
    hover_border();
  } else {
    ImGui::TextUnformatted("Finishing the current operation...");
  }
  if (ImGui::Button("Keep open")) {
    app.keep_open();
  }
  hover_border();
  ImGui::End();
}

}  // namespace

void draw_screen(LauncherApp& app, const ScreenResources& resources) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  // The four style values and the colour are read as the window opens and popped right after
  // Begin, so the header reaches the window's edges while everything inside goes back to the
  // launcher's style.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(BACKGROUND));
  // This window covers the whole area, so it must not come to the front when clicked, or it would
  // hide the settings window and the exit prompt.
  ImGui::Begin("Brimhold Launcher", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor();

  const float width = viewport->WorkSize.x;
  // The footer's height varies with its update line, so it is taken off first and the rest is
  // shared by header and content. With a window 600 high and a footer of 40, 560 remain, and the
  // content gets that less the header.
  const float central = viewport->WorkSize.y - footer_height(app, resources);
  const float header = central < SMALL_HEADER_BELOW ? HEADER_HEIGHT_SMALL : HEADER_HEIGHT;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  draw_header(resources, width, header);
  ImGui::PopStyleVar();
  // Each area is placed by an absolute position, so item spacing cannot shift the content or the
  // footer.
  ImGui::SetCursorPos(ImVec2(0, header));
  draw_content(app, resources, width, central - header);
  ImGui::SetCursorPos(ImVec2(0, central));
  draw_footer(app, resources, width);
  ImGui::End();

  // Drawn after the main window has ended, as windows of their own. The state is read after the
  // buttons were handled, so a click that opens one shows in the same frame.
  if (app.settings_open()) {
    draw_settings_window(app, resources);
  }
  if (app.exit_prompt_open()) {
    draw_exit_prompt(app);
  }
}

}  // namespace brimhold::ui

#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "ui/launcher_app.hpp"
#include "ui/launcher_update_status.hpp"
#include "ui/screen_model.hpp"
#include "ui/textures.hpp"
#include "ui/theme.hpp"

namespace brimhold::ui {

// Everything the drawing needs besides the state: fonts, pictures and the publisher's site.
struct ScreenResources {
  Fonts fonts;
  // The fonts' glyphs, which the toolkit draws text with.
  std::optional<Texture> glyphs;
  std::optional<Texture> header;
  std::array<std::optional<Texture>, ICON_COUNT> icons;
  // The publisher's HTTPS origin ("https://host[:port]") and the link label (its host name).
  std::string publisher_origin;
  std::string publisher_host;
  // Opens a web address in the system's browser.
  std::function<void(const std::string&)> open_url;
  // The launcher's own update, drawn as a line of the footer; none when the window has no such
  // updates.
  LauncherUpdateStatus* launcher_update = nullptr;
};

inline constexpr float HEADER_HEIGHT = 220;
inline constexpr float HEADER_HEIGHT_SMALL = 145;
// Below this central-area height the header uses its small height.
inline constexpr float SMALL_HEADER_BELOW = 530;
// Below this height under the header the content uses its compact spacing.
inline constexpr float COMPACT_CONTENT_BELOW = 330;

// Draws the whole screen for this frame and turns clicks into the state's actions.
void draw_screen(LauncherApp& app, const ScreenResources& resources);

}  // namespace brimhold::ui

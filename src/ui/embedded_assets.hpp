#pragma once

#include <cstddef>
#include <span>

#include "ui/screen_model.hpp"

namespace brimhold::ui {

using AssetBytes = std::span<const unsigned char>;

// IBM Plex Sans Regular, TrueType.
AssetBytes body_font_data();
// Chakra Petch SemiBold, TrueType.
AssetBytes display_font_data();
// The header artwork, PNG.
AssetBytes header_image_data();
// The icon drawn white on a transparent ground, PNG of ICON_PIXELS square.
AssetBytes icon_image_data(Icon icon);
inline constexpr int ICON_PIXELS = BRIMHOLD_ICON_PIXELS;

}  // namespace brimhold::ui

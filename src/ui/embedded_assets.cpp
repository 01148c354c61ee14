/*
 * Turns pairs of extern symbols, the first byte of an embedded file and the address just past its
 * last, into AssetBytes spans. One macro declares a pair, a second hands it to between(), and the
 * accessors choose the file. The spans own nothing and point at static data, so they stay valid
 * for the whole run.
 */
#include "ui/embedded_assets.hpp"

// The symbols the build's generated asset_data.cpp defines around each embedded file.
#define BRIMHOLD_ASSET(name)                              \
  extern "C" const unsigned char brimhold_asset_##name[]; \
  extern "C" const unsigned char brimhold_asset_##name##_end[];
// A name must be listed here before BRIMHOLD_ASSET_BYTES can use it below.
BRIMHOLD_ASSET(plex)
BRIMHOLD_ASSET(display)
BRIMHOLD_ASSET(header)
BRIMHOLD_ASSET(icon_play)
BRIMHOLD_ASSET(icon_download)
BRIMHOLD_ASSET(icon_wrench)
BRIMHOLD_ASSET(icon_refresh_cw)
BRIMHOLD_ASSET(icon_folder)
BRIMHOLD_ASSET(icon_pause)
BRIMHOLD_ASSET(icon_settings)
#undef BRIMHOLD_ASSET

namespace brimhold::ui {

namespace {

AssetBytes between(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

#define BRIMHOLD_ASSET_BYTES(name) between(brimhold_asset_##name, brimhold_asset_##name##_end)

AssetBytes body_font_data() {
  return BRIMHOLD_ASSET_BYTES(plex);
}
AssetBytes display_font_data() {
  return BRIMHOLD_ASSET_BYTES(display);
}
AssetBytes header_image_data() {
  return BRIMHOLD_ASSET_BYTES(header);
}

AssetBytes icon_image_data(Icon icon) {
  switch (icon) {
    case Icon::Play:
      return BRIMHOLD_ASSET_BYTES(icon_play);
    case Icon::Download:
      return BRIMHOLD_ASSET_BYTES(icon_download);
    case Icon::Wrench:
      return BRIMHOLD_ASSET_BYTES(icon_wrench);
    case Icon::RefreshCw:
      return BRIMHOLD_ASSET_BYTES(icon_refresh_cw);
    case Icon::Folder:
      return BRIMHOLD_ASSET_BYTES(icon_folder);
    case Icon::Pause:
      return BRIMHOLD_ASSET_BYTES(icon_pause);
    case Icon::Settings:
      return BRIMHOLD_ASSET_BYTES(icon_settings);
  }
  // An Icon value without a case above gets an empty span.
  return {};
}

}  // namespace brimhold::ui

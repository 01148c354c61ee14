/*
 * Decodes the header and icons in the background and hands them over in take(), which joins the
 * thread before touching the pictures, so no lock is needed.
 */
#include "ui/screen_pictures.hpp"

#include <system_error>
#include <utility>

#include "ui/embedded_assets.hpp"

namespace brimhold::ui {

PictureDecoding::PictureDecoding() {
  try {
    // pictures_ is declared before thread_, so it exists before the thread writes to it and is
    // destroyed only after the thread has been joined.
    thread_ = std::jthread([this] { decode(); });
  } catch (const std::system_error&) {
    // No thread to spare: take() decodes.
  }
}

DecodedPictures PictureDecoding::take() {
  if (thread_.joinable()) {
    thread_.join();
  } else {
    decode();
  }
  return std::move(pictures_);
}

void PictureDecoding::decode() {
  pictures_.header = decode_png(header_image_data());
  for (std::size_t i = 0; i < ICON_COUNT; ++i) {
    pictures_.icons[i] = decode_png(icon_image_data(static_cast<Icon>(i)));
  }
}

}  // namespace brimhold::ui

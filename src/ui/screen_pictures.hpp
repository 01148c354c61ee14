#pragma once

#include <array>
#include <optional>
#include <thread>

#include "ui/screen_model.hpp"
#include "ui/textures.hpp"

namespace brimhold::ui {

// The header artwork and the icons as decoded pixels; a picture that cannot be decoded is absent.
struct DecodedPictures {
  std::optional<DecodedImage> header;
  std::array<std::optional<DecodedImage>, ICON_COUNT> icons;
};

// Decodes the screen's pictures on a thread of its own from its construction, so that the work
// overlaps the making of the window and its rendering context. Where no thread can be started,
// taking the pictures decodes them there and then.
class PictureDecoding {
 public:
  PictureDecoding();
  PictureDecoding(const PictureDecoding&) = delete;
  PictureDecoding& operator=(const PictureDecoding&) = delete;

  // Waits for the decoding; once only.
  DecodedPictures take();

 private:
  void decode();

  DecodedPictures pictures_;
  std::jthread thread_;
};

}  // namespace brimhold::ui

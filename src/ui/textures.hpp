#pragma once

#include <memory>
#include <optional>

#include "ui/embedded_assets.hpp"

struct ImFontAtlas;

namespace brimhold::ui {

// An OpenGL texture owned by this object; it needs the window's GL context to be current.
class Texture {
 public:
  Texture(unsigned int id, int width, int height) : id_(id), width_(width), height_(height) {}
  ~Texture();
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  unsigned int id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The handle the GUI toolkit draws images by.
  void* handle() const;

 private:
  unsigned int id_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// Straight-alpha RGBA pixels, four bytes each, row by row from the top.
struct DecodedImage {
  std::unique_ptr<unsigned char, void (*)(void*)> pixels;
  int width = 0;
  int height = 0;
};

// Decodes a PNG on any thread; absent when the image cannot be decoded.
std::optional<DecodedImage> decode_png(AssetBytes png);
// Uploads decoded pixels as a texture with linear filtering.
Texture upload_texture(const DecodedImage& image);

// Builds the toolkit's font atlas and uploads it as the toolkit's renderer would. The atlas then
// draws with this texture and lets go of its pixels and of the font files it copied: building it
// again takes the fonts added anew. Absent when the atlas cannot be built.
std::optional<Texture> upload_font_atlas(ImFontAtlas& atlas);

}  // namespace brimhold::ui

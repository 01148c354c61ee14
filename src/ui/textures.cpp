/*
 * Decodes PNG data into pixels and turns pixels or the font atlas into OpenGL textures. Decoding
 * makes no OpenGL calls, while uploading and destroying a texture do and need the context. Each
 * texture name has one Texture as its owner, and 0 marks an object that owns none.
 */
#include "ui/textures.hpp"

#include <GL/gl.h>
// Beyond OpenGL 1.1 (all Windows declares): the constants of later versions.
#include <GL/glext.h>
#include <imgui.h>
#include <stb_image.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace brimhold::ui {

Texture::~Texture() {
  if (id_ != 0) {
    glDeleteTextures(1, &id_);
  }
}

// The source is left with name 0, so its destructor does not delete the texture that has moved
// here.
Texture::Texture(Texture&& other) noexcept
    : id_(std::exchange(other.id_, 0)), width_(other.width_), height_(other.height_) {}

Texture& Texture::operator=(Texture&& other) noexcept {
  // Without this test, moving a texture onto itself would delete it and keep its dead name.
  if (this != &other) {
    if (id_ != 0) {
      glDeleteTextures(1, &id_);
    }
    id_ = std::exchange(other.id_, 0);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

void* Texture::handle() const {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_));
}

std::optional<DecodedImage> decode_png(AssetBytes png) {
  int width = 0;
  int height = 0;
  int channels = 0;
  // Braced initialisers run from left to right, so width and height are filled by the decoder
  // before they are copied here. STBI_rgb_alpha makes four channels whatever the file holds;
  // `channels` receives the file's own count.
  DecodedImage image{{stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width,
                                            &height, &channels, STBI_rgb_alpha),
                      stbi_image_free},
                     width,
                     height};
  if (!image.pixels) {
    return std::nullopt;
  }
  return image;
}

namespace {

// A new texture, bound, that samples linearly both ways; its pixels follow.
Texture bound_linear_texture(int width, int height) {
  GLuint id = 0;
  glGenTextures(1, &id);
  Texture texture(id, width, height);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Rows are read as tightly packed, with no padding between them.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  return texture;
}

}  // namespace

Texture upload_texture(const DecodedImage& image) {
  Texture texture = bound_linear_texture(image.width, image.height);
  // Clamping keeps linear filtering at one edge from mixing in pixels of the opposite edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.pixels.get());
  return texture;
}

std::optional<Texture> upload_font_atlas(ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels == nullptr) {
    return std::nullopt;
  }
  // Uploaded and sampled as the toolkit's renderer uploads its own: four channels (the
  // renderer's fast paths want them), linear both ways, the default wrapping.
  Texture texture = bound_linear_texture(width, height);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // The handle is made from the texture's name, so it stays right when the Texture object is moved
  // to the caller.
  atlas.SetTexID(texture.handle());
  // `pixels` points into the atlas's own memory, so this must follow the upload.
  atlas.ClearTexData();
  atlas.ClearInputData();
  return texture;
}

}  // namespace brimhold::ui

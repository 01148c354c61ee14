/*
 * Stores a publisher key pair as two text files and reads the secret one back. Writing first makes
 * sure that neither name is taken, then creates the secret file and after it the public one.
 * Reading accepts only the exact form that writing produces and leaves the final check of the
 * decoded bytes to Ed25519SecretKey::from_bytes. In both directions the secret's text is held in a
 * SecretText, whose buffer is one byte larger than a valid file.
 */
#include "publish/key_files.hpp"

#include <sodium.h>

#include <string>

#include "platform/attributes.hpp"
#include "platform/file.hpp"
#include "publish/files.hpp"
#include "support/hex.hpp"

namespace brimhold::publish {
namespace {

// Two digits for each of the 64 bytes and the line feed: 2 * 64 + 1 = 129.
constexpr std::size_t SECRET_KEY_FILE_BYTES = 2 * ED25519_SECRET_KEY_BYTES + 1;

// Secret key text in a fixed buffer, wiped when it goes away; it never reallocates, so no copy
// of the secret is left behind in freed memory.
class SecretText {
 public:
  SecretText() = default;
  ~SecretText() { sodium_memzero(bytes_.data(), bytes_.size()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // The key's file text: 128 lowercase hexadecimal digits and a line feed.
  static void format(const Ed25519SecretKey& key, SecretText& text) {
    // Digits are appended from size_ on, so the text must be a fresh one: it fills 129 of the 130
    // bytes, and a second call would run past the array.
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (std::uint8_t byte : key.bytes()) {
      // The high half comes first, so 0xa7 is written as "a7".
      text.bytes_[text.size_++] = DIGITS[byte >> 4];
      text.bytes_[text.size_++] = DIGITS[byte & 0x0f];
    }
    text.bytes_[text.size_++] = '\n';
  }

  // Up to one byte more than a key file holds, so that a longer file is noticed.
  Status read_from(platform::File& file) {
    // A read may return less than was asked for, so this goes on until a read of 0 bytes, the end
    // of the file, or a full buffer.
    while (size_ < bytes_.size()) {
      auto read = file.read(
          std::span(reinterpret_cast<std::uint8_t*>(bytes_.data()) + size_, bytes_.size() - size_));
      if (!read) {
        return fail(std::move(read.error()));
      }
      if (*read == 0) {
        break;
      }
      size_ += *read;
    }
    return {};
  }

  // The view points into this object's buffer and must not be used once the object is gone.
  std::string_view text() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, SECRET_KEY_FILE_BYTES + 1> bytes_{};
  std::size_t size_ = 0;
};

// Gives -1 for everything else, upper-case digits included, so a key has just one accepted
// spelling.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// A link counts as existing even when its target is missing, because it is not followed.
Status refuse_existing(const std::filesystem::path& path) {
  auto attributes = platform::attributes_without_following(path);
  if (!attributes) {
    return fail(std::move(attributes.error()).context("Inspect " + path.string()));
  }
  if (*attributes) {
    return fail("Refusing to overwrite the existing key file " + path.string());
  }
  return {};
}

}  // namespace

Status write_key_files(const std::filesystem::path& folder, const Ed25519SecretKey& key) {
  const auto secret_path = folder / SECRET_KEY_FILE_NAME;
  const auto public_path = folder / PUBLIC_KEY_FILE_NAME;
  // Both names are tested before anything is written, so a leftover public file is noticed while
  // there is no new secret file yet. A file that appears after these tests still makes the
  // creation below fail.
  if (auto free = refuse_existing(secret_path); !free) {
    return free;
  }
  if (auto free = refuse_existing(public_path); !free) {
    return free;
  }
  SecretText secret;
  SecretText::format(key, secret);
  if (auto created = create_private_file(secret_path, secret.text()); !created) {
    return fail(std::move(created.error()).context("Create " + secret_path.string()));
  }
  // When this fails, the secret file just created is removed again. The result of that removal is
  // dropped so that the caller sees why the creation failed.
  if (auto created = create_public_file(public_path, to_hex(key.public_key()) + "\n"); !created) {
    (void)platform::remove_file(secret_path);
    return fail(std::move(created.error()).context("Create " + public_path.string()));
  }
  return {};
}

Result<Ed25519SecretKey> read_secret_key_file(const std::filesystem::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) {
    return fail(std::move(file.error()).context("Read secret key file " + path.string()));
  }
  SecretText text;
  if (auto read = text.read_from(*file); !read) {
    return fail(std::move(read.error()).context("Read secret key file " + path.string()));
  }
  const std::string_view digits = text.text();
  std::array<std::uint8_t, ED25519_SECRET_KEY_BYTES> bytes{};
  // The size is compared first, so back() is not called on an empty text. A file that is too long
  // shows up as 130 bytes and fails here as well.
  bool well_formed = digits.size() == SECRET_KEY_FILE_BYTES && digits.back() == '\n';
  // Byte i comes from digits 2i and 2i + 1: "a7" gives 10 << 4 | 7 = 167. The loop ends at the
  // first bad digit, and the -1 that stands for it is not shifted.
  for (std::size_t i = 0; well_formed && i < bytes.size(); ++i) {
    const int high = hex_digit(digits[2 * i]);
    const int low = hex_digit(digits[2 * i + 1]);
    well_formed = high >= 0 && low >= 0;
    bytes[i] = static_cast<std::uint8_t>(well_formed ? high << 4 | low : 0);
  }
  auto key = well_formed ? Ed25519SecretKey::from_bytes(bytes)
                         : Result<Ed25519SecretKey>(
                               fail("Expected 128 lowercase hexadecimal digits and a line feed"));
  // This array does not clear itself as SecretText does, so it is wiped here, ahead of both
  // returns.
  sodium_memzero(bytes.data(), bytes.size());
  if (!key) {
    return fail(std::move(key.error()).context("Read secret key file " + path.string()));
  }
  return key;
}

}  // namespace brimhold::publish

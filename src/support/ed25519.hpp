#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/error.hpp"

namespace brimhold {

inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;
inline constexpr std::size_t ED25519_SECRET_KEY_BYTES = 64;

using Ed25519PublicKey = std::array<std::uint8_t, ED25519_PUBLIC_KEY_BYTES>;
using Ed25519Signature = std::array<std::uint8_t, ED25519_SIGNATURE_BYTES>;

// Loads a public key: its 32 bytes must decode to a point of the curve. A point of small order
// loads (the all-zero key is one); verify_ed25519 refuses it.
Status load_ed25519_public_key(std::span<const std::uint8_t> key);

// Strict Ed25519 verification (RFC 8032, pure, no context): the signature is 64 bytes, its
// scalar half canonical, its R half and the key are no points of small order, and R is matched
// byte for byte without cofactor multiplication.
Status verify_ed25519(std::span<const std::uint8_t> key, std::string_view message,
                      std::span<const std::uint8_t> signature);

// A secret signing key (seed followed by the public key, as libsodium keeps it). The bytes are
// wiped when the key goes away, and the type is never printed.
class Ed25519SecretKey {
 public:
  Ed25519SecretKey();
  ~Ed25519SecretKey();
  Ed25519SecretKey(const Ed25519SecretKey&);
  Ed25519SecretKey& operator=(const Ed25519SecretKey&);

  // A fresh key from the system's random source.
  static Ed25519SecretKey generate();
  // A key from its 64 stored bytes; fails when the public half does not belong to the seed.
  static Result<Ed25519SecretKey> from_bytes(std::span<const std::uint8_t> bytes);
  // The key that a fixed 32-byte seed gives (reproducible keys for fuzzing and benchmarks).
  static Ed25519SecretKey from_seed(std::span<const std::uint8_t, 32> seed);

  std::span<const std::uint8_t, ED25519_SECRET_KEY_BYTES> bytes() const { return bytes_; }
  Ed25519PublicKey public_key() const;
  Ed25519Signature sign(std::string_view message) const;

 private:
  std::array<std::uint8_t, ED25519_SECRET_KEY_BYTES> bytes_{};
};

}  // namespace brimhold

/*
 * Wraps libsodium's Ed25519 calls in size-checked functions and a key type that wipes itself.
 * libsodium takes bare pointers here, so the lengths of keys and signatures are checked before any
 * call reads them. Each path that creates a key or checks one runs ensure_sodium first; from_bytes
 * gets it through from_seed, while public_key and sign make no such call themselves.
 */
#include "support/ed25519.hpp"

#include <sodium.h>

#include <algorithm>

#include "support/sodium.hpp"

namespace brimhold {
namespace {

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Status load_ed25519_public_key(std::span<const std::uint8_t> key) {
  ensure_sodium();
  if (key.size() != ED25519_PUBLIC_KEY_BYTES) {
    return fail("Ed25519 public key must be 32 bytes");
  }
  // Adding the point to itself decodes it; unlike crypto_core_ed25519_is_valid_point this
  // accepts points of small order, which verification refuses separately.
  unsigned char sum[crypto_core_ed25519_BYTES];
  // Only the return code matters; the sum is discarded.
  if (crypto_core_ed25519_add(sum, key.data(), key.data()) != 0) {
    return fail("Ed25519 public key is not a point on the curve");
  }
  return {};
}

Status verify_ed25519(std::span<const std::uint8_t> key, std::string_view message,
                      std::span<const std::uint8_t> signature) {
  ensure_sodium();
  if (key.size() != ED25519_PUBLIC_KEY_BYTES) {
    return fail("Ed25519 public key must be 32 bytes");
  }
  if (signature.size() != ED25519_SIGNATURE_BYTES) {
    return fail("Ed25519 signature must be 64 bytes");
  }
  if (crypto_sign_verify_detached(signature.data(), bytes_of(message), message.size(),
                                  key.data()) != 0) {
    return fail("Ed25519 signature verification failed");
  }
  return {};
}

Ed25519SecretKey::Ed25519SecretKey() = default;

Ed25519SecretKey::~Ed25519SecretKey() {
  // sodium_memzero is used because a plain memset just before destruction may be optimized away.
  sodium_memzero(bytes_.data(), bytes_.size());
}

// With the copies and destructor declared, the class has no move operations: std::move copies too,
// and each object wipes its own bytes.
Ed25519SecretKey::Ed25519SecretKey(const Ed25519SecretKey&) = default;
Ed25519SecretKey& Ed25519SecretKey::operator=(const Ed25519SecretKey&) = default;

Ed25519SecretKey Ed25519SecretKey::generate() {
  ensure_sodium();
  Ed25519SecretKey key;
  // libsodium writes the public key out separately; it is dropped because bytes_ already ends with
  // it.
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(public_key, key.bytes_.data());
  return key;
}

Result<Ed25519SecretKey> Ed25519SecretKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != ED25519_SECRET_KEY_BYTES) {
    return fail("Ed25519 secret key must be 64 bytes");
  }
  // The size check above makes first<32> valid. The seed half matches by construction, so a
  // difference can only lie in the last 32 bytes.
  Ed25519SecretKey key = from_seed(bytes.first<crypto_sign_SEEDBYTES>());
  if (!std::ranges::equal(key.bytes_, bytes)) {
    return fail("Ed25519 secret key does not match its public half");
  }
  return key;
}

Ed25519SecretKey Ed25519SecretKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  ensure_sodium();
  Ed25519SecretKey key;
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(public_key, key.bytes_.data(), seed.data());
  return key;
}

Ed25519PublicKey Ed25519SecretKey::public_key() const {
  Ed25519PublicKey key{};
  // Copies the public half stored in bytes_; nothing is derived from the seed again.
  crypto_sign_ed25519_sk_to_pk(key.data(), bytes_.data());
  return key;
}

Ed25519Signature Ed25519SecretKey::sign(std::string_view message) const {
  Ed25519Signature signature{};
  // The null argument is the optional length output, not needed for a fixed 64-byte signature.
  crypto_sign_detached(signature.data(), nullptr, bytes_of(message), message.size(), bytes_.data());
  return signature;
}

}  // namespace brimhold

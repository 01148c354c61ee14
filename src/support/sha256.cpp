/*
 * Computes SHA-256 digests through one OpenSSL EVP context per hasher. Construction readies the
 * context, updates feed it in order, and finish takes the digest and ends that hasher's use. The
 * one-shot functions run the same sequence on a local hasher.
 */
#include "support/sha256.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace brimhold {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  // EVP_MD_CTX_free accepts null, so a constructor that throws after a failed allocation still
  // unwinds through here.
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    // Only an out-of-memory condition gets here; nothing sensible can continue.
    throw std::bad_alloc();
  }
}

// Defaulted here because State is complete only here. A moved-from hasher holds no state: only
// destroy it or assign to it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

Sha256 Sha256::copy() const {
  Sha256 twin;
  if (EVP_MD_CTX_copy_ex(twin.state_->context, state_->context) != 1) {
    throw std::bad_alloc();
  }
  return twin;
}

Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  return digest;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

void start_sha256_only() {
  // A failure here (no memory) leaves OpenSSL to start itself at the first digest, as usual.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

}  // namespace brimhold

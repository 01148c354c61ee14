#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/hex.hpp"

namespace brimhold {

// Incremental SHA-256 (OpenSSL's EVP implementation, which uses the CPU's SHA extensions).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // A hasher in the same state, to take an intermediate digest without ending this one.
  Sha256 copy() const;
  // The digest of everything fed so far; the hasher is spent afterwards.
  Digest finish();
  std::string finish_hex() { return to_hex(finish()); }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest sha256(std::span<const std::uint8_t> bytes);

// For a program that uses OpenSSL only for SHA-256: starts OpenSSL without reading the system's
// OpenSSL configuration files. What they set (providers, TLS settings) changes no digest, and
// reading them is a large part of a short run's start. Call first, before any digest.
void start_sha256_only();
std::string sha256_hex(std::string_view bytes);

}  // namespace brimhold

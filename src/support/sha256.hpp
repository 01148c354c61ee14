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
std::string sha256_hex(std::string_view bytes);

}  // namespace brimhold

#pragma once

#include <filesystem>

#include "support/ed25519.hpp"
#include "support/error.hpp"

// The publisher's key files, both plain text:
//
//   publisher.key  the secret key: the 64 bytes libsodium keeps (32-byte seed, then the 32-byte
//                  public key) as 128 lowercase hexadecimal digits and a line feed; mode 0600.
//   publisher.pub  the public key: 64 lowercase hexadecimal digits and a line feed; the value the
//                  launcher is built with (BRIMHOLD_PUBLISHER_KEY_HEX).

namespace brimhold::publish {

inline constexpr const char* SECRET_KEY_FILE_NAME = "publisher.key";
inline constexpr const char* PUBLIC_KEY_FILE_NAME = "publisher.pub";

// Writes both files into `folder`; refuses when either exists already and leaves no half pair.
Status write_key_files(const std::filesystem::path& folder, const Ed25519SecretKey& key);

// Reads a secret key file and checks that its public half belongs to its seed.
Result<Ed25519SecretKey> read_secret_key_file(const std::filesystem::path& path);

}  // namespace brimhold::publish

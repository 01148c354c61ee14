#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "support/error.hpp"
#include "support/hex.hpp"

namespace brimhold::engine {

// The signature file lists every file of a target tree: the engine checks its output against it.
// Layout: magic | u32 version | u32 count | entries | SHA-256 of everything before it.
inline constexpr std::array<std::uint8_t, 8> SIGNATURE_MAGIC = {'B', 'R', 'M', 'S',
                                                                'I', 'G', 'N', 0x1a};
inline constexpr std::uint32_t SIGNATURE_FORMAT_VERSION = 1;

struct SignatureEntry {
  std::string path;
  bool executable = false;
  std::uint64_t size = 0;
  Digest sha256{};

  bool operator==(const SignatureEntry&) const = default;
};

// A signature file as read: its entries, and the SHA-256 of the whole file, by which a package
// of format 4 and a checkpoint name it.
struct SignatureFile {
  std::vector<SignatureEntry> entries;
  Digest sha256{};
};

std::string encode_signature(const std::vector<SignatureEntry>& entries);

// Reads and checks an open signature file: size bound, layout, its own digest,
// and the tree's path rules.
Result<std::vector<SignatureEntry>> read_signature(const platform::File& file);
// Opens and reads the signature file at `path` as `read_signature` does, and takes its digest.
Result<SignatureFile> read_signature_file(const std::filesystem::path& path);

}  // namespace brimhold::engine

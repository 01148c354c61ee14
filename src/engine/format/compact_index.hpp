#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/byte_codec.hpp"
#include "engine/format/package_format.hpp"
#include "engine/format/signature_file.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// The index of a format-4 package: one zstd frame holding only what the signature file does not
// say. Its entries follow the signature file's, which gives each file's path, executable flag,
// size and digest; per file it says how the file is made, in LEB128 numbers, and leaves out
// what is implied (an empty file, a file made from the old file of its own path, a file made in
// one frame). docs/package-format.md describes every field.

// The index as decoded, before compression. Empty files have no record: they must be
// Compressed without frames.
std::vector<std::uint8_t> encode_compact_index(const PackageIndex& index);

// The stored form of a decoded index, and back: one magicless zstd frame that declares its
// content size (at most the index limit) and carries no content checksum (the header's index
// digest covers the stored bytes).
Result<std::vector<std::uint8_t>> compress_index(std::span<const std::uint8_t> decoded);
Result<std::vector<std::uint8_t>> decompress_index(std::span<const std::uint8_t> stored);

// Reads a decoded index against the signature file it names, with every rule of every format
// and those of frame groups.
Result<PackageIndex> decode_compact_index(ByteReader& in, std::uint64_t data_bytes,
                                          const SignatureFile& signature);

}  // namespace brimhold::engine

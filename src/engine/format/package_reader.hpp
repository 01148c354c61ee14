#pragma once

#include <filesystem>

#include "engine/format/package_format.hpp"
#include "engine/format/signature_file.hpp"
#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::engine {

// A package file opened and checked: header, size, index digest and every index rule.
struct OpenPackage {
  platform::File file;
  Digest id{};
  PackageHeader header;
  PackageIndex index;

  // Offset of the data region in the file.
  static constexpr std::uint64_t data_start() { return PACKAGE_HEADER_BYTES; }
};

// A package of format 4 is read with the signature file it applies with (its index takes every
// file's path, flags, size and digest from it, and names it by its digest); earlier formats do
// not need one.
Result<OpenPackage> open_package(const std::filesystem::path& path,
                                 const SignatureFile* signature = nullptr);

}  // namespace brimhold::engine

#pragma once

#include <filesystem>

#include "engine/format/package_format.hpp"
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

Result<OpenPackage> open_package(const std::filesystem::path& path);

}  // namespace brimhold::engine

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "support/error.hpp"

namespace brimhold {

// Asked before the first chunk of a hash and after every chunk: true ends the hash with the
// pause error.
using StopCheck = std::function<bool()>;

// sha256_file with its stop condition given by the caller instead of a sink's pause flag.
Result<std::string> sha256_file_until(const std::filesystem::path& path,
                                      std::span<std::uint8_t> buffer, const StopCheck& stop);

}  // namespace brimhold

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

class DigestMemo;

// sha256_file with its stop condition given by the caller instead of a sink's pause flag. With a
// memo, a file it knows unchanged is not read again, and a file read is remembered.
Result<std::string> sha256_file_until(const std::filesystem::path& path,
                                      std::span<std::uint8_t> buffer, const StopCheck& stop,
                                      DigestMemo* memo = nullptr);

}  // namespace brimhold

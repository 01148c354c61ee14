#pragma once

#include <cstdint>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace brimhold::platform {

// Cuts the open file to its first `length` bytes (or extends it with zeros). A handle opened
// for appending goes on appending at the new end.
Status set_file_length(const File& file, std::uint64_t length);

}  // namespace brimhold::platform

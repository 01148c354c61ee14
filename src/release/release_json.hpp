#pragma once

#include <string_view>

#include "release/release.hpp"
#include "support/error.hpp"

namespace brimhold {

// The envelope document, read strictly; the error is the JSON reader's own.
Result<Envelope> read_envelope_json(std::string_view document);

// The release document (a decoded payload), read strictly; `envelope_bytes` and `payload_bytes`
// stay empty. The error is the JSON reader's own.
Result<Release> read_release_json(std::string_view document);

}  // namespace brimhold

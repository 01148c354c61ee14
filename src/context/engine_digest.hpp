#pragma once

#include <string_view>

namespace brimhold {

// The SHA-256 of the update engine built together with this launcher, as 64 lowercase
// hexadecimal digits. The build computes it from the engine it has just linked, so it is always
// the digest of the engine that ships beside the launcher.
extern const std::string_view UPDATE_ENGINE_SHA256_HEX;

}  // namespace brimhold

#pragma once

#include <string>
#include <string_view>

namespace brimhold {

// `bytes` as UTF-8 text: every well-formed sequence kept, every maximal ill-formed part
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace brimhold

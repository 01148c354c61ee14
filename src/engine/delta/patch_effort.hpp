#pragma once

#include <optional>
#include <string_view>

namespace brimhold::engine {

// How hard patch creation works for small patches. Both make patches every engine that reads
// their package format applies, within the same apply memory.
//   Fast: the delta coder's quick settings (the default).
//   Max:  zstd's strongest parser with the largest tables that keep creation within about
//         1 GiB, on fewer threads.
enum class PatchEffort { Fast, Max };

inline std::optional<PatchEffort> parse_patch_effort(std::string_view text) {
  if (text == "fast") {
    return PatchEffort::Fast;
  }
  if (text == "max") {
    return PatchEffort::Max;
  }
  return std::nullopt;
}

inline std::string_view patch_effort_name(PatchEffort effort) {
  return effort == PatchEffort::Max ? "max" : "fast";
}

}  // namespace brimhold::engine

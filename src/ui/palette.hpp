/*
 * Holds an 8-bit-per-channel colour with member-wise comparison and the compile-time colours that
 * the drawing and screen-model code pick from, so both share one set of values.
 */
#pragma once

#include <cstdint>

namespace brimhold::ui {

// An opaque sRGB colour.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb TEXT{231, 233, 234};
inline constexpr Rgb TEXT_MUTED{153, 163, 170};
inline constexpr Rgb BACKGROUND{15, 17, 19};
inline constexpr Rgb SURFACE{26, 29, 31};
inline constexpr Rgb LINE{55, 59, 62};
inline constexpr Rgb ACCENT{240, 140, 65};
inline constexpr Rgb SUCCESS{137, 201, 161};
inline constexpr Rgb DANGER{245, 133, 132};

}  // namespace brimhold::ui

// RGBA colours, hex colour texts and colour ramps.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::render {

// Four display bytes (sRGB as written). As a little-endian 32-bit word red is
// the lowest byte: opaque black is 0xff000000. In colour lookups the word 0
// (transparent black) means no colour.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  [[nodiscard]] constexpr std::uint32_t word() const noexcept {
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
           (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
  }
  [[nodiscard]] static constexpr Rgba from_word(std::uint32_t w) noexcept {
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
            static_cast<std::uint8_t>(w >> 24)};
  }
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept { return {r, g, b, 255}; }

// A strict reading of "#rrggbb" / "#rrggbbaa" (number sign optional, blanks
// around allowed); the failure text quotes the trimmed input.
std::expected<Rgba, std::string> parse_hex_colour(std::string_view text);
// The reading of a built-in literal: leading "#"s skipped, a bad pair gives
// 0, alpha always 255. Fewer than six characters is a programming error.
Rgba parse_palette_hex(std::string_view text);
// n colours spread evenly along the ramp, ends kept, per-channel linear
// interpolation rounded half away from zero.
std::vector<Rgba> resample_color_ramp(const std::vector<Rgba>& ramp, std::size_t n);
std::vector<Rgba> colormap_from_hex_list(const std::vector<std::string_view>& texts, std::size_t n);

// "#rrggbb" or "#rrggbbaa" (alpha written when not 255), for messages and tests.
std::string hex_text(Rgba c);

}  // namespace skarvel::render

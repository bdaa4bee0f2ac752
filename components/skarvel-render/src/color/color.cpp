/*
 * Turns hex text into colours, blends colours into ramps and writes colours back as hex text.
 * parse_hex_colour reports bad text to its caller as an error string, while parse_palette_hex
 * aborts on text shorter than six digits. colormap_from_hex_list feeds the results of the latter
 * to resample_color_ramp, where lerp_channel blends channel by channel, alpha included. The
 * functions share no state.
 */
#include "skarvel_render/color/color.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text/utf8.hpp"

namespace skarvel::render {

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads s[at] and s[at + 1] unchecked, so the caller must have tested the length. "a3" gives 10 *
// 16 + 3 = 163.
std::optional<std::uint8_t> hex_pair(std::string_view s, std::size_t at) noexcept {
  const int hi = hex_digit(s[at]);
  const int lo = hex_digit(s[at + 1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

std::uint8_t lerp_channel(std::uint8_t a, std::uint8_t b, double t) noexcept {
  const double v = std::round(static_cast<double>(a) + (static_cast<double>(b) - static_cast<double>(a)) * t);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

std::expected<Rgba, std::string> parse_hex_colour(std::string_view text) {
  const std::string shown = base::utf8::trim(text);
  std::string_view rest = shown;
  if (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
  const auto general = [&] { return "'" + shown + "' is not a #rrggbb or #rrggbbaa colour"; };
  if (shown.empty()) return std::unexpected(general());
  if (rest.size() == 6 || rest.size() == 8) {
    Rgba c{0, 0, 0, 255};
    std::uint8_t* ch[4] = {&c.r, &c.g, &c.b, &c.a};
    for (std::size_t i = 0; i < rest.size() / 2; ++i) {
      const auto v = hex_pair(rest, i * 2);
      if (!v) {
        return std::unexpected("'" + shown +
                               (rest.size() == 6 ? "' is not a #rrggbb colour" : "' is not a #rrggbbaa colour"));
      }
      *ch[i] = *v;
    }
    return c;
  }
  return std::unexpected(general());
}

// Strips every leading '#', ignores anything after the sixth digit and reads an undecodable pair
// as 0, so "12zz56" gives 0x12, 0 and 0x56. Alpha is 255.
Rgba parse_palette_hex(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) {
    std::fprintf(stderr, "skarvel-render: palette colour text shorter than six digits (%s:%d)\n", __FILE__, __LINE__);
    std::abort();
  }
  Rgba c{0, 0, 0, 255};
  c.r = hex_pair(text, 0).value_or(0);
  c.g = hex_pair(text, 2).value_or(0);
  c.b = hex_pair(text, 4).value_or(0);
  return c;
}

std::vector<Rgba> resample_color_ramp(const std::vector<Rgba>& ramp, std::size_t n) {
  std::vector<Rgba> out;
  if (n == 0) return out;
  if (ramp.empty()) {
    std::fprintf(stderr, "skarvel-render: empty colour ramp resampled (%s:%d)\n", __FILE__, __LINE__);
    std::abort();
  }
  if (n == 1) return {ramp.front()};
  const std::size_t m = ramp.size();
  if (m == 1) return std::vector<Rgba>(n, ramp.front());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Spreads n samples over m stops so that the first and last samples land on the end stops.
    // With m = 3 and n = 5, i = 1 gives p = 0.5, halfway between stops 0 and 1; i = 4 gives p = 2,
    // where hi is held at 2 and t is 0.
    const double p = static_cast<double>(i) / static_cast<double>(n - 1) * static_cast<double>(m - 1);
    const auto lo = std::min(static_cast<std::size_t>(p), m - 1);
    const std::size_t hi = std::min(lo + 1, m - 1);
    const double t = p - static_cast<double>(lo);
    const Rgba a = ramp[lo];
    const Rgba b = ramp[hi];
    out.push_back(
        {lerp_channel(a.r, b.r, t), lerp_channel(a.g, b.g, t), lerp_channel(a.b, b.b, t), lerp_channel(a.a, b.a, t)});
  }
  return out;
}

std::vector<Rgba> colormap_from_hex_list(const std::vector<std::string_view>& texts, std::size_t n) {
  std::vector<Rgba> ramp;
  ramp.reserve(texts.size());
  for (auto t : texts) ramp.push_back(parse_palette_hex(t));
  return resample_color_ramp(ramp, n);
}

std::string hex_text(Rgba c) {
  char buf[16];
  // Opaque colours drop the alpha digits, and parse_hex_colour puts 255 back, so both forms read
  // back unchanged.
  if (c.a == 255)
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  else
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
  return buf;
}

}  // namespace skarvel::render

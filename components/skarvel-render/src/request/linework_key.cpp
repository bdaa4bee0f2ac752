/*
 * Line layers become two parts for comparing: words holding colours, widths and counts, and all
 * points joined in one run. Points alone don't show where a line ends, so lines of 2 and 3 points
 * match one of 5 until the words are compared too.
 */
#include "skarvel_render/request/linework_key.hpp"

#include <cstring>

namespace skarvel::render {

std::uint64_t rgba_word(Rgba c) {
  // Channels 1, 2, 3, 4 pack to 0x01020304.
  return std::uint64_t{c.r} << 24 | std::uint64_t{c.g} << 16 | std::uint64_t{c.b} << 8 | c.a;
}

void append_linework_words(std::vector<std::uint64_t>& words, const std::vector<LineLayer>& layers) {
  words.push_back(layers.size());
  for (const auto& layer : layers) {
    words.push_back(rgba_word(layer.color));
    words.push_back(layer.width_px);
    words.push_back(layer.lines.size());
    for (const auto& line : layer.lines) words.push_back(line.size());
  }
}

std::vector<XY> joined_points(const std::vector<LineLayer>& layers) {
  std::size_t count = 0;
  for (const auto& layer : layers)
    for (const auto& line : layer.lines) count += line.size();
  std::vector<XY> points;
  points.reserve(count);
  for (const auto& layer : layers)
    for (const auto& line : layer.lines) points.insert(points.end(), line.begin(), line.end());
  return points;
}

bool same_points(std::span<const XY> kept, const std::vector<LineLayer>& layers) {
  // The points' bytes as they lie: x then y of each.
  static_assert(sizeof(XY) == 2 * sizeof(double));
  std::size_t at = 0;
  for (const auto& layer : layers) {
    for (const auto& line : layer.lines) {
      if (line.empty()) continue;
      // The subtraction can't wrap, as at never passes kept.size().
      if (kept.size() - at < line.size()) return false;
      // Bitwise, so 0.0 and -0.0 differ while identical NaNs match.
      if (std::memcmp(kept.data() + at, line.data(), line.size() * sizeof(XY)) != 0) return false;
      at += line.size();
    }
  }
  // Kept points left over mean a mismatch.
  return at == kept.size();
}

}  // namespace skarvel::render

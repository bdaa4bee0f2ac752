// The colour stops of the 24 section palettes and their sampling into ramps.
// Colours are packed RGBA with red in the lowest byte.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "skarvel_cross_section/canvas.hpp"
#include "skarvel_cross_section/products.hpp"

namespace skarvel::section {

using ColorStop = std::pair<float, std::uint32_t>;

std::vector<std::uint32_t> section_palette_colors(SectionPalette palette, std::uint64_t count);
std::vector<std::uint32_t> sample_color_stops(const std::vector<ColorStop>& stops, std::uint64_t count);
std::vector<std::uint32_t> resample_color_table(const std::vector<ColorStop>& table, std::uint64_t count);
// The ramp length the renderer uses for a palette: 33, 25 or 21.
std::uint64_t section_palette_ramp_length(SectionPalette palette);

}  // namespace skarvel::section

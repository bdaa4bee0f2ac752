// The twenty section products, their presentation styles, and the names of
// the 24 section palettes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skarvel::section {

using SectionProduct = std::uint8_t;  // 0..19; kNoProduct = none
using SectionPalette = std::uint8_t;  // 0..23; kNoPalette = none
inline constexpr SectionProduct kNoProduct = 20;
inline constexpr SectionPalette kNoPalette = 24;
inline constexpr SectionProduct kTemperatureProduct = 0;

struct SectionProductStyle {
  std::vector<float> tick_levels;
  std::vector<float> isotherm_levels;
  std::string title;
  std::optional<float> zero_line;
  std::optional<std::pair<float, float>> value_range;
  SectionProduct product = kNoProduct;
  SectionPalette palette = kNoPalette;
};

// Trim, ASCII lower case, '-' and ' ' to '_'.
std::string normalize_section_key(std::string_view text);
SectionProduct parse_section_product(std::string_view text);
SectionProductStyle section_product_style(SectionProduct product);
SectionPalette parse_section_palette(std::string_view text);
SectionPalette palette_from_metadata(const std::map<std::string, std::string>* attributes);
std::string_view section_product_short_title(SectionProduct product);
std::string_view section_product_unit(SectionProduct product);

}  // namespace skarvel::section

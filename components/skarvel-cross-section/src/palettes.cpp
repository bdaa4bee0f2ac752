/*
 * Holds the colour tables of the section palettes and turns them into evenly spaced colour ramps.
 * Palettes 0 to 3 are keyed by data values and are first rescaled to 0..1 by resample_color_table;
 * the others are already stored as fractions. Both kinds end in sample_color_stops, which
 * interpolates between neighbouring stops. The tables are static constants built on first use and
 * returned by reference, while each ramp is a new vector owned by the caller.
 */
#include "skarvel_cross_section/palettes.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace skarvel::section {
namespace {

// Takes 0xRRGGBB and returns opaque 0xAABBGGRR, so red and blue swap places: 0x0f003c becomes
// 0xFF3C000F. Colours elsewhere here are in this packed order.
constexpr std::uint32_t rgb(std::uint32_t hex) {
  return 0xFF000000u | ((hex >> 16) & 0xFFu) | (hex & 0xFF00u) | ((hex & 0xFFu) << 16);
}

// Rows must be in ascending value order, because resample_color_table takes the first and last as
// the ends of the range and the sampler searches forward.
std::vector<ColorStop> value_table(std::initializer_list<std::pair<float, std::uint32_t>> rows) {
  std::vector<ColorStop> out;
  for (auto [v, hex] : rows) out.emplace_back(v, rgb(hex));
  return out;
}

// Gives each colour a position from 0 to 1 by its place in the list. Lists of 7 to 10 colours use
// positions rounded to two decimals, so the second of eight sits at 0.14 and not at 1/7. Replacing
// these with exact fractions would slightly shift the sampled colours.
std::vector<ColorStop> fraction_table(std::initializer_list<std::uint32_t> hexes) {
  static const std::vector<float> p8{0.0f, 0.14f, 0.29f, 0.43f, 0.57f, 0.71f, 0.86f, 1.0f};
  static const std::vector<float> p9{0.0f, 0.12f, 0.25f, 0.38f, 0.5f, 0.62f, 0.75f, 0.88f, 1.0f};
  static const std::vector<float> p7{0.0f, 0.17f, 0.33f, 0.5f, 0.67f, 0.83f, 1.0f};
  static const std::vector<float> p10{0.0f, 0.11f, 0.22f, 0.33f, 0.44f, 0.56f, 0.67f, 0.78f, 0.89f, 1.0f};
  const std::size_t n = hexes.size();
  std::vector<ColorStop> out;
  std::size_t i = 0;
  for (std::uint32_t hex : hexes) {
    float pos = 0.0f;
    switch (n) {
      case 8:
        pos = p8[i];
        break;
      case 9:
        pos = p9[i];
        break;
      case 7:
        pos = p7[i];
        break;
      case 10:
        pos = p10[i];
        break;
      default:
        // Eleven colours land here and sit 0.1 apart. The division needs at least two colours.
        pos = static_cast<float>(i) / static_cast<float>(n - 1);
        break;  // even
    }
    out.emplace_back(pos, rgb(hex));
    ++i;
  }
  return out;
}

// The id is used directly as an array index, so callers must pass 0 to 3; section_palette_colors
// checks this before calling.
const std::vector<ColorStop>& value_palette(SectionPalette id) {
  // The order of these four tables is the palette id, and it must agree with the first four rows
  // of palette_names in products.cpp.
  static const std::vector<ColorStop> tables[4] = {
      value_table({{-80, 0x0f003c},
                   {-65, 0x1e056e},
                   {-50, 0x2d14aa},
                   {-35, 0x1437d2},
                   {-20, 0x0f5feb},
                   {-5, 0x1996fa},
                   {12, 0x28beeb},
                   {24, 0x3cd2d2},
                   {32, 0x50dcbe},
                   {42, 0x6ed28c},
                   {52, 0xaad750},
                   {62, 0xe6d228},
                   {72, 0xffaf14},
                   {82, 0xff820a},
                   {92, 0xf04b0a},
                   {100, 0xd71e0f},
                   {108, 0xaa0a19},
                   {118, 0x730523},
                   {125, 0x460028}}),
      value_table({{-80, 0x643296},
                   {-60, 0x783cb4},
                   {-40, 0x8c50c8},
                   {-20, 0xa06edc},
                   {0, 0xbe96e6},
                   {15, 0xdcc8f0},
                   {32, 0xffffff},
                   {45, 0xfff0c8},
                   {55, 0xffdc96},
                   {65, 0xffc864},
                   {75, 0xffaa46},
                   {85, 0xff8232},
                   {95, 0xf0501e},
                   {105, 0xd2281e},
                   {115, 0xa0143c},
                   {125, 0x5a0a8c}}),
      value_table({{-80, 0x4b0082},
                   {-60, 0x6a00cd},
                   {-40, 0x0000cd},
                   {-20, 0x0000ff},
                   {0, 0x00bfff},
                   {15, 0x00ffff},
                   {32, 0xffff00},
                   {50, 0xffd700},
                   {65, 0xffa500},
                   {80, 0xff4500},
                   {100, 0xff0000},
                   {115, 0xb4003c},
                   {125, 0x5a0a8c}}),
      value_table({{-80, 0xdcdcff}, {-60, 0xb4b4ff}, {-40, 0x8ca0f0}, {-20, 0x648cdc}, {0, 0x3c8ca0},
                   {10, 0x3ca082},  {20, 0x46b46e},  {32, 0x50a050},  {40, 0x8cd28c},  {50, 0xffe18c},
                   {60, 0xffc864},  {70, 0xffaa50},  {80, 0xff8c3c},  {90, 0xff6428},  {100, 0xe63c28},
                   {105, 0xc81e1e}, {110, 0xaa1428}, {115, 0x8c1446}, {120, 0x6e146e}, {125, 0x5a0a8c}}),
  };
  return tables[id];
}

// The number in each table name is the palette id it serves. All the tables are built on the first
// call, whichever id is asked for.
const std::vector<ColorStop>& fraction_palette(SectionPalette id) {
  static const std::vector<ColorStop> t4 = fraction_table(
      {0xffffff, 0xe3f2fd, 0x90caf9, 0x42a5f5, 0x1e88e5, 0x7b1fa2, 0xe91e63, 0xffeb3b, 0xffc107, 0xff9800, 0xf44336});
  static const std::vector<ColorStop> t5 =
      fraction_table({0x996633, 0xb3804d, 0xd9bf80, 0xe6e6b3, 0xb3e6b3, 0x66cc66, 0x33994d, 0x1a6633});
  static const std::vector<ColorStop> t6 = fraction_table(
      {0x5e4fa2, 0x3288bd, 0x66c2a5, 0xabdda4, 0xe6f598, 0xffffbf, 0xfee08b, 0xfdae61, 0xf46d43, 0xd53e4f, 0x9e0142});
  static const std::vector<ColorStop> t7 =
      fraction_table({0xffffd9, 0xedf8b1, 0xc7e9b4, 0x7fcdbb, 0x41b6c4, 0x1d91c0, 0x225ea8, 0x253494, 0x081d58});
  static const std::vector<ColorStop> t8 = fraction_table(
      {0x053061, 0x2166ac, 0x4393c3, 0x92c5de, 0xd1e5f0, 0xf7f7f7, 0xfddbc7, 0xf4a582, 0xd6604d, 0xb2182b, 0x67001f});
  static const std::vector<ColorStop> t9 =
      fraction_table({0xfff7ec, 0xfee8c8, 0xfdd49e, 0xfdbb84, 0xfc8d59, 0xef6548, 0xd7301f, 0xb30000, 0x7f0000});
  static const std::vector<ColorStop> t10 =
      fraction_table({0xf7fbff, 0xdeebf7, 0xc6dbef, 0x9ecae1, 0x6baed6, 0x4292c6, 0x2171b5, 0x08519c, 0x08306b});
  static const std::vector<ColorStop> t11 =
      fraction_table({0xf0fdff, 0xc6f4fa, 0x81e3ee, 0x3ec4d6, 0x1e98ba, 0x3864b0, 0x583a9e, 0x48186c});
  static const std::vector<ColorStop> t12 =
      fraction_table({0xffffff, 0xf0f0f5, 0xd8dce8, 0xb8c4d8, 0x98acc8, 0x7894b8, 0x5878a8, 0x385898});
  static const std::vector<ColorStop> t13 = fraction_table(
      {0x313695, 0x4575b4, 0x74add1, 0xabd9e9, 0xe0f3f8, 0xffffbf, 0xfee090, 0xfdae61, 0xf46d43, 0xd73027, 0xa50026});
  static const std::vector<ColorStop> t14 =
      fraction_table({0x3b4cc0, 0x688aef, 0x98c1ff, 0xc9d7f0, 0xedd1c2, 0xf7a889, 0xe26952, 0xb40426});
  static const std::vector<ColorStop> t15 =
      fraction_table({0xffffff, 0xe3f2fd, 0xbbdefb, 0x64b5f6, 0x2196f3, 0x1565c0, 0x0d47a1});
  static const std::vector<ColorStop> t17 =
      fraction_table({0xe6f3ff, 0x87ceeb, 0x90ee90, 0xffff00, 0xffa500, 0xff4500, 0xff0000, 0x800080});
  static const std::vector<ColorStop> t18 =
      fraction_table({0x2166ac, 0x4393c3, 0x92c5de, 0xd1e5f0, 0xf7f7f7, 0xfddbc7, 0xf4a582, 0xd6604d, 0xb2182b});
  static const std::vector<ColorStop> t19 =
      fraction_table({0x1a9850, 0x66bd63, 0xa6d96a, 0xd9ef8b, 0xfee08b, 0xfdae61, 0xf46d43, 0xd73027, 0xa50026});
  static const std::vector<ColorStop> t20 = fraction_table(
      {0x006837, 0x1a9850, 0x66bd63, 0xa6d96a, 0xd9ef8b, 0xfee08b, 0xfdae61, 0xf46d43, 0xd73027, 0xa50026});
  static const std::vector<ColorStop> t22 = fraction_table(
      {0x543005, 0x8c510a, 0xbf812d, 0xdfc27d, 0xf6e8c3, 0xf5f5f5, 0xc7eae5, 0x80cdc1, 0x35978f, 0x01665e, 0x003c30});
  static const std::vector<ColorStop> t23 =
      fraction_table({0x8b0000, 0xcc0000, 0xff4500, 0xff8c00, 0xffd700, 0xadff2f, 0x32cd32, 0x228b22});
  switch (id) {
    case 4:
      return t4;
    case 5:
      return t5;
    case 6:
      return t6;
    case 8:
    // Palettes 8 and 16 share one diverging table, so a change to t8 alters both.
    case 16:
      return t8;
    case 9:
      return t9;
    case 10:
      return t10;
    case 11:
      return t11;
    case 12:
      return t12;
    case 13:
      return t13;
    case 14:
      return t14;
    case 15:
      return t15;
    case 17:
      return t17;
    case 18:
      return t18;
    case 19:
      return t19;
    case 20:
      return t20;
    case 22:
      return t22;
    case 23:
      return t23;
    default:
      return t7;  // 7, 21 and any id above 23
  }
}

// Picks one byte out of a packed colour; shift is 0 for red, 8 for green, 16 for blue and 24 for
// alpha.
std::uint8_t channel(std::uint32_t c, int shift) { return static_cast<std::uint8_t>((c >> shift) & 0xFFu); }

}  // namespace

// Returns max(count, 2) colours, the first at position 0 and the last at position 1. Stops must be
// sorted by position. No stops give opaque black throughout, and a single stop gives its own
// colour throughout.
std::vector<std::uint32_t> sample_color_stops(const std::vector<ColorStop>& stops, std::uint64_t count) {
  // At least two samples are needed, because the position below divides by n - 1.
  const std::uint64_t n = std::max<std::uint64_t>(count, 2);
  if (stops.empty()) return std::vector<std::uint32_t>(n, 0xFF000000u);
  if (stops.size() == 1) return std::vector<std::uint32_t>(n, stops[0].second);
  std::vector<std::uint32_t> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float g = static_cast<float>(i) / static_cast<float>(n - 1);
    // Positions outside the stops take the nearest end colour, with no extrapolation. This also
    // means that the search below only sees positions strictly inside the range.
    if (g <= stops.front().first) {
      out.push_back(stops.front().second);
      continue;
    }
    if (g >= stops.back().first) {
      out.push_back(stops.back().second);
      continue;
    }
    // Finds the segment holding g. The bound k + 2 < size keeps k + 1 a valid index, and a g that
    // falls exactly on a stop uses the segment ending there, with t = 1.
    std::size_t k = 0;
    while (k + 2 < stops.size() && stops[k + 1].first < g) ++k;
    // The floor is float epsilon, which prevents a division by zero when two stops share a
    // position.
    const float span = std::max(stops[k + 1].first - stops[k].first, 1.1920929e-7f);
    const float t = std::clamp((g - stops[k].first) / span, 0.0f, 1.0f);
    std::uint32_t c = 0;
    // Blends the four bytes separately, alpha included, in plain RGB without gamma. For palette 15
    // with 21 colours, i = 1 gives g = 0.05 and t = 0.05 / 0.17 = 0.294, so red goes from 255
    // towards 227 and rounds to 247.
    for (int shift = 0; shift < 32; shift += 8) {
      const float a = channel(stops[k].second, shift), b = channel(stops[k + 1].second, shift);
      const float v = std::clamp(std::round(a + (b - a) * t), 0.0f, 255.0f);
      c |= static_cast<std::uint32_t>(v) << shift;
    }
    out.push_back(c);
  }
  return out;
}

// Maps the table's first value to 0 and its last to 1, then samples as usual. In a table from -80
// to 125 the value 32 lands at 112 / 205 = 0.546. Only the relative spacing survives, so the
// caller has to pair the ramp with a value range of its own.
std::vector<std::uint32_t> resample_color_table(const std::vector<ColorStop>& table, std::uint64_t count) {
  // Returns early because front() and back() need at least one entry; the sampler then supplies
  // black.
  if (table.empty()) return sample_color_stops(table, count);
  const float a = table.front().first, b = table.back().first;
  // Keeps the division defined when the first and last values are equal, as with a single row.
  const float span = std::max(b - a, 1.1920929e-7f);
  std::vector<ColorStop> stops;
  stops.reserve(table.size());
  for (auto [v, c] : table) stops.emplace_back((v - a) / span, c);
  return sample_color_stops(stops, count);
}

// The single entry point that picks the table kind by id. The limit of 3 must match the number of
// tables in value_palette, and section_palette_ramp_length uses the same split.
std::vector<std::uint32_t> section_palette_colors(SectionPalette palette, std::uint64_t count) {
  if (palette <= 3) return resample_color_table(value_palette(palette), count);
  return sample_color_stops(fraction_palette(palette), count);
}

// Gives the number of colours that suits a palette; it is separate from section_palette_colors,
// which takes any count. The lengths are odd, so one sample falls exactly on the middle of the
// ramp, such as index 10 of 21 at 0.5.
std::uint64_t section_palette_ramp_length(SectionPalette palette) {
  if (palette <= 3) return 33;
  if (palette == 4 || palette == 5 || palette == 14) return 25;
  return 21;
}

}  // namespace skarvel::section

// Colour scales, their discretised form and the per-value lookup.
#pragma once

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "skarvel_contour/levels.hpp"
#include "skarvel_render/color/color.hpp"

namespace skarvel::render {

using Extend = contour::Extend;

inline constexpr std::uint64_t NO_LEVEL_LIMIT = std::numeric_limits<std::uint64_t>::max();

struct ColorScale {
  std::optional<double> transparent_below;
  std::vector<double> levels;
  std::vector<Rgba> colors;
  Extend extend = Extend::Neither;
};

struct DiscretizeSettings {
  std::uint64_t map_subdivisions = 1;
  std::uint64_t map_min_levels = NO_LEVEL_LIMIT;
  std::uint64_t palette_samples = 1;
  std::uint64_t bar_subdivisions = 1;
  std::uint64_t bar_min_levels = NO_LEVEL_LIMIT;
  friend bool operator==(const DiscretizeSettings&, const DiscretizeSettings&) = default;
};

struct DiscreteColormap {
  std::optional<double> transparent_below;
  std::vector<double> levels;
  std::vector<Rgba> colors;
  std::vector<double> bar_levels;
  std::vector<Rgba> bar_colors;
  std::optional<Rgba> under_color;
  std::optional<Rgba> over_color;
  Extend extend = Extend::Neither;
};

std::vector<double> refine_levels(const std::vector<double>& levels, std::uint64_t subdivisions,
                                  std::uint64_t min_levels);
std::vector<Rgba> sample_band_colors(const std::vector<Rgba>& palette, const std::vector<double>& levels);
DiscreteColormap discretize_colormap(const std::vector<Rgba>& colors, const std::vector<double>& levels, Extend extend,
                                     std::optional<double> transparent_below, const DiscretizeSettings& settings);
// The colour of a value; the word 0 means no colour.
Rgba colormap_lookup(const DiscreteColormap& cmap, double x) noexcept;

// colormap_lookup for the many nearby values of one raster: the same
// colours, tried first in the band of the previous value. The band is only
// remembered for levels in ascending order (where it is the one band that
// holds the value). Reads the colour map it was made for, which must
// outlive it and stay unchanged while the cursor is used.
class ColormapCursor {
 public:
  explicit ColormapCursor(const DiscreteColormap& cmap) noexcept;
  // Inlined into the per-pixel loops that call it. The remembered band's
  // bounds and colour are kept in the cursor itself.
  [[gnu::always_inline]] Rgba operator()(double x) noexcept {
    // The remembered band holds x (so x is a number at or above the first
    // level): its colour, unless x lies under the transparency threshold.
    if (band_ != 0 && !(has_threshold_ && x < threshold_) && low_ <= x && x < high_) return colour_;
    return look_up(x);
  }

 private:
  Rgba look_up(double x) noexcept;
  void remember(std::size_t band) noexcept;
  const DiscreteColormap* cmap_;
  bool ascending_ = false;
  bool has_threshold_ = false;
  double threshold_ = 0.0;         // the map's transparent_below
  std::size_t band_ = 0;           // levels[band_ - 1] <= x < levels[band_] when not 0
  double low_ = 0.0, high_ = 0.0;  // levels[band_ - 1], levels[band_]
  Rgba colour_{};                  // the band's colour
};
ColorScale rescale_color_scale(const ColorScale& scale, std::uint64_t subdivisions, std::uint64_t min_levels);

}  // namespace skarvel::render

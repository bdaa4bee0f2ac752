/*
 * Cuts a colour scale into bands and finds the colour of a value. discretize_colormap refines the
 * levels with refine_levels, stretches the colours into a palette and picks a colour per band with
 * sample_band_colors. colormap_lookup then answers single values, and ColormapCursor saves
 * searches on runs of nearby values by remembering the last band. Both settle the outside cases
 * first and share one binary search, which needs ascending levels and at least one colour.
 */
#include "skarvel_render/color/colormap.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace skarvel::render {

std::vector<double> refine_levels(const std::vector<double>& levels, std::uint64_t subdivisions,
                                  std::uint64_t min_levels) {
  const std::size_t n = levels.size();
  if (subdivisions < 2 || n < 2 || n < min_levels) return levels;
  std::vector<double> out;
  out.push_back(levels[0]);
  const double parts = static_cast<double>(subdivisions);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double lo = levels[i];
    const double hi = levels[i + 1];
    const double step = (hi - lo) / parts;
    // Leaves out intervals that do not rise or are not finite, so a repeated level adds nothing:
    // {0, 10, 10, 20} with two subdivisions becomes 0, 5, 10, 15, 20. The negated test also
    // catches NaN.
    if (!(step > 0.0) || !std::isfinite(step)) continue;
    for (std::uint64_t j = 1; j <= subdivisions; ++j) out.push_back(static_cast<double>(j) * step + lo);
  }
  return out;
}

std::vector<Rgba> sample_band_colors(const std::vector<Rgba>& palette, const std::vector<double>& levels) {
  const std::size_t p = palette.size();
  const std::size_t n = levels.size();
  if (p == 0 || n < 2) return {};
  std::vector<Rgba> out(n - 1, palette[0]);
  if (p == 1) return out;
  const double span = levels[n - 1] - levels[0];
  if (!(span > 0.0) || !std::isfinite(span)) return out;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // The lower edge of a band picks its colour, by value and not by index, so uneven levels take
    // uneven steps through the palette. With four colours and levels 0, 10, 20, 40, the bands
    // start at t = 0, 0.25 and 0.5 and take colours 0, 1 and 2.
    const double t = (levels[i] - levels[0]) / span;
    if (!(t > 0.0) || !std::isfinite(t)) {
      out[i] = palette[0];
    } else if (t >= 1.0) {
      out[i] = palette[p - 1];
    } else {
      const auto k = static_cast<std::size_t>(std::floor(t * static_cast<double>(p)));
      out[i] = palette[std::min(k, p - 1)];
    }
  }
  return out;
}

DiscreteColormap discretize_colormap(const std::vector<Rgba>& colors, const std::vector<double>& levels, Extend extend,
                                     std::optional<double> transparent_below, const DiscretizeSettings& settings) {
  DiscreteColormap m;
  m.transparent_below = transparent_below;
  m.extend = extend;
  m.levels = refine_levels(levels, settings.map_subdivisions, settings.map_min_levels);
  m.bar_levels = refine_levels(levels, settings.bar_subdivisions, settings.bar_min_levels);
  if (colors.empty() || m.levels.size() < 2) return m;
  std::vector<Rgba> palette;
  if (colors.size() < 2 || settings.palette_samples < 2) {
    palette = colors;
  } else {
    // Saturates rather than wraps for absurd sample counts; such a ramp
    // could not be allocated anyway.
    const std::uint64_t steps = colors.size() - 1;
    // Keeps the given colours on sample points: three colours and palette_samples 4 give 4 * 2 + 1
    // = 9 entries, with the originals at 0, 4 and 8.
    const std::uint64_t n =
        settings.palette_samples > (UINT64_MAX - 1) / steps ? UINT64_MAX : settings.palette_samples * steps + 1;
    palette = resample_color_ramp(colors, static_cast<std::size_t>(n));
  }
  m.colors = sample_band_colors(palette, m.levels);
  m.bar_colors = sample_band_colors(palette, m.bar_levels);
  if (contour::extends_below(extend)) m.under_color = palette.front();
  if (contour::extends_above(extend)) m.over_color = palette.back();
  return m;
}

namespace {

// The colour of a value at or above the first level, and its band: the
// number of levels <= x found by binary search (levels in ascending order).
std::pair<Rgba, std::size_t> colormap_band(const DiscreteColormap& cmap, double x) noexcept {
  const std::size_t n = cmap.levels.size();
  const std::size_t m = cmap.colors.size();
  std::size_t lo = 0;
  std::size_t len = n;
  // Narrows to the last level at or below x. With levels 0, 10, 20, 30 and x = 25, lo goes to 2
  // and stays there, so c is 3 and the colour is colors[2].
  while (len > 1) {
    const std::size_t half = len / 2;
    if (x >= cmap.levels[lo + half]) lo += half;
    len -= half;
  }
  const std::size_t c = lo + (x >= cmap.levels[lo] ? 1 : 0);
  if (c == n) return {cmap.over_color.value_or(cmap.colors[m - 1]), c};
  return {cmap.colors[std::min(c - 1, m - 1)], c};
}

// The colour of a value with no band to look up: no colour, or the under colour.
std::optional<Rgba> colormap_outside(const DiscreteColormap& cmap, double x) noexcept {
  if (std::isnan(x)) return Rgba{};
  // The threshold comes before the under colour, so a value below both the threshold and the first
  // level gets Rgba{}.
  if (cmap.transparent_below && x < *cmap.transparent_below) return Rgba{};
  if (cmap.levels.empty() || cmap.colors.empty()) return Rgba{};
  if (x < cmap.levels[0]) return cmap.under_color.value_or(Rgba{});
  return std::nullopt;
}

}  // namespace

Rgba colormap_lookup(const DiscreteColormap& cmap, double x) noexcept {
  if (const auto outside = colormap_outside(cmap, x)) return *outside;
  return colormap_band(cmap, x).first;
}

ColormapCursor::ColormapCursor(const DiscreteColormap& cmap) noexcept
    : cmap_(&cmap),
      ascending_(true),
      has_threshold_(cmap.transparent_below.has_value()),
      threshold_(cmap.transparent_below.value_or(0.0)) {
  const std::vector<double>& l = cmap.levels;
  // The neighbour shortcut in look_up is valid only for ordered levels, so a NaN or a falling pair
  // turns it off.
  for (std::size_t i = 0; i < l.size(); ++i)
    ascending_ = ascending_ && !std::isnan(l[i]) && (i == 0 || l[i - 1] <= l[i]);
}

void ColormapCursor::remember(std::size_t band) noexcept {
  const DiscreteColormap& cmap = *cmap_;
  band_ = band;
  if (band == 0) return;
  low_ = cmap.levels[band - 1];
  high_ = cmap.levels[band];
  colour_ = cmap.colors[std::min(band - 1, cmap.colors.size() - 1)];
}

Rgba ColormapCursor::look_up(double x) noexcept {
  const DiscreteColormap& cmap = *cmap_;
  if (const auto outside = colormap_outside(cmap, x)) return *outside;
  const std::size_t n = cmap.levels.size();
  if (band_ != 0) {
    // With the levels in order, levels[b - 1] <= x < levels[b] means exactly
    // b levels are at or below x, the band the search would find: the
    // remembered band and its two neighbours are tried first.
    const std::vector<double>& l = cmap.levels;
    if (l[band_ - 1] <= x) {
      if (x < l[band_]) return colour_;
      if (band_ + 1 < n && x < l[band_ + 1]) {
        remember(band_ + 1);
        return colour_;
      }
    } else if (band_ >= 2 && l[band_ - 2] <= x) {
      remember(band_ - 1);
      return colour_;
    }
  }
  const auto [colour, band] = colormap_band(cmap, x);
  // Band n has no upper level for remember to read, so 0, meaning no remembered band, is stored
  // for it and for unordered levels; the next value that is not outside then takes the full
  // search.
  remember(ascending_ && band < n ? band : 0);
  return colour;
}

ColorScale rescale_color_scale(const ColorScale& scale, std::uint64_t subdivisions, std::uint64_t min_levels) {
  std::vector<double> levels = refine_levels(scale.levels, subdivisions, min_levels);
  bool same = levels.size() == scale.levels.size();
  for (std::size_t i = 0; same && i < levels.size(); ++i) same = levels[i] == scale.levels[i];
  if (same) return scale;
  ColorScale out;
  out.transparent_below = scale.transparent_below;
  out.extend = scale.extend;
  out.levels = std::move(levels);
  const std::size_t m = scale.colors.size();
  // 8 * m - 7 is 8 * (m - 1) + 1, seven blends between neighbouring colours: three colours become
  // 17.
  out.colors = m >= 2 ? resample_color_ramp(scale.colors, 8 * m - 7) : scale.colors;
  return out;
}

}  // namespace skarvel::render

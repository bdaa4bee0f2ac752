#include "skarvel/products/render_rules.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "../../shared_context/env_read.hpp"
#include "skarvel/products/projection_choice.hpp"

namespace skarvel::products {
namespace {

std::size_t mix(std::size_t h, std::uint64_t v) noexcept {
  h ^= static_cast<std::size_t>(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

double round_half_away(double x) { return std::round(x); }

double density(const char* name) {
  auto v = detail::env_number(name);
  if (!v || !std::isfinite(*v) || !(*v > 0.0)) return 1.0;
  return std::clamp(*v, 0.25, 4.0);
}

std::uint64_t clamp_stride(double q, std::uint64_t hi) {
  double r = round_half_away(q);
  if (!(r > 0.0)) r = 0.0;
  if (r > static_cast<double>(hi)) return hi;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(r), 2);
}

}  // namespace

GeoBoundsBits GeoBoundsBits::of(const render::GeoBounds& b) noexcept {
  return {std::bit_cast<std::uint64_t>(b.west), std::bit_cast<std::uint64_t>(b.east),
          std::bit_cast<std::uint64_t>(b.south), std::bit_cast<std::uint64_t>(b.north)};
}

std::size_t ContourCacheKeyHash::operator()(const ContourCacheKey& k) const noexcept {
  return mix(mix(hash_value(k.selector), k.nx), k.ny);
}
std::size_t WindKeyHash::operator()(const WindKey& k) const noexcept {
  std::size_t h = mix(hash_value(k.u), hash_value(k.v));
  for (std::uint64_t w : {k.bounds.west, k.bounds.east, k.bounds.south, k.bounds.north}) h = mix(h, w);
  return h;
}

ChromeKind chrome_kind_for_product(const models::PlotRecipe& recipe, const FieldSelector& fill,
                                   bool contour_from_fill) {
  if (contour_from_fill) return ChromeKind::HeightFill;
  if (recipe.style == models::WeatherStyle::Height) return ChromeKind::UpperAir;
  if (fill.vertical.kind == VerticalKind::IsobaricHpa) return ChromeKind::UpperAir;
  const std::string slug = detail::ascii_lower(recipe.slug);
  for (std::string_view w : {"cape", "cin", "stp", "scp", "ehi", "srh", "shear", "lapse", "uh", "helicity"})
    if (slug.find(w) != std::string::npos) return ChromeKind::Severe;
  return ChromeKind::General;
}

std::uint32_t pressure_contour_smooth_passes_from_env() {
  auto v = detail::env_unsigned("SKARVEL_PRESSURE_CONTOUR_SMOOTH_PASSES");
  // Unset, unparsable, signed with "-" or overflowing: no smoothing.
  if (!v) return 0;
  return std::min<std::uint32_t>(*v, 12);
}

std::vector<float> smooth_mean_5x5(std::span<const float> values, std::size_t nx, std::size_t ny) {
  if (nx == 0 || ny == 0 || values.size() != nx * ny) return std::vector<float>(values.begin(), values.end());
  // Separable window: per row the sums and counts of the finite values within
  // two columns, then per cell the sum of five such row sums (both in single
  // precision).
  std::vector<float> row_sum(values.size());
  std::vector<std::uint8_t> row_count(values.size());
  std::vector<float> v(nx);
  std::vector<std::uint8_t> f(nx);
  for (std::size_t r = 0; r < ny; ++r) {
    const float* in = values.data() + r * nx;
    float* rs = row_sum.data() + r * nx;
    std::uint8_t* rc = row_count.data() + r * nx;
    // Non-finite values count as absent: 0 in the sum, 0 in the count.
    for (std::size_t c = 0; c < nx; ++c) {
      const bool ok = std::isfinite(in[c]);
      v[c] = ok ? in[c] : 0.0f;
      f[c] = ok ? 1 : 0;
    }
    auto edge = [&](std::size_t c) {
      const std::size_t c0 = c >= 2 ? c - 2 : 0;
      const std::size_t c1 = std::min(c + 2, nx - 1);
      float sum = 0.0f;
      std::uint8_t count = 0;
      for (std::size_t cc = c0; cc <= c1; ++cc) {
        sum += v[cc];
        count = static_cast<std::uint8_t>(count + f[cc]);
      }
      rs[c] = sum;
      rc[c] = count;
    };
    if (nx < 5) {
      for (std::size_t c = 0; c < nx; ++c) edge(c);
      continue;
    }
    edge(0);
    edge(1);
    for (std::size_t c = 2; c + 2 < nx; ++c) {
      rs[c] = (((v[c - 2] + v[c - 1]) + v[c]) + v[c + 1]) + v[c + 2];
      rc[c] = static_cast<std::uint8_t>(f[c - 2] + f[c - 1] + f[c] + f[c + 1] + f[c + 2]);
    }
    edge(nx - 2);
    edge(nx - 1);
  }
  std::vector<float> out(values.size());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t r = 0; r < ny; ++r) {
    const std::size_t r0 = r >= 2 ? r - 2 : 0;
    const std::size_t r1 = std::min(r + 2, ny - 1);
    float* o = out.data() + r * nx;
    if (r1 - r0 == 4) {
      const float* s0 = row_sum.data() + r0 * nx;
      const float* s1 = s0 + nx;
      const float* s2 = s1 + nx;
      const float* s3 = s2 + nx;
      const float* s4 = s3 + nx;
      const std::uint8_t* k0 = row_count.data() + r0 * nx;
      const std::uint8_t* k1 = k0 + nx;
      const std::uint8_t* k2 = k1 + nx;
      const std::uint8_t* k3 = k2 + nx;
      const std::uint8_t* k4 = k3 + nx;
      for (std::size_t c = 0; c < nx; ++c) {
        const float sum = (((s0[c] + s1[c]) + s2[c]) + s3[c]) + s4[c];
        const int count = k0[c] + k1[c] + k2[c] + k3[c] + k4[c];
        o[c] = count > 0 ? sum / static_cast<float>(count) : nan;
      }
      continue;
    }
    for (std::size_t c = 0; c < nx; ++c) {
      float sum = 0.0f;
      int count = 0;
      for (std::size_t rr = r0; rr <= r1; ++rr) {
        sum += row_sum[rr * nx + c];
        count += row_count[rr * nx + c];
      }
      o[c] = count > 0 ? sum / static_cast<float>(count) : nan;
    }
  }
  return out;
}

std::optional<ContourOverlay> contour_overlay_for_field(const FieldSelector& selector, std::span<const float> values,
                                                        std::size_t nx, std::size_t ny, ContourOverlayCache& cache) {
  const ContourCacheKey key{selector, nx, ny};
  if (auto hit = cache.find(key)) return *hit;
  std::vector<float> data(values.begin(), values.end());
  if (selector.field == CanonicalField::PressureReducedToMeanSeaLevel) {
    const std::uint32_t passes = pressure_contour_smooth_passes_from_env();
    if (passes >= 1 && nx >= 3 && ny >= 3 && data.size() == nx * ny) {
      for (std::uint32_t p = 0; p < passes; ++p) data = smooth_mean_5x5(data, nx, ny);
    }
  }
  std::optional<ContourOverlay> fresh = pressure_contour_layer(selector, std::move(data));
  return cache.insert(key, std::move(fresh));
}

std::vector<ContourOverlay> recipe_contour_overlays(const models::PlotRecipe& recipe, const LoadedFields& fields,
                                                    ContourOverlayCache& cache) {
  if (!recipe.contour || !recipe.contour->selector || fields.empty()) return {};
  auto it = fields.find(*recipe.contour->selector);
  if (it == fields.end()) return {};
  const SelectedField2D& f = it->second;
  auto o = contour_overlay_for_field(*recipe.contour->selector, f.values, f.grid.shape.nx, f.grid.shape.ny, cache);
  if (!o) return {};
  return {std::move(*o)};
}

double barb_density_from_env() { return density("SKARVEL_BARB_DENSITY"); }
double streamline_density_from_env() { return density("SKARVEL_STREAMLINE_DENSITY"); }

std::pair<std::uint64_t, std::uint64_t> barb_stride_for_domain(const FieldSelector& u, const FieldSelector& v,
                                                               const LatLonGrid& grid, const render::GeoBounds& b,
                                                               BarbStrideCache& cache) {
  const WindKey key{u, v, GeoBoundsBits::of(b)};
  if (auto hit = cache.find(key)) return *hit;
  const std::size_t nx = grid.shape.nx;
  const std::size_t ny = grid.shape.ny;
  const double raw = std::fabs(b.east - b.west);
  const bool full_circle = raw >= 359.0;
  const double w = normalize_lon(b.west);
  const double e = normalize_lon(b.east);
  std::size_t c_min = SIZE_MAX, c_max = 0, r_min = SIZE_MAX, r_max = 0;
  const std::size_t n = std::min({grid.lat_deg.size(), grid.lon_deg.size(), nx * ny});
  if (nx > 0 && ny > 0) {
    for (std::size_t r = 0; r < ny && r * nx < n; ++r) {
      const std::size_t row_end = std::min(nx, n - r * nx);
      const float* lat_row = grid.lat_deg.data() + r * nx;
      const float* lon_row = grid.lon_deg.data() + r * nx;
      for (std::size_t c = 0; c < row_end; ++c) {
        const double lat = lat_row[c];
        const double lon = lon_row[c];
        if (!std::isfinite(lat) || !std::isfinite(lon)) continue;
        if (!(b.south <= lat && lat <= b.north)) continue;
        if (!full_circle) {
          const double x = normalize_lon(lon);
          const bool inside = w <= e ? (x >= w && x <= e) : (x >= w || x <= e);
          if (!inside) continue;
        }
        c_min = std::min(c_min, c);
        c_max = std::max(c_max, c);
        r_min = std::min(r_min, r);
        r_max = std::max(r_max, r);
      }
    }
  }
  double columns = static_cast<double>(std::max<std::size_t>(nx, 1));
  double rows = static_cast<double>(std::max<std::size_t>(ny, 1));
  if (c_min != SIZE_MAX) {
    columns = static_cast<double>(c_max - c_min + 1);
    rows = static_cast<double>(r_max - r_min + 1);
  }
  const double span_lon = std::min(full_circle ? raw : (e < w ? e + 360.0 - w : e - w), 360.0);
  const double span_lat = std::fabs(b.north - b.south);
  const double d = barb_density_from_env();
  double ax = 23, ay = 14;
  if (span_lon >= 300.0 && span_lat >= 100.0)
    ax = 34, ay = 16;
  else if (!is_conus_box(b) && (span_lat >= 50.0 || span_lon >= 90.0))
    ax = 26, ay = 13;
  else if (span_lon <= 20.0 && span_lat <= 12.0)
    ax = 28, ay = 18;
  const std::pair<std::uint64_t, std::uint64_t> fresh{clamp_stride(columns / (ax * d), 128),
                                                      clamp_stride(rows / (ay * d), 96)};
  return cache.insert(key, fresh);
}

std::pair<std::uint64_t, std::uint64_t> streamline_spacing_for_domain(const FieldSelector& u, const FieldSelector& v,
                                                                      const LatLonGrid& grid,
                                                                      const render::GeoBounds& b,
                                                                      BarbStrideCache& cache) {
  const auto [bx, by] = barb_stride_for_domain(u, v, grid, b, cache);
  const double d = streamline_density_from_env();
  return {clamp_stride(static_cast<double>(bx) / d, 96), clamp_stride(static_cast<double>(by) / d, 64)};
}

std::vector<std::uint8_t> dilate_mask_one_cell(std::span<const std::uint8_t> mask, std::size_t nx, std::size_t ny) {
  std::vector<std::uint8_t> out(mask.size(), 0);
  if (nx == 0 || ny == 0) return out;
  const std::size_t cells = std::min(mask.size(), nx * ny);
  for (std::size_t i = 0; i < cells; ++i) {
    if (mask[i] == 0) continue;
    const std::size_t r = i / nx;
    const std::size_t c = i % nx;
    for (std::size_t rr = r > 0 ? r - 1 : 0; rr <= std::min(r + 1, ny - 1); ++rr)
      for (std::size_t cc = c > 0 ? c - 1 : 0; cc <= std::min(c + 1, nx - 1); ++cc) {
        const std::size_t j = rr * nx + cc;
        if (j < cells) out[j] = 1;
      }
  }
  return out;
}

}  // namespace skarvel::products

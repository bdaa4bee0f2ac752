// Bilinear sampling of a regular latitude-longitude source at latitudes and
// longitudes in degrees, wrapping in longitude when the source spans the
// globe.
#include <algorithm>
#include <cmath>
#include <vector>

#include "../lib/kernel_support.hpp"
#include "preprocess_cpu/fan_out.hpp"
#include "preprocess_cpu/kernels.hpp"
#include "preprocess_cpu/status.hpp"

namespace nimbra_preprocess {
namespace {

// Non-negative a mod n.
inline std::size_t wrap_mod(std::int64_t a, std::size_t n) {
  const auto m = static_cast<std::int64_t>(n);
  std::int64_t r = a % m;
  if (r < 0) r += m;
  return static_cast<std::size_t>(r);
}

// Where a point falls in the source: the offset of its row, the two
// columns and the fractions.
struct Cell {
  std::size_t row = 0;
  std::size_t c0 = 0;
  std::size_t c1 = 0;
  double ty = 0.0;
  double fx = 0.0;
};

}  // namespace

std::int32_t regular_cyclic_bilinear_f32(const float* src, const double* lat, const double* lon, float* out,
                                         std::size_t n_planes, std::size_t n_lat, std::size_t n_lon,
                                         std::size_t n_points, double lat0, double dlat, double lon0, double dlon,
                                         std::size_t n_threads) {
  if (!src || !lat || !lon || !out) return status::kNullPointer;
  if (n_planes == 0 || n_lat < 2 || n_lon < 2 || n_points == 0 || n_threads == 0) return status::kInvalidArgument;
  const auto total_out = detail::mul(n_planes, n_points);
  if (!detail::mul3(n_planes, n_lat, n_lon) || !total_out) return status::kInvalidArgument;
  // Longitude counts beyond the signed range cannot wrap by index arithmetic;
  // no such source fits in memory anyway.
  if (n_lon > static_cast<std::size_t>(INT64_MAX / 2)) return status::kInvalidArgument;
  const double eff_dlat = (lat0 + dlat) - lat0;
  const double eff_dlon = (lon0 + dlon) - lon0;
  if (eff_dlat == 0.0) return status::kInvalidArgument;
  if (eff_dlon == 0.0) return status::kInvalidArgument;
  const double n_lat_d = static_cast<double>(n_lat);
  const double n_lon_d = static_cast<double>(n_lon);
  const bool wraps = std::fabs(std::fabs(eff_dlon * n_lon_d) - 360.0) < 1e-6;
  const std::size_t plane_size = n_lat * n_lon;

  // Points are taken in ascending order in blocks: the block's coordinates
  // are checked and its cells located up to its first point outside the
  // source, then every plane is sampled for those points, one plane at a
  // time. On failure exactly the points before the failing one hold all
  // their planes, as with a point-by-point sweep.
  auto locate = [&](std::size_t i, Cell& cell) {
    const double la = lat[i];
    const double lo = lon[i];
    if (!std::isfinite(la) || !std::isfinite(lo)) return false;
    const double t = (la - lat0) / eff_dlat;
    if (t < 0.0 || t > n_lat_d - 1.0) return false;
    double u = (lo - lon0) / eff_dlon;
    if (wraps) {
      u = std::fmod(u, n_lon_d);
      if (u < 0.0) u += n_lon_d;
      const std::int64_t H = detail::floor_to_int(u);
      cell.c0 = wrap_mod(H, n_lon);
      cell.c1 = wrap_mod(H + 1, n_lon);
      cell.fx = u - static_cast<double>(H);
    } else {
      if (u < 0.0 || u > n_lon_d - 1.0) return false;
      cell.c0 = detail::clamp_index(detail::floor_to_int(u), n_lon - 1);
      cell.c1 = cell.c0 + 1;
      cell.fx = u - static_cast<double>(cell.c0);
    }
    const std::size_t r = detail::clamp_index(detail::floor_to_int(t), n_lat - 1);
    cell.row = r * n_lon;
    cell.ty = t - static_cast<double>(r);
    return true;
  };

  StatusWord word;
  fan_out_rows(n_points, n_threads, [&](std::size_t begin, std::size_t end) {
    constexpr std::size_t kBlock = 2048;
    std::vector<Cell> cells(std::min(kBlock, end - begin));
    for (std::size_t b = begin; b < end; b += kBlock) {
      if (word.load() != 0) return;
      const std::size_t e = std::min(end, b + kBlock);
      std::size_t m = b;
      while (m < e && locate(m, cells[m - b])) ++m;
      for (std::size_t k = 0; k < n_planes; ++k) {
        const float* plane = src + k * plane_size;
        float* dst = out + k * n_points;
        for (std::size_t i = b; i < m; ++i) {
          const Cell& c = cells[i - b];
          const float* p0 = plane + c.row;
          const float* p1 = p0 + n_lon;
          const double ty = c.ty;
          const double fx = c.fx;
          const double v =
              ty * fx * static_cast<double>(p1[c.c1]) + ((1.0 - ty) * fx * static_cast<double>(p0[c.c1]) +
                                                         (1.0 - ty) * (1.0 - fx) * static_cast<double>(p0[c.c0]) +
                                                         ty * (1.0 - fx) * static_cast<double>(p1[c.c0]));
          dst[i] = static_cast<float>(v);
        }
      }
      if (m < e) {
        word.fail(status::kOutsideGrid);
        return;
      }
    }
  });
  if (const std::int32_t s = word.load(); s != 0) return s;
  if (!detail::all_finite(out, *total_out, n_threads)) return status::kInvalidValue;
  return status::kOk;
}

}  // namespace nimbra_preprocess

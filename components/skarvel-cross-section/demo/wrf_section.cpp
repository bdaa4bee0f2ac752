/*
 * Builds a pressure-level temperature section from the first time of a WRF file. The horizontal
 * grid is treated as a plane in projected coordinates: three corner points give its two step
 * vectors, and inverting them turns a latitude and longitude into a fractional grid index. Each
 * path sample becomes one column, read from the model levels at that index and then interpolated
 * to the requested pressures. Ground height and surface pressure are read at the same index, so
 * the terrain lines up with the columns. Failures come back as text, and nothing partial is
 * returned.
 */
#include "wrf_section.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "morvent/variables.hpp"
#include "skarvel_render/map/projection.hpp"

namespace skarvel::section::demo {
namespace sr = skarvel::render;

namespace {

// Computes a variable for time 0 and moves its data out; the error text carries the variable's
// name, so the caller can pass it on unchanged.
std::expected<std::vector<double>, std::string> diagnostic(const morvent::WrfFile& f, const char* name) {
  auto v = morvent::getvar(f, name, 0, morvent::ComputeOpts{});
  if (!v) return std::unexpected(std::string("cannot compute ") + name + ": " + v.error().message());
  return std::move(v->data);
}

// Bilinear value of a 2-D plane (nx fastest) at fractional grid index (i, j).
double bilinear(const double* plane, std::uint64_t nx, std::uint64_t ny, double i, double j) {
  // A point outside the grid takes the value of the nearest edge instead of reading out of bounds.
  // Both sizes must be at least 1, or nx - 1 wraps.
  i = std::clamp(i, 0.0, static_cast<double>(nx - 1));
  j = std::clamp(j, 0.0, static_cast<double>(ny - 1));
  const auto i0 = static_cast<std::uint64_t>(std::floor(i)), j0 = static_cast<std::uint64_t>(std::floor(j));
  // On the last column or row the upper neighbour collapses onto the lower one. With nx = 10 and i
  // = 9, i0 and i1 are both 9 and the weight a is 0.
  const std::uint64_t i1 = std::min(i0 + 1, nx - 1), j1 = std::min(j0 + 1, ny - 1);
  const double a = i - static_cast<double>(i0), b = j - static_cast<double>(j0);
  return (1 - a) * (1 - b) * plane[j0 * nx + i0] + a * (1 - b) * plane[j0 * nx + i1] +
         (1 - a) * b * plane[j1 * nx + i0] + a * b * plane[j1 * nx + i1];
}

}  // namespace

std::expected<WrfSection, std::string> wrf_temperature_section(const morvent::WrfFile& f, const GeoPoint& a,
                                                               const GeoPoint& b, std::uint64_t count,
                                                               const std::vector<double>& levels) {
  const std::uint64_t nx = f.nx, ny = f.ny, nz = f.nz, n2 = nx * ny;
  // The step vectors divide by nx - 1 and ny - 1, and the vertical search needs a pair of levels.
  if (nx < 2 || ny < 2 || nz < 2) return std::unexpected("the file's grid is too small for a section");
  auto lat = morvent::read_var(f, "XLAT", 0), lon = morvent::read_var(f, "XLONG", 0);
  auto psfc = morvent::read_var(f, "PSFC", 0);
  if (!lat || !lon || !psfc) return std::unexpected("cannot read XLAT, XLONG or PSFC");
  TESSOR_ASSIGN_OR_RETURN(auto tc, diagnostic(f, "tc"));
  TESSOR_ASSIGN_OR_RETURN(auto pres, diagnostic(f, "pressure"));
  TESSOR_ASSIGN_OR_RETURN(auto ter, diagnostic(f, "terrain"));
  // The loops below index these arrays by n2 and nz without further checks, so the sizes must
  // agree first.
  if (lat->size() != n2 || lon->size() != n2 || psfc->size() != n2 || ter.size() != n2 || tc.size() != n2 * nz ||
      pres.size() != n2 * nz)
    return std::unexpected("unexpected variable shapes");

  // Grid index of a point: the WRF grid is regular in its own Lambert
  // projection, so the index is linear in projected coordinates.
  auto t1 = morvent::global_attr_f64(f, "TRUELAT1"), t2 = morvent::global_attr_f64(f, "TRUELAT2");
  auto stand = morvent::global_attr_f64(f, "STAND_LON"), cen = morvent::global_attr_f64(f, "MOAD_CEN_LAT");
  auto proj = morvent::global_attr_i32(f, "MAP_PROJ");
  // MAP_PROJ 1 is Lambert conformal in WRF; the four other attributes feed the projection built
  // next.
  if (!t1 || !t2 || !stand || !cen || !proj || *proj != 1)
    return std::unexpected("the demo reads Lambert conformal files only");
  std::vector<float> lat32(lat->begin(), lat->end()), lon32(lon->begin(), lon->end());
  sr::ProjectedMapOptions popt;
  popt.projection = sr::ProjectionTemplate{
      static_cast<std::uint8_t>(sr::ProjectionKind::LambertConformal), 0, {*t1, *t2, *stand, *cen}};
  TESSOR_ASSIGN_OR_RETURN(auto tr, sr::build_projected_map(lat32, lon32, popt));
  const auto& L = *lat;
  const auto& G = *lon;
  const auto p00 = sr::project_lat_lon(tr, L[0], G[0]);
  const auto p10 = sr::project_lat_lon(tr, L[nx - 1], G[nx - 1]);
  const auto p01 = sr::project_lat_lon(tr, L[(ny - 1) * nx], G[(ny - 1) * nx]);
  // (ex0, ex1) is the projected displacement of one step in i, and (ey0, ey1) that of one step in
  // j, each averaged over a whole grid edge.
  const double ex0 = (p10.first - p00.first) / static_cast<double>(nx - 1);
  const double ex1 = (p10.second - p00.second) / static_cast<double>(nx - 1);
  const double ey0 = (p01.first - p00.first) / static_cast<double>(ny - 1);
  const double ey1 = (p01.second - p00.second) / static_cast<double>(ny - 1);
  const double det = ex0 * ey1 - ex1 * ey0;
  // A zero determinant means the two step vectors are parallel, so no unique grid index exists and
  // the division below would fail.
  if (!std::isfinite(det) || det == 0.0) return std::unexpected("degenerate grid projection");

  auto path = new_section_path({a, b});
  if (!path) return std::unexpected(path.error().message());
  auto sampling = sample_path_evenly(*path, count);
  if (!sampling) return std::unexpected(sampling.error().message());
  auto axis = new_vertical_axis(levels, VerticalKind::Pressure, true, HeightUnits::Unspecified);
  if (!axis) return std::unexpected(axis.error().message());

  WrfSection out;
  const std::size_t ncol = sampling->points.size(), nlev = levels.size();
  std::vector<double> distances, ground_p, ground_h;
  // Stored level by level, with the column varying fastest. Cells start as NaN and stay so where
  // no pair of model levels brackets the pressure, such as below the lowest model level.
  std::vector<float> values(ncol * nlev, std::numeric_limits<float>::quiet_NaN());
  std::vector<double> col_p(nz), col_t(nz);
  for (std::size_t c = 0; c < ncol; ++c) {
    const auto& pt = sampling->points[c];
    distances.push_back(pt.distance_km);
    const auto pp = sr::project_lat_lon(tr, pt.lat, pt.lon);
    const double dx = pp.first - p00.first, dy = pp.second - p00.second;
    // Solves gi * ex + gj * ey = (dx, dy) by Cramer's rule. With ex = (3, 0), ey = (0, 3) and an
    // offset of (6, 9), det is 9, gi = 18 / 9 = 2 and gj = 27 / 9 = 3.
    const double gi = (dx * ey1 - dy * ey0) / det, gj = (ex0 * dy - ex1 * dx) / det;
    // Recorded before any clamping, so an index outside the grid shows that the column was filled
    // from edge values.
    out.grid_index.emplace_back(gi, gj);
    for (std::uint64_t k = 0; k < nz; ++k) {
      col_p[k] = bilinear(pres.data() + k * n2, nx, ny, gi, gj);
      col_t[k] = bilinear(tc.data() + k * n2, nx, ny, gi, gj);
    }
    // PSFC is in Pa; dividing by 100 gives hPa, so 100000 becomes 1000.
    ground_p.push_back(bilinear(psfc->data(), nx, ny, gi, gj) / 100.0);
    ground_h.push_back(bilinear(ter.data(), nx, ny, gi, gj));
    // Pressure falls with model level: interpolate linearly in log p.
    for (std::size_t r = 0; r < nlev; ++r) {
      const double lp = std::log(levels[r]);
      for (std::uint64_t k = 0; k + 1 < nz; ++k) {
        const double pa = col_p[k], pb = col_p[k + 1];
        // Written as a negated test so that a NaN pressure also skips the pair.
        if (!(levels[r] <= pa && levels[r] >= pb)) continue;
        const double la = std::log(pa), lb = std::log(pb);
        // Equal pressures would give 0 / 0, so the lower level is used. For 700 between 1000 and
        // 500, w = ln 0.7 / ln 0.5, about 0.515; temperatures of 10 and -20 then give about -5.4.
        const double w = la == lb ? 0.0 : (lp - la) / (lb - la);
        values[r * ncol + c] = static_cast<float>(col_t[k] + w * (col_t[k + 1] - col_t[k]));
        // The first bracketing pair from the bottom wins.
        break;
      }
    }
  }
  auto section = new_scalar_section(distances, std::move(*axis), std::move(values));
  if (!section) return std::unexpected(section.error().message());
  auto terrain = new_terrain_profile(distances, ground_h);
  if (!terrain) return std::unexpected(terrain.error().message());
  // Must be set before the profile is moved into the section on the next line.
  terrain->surface_pressure_hpa = ground_p;
  auto with = with_terrain(std::move(*section), std::move(*terrain));
  if (!with) return std::unexpected(with.error().message());
  out.section = std::move(*with);
  return out;
}

}  // namespace skarvel::section::demo

// The geography sampler: padded grid, corner meshes, cell-centre source
// positions and the source block that covers the domain.
#include "landbase/sampler.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "landbase/projection32.hpp"

namespace landbase {

namespace {

// Serves two roles: the direction argument that makes std::nextafter step upward (negated:
// downward), and, in its double form, the starting value for the minimum and maximum searches.
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kInf = std::numeric_limits<double>::infinity();

float next_float_up(float v) { return std::nextafter(v, kInfF); }
float next_float_down(float v) { return std::nextafter(v, -kInfF); }

// fmod normalised into [0, 360): +0 for a zero remainder, +360 below zero.
double positive_fmod(double a) {
  // std::fmod keeps the sign of its first argument, so -10 gives -10 and is shifted to 350. For
  // -360 it gives -0.0, which the equality test replaces with +0.
  double r = std::fmod(a, 360.0);
  if (r == 0) r = 0.0;
  if (r < 0) r += 360.0;
  return r;
}

// Source column of a longitude in double precision (wrapping or not).
double source_x(double lon, const GeogIndex& ix, const GeogDataset& ds) {
  const auto n = static_cast<double>(ds.nx_global);
  // The column is the eastward distance from known_lon divided by dx, counted from known_x. Past
  // the last column's outer edge it goes back to the start: with dx=1, known_x=1 and n=360, a
  // distance of 359.7 gives 360.7 and then 0.7.
  if (ds.wraps_x) {
    const double a = positive_fmod(lon - ix.known_lon);
    double x = a / ix.dx + ix.known_x;
    if (x >= n + 0.5) x = x - n;
    return x;
  }
  // Adding 180 before the fmod and subtracting it afterwards gives a signed distance in place of
  // an eastward one. A longitude 10 degrees west of known_lon becomes 170, then -10, so it lands
  // left of known_x rather than 350 degrees to the right.
  const double a = positive_fmod(lon - ix.known_lon + 180);
  return (a - 180) / ix.dx + ix.known_x;
}

}  // namespace

// Measures how far v lies from its own float rounding, in units of the gap to the next float away
// from zero. A value a quarter gap above 1.0 gives 0.25. NaN is returned when the float is
// infinite or NaN, and since comparisons with NaN are false, the range tests on the result then
// fail.
double rounding_offset(double v) {
  const auto f = static_cast<float>(v);
  if (std::isinf(f) || std::isnan(f)) return std::numeric_limits<double>::quiet_NaN();
  float a = 0;
  if (f == 0.0f) {
    a = std::numeric_limits<float>::denorm_min();
  } else {
    a = std::nextafter(f, std::signbit(f) ? -kInfF : kInfF);
  }
  const float s = std::fabs(a - f);
  if (s == 0.0f) return 0.0;
  return (v - static_cast<double>(f)) / static_cast<double>(s);
}

// Counts the representable floats between two values of the same sign by subtracting their bit
// patterns. The result is positive when a is farther from zero, so for negative inputs the sign
// runs opposite to numeric order. Subtracting as unsigned avoids signed overflow.
std::int32_t bit_distance(float a, float b) {
  const auto x = std::bit_cast<std::uint32_t>(a);
  const auto y = std::bit_cast<std::uint32_t>(b);
  return static_cast<std::int32_t>(x - y);
}

// Moves each single precision longitude up by 0, 4 or 8 floats, depending on its distance d from
// the rounded double precision value. Between -2 and 2 it takes four steps; at exactly -2 or 2 the
// rounding offset decides, with -0.05 as the limit. So d=2 gives 8 steps at offset 0 but 4 at
// -0.1. The steps go towards +infinity for negative longitudes too.
std::vector<float> fine_lambert_longitudes(const std::vector<float>& lon32, const std::vector<double>& lon64) {
  const std::size_t n = std::min(lon32.size(), lon64.size());
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto f = static_cast<float>(lon64[i]);
    const double o = rounding_offset(lon64[i]);
    const std::int32_t d = bit_distance(lon32[i], f);
    int steps = 4;
    if (d < -2 || (d == -2 && o < -0.05)) {
      steps = 0;
    } else if (d > 2 || (d == 2 && o >= -0.05)) {
      steps = 8;
    }
    float v = lon32[i];
    for (int k = 0; k < steps; ++k) v = next_float_up(v);
    out[i] = v;
  }
  return out;
}

// Checks every input length before indexing, then derives the centre values and snap flags that
// cell_center_source_positions reads. The corner arrays arrive by value and are moved in
// unchanged; domain_source_bounds uses them.
Result<CornerMesh> build_corner_mesh(std::size_t pnx, std::size_t pny, const std::vector<float>& lat32,
                                     const std::vector<float>& lon32, const std::vector<double>& lat64,
                                     const std::vector<double>& lon64, std::vector<float> lat_c,
                                     std::vector<double> lon_c, bool lambert, double dx) {
  const std::size_t cells = pnx * pny;
  const std::size_t corners = (pnx + 1) * (pny + 1);
  const std::pair<const char*, std::size_t> centre[] = {
      {"lat32", lat32.size()}, {"lon32", lon32.size()}, {"lat64", lat64.size()}, {"lon64", lon64.size()}};
  for (const auto& [name, n] : centre) {
    if (n != cells) return invalid(fmt::format("sampler mesh input {} has {} points, expected {}", name, n, cells));
  }
  if (lat_c.size() != corners) {
    return invalid(fmt::format("sampler corner mesh lat_c has {} points, expected {}", lat_c.size(), corners));
  }
  if (lon_c.size() != corners) {
    return invalid(fmt::format("sampler corner mesh lon_c has {} points, expected {}", lon_c.size(), corners));
  }
  CornerMesh m;
  m.pnx = pnx;
  m.pny = pny;
  m.lat.resize(cells);
  m.lat_down.resize(cells);
  const bool fine = lambert && dx < 1000;
  for (std::size_t i = 0; i < cells; ++i) {
    // On a Lambert grid with dx below 1000 the centre latitude is lowered by one float. lat_down
    // then sits one float below whichever value was stored, so the fine case ends two floats below
    // lat32.
    m.lat[i] = fine ? next_float_down(lat32[i]) : lat32[i];
    m.lat_down[i] = next_float_down(m.lat[i]);
  }
  if (fine) {
    m.lon_is_f32 = true;
    m.lon32 = fine_lambert_longitudes(lon32, lon64);
  } else {
    m.lon64 = lon64;
  }
  m.lon_snap.assign(cells, false);
  m.lat_snap.assign(cells, false);
  if (lambert) {
    for (std::size_t i = 0; i < cells; ++i) {
      const std::int32_t dl = bit_distance(lon32[i], static_cast<float>(lon64[i]));
      const double ol = rounding_offset(lon64[i]);
      // The flag needs a distance of exactly two floats and an offset from -0.15 to -0.05:
      // distance 2 with offset -0.1 sets it, offset -0.2 doesn't. It is computed from the
      // unshifted lon32, not from the stepped longitudes.
      m.lon_snap[i] = (dl == -2 || dl == 2) && ol >= -0.15 && ol <= -0.05;
      const double oa = rounding_offset(lat64[i]);
      m.lat_snap[i] = bit_distance(m.lat_down[i], static_cast<float>(lat64[i])) == 4 && oa >= 0.38 && oa <= 0.41;
    }
  }
  m.lat_c = std::move(lat_c);
  m.lon_c = std::move(lon_c);
  return m;
}

// Builds the padded grid in both precisions and hands the arrays to build_corner_mesh. With
// e_we=6, e_sn=5 and a halo of 3 there are 5 x 4 interior cells, 11 x 10 padded cells and 12 x 11
// corners.
Result<GeographySampler> new_geography_sampler(std::shared_ptr<const ModelGrid> grid, std::size_t halo) {
  const GridSpec& s = grid->spec;
  // Must come before the casts below, because a negative extent would turn into a huge unsigned
  // count.
  TESSOR_TRY(check_grid_usable(s, s.e_we - 1, s.e_sn - 1));
  const auto nx = static_cast<std::uint64_t>(s.e_we - 1);
  const auto ny = static_cast<std::uint64_t>(s.e_sn - 1);
  const auto pad = base::checked_mul<std::uint64_t>(halo, 2);
  const auto pnx = pad.and_then([&](std::uint64_t p) { return base::checked_add(p, nx); });
  const auto pny = pad.and_then([&](std::uint64_t p) { return base::checked_add(p, ny); });
  // An overflow in any earlier step leaves an empty optional, which ends in the same error as a
  // count above the limit. There are more corners than cells, so this one limit bounds both
  // allocations.
  const auto corners = (pnx && pny) ? base::checked_mul(*pnx + 1, *pny + 1) : std::nullopt;
  if (!corners || *corners > kMaxSourceValues) {
    return invalid(fmt::format("a halo of {} cells makes a padded grid too large to sample", halo));
  }
  const std::size_t cells = *pnx * *pny;
  Projection32 p = build_projection32(*grid);
  if (s.dx < 1000) p.refine(*grid);
  const auto h = static_cast<double>(halo);
  std::vector<float> lat32(cells), lon32(cells), lat_c((*pnx + 1) * (*pny + 1));
  std::vector<double> lat64(cells), lon64(cells), lon_c(lat_c.size());
  const std::size_t w = *pnx;
  for (std::size_t r = 0; r < *pny; ++r) {
    for (std::size_t j = 0; j < w; ++j) {
      // Centres use 1-based grid coordinates, so the first interior cell is 1 and the halo runs
      // below it. With a halo of 3, j=0 gives -2 and j=3 gives 1.
      const double x = static_cast<double>(j) + 1 - h;
      const double y = static_cast<double>(r) + 1 - h;
      const auto [la, lo] = p.grid_to_lat_lon(static_cast<float>(x), static_cast<float>(y));
      lat32[r * w + j] = la;
      lon32[r * w + j] = lo;
      const auto [la64, lo64] = grid_to_lat_lon(*grid, x, y);
      lat64[r * w + j] = la64;
      lon64[r * w + j] = lo64;
    }
  }
  for (std::size_t m = 0; m <= *pny; ++m) {
    for (std::size_t k = 0; k <= w; ++k) {
      // Corners sit half a cell before the centres, so corners k and k+1 enclose centre k.
      // Latitudes come from the single precision projection and longitudes from the double
      // precision one.
      const double x = static_cast<double>(k) + 0.5 - h;
      const double y = static_cast<double>(m) + 0.5 - h;
      lat_c[m * (w + 1) + k] = p.grid_to_lat_lon(static_cast<float>(x), static_cast<float>(y)).first;
      lon_c[m * (w + 1) + k] = grid_to_lat_lon(*grid, x, y).second;
    }
  }
  TESSOR_ASSIGN_OR_RETURN(auto mesh, build_corner_mesh(*pnx, *pny, lat32, lon32, lat64, lon64, std::move(lat_c),
                                                       std::move(lon_c), s.kind == GridKind::Lambert, s.dx));
  GeographySampler out;
  out.mesh = std::move(mesh);
  out.dx = s.dx;
  // s refers into the grid object. Moving the shared pointer keeps that object alive in out, so
  // the reference stays valid.
  out.grid = std::move(grid);
  out.halo = halo;
  out.nx = nx;
  out.ny = ny;
  out.pnx = *pnx;
  out.pny = *pny;
  return out;
}

SourcePositions cell_center_source_positions(const GeographySampler& s, const GeogDataset& ds) {
  const GeogIndex& ix = ds.index;
  const std::size_t cells = s.pnx * s.pny;
  SourcePositions out;
  out.xs.resize(cells);
  out.ys.resize(cells);
  if (s.dx >= 1000) {
    for (std::size_t i = 0; i < cells; ++i) {
      out.xs[i] = source_x(s.mesh.lon_f64(i), ix, ds);
      out.ys[i] = (static_cast<double>(s.mesh.lat[i]) - ix.known_lat) / ix.dy + ix.known_y;
    }
    return out;
  }
  out.single = true;
  // The georeference is rounded to float up front, because one double operand would promote the
  // whole expression and change the rounding that the snap tests depend on.
  const auto klon = static_cast<float>(ix.known_lon);
  const auto klat = static_cast<float>(ix.known_lat);
  const auto dx = static_cast<float>(ix.dx);
  const auto dy = static_cast<float>(ix.dy);
  const auto kx = static_cast<float>(ix.known_x);
  const auto ky = static_cast<float>(ix.known_y);
  const auto t = static_cast<float>(ix.tile_y);
  const auto n = static_cast<float>(ds.nx_global);
  for (std::size_t i = 0; i < cells; ++i) {
    const float ya = (s.mesh.lat[i] - klat) / dy + ky;
    const float yb = (s.mesh.lat_down[i] - klat) / dy + ky;
    const float a = std::nearbyint(ya);
    // If a whole row number lies strictly between the positions of the two neighbouring latitudes,
    // and less than 0.002 below the upper one, a flagged cell takes the lower position.
    const bool s1 = s.mesh.lat_snap[i] && ya > a && a > yb && ya - a < 0.002f;
    // Finds the nearest tile edge, which lies half a row past a multiple of tile_y. With t=20,
    // ya=20.501 gives b=20.5. Crossing such an edge picks the lower position without needing a
    // flag.
    const float b = std::floor((ya - 0.5f) / t + 0.5f) * t + 0.5f;
    const bool s2 = ya > b && b > yb && ya - b < 0.002f;
    const float y = (s1 || s2) ? yb : ya;
    float x = (s.mesh.lon_f32(i) - klon) / dx + kx;
    const float d = std::nearbyint(x);
    // A flagged column just short of a whole number, such as 41.997, becomes the first float above
    // 42. This runs before the wrap, so the wrapped value includes it.
    if (d - x > 0.0f && d - x < 0.0045f && s.mesh.lon_snap[i]) x = next_float_up(d);
    if (ds.wraps_x) {
      // The longitude difference was not reduced by fmod here, so both ends need a shift. With
      // n=360, 0.3 becomes 360.3 and 360.6 becomes 0.6.
      if (x < 0.5f) x = x + n;
      if (x >= n + 0.5f) x = x - n;
    }
    out.xs[i] = x;
    out.ys[i] = y;
  }
  return out;
}

// Uses cell corners rather than centres, so the block reaches the outer edges of the padded grid.
// NaN positions are ignored.
SourceBounds domain_source_bounds(const GeographySampler& s, const GeogDataset& ds, std::int64_t margin) {
  const GeogIndex& ix = ds.index;
  const std::size_t n = std::min(s.mesh.lat_c.size(), s.mesh.lon_c.size());
  std::vector<double> xs(n), ys(n);
  for (std::size_t j = 0; j < n; ++j) {
    xs[j] = source_x(s.mesh.lon_c[j], ix, ds);
    ys[j] = (static_cast<double>(s.mesh.lat_c[j]) - ix.known_lat) / ix.dy + ix.known_y;
  }
  auto min_max = [](const std::vector<double>& v) {
    double lo = kInf, hi = -kInf;
    for (double x : v) {
      if (std::isnan(x)) continue;
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    return std::pair{lo, hi};
  };
  if (ds.wraps_x) {
    const auto [lo, hi] = min_max(xs);
    const auto half = 0.5 * static_cast<double>(ds.nx_global);
    // A span over half the globe means the domain crosses the seam. With 360 columns, positions
    // 358 and 3 become 358 and 363, a short run across the seam instead of nearly the whole width.
    // x_end may therefore exceed nx_global.
    if (hi - lo > half) {
      for (double& x : xs) {
        if (x < half) x += static_cast<double>(ds.nx_global);
      }
    }
  }
  const auto [xmin, xmax] = min_max(xs);
  const auto [ymin, ymax] = min_max(ys);
  auto sat_add = [](std::int64_t a, std::int64_t b) {
    return base::checked_add(a, b).value_or(b < 0 ? INT64_MIN : INT64_MAX);
  };
  SourceBounds b;
  b.x_start = sat_add(saturating_i64(std::floor(xmin)), -margin);
  b.x_end = sat_add(saturating_i64(std::ceil(xmax)), margin);
  // Rows are clamped to 1..ny_global, whereas columns keep their margin past either end. A ymin of
  // 2.3 with margin 3 gives -1 and is raised to 1.
  b.y_start = std::max<std::int64_t>(sat_add(saturating_i64(std::floor(ymin)), -margin), 1);
  b.y_end = std::min(sat_add(saturating_i64(std::ceil(ymax)), margin), ds.ny_global);
  return b;
}

Result<SourceWindow> domain_source_window(const GeographySampler& s, const GeogDataset& ds, std::int64_t margin) {
  const SourceBounds b = domain_source_bounds(s, ds, margin);
  return load_geog_window(ds, b.x_start, b.x_end, b.y_start, b.y_end, 0, ds.planes());
}

}  // namespace landbase

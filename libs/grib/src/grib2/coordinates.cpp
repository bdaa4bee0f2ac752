// GRIB2 grid-point coordinates: regular, rotated and Gaussian latitude /
// longitude grids, Mercator, polar stereographic, Lambert conformal, space
// view and reduced grids; the projected grids on the sphere the message
// declares (grib2_sphere_radius).
//
// Points come in the order the message stores its values: rows of Ni points
// one after another from the first grid point (columns first when scanning
// bit 0x20 is set), each row and column walked in the direction the scanning
// bits 0x80 (-i) and 0x40 (+j) give. Bit 0x10 (alternate rows reversed) does
// not change the coordinates: every row starts over at the first column, as
// ecCodes places them; readers of the values reorder those rows themselves.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "failure.hpp"
#include "grid_geometry.hpp"
#include "memory.hpp"
#include "packel/grib2.hpp"
#include "text.hpp"

namespace packel {
namespace grib2_placement {

using geometry::kPi;
using geometry::kToDeg;
using geometry::kToRad;

constexpr double kEarthRadius = 6371229.0;
// Both arrays of a larger grid would pass 1.6 GB.
constexpr std::uint64_t kMaxPlacedPoints = 100'000'000;
// Gaussian grids of more parallels than this are refused (the finest grids
// in use have a few thousand).
constexpr std::uint32_t kMaxGaussianParallels = 1'000'000;
// Rows of a Gaussian grid times its 2N latitudes. A global grid (4N x 2N
// points) within the placement limit stays well inside it.
constexpr std::uint64_t kMaxGaussianRowWork = 100'000'000;
// How far La1 may lie from the Gaussian latitude it names, in degrees.
constexpr double kGaussianTolerance = 0.002;

// The spheres of shapes 0 and 6, and the radii a declared sphere of shape 1
// may have.
constexpr double kShape0Radius = 6367470.0;
constexpr double kShape6Radius = 6371229.0;
constexpr double kLeastRadius = 6200000.0;
constexpr double kGreatestRadius = 6500000.0;

// Longitudes of templates 0 and 40: [-180, 360].
double adjust_regular(double lon) {
  if (!(std::fabs(lon) < 1e4)) lon = std::fmod(lon, 360.0);
  while (lon > 360) lon -= 360;
  while (lon < -180) lon += 360;
  return lon;
}

// Longitudes of template 1: [-180, 360).
double adjust_rotated(double lon) {
  if (!(std::fabs(lon) < 1e4)) lon = std::fmod(lon, 360.0);
  while (lon < -180) lon += 360;
  while (lon >= 360) lon -= 360;
  return lon;
}

// Longitudes of the projected templates: adjusted once.
double adjust_once(double lon) {
  if (lon > 360) return lon - 360;
  if (lon < -180) return lon + 360;
  return lon;
}

bool column_major(const Grib2Grid& g) { return (g.scan_mode & 0x20) != 0; }

// Index of grid point (i, j), both counted from the first grid point.
std::size_t point_index(std::size_t i, std::size_t j, std::size_t ni, std::size_t nj, bool by_columns) {
  return by_columns ? i * nj + j : j * ni + i;
}

Grib2Coordinates sized(std::size_t count) {
  Grib2Coordinates c;
  detail::reserve_large(c.latitudes, count);
  detail::reserve_large(c.longitudes, count);
  c.latitudes.resize(count);
  c.longitudes.resize(count);
  return c;
}

// Rows of one latitude each and columns of one longitude each.
void fill_separable(Grib2Coordinates& out, std::size_t ni, std::size_t nj, bool by_columns,
                    const std::vector<double>& lat_of_row, const std::vector<double>& lon_of_col) {
  double* lat = out.latitudes.data();
  double* lon = out.longitudes.data();
  if (!by_columns) {
    for (std::size_t j = 0; j < nj; ++j) {
      std::fill_n(lat + j * ni, ni, lat_of_row[j]);
      std::copy(lon_of_col.begin(), lon_of_col.end(), lon + j * ni);
    }
    return;
  }
  for (std::size_t i = 0; i < ni; ++i) {
    std::copy(lat_of_row.begin(), lat_of_row.end(), lat + i * nj);
    std::fill_n(lon + i * nj, nj, lon_of_col[i]);
  }
}

// Every point through place(i, j) -> (lat, lon).
template <class Place>
void fill_points(Grib2Coordinates& out, std::size_t ni, std::size_t nj, bool by_columns, Place&& place) {
  for (std::size_t j = 0; j < nj; ++j) {
    for (std::size_t i = 0; i < ni; ++i) {
      const std::size_t k = point_index(i, j, ni, nj, by_columns);
      const auto [la, lo] = place(i, j);
      out.latitudes[k] = la;
      out.longitudes[k] = lo;
    }
  }
}

// The longitude step of a latitude/longitude row of ni points.
double longitude_step(const Grib2Grid& g, std::uint64_t ni) {
  if (ni < 2) return 0.0;
  const bool i_negative = (g.scan_mode & 0x80) != 0;
  // A missing increment (all ones in the message) is no increment.
  const bool di_valid = !g.dx_missing && std::isfinite(g.dx) && g.dx > 0;
  if (di_valid && i_negative) return -g.dx;
  const double span = (g.lon2 < g.lon1 ? g.lon2 + 360 : g.lon2) - g.lon1;
  if (di_valid && span == 0) return g.dx;
  if (i_negative) {
    // A row running west from Lo1 to Lo2 spans Lo1 - Lo2, taken round the
    // circle when Lo2 lies east of Lo1.
    const double west_span = g.lon1 - (g.lon2 > g.lon1 ? g.lon2 - 360 : g.lon2);
    return -west_span / static_cast<double>(ni - 1);
  }
  return span / static_cast<double>(ni - 1);
}

std::vector<double> longitudes_of_row(const Grib2Grid& g, std::uint64_t ni, double (*adjust)(double)) {
  const double step = longitude_step(g, ni);
  std::vector<double> lon(ni);
  for (std::uint64_t i = 0; i < ni; ++i) lon[i] = adjust(g.lon1 + static_cast<double>(i) * step);
  return lon;
}

std::vector<double> even_latitudes(const Grib2Grid& g, std::uint64_t nj) {
  const double step = nj >= 2 ? (g.lat2 - g.lat1) / static_cast<double>(nj - 1) : 0.0;
  std::vector<double> lat(nj);
  for (std::uint64_t j = 0; j < nj; ++j) lat[j] = g.lat1 + static_cast<double>(j) * step;
  return lat;
}

// The Gaussian latitudes of nj rows from the row nearest La1, running south
// unless La2 lies north of La1.
Result<std::vector<double>> gaussian_latitudes(const Grib2Grid& g, std::uint64_t nj) {
  const std::uint32_t n = g.gaussian_parallels;
  if (n == 0) {
    return std::unexpected(
        parse_fail("Gaussian grid declares N=0 parallels between a pole and the equator; its latitudes cannot be "
                   "placed"));
  }
  if (n > kMaxGaussianParallels) {
    return std::unexpected(parse_fail(
        fmt::format("Gaussian grid declares N={} parallels between a pole and the equator; at most {} are placed", n,
                    kMaxGaussianParallels)));
  }
  geometry::GaussianRows rows(n, g.lat2 > g.lat1);
  double best = 0;
  const std::size_t h = geometry::nearest_gaussian_row(rows, g.lat1, best);
  if (!(best <= kGaussianTolerance)) {
    return std::unexpected(
        parse_fail(fmt::format("Gaussian grid La1={} is not one of the latitudes of N={} (nearest is {})",
                               detail::num(g.lat1), n, detail::num(rows[h]))));
  }
  if (h + nj > rows.size()) {
    return std::unexpected(parse_fail(
        fmt::format("Gaussian grid of {} rows from row {} runs past the {} latitudes of N={}", nj, h, rows.size(), n)));
  }
  // Each latitude is a root of the Legendre polynomial of degree 2N, and
  // every Newton step runs its 2N-term recurrence: rows times latitudes
  // bounds the work, so a short message cannot declare a few columns of
  // very many rows between very many parallels and stall its reader.
  if (nj * rows.size() > kMaxGaussianRowWork) {
    return std::unexpected(parse_fail(
        fmt::format("Gaussian grid of {} rows between the {} latitudes of N={} is beyond the {} row-latitude "
                    "products that placement works out",
                    nj, rows.size(), n, kMaxGaussianRowWork)));
  }
  std::vector<double> lat(nj);
  for (std::uint64_t j = 0; j < nj; ++j) lat[j] = rows[h + j];
  return lat;
}

Result<Grib2Coordinates> gaussian(const Grib2Grid& g, std::uint64_t ni, std::uint64_t nj) {
  TESSOR_ASSIGN_OR_RETURN(auto lat, gaussian_latitudes(g, nj));
  auto out = sized(ni * nj);
  fill_separable(out, ni, nj, column_major(g), lat, longitudes_of_row(g, ni, adjust_regular));
  return out;
}

Grib2Coordinates rotated(const Grib2Grid& g, std::uint64_t ni, std::uint64_t nj) {
  auto out = regular_lat_lon_coordinates(g, static_cast<std::uint32_t>(ni), static_cast<std::uint32_t>(nj),
                                         static_cast<std::size_t>(ni * nj));
  const double theta = -g.south_pole_lat * kToRad;
  const double sin_t = std::sin(theta), cos_t = std::cos(theta);
  const double pole_lon = g.south_pole_lon;
  const double alpha = g.rotation_angle;
  for (std::size_t k = 0; k < out.latitudes.size(); ++k) {
    const double phi = out.latitudes[k] * kToRad;
    const double lam = (out.longitudes[k] - alpha) * kToRad;
    const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    const double cos_lam = std::cos(lam), sin_lam = std::sin(lam);
    const double s = std::clamp(cos_t * cos_lam * cos_phi + sin_t * sin_phi, -1.0, 1.0);
    out.latitudes[k] = std::asin(s) * kToDeg;
    const double lon = std::atan2(sin_lam * cos_phi, sin_t * cos_lam * cos_phi - cos_t * sin_phi) * kToDeg + pole_lon;
    out.longitudes[k] = adjust_rotated(lon);
  }
  return out;
}

// Plane steps of the projected templates: x grows with i unless the row
// runs -i, y grows with j when the rows run +j.
double x_step(const Grib2Grid& g) { return (g.scan_mode & 0x80) ? -g.dx : g.dx; }
double y_step(const Grib2Grid& g) { return (g.scan_mode & 0x40) ? g.dy : -g.dy; }

Grib2Coordinates mercator(const Grib2Grid& g, std::uint64_t ni, std::uint64_t nj) {
  const double a = grib2_sphere_radius(g) * std::cos(g.lad * kToRad);
  const double x0 = a * g.lon1 * kToRad;
  const double y0 = a * std::log(std::tan(kPi / 4 + g.lat1 * kToRad / 2));
  const double dx = x_step(g), dy = y_step(g);
  std::vector<double> lat(nj), lon(ni);
  for (std::uint64_t j = 0; j < nj; ++j) {
    const double y = y0 + static_cast<double>(j) * dy;
    lat[j] = (2 * std::atan(std::exp(y / a)) - kPi / 2) * kToDeg;
  }
  for (std::uint64_t i = 0; i < ni; ++i) lon[i] = (x0 + static_cast<double>(i) * dx) / a * kToDeg;
  auto out = sized(ni * nj);
  fill_separable(out, ni, nj, column_major(g), lat, lon);
  return out;
}

Grib2Coordinates polar_stereographic(const Grib2Grid& g, std::uint64_t ni, std::uint64_t nj) {
  const bool south = (g.projection_centre & 0x80) != 0;
  const double k = grib2_sphere_radius(g) * (1 + std::sin(std::fabs(g.lad) * kToRad));
  const double delta = (g.lon1 - g.lov) * kToRad;
  const double la1 = g.lat1 * kToRad;
  const double rho1 = k * std::tan(south ? kPi / 4 + la1 / 2 : kPi / 4 - la1 / 2);
  const double x0 = rho1 * std::sin(delta);
  const double y0 = south ? rho1 * std::cos(delta) : -rho1 * std::cos(delta);
  const double dx = x_step(g), dy = y_step(g);
  const double lov = g.lov;
  auto out = sized(ni * nj);
  fill_points(out, ni, nj, column_major(g), [&](std::size_t i, std::size_t j) {
    const auto p = geometry::polar_stereographic_inverse(x0 + static_cast<double>(i) * dx,
                                                         y0 + static_cast<double>(j) * dy, k, south);
    return std::pair{p.lat, adjust_once(lov + p.dlon)};
  });
  return out;
}

Grib2Coordinates lambert(const Grib2Grid& g, std::uint64_t ni, std::uint64_t nj) {
  const auto cone = geometry::LambertCone::through(grib2_sphere_radius(g), g.latin1, g.latin2);
  // The plane's origin sits at the first point's radius: y1 = rho1 - rho1 cos(theta1).
  const double rho1 = cone.rho(g.lat1);
  const double theta1 = cone.n * (g.lon1 - g.lov) * kToRad;
  const double x0 = rho1 * std::sin(theta1);
  const double y1 = rho1 - rho1 * std::cos(theta1);
  const double dx = x_step(g), dy = y_step(g);
  const double lov = g.lov;
  auto out = sized(ni * nj);
  fill_points(out, ni, nj, column_major(g), [&](std::size_t i, std::size_t j) {
    const double x = x0 + static_cast<double>(i) * dx;
    const double big_y = rho1 - (y1 + static_cast<double>(j) * dy);
    const auto p = cone.inverse(x, big_y);
    return std::pair{p.lat, adjust_once(p.dlon + lov)};
  });
  return out;
}

// The camera looks at the earth's centre from distance nr (in earth radii)
// above the equator at Lop. A grid step is the angle the earth's apparent
// diameter (dx, dy grid lengths) subtends, divided by that diameter; x
// angles grow eastward, y angles southward (rows north to south) as the
// scanning bits give. The line of sight meets the sphere at (s1, s2, s3) in
// camera axes, s1 toward the centre, s2 east, s3 north.
Grib2Coordinates space_view(const Grib2Grid& g, std::uint64_t ni, std::uint64_t nj) {
  auto out = sized(ni * nj);
  const double nr = (kEarthRadius + g.camera_height) / kEarthRadius;
  const double dx = g.dx > 0 ? g.dx : 1.0;
  const double dy = g.dy > 0 ? g.dy : 1.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!(nr > 1) || !std::isfinite(nr)) {
    // A camera at or below the surface sees no point.
    std::fill(out.latitudes.begin(), out.latitudes.end(), nan);
    std::fill(out.longitudes.begin(), out.longitudes.end(), nan);
    return out;
  }
  const double angular_size = 2 * std::asin(1 / nr);
  const double rx = angular_size / dx * ((g.scan_mode & 0x80) ? -1.0 : 1.0);
  const double ry = angular_size / dy * ((g.scan_mode & 0x40) ? -1.0 : 1.0);
  const double lop = g.sub_satellite_lon;
  const double reach = nr * nr - 1;
  fill_points(out, ni, nj, column_major(g), [&](std::size_t i, std::size_t j) {
    const double x = (static_cast<double>(i) - g.xp) * rx;
    const double y = (static_cast<double>(j) - g.yp) * ry;
    const double cos_x = std::cos(x), cos_y = std::cos(y);
    const double a = nr * cos_x * cos_y;
    const double sd = a * a - reach;
    if (!(sd >= 0)) return std::pair{nan, nan};
    const double sn = a - std::sqrt(sd);
    const double s1 = nr - sn * cos_x * cos_y;
    const double s2 = sn * std::sin(x) * cos_y;
    const double s3 = -sn * std::sin(y);
    const double sxy = std::sqrt(s1 * s1 + s2 * s2);
    return std::pair{std::atan(s3 / sxy) * kToDeg, adjust_once(lop + std::atan(s2 / s1) * kToDeg)};
  });
  return out;
}

Result<Grib2Coordinates> reduced(const Grib2Grid& g) {
  const auto& pl = *g.points_per_row;
  const std::uint64_t nj = g.ny;
  std::uint64_t total = 0;
  std::uint32_t max_pl = 0;
  const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(nj, pl.size()));
  for (std::size_t r = 0; r < rows; ++r) {
    total += pl[r];
    max_pl = std::max(max_pl, pl[r]);
  }
  if (total > kMaxPlacedPoints) {
    return std::unexpected(parse_fail(fmt::format(
        "grid of {} points is beyond the {} points that placement allocates for", total, kMaxPlacedPoints)));
  }
  std::vector<double> lat;
  if (g.gdt == 40) {
    TESSOR_ASSIGN_OR_RETURN(lat, gaussian_latitudes(g, nj));
  } else {
    lat = even_latitudes(g, nj);
  }
  const bool global = geometry::reduced_rows_global(g.lon1, g.lon2, max_pl);
  auto out = sized(static_cast<std::size_t>(total));
  std::size_t k = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint32_t n = pl[r];
    double step = 0;
    if (global) {
      step = n == 0 ? 0.0 : 360.0 / n;
    } else if (n > 1) {
      step = (g.lon2 - g.lon1) / static_cast<double>(n - 1);
    }
    for (std::uint32_t p = 0; p < n; ++p, ++k) {
      out.latitudes[k] = lat[r];
      out.longitudes[k] = g.lon1 + static_cast<double>(p) * step;
    }
  }
  return out;
}

}  // namespace grib2_placement

Grib2Coordinates regular_lat_lon_coordinates(const Grib2Grid& grid, std::uint32_t ni, std::uint32_t nj,
                                             std::size_t count) {
  namespace gp = grib2_placement;
  auto out = gp::sized(count);
  if (std::uint64_t{ni} * nj != count) return out;
  gp::fill_separable(out, ni, nj, gp::column_major(grid), gp::even_latitudes(grid, nj),
                     gp::longitudes_of_row(grid, ni, gp::adjust_regular));
  return out;
}

double grib2_sphere_radius(const Grib2Grid& grid) noexcept {
  namespace gp = grib2_placement;
  switch (grid.shape_of_earth) {
    case 0:
      return gp::kShape0Radius;
    case 1: {
      if (grid.radius_scale_factor == 0xFF || grid.radius_scaled_value == 0xFFFFFFFF) break;
      const double r = static_cast<double>(grid.radius_scaled_value) / std::pow(10.0, grid.radius_scale_factor);
      if (r >= gp::kLeastRadius && r <= gp::kGreatestRadius) return r;
      break;
    }
    case 6:
      return gp::kShape6Radius;
    default:
      break;
  }
  return gp::kEarthRadius;
}

Result<Grib2Coordinates> grib2_grid_coordinates(const Grib2Grid& grid) {
  namespace gp = grib2_placement;
  if (grid.is_reduced) {
    if (!grid.points_per_row) {
      return std::unexpected(
          parse_fail("reduced (quasi-regular) grid carries no pl array; its points cannot be placed"));
    }
    if (grid.reduced_columns) {
      return std::unexpected(parse_fail(
          "reduced (quasi-regular) grid of columns of varying length (Nj all ones); its points cannot be placed"));
    }
    // Rows of varying length are placed on latitude/longitude and Gaussian
    // grids; a rotated one would need its rotation.
    if (grid.gdt != 0 && grid.gdt != 40) {
      return std::unexpected(GribError::unsupported(
          grid.gdt,
          "grid definition (Section 3; supporting it needs this template's point placement implemented in "
          "grib2/grid)"));
    }
    return gp::reduced(grid);
  }
  switch (grid.gdt) {
    case 0:
    case 1:
    case 10:
    case 20:
    case 30:
    case 40:
    case 90:
      break;
    default:
      return std::unexpected(GribError::unsupported(
          grid.gdt,
          "grid definition (Section 3; supporting it needs this template's point placement implemented in "
          "grib2/grid)"));
  }
  const std::uint64_t ni = grid.nx, nj = grid.ny;
  const std::uint64_t points = ni * nj;
  if (points == 0) return Grib2Coordinates{};
  if (points > gp::kMaxPlacedPoints) {
    return std::unexpected(parse_fail(fmt::format(
        "grid of {} points is beyond the {} points that placement allocates for", points, gp::kMaxPlacedPoints)));
  }
  switch (grid.gdt) {
    case 0:
      return regular_lat_lon_coordinates(grid, grid.nx, grid.ny, static_cast<std::size_t>(points));
    case 1:
      return gp::rotated(grid, ni, nj);
    case 10:
      return gp::mercator(grid, ni, nj);
    case 20:
      return gp::polar_stereographic(grid, ni, nj);
    case 30:
      return gp::lambert(grid, ni, nj);
    case 40:
      return gp::gaussian(grid, ni, nj);
    default:
      return gp::space_view(grid, ni, nj);
  }
}

void flip_rows(std::span<double> values, std::size_t nx, std::size_t ny) {
  if (nx == 0 || ny < 2 || nx > values.size() / ny || nx * ny != values.size()) return;
  for (std::size_t r = 0; r < ny / 2; ++r) {
    std::swap_ranges(values.begin() + static_cast<std::ptrdiff_t>(r * nx),
                     values.begin() + static_cast<std::ptrdiff_t>((r + 1) * nx),
                     values.begin() + static_cast<std::ptrdiff_t>((ny - 1 - r) * nx));
  }
}

}  // namespace packel

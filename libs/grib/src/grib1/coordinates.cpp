// GRIB1 grid coordinates: regular latitude/longitude, Gaussian, Lambert
// conformal and polar stereographic grids, in value order.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/result.hpp"
#include "failure.hpp"
#include "grib1/points.hpp"
#include "grid_geometry.hpp"
#include "packel/grib1.hpp"
#include "text.hpp"

namespace packel {
namespace {

using geometry::kPi;
using geometry::kToRad;
// Slack in degrees when a declared endpoint or increment is compared with the computed position.
constexpr double kMaxDeviation = 0.002;

using detail::num;

std::expected<void, GribError> check_scan(std::uint8_t scan) {
  // Only 0x80, 0x40 and 0x20 are understood as directions and storage order, so 0x41 is refused
  // for its bit 0x01.
  if (scan & 0x1F) {
    return std::unexpected(
        unpack_fail(fmt::format("GRIB1 scanning mode 0x{:02x} sets reserved bit(s) 0x{:02x}", scan, scan & 0x1F)));
  }
  return {};
}

std::expected<void, GribError> latitude_endpoints(double la1, double la2, std::uint8_t scan) {
  // Finiteness is tested explicitly because NaN compares false with everything and would pass the
  // range tests.
  if (!std::isfinite(la1) || !std::isfinite(la2) || std::fabs(la1) > 90 || std::fabs(la2) > 90) {
    return std::unexpected(
        unpack_fail(fmt::format("invalid GRIB1 latitude endpoints La1={}, La2={}", num(la1), num(la2))));
  }
  // Bit 0x40 means rows run northwards. Equal endpoints pass in both directions, as a single row
  // needs.
  if (scan & 0x40) {
    if (la1 > la2 + kMaxDeviation) {
      return std::unexpected(unpack_fail(fmt::format(
          "GRIB1 latitude endpoints La1={}, La2={} disagree with positive j scanning", num(la1), num(la2))));
    }
  } else if (la2 > la1 + kMaxDeviation) {
    return std::unexpected(unpack_fail(
        fmt::format("GRIB1 latitude endpoints La1={}, La2={} disagree with negative j scanning", num(la1), num(la2))));
  }
  return {};
}

// Places rows and columns in the order the scanning mode stores them.
std::vector<LatLon> emit(std::uint64_t ni, std::uint64_t nj, std::uint8_t scan, const std::vector<double>& lat_of_row,
                         const std::vector<double>& lon_of_col) {
  std::vector<LatLon> out(static_cast<std::size_t>(ni * nj));
  const bool j_consecutive = scan & 0x20;
  for (std::uint64_t j = 0; j < nj; ++j) {
    for (std::uint64_t i = 0; i < ni; ++i) {
      // With j consecutive, whole columns follow one another. On a grid of 3 by 2, the point i =
      // 1, j = 1 is value 1 * 2 + 1 = 3 in that order and 1 * 3 + 1 = 4 in row order.
      const std::uint64_t k = j_consecutive ? i * nj + j : j * ni + i;
      out[k] = {lat_of_row[j], lon_of_col[i]};
    }
  }
  return out;
}

std::vector<double> longitudes(std::uint64_t ni, double lo1, double step) {
  std::vector<double> lon(ni);
  // Each longitude is computed from lo1 rather than from its neighbour, so rounding does not build
  // up along the row. Values are not wrapped and may pass 360.
  for (std::uint64_t i = 0; i < ni; ++i) lon[i] = lo1 + static_cast<double>(i) * step;
  return lon;
}

// The latitude of each of the Nj rows of a latitude/longitude grid.
Result<std::vector<double>> latlon_rows(const Grib1LatLon& t) {
  TESSOR_TRY(latitude_endpoints(t.La1, t.La2, t.scan_mode));
  double lat_step = 0;
  // Dj is a magnitude and takes its sign from the scanning mode. When it is missing or zero the
  // endpoints give the step, and a single row keeps step 0.
  if (std::isfinite(t.Dj) && t.Dj > 0) {
    lat_step = (t.scan_mode & 0x40) ? t.Dj : -t.Dj;
  } else if (t.Nj >= 2) {
    lat_step = (t.La2 - t.La1) / (t.Nj - 1);
  }
  // The last row has to land on La2: from 90 with Dj 1 and 181 rows going south it is -90. A
  // single row thus needs La1 and La2 to agree.
  const double last = t.La1 + (t.Nj - 1) * lat_step;
  if (std::fabs(last - t.La2) > kMaxDeviation) {
    return std::unexpected(
        unpack_fail(fmt::format("regular lat/lon La1={}, La2={}, Nj={}, Dj={} are inconsistent; expected La2={}",
                                num(t.La1), num(t.La2), t.Nj, num(t.Dj), num(last))));
  }
  std::vector<double> lat(t.Nj);
  for (std::uint32_t j = 0; j < t.Nj; ++j) lat[j] = t.La1 + j * lat_step;
  return lat;
}

Result<Grib1LatLonAxes> latlon_axes(const Grib1LatLon& t) {
  // Zero dimensions are refused first, since the steps below divide by or multiply with the count
  // less one.
  if (t.Ni == 0 || t.Nj == 0) {
    return std::unexpected(unpack_fail(fmt::format("regular lat/lon grid has zero dimension {}x{}", t.Ni, t.Nj)));
  }
  // latlon_rows makes this check again; making it here as well reports bad latitudes ahead of bad
  // longitudes.
  TESSOR_TRY(latitude_endpoints(t.La1, t.La2, t.scan_mode));
  TESSOR_ASSIGN_OR_RETURN(auto lon_step, grib1_longitude_increment(t.Ni, t.Lo1, t.Lo2, t.Di, t.scan_mode & 0x80));
  Grib1LatLonAxes axes;
  TESSOR_ASSIGN_OR_RETURN(axes.latitudes, latlon_rows(t));
  axes.longitudes = longitudes(t.Ni, t.Lo1, lon_step);
  return axes;
}

Result<std::vector<LatLon>> latlon_grid(const Grib1LatLon& t) {
  TESSOR_ASSIGN_OR_RETURN(const auto axes, latlon_axes(t));
  return emit(t.Ni, t.Nj, t.scan_mode, axes.latitudes, axes.longitudes);
}

using geometry::GaussianRows;
using geometry::nearest_gaussian_row;

// The latitude of each of the Nj rows of a Gaussian grid: the window of
// the 2N Gaussian latitudes that starts at La1.
Result<std::vector<double>> gaussian_rows(const Grib1Gaussian& t) {
  if (t.Ni == 0 || t.Nj == 0) {
    return std::unexpected(unpack_fail(fmt::format("Gaussian grid has zero dimension {}x{}", t.Ni, t.Nj)));
  }
  if (t.N == 0)
    return std::unexpected(unpack_fail("Gaussian grid has N=0; at least one parallel per hemisphere is required"));
  TESSOR_TRY(latitude_endpoints(t.La1, t.La2, t.scan_mode));
  // N counts the parallels between a pole and the equator, so the whole globe has 2N rows.
  const std::uint32_t rows = 2u * t.N;
  if (t.Nj > rows) {
    return std::unexpected(unpack_fail(
        fmt::format("Gaussian grid requests Nj={} rows, but N={} defines only {} global latitudes", t.Nj, t.N, rows)));
  }
  // The table is built for the row direction of the scan, so that consecutive entries from the
  // matching row onwards are the grid's rows.
  GaussianRows table(t.N, (t.scan_mode & 0x40) != 0);
  double best = 0;
  const std::size_t h = nearest_gaussian_row(table, t.La1, best);
  // best is the distance from La1 to the nearest table row; a larger one means that La1 and N do
  // not belong together.
  if (best > kMaxDeviation) {
    return std::unexpected(unpack_fail(fmt::format("Gaussian La1={} does not match an N={} latitude (nearest is {})",
                                                   num(t.La1), t.N, num(table[h]))));
  }
  // For N = 80 there are 160 rows, so a window from row 100 may hold 60 rows but not 61. This has
  // to precede the table lookup of the last row.
  if (h + t.Nj > rows) {
    return std::unexpected(unpack_fail(fmt::format(
        "Gaussian latitude window starts at row {} and requests {} rows, beyond the {} rows defined by N={}", h, t.Nj,
        rows, t.N)));
  }
  const double last = table[h + t.Nj - 1];
  if (std::fabs(last - t.La2) > kMaxDeviation) {
    return std::unexpected(
        unpack_fail(fmt::format("Gaussian La2={} is inconsistent with La1={}, Nj={}, N={}; expected {}", num(t.La2),
                                num(t.La1), t.Nj, t.N, num(last))));
  }
  std::vector<double> lat(t.Nj);
  for (std::uint32_t j = 0; j < t.Nj; ++j) lat[j] = table[h + j];
  return lat;
}

Result<std::vector<LatLon>> gaussian_grid(const Grib1Gaussian& t) {
  TESSOR_ASSIGN_OR_RETURN(const auto lat, gaussian_rows(t));
  TESSOR_ASSIGN_OR_RETURN(auto lon_step, grib1_longitude_increment(t.Ni, t.Lo1, t.Lo2, t.Di, t.scan_mode & 0x80));
  return emit(t.Ni, t.Nj, t.scan_mode, lat, longitudes(t.Ni, t.Lo1, lon_step));
}

// Brings a longitude into [-180, 180). The inner fmod can be negative, so 360 is added and the
// remainder taken again: 190 becomes -170, -190 becomes 170 and 180 becomes -180.
double wrap_longitude(double lon) { return std::fmod(std::fmod(lon + 180.0, 360.0) + 360.0, 360.0) - 180.0; }

// Walks a grid that is evenly spaced in the projection plane from its first point (x1, y1) and
// lets inverse turn each plane position into latitude and longitude.
std::vector<LatLon> projected(std::uint64_t nx, std::uint64_t ny, std::uint8_t scan, double dx_in, double dy_in,
                              double x1, double y1, auto&& inverse) {
  // The increments are magnitudes. Bit 0x80 makes x run backwards, and y runs downwards unless bit
  // 0x40 is set.
  const double dx = (scan & 0x80) ? -dx_in : dx_in;
  const double dy = (scan & 0x40) ? dy_in : -dy_in;
  std::vector<LatLon> out(static_cast<std::size_t>(nx * ny));
  const bool j_consecutive = scan & 0x20;
  for (std::uint64_t j = 0; j < ny; ++j) {
    for (std::uint64_t i = 0; i < nx; ++i) {
      const double x = x1 + static_cast<double>(i) * dx;
      const double y = y1 + static_cast<double>(j) * dy;
      // The same storage order as in emit.
      const std::uint64_t k = j_consecutive ? i * ny + j : j * nx + i;
      out[k] = inverse(x, y);
    }
  }
  return out;
}

Result<std::vector<LatLon>> lambert_grid(const Grib1Lambert& t) {
  // The sphere's radius in metres, so Dx and Dy have to be in metres too.
  constexpr double a = 6367470.0;
  const auto cone = geometry::LambertCone::through(a, t.Latin1, t.Latin2);
  // The plane's origin is the pole: y runs from it.
  const double rho0 = cone.rho(90.0);
  const double rho1 = cone.rho(t.La1);
  const double theta1 = cone.n * (t.Lo1 - t.LoV) * kToRad;
  // The first point lies rho1 from the pole, turned by theta1 from the LoV meridian. These plane
  // coordinates are what projected counts from.
  const double x1 = rho1 * std::sin(theta1);
  const double y1 = rho0 - rho1 * std::cos(theta1);
  const double lov = t.LoV;
  return projected(t.Nx, t.Ny, t.scan_mode, t.Dx, t.Dy, x1, y1, [&](double x, double y) -> LatLon {
    // rho0 - y undoes the shift of the origin and gives the distance along LoV from the pole. For
    // the first point it is rho1 * cos(theta1) again, which leads back to La1 and Lo1.
    const auto p = cone.inverse(x, rho0 - y);
    return {p.lat, wrap_longitude(p.dlon + lov)};
  });
}

Result<std::vector<LatLon>> polar_grid(const Grib1Polar& t) {
  // The plane's scale factor. The forward step below and the inverse have to use the same value,
  // or the first point would not map back to itself.
  constexpr double k = 11881860.777835298;
  const bool south = (t.projection_centre & 0x80) != 0;
  const double s = south ? -1.0 : 1.0;
  // s mirrors the southern case onto the northern one, so the projection's own pole gets radius 0:
  // La1 = 90 in the north and La1 = -90 in the south both give tan(0).
  const double rho1 = k * std::tan(kPi / 4 - s * t.La1 * kToRad / 2);
  // Both poles place x along the direction of (Lo1 - LoV) and convert back
  // with the matching rotation, so the first point maps back to (La1, Lo1).
  const double delta = (t.Lo1 - t.LoV) * kToRad;
  const double x1 = rho1 * std::sin(delta);
  const double y1 = -s * rho1 * std::cos(delta);
  const double lov = t.LoV;
  return projected(t.Nx, t.Ny, t.scan_mode, t.Dx, t.Dy, x1, y1, [&](double x, double y) -> LatLon {
    const auto p = geometry::polar_stereographic_inverse(x, y, k, south);
    return {p.lat, wrap_longitude(p.dlon + lov)};
  });
}

}  // namespace

Result<double> grib1_longitude_increment(std::uint64_t points_per_row, double lo1, double lo2, double di,
                                         bool i_negative) {
  // Checked before the short-row return, so bad endpoints fail even for a row of one point. The
  // bound of 360 also keeps the loops below to a few turns.
  if (!std::isfinite(lo1) || !std::isfinite(lo2) || std::fabs(lo1) > 360 || std::fabs(lo2) > 360) {
    return std::unexpected(
        unpack_fail(fmt::format("invalid GRIB1 longitude endpoints Lo1={}, Lo2={}", num(lo1), num(lo2))));
  }
  // A single point has no neighbour and needs no increment.
  if (points_per_row < 2) return 0.0;
  if (std::isfinite(di) && di < 0) {
    return std::unexpected(
        unpack_fail(fmt::format("GRIB1 Di must be a positive magnitude or missing, got {}", num(di))));
  }
  // The span is brought round to the direction of travel. Eastwards from 350 to 10 it goes from
  // -340 to 20; westwards from 10 to 350 it goes from 340 to -20.
  double span = lo2 - lo1;
  if (i_negative) {
    while (span > 0) span -= 360;
  } else {
    while (span < 0) span += 360;
  }
  const double columns = static_cast<double>(points_per_row - 1);
  if (std::isfinite(di) && di > 0) {
    // Di is stored in whole millidegrees, so a step such as 1/12 degree is
    // rounded and drifts along the row. When Di does not reach Lo2 from Lo1
    // over the row (within the 0.002-degree precision of the endpoints), the
    // endpoints and the point count give the step.
    const bool endpoints_span = std::fabs(span) > 2.220446049250313e-16;
    // For 4320 points from 0 to 359.917, a stored 0.083 reaches only 358.477, so the step becomes
    // 359.917 / 4319, about 0.08333. Equal endpoints offer nothing to compare with, and Di is then
    // taken as it stands.
    if (!endpoints_span || std::fabs(di * columns - std::fabs(span)) <= kMaxDeviation) {
      return i_negative ? -di : di;
    }
    return span / columns;
  }
  // A step of 0 would put the whole row on one longitude, so this is refused. Endpoints 0 and 360
  // are not equal here and give a full circle.
  if (std::fabs(span) <= 2.220446049250313e-16) {
    return std::unexpected(
        unpack_fail("GRIB1 Di is missing and equal Lo1/Lo2 cannot determine a nonzero longitude increment"));
  }
  return span / columns;
}

namespace {

// A quasi-regular grid: row r holds pl[r] points from Lo1 towards Lo2 (west
// with scanning bit 0x80), 360 / pl[r] apart when the rows go round the
// globe, else spread evenly from Lo1 to Lo2; the rows lie where the rows of
// the regular grid of the same kind lie. check_grid has refused a grid
// without its PL list.
template <class Template>
Result<std::vector<LatLon>> reduced_grid(const Grib1Gds& gds, const Template& t) {
  if (gds.reduced_columns) {
    return std::unexpected(unpack_fail(
        "GRIB1 quasi-regular grid of columns of varying length (Nj all ones); its points cannot be placed"));
  }
  if (t.scan_mode & 0x20) {
    return std::unexpected(
        unpack_fail("GRIB1 quasi-regular grid with j-consecutive scanning (0x20); its points cannot be placed"));
  }
  std::vector<double> lat;
  // The two kinds differ only in where their rows lie; the placement along each row is shared.
  if constexpr (std::is_same_v<Template, Grib1Gaussian>) {
    TESSOR_ASSIGN_OR_RETURN(lat, gaussian_rows(t));
  } else {
    TESSOR_ASSIGN_OR_RETURN(lat, latlon_rows(t));
  }
  const auto& pl = *gds.points_per_row;
  std::uint32_t max_pl = 0;
  // The longest row has the finest spacing, and it decides for the whole grid whether rows go
  // round the globe.
  for (std::uint32_t n : pl) max_pl = std::max(max_pl, n);
  const bool west = (t.scan_mode & 0x80) != 0;
  // The endpoints are checked as for a row of the longest length.
  TESSOR_TRY(grib1_longitude_increment(max_pl, t.Lo1, t.Lo2, std::numeric_limits<double>::quiet_NaN(), west));
  // The endpoints are swapped for westward rows, so that the test gets them in eastward order.
  const bool global =
      west ? geometry::reduced_rows_global(t.Lo2, t.Lo1, max_pl) : geometry::reduced_rows_global(t.Lo1, t.Lo2, max_pl);
  std::vector<LatLon> out;
  out.reserve(static_cast<std::size_t>(grib1_gds_point_count(gds)));
  // Stops at the shorter of the PL list and the rows, so neither is read past its end.
  for (std::size_t r = 0; r < pl.size() && r < lat.size(); ++r) {
    const std::uint32_t n = pl[r];
    double step = 0;
    // An empty row adds no points, and skipping it here keeps 360 / n from dividing by zero.
    if (n == 0) continue;
    if (global) {
      step = west ? -(360.0 / n) : 360.0 / n;
    } else {
      // NaN stands for a missing Di, which makes the endpoints and this row's own count set the
      // step. A row of one point gets step 0 and lies at Lo1.
      TESSOR_ASSIGN_OR_RETURN(
          step, grib1_longitude_increment(n, t.Lo1, t.Lo2, std::numeric_limits<double>::quiet_NaN(), west));
    }
    for (std::uint32_t p = 0; p < n; ++p) out.emplace_back(lat[r], t.Lo1 + static_cast<double>(p) * step);
  }
  return out;
}

// The checks every grid kind passes before its coordinates are computed.
Result<void> check_grid(const Grib1Gds& gds) {
  // Refused first, because the later steps need one of the four kinds that can be placed.
  if (const auto* other = std::get_if<Grib1OtherGrid>(&gds.grid_template)) {
    return std::unexpected(unpack_fail(
        fmt::format("Grid coordinate generation not supported for data representation type {}", other->type)));
  }
  const std::uint8_t scan = std::visit(
      [](const auto& t) -> std::uint8_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(t)>, Grib1OtherGrid>) {
          // Not reached after the refusal above, but the visitor has to accept every alternative
          // of the variant.
          return 0;
        } else {
          return t.scan_mode;
        }
      },
      gds.grid_template);
  TESSOR_TRY(check_scan(scan));
  if (gds.is_reduced && !gds.points_per_row) {
    return std::unexpected(
        unpack_fail("GRIB1 quasi-regular grid (Ni or Nj all ones) carries no PL list; its points cannot be placed"));
  }
  const std::uint64_t points = grib1_gds_point_count(gds);
  // Tested before the coordinates are allocated; exactly 100 million points still pass.
  if (points > 100'000'000) {
    return std::unexpected(
        unpack_fail(fmt::format("GRIB1 grid has {} points which exceeds the 100M sanity limit", points)));
  }
  return {};
}

}  // namespace

Result<std::vector<LatLon>> grib1_grid_latlon(const Grib1Gds& gds) {
  TESSOR_TRY(check_grid(gds));
  if (const auto* t = std::get_if<Grib1LatLon>(&gds.grid_template)) {
    return gds.is_reduced ? reduced_grid(gds, *t) : latlon_grid(*t);
  }
  if (const auto* t = std::get_if<Grib1Gaussian>(&gds.grid_template)) {
    return gds.is_reduced ? reduced_grid(gds, *t) : gaussian_grid(*t);
  }
  if (const auto* t = std::get_if<Grib1Lambert>(&gds.grid_template)) return lambert_grid(*t);
  // check_grid has ruled out Grib1OtherGrid and the three other kinds are handled above, so
  // std::get finds the polar template.
  return polar_grid(std::get<Grib1Polar>(gds.grid_template));
}

namespace {

// The grid of a message whose sections hold the values of its every point.
Result<const Grib1Gds*> held_grid(const Grib1Message& message) {
  if (!message.gds) {
    return std::unexpected(GribError::parse("Cannot generate coordinates: no Grid Description Section (GDS) present"));
  }
  TESSOR_TRY(check_grid(*message.gds));
  // A grid larger than the message's values can cover is refused before
  // anything is allocated for its points.
  TESSOR_TRY(grib1_points_held(message, grib1_point_count(message)));
  // The pointer refers into the message, so it is valid only while the message lives and its grid
  // is not replaced.
  return &*message.gds;
}

}  // namespace

Result<std::vector<LatLon>> grib1_grid_coordinates(const Grib1Message& message) {
  TESSOR_ASSIGN_OR_RETURN(const Grib1Gds* gds, held_grid(message));
  // grib1_grid_latlon runs check_grid once more because it can also be called directly with a
  // grid.
  return grib1_grid_latlon(*gds);
}

Result<Grib1LatLonAxes> grib1_grid_axes(const Grib1Message& message) {
  TESSOR_ASSIGN_OR_RETURN(const Grib1Gds* gds, held_grid(message));
  const auto* t = std::get_if<Grib1LatLon>(&gds->grid_template);
  // Rows of differing length share no single longitude axis, so a reduced grid is refused although
  // its template matches.
  if (t != nullptr && gds->is_reduced) {
    return std::unexpected(unpack_fail(
        "GRIB1 grid axes exist only for regular latitude/longitude grids, not for a quasi-regular grid (Ni or Nj all "
        "ones)"));
  }
  if (t == nullptr) {
    return std::unexpected(unpack_fail(
        fmt::format("GRIB1 grid axes exist only for regular latitude/longitude grids, not for data representation "
                    "type {}",
                    gds->data_representation_type)));
  }
  // Both axes are listed in scanning order, so latitudes may fall and longitudes may run
  // westwards.
  return latlon_axes(*t);
}

}  // namespace packel

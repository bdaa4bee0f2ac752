// Latitude, longitude, map factor, Coriolis and rotation arrays.
#include "landbase/arrays.hpp"

#include <cmath>

#include "landbase/pool.hpp"

namespace landbase {

namespace {

constexpr double kDeg64 = kDegToRad;

// A window's spec carries a shifted reference point, so projection constants are read from the
// grid it was cut from. One step is enough because translate_grid links a window directly to a
// root.
const ModelGrid& root_of(const ModelGrid& g) { return g.window ? *g.window->parent : g; }

}  // namespace

// Built on the first call and shared by the array builders here and by interp_seq; initialising a
// function-local static is thread-safe.
par::Pool& pool() {
  static par::Pool p(0, "landbase-");
  return p;
}

// e_we and e_sn count cell edges, so cell centres number one fewer. With e_we = 5, stagger 0 has
// columns at x = 1 to 4, while stagger 1 has five at 0.5 to 4.5. Values above 2 are treated as
// cell corners.
StaggerShape stagger_shape(const GridSpec& s, std::uint32_t stagger) {
  switch (stagger) {
    case 0:
      return {s.e_we - 1, s.e_sn - 1, 0.0, 0.0};
    case 1:
      return {s.e_we, s.e_sn - 1, -0.5, 0.0};
    case 2:
      return {s.e_we - 1, s.e_sn, 0.0, -0.5};
    default:
      return {s.e_we, s.e_sn, -0.5, -0.5};
  }
}

// Grid coordinates start at 1, hence the added 1.0. Both extents must be positive before the
// conversion to size_t. Rows are the unit of parallel work, and each writes its own slice of the
// two arrays.
ArrayPair grid_lat_lon_arrays(const ModelGrid& grid, std::uint32_t stagger) {
  const StaggerShape sh = stagger_shape(grid.spec, stagger);
  const auto nx = static_cast<std::size_t>(sh.nx);
  const auto ny = static_cast<std::size_t>(sh.ny);
  ArrayPair out{std::vector<double>(nx * ny, 0.0), std::vector<double>(nx * ny, 0.0)};
  pool().for_each_index(ny, [&](std::size_t j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const double x = static_cast<double>(i) + 1.0 + sh.x_offset;
      const double y = static_cast<double>(j) + 1.0 + sh.y_offset;
      const auto [lat, lon] = grid_to_lat_lon(grid, x, y);
      out.first[j * nx + i] = lat;
      out.second[j * nx + i] = lon;
    }
  });
  return out;
}

// The first array holds the sine term and the second the cosine term: at latitude 30 they are
// 7.292e-5 and about 1.263e-4.
ArrayPair coriolis_arrays(const ModelGrid& grid, std::uint32_t stagger) {
  auto ll = grid_lat_lon_arrays(grid, stagger);
  const std::vector<double>& lat = ll.first;
  ArrayPair out{std::vector<double>(lat.size()), std::vector<double>(lat.size())};
  pool().for_each_index(lat.size(), [&](std::size_t k) {
    out.first[k] = std::sin(lat[k] * kDeg64) * 1.4584e-4;
    out.second[k] = std::cos(lat[k] * kDeg64) * 1.4584e-4;
  });
  return out;
}

// Returns the sine and cosine of the angle between grid north and true north. Mercator meridians
// are parallel, so its angle is zero.
ArrayPair rotation_arrays(const ModelGrid& grid, std::uint32_t stagger) {
  auto ll = grid_lat_lon_arrays(grid, stagger);
  const std::vector<double>& lon = ll.second;
  const ModelGrid& root = root_of(grid);
  ArrayPair out{std::vector<double>(lon.size()), std::vector<double>(lon.size())};
  const GridSpec& s = root.spec;
  const auto* lam = std::get_if<LambertGrid>(&root.projection);
  pool().for_each_index(lon.size(), [&](std::size_t k) {
    if (s.kind == GridKind::Mercator) {
      out.first[k] = 0.0;
      out.second[k] = 1.0;
      return;
    }
    // Wrapping takes the short way over the date line: stand_lon 170 and longitude -170 differ by
    // 340, which becomes -20.
    const double d = wrap_lon(s.stand_lon - lon[k]);
    // Lambert meridians converge more slowly than on a polar plane, so the longitude difference is
    // scaled by the cone; in the polar case lam is null and the difference counts in full.
    const double angle = lam ? d * (lam->cone * kDeg64) : d * kDeg64;
    out.first[k] = std::sin(angle);
    out.second[k] = std::cos(angle);
  });
  return out;
}

// Each formula gives 1 at truelat1. A polar grid true at 60 gives about 0.933 at the pole.
std::vector<double> map_scale_factor_array(const ModelGrid& grid, std::uint32_t stagger) {
  auto ll = grid_lat_lon_arrays(grid, stagger);
  const std::vector<double>& lat = ll.first;
  const ModelGrid& root = root_of(grid);
  const GridSpec& s = root.spec;
  const double h = root.hemisphere;
  std::vector<double> out(lat.size());
  pool().for_each_index(lat.size(), [&](std::size_t k) {
    const double phi = lat[k];
    switch (s.kind) {
      case GridKind::Polar: {
        const double sign = std::signbit(s.truelat1) ? -1.0 : 1.0;
        out[k] = (std::sin(std::fabs(s.truelat1) * kDeg64) + 1) / (std::sin(phi * (sign * kDeg64)) + 1);
        break;
      }
      case GridKind::Mercator:
        out[k] = std::sin((90 - s.truelat1) * kDeg64) / std::sin((90 - phi) * kDeg64);
        break;
      case GridKind::Lambert: {
        // std::get throws if the projection is not Lambert, so kind and projection must agree, as
        // build_grid_from_spec sets them.
        const double cone = std::get<LambertGrid>(root.projection).cone;
        double t = std::tan((90 * h - phi) * kDeg64 * 0.5) / std::tan((90 * h - s.truelat1) * kDeg64 * 0.5);
        t = cone == 2.0 ? t * t : std::pow(t, cone);
        out[k] = std::cos(s.truelat1 * kDeg64) / std::cos(phi * kDeg64) * t;
        break;
      }
    }
  });
  return out;
}

}  // namespace landbase

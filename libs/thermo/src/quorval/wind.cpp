/*
 * Derives storm motion, helicity and bulk shear from vertical wind profiles, for one column or a
 * whole grid. Two interpolators supply values at chosen heights: the layer mean and storm motion
 * build on one, the helicity and bulk shear on the other. The grid calls first check the
 * dimensions, then copy a cell's levels into a bottom-up column and run the same column code, so
 * the single-cell and the parallel call agree. The profile loops stop at the first level past
 * their limit and therefore need heights that rise with the index.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "quorval/wind.hpp"
#include "shared_pool.hpp"

namespace quorval {
namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

double interp_at_height(std::span<const double> z, std::span<const double> y, double x) {
  const std::size_t n = std::min(z.size(), y.size());
  if (n == 0) return kNaN;
  if (x <= z[0]) return y[0];
  if (x >= z[n - 1]) return y[n - 1];
  // The end tests have run, so x lies above z[0] and the first z[i + 1] >= x has its z[i] below x.
  // The divisor is therefore positive even where heights repeat.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (z[i + 1] >= x) return y[i] + (y[i + 1] - y[i]) * (x - z[i]) / (z[i + 1] - z[i]);
  }
  return y[n - 1];
}

// Gives the same result as interp_at_height for rising heights, but a layer must enclose x at both
// ends to be used. A height outside the profile still gets an end value, not NaN.
double interp_at_height_or_nan(std::span<const double> z, std::span<const double> y, double x) {
  const std::size_t n = std::min(z.size(), y.size());
  if (n == 0) return kNaN;
  if (x <= z[0]) return y[0];
  if (x >= z[n - 1]) return y[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (z[i] <= x && x <= z[i + 1]) return y[i] + (y[i + 1] - y[i]) * (x - z[i]) / (z[i + 1] - z[i]);
  }
  return y[n - 1];
}

// Trapezoidal mean of w over pressure between two heights: t sums each slice's mean w times its
// pressure step, s the steps alone. Pressure falls upward, so both sums are negative and the sign
// cancels. With w of 10, 20, 30 at 1000, 900, 800, t = -4000 and s = -200 give 20.
double pressure_weighted_layer_mean(std::span<const double> z, std::span<const double> p, std::span<const double> w,
                                    double bottom, double top) {
  const std::size_t n = std::min({z.size(), p.size(), w.size()});
  if (n == 0) return kNaN;
  z = z.first(n);
  p = p.first(n);
  w = w.first(n);
  double s = 0, t = 0;
  double w_prev = interp_at_height(z, w, bottom);
  double p_prev = interp_at_height(z, p, bottom);
  const double w_first = w_prev;
  auto add = [&](double wk, double pk) {
    s += pk - p_prev;
    t += 0.5 * (w_prev + wk) * (pk - p_prev);
    w_prev = wk;
    p_prev = pk;
  };
  // Only levels strictly inside the layer are added here. Both boundaries are interpolated, so a
  // level lying exactly on one is not taken twice.
  for (std::size_t k = 0; k < n; ++k) {
    if (z[k] >= top) break;
    if (z[k] > bottom) add(w[k], p[k]);
  }
  add(interp_at_height(z, w, top), interp_at_height(z, p, top));
  // A layer wholly above the profile takes the top level's values at both boundaries, which leaves
  // no pressure step. The value at the bottom boundary then replaces 0 / 0.
  if (std::fabs(s) > 1e-10) return t / s;
  return w_first;
}

// The first level must be the lowest, since the layers are measured up from z[0]. The shear runs
// from the mean wind of the lowest 500 m to that of 5500 to 6000 m.
std::expected<BunkersMotion, std::string> bunkers_storm_motion(std::span<const double> p, std::span<const double> u,
                                                               std::span<const double> v, std::span<const double> z) {
  if (std::min({p.size(), u.size(), v.size(), z.size()}) == 0)
    return std::unexpected(std::string("storm motion needs at least one level"));
  const double h0 = z[0];
  BunkersMotion m;
  m.mean_u = pressure_weighted_layer_mean(z, p, u, h0, h0 + 6000);
  m.mean_v = pressure_weighted_layer_mean(z, p, v, h0, h0 + 6000);
  const double ul = pressure_weighted_layer_mean(z, p, u, h0, h0 + 500);
  const double vl = pressure_weighted_layer_mean(z, p, v, h0, h0 + 500);
  const double uh = pressure_weighted_layer_mean(z, p, u, h0 + 5500, h0 + 6000);
  const double vh = pressure_weighted_layer_mean(z, p, v, h0 + 5500, h0 + 6000);
  const double su = uh - ul;
  const double sv = vh - vl;
  const double s = std::sqrt(su * su + sv * sv);
  // Without shear there is no direction to offset along, and the divisions below would be by zero
  // or nearly so.
  if (s < 1e-10) {
    m.right_u = m.left_u = m.mean_u;
    m.right_v = m.left_v = m.mean_v;
    return m;
  }
  // (sv, -su) is the shear turned 90 degrees clockwise, scaled to length 7.5. A shear of (30, 40)
  // has s = 50 and gives (6, -4.5), added for the right mover and subtracted for the left.
  const double du = sv * 7.5 / s;
  const double dv = -su * 7.5 / s;
  m.right_u = m.mean_u + du;
  m.right_v = m.mean_v + dv;
  m.left_u = m.mean_u - du;
  m.left_v = m.mean_v - dv;
  return m;
}

// Helicity up to depth_m relative to a right-moving storm worked out here. That motion differs
// from bunkers_storm_motion: its mean is weighted by height, not pressure, and its shear runs from
// the lowest level to 6000 m, so swapping one for the other changes results.
double column_srh(std::span<const double> z, std::span<const double> u, std::span<const double> v, double depth_m) {
  const std::size_t n = std::min({z.size(), u.size(), v.size()});
  if (n < 2) return 0;
  z = z.first(n);
  u = u.first(n);
  v = v.first(n);
  double w = 0, su_sum = 0, sv_sum = 0;
  for (std::size_t i = 0; i + 1 < n && z[i] < 6000; ++i) {
    const double dz = std::fmin(z[i + 1], 6000) - z[i];
    if (!(dz > 0)) continue;
    w += dz;
    su_sum += dz * 0.5 * (u[i] + u[i + 1]);
    sv_sum += dz * 0.5 * (v[i] + v[i + 1]);
  }
  if (!(w > 0)) return 0;
  const double mu = su_sum / w;
  const double mv = sv_sum / w;
  const double u6 = interp_at_height_or_nan(z, u, 6000);
  const double v6 = interp_at_height_or_nan(z, v, 6000);
  const double shu = u6 - u[0];
  const double shv = v6 - v[0];
  const double s = std::sqrt(shu * shu + shv * shv);
  double cu = mu, cv = mv;
  // Weaker shear leaves the mean wind as the storm motion, which also keeps s = 0 out of the
  // divisions.
  if (s > 0.1) {
    cu = mu + shv * 7.5 / s;
    cv = mv + -shu * 7.5 / s;
  }
  double srh = 0;
  for (std::size_t j = 0; j + 1 < n && z[j] < depth_m; ++j) {
    const double t = std::fmin(depth_m, z[j + 1]);
    if (z[j] >= t) continue;
    double ut = u[j + 1], vt = v[j + 1];
    // The layer crossing depth_m is cut there: between levels at 800 and 1200 m, a depth of 1000 m
    // takes the wind halfway. The skip above ensures z[j] < t, so the divisor is positive.
    if (z[j + 1] > t) {
      ut = u[j] + (u[j + 1] - u[j]) * (t - z[j]) / (z[j + 1] - z[j]);
      vt = v[j] + (v[j + 1] - v[j]) * (t - z[j]) / (z[j + 1] - z[j]);
    }
    // Cross product of the storm-relative winds at the layer's ends, positive where the wind turns
    // clockwise with height: from (0, 10) to (10, 0) it adds 10 * 10 - 0 * 0 = 100.
    srh += (ut - cu) * (v[j] - cv) - (u[j] - cu) * (vt - cv);
  }
  return srh;
}

namespace {

// Values are stored level by level, so with 6 cells, cell 2 sits at 2, 8, 14. Nothing is
// bounds-checked here; callers must have passed checked_cells and hold cell < n_cells.
ColumnSevere severe_of_cell(std::span<const double> u3d, std::span<const double> v3d, std::span<const double> z3d,
                            std::size_t n_cells, std::size_t nz, std::size_t cell) {
  std::vector<double> u(nz), v(nz), z(nz);
  for (std::size_t k = 0; k < nz; ++k) {
    u[k] = u3d[k * n_cells + cell];
    v[k] = v3d[k * n_cells + cell];
    z[k] = z3d[k * n_cells + cell];
  }
  // Top-down storage is recognised by its heights, and all three lists must turn together to keep
  // each wind at its height.
  if (nz > 1 && z[0] > z[nz - 1]) {
    std::reverse(u.begin(), u.end());
    std::reverse(v.begin(), v.end());
    std::reverse(z.begin(), z.end());
  }
  ColumnSevere out;
  out.srh_0_1km = column_srh(z, u, v, 1000);
  out.srh_0_3km = column_srh(z, u, v, 3000);
  const double du = interp_at_height_or_nan(z, u, 6000) - interp_at_height_or_nan(z, u, 0);
  const double dv = interp_at_height_or_nan(z, v, 6000) - interp_at_height_or_nan(z, v, 0);
  out.bulk_shear_0_6km = std::sqrt(du * du + dv * dv);
  return out;
}

// The products are checked for overflow, since a wrapped volume could let short lists through.
// Lists longer than the volume are accepted.
std::expected<std::size_t, std::string> checked_cells(std::span<const double> u3d, std::span<const double> v3d,
                                                      std::span<const double> z3d, std::size_t nx, std::size_t ny,
                                                      std::size_t nz) {
  const auto n = base::checked_mul(nx, ny);
  const auto vol = n ? base::checked_mul(*n, nz) : std::nullopt;
  if (!vol || u3d.size() < *vol || v3d.size() < *vol || z3d.size() < *vol)
    return std::unexpected(std::string("severe wind inputs must all have length nx*ny*nz"));
  return *n;
}

}  // namespace

std::expected<ColumnSevere, std::string> column_srh_shear(std::span<const double> u3d, std::span<const double> v3d,
                                                          std::span<const double> z3d, std::size_t nx, std::size_t ny,
                                                          std::size_t nz, std::size_t cell) {
  TESSOR_ASSIGN_OR_RETURN(auto n, checked_cells(u3d, v3d, z3d, nx, ny, nz));
  // Without this test, cell == n would read cell 0 of the next level up.
  if (cell >= n) return std::unexpected(std::string("cell index outside the grid"));
  return severe_of_cell(u3d, v3d, z3d, n, nz, cell);
}

std::expected<ColumnSevereGrids, std::string> parallel_column_severe(std::span<const double> u3d,
                                                                     std::span<const double> v3d,
                                                                     std::span<const double> z3d, std::size_t nx,
                                                                     std::size_t ny, std::size_t nz, par::Pool* pool) {
  TESSOR_ASSIGN_OR_RETURN(auto cells, checked_cells(u3d, v3d, z3d, nx, ny, nz));
  const std::size_t n = cells;
  // One slot per cell lets the ranges write without a lock, as no two ranges share a cell.
  std::vector<ColumnSevere> slots(n);
  // The grid was checked once above, so each cell runs the column's body
  // directly rather than checking the grid again.
  const std::size_t written = thermo_detail::for_each_range(pool, n, [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c) slots[c] = severe_of_cell(u3d, v3d, z3d, n, nz, c);
  });
  if (written != n) return std::unexpected(std::string("internal fault: not every column was computed"));
  ColumnSevereGrids out;
  out.srh_0_1km.resize(n);
  out.srh_0_3km.resize(n);
  out.bulk_shear_0_6km.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    out.srh_0_1km[c] = slots[c].srh_0_1km;
    out.srh_0_3km[c] = slots[c].srh_0_3km;
    out.bulk_shear_0_6km[c] = slots[c].bulk_shear_0_6km;
  }
  return out;
}

}  // namespace quorval

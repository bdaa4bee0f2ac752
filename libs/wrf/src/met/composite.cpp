/*
 * Computes convective diagnostics for model grids: CAPE and CIN, storm-relative helicity, bulk
 * shear, precipitable water and indices built from them. A 3-D field is a flat array stored level
 * after level, with cell c of level k at k * nx * ny + c. The functions on 3-D fields check sizes
 * first, then for_blocks hands ranges of columns to a thread pool, and a task writes only the
 * output slots of its own columns. STP, SCP and EHI take finished 2-D fields and run cell by cell
 * on the calling thread.
 */
#include "morvent/met/composite.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "thermo_levels.hpp"
#include "morvent/met/thermo.hpp"
#include "morvent/met/wind.hpp"
#include "par/pool.hpp"

namespace morvent::met::composite {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Columns handled by one task; each task keeps its own scratch columns.
constexpr std::size_t kBlock = 256;

// Number of columns, or an error if nx * ny overflows. Callers that pass this check through
// volume() can then multiply nx * ny again without wrapping.
WrfResult<std::size_t> cells(std::size_t nx, std::size_t ny) {
  auto n = base::checked_mul(nx, ny);
  if (!n)
    return wrf_error(WrfErrorKind::DimMismatch,
                     "grid of " + std::to_string(ny) + " x " + std::to_string(nx) + " columns overflows");
  return *n;
}

// Rejects a field that is too short. A longer one is accepted and its extra values are ignored.
WrfResult<void> need(std::span<const double> a, std::size_t n, const char* what) {
  if (a.size() < n) {
    return wrf_error(WrfErrorKind::DimMismatch, std::string(what) + " holds " + std::to_string(a.size()) +
                                                    " values, expected at least " + std::to_string(n));
  }
  return {};
}

// Total number of values in a 3-D field. Requiring at least one level lets the column code read
// the first and last entry without a test of its own.
WrfResult<std::size_t> volume(std::size_t nx, std::size_t ny, std::size_t nz) {
  auto c = cells(nx, ny);
  if (!c) return c;
  if (nz == 0) return wrf_error(WrfErrorKind::DimMismatch, "a 3-D field needs at least one level");
  auto n = base::checked_mul(*c, nz);
  if (!n) return wrf_error(WrfErrorKind::DimMismatch, "3-D field size overflows");
  return *n;
}

// Gathers one column by stepping a whole plane per level: with 100 cells per plane, cell 7 is read
// from 7, 107, 207 and so on. `out` is resized, not reallocated each time, so a task can reuse it.
void read_column(std::span<const double> f, std::size_t cell, std::size_t plane, std::size_t nz,
                 std::vector<double>& out) {
  out.resize(nz);
  for (std::size_t k = 0; k < nz; ++k) out[k] = f[k * plane + cell];
}

// Calls f(begin, end) for ranges of up to kBlock columns, from the pool's threads. 600 columns
// give 0-256, 256-512 and 512-600, and zero columns give no call. f runs concurrently, so its
// scratch has to be local to the call and its writes limited to its own range.
template <class F>
void for_blocks(par::Pool* pool, std::size_t n, F&& f) {
  par::Pool& p = pool ? *pool : default_pool();
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  p.for_each_index(blocks, [&](std::size_t b) { f(b * kBlock, std::min(n, (b + 1) * kBlock)); });
}

}  // namespace

par::Pool& default_pool() {
  // Built on the first call, and the language guarantees a single construction even if several
  // threads arrive together.
  static par::Pool pool(0);
  return pool;
}

// Dewpoint in degC from a mixing ratio in kg/kg and a pressure in hPa. For q = 0.01 and p = 1000
// the vapour pressure e is 10 / 0.632 = 15.82 hPa and the result is about 13.9 degC.
double dewpoint_from_q(double q, double p) {
  // A NaN, zero or negative mixing ratio becomes a tiny positive one, and the vapour pressure
  // below gets the same floor. The logarithm therefore stays finite and a missing value reads as
  // extremely dry air.
  const double qq = std::isnan(q) ? 1e-10 : std::max(q, 1e-10);
  const double e = p * qq / (qq + 0.622);
  const double ee = std::isnan(e) ? 1e-10 : std::max(e, 1e-10);
  const double x = std::log(ee / 6.112);
  return 243.5 * x / (17.67 - x);
}

// Linear interpolation in a profile whose heights rise. With heights 100 and 300 and values 5 and
// 9, z = 150 gives 6. Outside the profile the end value is held, with no extrapolation, and an
// empty profile gives NaN.
double interp_at_height(double z, std::span<const double> h, std::span<const double> values) {
  const std::size_t n = std::min(h.size(), values.size());
  if (n == 0) return kNaN;
  if (z <= h[0]) return values[0];
  if (z >= h[n - 1]) return values[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (h[i] <= z && z <= h[i + 1]) return values[i] + (values[i + 1] - values[i]) * (z - h[i]) / (h[i + 1] - h[i]);
  }
  return values[n - 1];
}

namespace {

struct WindPoint {
  double u, v, p;
};

// interp_at_height of u, v and p at z, for profiles of one length: the level
// pair is found once for the three.
WindPoint wind_point_at_height(double z, std::span<const double> h, std::span<const double> u,
                               std::span<const double> v, std::span<const double> p) {
  const std::size_t n = h.size();
  if (n == 0) return {kNaN, kNaN, kNaN};
  if (z <= h[0]) return {u[0], v[0], p[0]};
  if (z >= h[n - 1]) return {u[n - 1], v[n - 1], p[n - 1]};
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (h[i] <= z && z <= h[i + 1]) {
      auto at = [&](std::span<const double> x) { return x[i] + (x[i + 1] - x[i]) * (z - h[i]) / (h[i + 1] - h[i]); };
      return {at(u), at(v), at(p)};
    }
  }
  return {u[n - 1], v[n - 1], p[n - 1]};
}

}  // namespace

// Mean wind of a layer, each segment weighted by its pressure difference. Points at 1000, 900 and
// 700 hPa with u of 0, 10 and 20 give (5 * 100 + 15 * 200) / 300 = 11.67.
std::pair<double, double> pressure_weighted_mean_wind(std::span<const double> h, std::span<const double> u,
                                                      std::span<const double> v, std::span<const double> p,
                                                      double bottom, double top) {
  // wind_point_at_height indexes all the lists by the length of h, so it is used only when the
  // lengths agree. Otherwise each list is interpolated over the length it shares with h.
  const bool same_length = u.size() == h.size() && v.size() == h.size() && p.size() == h.size();
  auto point_at = [&](double z) {
    if (same_length) return wind_point_at_height(z, h, u, v, p);
    return WindPoint{interp_at_height(z, h, u), interp_at_height(z, h, v), interp_at_height(z, h, p)};
  };
  // The points are the bottom, every level strictly inside the layer, then
  // the top; the sums run over consecutive pairs as the points come.
  const WindPoint first = point_at(bottom);
  WindPoint prev = first;
  double sw = 0.0, su = 0.0, sv = 0.0;
  auto add = [&](const WindPoint& next) {
    const double w = std::fabs(prev.p - next.p);
    sw += w;
    su += (prev.u + next.u) / 2.0 * w;
    sv += (prev.v + next.v) / 2.0 * w;
    prev = next;
  };
  const std::size_t n = std::min({h.size(), u.size(), v.size(), p.size()});
  for (std::size_t i = 0; i < n; ++i) {
    // The strict comparisons leave out levels exactly at the bottom or top, which point_at already
    // supplies.
    if (h[i] > bottom && h[i] < top) add({u[i], v[i], p[i]});
  }
  add(point_at(top));
  // The sum of weights is zero when both ends fall on the same held end value, for example above
  // the top of the profile, and NaN when a pressure is missing. Both cases return the wind at the
  // bottom.
  if (sw > 0.0) return {su / sw, sv / sw};
  return {first.u, first.v};
}

// Storm motion from the 0-6 km mean wind, shifted by 7.5 to the right of the shear between the
// 0-0.5 km and 5.5-6 km mean winds. A mean wind of (10, 0) with shear (20, 0) gives (10, -7.5).
// Heights are taken as metres above ground in rising order. An empty p selects the layer means
// that do not use pressure.
std::pair<double, double> right_mover_motion(std::span<const double> u, std::span<const double> v,
                                             std::span<const double> h, std::span<const double> p) {
  double mu, mv, su, sv;
  if (!p.empty()) {
    const auto v6 = pressure_weighted_mean_wind(h, u, v, p, 0.0, 6000.0);
    const auto v05 = pressure_weighted_mean_wind(h, u, v, p, 0.0, 500.0);
    const auto v56 = pressure_weighted_mean_wind(h, u, v, p, 5500.0, 6000.0);
    mu = v6.first;
    mv = v6.second;
    su = v56.first - v05.first;
    sv = v56.second - v05.second;
    const double mag = std::sqrt(su * su + sv * sv);
    // With almost no shear there is no direction to shift towards and the division would blow up,
    // so the mean wind itself is returned.
    if (mag <= 0.1) return {mu, mv};
    return {mu + 7.5 * sv / mag, mv - 7.5 * su / mag};
  }
  const auto v6 = wind::layer_mean_wind(u, v, h, 0.0, 6000.0);
  const auto v05 = wind::layer_mean_wind(u, v, h, 0.0, 500.0);
  const auto v56 = wind::layer_mean_wind(u, v, h, 5500.0, 6000.0);
  // If any of the three layer means is unavailable, the motion is NaN, which then carries into the
  // helicity computed from it.
  if (!v6 || !v05 || !v56) return {kNaN, kNaN};
  mu = v6->first;
  mv = v6->second;
  su = v56->first - v05->first;
  sv = v56->second - v05->second;
  const double mag = std::sqrt(su * su + sv * sv);
  if (mag < 1e-10) return {mu, mv};
  return {mu + 7.5 * sv / mag, mv - 7.5 * su / mag};
}

WrfResult<CapeCinFields> compute_cape_cin(std::span<const double> pres, std::span<const double> temp,
                                          std::span<const double> qv, std::span<const double> hgt,
                                          std::span<const double> psfc, std::span<const double> t2,
                                          std::span<const double> q2, std::size_t nx, std::size_t ny, std::size_t nz,
                                          std::string_view parcel_type, par::Pool* pool) {
  // The empty CapeShare means that no surface results are reused and no EL heights are written.
  return compute_cape_cin_shared(pres, temp, qv, hgt, psfc, t2, q2, nx, ny, nz, parcel_type, pool, {});
}

// Expects pressures in Pa, temp in degC and t2 in K, as gather_cape_column converts them.
// share.surface offers earlier surface-parcel results for reuse, and share.el, if set, receives
// the EL heights.
WrfResult<CapeCinFields> compute_cape_cin_shared(std::span<const double> pres, std::span<const double> temp,
                                                 std::span<const double> qv, std::span<const double> hgt,
                                                 std::span<const double> psfc, std::span<const double> t2,
                                                 std::span<const double> q2, std::size_t nx, std::size_t ny,
                                                 std::size_t nz, std::string_view parcel_type, par::Pool* pool,
                                                 const CapeShare& share) {
  TESSOR_ASSIGN_OR_RETURN(auto nvol, volume(nx, ny, nz));
  const std::size_t n = nx * ny;
  for (auto [a, what] : {std::pair{pres, "pressure"}, {temp, "temperature"}, {qv, "mixing ratio"}, {hgt, "height"}}) {
    TESSOR_TRY(need(a, nvol, what));
  }
  for (auto [a, what] : {std::pair{psfc, "surface pressure"}, {t2, "2 m temperature"}, {q2, "2 m mixing ratio"}}) {
    TESSOR_TRY(need(a, n, what));
  }
  const CapeCinFields* surface = share.surface;
  // Surface results are dropped as a whole if any of their fields, or the EL heights that go with
  // them, are too short for the grid. The columns are then lifted without them.
  if (surface != nullptr && (surface->cape.size() < n || surface->cin.size() < n || surface->lcl.size() < n ||
                             surface->lfc.size() < n || (share.surface_el && share.surface_el->size() < n)))
    surface = nullptr;
  CapeCinFields out{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  // The vector is sized here, before the tasks start, so that they only write to existing
  // elements. It is also overwritten here, so it must not be the vector that share.surface_el
  // points to.
  if (share.el) share.el->assign(n, 0.0);
  for_blocks(pool, n, [&](std::size_t begin, std::size_t end) {
    // One column buffer and one scratch per block: the tasks share neither, and their memory is
    // reused from column to column.
    thermo::CapeColumn col;
    thermo::LiftScratch scratch;
    for (std::size_t c = begin; c < end; ++c) {
      thermo::gather_cape_column(pres, temp, qv, hgt, psfc, t2, q2, n, nz, c, col);
      thermo::CapeCinResult surface_result{};
      if (surface != nullptr) surface_result = {surface->cape[c], surface->cin[c], surface->lcl[c], surface->lfc[c]};
      double el = 0.0;
      const auto r = thermo::cape_column(
          col, parcel_type, surface != nullptr ? &surface_result : nullptr,
          share.surface_el != nullptr && surface != nullptr ? (*share.surface_el)[c] : 0.0,
          share.surface_el != nullptr && surface != nullptr, share.el ? &el : nullptr, nullptr, scratch);
      if (share.el) (*share.el)[c] = el;
      out.cape[c] = r.cape;
      out.cin[c] = r.cin;
      out.lcl[c] = r.lcl_height;
      out.lfc[c] = r.lfc_height;
    }
  });
  return out;
}

// Helicity of one column about its own right-moving storm motion. The spans may be reversed in
// place, so the caller must not count on their order afterwards. Fewer than two levels give 0.0.
double column_srh(std::span<double> u, std::span<double> v, std::span<double> h, std::span<double> p, double depth) {
  const std::size_t nz = h.size();
  if (nz < 2) return 0.0;
  const bool weighted = !p.empty();
  // The reversal has to come before the storm motion is computed, because both the interpolation
  // and the sum below walk upwards through rising heights.
  if (h[0] > h[nz - 1]) {
    std::reverse(u.begin(), u.end());
    std::reverse(v.begin(), v.end());
    std::reverse(h.begin(), h.end());
    if (weighted) std::reverse(p.begin(), p.end());
  }
  const auto [us, vs] = right_mover_motion(u, v, h, p);
  return column_srh_about(u, v, h, depth, us, vs);
}

// Sums, from the lowest level up to `depth`, the cross product of the storm-relative winds at the
// two ends of each segment. A storm-relative wind turning from (0, 10) to (10, 0) adds 10 * 10 - 0
// * 0 = 100, so veering with height counts as positive.
double column_srh_about(std::span<const double> u, std::span<const double> v, std::span<const double> h, double depth,
                        double us, double vs) {
  const std::size_t nz = std::min({h.size(), u.size(), v.size()});
  double srh = 0.0;
  for (std::size_t i = 0; i + 1 < nz && h[i] < depth; ++i) {
    // A missing height above is treated as reaching `depth`, and the wind at that level is used as
    // it is. The loop then ends, since NaN < depth is false.
    const double h_top = std::isnan(h[i + 1]) ? depth : std::min(h[i + 1], depth);
    if (h[i] >= h_top) continue;
    double uu = u[i + 1], vu = v[i + 1];
    // The segment that crosses `depth` is cut there: between 800 and 1200 with a depth of 1000, f
    // is 0.5 and the wind halfway is used.
    if (h[i + 1] > h_top) {
      const double f = (depth - h[i]) / (h[i + 1] - h[i]);
      uu = u[i] + f * (u[i + 1] - u[i]);
      vu = v[i] + f * (v[i + 1] - v[i]);
    }
    srh += (uu - us) * (v[i] - vs) - (u[i] - us) * (vu - vs);
  }
  return srh;
}

WrfResult<std::vector<double>> compute_srh_with_pressure(std::span<const double> u, std::span<const double> v,
                                                         std::span<const double> hgt, std::span<const double> pres,
                                                         std::size_t nx, std::size_t ny, std::size_t nz, double depth,
                                                         par::Pool* pool) {
  TESSOR_ASSIGN_OR_RETURN(auto nvol, volume(nx, ny, nz));
  const std::size_t n = nx * ny;
  for (auto [a, what] : {std::pair{u, "u"}, {v, "v"}, {hgt, "height"}}) {
    TESSOR_TRY(need(a, nvol, what));
  }
  // Pressure is optional. Unless it has exactly as many values as the grid it is ignored without
  // an error, and the storm motion comes from the means that do not use pressure.
  const bool weighted = pres.size() == nvol;
  std::vector<double> out(n, 0.0);
  if (nz < 2) return out;
  for_blocks(pool, n, [&](std::size_t begin, std::size_t end) {
    std::vector<double> cu, cv, ch, cp;
    for (std::size_t c = begin; c < end; ++c) {
      // The columns are read anew for each cell because column_srh may have reversed the buffers.
      read_column(u, c, n, nz, cu);
      read_column(v, c, n, nz, cv);
      read_column(hgt, c, n, nz, ch);
      if (weighted) read_column(pres, c, n, nz, cp);
      out[c] = column_srh(cu, cv, ch, weighted ? std::span<double>(cp) : std::span<double>(), depth);
    }
  });
  return out;
}

namespace {

// The bulk shear of one column from bottom to top; a column whose heights
// fall is reversed in place first.
double column_shear(std::vector<double>& cu, std::vector<double>& cv, std::vector<double>& ch, double bottom,
                    double top) {
  const std::size_t nz = ch.size();
  if (ch[0] > ch[nz - 1]) {
    std::reverse(cu.begin(), cu.end());
    std::reverse(cv.begin(), cv.end());
    std::reverse(ch.begin(), ch.end());
  }
  // Heights outside the profile take the wind of its end level, so a layer entirely above the top
  // level has zero shear.
  const double du = interp_at_height(top, ch, cu) - interp_at_height(bottom, ch, cu);
  const double dv = interp_at_height(top, ch, cv) - interp_at_height(bottom, ch, cv);
  return std::sqrt(du * du + dv * dv);
}

// ground empty: hgt holds the heights above ground themselves.
WrfResult<std::vector<double>> shear_of_columns(std::span<const double> u, std::span<const double> v,
                                                std::span<const double> hgt, std::span<const double> ground,
                                                bool above_ground, std::size_t nx, std::size_t ny, std::size_t nz,
                                                double bottom, double top, par::Pool* pool) {
  TESSOR_ASSIGN_OR_RETURN(auto nvol, volume(nx, ny, nz));
  const std::size_t n = nx * ny;
  for (auto [a, what] : {std::pair{u, "u"}, {v, "v"}, {hgt, "height"}}) {
    TESSOR_TRY(need(a, nvol, what));
  }
  if (above_ground) TESSOR_TRY(need(ground, n, "terrain"));
  std::vector<double> out(n);
  for_blocks(pool, n, [&](std::size_t begin, std::size_t end) {
    std::vector<double> cu, cv, ch;
    for (std::size_t c = begin; c < end; ++c) {
      read_column(u, c, n, nz, cu);
      read_column(v, c, n, nz, cv);
      read_column(hgt, c, n, nz, ch);
      if (above_ground) {
        // Subtracting the terrain turns heights above sea level into heights above ground, which
        // is what `bottom` and `top` refer to.
        const double g = ground[c];
        for (double& z : ch) z = z - g;
      }
      out[c] = column_shear(cu, cv, ch, bottom, top);
    }
  });
  return out;
}

}  // namespace

WrfResult<std::vector<double>> compute_shear(std::span<const double> u, std::span<const double> v,
                                             std::span<const double> hgt, std::size_t nx, std::size_t ny,
                                             std::size_t nz, double bottom, double top, par::Pool* pool) {
  return shear_of_columns(u, v, hgt, {}, false, nx, ny, nz, bottom, top, pool);
}

WrfResult<std::vector<double>> compute_shear_above_ground(std::span<const double> u, std::span<const double> v,
                                                          std::span<const double> msl, std::span<const double> ground,
                                                          std::size_t nx, std::size_t ny, std::size_t nz, double bottom,
                                                          double top, par::Pool* pool) {
  return shear_of_columns(u, v, msl, ground, true, nx, ny, nz, bottom, top, pool);
}

WrfResult<std::vector<double>> compute_pw(std::span<const double> qv, std::span<const double> pres, std::size_t nx,
                                          std::size_t ny, std::size_t nz, par::Pool* pool) {
  TESSOR_ASSIGN_OR_RETURN(auto nvol, volume(nx, ny, nz));
  const std::size_t n = nx * ny;
  for (auto [a, what] : {std::pair{qv, "mixing ratio"}, {pres, "pressure"}}) {
    TESSOR_TRY(need(a, nvol, what));
  }
  std::vector<double> out(n, 0.0);
  if (nz < 2) return out;
  for_blocks(pool, n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      double sum = 0.0;
      for (std::size_t k = 0; k + 1 < nz; ++k) {
        const double qa = qv[k * n + c], qb = qv[(k + 1) * n + c];
        const double a = std::isnan(qa) ? 0.0 : std::max(qa, 0.0);
        const double b = std::isnan(qb) ? 0.0 : std::max(qb, 0.0);
        // The absolute difference makes the sum the same whether the levels are stored upwards or
        // downwards.
        sum += (a + b) / 2.0 * std::fabs(pres[k * n + c] - pres[(k + 1) * n + c]);
      }
      out[c] = sum / 9.80665;
    }
  });
  return out;
}

namespace {

// The NaN test comes first, so a missing term becomes 0 and does not make the whole product NaN.
double nan_to_zero_max(double x) { return std::isnan(x) ? 0.0 : std::max(x, 0.0); }

}  // namespace

// Product of four scaled terms, one value for each CAPE cell. CAPE 3000, LCL 1500, SRH 300 and
// shear 20 give 0.5 * 2 * 2 * 1 = 2.
WrfResult<std::vector<double>> compute_stp(std::span<const double> cape, std::span<const double> lcl,
                                           std::span<const double> srh, std::span<const double> shear) {
  const std::size_t n = cape.size();
  for (auto [a, what] : {std::pair{lcl, "LCL"}, {srh, "SRH"}, {shear, "shear"}}) {
    TESSOR_TRY(need(a, n, what));
  }
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double cape_term = nan_to_zero_max(cape[i] / 1500.0);
    // The term falls from 2 at an LCL height of 0 to 0 at 2000 and is held at those limits
    // outside. A missing LCL is kept as NaN, so unlike the other inputs it makes the result
    // missing.
    const double lcl_term = std::isnan(lcl[i]) ? kNaN : std::min(2.0, std::max(0.0, (2000.0 - lcl[i]) / 1000.0));
    const double srh_term = nan_to_zero_max(srh[i] / 150.0);
    // Missing shear contributes nothing, like missing CAPE or SRH.
    const double shear_term = std::isnan(shear[i]) ? 0.0 : std::max(std::min(shear[i] / 20.0, 1.5), 0.0);
    out[i] = ((lcl_term * cape_term) * srh_term) * shear_term;
  }
  return out;
}

WrfResult<std::vector<double>> compute_scp(std::span<const double> cape, std::span<const double> srh,
                                           std::span<const double> shear) {
  const std::size_t n = cape.size();
  for (auto [a, what] : {std::pair{srh, "SRH"}, {shear, "shear"}}) {
    TESSOR_TRY(need(a, n, what));
  }
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double s = shear[i];
    // The term jumps at the lower threshold: shear of 9.9 gives 0 but 10 gives 0.5. It then grows
    // to 1 at 20 and stays there. NaN fails both comparisons, so missing shear gives a NaN result.
    const double shear_term = s > 20.0 ? 1.0 : (s < 10.0 ? 0.0 : s / 20.0);
    out[i] = nan_to_zero_max(srh[i] / 50.0) * nan_to_zero_max(cape[i] / 1000.0) * shear_term;
  }
  return out;
}

WrfResult<std::vector<double>> compute_ehi(std::span<const double> cape, std::span<const double> srh) {
  const std::size_t n = cape.size();
  TESSOR_TRY(need(srh, n, "SRH"));
  std::vector<double> out(n);
  // CAPE 2000 and SRH 160 give 2. Nothing is clamped here, so negative helicity gives a negative
  // index and NaN in either input carries through.
  for (std::size_t i = 0; i < n; ++i) out[i] = cape[i] * srh[i] / 160000.0;
  return out;
}

}  // namespace morvent::met::composite

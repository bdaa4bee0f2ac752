// Absolute and potential vorticity rows.
#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "common.hpp"
#include "morvent/met/dynamics.hpp"
#include "rows.hpp"

namespace morvent::diag {
namespace {

// Twice the Earth's rotation rate, in radians per second, times the sine of the latitude: 45
// degrees gives about 1.031e-4, the equator 0, and southern latitudes come out negative.
double coriolis(double lat_deg) { return 1.45842318e-4 * std::sin(lat_deg * 0.017453292519943295); }

// eta = zeta + f for every level, level-major.
WrfResult<std::vector<double>> absolute_vorticity(const WrfFile& f, const std::vector<double>& u,
                                                  const std::vector<double>& v, const std::vector<double>& lat) {
  const std::size_t nx = static_cast<std::size_t>(f.nx), ny = static_cast<std::size_t>(f.ny);
  const std::size_t ncols = nx * ny, nz = static_cast<std::size_t>(f.nz);
  // Longer arrays pass and their tails are ignored. The spans and loops below index without checks
  // and rely on this test.
  if (u.size() < nz * ncols || v.size() < nz * ncols || lat.size() < ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "vorticity inputs are shorter than the grid");
  }
  std::vector<double> out = pool_sized_values(nz * ncols);
  // The Coriolis parameter of each column, then the levels in parallel, each
  // on its own; the first level that fails decides the error.
  std::vector<double> cor(ncols);
  for_each_value(ncols, [&](std::size_t c) { cor[c] = coriolis(lat[c]); });
  // One slot per level, so tasks running at the same time do not write to the same element. A
  // return inside the lambda ends that level's task alone.
  std::vector<std::optional<WrfError>> failed(nz);
  met::composite::default_pool().for_each_index(nz, [&](std::size_t k) {
    const std::span<const double> ul(u.data() + k * ncols, ncols), vl(v.data() + k * ncols, ncols);
    auto zeta = met::dynamics::relative_vorticity(ul, vl, nx, ny, f.dx, f.dy);
    if (!zeta) {
      failed[k] = zeta.error();
      return;
    }
    for (std::size_t c = 0; c < ncols; ++c) out[k * ncols + c] = (*zeta)[c] + cor[c];
  });
  for (const auto& e : failed) {
    if (e) return std::unexpected(*e);
  }
  return out;
}

}  // namespace

WrfResult<std::vector<double>> avo(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  // Runs before any field is fetched, because f.dx and f.dy go into the derivatives of
  // relative_vorticity.
  TESSOR_TRY(check_grid_spacing(f));
  TESSOR_ASSIGN_OR_RETURN(const DestaggeredWinds winds, wrf_get_winds_destag(f, t));
  const std::vector<double>& u = *winds.u;
  const std::vector<double>& v = *winds.v;
  TESSOR_ASSIGN_OR_RETURN(const SharedField lat_field, wrf_get_xlat(f, t));
  const std::vector<double>& lat = *lat_field;
  return absolute_vorticity(f, u, v, lat);
}

WrfResult<std::vector<double>> pvo(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  TESSOR_TRY(check_grid_spacing(f));
  TESSOR_ASSIGN_OR_RETURN(const DestaggeredWinds winds, wrf_get_winds_destag(f, t));
  const std::vector<double>& u = *winds.u;
  const std::vector<double>& v = *winds.v;
  TESSOR_ASSIGN_OR_RETURN(const SharedField th_field, wrf_get_theta(f, t));
  const std::vector<double>& th = *th_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField p_field, wrf_get_pressure(f, t));
  const std::vector<double>& p = *p_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField lat_field, wrf_get_xlat(f, t));
  const std::vector<double>& lat = *lat_field;
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  // With a single level both neighbours chosen below would be level 0, and the gradient would be 0
  // / 0.
  if (nz < 2)
    return wrf_error(WrfErrorKind::DimMismatch,
                     "potential vorticity needs at least 2 levels, the file has " + std::to_string(nz));
  if (th.size() < nz * ncols || p.size() < nz * ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "potential vorticity inputs are shorter than the grid");
  }
  // The lengths of u, v and lat are checked in this call, which is why the test above covers th
  // and p alone.
  auto eta = absolute_vorticity(f, u, v, lat);
  if (!eta) return eta;
  std::vector<double> out = pool_sized_values(nz * ncols);
  met::composite::default_pool().for_each_index(nz, [&](std::size_t k) {
    // Centred difference inside the column, one-sided at both ends. With nz = 4, level 0 uses
    // levels 0 and 1, level 2 uses 1 and 3, level 3 uses 2 and 3.
    const std::size_t a = k == 0 ? 0 : k - 1, b = k == nz - 1 ? k : k + 1;
    for (std::size_t c = 0; c < ncols; ++c) {
      const double dthdp = (th[b * ncols + c] - th[a * ncols + c]) / (p[b * ncols + c] - p[a * ncols + c]);
      // Where theta rises while pressure falls, dthdp is negative, so the minus sign makes the
      // result positive for positive eta. For eta = 1e-4 and dthdp = -5e-4 the value is about 0.49
      // after the 1e6 scaling.
      out[k * ncols + c] = (*eta)[k * ncols + c] * (-9.80665) * dthdp * 1e6;
    }
  });
  return out;
}

}  // namespace morvent::diag

// Updraft helicity: the layer integral of w times vertical vorticity where the
// layer-mean vertical velocity is upward.
#include <cmath>
#include <string>

#include "common.hpp"
#include "rows.hpp"

namespace morvent::diag {
namespace {

struct LayerIntegral {
  double integral = 0.0;
  double overlap = 0.0;
};

// Trapezoid integral of one column of f (level-major, stride ncols; fld(i)
// gives the value at index i) between bottom and top, over the segments
// between consecutive levels.
template <class Field, class Heights>
LayerIntegral integrate_layer(const Field& fld, const Heights& z, std::size_t c, std::size_t ncols, std::size_t nz,
                              double bottom, double top) {
  LayerIntegral r;
  for (std::size_t k = 0; k + 1 < nz; ++k) {
    const double za = z[k * ncols + c], zb = z[(k + 1) * ncols + c];
    if (zb <= bottom || za >= top) continue;
    const double lo = std::isnan(za) ? bottom : std::max(bottom, za);
    const double hi = std::isnan(zb) ? top : std::min(top, zb);
    const double overlap = hi - lo;
    if (!(overlap > 0.0)) continue;
    const double fa = fld(k * ncols + c), fb = fld((k + 1) * ncols + c);
    double flo, fhi;
    if (std::fabs(zb - za) < 1e-6) {
      flo = fhi = (fa + fb) / 2.0;
    } else {
      flo = lo <= za ? fa : fa + (fb - fa) * (lo - za) / (zb - za);
      fhi = zb <= hi ? fb : fa + (fb - fa) * (hi - za) / (zb - za);
    }
    r.integral += overlap * (flo + fhi) / 2.0;
    r.overlap += overlap;
  }
  return r;
}

}  // namespace

WrfResult<std::vector<double>> uhel(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  TESSOR_TRY(check_grid_spacing(f));
  TESSOR_ASSIGN_OR_RETURN(const SharedField w_field, wrf_get_w_destag(f, t));
  const std::vector<double>& w = *w_field;
  TESSOR_ASSIGN_OR_RETURN(const DestaggeredWinds winds, wrf_get_winds_destag(f, t));
  const std::vector<double>& u = *winds.u;
  const std::vector<double>& v = *winds.v;
  // Heights above ground are read through the held heights, and w times the
  // vertical vorticity is formed where the integral needs it: neither takes
  // a native-sized array of its own.
  TESSOR_ASSIGN_OR_RETURN(const OneStepView z, wrf_view_height_agl(f, t));
  const std::size_t nx = static_cast<std::size_t>(f.nx), ny = static_cast<std::size_t>(f.ny),
                    nz = static_cast<std::size_t>(f.nz), ncols = nx * ny;
  const double bottom = opts.bottom_m.value_or(2000.0), top = opts.top_m.value_or(5000.0);
  std::vector<double> mapfac(ncols, 1.0);
  if (auto m = read_var(f, "MAPFAC_M", t)) {
    if (m->size() < ncols) {
      return wrf_error(WrfErrorKind::DimMismatch,
                       "MAPFAC_M has " + std::to_string(m->size()) + " values, expected " + std::to_string(ncols));
    }
    mapfac.assign(m->begin(), m->begin() + static_cast<std::ptrdiff_t>(ncols));
  } else if (m.error().kind != WrfErrorKind::VarNotFound) {
    // Only a missing map factor falls back to 1; a failed read is reported.
    return std::unexpected(m.error());
  }
  const std::size_t need = nz * ncols;
  if (w.size() < need || u.size() < need || v.size() < need || z.size() < need) {
    return wrf_error(WrfErrorKind::DimMismatch, "updraft helicity inputs are shorter than the grid");
  }
  // w times the vertical vorticity at index k * ncols + c, from centred
  // differences inside the grid and one-sided ones on its edges.
  auto wz = [&](std::size_t index) {
    const std::size_t k = index / ncols, c = index % ncols;
    const std::size_t j = c / nx, i = c % nx;
    const double* vp = v.data() + k * ncols;
    const double* up = u.data() + k * ncols;
    const double m = mapfac[c];
    double dvdx = 0.0, dudy = 0.0;
    if (nx > 1) {
      if (i == 0) {
        dvdx = (vp[c + 1] - vp[c]) / (m * f.dx);
      } else if (i == nx - 1) {
        dvdx = (vp[c] - vp[c - 1]) / (m * f.dx);
      } else {
        dvdx = (vp[c + 1] - vp[c - 1]) / (m * 2.0 * f.dx);
      }
    }
    if (ny > 1) {
      if (j == 0) {
        dudy = (up[c + nx] - up[c]) / (m * f.dy);
      } else if (j == ny - 1) {
        dudy = (up[c] - up[c - nx]) / (m * f.dy);
      } else {
        dudy = (up[c + nx] - up[c - nx]) / (m * 2.0 * f.dy);
      }
    }
    return w[index] * (dvdx - dudy);
  };
  auto w_at = [&](std::size_t index) { return w[index]; };
  std::vector<double> out(ncols, 0.0);
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const LayerIntegral wl = integrate_layer(w_at, z, c, ncols, nz, bottom, top);
      if (!(wl.overlap > 0.0) || !(wl.integral / wl.overlap > 0.0)) continue;
      out[c] = integrate_layer(wz, z, c, ncols, nz, bottom, top).integral;
    }
  });
  return out;
}

}  // namespace morvent::diag

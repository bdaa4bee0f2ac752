/*
 * Turns a lifted parcel into CAPE, CIN and its LFC and EL, then into an entraining CAPE. The
 * buoyancy integrals supply CAPE and the two heights; the closure adds the storm-relative inflow
 * speed and NCAPE and solves a quadratic for the result. Storm motion comes either from the caller
 * or from pressure-weighted layer winds. Heights are in metres, pressure in Pa, and levels run
 * upward from index 0.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "calcora/vector_math.hpp"
#include "entrainer/closure.hpp"
#include "entrainer/formulas.hpp"
#include "internal.hpp"

namespace entrainer {

// Parcel points and sounding levels are separate grids; the sounding is interpolated to each
// parcel height. CIN is returned as a negative number.
BuoyancyIntegrals parcel_buoyancy_integrals(std::span<const double> parcel_z, std::span<const double> parcel_t,
                                            std::span<const double> parcel_qv, std::span<const double> parcel_qt,
                                            std::span<const double> z, std::span<const double> t,
                                            std::span<const double> q) {
  BuoyancyIntegrals out;
  const std::size_t np = std::min({parcel_z.size(), parcel_t.size(), parcel_qv.size(), parcel_qt.size()});
  out.height_m.assign(parcel_z.begin(), parcel_z.begin() + static_cast<std::ptrdiff_t>(np));
  out.temperature_k.assign(parcel_t.begin(), parcel_t.begin() + static_cast<std::ptrdiff_t>(np));

  // Height of the minimum moist static energy of the sounding.
  const std::size_t ns = std::min({z.size(), t.size(), q.size()});
  // As NaN it fails the height comparison below, so an empty sounding yields no CIN.
  double z_min = std::numeric_limits<double>::quiet_NaN();
  if (ns > 0) {
    std::size_t k_min = 0;
    double h_min = moist_static_energy(q[0], z[0], t[0]);
    for (std::size_t k = 1; k < ns; ++k) {
      const double h = moist_static_energy(q[k], z[k], t[k]);
      if (h < h_min) {
        h_min = h;
        k_min = k;
      }
    }
    z_min = z[k_min];
  }

  RisingInterp env(z.first(ns));
  out.buoyancy.resize(np);
  for (std::size_t j = 0; j < np; ++j) {
    const double t_e = env(t.first(ns), parcel_z[j]);
    const double q_e = env(q.first(ns), parcel_z[j]);
    const double t_v = t_e * (1 - q_e + q_e / kEps);
    out.buoyancy[j] = 9.81 * ((parcel_qv[j] / kEps + (1 - parcel_qt[j])) * parcel_t[j] - t_v) / t_v;
  }

  if (np >= 2) {
    // Walks down from the top, so the first buoyant point is the EL and the first negative one
    // below z_min is the LFC, which ends CAPE while CIN goes on. With heights 0, 20, 40, 60,
    // buoyancy -0.01, 0.02, 0.03 at the upper three and z_min far above: EL 60, CAPE 1.0, CIN
    // -0.2, LFC 20. Point 0 only closes the lowest interval.
    for (std::size_t j = np - 1; j >= 1; --j) {
      const double b = out.buoyancy[j];
      const double dz = parcel_z[j] - parcel_z[j - 1];
      if (b > 0) {
        if (!out.el) out.el = parcel_z[j];
        // Negative layers above z_min are not subtracted; they simply add nothing.
        if (!out.lfc) out.cape += b * dz;
      }
      if (z_min > parcel_z[j] && b < 0) {
        out.cin += b * dz;
        if (!out.lfc) out.lfc = parcel_z[j];
      }
    }
  } else {
    out.cape = 0;
    out.cin = 0;
    out.el.reset();
  }
  // A parcel that meets no inhibition gets the lowest sounding height as LFC, so the LFC is set on
  // return while the EL may be empty.
  if (!out.lfc || np < 2) out.lfc = z.empty() ? 0.0 : z[0];
  return out;
}

// Mean wind over the layer from bottom to bottom + depth, in the height reference of h. No levels
// gives NaN.
double pressure_weighted_mean_wind(std::span<const double> p, std::span<const double> h, std::span<const double> w,
                                   double bottom, double depth) {
  const std::size_t n = std::min({p.size(), h.size(), w.size()});
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  // Heights outside the sounding take the pressure of its end level instead of being extrapolated.
  auto pressure_at = [&](double height) {
    if (h[0] >= height) return p[0];
    if (height >= h[n - 1]) return p[n - 1];
    return interp_extrapolated(h.first(n), p.first(n), height);
  };
  const double p_b = pressure_at(bottom);
  const double p_t = pressure_at(bottom + depth);
  // About 1 Pa at 100000 Pa; a level this close to a bound stands in for it, so no near-duplicate
  // is inserted.
  const double tol_b = 1e-5 * std::fabs(p_b) + 1e-8;
  const double tol_t = 1e-5 * std::fabs(p_t) + 1e-8;
  std::vector<double> levels;
  levels.reserve(n + 2);
  for (std::size_t k = 0; k < n; ++k) {
    const double pk = p[k];
    if ((pk < p_b || std::fabs(pk - p_b) <= tol_b) && (pk > p_t || std::fabs(pk - p_t) <= tol_t)) levels.push_back(pk);
  }
  auto near = [&](double target, double tol) {
    return std::any_of(levels.begin(), levels.end(), [&](double x) { return std::fabs(x - target) <= tol; });
  };
  if (!near(p_b, tol_b)) levels.push_back(p_b);
  if (!near(p_t, tol_t)) levels.push_back(p_t);
  // Decreasing order; a NaN (never met with a checked sounding) sorts last.
  std::sort(levels.begin(), levels.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
  });
  // Both bounds fell on one pressure, which leaves no layer to average.
  if (levels.size() < 2) return w[0];
  std::vector<double> wi(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const double pi = levels[i];
    if (pi >= p[0]) {
      wi[i] = w[0];
    } else if (pi <= p[n - 1]) {
      wi[i] = w[n - 1];
    } else {
      wi[i] = w[n - 1];
      for (std::size_t k = 0; k + 1 < n; ++k) {
        // Pressure falls with k, so the first level at or below pi closes the interval that holds
        // it.
        if (pi >= p[k + 1]) {
          // Linear in the logarithm of pressure: 10 m/s at 100000 Pa and 20 at 80000 give about
          // 14.7 at 90000, not 15.
          wi[i] = w[k] + (w[k + 1] - w[k]) * (calcora::vm::log(pi) - calcora::vm::log(p[k])) /
                             (calcora::vm::log(p[k + 1]) - calcora::vm::log(p[k]));
          break;
        }
      }
    }
  }
  double s_p = 0, s_w = 0;
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    // Levels descend in pressure, so both sums are negative and the sign cancels in the quotient.
    s_p += levels[i + 1] - levels[i];
    s_w += 0.5 * (wi[i] + wi[i + 1]) * (levels[i + 1] - levels[i]);
  }
  if (std::fabs(s_p) > 1e-12) return s_w / s_p;
  return wi[0];
}

namespace detail {

// A given motion counts only when both components are set. Otherwise the mean wind of the lowest 6
// km is shifted 7.5 m/s at right angles to the shear between the 0-500 m and 5500-6000 m means.
std::pair<double, double> closure_storm_motion(std::span<const double> z, std::span<const double> p,
                                               std::span<const double> u, std::span<const double> v,
                                               const EcapeOptions& options) {
  if (options.storm_u && options.storm_v) return {*options.storm_u, *options.storm_v};
  const std::size_t n = std::min(z.size(), p.size());
  std::vector<double> h(n);
  for (std::size_t k = 0; k < n; ++k) h[k] = z[k] - z[0];
  const double u6 = pressure_weighted_mean_wind(p, h, u, 0, 6000);
  const double v6 = pressure_weighted_mean_wind(p, h, v, 0, 6000);
  const double u0 = pressure_weighted_mean_wind(p, h, u, 0, 500);
  const double v0 = pressure_weighted_mean_wind(p, h, v, 0, 500);
  const double u1 = pressure_weighted_mean_wind(p, h, u, 5500, 500);
  const double v1 = pressure_weighted_mean_wind(p, h, v, 5500, 500);
  const double su = u1 - u0;
  const double sv = v1 - v0;
  const double s = std::sqrt(su * su + sv * sv);
  double ru = u6, rv = v6, lu = u6, lv = v6;
  // Without shear there is no direction to shift in, and both movers keep the mean wind. A shear
  // of (30, 0) gives d = 0.25, so the right mover has v6 - 7.5 and the left v6 + 7.5.
  if (!(s < 1e-12)) {
    const double d = 7.5 / s;
    ru = u6 + d * sv;
    rv = v6 - d * su;
    lu = u6 - d * sv;
    lv = v6 + d * su;
  }
  switch (options.storm_motion_type) {
    case StormMotionType::LeftMoving:
      return {lu, lv};
    case StormMotionType::MeanWind:
      return {u6, v6};
    case StormMotionType::RightMoving:
    case StormMotionType::UserDefined:
      break;
  }
  return {ru, rv};
}

}  // namespace detail

// With X = e - w / 2, this is the positive root of (a / 2) X^2 + b X = cape - psi * ncape. For
// cape 2000, ncape 0, psi 0.01 and speed 10: a = 0.0004, b = 1.01, and the result is about 1572.
double ecape_from_closure(double cape, double ncape, double psi, double inflow_speed) {
  // Either value at zero would make a zero or unbounded, so they return before the division.
  if (psi <= 0 || inflow_speed <= 0) return 0;
  const double w = std::fmax(inflow_speed * inflow_speed, 1e-9);
  const double a = 4 * psi / w;
  const double b = 1 + psi + 2 * psi * ncape / w;
  const double e = std::sqrt(b * b + (8 * psi / w) * (cape - psi * ncape)) / a + (-b / a + 0.5 * w);
  // Catches NaN as well as negative roots.
  if (!(e >= 0)) return 0;
  return e;
}

// Takes the motion as given, so one motion can serve several parcels of a column.
EcapeClosure ecape_closure_at_motion(std::span<const double> z, std::span<const double> p, std::span<const double> t,
                                     std::span<const double> q, std::span<const double> u, std::span<const double> v,
                                     const EcapeOptions& options, double cape, std::optional<double> lfc,
                                     std::optional<double> el, double storm_u, double storm_v) {
  EcapeClosure out;
  out.lfc = lfc;
  out.el = el;
  out.cape = cape;
  out.storm_u = storm_u;
  out.storm_v = storm_v;
  const std::size_t n = std::min({z.size(), p.size(), t.size(), q.size(), u.size(), v.size()});

  // Storm-relative inflow speed: plain mean over the inflow layer.
  const double bottom = options.inflow_bottom_m.value_or(0);
  const double top = options.inflow_top_m.value_or(1000);
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double hk = z[k] - z[0];
    if (bottom <= hk && hk <= top) {
      const double dv = v[k] - storm_v;
      const double du = u[k] - storm_u;
      sum += std::sqrt(dv * dv + du * du);
      ++count;
    }
  }
  // With no level in the inflow layer the speed is zero, and the entraining CAPE then comes out as
  // zero too.
  const double speed = count > 0 ? sum / static_cast<double>(count) : 0;
  out.inflow_speed = speed;

  // NCAPE between the levels nearest the LFC and the EL.
  double ncape = 0;
  if (lfc && el && *el > *lfc && n > 0) {
    std::vector<double> integrand(n);
    double h0 = moist_static_energy(q[0], z[0], t[0]);
    double running = 0;
    double h_prev = h0;
    for (std::size_t k = 0; k < n; ++k) {
      const double hk = moist_static_energy(q[k], z[k], t[k]);
      double hbar = h0;
      if (k >= 1) {
        // Trapezoid sum without its factor one half, which the next line applies. Values 340, 336,
        // 332 at 0, 1000, 2000 m give layer means 338 and then 336.
        running += (h_prev + hk) * (z[k] - z[k - 1]);
        hbar = 0.5 * running / (z[k] - z[0]);
      }
      h_prev = hk;
      const double h_star = moist_static_energy(saturation_specific_humidity_liquid(t[k], p[k]), z[k], t[k]);
      // Positive where the saturated energy of the level exceeds the mean energy of the air below
      // it.
      integrand[k] = -(9.81 / (1005 * t[k])) * (hbar - h_star);
    }
    auto nearest = [&](double x) {
      std::size_t best = 0;
      double d_best = std::fabs(z[0] - x);
      for (std::size_t k = 1; k < n; ++k) {
        const double d = std::fabs(z[k] - x);
        if (d < d_best) {
          d_best = d;
          best = k;
        }
      }
      return best;
    };
    const std::size_t i_l = nearest(*lfc);
    const std::size_t i_e = nearest(*el);
    if (i_e > i_l + 1) {
      double s = 0;
      // Stops one interval short of i_e: levels 3 and 6 sum 3-4 and 4-5. Writing l + 2 avoids an
      // unsigned subtraction.
      for (std::size_t l = i_l; l + 2 <= i_e; ++l) s += 0.5 * (integrand[l] + integrand[l + 1]) * (z[l + 1] - z[l]);
      ncape = std::fmax(s, 0);
    }
  }
  out.ncape = ncape;

  // Without an EL there is no depth to scale by; the inflow speed and NCAPE already stored are
  // still returned.
  if (!el) {
    out.psi = 0;
    out.ecape = 0;
    return out;
  }
  // Falls as the EL rises: 12000 m gives about 0.00705. The floor of 1 m keeps the divisor
  // positive.
  out.psi = 136.43741124065926 / (std::fmax(*el, 1) * 1.6133333333333335);
  out.ecape = ecape_from_closure(cape, ncape, out.psi, speed);
  return out;
}

EcapeClosure ecape_closure(std::span<const double> z, std::span<const double> p, std::span<const double> t,
                           std::span<const double> q, std::span<const double> u, std::span<const double> v,
                           const EcapeOptions& options, double cape, std::optional<double> lfc,
                           std::optional<double> el) {
  const auto [cu, cv] = detail::closure_storm_motion(z, p, u, v, options);
  return ecape_closure_at_motion(z, p, t, q, u, v, options, cape, lfc, el, cu, cv);
}

}  // namespace entrainer

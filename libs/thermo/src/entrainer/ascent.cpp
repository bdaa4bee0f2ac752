/*
 * Picks a starting parcel from a sounding and lifts it in 20 m steps while it mixes with the
 * surrounding air. Each step looks up the environment, tests the parcel for saturation and moves
 * pressure, temperature, vapour and total water forward together. Saturated steps take their lapse
 * rate from the same routine that the standalone lapse rate function wraps. Buoyancy is worked out
 * in a second pass, once the whole path is known.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "calcora/vector_math.hpp"
#include "entrainer/ascent.hpp"
#include "entrainer/formulas.hpp"
#include "internal.hpp"

namespace entrainer {
namespace {
// Bounds the ascent when pressure does not fall to the sounding top; the size is tested before a
// step, so a profile holds at most 20001 points.
constexpr std::size_t kMaxPoints = 20000;
}  // namespace

// Takes Pa and K but works in, and returns, hPa and degrees C. Any type other than MixedLayer ends
// in the most-unstable search.
std::expected<ParcelSource, EcapeError> select_parcel_source(std::span<const double> p, std::span<const double> t,
                                                             std::span<const double> td, const EcapeOptions& options) {
  const std::size_t n = std::min({p.size(), t.size(), td.size()});
  if (n == 0) return std::unexpected(EcapeError::EmptyProfile);
  std::vector<double> ph(n), tc(n), tdc(n);
  for (std::size_t i = 0; i < n; ++i) {
    ph[i] = p[i] / 100;
    tc[i] = t[i] - 273.15;
    tdc[i] = td[i] - 273.15;
  }
  if (options.cape_type == CapeType::MixedLayer) {
    const double depth = options.mixed_layer_depth_pa ? *options.mixed_layer_depth_pa / 100 : 100;
    // The negated test also rejects a NaN depth.
    if (!(depth >= 0)) return std::unexpected(EcapeError::InvalidInput);
    double sum_theta = 0, sum_q = 0;
    std::size_t taken = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (!(ph[j] >= ph[0] - depth)) continue;
      // Plain sums per level, so closely spaced levels weigh more in the mean than sparse ones.
      sum_theta += (tc[j] + 273.15) * calcora::vm::pow(1000 / ph[j], 0.2857142857142857);
      sum_q += specific_humidity_from_dewpoint_hpa(tdc[j] + 273.15, ph[j]);
      ++taken;
    }
    const double count = static_cast<double>(std::max<std::size_t>(taken, 1));
    const double theta_bar = sum_theta / count;
    const double q_bar = sum_q / count;
    const double w = q_bar / (1 - q_bar);
    // Vapour pressure at the lowest level from the mean humidity: q_bar 0.01 at 1000 hPa gives w
    // 0.0101 and e near 16 hPa.
    const double e = ph[0] * w / (w + 0.6219569100577033);
    double td_c = -273.15;
    // A dry layer has no logarithm to take, so its dewpoint stays at absolute zero.
    if (!(e <= 0)) {
      const double l = calcora::vm::log(e / 6.112);
      td_c = 243.5 * l / (17.67 - l);
    }
    const double t_c = theta_bar * calcora::vm::pow(ph[0] / 1000, 0.2857142857142857) - 273.15;
    return ParcelSource{0, ph[0], t_c, td_c};
  }
  // Most unstable: Bolton's theta_e up to the level nearest p0 - 300 hPa.
  const double target = ph[0] - 300;
  std::size_t limit = 0;
  double best_distance = std::fabs(ph[0] - target);
  for (std::size_t i = 1; i < n; ++i) {
    const double d = std::fabs(ph[i] - target);
    // Strict comparison keeps the lower of two equally near levels: with a target of 700, 710 wins
    // over 690.
    if (d < best_distance) {
      best_distance = d;
      limit = i;
    }
  }
  double best = -std::numeric_limits<double>::infinity();
  std::size_t k = 0;
  for (std::size_t i = 0; i <= limit; ++i) {
    const double tk = tc[i] + 273.15;
    const double tdk = tdc[i] + 273.15;
    const double e = vapor_pressure_from_dewpoint_pa(tdk) / 100;
    // The clamp keeps the mixing ratio from going negative where e exceeds the pressure, as can
    // happen at very low pressure.
    const double r = std::fmax(1000 * 0.6219569100577033 * e / (ph[i] - e), 0) / 1000;
    const double t_l = 1 / (1 / (tdk - 56) + calcora::vm::log(tk / tdk) / 800) + 56;
    const double theta_l = tk * calcora::vm::pow(1000 / std::fmax(ph[i] - e, 1e-6), 0.2857142857142857) *
                           calcora::vm::pow(tk / t_l, 0.28 * r);
    const double theta_e = theta_l * calcora::vm::exp((3036 / t_l - 1.78) * r * (1 + 0.448 * r));
    // A NaN theta_e never wins, and equal values keep the lower level.
    if (theta_e > best) {
      best = theta_e;
      k = i;
    }
  }
  return ParcelSource{k, ph[k], tc[k], tdc[k]};
}

namespace detail {

// Temperature change with height in K/m, negative for cooling. The ice fraction and both vapour
// pressures come from the caller, which needs them for its own saturation test, so they must
// belong to t.
double lapse_rate_at(double t, double qt, double p, double t_e, double q_e, double lambda, double g_t, double omega,
                     double es_l, double es_i) {
  const double d_omega = ice_fraction_derivative(t);
  const double l_v = latent_heat_vaporization(t);
  const double l_f = latent_heat_fusion(t);
  const double l_s = l_v + l_f;
  const double l_eff = l_v + omega * l_f;
  const double r_l = saturation_mixing_ratio(es_l, p);
  const double r_i = saturation_mixing_ratio(es_i, p);
  // Mixing ratios are per mass of dry air; the factor 1 - qt turns them into fractions of the
  // whole parcel.
  const double qs_l = (1 - qt) * r_l;
  const double qs_i = (1 - qt) * r_i;
  const double q_s = (1 - omega) * qs_l + omega * qs_i;
  const double q_c = qt - q_s;
  const double r_e = 287.04 * (1 - q_e) + 461.5 * q_e;
  const double c_eff = 1005 * (1 - qt) + 1870 * q_s + 4190 * (1 - omega) * q_c + 2106 * omega * q_c;
  // Condensate adds weight but no vapour, so it lowers this density temperature through 1 - qt.
  const double t_rho = t * (q_s / kEps + 1 - qt);
  const double t_ve = t_e * (q_e / kEps + 1 - q_e);
  const double b = 9.81 * (t_rho - t_ve) / t_ve;
  const double d = kEps * (1 - qt) + q_s;
  const double s_w = (1 - omega) * qs_l / (1 - qs_l / d) + omega * qs_i / (1 - qs_i / d);
  const double s_l = (1 - omega) * l_v * qs_l / (1 - qs_l / d) + omega * l_s * qs_i / (1 - qs_i / d);
  // With lambda zero the mixing terms vanish, and g_t alone carries the change of total water.
  const double nu = 9.81 + b + 9.81 * l_eff * s_w / (r_e * t_e) + lambda * (t - t_e) * (c_eff - d_omega * l_f * q_c) -
                    l_eff * (q_s / (1 - qt) * g_t - lambda * (q_s - q_e));
  const double de = c_eff - d_omega * (l_f * q_c - l_eff * (qs_i - qs_l)) + l_eff * s_l / (461.5 * (t * t));
  return -nu / de;
}

}  // namespace detail

double moist_entraining_lapse_rate(double t, double qt, double p, double t_e, double q_e, double lambda,
                                   double dqt_dz) {
  return detail::lapse_rate_at(t, qt, p, t_e, q_e, lambda, dqt_dz, ice_fraction(t),
                               saturation_vapor_pressure_liquid_pa(t), saturation_vapor_pressure_ice_pa(t));
}

// Returns an empty profile if there are no common levels or the start level is out of range.
// Height, theta and humidity set in start each replace the value of the start level independently.
ParcelProfile lift_entraining_parcel(std::span<const double> z, std::span<const double> p, std::span<const double> t,
                                     std::span<const double> q, const ParcelStart& start, double lambda,
                                     bool pseudoadiabatic) {
  ParcelProfile prof;
  const std::size_t n = std::min({z.size(), p.size(), t.size(), q.size()});
  if (n == 0 || start.level >= n) return prof;
  z = z.first(n);
  p = p.first(n);
  t = t.first(n);
  q = q.first(n);
  const std::size_t f = start.level;

  double zc = start.start_height_m ? *start.start_height_m : z[f];
  double pc = interp_extrapolated(z, p, zc);
  // The exponent is 287.04 / 1005, so a caller must build theta_k with the same one to get its
  // temperature back.
  double tc = start.theta_k ? calcora::vm::pow(pc / 1e5, 0.2856119402985075) * *start.theta_k : t[f];
  double qp = start.humidity ? *start.humidity : q[f];
  double qt = qp;
  // Total water change per metre found by the last saturated pseudoadiabatic step; zero until
  // there has been one.
  double m = 0;
  auto push = [&](double pp, double zz, double tt, double qvv, double qtt) {
    prof.pressure_pa.push_back(pp);
    prof.height_m.push_back(zz);
    prof.temperature_k.push_back(tt);
    prof.qv.push_back(qvv);
    prof.qt.push_back(qtt);
  };
  push(pc, zc, tc, qp, qt);

  RisingInterp env(z);
  const double p_top = p[n - 1];
  // Pressure is tested before the step, so the last point may lie beyond the sounding top.
  while (pc >= p_top && prof.height_m.size() <= kMaxPoints) {
    const double t_e0 = env(t, zc);
    const double omega = ice_fraction(tc);
    const double es_l = saturation_vapor_pressure_liquid_pa(tc);
    const double es_i = saturation_vapor_pressure_ice_pa(tc);
    const double r_l = saturation_mixing_ratio(es_l, pc);
    const double r_i = saturation_mixing_ratio(es_i, pc);
    const double q_s = (1 - qt) * (omega * r_i + (1 - omega) * r_l);
    // Hydrostatic pressure over 20 m from the environment temperature at the bottom: at 300 K the
    // factor is about 0.9977, so 100000 Pa becomes about 99772 Pa.
    const double p_new = pc * calcora::vm::exp(-20 / (t_e0 * 8.314 / 0.28449));
    const double z_new = zc + 20;
    const double t_e = env(t, z_new);
    const double q_e = env(q, z_new);
    double dtdz, qp_new, qt_new;
    if (q_s > qp) {
      const double t_ve = t_e * (q_e / kEps + 1 - q_e);
      const double b = 9.81 * (tc * (qp / kEps + 1 - qp) - t_ve) / t_ve;
      const double c_pm = 1870 * qp + 1005 * (1 - qp);
      dtdz = -0.009761194029850746 * (1 + b / 9.81) / (c_pm / 1005) - lambda * (tc - t_e);
      qp_new = qp - 20 * lambda * (qp - q_e);
      qt_new = qp_new;
    } else {
      // The pseudoadiabatic rate lags one step, because this step's condensation is known only
      // after q_s2.
      const double g_t = pseudoadiabatic ? m : -lambda * (qt - q_e);
      dtdz = detail::lapse_rate_at(tc, qt, p_new, t_e, q_e, lambda, g_t, omega, es_l, es_i);
      // Saturation at the new pressure but still the old temperature; the floor keeps the divisor
      // positive.
      const double r_l2 = kEps * es_l / std::fmax(p_new - es_l, 1e-9);
      const double r_i2 = kEps * es_i / std::fmax(p_new - es_i, 1e-9);
      const double q_s2 = (1 - qt) * (omega * r_i2 + (1 - omega) * r_l2);
      if (pseudoadiabatic) {
        m = (q_s2 - qp) / 20;
        qp_new = q_s2;
        qt_new = q_s2;
      } else {
        qt_new = qt + 20 * g_t;
        // Vapour cannot exceed the total water; what is above saturation stays in qt as
        // condensate.
        qp_new = std::fmin(q_s2, qt_new);
      }
    }
    const double t_new = tc + 20 * dtdz;
    pc = p_new;
    zc = z_new;
    tc = t_new;
    qp = qp_new;
    qt = qt_new;
    push(pc, zc, tc, qp, qt);
  }

  // Lookups begin again at the parcel start, below where the ascent left off.
  RisingInterp env2(z);
  const std::size_t np = prof.height_m.size();
  prof.buoyancy.resize(np);
  for (std::size_t j = 0; j < np; ++j) {
    const double t_ej = env2(t, prof.height_m[j]);
    const double q_ej = env2(q, prof.height_m[j]);
    const double t_ve = t_ej * (q_ej / kEps + 1 - q_ej);
    prof.buoyancy[j] = 9.81 * (prof.temperature_k[j] * (prof.qv[j] / kEps + 1 - prof.qt[j]) - t_ve) / t_ve;
  }
  return prof;
}

}  // namespace entrainer

/*
 * Computes the entraining CAPE of one column by lifting the same parcel twice. Dewpoint becomes
 * specific humidity, the levels are checked, and a start and a storm motion are chosen. The first
 * lift is undiluted, and its closure supplies the entrainment rate unless the options fix one; the
 * second lift uses that rate and gives the reported values. The checks must come before the start,
 * since the level searches and the ascent rely on ordered levels.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "calcora/vector_math.hpp"
#include "base/result.hpp"
#include "calcora/thermo.hpp"
#include "entrainer/ascent.hpp"
#include "entrainer/closure.hpp"
#include "entrainer/ecape.hpp"
#include "entrainer/formulas.hpp"
#include "internal.hpp"
#include "quorval/wind.hpp"

namespace entrainer {
namespace {

// The forms differ in three places: the humidity formula, the choice of parcel start and the storm
// motion. Ascent and closure are shared.
enum class Form { Grid, Diag };

// Magnus vapour pressure and the specific humidity of the diagnostics form.
double diag_specific_humidity(double td_k, double p_pa) {
  const double e = 611.2 * calcora::vm::exp(17.67 * (td_k - 273.15) / (td_k - 29.65));
  // A dewpoint of 20 degrees C at 100000 Pa has e near 2337 Pa and gives about 0.0147.
  return 0.6219718309859156 * e / (p_pa - 0.3780281690140844 * e);
}

bool finite(double x) { return std::isfinite(x); }

// Dewpoint (degrees C) back from a specific humidity at p (hPa).
double dewpoint_c_from_specific_humidity(double q, double p_hpa) {
  const double w = q / (1 - q);
  const double e = p_hpa * w / (w + 0.6219569100577033);
  // Dry air has no logarithm to take; absolute zero stands for its dewpoint.
  if (e <= 0) return -273.15;
  const double l = calcora::vm::log(e / 6.112);
  return 243.5 * l / (17.67 - l);
}

// Views the caller's arrays and owns only the humidity, so it must not outlive them.
struct Sounding {
  std::span<const double> z, p, t, u, v;
  std::vector<double> q;
};

// Returns the lower end of the first interval whose upper end reaches the target: with 1000, 900,
// 800 a target of 850 gives 1. Needs at least two levels.
std::size_t level_at_or_below_pressure(std::span<const double> p, double target) {
  const std::size_t n = p.size();
  if (target >= p[0]) return 0;
  for (std::size_t f = 0; f + 1 < n; ++f) {
    if (p[f + 1] <= target) return f;
  }
  // A target above the top still gets the lower end of the last interval, so a level remains above
  // the start.
  return n - 2;
}

// The same search on rising heights: with 0, 100, 300 a target of 200 gives 1.
std::size_t level_at_or_below_height(std::span<const double> z, double target) {
  const std::size_t n = z.size();
  if (target <= z[0]) return 0;
  for (std::size_t f = 0; f + 1 < n; ++f) {
    if (z[f + 1] >= target) return f;
  }
  return n - 2;
}

// Surface and most-unstable parcels carry only a level index and take their values from the
// sounding. The mixed layer starts at the lowest level but replaces temperature and humidity.
std::expected<ParcelStart, EcapeError> grid_start(const Sounding& s, std::span<const double> dewpoints,
                                                  const EcapeOptions& o) {
  switch (o.cape_type) {
    case CapeType::SurfaceBased:
      return ParcelStart{0, std::nullopt, std::nullopt, std::nullopt};
    case CapeType::MostUnstable: {
      TESSOR_ASSIGN_OR_RETURN(auto src, select_parcel_source(s.p, s.t, dewpoints, o));
      return ParcelStart{src.index, std::nullopt, std::nullopt, std::nullopt};
    }
    case CapeType::MixedLayer: {
      TESSOR_ASSIGN_OR_RETURN(auto src, select_parcel_source(s.p, s.t, dewpoints, o));
      // Uses the exponent of the ascent, not the 0.2857 of the layer mean, so the lift gets the
      // source temperature back exactly up to rounding.
      const double theta =
          calcora::vm::pow(1e5 / (100 * src.pressure_hpa), 0.2856119402985075) * (src.temperature_c + 273.15);
      const double hum = specific_humidity_from_dewpoint_hpa(src.dewpoint_c + 273.15, src.pressure_hpa);
      return ParcelStart{0, s.z[0], theta, hum};
    }
    case CapeType::UserDefined:
      break;
  }
  // Reached only for a user-defined type, which needs a start pressure or height in the options
  // and then does not come here.
  return std::unexpected(EcapeError::UnsupportedParcelType);
}

// Same contract as grid_start, but the most-unstable search comes from the shared thermo library
// and the mixed layer is weighted by pressure.
std::expected<ParcelStart, EcapeError> diag_start(const Sounding& s, const EcapeOptions& o) {
  if (o.cape_type == CapeType::SurfaceBased) return ParcelStart{0, std::nullopt, std::nullopt, std::nullopt};
  if (o.cape_type == CapeType::UserDefined) return std::unexpected(EcapeError::UnsupportedParcelType);
  const std::size_t n = s.z.size();
  std::vector<double> ph(n), tc(n), tdc(n);
  for (std::size_t i = 0; i < n; ++i) {
    ph[i] = s.p[i] / 100;
    tc[i] = s.t[i] - 273.15;
    // Recovered from the humidity, not taken from the input dewpoint, so the search sees the same
    // moisture as the ascent.
    tdc[i] = dewpoint_c_from_specific_humidity(s.q[i], ph[i]);
  }
  if (o.cape_type == CapeType::MostUnstable) {
    auto mu = calcora::most_unstable_parcel_state(ph, tc, tdc, 300);
    if (!mu) return std::unexpected(EcapeError::EmptyProfile);
    // The search hands back a pressure, while the ascent needs an index, so the nearest level is
    // looked up; a tie keeps the lower one.
    const double p_mu = mu->parcel_pressure_hpa;
    std::size_t g = 0;
    double d_best = std::fabs(ph[0] - p_mu);
    for (std::size_t i = 1; i < n; ++i) {
      const double d = std::fabs(ph[i] - p_mu);
      if (d < d_best) {
        d_best = d;
        g = i;
      }
    }
    return ParcelStart{g, std::nullopt, std::nullopt, std::nullopt};
  }
  // Mixed layer: pressure-weighted segment means of theta and mixing ratio.
  const double depth = o.mixed_layer_depth_pa ? *o.mixed_layer_depth_pa / 100 : 100;
  if (!(depth >= 0)) return std::unexpected(EcapeError::InvalidInput);
  const double top = ph[0] - depth;
  std::vector<double> theta(n), r(n);
  for (std::size_t i = 0; i < n; ++i) {
    theta[i] = (tc[i] + 273.15) * calcora::vm::pow(1000 / ph[i], 0.2857142857142857);
    const double e = calcora::saturation_vapor_pressure_pa(tdc[i] + 273.15) / 100;
    // Clamped so that a vapour pressure above the total pressure cannot give a negative ratio.
    r[i] = std::fmax(1000 * 0.6219569100577033 * e / (ph[i] - e), 0) / 1000;
  }
  double w_sum = 0, theta_sum = 0, r_sum = 0;
  for (std::size_t i = 0; i + 1 < n && ph[i] >= top; ++i) {
    // The weight is cut at the layer top, though the interval mean keeps both end values. For
    // 1000, 950, 880 hPa and a depth of 100 the weights are 50 and 50.
    const double weight = ph[i] - std::fmax(ph[i + 1], top);
    if (!(weight > 0)) continue;
    w_sum += weight;
    theta_sum += weight * (theta[i] + theta[i + 1]) / 2;
    r_sum += weight * (r[i] + r[i + 1]) / 2;
  }
  // A depth of zero gives no weight, and the lowest level's own values are used.
  const double theta_mean = w_sum > 0 ? theta_sum / w_sum : theta[0];
  const double r_mean = w_sum > 0 ? r_sum / w_sum : r[0];
  const double t_ml = theta_mean * calcora::vm::pow(ph[0] / 1000, 0.2857142857142857) - 273.15;
  const double td_ml = calcora::temperature_at_mixing_ratio_c(1000 * r_mean, ph[0]);
  // Changes to the exponent the ascent inverts with, so that the parcel starts at t_ml.
  const double th = calcora::vm::pow(1e5 / (100 * ph[0]), 0.2856119402985075) * (t_ml + 273.15);
  const double hum = diag_specific_humidity(td_ml + 273.15, 100 * ph[0]);
  return ParcelStart{0, s.z[0], th, hum};
}

// Both components must be given to override the estimate; a user-defined type without them gets
// the right mover.
std::pair<double, double> diag_storm_motion(const Sounding& s, const EcapeOptions& o) {
  if (o.storm_u && o.storm_v) return {*o.storm_u, *o.storm_v};
  const std::size_t n = s.z.size();
  std::vector<double> ph(n), h(n);
  for (std::size_t i = 0; i < n; ++i) {
    ph[i] = s.p[i] / 100;
    h[i] = s.z[i] - s.z[0];
  }
  auto m = quorval::bunkers_storm_motion(ph, s.u, s.v, h);
  if (!m) return {0, 0};  // not reached: the sounding has levels
  switch (o.storm_motion_type) {
    case StormMotionType::LeftMoving:
      return {m->left_u, m->left_v};
    case StormMotionType::MeanWind:
      return {m->mean_u, m->mean_v};
    case StormMotionType::RightMoving:
    case StormMotionType::UserDefined:
      break;
  }
  return {m->right_u, m->right_v};
}

// Shared path of both forms. Errors come back in the order of the checks, lowest level first.
std::expected<EcapeParcelResult, EcapeError> solve(Form form, std::span<const double> heights,
                                                   std::span<const double> pressures,
                                                   std::span<const double> temperatures,
                                                   std::span<const double> dewpoints, std::span<const double> u,
                                                   std::span<const double> v, const EcapeOptions& o) {
  // 1. Humidity from dewpoint.
  Sounding s{heights, pressures, temperatures, u, v, {}};
  // The shorter length keeps the loop in bounds; missing dewpoints then show up as a length
  // mismatch, while surplus ones are ignored.
  const std::size_t nq = std::min(dewpoints.size(), pressures.size());
  s.q.resize(nq);
  for (std::size_t k = 0; k < nq; ++k)
    s.q[k] = form == Form::Grid ? specific_humidity_from_dewpoint(dewpoints[k], pressures[k])
                                : diag_specific_humidity(dewpoints[k], pressures[k]);

  // 2. Checks, first failure decides.
  const std::size_t n = heights.size();
  if (n == 0) return std::unexpected(EcapeError::EmptyProfile);
  // Must precede the level checks, which index every array up to n.
  if (pressures.size() != n || temperatures.size() != n || s.q.size() != n || u.size() != n || v.size() != n)
    return std::unexpected(EcapeError::LengthMismatch);
  auto level_finite = [&](std::size_t k) {
    return finite(heights[k]) && finite(pressures[k]) && finite(temperatures[k]) && finite(s.q[k]) && finite(u[k]) &&
           finite(v[k]);
  };
  // Level 0 has no level below to compare with, so it is tested apart.
  if (!level_finite(0)) return std::unexpected(EcapeError::NonFiniteValue);
  for (std::size_t k = 1; k < n; ++k) {
    if (!level_finite(k)) return std::unexpected(EcapeError::NonFiniteValue);
    if (!(heights[k] > heights[k - 1])) return std::unexpected(EcapeError::HeightNotIncreasing);
    if (!(pressures[k] < pressures[k - 1])) return std::unexpected(EcapeError::PressureNotDecreasing);
  }
  // The ascent interpolates between two levels at least.
  if (n < 2) return std::unexpected(EcapeError::EmptyProfile);

  // 3. Parcel start.
  ParcelStart start;
  // A start pressure outranks a start height, and either one outranks the parcel type. Both choose
  // a sounding level without changing its temperature or humidity.
  if (o.start_pressure_pa) {
    start.level = level_at_or_below_pressure(pressures, *o.start_pressure_pa);
  } else if (o.start_height_m) {
    start.level = level_at_or_below_height(heights, *o.start_height_m);
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto st, form == Form::Grid ? grid_start(s, dewpoints.first(n), o) : diag_start(s, o));
    start = st;
  }
  const double z_s = heights[start.level];

  // 4. Water mode; the storm motion does not depend on the parcel.
  const bool pseudo = o.pseudoadiabatic.value_or(true);
  const auto [cu, cv] =
      form == Form::Grid ? detail::closure_storm_motion(heights, pressures, u, v, o) : diag_storm_motion(s, o);

  // 5. Undiluted pass.
  const ParcelProfile p1 = lift_entraining_parcel(heights, pressures, temperatures, s.q, start, 0, pseudo);
  const BuoyancyIntegrals b1 =
      parcel_buoyancy_integrals(p1.height_m, p1.temperature_k, p1.qv, p1.qt, heights, temperatures, s.q);
  const EcapeClosure c1 =
      ecape_closure_at_motion(heights, pressures, temperatures, s.q, u, v, o, b1.cape, b1.lfc, b1.el, cu, cv);

  // Result for a parcel without CAPE: CIN and NCAPE are from the undiluted pass, while LFC, EL and
  // profile keep their defaults.
  auto no_cape = [&] {
    EcapeParcelResult r;
    r.ecape = 0;
    r.ncape = c1.ncape;
    r.cape = 0;
    r.cin = b1.cin;
    r.storm_u = c1.storm_u;
    r.storm_v = c1.storm_v;
    return r;
  };

  // 6-7. Entrainment rate.
  double lambda = 0;
  if (o.entrainment_rate) {
    const double rate = *o.entrainment_rate;
    if (b1.cape > 0) {
      // A negative rate would mean mixing in reverse, so it counts as zero.
      lambda = std::fmax(rate, 0);
    } else if (rate == 0) {
      lambda = 0;
    } else {
      return no_cape();
    }
  } else {
    if (b1.cape <= 0) return no_cape();
    // If the EL does not lie above the start, the rate stays zero and the second lift is undiluted
    // too.
    if (b1.el && *b1.el > z_s) {
      const double cm = std::fmax(b1.cape, 1e-9);
      const double vv = c1.inflow_speed;
      // Share of CAPE kept after taking off the inflow's kinetic energy: ecape 1572, cape 2000 and
      // speed 10 give 0.786 - 0.025 = 0.761.
      const double e = c1.ecape / cm - vv * vv / (2 * cm);
      const double nn = c1.ncape / cm;
      // Spread over the depth from start to EL, in 1/m: with e 0.761, nn 0 and 12000 m the rate is
      // about 5.2e-5.
      lambda = 2 * (1 - e) / (e + nn) / std::fmax(*b1.el - z_s, 1e-9);
      // An e above 1 would make the rate negative.
      lambda = std::fmax(lambda, 0);
    }
  }

  // 9-10. Entraining pass.
  ParcelProfile p2 = lift_entraining_parcel(heights, pressures, temperatures, s.q, start, lambda, pseudo);
  const BuoyancyIntegrals b2 =
      parcel_buoyancy_integrals(p2.height_m, p2.temperature_k, p2.qv, p2.qt, heights, temperatures, s.q);
  // Same storm motion as the first pass, but CAPE, LFC and EL of the diluted parcel.
  const EcapeClosure c2 =
      ecape_closure_at_motion(heights, pressures, temperatures, s.q, u, v, o, b2.cape, b2.lfc, b2.el, cu, cv);
  EcapeParcelResult r;
  r.lfc = b2.lfc;
  r.el = b2.el;
  // Moved only after the integrals have read p2, which is left without its data here.
  r.profile = std::move(p2);
  r.ecape = c2.ecape;
  r.ncape = c2.ncape;
  r.cape = b2.cape;
  r.cin = b2.cin;
  r.storm_u = c2.storm_u;
  r.storm_v = c2.storm_v;
  return r;
}

}  // namespace

// Expects metres, Pa and K from the lowest level up, with height strictly rising and pressure
// strictly falling.
std::expected<EcapeParcelResult, EcapeError> compute_column_ecape(std::span<const double> heights,
                                                                  std::span<const double> pressures,
                                                                  std::span<const double> temperatures,
                                                                  std::span<const double> dewpoints,
                                                                  std::span<const double> u, std::span<const double> v,
                                                                  const EcapeOptions& options) {
  return solve(Form::Grid, heights, pressures, temperatures, dewpoints, u, v, options);
}

// Takes the same input as compute_column_ecape, but the results may differ slightly through the
// other humidity, start and motion formulas.
std::expected<EcapeParcelResult, EcapeError> compute_column_ecape_diag(
    std::span<const double> heights, std::span<const double> pressures, std::span<const double> temperatures,
    std::span<const double> dewpoints, std::span<const double> u, std::span<const double> v,
    const EcapeOptions& options) {
  return solve(Form::Diag, heights, pressures, temperatures, dewpoints, u, v, options);
}

}  // namespace entrainer

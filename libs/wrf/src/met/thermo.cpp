/*
 * Point and column thermodynamics in hPa and degC, mostly thin scalar entries to the lane kernels,
 * so a value computed here has the bits it has in a batch. Wet-bulb values take one path: lcl_of
 * finds the condensation level and the theta_m of its saturated adiabat, and moist_adiabat_temp
 * follows that adiabat to the wanted pressure. The column functions cut their arrays to the
 * shortest length and give NaN for an empty column. No state is kept between calls; wet_bulb_temps
 * borrows its scratch memory from the caller.
 */
#include "morvent/met/thermo.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "calcora/saturated_lift.hpp"
#include "calcora/thermo.hpp"
#include "calcora/vector_math.hpp"
#include "lift_kernels.hpp"
#include "thermo_kernels.hpp"
#include "thermo_levels.hpp"

namespace morvent::met::thermo {

double lcl_temp(double t, double td) { return lcl_temp_v(t, td); }

double potential_temp(double p, double t) { return potential_temp_v(p, t); }

double lcl_pressure(double t_lcl, double theta) { return lcl_pressure_v(t_lcl, theta); }

double sat_vapor_pressure(double t) { return calcora::lift::vapor_pressure_poly(t); }

double sat_mixing_ratio(double p, double t) { return sat_mixing_ratio_v(p, t); }

// w is in g/kg, as sat_mixing_ratio returns it: w = 10 scales the absolute temperature by 1.0061.
double virtual_temp(double t, double w) { return virtual_temp_v(t, w); }

double wobus(double t) { return calcora::lift::wobus(t); }

double theta_m(double p, double t, double td) { return lcl_of(p, t, td).theta_m; }

double temp_at_mixing_ratio(double w, double p) { return calcora::temperature_at_mixing_ratio_c(w, p); }

double moist_adiabat_temp(double p, double tm) {
  // At 1000 hPa and above the adiabat's own label is the answer, the same cut-off as in
  // SaturatedParcel::at; the two must agree.
  if (p >= 1000.0) return tm;
  return calcora::lift::saturated_temperature(calcora::vm::pow(p / 1000.0, kKappa), tm, wobus(tm));
}

// Linear in pressure, not in ln p: halfway between 900 hPa at 1000 m and 800 hPa at 2000 m, 850
// hPa gives 1500 m.
double get_height_at_pres(double p, std::span<const double> pres, std::span<const double> hgt) {
  const std::size_t n = std::min(pres.size(), hgt.size());
  if (n == 0) return kNaN;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (pres[i] >= p && p >= pres[i + 1]) {
      // Two levels of equal pressure would divide zero by zero below; the lower index wins.
      if (pres[i] == pres[i + 1]) return hgt[i];
      return hgt[i] + (hgt[i + 1] - hgt[i]) * (p - pres[i]) / (pres[i + 1] - pres[i]);
    }
  }
  if (p > pres[0]) return hgt[0];
  if (p < pres[n - 1]) return hgt[n - 1];
  // A NaN pressure fails every comparison above and ends here.
  return kNaN;
}

Parcel most_unstable_parcel(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                            double depth) {
  const std::size_t n = common_len(p, t, td);
  // most_unstable_index reads p[0], so an empty column must leave first.
  if (n == 0) return Parcel{kNaN, kNaN, kNaN};
  const std::size_t best_i = most_unstable_index(p, t, td, n, depth);
  return Parcel{p[best_i], t[best_i], td[best_i]};
}

std::pair<double, double> interp_t_td_at_pres(double p, std::span<const double> pres, std::span<const double> t,
                                              std::span<const double> td) {
  const std::size_t n = common_len(pres, t, td);
  if (n == 0) return {kNaN, kNaN};
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (pres[i] >= p && p >= pres[i + 1]) {
      if (pres[i + 1] == pres[i]) return {t[i], td[i]};
      const double f = (calcora::vm::log(p) - calcora::vm::log(pres[i])) /
                       (calcora::vm::log(pres[i + 1]) - calcora::vm::log(pres[i]));
      return {t[i] + f * (t[i + 1] - t[i]), td[i] + f * (td[i + 1] - td[i])};
    }
  }
  // A pressure that no pair of levels brackets takes the last level's values, without
  // extrapolation.
  return {t[n - 1], td[n - 1]};
}

// Averages potential temperature, dew point and pressure with weight 1 for the two ends of the
// layer and 2 for each level inside, whatever the spacing. Levels 1000, 950 and 900 with depth 100
// give a mean pressure of (1000 + 900 + 2 * 950) / 4 = 950.
Parcel mixed_layer_parcel(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                          double depth) {
  const std::size_t n = common_len(p, t, td);
  if (n == 0) return Parcel{kNaN, kNaN, kNaN};
  const double p0 = p[0];
  const double p_top = p0 - depth;
  const auto [t_top, td_top] = interp_t_td_at_pres(p_top, p, t, td);
  double sum_theta = potential_temp(p0, t[0]) + potential_temp(p_top, t_top);
  double sum_td = td[0] + td_top;
  double sum_p = p0 + p_top;
  double w = 2.0;
  // The potential temperatures of the levels inside the layer in lanes (a
  // value's bits do not depend on its batch), summed in order.
  using P = calcora::vm::Pack;
  constexpr std::size_t lanes = calcora::vm::kLanes;
  // The strict test leaves out a level lying exactly at p_top, which the interpolated end already
  // counts.
  std::size_t m = 1;
  while (m < n && p[m] > p_top) ++m;
  double theta[lanes];
  for (std::size_t i = 1; i < m; i += lanes) {
    const std::size_t c = std::min(lanes, m - i);
    calcora::lift::store(
        potential_temp_v(calcora::lift::load<P>(p.data() + i, c), calcora::lift::load<P>(t.data() + i, c)), theta, c);
    for (std::size_t j = 0; j < c; ++j) {
      sum_theta += 2.0 * theta[j];
      sum_td += 2.0 * td[i + j];
      sum_p += 2.0 * p[i + j];
      w += 2.0;
    }
  }
  const double theta_mean = sum_theta / w;
  const double td_mean = sum_td / w;
  const double p_mean = sum_p / w;
  const double mix = sat_mixing_ratio(p_mean, td_mean);
  // The mean values are brought back to p0: theta_mean along the dry adiabat, and the dew point as
  // the temperature at which air at p0 saturates with the mean mixing ratio.
  return Parcel{p0, theta_mean * calcora::vm::pow(p0 / 1000.0, kKappa) - kT0, temp_at_mixing_ratio(mix, p0)};
}

double wet_bulb_temp(double p, double t, double td) { return moist_adiabat_temp(p, theta_m(p, t, td)); }

void wet_bulb_temps(const double* p, const double* t, const double* td, std::size_t n, double* out,
                    std::vector<double>& work) {
  // Each point's theta_m and its Wobus correction (lcl_of's values), its
  // Exner factor, then its saturated lift, all in lanes.
  work.resize(6 * n);
  // Six blocks of n values: theta_m, its Wobus correction, the Exner factor and three for the LCL
  // values, which are not read again. The pointers are taken after the resize, which may move the
  // storage; for the same reason the inputs and out must not lie in work.
  double* const tm = work.data();
  double* const wobus_tm = tm + n;
  double* const pi = wobus_tm + n;
  double* const lcl = pi + n;
  const LiftKernels& k = lift_kernels();
  k.lcls(p, t, td, n, lcl, lcl + n, lcl + 2 * n, tm, wobus_tm);
  exner_of(p, n, pi);
  k.wet_bulb_lifts(p, pi, tm, wobus_tm, n, out);
}

// In kelvin, unlike theta_m, which is in degC.
double wet_bulb_potential_temp(double p, double t, double td) { return theta_m(p, t, td) + kT0; }

}  // namespace morvent::met::thermo

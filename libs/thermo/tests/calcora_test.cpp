// Parcel thermodynamics: closed-form values, Bolton (1980), the moist
// adiabat against scipy's solve_ivp, CAPE of analytic soundings, grids.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calcora/composite.hpp"
#include "calcora/thermo.hpp"
#include "calcora/vector_math.hpp"
#include "../src/calcora/internal.hpp"
#include "par/pool.hpp"
#include "soundings.hpp"
#include "test_values.hpp"

using namespace calcora;

namespace {

// Bolton (1980) eq. 10 (hPa, degrees C).
double bolton_es(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

// Bolton (1980) eq. 43 with eq. 15 for T_L; r in g/kg, temperatures in K.
double bolton_theta_e(double p, double t_k, double td_k, double r_gkg) {
  const double t_l = 1 / (1 / (td_k - 56) + std::log(t_k / td_k) / 800) + 56;
  return t_k * std::pow(1000 / p, 0.2854 * (1 - 0.28e-3 * r_gkg)) *
         std::exp((3.376 / t_l - 0.00254) * r_gkg * (1 + 0.81e-3 * r_gkg));
}
}  // namespace

TEST(CalcoraPrimitives, ClosedFormReferenceValues) {
  const double pol = 0.99999683;
  EXPECT_DOUBLE_EQ(vapor_pressure_poly_hpa(0), 6.1078 / std::pow(pol, 8));
  // p = 1000, t = 0: x = -0.1, f = 1 + 0.0045 + 0.000014.
  const double f = 1 + 0.0045 + 0.000014;
  const double e = f * vapor_pressure_poly_hpa(0);
  EXPECT_NEAR(mixing_ratio_gkg(1000, 0), 621.97 * e / (1000 - e), 1e-12);
  EXPECT_DOUBLE_EQ(lcl_temperature_c(15.5, 15.5), 15.5);
  EXPECT_EQ(wobus_correction(20), 15.13);
  EXPECT_EQ(saturated_parcel_temperature_c(1013, 17.25), 17.25);
  EXPECT_EQ(saturated_parcel_temperature_c(1000, 17.25), 17.25);
  EXPECT_NEAR(saturated_parcel_temperature_c(500, 20), -8.47, 0.01);
  EXPECT_TRUE(std::isnan(saturated_parcel_temperature_c(kNaN, 20)));
  EXPECT_DOUBLE_EQ(potential_temperature_k(1000, 26.85), 300.0);
  EXPECT_DOUBLE_EQ(lcl_pressure_hpa(300, 300), 1000);
  // The temperature at a mixing ratio inverts the polynomial mixing ratio.
  for (double t : {-30.0, -10.0, 0.0, 10.0, 25.0}) {
    EXPECT_NEAR(temperature_at_mixing_ratio_c(mixing_ratio_gkg(850, t), 850), t, 0.25) << t;
  }
}

TEST(CalcoraPrimitives, SaturationVapourPressureAgreesWithBolton) {
  // Bolton's eq. 10 is a fit to Wexler; both forms stay within 0.5 % of it.
  for (double t = -35; t <= 35; t += 5) {
    const double b = bolton_es(t);
    EXPECT_NEAR(saturation_vapor_pressure_pa(t + 273.15) / 100, b, 0.005 * b) << t;
    EXPECT_NEAR(vapor_pressure_poly_hpa(t), b, 0.004 * b) << t;
  }
}

TEST(CalcoraPrimitives, EquivalentPotentialTemperatureAgreesWithBolton) {
  struct Case {
    double p, t, td;
  };
  for (const Case c : {Case{1000, 30, 24}, Case{1000, 20, 10}, Case{950, 25, 20}, Case{850, 15, 5}, Case{700, 0, -10},
                       Case{500, -20, -30}}) {
    // The polynomial family uses the simpler L r / (cp T_LCL) exponent; its
    // moisture contribution stays within 10 % of Bolton's eq. 43.
    const double r = mixing_ratio_gkg(c.p, c.td);
    const double ref = bolton_theta_e(c.p, c.t + 273.15, c.td + 273.15, r);
    const double dry = potential_temperature_k(c.p, c.t);
    EXPECT_NEAR(equivalent_potential_temperature_c(c.p, c.t, c.td) + 273.15, ref, 0.1 * (ref - dry))
        << c.p << " " << c.t;
  }
  // Without moisture both reduce to the potential temperature.
  EXPECT_NEAR(equivalent_potential_temperature_c(900, 10, -90) + 273.15, potential_temperature_k(900, 10), 0.01);
  EXPECT_NEAR(bolton_theta_e(900, 283.15, 183.15, mixing_ratio_gkg(900, -90)), potential_temperature_k(900, 10), 0.05);
}

TEST(CalcoraPrimitives, MoistAdiabatMatchesScipyIntegration) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/moist_adiabat_scipy.csv");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  std::getline(in, line);
  struct Row {
    double p0, t0;
    std::vector<double> p, t;
  };
  std::map<int, Row> cases;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string cell;
    std::vector<double> v;
    while (std::getline(ls, cell, ',')) v.push_back(std::stod(cell));
    ASSERT_EQ(v.size(), 5u);
    Row& r = cases[static_cast<int>(v[0])];
    r.p0 = v[1];
    r.t0 = v[2];
    r.p.push_back(v[3]);
    r.t.push_back(v[4]);
  }
  ASSERT_EQ(cases.size(), 5u);
  for (const auto& [k, r] : cases) {
    const auto out = moist_adiabat_temperatures(r.p, r.t0);
    ASSERT_EQ(out.size(), r.p.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], r.t[i], 2e-4) << "case " << k << " p " << r.p[i];
  }
}

TEST(CalcoraPrimitives, MoistAdiabatLayerSteps) {
  EXPECT_TRUE(moist_adiabat_temperatures({}, 10).empty());
  const std::vector<double> p{850, 850, 700};
  const auto out = moist_adiabat_temperatures(p, 12);
  EXPECT_EQ(out[1], out[0]);
  // 150 hPa in 30 steps of -5 hPa: the same as six 25 hPa layers of 5 steps.
  const auto fine = moist_adiabat_temperatures(std::vector<double>{850, 825, 800, 775, 750, 725, 700}, 12);
  EXPECT_NEAR(out[2], fine.back(), 1e-9);
  // A 12 hPa layer is crossed in 4 steps of 3 hPa: four 3 hPa layers of 4
  // steps each would differ, one RK4 pass of 4 steps is reproduced here.
  double t = 5, pp = 900;
  const double h = -3;
  for (int s = 0; s < 4; ++s) {
    const double k1 = h * moist_lapse_rate(pp, t + 273.15);
    const double k2 = h * moist_lapse_rate(pp + h / 2, t + k1 / 2 + 273.15);
    const double k3 = h * moist_lapse_rate(pp + h / 2, t + k2 / 2 + 273.15);
    const double k4 = h * moist_lapse_rate(pp + h, t + k3 + 273.15);
    t = t + (k1 + 2 * k2 + 2 * k3 + k4) / 6;
    pp = pp + h;
  }
  EXPECT_EQ(moist_adiabat_temperatures(std::vector<double>{900, 888}, 5)[1], t);
  // Absurd pressures finish (bounded step count) instead of running on.
  const auto wild = moist_adiabat_temperatures(std::vector<double>{1e300, 1}, 10);
  EXPECT_EQ(wild.size(), 2u);
}

// The pseudo-adiabatic lapse rate against its formula in long double,
//   (Rd T + L0 rs) / p / (cp + L0^2 rs eps / (Rd T^2)), rs = eps es / (p - es),
//   es = 6.112 (273.16 / T)^a e^((9155.22... - L / T) / Rv) hPa,
// over the pressures and temperatures of the atmosphere: its relative error
// is never more than four units in the last place above that of the formula
// as written, in doubles with pow and exp.
TEST(CalcoraPrimitives, MoistLapseRateAgainstLongDouble) {
  constexpr double eps = 0.6219569100577033, rd = 287.04749097718457, cp = 1004.6662184201462, l0 = 2500840,
                   a = 5.112034278982349, rv = 461.52311572606084, cl = 2359.3219881343607, c0 = 9155.220383657928;
  auto as_written = [&](double p, double t) {
    const double l = l0 - (t - 273.16) * cl;
    const double es = 611.2 * vm::pow(273.16 / t, a) * vm::exp((c0 - l / t) / rv) / 100;
    const double rs = eps * es / (p - es);
    return ((rd * t + l0 * rs) / p) / (cp + 6.2542007056e12 * rs * eps / (rd * (t * t)));
  };
  auto reference = [&](long double p, long double t) {
    const long double l = l0 - (t - 273.16L) * static_cast<long double>(cl);
    const long double es = 611.2L * std::pow(273.16L / t, static_cast<long double>(a)) *
                           std::exp((static_cast<long double>(c0) - l / t) / static_cast<long double>(rv)) / 100;
    const long double rs = eps * es / (p - es);
    return ((rd * t + l0 * rs) / p) / (cp + 6254200705600.0L * rs * eps / (rd * (t * t)));
  };
  auto rel = [](double got, long double ref) { return static_cast<double>(std::fabs((got - ref) / ref)); };
  const double ulp = std::numeric_limits<double>::epsilon();
  const double pressures[] = {1050, 1000, 925, 850, 700, 500, 300, 200, 100, 50, 20, 10};
  const double temperatures[] = {170,    183.15, 193.15, 203.15, 213.15, 223.15, 233.15, 243.15, 253.15, 263.15,
                                 272.15, 273.16, 274.15, 283.15, 293.15, 298.15, 303.15, 308.15, 313.15};
  double worst = 0;
  for (const double p : pressures) {
    for (const double t : temperatures) {
      const long double ref = reference(p, t);
      if (!(ref > 0)) continue;  // saturation pressure above p: no such air
      const double e_new = rel(moist_lapse_rate(p, t), ref), e_old = rel(as_written(p, t), ref);
      worst = std::max(worst, e_new / ulp);
      EXPECT_LE(e_new, e_old + 4 * ulp) << p << " hPa " << t << " K: " << e_new / ulp << " against " << e_old / ulp;
    }
  }
  EXPECT_LE(worst, 32.0);
}

TEST(CalcoraPrimitives, HeightAtPressureTable) {
  const std::vector<double> p{1000, 900, 800, 800, 700};
  const std::vector<double> h{0, 900, 1900, 1950, 3000};
  struct Case {
    double x, want;
  };
  for (const Case c : {Case{1000, 0}, Case{950, 450}, Case{900, 900}, Case{800, 1900}, Case{750, 1950 + 525},
                       Case{1013, 0}, Case{500, 3000}}) {
    auto r = height_at_pressure(c.x, p, h);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(*r, c.want) << c.x;
  }
  EXPECT_TRUE(std::isnan(*height_at_pressure(kNaN, p, h)));
  // Beyond the top the last entry of H is used, also when H is longer.
  const std::vector<double> longer{0, 900, 1900, 1950, 3000, 4000};
  EXPECT_EQ(*height_at_pressure(500, p, longer), 4000);
}

TEST(CalcoraPrimitives, RefusalsOfShortInputs) {
  const std::vector<double> p{1000, 900}, t{20, 10}, td{10, 5}, one{1};
  EXPECT_EQ(height_at_pressure(950, {}, {}).error(), CalcoraError::EmptyProfile);
  EXPECT_EQ(height_at_pressure(950, p, one).error(), CalcoraError::LengthMismatch);
  EXPECT_EQ(mixed_layer_parcel_state({}, {}, {}, 100).error(), CalcoraError::EmptyProfile);
  EXPECT_EQ(mixed_layer_parcel_state(p, one, td, 100).error(), CalcoraError::LengthMismatch);
  EXPECT_EQ(mixed_layer_parcel_state(p, t, td, -50).error(), CalcoraError::InvalidInput);
  EXPECT_EQ(mixed_layer_parcel_state(p, t, td, kNaN).error(), CalcoraError::InvalidInput);
  EXPECT_EQ(most_unstable_parcel_state({}, {}, {}, 300).error(), CalcoraError::EmptyProfile);
  EXPECT_EQ(most_unstable_parcel_state(p, t, one, 300).error(), CalcoraError::LengthMismatch);
  EXPECT_EQ(column_cape_cin(p, one, td, p, 1010, 22, 12, "sb", 100, 300, std::nullopt).error(),
            CalcoraError::LengthMismatch);
  EXPECT_EQ(column_cape_cin(p, t, td, one, 1010, 22, 12, "sb", 100, 300, std::nullopt).error(),
            CalcoraError::LengthMismatch);
  EXPECT_EQ(column_cape_cin(p, t, td, p, 1010, 22, 12, "ml", -1, 300, std::nullopt).error(),
            CalcoraError::InvalidInput);
  // No level above the surface is a valid (degenerate) column.
  auto r = column_cape_cin({}, {}, {}, {}, 1010, 22, 22, "sb", 100, 300, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cape_jkg, 0);
  EXPECT_EQ(r->cin_jkg, 0);
}

TEST(CalcoraParcels, MixedLayerWeightsInnerLevelsTwice) {
  const std::vector<double> p{1000, 950, 900, 850}, t{25, 21, 17, 14}, td{18, 16, 12, 5};
  auto s = mixed_layer_parcel_state(p, t, td, 100);
  ASSERT_TRUE(s);
  const double theta_m =
      (potential_temperature_k(1000, 25) + 2 * potential_temperature_k(950, 21) + potential_temperature_k(900, 17)) / 4;
  EXPECT_NEAR(s->parcel_temperature_c, theta_m * 1.0 - 273.15, 1e-9);
  EXPECT_EQ(s->parcel_pressure_hpa, 1000);
  const double td_m = (18 + 2 * 16 + 12) / 4.0;
  const double p_m = (1000 + 2 * 950 + 900) / 4.0;
  EXPECT_NEAR(s->parcel_dewpoint_c, temperature_at_mixing_ratio_c(mixing_ratio_gkg(p_m, td_m), 1000), 1e-9);
}

TEST(CalcoraParcels, MostUnstableTiesKeepTheLowerLevel) {
  const std::vector<double> p{1000, 1000, 900}, t{20, 20, 25}, td{15, 15, 20};
  auto s = most_unstable_parcel_state(p, t, td, 50);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->parcel_pressure_hpa, 1000);
  EXPECT_EQ(s->parcel_temperature_c, 20);
  const std::vector<double> p2{1000, 950, 900}, t2{20, 24, 18}, td2{10, 21, 0};
  EXPECT_EQ(most_unstable_parcel_state(p2, t2, td2, 300)->parcel_pressure_hpa, 950);
}

// Columns long enough that the levels' equivalent potential temperatures go
// through lanes (and a short rest one by one): the level chosen is the first
// whose value, as equivalent_potential_temperature_c gives it, is highest,
// also where a later level (in another pack or in the rest) repeats it.
TEST(CalcoraParcels, MostUnstableOfLongColumnsIsTheFirstHighest) {
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> dt(-20.0, 35.0), dd(0.0, 25.0);
  struct Case {
    std::size_t n, repeat_from, repeat_to;
    double depth;
  };
  const Case cases[] = {{4, 0, 0, 300},   {8, 0, 0, 300},    {9, 0, 0, 300},   {11, 2, 9, 300},   {12, 5, 10, 300},
                        {16, 7, 8, 300},  {19, 3, 17, 300},  {24, 1, 22, 300}, {30, 12, 20, 150}, {30, 0, 0, 0},
                        {40, 6, 39, 1e9}, {13, 12, 12, 300}, {1, 0, 0, 300}};
  for (const Case& c : cases) {
    std::vector<double> p(c.n), t(c.n), td(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      p[i] = 1010 - 12.5 * static_cast<double>(i);
      t[i] = dt(g);
      td[i] = t[i] - dd(g);
    }
    if (c.repeat_to > c.repeat_from) {
      // The level repeated gets the warmest, moistest air, and so does a later one.
      t[c.repeat_from] = t[c.repeat_to] = 48;
      td[c.repeat_from] = td[c.repeat_to] = 44;
      p[c.repeat_to] = p[c.repeat_from];
    }
    std::size_t want = 0;
    double best = -999;
    for (std::size_t i = 0; i < c.n && p[i] >= p[0] - c.depth; ++i) {
      const double e = equivalent_potential_temperature_c(p[i], t[i], td[i]);
      if (e > best) {
        best = e;
        want = i;
      }
    }
    if (c.repeat_to > c.repeat_from && c.depth >= p[0] - p[c.repeat_from]) {
      EXPECT_EQ(want, c.repeat_from) << c.n;
    }
    const auto got = most_unstable_parcel_state(p, t, td, c.depth);
    ASSERT_TRUE(got) << c.n;
    EXPECT_EQ(got->parcel_pressure_hpa, p[want]) << c.n;
    EXPECT_EQ(got->parcel_temperature_c, t[want]) << c.n;
    EXPECT_EQ(got->parcel_dewpoint_c, td[want]) << c.n;
  }
}

namespace {

struct Column {
  std::vector<double> p, t, td, h;  // levels above the surface, hPa / C / m
  double ps, ts, tds;
};

Column wk_column(double qv0) {
  const auto s = thermo_test::weisman_klemp(qv0);
  Column c;
  c.ps = s.p_pa[0] / 100;
  c.ts = s.t_k[0] - 273.15;
  c.tds = s.td_k[0] - 273.15;
  for (std::size_t k = 1; k < s.z.size(); ++k) {
    c.p.push_back(s.p_pa[k] / 100);
    c.t.push_back(s.t_k[k] - 273.15);
    c.td.push_back(s.td_k[k] - 273.15);
    c.h.push_back(s.z[k]);
  }
  return c;
}

CapeCinResult run(const Column& c, const char* type, std::optional<double> top = std::nullopt) {
  auto r = column_cape_cin(c.p, c.t, c.td, c.h, c.ps, c.ts, c.tds, type, 100, 300, top);
  EXPECT_TRUE(r);
  return r.value_or(CapeCinResult{});
}

}  // namespace

TEST(CalcoraCape, WeismanKlempSurfaceCapeInPublishedRange) {
  // Weisman and Klemp (1982) give about 2200 J/kg for qv0 = 14 g/kg, and a
  // CAPE that grows with the surface moisture.
  double previous = 0;
  for (double qv0 : {0.011, 0.012, 0.014, 0.016}) {
    const auto r = run(wk_column(qv0), "sb");
    EXPECT_GT(r.cape_jkg, previous) << qv0;
    EXPECT_LE(r.cin_jkg, 0);
    EXPECT_FALSE(std::isnan(r.lfc_height_m));
    EXPECT_GE(r.lfc_height_m, r.lcl_height_m);
    previous = r.cape_jkg;
    if (qv0 == 0.014) {
      // The published figure is about 2200 J/kg; an independent scipy lift of
      // the same sounding (exact virtual temperatures, tests/data) gives
      // the value in wk_reference.csv.
      std::ifstream ref(std::string(TESSOR_TEST_DATA_DIR) + "/wk_reference.csv");
      std::string header, row;
      std::getline(ref, header);
      std::getline(ref, row);
      const double scipy_cape = std::stod(row.substr(row.rfind(',') + 1));
      EXPECT_NEAR(r.cape_jkg, scipy_cape, 0.02 * scipy_cape);
      RecordProperty("wk14_sbcape", std::to_string(r.cape_jkg));
      std::printf("Weisman-Klemp qv0 = 14 g/kg: SBCAPE %.1f J/kg, CIN %.1f\n", r.cape_jkg, r.cin_jkg);
      EXPECT_GT(r.cape_jkg, 1800);
      EXPECT_LT(r.cape_jkg, 2800);
    }
  }
  const auto c = wk_column(0.014);
  EXPECT_GT(run(c, "mu").cape_jkg, 0);
  EXPECT_GT(run(c, "ml").cape_jkg, 0);
}

// A moist path may end where the parcel is shown to stay colder than its
// environment at every level above (MoistPath::settled): CAPE, CIN and the
// heights keep every bit of the path integrated to the top. The soundings
// are Weisman and Klemp's (isothermal 213 K above 12 km, where the path
// settles); some have air made colder above 14 km, which the parcel enters
// buoyant again, or a layer 8 or 14 K warmer from 5 to 6 km, which it crosses
// negatively buoyant: with a top height of 3 km the last crossing into
// positive buoyancy then lies above the top, and the CAPE is 0. One column's
// pressures rise once (no settling then).
TEST(CalcoraCape, SettledMoistPathsKeepTheBitsOfTheWholePath) {
  struct Case {
    double qv0, dz, top, colder_above_14km, warmer_5_to_6km;
    const char* parcel;
    std::optional<double> top_m;
    bool settles;
  };
  const Case cases[] = {
      {0.014, 250, 16000, 0, 0, "sb", std::nullopt, true},  {0.014, 250, 16000, 0, 0, "ml", std::nullopt, true},
      {0.014, 250, 16000, 0, 0, "mu", std::nullopt, true},  {0.011, 500, 16000, 0, 0, "sb", std::nullopt, true},
      {0.016, 250, 20000, 0, 0, "mu", std::nullopt, true},  {0.016, 250, 20000, 0, 0, "sb", 3000.0, true},
      {0.014, 250, 16000, 3, 0, "sb", std::nullopt, true},  {0.014, 250, 16000, 60, 0, "sb", std::nullopt, false},
      {0.016, 500, 18000, 45, 0, "mu", std::nullopt, true}, {0.014, 250, 16000, -1, 0, "sb", std::nullopt, false},
      {0.014, 250, 16000, 0, 8, "sb", 3000.0, true},        {0.016, 250, 16000, 0, 14, "mu", 3000.0, true},
      {0.016, 250, 16000, 60, 8, "sb", 3000.0, false},
  };
  for (const Case& c : cases) {
    const auto s = thermo_test::weisman_klemp(c.qv0, c.dz, c.top);
    std::vector<double> p, t, td, h;
    for (std::size_t k = 1; k < s.z.size(); ++k) {
      const double cold = s.z[k] >= 14000 && c.colder_above_14km > 0 ? c.colder_above_14km : 0;
      p.push_back(s.p_pa[k] / 100);
      const double warm = s.z[k] >= 5000 && s.z[k] <= 6000 ? c.warmer_5_to_6km : 0;
      t.push_back(s.t_k[k] - 273.15 - cold + warm);
      td.push_back(std::min(s.td_k[k] - 273.15, t.back()));
      h.push_back(s.z[k]);
    }
    // -1: two levels' pressures swapped near the top.
    if (c.colder_above_14km < 0) std::swap(p[p.size() - 3], p[p.size() - 2]);
    const std::string label = std::string(c.parcel) + " qv0 " + std::to_string(c.qv0) + " colder " +
                              std::to_string(c.colder_above_14km) + (c.top_m ? " capped" : "");
    const auto kind = calcora::detail::parcel_kind(c.parcel);
    calcora::detail::ColumnScratch whole, settled;
    whole.settle = false;
    const double ps = s.p_pa[0] / 100, ts = s.t_k[0] - 273.15, tds = s.td_k[0] - 273.15;
    const auto a = calcora::detail::column_cape_cin(p, t, td, h, ps, ts, tds, kind, 100, 300, c.top_m, whole);
    const auto b = calcora::detail::column_cape_cin(p, t, td, h, ps, ts, tds, kind, 100, 300, c.top_m, settled);
    ASSERT_TRUE(a && b) << label;
    // The warm layer aloft leaves no CAPE below a top of 3 km.
    EXPECT_EQ(a->cape_jkg > 0, c.warmer_5_to_6km == 0 || !c.top_m) << label << " CAPE " << a->cape_jkg;
    for (const auto& [x, y] :
         {std::pair{a->cape_jkg, b->cape_jkg}, std::pair{a->cin_jkg, b->cin_jkg},
          std::pair{a->lcl_height_m, b->lcl_height_m}, std::pair{a->lfc_height_m, b->lfc_height_m}})
      EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y)) << label;
    ASSERT_FALSE(whole.tm.empty()) << label;
    EXPECT_FALSE(std::isnan(whole.tm.back())) << label;
    EXPECT_EQ(std::isnan(settled.tm.back()), c.settles) << label;
  }
}

namespace {

// A saturated surface parcel (LCL at the surface, 1000 hPa, 25 C) in an
// environment whose virtual temperature lies the fraction beta(i) below the
// parcel's at level i: the buoyancy (Tvp - Tve)/Tve is beta(i) there.
// Levels every 25 hPa up to 200 hPa; level 1 at 10 m, then every 250 m.
struct ExcessColumn {
  std::vector<double> p, t, td, h;
  double ps = 1000, ts = 25;
};

template <class Beta>
ExcessColumn excess_column(Beta beta) {
  ExcessColumn c;
  for (int i = 1; i <= 32; ++i) {
    c.p.push_back(1000 - 25.0 * i + (i == 1 ? 24.0 : 0.0));
    c.h.push_back(i == 1 ? 10.0 : 250.0 * (i - 1));
  }
  const double t_lcl = lcl_temperature_c(c.ts, c.ts);
  const double p_lcl = lcl_pressure_hpa(t_lcl + 273.15, potential_temperature_k(c.ps, c.ts));
  std::vector<double> pm{p_lcl};
  for (double x : c.p) pm.push_back(x);
  const auto tm = moist_adiabat_temperatures(pm, t_lcl);
  c.t.resize(c.p.size());
  c.td.assign(c.p.size(), -70.0);
  for (std::size_t i = 0; i < c.p.size(); ++i) {
    const double tvp = virtual_temperature_c(c.p[i], tm[i + 1], tm[i + 1]) + 273.15;
    const double tve = tvp / (1 + beta(i + 1)) - 273.15;
    const double w = mixing_ratio_gkg(c.p[i], c.td[i]) / 1000;
    c.t[i] = (tve + 273.15) / (1 + 0.61 * w) - 273.15;
  }
  return c;
}

std::expected<CapeCinResult, CalcoraError> lift(const ExcessColumn& c, std::optional<double> top = std::nullopt) {
  return column_cape_cin(c.p, c.t, c.td, c.h, c.ps, c.ts, c.ts, "sb", 100, 300, top);
}

}  // namespace

TEST(CalcoraCape, ConstantRelativeVirtualTemperatureExcess) {
  // Constant buoyancy g beta: CAPE = g beta depth (the surface layer has no
  // excess at its bottom: half a 10 m layer less).
  const double beta = 3.0 / 300.0, g = 9.80665;
  const ExcessColumn c = excess_column([&](std::size_t) { return beta; });
  auto r = lift(c);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->cape_jkg, g * beta * (c.h.back() - c.h[0] / 2), 0.02);
  EXPECT_NEAR(r->cin_jkg, 0, 0.01);
  EXPECT_NEAR(r->lcl_height_m, 0, 1e-6);
  // A cap at 4 km integrates only up to the last level at or below it.
  auto capped = lift(c, 4000.0);
  ASSERT_TRUE(capped);
  EXPECT_NEAR(capped->cape_jkg, g * beta * (4000 - c.h[0] / 2), 0.02);
  // A cap above the top changes nothing.
  EXPECT_EQ(lift(c, 50000.0)->cape_jkg, r->cape_jkg);
}

TEST(CalcoraCape, TwoPositiveAreas) {
  // Buoyant at levels 1-6, negative at 7-12, buoyant again from 13 up.
  const double pos = 0.01, neg = -0.005, g = 9.80665;
  const ExcessColumn c = excess_column([&](std::size_t i) { return (i >= 7 && i <= 12) ? neg : pos; });
  auto r = lift(c);
  ASSERT_TRUE(r);
  // Level i sits at index i - 1 of the lists. CAPE: from the last crossing
  // (level 13) up; CIN: the negative layers 8-12 up to that crossing; the
  // lower positive area counts in neither.
  const double h7 = c.h[6], h12 = c.h[11], h13 = c.h[12];
  EXPECT_NEAR(r->cape_jkg, g * 0.5 * (pos + neg) * (h13 - h12) + g * pos * (c.h.back() - h13), 0.05);
  EXPECT_NEAR(r->cin_jkg, g * neg * (h12 - h7), 0.05);
  // The LFC is the base of the upper area.
  EXPECT_GE(r->lfc_height_m, h12);
  EXPECT_LE(r->lfc_height_m, h13);
}

TEST(CalcoraCape, UnitsParcelTextsAndDegenerateColumns) {
  const Column c = wk_column(0.014);
  const auto base = run(c, "sb");
  // Pa and K give the same result as hPa and degrees C.
  Column si = c;
  for (auto& x : si.p) x *= 100;
  for (auto& x : si.t) x += 273.15;
  for (auto& x : si.td) x += 273.15;
  si.ps *= 100;
  si.ts += 273.15;
  si.tds += 273.15;
  const auto r_si = run(si, "sb");
  EXPECT_NEAR(r_si.cape_jkg, base.cape_jkg, 1e-6 * base.cape_jkg);
  EXPECT_NEAR(r_si.cin_jkg, base.cin_jkg, 1e-6);
  // Upper-case parcel texts lift a surface parcel.
  EXPECT_EQ(run(c, "ML").cape_jkg, base.cape_jkg);
  EXPECT_EQ(run(c, "Mu").cape_jkg, base.cape_jkg);
  // A parcel nowhere warmer than the environment: no CAPE, no CIN, no LFC.
  Column cold = c;
  for (auto& x : cold.t) x += 30;
  const auto r_cold = run(cold, "sb");
  EXPECT_EQ(r_cold.cape_jkg, 0);
  EXPECT_EQ(r_cold.cin_jkg, 0);
  EXPECT_TRUE(std::isnan(r_cold.lfc_height_m));
  // A saturated surface parcel has its LCL at the surface.
  EXPECT_NEAR(run(Column{c.p, c.t, c.td, c.h, c.ps, c.ts, c.ts}, "sb").lcl_height_m, 0, 1e-6);
  // All-zero heights: hypsometric heights for the integration, zero LCL/LFC.
  Column flat = c;
  std::fill(flat.h.begin(), flat.h.end(), 0.0);
  const auto r_flat = run(flat, "sb");
  EXPECT_EQ(r_flat.lcl_height_m, 0);
  EXPECT_EQ(r_flat.lfc_height_m, 0);
  EXPECT_NEAR(r_flat.cape_jkg, base.cape_jkg, 0.05 * base.cape_jkg);
}

TEST(CalcoraGrid, ColumnsMatchTheColumnRoutineInAnyOrderAndPoolWidth) {
  // 3 x 2 grid, each column a Weisman-Klemp sounding of its own moisture;
  // odd columns stored top-down.
  const std::size_t nx = 3, ny = 2, n = nx * ny;
  std::vector<thermo_test::Sounding> cols;
  for (std::size_t c = 0; c < n; ++c) cols.push_back(thermo_test::weisman_klemp(0.010 + 0.001 * c, 500, 14000));
  const std::size_t nz = cols[0].z.size() - 1;
  std::vector<double> p(nz * n), t(nz * n), w(nz * n), h(nz * n), ps(n), t2(n), q2(n);
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t j = c / nx, i = c % nx;
    for (std::size_t k = 0; k < nz; ++k) {
      const std::size_t kk = (c % 2 == 1) ? nz - 1 - k : k;
      const std::size_t idx = (kk * ny + j) * nx + i;
      p[idx] = cols[c].p_pa[k + 1];
      t[idx] = cols[c].t_k[k + 1] - 273.15;
      w[idx] = cols[c].w[k + 1];
      h[idx] = cols[c].z[k + 1];
    }
    ps[c] = cols[c].p_pa[0];
    t2[c] = cols[c].t_k[0];
    q2[c] = cols[c].w[0];
  }
  par::Pool one(1), four(4);
  auto g1 = grid_cape_cin(p, t, w, h, ps, t2, q2, nx, ny, nz, "sb", std::nullopt, &one);
  auto g4 = grid_cape_cin(p, t, w, h, ps, t2, q2, nx, ny, nz, "sb", std::nullopt, &four);
  ASSERT_TRUE(g1 && g4);
  ASSERT_EQ(g1->cape_jkg.size(), n);
  for (std::size_t c = 0; c < n; ++c) {
    EXPECT_EQ(g1->cape_jkg[c], g4->cape_jkg[c]);
    EXPECT_EQ(g1->cin_jkg[c], g4->cin_jkg[c]);
    // The column routine on the same sounding (bottom-up, hPa, C).
    std::vector<double> cp, ct, ctd, ch;
    for (std::size_t k = 1; k < cols[c].z.size(); ++k) {
      cp.push_back(cols[c].p_pa[k] / 100);
      ct.push_back(cols[c].t_k[k] - 273.15);
      ctd.push_back(dewpoint_from_mixing_ratio_c(cols[c].p_pa[k] / 100, cols[c].w[k]));
      ch.push_back(cols[c].z[k]);
    }
    auto r = column_cape_cin(cp, ct, ctd, ch, ps[c] / 100, t2[c] - 273.15,
                             dewpoint_from_mixing_ratio_c(ps[c] / 100, q2[c]), "sb", 100, 300, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(g1->cape_jkg[c], r->cape_jkg) << c;
    EXPECT_EQ(g1->lcl_height_m[c], r->lcl_height_m) << c;
  }
  // Moister columns have more CAPE.
  EXPECT_LT(g1->cape_jkg[0], g1->cape_jkg[n - 1]);
}

TEST(CalcoraGrid, DewpointFloorAndRefusals) {
  EXPECT_NEAR(dewpoint_from_mixing_ratio_c(1000, 0), -121, 1.0);
  EXPECT_NEAR(dewpoint_from_mixing_ratio_c(500, 0), -123, 1.0);
  EXPECT_EQ(dewpoint_from_mixing_ratio_c(1000, kNaN), dewpoint_from_mixing_ratio_c(1000, 0));
  const std::vector<double> v3(4, 1.0), v2(2, 1.0), short3(3, 1.0);
  auto empty = grid_cape_cin({}, {}, {}, {}, {}, {}, {}, 0, 5, 2, "sb", std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->cape_jkg.empty());
  EXPECT_EQ(grid_cape_cin(short3, v3, v3, v3, v2, v2, v2, 2, 1, 2, "sb", std::nullopt).error(),
            CalcoraError::LengthMismatch);
  EXPECT_EQ(grid_cape_cin(v3, v3, v3, v3, v2, v2, std::vector<double>{1}, 2, 1, 2, "sb", std::nullopt).error(),
            CalcoraError::LengthMismatch);
  EXPECT_EQ(grid_cape_cin({}, {}, {}, {}, v2, v2, v2, 2, 1, 0, "sb", std::nullopt).error(), CalcoraError::InvalidInput);
  EXPECT_EQ(extract_grid_column(short3, 2, 1, 2, 0, 1).error(), CalcoraError::LengthMismatch);
  EXPECT_EQ(extract_grid_column(v3, 2, 1, 2, 0, 2).error(), CalcoraError::InvalidInput);
}

TEST(CalcoraGrid, ColumnIntoTheCallersStorage) {
  // nz = 3 levels of a 2 x 4 grid; each value is its own index.
  const std::size_t nz = 3, ny = 2, nx = 4;
  std::vector<double> field(nz * ny * nx);
  for (std::size_t v = 0; v < field.size(); ++v) field[v] = static_cast<double>(v);
  struct Case {
    std::size_t j, i;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {{0, 0, {0, 8, 16}}, {0, 3, {3, 11, 19}}, {1, 2, {6, 14, 22}}, {1, 3, {7, 15, 23}}};
  // Storage left from a longer column of other values.
  std::vector<double> out(7, -1.0);
  for (const auto& c : cases) {
    ASSERT_TRUE(extract_grid_column(field, nz, ny, nx, c.j, c.i, out));
    EXPECT_EQ(out, c.want) << c.j << "," << c.i;
    EXPECT_EQ(extract_grid_column(field, nz, ny, nx, c.j, c.i).value(), c.want);
  }
  // Refusals as the returning form's; no levels empties the storage.
  const std::vector<double> shorter(field.begin(), field.end() - 1);
  EXPECT_EQ(extract_grid_column(shorter, nz, ny, nx, 0, 0, out).error(), CalcoraError::LengthMismatch);
  EXPECT_EQ(extract_grid_column(field, nz, ny, nx, 2, 0, out).error(), CalcoraError::InvalidInput);
  EXPECT_EQ(extract_grid_column(field, nz, ny, nx, 0, 4, out).error(), CalcoraError::InvalidInput);
  ASSERT_TRUE(extract_grid_column(field, 0, ny, nx, 5, 5, out));
  EXPECT_TRUE(out.empty());
}

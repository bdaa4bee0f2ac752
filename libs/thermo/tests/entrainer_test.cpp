// Entraining CAPE: option texts, formulas and interpolators, the analytic
// closure of Peters et al. (2023), the ascent and the column solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "entrainer/ascent.hpp"
#include "entrainer/closure.hpp"
#include "entrainer/ecape.hpp"
#include "entrainer/formulas.hpp"
#include "soundings.hpp"
#include "test_values.hpp"

using namespace entrainer;

namespace {}

// Texts are compared after blanks at both ends are trimmed, letters are lowered, and inner spaces
// and hyphens become underscores, so " bunkers rm " and "Bunkers-RM" both end as bunkers_rm. Tabs
// and multi-byte UTF-8 spaces count as blanks at the ends, but an inner tab is not turned into an
// underscore, and a doubled underscore is not collapsed. A text left empty by the trimming is
// refused.
TEST(EntrainerOptions, StormMotionTexts) {
  struct Case {
    const char* text;
    std::optional<StormMotionType> want;
  };
  const Case cases[] = {
      {"Bunkers-RM", StormMotionType::RightMoving},
      {"BUNKERS_RIGHT", StormMotionType::RightMoving},
      {" bunkers rm ", StormMotionType::RightMoving},
      {"\xC2\xA0rm\xE3\x80\x80", StormMotionType::RightMoving},
      {"Mean Wind", StormMotionType::MeanWind},
      {"MW", StormMotionType::MeanWind},
      {"mean-wind", StormMotionType::MeanWind},
      {"\tLeft Moving\t", StormMotionType::LeftMoving},
      {"Custom", StormMotionType::UserDefined},
      {"user-defined", StormMotionType::UserDefined},
      {"left\tmoving", std::nullopt},
      {"rightmoving", std::nullopt},
      {"bunkers", std::nullopt},
      {"right__moving", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = parse_storm_motion_type(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      // A refusal names the option and hands back the caller's text as it was typed, not its
      // normalized form.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().field, "storm_motion_type");
      EXPECT_EQ(r.error().value, c.text);
    }
  }
  // The blanks around the text must survive in the error even though the comparison ignores them.
  EXPECT_EQ(parse_storm_motion_type(" RM2 ").error().value, " RM2 ");
}

// The whole normalized text has to match: neither the beginning of a name ("mostunst") nor a name
// with a word added ("most unstable layer") is accepted. The two option lists are separate, so
// "custom" selects a storm motion but no parcel type.
TEST(EntrainerOptions, CapeTypeTexts) {
  struct Case {
    const char* text;
    std::optional<CapeType> want;
  };
  const Case cases[] = {
      {"Mixed-Layer", CapeType::MixedLayer},
      {"MIXED LAYER", CapeType::MixedLayer},
      {"ml", CapeType::MixedLayer},
      {"Surface-Based", CapeType::SurfaceBased},
      {"most_unstable", CapeType::MostUnstable},
      {"user", CapeType::UserDefined},
      {"mostunst", std::nullopt},
      {"most unstable layer", std::nullopt},
      {"custom", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = parse_cape_type(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().field, "cape_type");
      EXPECT_EQ(r.error().value, c.text);
    }
  }
  // The outer blanks, here a multi-byte space in front and a vertical tab behind, vanish before
  // the inner hyphen and space are replaced. In the other order they would leave underscores at
  // the ends.
  EXPECT_EQ(normalize_option_text("\xE2\x80\x83 A-b C\x0b"), "a_b_c");
}

TEST(EntrainerFormulas, ConstantSetsAndEdges) {
  // The ice fraction runs linearly from 0 at 273.15 K to 1 at 253.15 K, hence 0.5 at 263.15 K. The
  // slope inside is -1/20 per kelvin, and both end points already count as outside, with a
  // derivative of 0.
  EXPECT_EQ(ice_fraction(273.15), 0);
  EXPECT_EQ(ice_fraction(253.15), 1);
  EXPECT_NEAR(ice_fraction(263.15), 0.5, 1e-12);
  EXPECT_EQ(ice_fraction_derivative(273.15), 0);
  EXPECT_EQ(ice_fraction_derivative(253.15), 0);
  // Exact equality pins the rounding as well as the value: an algebraically equal formula
  // returning plain -0.05 would fail here.
  EXPECT_EQ(ice_fraction_derivative(263.15), -0.05000000000000007);
  // Liquid and ice curves share the value 611.2 Pa at 273.15 K, so mixing them by the ice fraction
  // gives no jump there.
  EXPECT_DOUBLE_EQ(saturation_vapor_pressure_liquid_pa(273.15), 611.2);
  EXPECT_DOUBLE_EQ(saturation_vapor_pressure_ice_pa(273.15), 611.2);
  // Bolton (1980) eq. 10 within 0.5 % over the liquid range.
  for (double t = 243.15; t <= 308.15; t += 5) {
    // The reference takes degrees Celsius and returns hPa, hence the shift by 273.15 and the
    // factor 100.
    const double b = thermo_test::bolton_es_hpa(t - 273.15) * 100;
    EXPECT_NEAR(saturation_vapor_pressure_liquid_pa(t), b, 0.005 * b) << t;
    EXPECT_NEAR(vapor_pressure_from_dewpoint_pa(t), b, 0.005 * b) << t;
  }
  // A pressure below the saturation pressure: eps * es / 1e-9.
  EXPECT_DOUBLE_EQ(saturation_mixing_ratio(700, 500), 0.6219718309859156 * 700 / 1e-9);
  // The two dewpoint forms differ, as their solvers do.
  EXPECT_NEAR(specific_humidity_from_dewpoint(293.15, 100000), 0.014650, 2e-6);
  // Moist static energy: L q + g z + cp T.
  EXPECT_DOUBLE_EQ(moist_static_energy(0.01, 1000, 300), 2501000 * 0.01 + (9.81 * 1000 + 1005 * 300.0));
  // Buoyancy is g times the temperature excess over the environment's temperature, here 9.81 * 3 /
  // 300 = 0.0981 m/s2; dividing by the parcel's 303 K would fail.
  EXPECT_DOUBLE_EQ(parcel_buoyancy(303, 300), 9.81 * 3 / 300);
}

TEST(EntrainerFormulas, InterpolatorsAndTheRisingCursor) {
  // The abscissa 100 occurs twice, as a jump from 20 to 30. At x = 100 the first entry wins and
  // gives 20, while x = 200 uses the second and gives (30 + 50) / 2 = 40. Outside the list the end
  // segments continue with slope 0.1: 0 at -100 and 60 at 400.
  const std::vector<double> xs{0, 100, 100, 300}, ys{10, 20, 30, 50};
  struct Case {
    double x, clamped, extrapolated;
  };
  for (const Case c : {Case{-100, 10, 0}, Case{0, 10, 10}, Case{50, 15, 15}, Case{100, 20, 20}, Case{200, 40, 40},
                       Case{300, 50, 50}, Case{400, 50, 60}}) {
    EXPECT_DOUBLE_EQ(interp_clamped(xs, ys, c.x), c.clamped) << c.x;
    EXPECT_DOUBLE_EQ(interp_extrapolated(xs, ys, c.x), c.extrapolated) << c.x;
  }
  // Without points there is nothing to clamp to or extend, so the result is NaN. A single point
  // has no slope and acts as a constant, even for the extrapolating form.
  EXPECT_TRUE(std::isnan(interp_clamped({}, {}, 1)));
  EXPECT_TRUE(std::isnan(interp_extrapolated({}, {}, 1)));
  EXPECT_EQ(interp_extrapolated(std::vector<double>{5}, std::vector<double>{7}, 1), 7);

  // The cursor gives exactly the scanning result, for rising runs, for
  // runs that go back, and for lists that are not strictly rising.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> step(0.5, 400), jitter(-50, 50);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> z{jitter(rng)}, y{jitter(rng)};
    for (int k = 0; k < 60; ++k) {
      // Steps of at least 0.5 keep the heights strictly rising, except in trial 7, where one
      // height is repeated to cover a segment of zero width.
      z.push_back(z.back() + (trial == 7 && k == 30 ? 0.0 : step(rng)));
      y.push_back(jitter(rng));
    }
    // One cursor serves the whole walk, so whatever position it remembers from one query is put to
    // the test by the next. A fresh cursor for each query would not test that.
    RisingInterp cursor(z);
    double x = z.front() - 100;
    for (int k = 0; k < 1500; ++k) {
      // Each 97th step, the first included, goes back by 300, which can cross several levels.
      // After 1500 steps x stands 24780 above the first height, while the list spans at most 60 *
      // 400 = 24000, so the walk covers both clamped ends.
      x += (k % 97 == 0) ? -300 : 20;
      EXPECT_EQ(cursor(y, x), interp_clamped(z, y, x));
    }
  }
}

TEST(EntrainerClosure, PetersQuadraticAndLimits) {
  // ECAPE - W/2 = x solves (2 psi / W) x^2 + b x - (CAPE - psi NCAPE) = 0.
  struct Case {
    double cape, ncape, psi, v;
  };
  for (const Case c :
       {Case{2500, 0, 0.01, 10}, Case{2500, 300, 0.01, 10}, Case{800, 50, 0.02, 5}, Case{4000, 700, 0.005, 20}}) {
    // The result is put back into the quadratic instead of being compared with a second solution,
    // which also catches a wrong choice of root. The tolerance scales with CAPE, as the terms of
    // the equation do.
    const double e = ecape_from_closure(c.cape, c.ncape, c.psi, c.v);
    const double w = c.v * c.v;
    const double x = e - w / 2;
    const double b = 1 + c.psi + 2 * c.psi * c.ncape / w;
    const double residual = (2 * c.psi / w) * x * x + b * x - (c.cape - c.psi * c.ncape);
    EXPECT_NEAR(residual, 0, 1e-9 * c.cape) << c.cape;
    EXPECT_GT(e, 0);
    EXPECT_LT(e, c.cape);
  }
  // V -> 0: the entraining CAPE vanishes; it grows with the inflow.
  double previous = 0;
  // The speeds must be listed in rising order, since each result is compared with the one before
  // it.
  for (double v : {1e-3, 1e-2, 0.1, 1.0, 5.0, 15.0}) {
    const double e = ecape_from_closure(2500, 200, 0.01, v);
    EXPECT_GE(e, previous) << v;
    previous = e;
  }
  EXPECT_LT(ecape_from_closure(2500, 200, 0.01, 1e-3), 1e-2);
  // W = V^2 stands in a denominator, so zero inflow needs its own exit to return an exact 0
  // instead of NaN.
  EXPECT_EQ(ecape_from_closure(2500, 200, 0.01, 0), 0);
  // With psi = 0 the quadratic alone would give CAPE + W/2. The function returns 0 instead, which
  // is what a column without an EL relies on.
  EXPECT_EQ(ecape_from_closure(2500, 200, 0, 10), 0);
  // NCAPE = 0 and CAPE = 0 leave W/2.
  EXPECT_NEAR(ecape_from_closure(0, 0, 0.01, 10), 50, 1e-9);
  // NCAPE = 0: x = (-(1+psi) + sqrt((1+psi)^2 + 8 psi CAPE / W)) / (4 psi / W).
  const double psi = 0.01, w = 100, cape = 2000;
  // With these numbers the root is sqrt(1.0201 + 1.6) = 1.6187, so x = 0.6087 / 0.0004, about
  // 1522, and ECAPE is about 1572 J/kg after adding W/2 = 50.
  const double x = (-(1 + psi) + std::sqrt((1 + psi) * (1 + psi) + 8 * psi * cape / w)) / (4 * psi / w);
  EXPECT_NEAR(ecape_from_closure(cape, 0, psi, 10), x + w / 2, 1e-9 * cape);
}

TEST(EntrainerClosure, ClosureOnASounding) {
  const auto s = thermo_test::weisman_klemp(0.014);
  std::vector<double> q(s.z.size());
  // The sounding carries dewpoints but the closure takes specific humidity, so each level is
  // converted first.
  for (std::size_t k = 0; k < q.size(); ++k) q[k] = specific_humidity_from_dewpoint(s.td_k[k], s.p_pa[k]);
  EcapeOptions o;
  // CAPE, LFC and EL are passed in as plain numbers, not derived from the sounding, so the closure
  // is tested apart from the ascent.
  auto c = ecape_closure(s.z, s.p_pa, s.t_k, q, s.u, s.v, o, 2000, 1500.0, 12000.0);
  // psi is inversely proportional to the EL height: 136.437 / (12000 * 1.6133) is about 0.00705.
  EXPECT_NEAR(c.psi, 136.43741124065926 / (12000 * 1.6133333333333335), 1e-15);
  EXPECT_GT(c.inflow_speed, 0);
  EXPECT_GE(c.ncape, 0);
  // The reported NCAPE, psi and inflow speed must be the very values that went into the reported
  // ECAPE.
  EXPECT_DOUBLE_EQ(c.ecape, ecape_from_closure(2000, c.ncape, c.psi, c.inflow_speed));
  // Bunkers right mover of a westerly shear lies south of the mean wind.
  EXPECT_LT(c.storm_v, 0);
  // No EL: psi and ECAPE are 0. EL just above the LFC's level: NCAPE 0.
  EXPECT_EQ(ecape_closure(s.z, s.p_pa, s.t_k, q, s.u, s.v, o, 2000, 1500.0, std::nullopt).ecape, 0);
  EXPECT_EQ(ecape_closure(s.z, s.p_pa, s.t_k, q, s.u, s.v, o, 2000, 1500.0, 1750.0).ncape, 0);
  // An EL below 1 m uses 1 m.
  EXPECT_EQ(ecape_closure(s.z, s.p_pa, s.t_k, q, s.u, s.v, o, 2000, std::nullopt, 0.25).psi,
            136.43741124065926 / 1.6133333333333335);
  // Only one storm component: computed as if neither were given.
  EcapeOptions half = o;
  half.storm_u = 3;
  EXPECT_EQ(ecape_closure(s.z, s.p_pa, s.t_k, q, s.u, s.v, half, 2000, 1500.0, 12000.0).storm_u, c.storm_u);
  // Constant wind: every storm type gives it, V = 0 and ECAPE = 0.
  const std::vector<double> calm_u(s.z.size(), 8.0), calm_v(s.z.size(), -2.0);
  for (StormMotionType k : {StormMotionType::RightMoving, StormMotionType::LeftMoving, StormMotionType::MeanWind}) {
    // The shared options are changed in place from here on, so checks that need the default storm
    // motion have to stand above this loop.
    o.storm_motion_type = k;
    auto cc = ecape_closure(s.z, s.p_pa, s.t_k, q, calm_u, calm_v, o, 2000, 1500.0, 12000.0);
    EXPECT_NEAR(cc.storm_u, 8, 1e-12);
    EXPECT_NEAR(cc.storm_v, -2, 1e-12);
    EXPECT_NEAR(cc.ecape, 0, 1e-9);
  }
  // No level inside the inflow layer: V = 0 and ECAPE = 0.
  EcapeOptions high_inflow;
  high_inflow.inflow_bottom_m = 50000;
  high_inflow.inflow_top_m = 60000;
  auto hi = ecape_closure(s.z, s.p_pa, s.t_k, q, s.u, s.v, high_inflow, 2000, 1500.0, 12000.0);
  EXPECT_EQ(hi.inflow_speed, 0);
  EXPECT_EQ(hi.ecape, 0);
  // A sounding topping out below 5.5 km: the upper layer collapses.
  const std::vector<double> h{0, 1000, 2000}, p{1000, 900, 800}, w{1, 2, 3};
  // The result is exactly the first wind value, not NaN and not the value of the highest level, 3.
  EXPECT_EQ(pressure_weighted_mean_wind(p, h, w, 5500, 500), 1);
}

TEST(EntrainerIntegrals, PointRules) {
  const std::vector<double> z{0, 1000, 2000}, t{300, 293, 286}, q{0.012, 0.008, 0.004};
  // A single point spans no layer, so both integrals are 0 and there is no EL, yet the LFC is
  // still set, to the start height.
  auto one = parcel_buoyancy_integrals(std::vector<double>{0}, std::vector<double>{300}, std::vector<double>{0.01},
                                       std::vector<double>{0.01}, z, t, q);
  EXPECT_EQ(one.cape, 0);
  EXPECT_EQ(one.cin, 0);
  EXPECT_FALSE(one.el);
  EXPECT_EQ(*one.lfc, 0);
  // Moist static energy smallest at the first level: no CIN, LFC = z[0].
  const std::vector<double> pz{0, 500, 1000, 1500}, pt{301, 299, 297, 280}, pq{0.012, 0.012, 0.012, 0.012};
  // The environment's moisture rises from 0.001 to 0.02, which lifts the latent term from 2501 to
  // 50020 J/kg. Together with the growing height term this puts the smallest moist static energy
  // at the ground.
  const std::vector<double> zz{0, 2000}, tt{290, 290}, qq{0.001, 0.02};
  auto r = parcel_buoyancy_integrals(pz, pt, pq, pq, zz, tt, qq);
  EXPECT_EQ(r.cin, 0);
  EXPECT_EQ(*r.lfc, 0);
  ASSERT_TRUE(r.el);
  // The parcel is warmer than the 290 K environment up to 1000 m and colder at 1500 m. The EL is
  // the last buoyant level itself, not an interpolated crossing between the two.
  EXPECT_EQ(*r.el, 1000);
  // Each 500 m layer counts with the buoyancy at its upper end. A trapezoidal rule would also
  // bring in buoyancy[0] and fail.
  EXPECT_NEAR(r.cape, (r.buoyancy[1] + r.buoyancy[2]) * 500, 1e-9);
}

namespace {

// An editable copy of a sounding, with heights in m, pressures in Pa, and temperatures and
// dewpoints in K. Index 0 is the lowest level, and tests spoil single entries of a copy to provoke
// one error.
struct SoundingColumn {
  std::vector<double> z, p, t, td, u, v;
};

SoundingColumn column_of(const thermo_test::Sounding& s) {
  return SoundingColumn{s.z, s.p_pa, s.t_k, s.td_k, s.u, s.v};
}

std::expected<EcapeParcelResult, EcapeError> solve(const SoundingColumn& c, const EcapeOptions& o) {
  return compute_column_ecape(c.z, c.p, c.t, c.td, c.u, c.v, o);
}

}  // namespace

TEST(EntrainerColumn, Refusals) {
  const SoundingColumn c = column_of(thermo_test::weisman_klemp(0.014, 500, 12000));
  const std::vector<double> empty;
  EcapeOptions o;
  // An empty height list is reported as empty although the other lists differ from it in length,
  // so that check comes before the length comparison. An empty pressure list is only a mismatch.
  EXPECT_EQ(compute_column_ecape(empty, c.p, c.t, c.td, c.u, c.v, o).error(), EcapeError::EmptyProfile);
  EXPECT_EQ(compute_column_ecape(c.z, empty, c.t, c.td, c.u, c.v, o).error(), EcapeError::LengthMismatch);
  const std::vector<double> short_td(c.td.begin(), c.td.end() - 1);
  EXPECT_EQ(compute_column_ecape(c.z, c.p, c.t, short_td, c.u, c.v, o).error(), EcapeError::LengthMismatch);
  std::vector<double> long_td = c.td;
  long_td.push_back(kNaN);
  // The height list sets the number of levels. A longer dewpoint list is accepted, and the NaN
  // past the end must not be read.
  EXPECT_TRUE(compute_column_ecape(c.z, c.p, c.t, long_td, c.u, c.v, o));
  // A NaN at level 3 behind a height inversion at level 2: the order decides.
  SoundingColumn bad = c;
  bad.t[3] = kNaN;
  bad.z[2] = bad.z[1];
  EXPECT_EQ(solve(bad, o).error(), EcapeError::HeightNotIncreasing);
  SoundingColumn flat = c;
  // Equal neighbouring pressures are refused just like rising ones; the decrease has to be strict.
  flat.p[4] = flat.p[3];
  EXPECT_EQ(solve(flat, o).error(), EcapeError::PressureNotDecreasing);
  SoundingColumn wet = c;
  wet.td[2] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(solve(wet, o).error(), EcapeError::NonFiniteValue);
  EcapeOptions user = o;
  user.cape_type = CapeType::UserDefined;
  // A user-defined parcel needs a start; with neither a pressure nor a height given there is no
  // level to lift from.
  EXPECT_EQ(solve(c, user).error(), EcapeError::UnsupportedParcelType);
  user.start_height_m = 500;
  EXPECT_TRUE(solve(c, user));
  // One level cannot be lifted through; a negative mixed layer is no layer.
  const std::vector<double> one{0};
  EXPECT_EQ(compute_column_ecape(one, std::vector<double>{1e5}, std::vector<double>{300}, std::vector<double>{290}, one,
                                 one, o)
                .error(),
            EcapeError::EmptyProfile);
  EcapeOptions ml = o;
  ml.cape_type = CapeType::MixedLayer;
  ml.mixed_layer_depth_pa = -100;
  EXPECT_EQ(solve(c, ml).error(), EcapeError::InvalidInput);
  EXPECT_EQ(compute_column_ecape_diag(c.z, c.p, c.t, c.td, c.u, c.v, ml).error(), EcapeError::InvalidInput);
  // NaN needs attention of its own, because a plain test for a depth below 0 is false for it. A
  // depth of exactly 0 is valid and takes only the first level.
  ml.mixed_layer_depth_pa = kNaN;
  EXPECT_EQ(solve(c, ml).error(), EcapeError::InvalidInput);
}

TEST(EntrainerColumn, WeismanKlempParcels) {
  const SoundingColumn c = column_of(thermo_test::weisman_klemp(0.014));
  for (CapeType type : {CapeType::SurfaceBased, CapeType::MixedLayer, CapeType::MostUnstable}) {
    EcapeOptions o;
    o.cape_type = type;
    auto r = solve(c, o);
    ASSERT_TRUE(r) << static_cast<int>(type);
    EcapeOptions undiluted = o;
    // A fixed rate of 0 switches dilution off, which makes this run the upper bound for both the
    // ECAPE and the CAPE of the entraining one.
    undiluted.entrainment_rate = 0;
    auto u = solve(c, undiluted);
    ASSERT_TRUE(u);
    EXPECT_GT(u->cape, 1000) << static_cast<int>(type);
    EXPECT_GT(r->ecape, 0);
    EXPECT_LT(r->ecape, u->cape);
    EXPECT_LE(r->cape, u->cape);
    ASSERT_TRUE(r->lfc && r->el);
    EXPECT_GT(*r->el, *r->lfc);
    EXPECT_FALSE(r->profile.height_m.empty());
    EXPECT_EQ(r->profile.buoyancy.size(), r->profile.height_m.size());
    // A negative fixed rate is a rate of 0.
    EcapeOptions negative = o;
    negative.entrainment_rate = -1e-4;
    auto n = solve(c, negative);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->cape, u->cape);
    EXPECT_EQ(n->ecape, u->ecape);
  }
  // The diagnostics form gives another answer for the same column.
  EcapeOptions o;
  auto g = solve(c, o);
  auto d = compute_column_ecape_diag(c.z, c.p, c.t, c.td, c.u, c.v, o);
  ASSERT_TRUE(g && d);
  // The two solvers are meant to disagree, so routing one through the other would change results
  // and fail here.
  EXPECT_NE(g->ecape, d->ecape);
  EXPECT_GT(d->ecape, 0);
  for (CapeType type : {CapeType::MixedLayer, CapeType::MostUnstable}) {
    o.cape_type = type;
    EXPECT_TRUE(compute_column_ecape_diag(c.z, c.p, c.t, c.td, c.u, c.v, o));
  }
}

TEST(EntrainerColumn, NoCapeResults) {
  const SoundingColumn c = column_of(thermo_test::stable_isothermal());
  EcapeOptions o;
  auto r = solve(c, o);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->lfc);
  EXPECT_FALSE(r->el);
  EXPECT_TRUE(r->profile.height_m.empty());
  EXPECT_EQ(r->ecape, 0);
  EXPECT_EQ(r->cape, 0);
  EXPECT_LE(r->cin, 0);
  // The undiluted CIN is reported.
  const std::vector<double> q = [&] {
    std::vector<double> out;
    for (std::size_t k = 0; k < c.z.size(); ++k) out.push_back(specific_humidity_from_dewpoint(c.td[k], c.p[k]));
    return out;
  }();
  auto lifted = lift_entraining_parcel(c.z, c.p, c.t, q, ParcelStart{}, 0, true);
  auto b = parcel_buoyancy_integrals(lifted.height_m, lifted.temperature_k, lifted.qv, lifted.qt, c.z, c.t, q);
  EXPECT_EQ(r->cin, b.cin);
  // A fixed non-zero rate without CAPE, too.
  o.entrainment_rate = 1e-4;
  auto f = solve(c, o);
  ASSERT_TRUE(f);
  // A fixed non-zero rate also ends without an LFC when the column has no CAPE, as the default
  // options do.
  EXPECT_FALSE(f->lfc);
  // A fixed rate of 0 lifts on.
  o.entrainment_rate = 0;
  auto z = solve(c, o);
  ASSERT_TRUE(z);
  // An LFC in the result is therefore no proof of positive area; callers have to look at CAPE
  // itself.
  EXPECT_TRUE(z->lfc);
}

TEST(EntrainerSource, StartLevels) {
  const SoundingColumn c = column_of(thermo_test::weisman_klemp(0.014, 500, 10000));
  const std::size_t n = c.z.size();
  struct Case {
    std::optional<double> start_p, start_z;
    std::size_t want;
  };
  // A start falls to the last level strictly below it: halfway between levels 2 and 3 gives 2, and
  // so does level 3 exactly. Starts beneath the ground give level 0, and starts above the top give
  // n - 2, which still leaves one layer above.
  const Case cases[] = {
      {c.p[0], std::nullopt, 0}, {c.p[0] + 500, std::nullopt, 0},          {0.5 * (c.p[2] + c.p[3]), std::nullopt, 2},
      {c.p[3], std::nullopt, 2}, {c.p[n - 1] - 100, std::nullopt, n - 2},  {std::nullopt, c.z[3], 2},
      {std::nullopt, -5.0, 0},   {std::nullopt, c.z[n - 1] + 1000, n - 2},
  };
  for (const Case& k : cases) {
    EcapeOptions o;
    o.start_pressure_pa = k.start_p;
    o.start_height_m = k.start_z;
    o.entrainment_rate = 0;
    auto r = solve(c, o);
    ASSERT_TRUE(r);
    // The undiluted profile starts at the chosen level's height.
    ASSERT_FALSE(r->profile.height_m.empty());
    // The start snaps to a sounding level, so the profile begins at that level's height and not at
    // the requested one.
    EXPECT_EQ(r->profile.height_m[0], c.z[k.want]) << k.want;
  }
  // Mixed-layer depth 0 takes only the first level; its temperature returns.
  EcapeOptions ml;
  ml.cape_type = CapeType::MixedLayer;
  ml.mixed_layer_depth_pa = 0;
  auto src = select_parcel_source(c.p, c.t, c.td, ml);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->index, 0u);
  EXPECT_NEAR(src->temperature_c, c.t[0] - 273.15, 1e-9);
  // Input is in kelvin and the source parcel in Celsius. The dewpoint is held only to 0.05, far
  // looser than the temperature's 1e-9.
  EXPECT_NEAR(src->dewpoint_c, c.td[0] - 273.15, 0.05);
  // Most unstable over a shallow sounding searches every level.
  EcapeOptions mu;
  mu.cape_type = CapeType::MostUnstable;
  std::vector<double> p{100000, 95000, 90000}, t{295, 300, 290}, td{285, 297, 280};
  // Level 1 is both the warmest and the moistest, so it wins although it is not at the ground.
  EXPECT_EQ(select_parcel_source(p, t, td, mu)->index, 1u);
  std::vector<double> p2{100000, 95000, 90000}, t2{295, 295, 290}, td2{285, 285, 280};
  // The first two levels are identical here, and the tie goes to the lower index. A forward search
  // must therefore replace its best level only on a strictly larger value.
  EXPECT_EQ(select_parcel_source(std::vector<double>{100000, 100000, 90000}, t2, td2, mu)->index, 0u);
  (void)p2;
}

TEST(EntrainerAscent, WaterModes) {
  const auto s = thermo_test::weisman_klemp(0.014, 250, 12000);
  std::vector<double> q(s.z.size());
  for (std::size_t k = 0; k < q.size(); ++k) q[k] = specific_humidity_from_dewpoint(s.td_k[k], s.p_pa[k]);
  // The last argument selects the water treatment: true lets condensate fall out, false keeps it
  // in the parcel. The rate of 0 excludes mixing, so differences between the two runs come from
  // condensate alone.
  const auto pseudo = lift_entraining_parcel(s.z, s.p_pa, s.t_k, q, ParcelStart{}, 0, true);
  const auto irrev = lift_entraining_parcel(s.z, s.p_pa, s.t_k, q, ParcelStart{}, 0, false);
  // The ascent advances in its own fine steps and not from one sounding level to the next.
  ASSERT_GT(pseudo.height_m.size(), 500u);
  // The last point lies above the sounding top.
  EXPECT_LT(pseudo.pressure_pa.back(), s.p_pa.back());
  // The point before the last is already within 1 % of the top pressure or past it, so the ascent
  // stops soon after leaving the sounding.
  EXPECT_LT(pseudo.pressure_pa[pseudo.pressure_pa.size() - 2], s.p_pa.back() * 1.01);
  // Below the LCL q_p stays constant; irreversible keeps q_t constant.
  EXPECT_EQ(pseudo.qv[1], pseudo.qv[0]);
  // Exact equality holds only if the total water is carried along unchanged; rebuilding it from
  // vapour and condensate at each step could alter the last bits.
  for (std::size_t j = 0; j < irrev.qt.size(); ++j) EXPECT_EQ(irrev.qt[j], irrev.qt[0]);
  EXPECT_LT(irrev.qv.back(), irrev.qv[0]);
  // In the pseudoadiabatic run the total water shrinks, because condensate leaves the parcel.
  EXPECT_LT(pseudo.qt.back(), pseudo.qt[0]);
  // Condensate kept aloft makes the irreversible parcel less buoyant.
  EXPECT_LT(irrev.buoyancy[irrev.buoyancy.size() / 2], pseudo.buoyancy[pseudo.buoyancy.size() / 2]);
  // A start above the top gives a one-point profile.
  ParcelStart high;
  high.level = 0;
  // The start height overrides the height of level 0, so the parcel begins above the sounding with
  // no layer left to rise through. Its starting point is still returned, whereas an empty sounding
  // gives an empty profile.
  high.start_height_m = s.z.back() + 500;
  EXPECT_EQ(lift_entraining_parcel(s.z, s.p_pa, s.t_k, q, high, 0, true).height_m.size(), 1u);
  EXPECT_TRUE(lift_entraining_parcel({}, {}, {}, {}, ParcelStart{}, 0, true).height_m.empty());
}

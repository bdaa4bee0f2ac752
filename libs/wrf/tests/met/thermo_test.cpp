#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "morvent/met/thermo.hpp"

namespace th = morvent::met::thermo;

namespace {

// The reference sounding: the first level is the start point, the rest the profile.
struct Sounding {
  std::vector<double> p{925, 850, 700, 500, 400, 300, 250, 200, 150, 100};
  std::vector<double> h{700, 1400, 3100, 5800, 7500, 9600, 10800, 12300, 14100, 16500};
  std::vector<double> t{24, 20, 9, -8, -20, -38, -48, -55, -58, -58};
  std::vector<double> td{20, 17, 4, -18, -32, -50, -62, -70, -78, -82};
};

}  // namespace

TEST(MetThermo, ReferenceSoundingParcels) {
  Sounding s;
  struct Case {
    const char* type;
    std::optional<double> top;
    double cape, cin, lcl, lfc;
  };
  const Case cases[] = {
      {"sb", std::nullopt, 3918, -22.4, 903, 1570},
      {"ml", std::nullopt, 3311, -22.9, 1156, 1882},
      {"mu", std::nullopt, 3918, -22.4, 903, 1570},
      {"sb", 3000.0, 95.9, -22.4, 903, 1570},
  };
  for (const auto& c : cases) {
    auto r = th::parcel_cape_cin(s.p, s.t, s.td, s.h, 1000, 30, 23, c.type, 100, 300, c.top);
    EXPECT_NEAR(r.cape, c.cape, std::max(1.0, c.cape * 0.002)) << c.type;
    EXPECT_NEAR(r.cin, c.cin, 0.2) << c.type;
    EXPECT_NEAR(r.lcl_height, c.lcl, 2) << c.type;
    EXPECT_NEAR(r.lfc_height, c.lfc, 2) << c.type;
  }
  auto capped = th::parcel_cape_cin(s.p, s.t, s.td, s.h, 1000, 30, 23, "sb", 100, 300, 500.0);
  EXPECT_EQ(capped.cape, 0.0);
  EXPECT_NEAR(capped.cin, -6.8, 0.1);

  // The same column in Pa and K.
  Sounding si = s;
  for (auto& v : si.p) v *= 100;
  for (auto& v : si.t) v += 273.15;
  for (auto& v : si.td) v += 273.15;
  auto a = th::parcel_cape_cin(s.p, s.t, s.td, s.h, 1000, 30, 23, "sb", 100, 300, std::nullopt);
  auto b = th::parcel_cape_cin(si.p, si.t, si.td, si.h, 100000, 303.15, 296.15, "sb", 100, 300, std::nullopt);
  EXPECT_NEAR(a.cape, b.cape, 1e-6 * a.cape);
  EXPECT_NEAR(a.cin, b.cin, 1e-6);
  // Parcel types are compared byte for byte.
  auto upper = th::parcel_cape_cin(s.p, s.t, s.td, s.h, 1000, 30, 23, "ML", 100, 300, std::nullopt);
  EXPECT_EQ(upper.cape, a.cape);
}

TEST(MetThermo, EquilibriumLevel) {
  Sounding s;
  std::vector<double> p{1000}, t{30}, td{23};
  p.insert(p.end(), s.p.begin(), s.p.end());
  t.insert(t.end(), s.t.begin(), s.t.end());
  td.insert(td.end(), s.td.begin(), s.td.end());
  auto e = th::el(p, t, td);
  ASSERT_TRUE(e);
  EXPECT_NEAR(e->first, 174.2, 0.2);
  EXPECT_NEAR(e->second, -56.5, 0.2);
  // Still buoyant at the top: no equilibrium level.
  std::vector<double> p2(p.begin(), p.begin() + 5), t2(t.begin(), t.begin() + 5), td2(td.begin(), td.begin() + 5);
  EXPECT_FALSE(th::el(p2, t2, td2));
}

TEST(MetThermo, StableDryColumnHasNoLfc) {
  std::vector<double> p{950, 900, 800, 700, 500, 300};
  std::vector<double> h{450, 900, 1900, 3000, 5500, 9000};
  std::vector<double> t{5, 5, 4, 4, 3, 3};
  std::vector<double> td{-25, -26, -28, -30, -35, -40};
  for (const char* type : {"sb", "ml", "mu"}) {
    auto r = th::parcel_cape_cin(p, t, td, h, 1000, 5, -25, type, 100, 300, std::nullopt);
    EXPECT_EQ(r.cape, 0.0) << type;
    EXPECT_EQ(r.cin, 0.0) << type;
    EXPECT_TRUE(std::isfinite(r.lcl_height)) << type;
    EXPECT_TRUE(std::isnan(r.lfc_height)) << type;
  }
}

TEST(MetThermo, Formulas) {
  // The moist adiabat returns its own 1000 hPa temperature at and below 1000 hPa.
  EXPECT_EQ(th::moist_adiabat_temp(1000, 20), 20);
  EXPECT_EQ(th::moist_adiabat_temp(1013, 20), 20);
  // Wet-bulb potential temperature is in kelvin.
  EXPECT_NEAR(th::wet_bulb_potential_temp(1000, 20, 15), 290.0, 3.0);
  EXPECT_LT(th::wet_bulb_temp(1000, 20, 10), 20);
  EXPECT_GT(th::wet_bulb_temp(1000, 20, 10), 10);
  // Height at pressure: clamped at both ends, NaN for an unplaceable pressure.
  std::vector<double> p{1000, 900, 800}, h{0, 1000, 2000};
  EXPECT_EQ(th::get_height_at_pres(950, p, h), 500);
  EXPECT_EQ(th::get_height_at_pres(1100, p, h), 0);
  EXPECT_EQ(th::get_height_at_pres(700, p, h), 2000);
  EXPECT_TRUE(std::isnan(th::get_height_at_pres(NAN, p, h)));
  EXPECT_TRUE(std::isnan(th::get_height_at_pres(900, std::vector<double>{}, std::vector<double>{})));
  // The most unstable parcel is an actual level.
  std::vector<double> t{20, 24, 10}, td{10, 22, 0};
  auto mu = th::most_unstable_parcel(p, t, td, 300);
  EXPECT_EQ(mu.pressure, 900);
  EXPECT_EQ(mu.temperature, 24);
}

// The bundled WRF sample is physically consistent as the WRF reader and its
// diagnostics see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "morvent/file.hpp"
#include "morvent/variables.hpp"
#include "../support/test_helpers.hpp"

namespace {

std::pair<double, double> range_of(const std::vector<double>& v) {
  double lo = INFINITY, hi = -INFINITY;
  for (double x : v)
    if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
  return {lo, hi};
}

}  // namespace

TEST(wrf_import_sample, DiagnosticsArePlausible) {
  auto f = morvent::WrfFile::open(sk_reruraro_test::sample_path());
  ASSERT_TRUE(f) << f.error().message();
  const auto& w = **f;
  EXPECT_EQ(w.nx, 48u);
  EXPECT_EQ(w.ny, 40u);
  EXPECT_EQ(w.nz, 20u);
  EXPECT_EQ(w.nt, 3u);
  EXPECT_EQ(w.dx, 3000.0);
  struct Case {
    const char* name;
    double lo, hi;
  } cases[] = {
      {"slp", 990.0, 1040.0},        // hPa
      {"pressure", 40.0, 1000.0},    // hPa
      {"temp", 210.0, 310.0},        // K
      {"height_agl", 0.0, 25000.0},  // m
      {"td2", -10.0, 30.0},          // degC
      {"rh2m", 20.0, 100.0},         // %
      {"pw", 5.0, 80.0},             // mm
      {"sbcape", 0.0, 8000.0},       // J/kg
      {"maxdbz", -40.0, 70.0},       // dBZ
  };
  for (const auto& c : cases) {
    auto out = morvent::getvar(w, c.name, 1, morvent::ComputeOpts{});
    ASSERT_TRUE(out) << c.name << ": " << out.error().message();
    const auto [lo, hi] = range_of(out->data);
    EXPECT_GE(lo, c.lo) << c.name;
    EXPECT_LE(hi, c.hi) << c.name;
  }
  // The storm cell is convective: some CAPE and a reflectivity core.
  auto cape = morvent::getvar(w, "sbcape", 1, morvent::ComputeOpts{});
  EXPECT_GT(range_of(cape->data).second, 100.0);
  auto dbz = morvent::getvar(w, "maxdbz", 1, morvent::ComputeOpts{});
  EXPECT_GT(range_of(dbz->data).second, 30.0);
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "morvent/cache.hpp"
#include "morvent/file.hpp"
#include "morvent/units.hpp"
#include "morvent/variables.hpp"
#include "../support/test_data.hpp"

using namespace morvent;

namespace {

std::vector<double> read_f64(const std::string& name) {
  std::ifstream in(kData + "/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> v(bytes.size() / 8);
  std::memcpy(v.data(), bytes.data(), v.size() * 8);
  return v;
}

WrfUnit unit_named(const std::string& name) {
  for (int u = 0; u < kWrfUnitCount; ++u) {
    if (name == wrf_unit_name(static_cast<WrfUnit>(u))) return static_cast<WrfUnit>(u);
  }
  ADD_FAILURE() << "no unit " << name;
  return WrfUnit::Dimensionless;
}

}  // namespace

// The fixed conversion table agrees with the pint unit library to the
// rounding of its constants (the knot as 0.514444 m/s, the mile as
// 1.60934 km on the km and km/h paths).
TEST(ReferenceUnits, EveryConvertiblePairAgreesWithPint) {
  std::ifstream in(kData + "/unit_reference.csv");
  ASSERT_TRUE(in);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string from, to, x, y;
    std::getline(ss, from, ',');
    std::getline(ss, to, ',');
    std::getline(ss, x, ',');
    std::getline(ss, y, ',');
    const double xv = std::stod(x), want = std::stod(y);
    auto got = convert_value(xv, unit_named(from), unit_named(to));
    ASSERT_TRUE(got) << from << " -> " << to;
    EXPECT_NEAR(*got, want, 1e-5 * std::max(1.0, std::fabs(want))) << from << " -> " << to << " of " << x;
    ++rows;
  }
  EXPECT_EQ(rows, 300);
}

// Lake detection and fill against scipy's 8-connected labelling and
// chessboard distance transform on a random land-use field.
TEST(ReferenceLake, MaskAndFillAgreeWithScipy) {
  auto f = WrfFile::open(kData + "/wrf_lake.nc");
  ASSERT_TRUE(f) << f.error().message();
  const auto mask = wrf_get_lake_mask(**f, 0, 100.0);
  ASSERT_TRUE(mask);
  const auto want_mask = read_f64("expected_lake_mask.f64");
  ASSERT_EQ(mask->size(), want_mask.size());
  for (std::size_t i = 0; i < mask->size(); ++i) EXPECT_EQ((*mask)[i], want_mask[i]) << "cell " << i;
  ComputeOpts lake;
  lake.lake_fill_km2 = 100.0;
  auto t2 = getvar(**f, "t2", 0, lake);
  ASSERT_TRUE(t2);
  const auto want = read_f64("expected_t2_filled.f64");
  ASSERT_EQ(t2->data.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(t2->data[i], want[i], 1e-9) << "cell " << i;
}

// Several threads asking one handle for the same rows of one time get the
// single-thread answers.
TEST(ReferenceConcurrency, ConcurrentGetvarMatchesSingleThread) {
  auto f = WrfFile::open(kData + "/wrf_cdf1.nc");
  ASSERT_TRUE(f);
  const std::vector<std::string> names{"tk", "rh", "srh3", "mlcape", "effective_srh", "ecape", "stp", "slp", "dbz"};
  std::vector<std::vector<double>> single;
  for (const auto& n : names) {
    auto r = getvar(**f, n, 1, ComputeOpts{});
    ASSERT_TRUE(r) << n;
    single.push_back(r->data);
  }
  clear_cache(**f);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t j = (i + static_cast<std::size_t>(k)) % names.size();
        auto r = getvar(**f, names[j], 1, ComputeOpts{});
        if (!r || r->data != single[j]) ++mismatches[static_cast<std::size_t>(k)];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

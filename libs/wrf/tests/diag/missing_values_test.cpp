// Rows whose columns can lack the thing they measure (a cloud top, a
// freezing or wet-bulb zero level, an equilibrium level, a pressure or
// height above the model top) leave those columns missing (NaN)
// instead of a value that reads as weather; and the reflectivity's snow
// test, which counts every QSNOW value that is not exactly 0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../support/memory_backend.hpp"
#include "morvent/cache.hpp"
#include "morvent/variables.hpp"
#include "test_support/files.hpp"

using namespace morvent;
using morvent::testing::MemoryBackend;
using morvent::testing::MemVar;

namespace missing_values {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kKappa = 0.2857142857;

// One time of nz levels and `temps_k.size()` columns in a row (ny = 1): the
// pressure of each level is the same in every column, the level heights lie
// halfway between staggered heights 0, dz, 2 dz, ..., and the temperature
// (K) of every level and column is given. The air is nearly dry.
struct ColumnSetup {
  std::vector<double> p_pa;                  // per level, bottom first
  std::vector<std::vector<double>> temps_k;  // per column, per level
  double dz = 1000.0;
  double qvapor = 1e-5;
  double psfc_above_lowest = 500.0;  // Pa between the 2 m point and level 0
};

std::unique_ptr<WrfFile> columns_file(const ColumnSetup& setup,
                                      const std::vector<std::pair<std::string, std::vector<double>>>& extra = {}) {
  const std::size_t nz = setup.p_pa.size(), nx = setup.temps_k.size();
  auto b = std::make_unique<MemoryBackend>();
  auto volume = [&](std::size_t levels) { return MemVar{{1, levels, 1, nx}, std::vector<double>(levels * nx)}; };
  MemVar t = volume(nz), p = volume(nz), pb = volume(nz), qv = volume(nz), ph = volume(nz + 1), phb = volume(nz + 1);
  for (std::size_t k = 0; k < nz; ++k) {
    for (std::size_t c = 0; c < nx; ++c) {
      const std::size_t i = k * nx + c;
      pb.values[i] = setup.p_pa[k];
      // Perturbation potential temperature of the wanted temperature.
      t.values[i] = setup.temps_k[c][k] / std::pow(setup.p_pa[k] / 100000.0, kKappa) - 300.0;
      qv.values[i] = setup.qvapor;
    }
  }
  for (std::size_t k = 0; k <= nz; ++k)
    for (std::size_t c = 0; c < nx; ++c) phb.values[k * nx + c] = 9.80665 * setup.dz * static_cast<double>(k);
  b->vars["T"] = t;
  b->vars["P"] = p;
  b->vars["PB"] = pb;
  b->vars["QVAPOR"] = qv;
  b->vars["PH"] = ph;
  b->vars["PHB"] = phb;
  auto plane = [&](auto value) {
    MemVar v{{1, 1, nx}, std::vector<double>(nx)};
    for (std::size_t c = 0; c < nx; ++c) v.values[c] = value(c);
    return v;
  };
  b->vars["HGT"] = plane([](std::size_t) { return 0.0; });
  // The 2 m point: a little below the lowest level, as warm as it.
  b->vars["PSFC"] = plane([&](std::size_t) { return setup.p_pa[0] + setup.psfc_above_lowest; });
  b->vars["T2"] = plane([&](std::size_t c) { return setup.temps_k[c][0]; });
  b->vars["Q2"] = plane([&](std::size_t) { return setup.qvapor; });
  for (const auto& [name, values] : extra) b->vars[name] = MemVar{{1, nz, 1, nx}, values};
  b->attrs["DX"] = 3000.0;
  b->attrs["DY"] = 3000.0;
  auto f = WrfFile::open_with_backend("mem", WrfBackend{WrfBackendKind::NetCdf, std::move(b)});
  EXPECT_TRUE(f) << (f ? "" : f.error().message());
  return std::move(*f);
}

const std::vector<double> kLevels = {95000, 85000, 75000, 65000, 55000, 45000};

// Temperatures of a column that falls by `lapse` K per level from `bottom`.
std::vector<double> falling(double bottom, double lapse) {
  std::vector<double> t;
  for (std::size_t k = 0; k < kLevels.size(); ++k) t.push_back(bottom - lapse * static_cast<double>(k));
  return t;
}

std::vector<double> row_of(const WrfFile& f, const char* row) {
  auto r = getvar(f, row, 0, ComputeOpts{});
  EXPECT_TRUE(r) << row << ": " << (r ? "" : r.error().message());
  return r ? r->data : std::vector<double>{};
}

void expect_value(double got, double want, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " gives " << got << ", expected missing";
  } else {
    EXPECT_NEAR(got, want, 1e-6) << what;
  }
}

}  // namespace

TEST(MissingValues, CloudTopOfAClearColumnIsMissing) {
  // Column 0 is clear, column 1 has cloud water on level 1 only, column 2
  // holds exactly the threshold everywhere (no cloud).
  ColumnSetup setup{kLevels, {falling(290, 8), falling(290, 8), falling(290, 8)}};
  std::vector<double> qcloud(kLevels.size() * 3, 0.0);
  qcloud[1 * 3 + 1] = 1e-4;
  for (std::size_t k = 0; k < kLevels.size(); ++k) qcloud[k * 3 + 2] = 1e-6;
  auto f = columns_file(setup, {{"QCLOUD", qcloud}});
  const auto ctt = row_of(*f, "ctt");
  ASSERT_EQ(ctt.size(), 3u);
  expect_value(ctt[0], kNaN, "ctt of a clear column");
  expect_value(ctt[1], 290.0 - 8.0 - 273.15, "ctt of the cloudy level");
  expect_value(ctt[2], kNaN, "ctt at the threshold");
  // Without any cloud species every column is missing.
  auto dry = columns_file(setup);
  for (double v : row_of(*dry, "ctt")) EXPECT_TRUE(std::isnan(v)) << v;
}

TEST(MissingValues, FreezingLevelOfAWarmColumnIsMissing) {
  struct Case {
    const char* what;
    std::vector<double> temps_k;
    double want;  // m above ground; NaN for missing
  };
  // Level heights are 500, 1500, 2500, ... m.
  const Case cases[] = {
      {"above 0 degC throughout", falling(300, 2), kNaN},
      {"freezing from its lowest level", falling(270, 2), 0.0},
      {"0 degC crossed between levels 1 and 2", falling(277.15, 3), 1500.0 + 1000.0 * (1.0 / 3.0)},
      {"warm layer over a freezing ground", {272.0, 275.15, 272.15, 270.0, 268.0, 266.0}, 1500.0 + 1000.0 * 2.0 / 3.0},
  };
  ColumnSetup setup{kLevels, {}};
  for (const auto& c : cases) setup.temps_k.push_back(c.temps_k);
  auto f = columns_file(setup);
  const auto fz = row_of(*f, "freezing_level");
  ASSERT_EQ(fz.size(), std::size(cases));
  for (std::size_t c = 0; c < std::size(cases); ++c) expect_value(fz[c], cases[c].want, cases[c].what);
}

TEST(MissingValues, WetBulbZeroOfAWarmColumnIsMissing) {
  // Moist air: the wet-bulb temperature stays near the temperature.
  ColumnSetup setup{kLevels, {falling(305, 1), falling(262, 1)}, 1000.0, 2e-3};
  auto f = columns_file(setup);
  const auto wb0 = row_of(*f, "wet_bulb_0");
  const auto tw = row_of(*f, "twb");
  ASSERT_EQ(wb0.size(), 2u);
  ASSERT_EQ(tw.size(), 2 * kLevels.size());
  for (std::size_t k = 0; k < kLevels.size(); ++k) {
    ASSERT_GT(tw[k * 2], 273.15) << "the warm column's wet bulb at level " << k;
    ASSERT_LT(tw[k * 2 + 1], 273.15) << "the cold column's wet bulb at level " << k;
  }
  expect_value(wb0[0], kNaN, "wet-bulb zero of a column above 0 degC wet-bulb throughout");
  expect_value(wb0[1], 0.0, "wet-bulb zero of a column below 0 degC wet-bulb from the ground");
}

TEST(MissingValues, EquilibriumLevelOfAStableColumnIsMissing) {
  // Column 0 is an inversion: a lifted parcel is never buoyant. Column 1 is
  // a moist, steep profile whose parcel does reach an equilibrium level.
  std::vector<double> inversion;
  for (std::size_t k = 0; k < kLevels.size(); ++k) inversion.push_back(280.0 + 2.0 * static_cast<double>(k));
  ColumnSetup stable{kLevels, {inversion}};
  auto f = columns_file(stable);
  for (const char* parcel : {"sb", "ml", "mu"}) {
    ComputeOpts o;
    o.parcel_type = std::string(parcel);
    auto el = getvar(*f, "el", 0, o);
    ASSERT_TRUE(el) << el.error().message();
    ASSERT_EQ(el->data.size(), 1u);
    EXPECT_TRUE(std::isnan(el->data[0])) << parcel << ": " << el->data[0];
  }
  // The CAPE stack of the surface parcel shares its equilibrium levels with
  // the row: the same missing value comes out after it.
  auto g = columns_file(stable);
  ASSERT_TRUE(getvar(*g, "sbcape", 0, ComputeOpts{}));
  const auto shared = row_of(*g, "el");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_TRUE(std::isnan(shared[0])) << shared[0];

  // A surface above every model level leaves no level to lift through.
  ColumnSetup above{{80000, 70000}, {{270.0, 265.0}}, 1000.0, 1e-5, -20000.0};
  auto h = columns_file(above);
  const auto none = row_of(*h, "el");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(std::isnan(none[0])) << none[0];
}

TEST(MissingValues, LapseRateAboveTheModelTopIsMissing) {
  // One column per case, falling 8 K per level; level k lies at 500 + 1000 k
  // m above ground. Interpolation is linear in pressure.
  struct Case {
    const char* what;
    std::vector<double> p_pa;
    double want;  // degC/km; NaN for missing
  };
  const Case cases[] = {
      // 700 hPa at 3000 m (270 K), 500 hPa at 5000 m (254 K).
      {"a column that reaches 500 hPa", kLevels, 8.0},
      // 500 hPa is the top level itself: 4500 m, 258 K.
      {"a column whose top is exactly 500 hPa", {95000, 85000, 75000, 65000, 50000}, 8.0},
      {"a column whose top lies below 500 hPa", {95000, 85000, 75000, 65000, 55000}, kNaN},
      {"a column whose top lies just below 500 hPa", {95000, 85000, 75000, 65000, 50001}, kNaN},
      {"a column whose top lies below 700 hPa", {95000, 85000, 75000}, kNaN},
      // Terrain above 700 hPa: the lowest level (500 m, 290 K) stands in for
      // it; 500 hPa is level 2 (2500 m, 274 K).
      {"a surface above 700 hPa", {68000, 60000, 50000, 40000}, 8.0},
  };
  for (const auto& c : cases) {
    auto f = columns_file(ColumnSetup{c.p_pa, {falling(290, 8)}});
    const auto lr75 = row_of(*f, "lapse_rate_700_500");
    ASSERT_EQ(lr75.size(), 1u) << c.what;
    expect_value(lr75[0], c.want, c.what);
    // The configurable row in pressure mode is the same rate.
    ComputeOpts o;
    o.bottom_p = 700.0;
    o.top_p = 500.0;
    auto lr = getvar(*f, "lapse_rate", 0, o);
    ASSERT_TRUE(lr) << lr.error().message();
    expect_value(lr->data[0], c.want, std::string(c.what) + ", configurable row");
  }

  // Height layers likewise: a top above the highest level (5500 m) has no
  // temperature, one at it has.
  auto f = columns_file(ColumnSetup{kLevels, {falling(290, 8)}});
  struct Layer {
    double bottom_m, top_m, want;
  };
  const Layer layers[] = {{500, 5500, 8.0}, {500, 5600, kNaN}, {1000, 3000, 8.0}};
  for (const auto& l : layers) {
    ComputeOpts o;
    o.bottom_m = l.bottom_m;
    o.top_m = l.top_m;
    auto lr = getvar(*f, "lapse_rate", 0, o);
    ASSERT_TRUE(lr) << lr.error().message();
    expect_value(lr->data[0], l.want, "height layer to " + std::to_string(l.top_m) + " m");
  }
}

TEST(MissingValues, LapseRateOfARealFileWithALowModelTop) {
  // Real WRF output of another producer whose model top lies near 500 hPa:
  // the 700-500 hPa rate is missing exactly where the column's top level
  // lies below 500 hPa, and a rate of the atmosphere elsewhere.
  const auto real = test_support::realdata_path("wrf/wrf_v381_mercator_t0.nc");
  if (!real) GTEST_SKIP() << "no real WRF file beside the project";
  auto f = WrfFile::open(*real);
  ASSERT_TRUE(f) << f.error().message();
  const auto lr = row_of(**f, "lapse_rate_700_500");
  auto p = getvar(**f, "pressure", 0, ComputeOpts{});
  ASSERT_TRUE(p) << p.error().message();
  const std::size_t ncols = lr.size(), nz = static_cast<std::size_t>((*f)->nz);
  ASSERT_EQ(p->data.size(), nz * ncols);
  std::size_t missing = 0;
  for (std::size_t c = 0; c < ncols; ++c) {
    const double top = p->data[(nz - 1) * ncols + c];
    if (top > 500.0) {
      ++missing;
      EXPECT_TRUE(std::isnan(lr[c])) << "column " << c << " tops out at " << top << " hPa: " << lr[c];
    } else {
      EXPECT_GT(lr[c], 0.0) << "column " << c;
      EXPECT_LT(lr[c], 12.0) << "column " << c;
    }
  }
  EXPECT_GT(missing, 0u);
  EXPECT_LT(missing, ncols);
}

TEST(SimulatedReflectivity, NanInSnowCountsAsSnow) {
  // Cold rain at every point (about 263 K). A file whose QSNOW holds any
  // value other than 0 keeps rain as rain; only an all-zero (or absent)
  // QSNOW makes rain below freezing scatter as snow. A NaN is not 0.
  ColumnSetup setup{{80000, 70000}, {{263.0, 258.0}, {263.0, 258.0}}, 1000.0, 1e-3};
  const std::size_t n = 4;
  const std::vector<double> rain(n, 1e-3);
  auto dbz_with = [&](std::vector<double> snow) {
    std::vector<std::pair<std::string, std::vector<double>>> extra = {{"QRAIN", rain}};
    if (!snow.empty()) extra.emplace_back("QSNOW", std::move(snow));
    auto f = columns_file(setup, extra);
    return row_of(*f, "dbz");
  };
  const auto as_snow = dbz_with(std::vector<double>(n, 0.0));
  const auto absent = dbz_with({});
  const auto tiny = dbz_with({0.0, 0.0, 0.0, 1e-30});
  const auto nan = dbz_with({0.0, 0.0, 0.0, kNaN});
  ASSERT_EQ(as_snow.size(), n);
  ASSERT_EQ(nan.size(), n);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(as_snow[i], absent[i]) << i;
    EXPECT_GT(tiny[i], as_snow[i] + 5.0) << "rain scatters more than the same mass as snow, at " << i;
    EXPECT_EQ(nan[i], tiny[i]) << "a NaN in QSNOW keeps the rain as rain, at " << i;
  }
}

}  // namespace missing_values

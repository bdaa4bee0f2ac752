/*
 * Checks the path from one hour of surface and pressure-level fields to the stored ECAPE grids,
 * stage by stage and then as a whole. Input volumes are first validated and turned into heights
 * above ground; kernels then solve the parcels and combine them into ratios and composites;
 * finally the grids are claimed in a fixed order, with absent native ratios recorded as skips. The
 * wiring tests swap the column solvers for fakes that return table values, so the composites can
 * be compared with numpy results. The last tests run a synthetic sounding through the
 * thermodynamic library. Volumes are stored level by level, with cell c of level k at k * n + c.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "skarvel/products/heavy_lane.hpp"

namespace skarvel::products {
namespace {

static_assert(base::ErrorRecord<HeavyPrepError>);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads each line up to its first token that is not a number and drops lines that give none. A
// file that cannot be opened gives no rows, so callers check the row count before they index.
std::vector<std::vector<double>> read_heavy_table(const std::string& name) {
  std::ifstream in(std::string(TESSOR_SOURCE_DIR) + "/components/skarvel-products/tests/data/derived/" + name);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<double> row;
    double v;
    while (ls >> v) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// NaN matches only NaN. The tolerance is relative to b but treats magnitudes below 1 as 1: with
// rel 1e-12, b = 160 allows 1.6e-10 and b = 0.01 allows 1e-12.
bool near_rel(double a, double b, double rel) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::abs(a - b) <= rel * std::max(1.0, std::abs(b));
}

TEST(MixingRatio, PublishedFormula) {
  // Pressure goes in as hPa and dewpoint as kelvin; 296.15 K is 23 degrees Celsius, which gives
  // about 18 g/kg.
  EXPECT_NEAR(mixing_ratio_from_dewpoint_k(1000.0, 296.15), 0.0179738, 1e-7);
  const auto rows = read_heavy_table("mixing_ratio_table.txt");
  ASSERT_EQ(rows.size(), 40u);
  // The columns are pressure, dewpoint and the expected ratio.
  for (const auto& r : rows) EXPECT_NEAR(mixing_ratio_from_dewpoint_k(r[0], r[1]), r[2], 1e-12) << r[0] << " " << r[1];
}

TEST(MixingRatio, ClampsAndMissingValues) {
  struct Case {
    double p;
    double td;
    double w;
  };
  // Missing input and pressures of 1 hPa or less give the floor of 1e-10. At 10 hPa and 330 K the
  // expected 5.598 is the ratio for a vapour pressure of 9 hPa, 0.622 * 9 / (10 - 9), so the
  // denominator stays positive.
  const Case cases[] = {
      {1.0, 300.0, 1e-10},
      {0.5, 280.0, 1e-10},
      {-5.0, 280.0, 1e-10},
      {10.0, 330.0, 0.622 * 9.0},
      {1000.0, kNaN, 1e-10},
      {kNaN, 290.0, 1e-10},
      {1000.0, -std::numeric_limits<double>::infinity(), 1e-10},
  };
  for (const Case& c : cases) {
    const double w = mixing_ratio_from_dewpoint_k(c.p, c.td);
    EXPECT_FALSE(std::isnan(w));
    EXPECT_NEAR(w, c.w, 1e-12) << c.p << " " << c.td;
  }
  // An infinite dewpoint has no fixed expected value; the result only has to respect the floor and
  // not be NaN.
  EXPECT_GE(mixing_ratio_from_dewpoint_k(1000.0, std::numeric_limits<double>::infinity()), 1e-10);
  EXPECT_FALSE(std::isnan(mixing_ratio_from_dewpoint_k(1000.0, std::numeric_limits<double>::infinity())));
}

// The same surface in every cell, at sea level. The humidity is worked out at 1005 hPa, the same
// pressure as the 100500 Pa plane. A zero dimension gives empty planes.
SurfaceFields flat_surface(std::size_t nx, std::size_t ny) {
  SurfaceFields s;
  s.nx = nx;
  s.ny = ny;
  const std::size_t n = nx * ny;
  s.lat.assign(n, 35.0);
  s.lon.assign(n, -97.0);
  s.psfc_pa.assign(n, 100500.0);
  s.orog_m.assign(n, 0.0);
  s.t2_k.assign(n, 303.0);
  s.q2_kgkg.assign(n, mixing_ratio_from_dewpoint_k(1005.0, 295.0));
  s.u10_ms.assign(n, 3.0);
  s.v10_ms.assign(n, 6.0);
  return s;
}

TEST(HeavyVolumes, GridAndLevelChecksInOrder) {
  // The pressure fields stay empty throughout, so any message about the grid shows that the grid
  // is checked before the levels.
  PressureFields p;
  SurfaceFields s = flat_surface(0, 3);
  auto a = prepare_heavy_volumes(s, p, false);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "invalid grid shape: nx=0, ny=3");
  EXPECT_EQ(a.error().kind, HeavyPrepErrorKind::Grid);
  s = flat_surface(2, 2);
  // With a valid 2 by 2 grid the check on the levels is reached and reports the empty list.
  auto b = prepare_heavy_volumes(s, p, false);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message(), "length mismatch for nz: expected 1, got 0");
  EXPECT_EQ(b.error().kind, HeavyPrepErrorKind::SevereCalc);
  // Only the dimensions change, while the planes keep their four values. The size limit must
  // therefore be reported before any plane length, and the test needs no large allocation.
  s.nx = 5001;
  s.ny = 5001;
  auto c = prepare_heavy_volumes(s, p, false);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), SkarvelError::grid_too_large(5001, 5001, 5001u * 5001u).message());
  // This product overflows std::size_t; it must be reported as an invalid shape and not slip
  // through as a small wrapped count.
  s.nx = std::numeric_limits<std::size_t>::max();
  s.ny = 3;
  auto d = prepare_heavy_volumes(s, p, false);
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().message().find("invalid grid shape"), std::string::npos);
}

TEST(HeavyVolumes, HeightAboveGroundAndProxyTerrain) {
  SurfaceFields s = flat_surface(2, 1);
  s.orog_m = {100.0, 500.0};
  PressureFields p;
  p.pressure_levels_hpa = {1000.0, 900.0, 800.0};
  // Cell 1 has its first level below the terrain; the third level of cell 0
  // is missing.
  p.gh_m_3d = {150.0, 400.0, 1000.0, 450.0, kNaN, 2000.0};
  // The flag asks for the pressure volume as well as the heights.
  auto v = prepare_heavy_volumes(s, p, true);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->nz, 3u);
  EXPECT_EQ(v->pressure_levels_pa, (std::vector<double>{100000.0, 90000.0, 80000.0}));
  // Cell 0 goes 150 - 100 = 50, then 900, and its missing third level becomes 900 + 1 = 901. Cell
  // 1 starts at 400 - 500, raised to 0; its second level, still below ground, becomes 0 + 1 = 1,
  // and the third is 1500. Heights thus rise strictly in each column.
  const std::vector<double> expected = {50.0, 0.0, 900.0, 1.0, 901.0, 1500.0};
  EXPECT_EQ(v->height_agl_m_3d, expected);
  ASSERT_TRUE(v->pressure_3d_pa.has_value());
  // Each level's pressure is repeated for both cells, six doubles in all, hence the 48 bytes
  // below.
  EXPECT_EQ(*v->pressure_3d_pa, (std::vector<double>{100000.0, 100000.0, 90000.0, 90000.0, 80000.0, 80000.0}));
  EXPECT_EQ(v->pressure_3d_bytes, 48u);
  // Proxy terrain: the lowest finite height of the column; none gives 0.
  s.orog_is_proxy = true;
  // Cell 0 has no finite height, so it gets 0 and then steps of 1 m. Cell 1 takes 300 as its
  // terrain, giving 0, 700 - 300 = 400, and 401 for the missing level. The 500 m still in orog_m
  // would have given 200, so it is not used.
  p.gh_m_3d = {kNaN, 300.0, kNaN, 700.0, kNaN, kNaN};
  auto w = prepare_heavy_volumes(s, p, false);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->height_agl_m_3d, (std::vector<double>{0.0, 0.0, 1.0, 400.0, 2.0, 401.0}));
  EXPECT_FALSE(w->pressure_3d_pa.has_value());
  EXPECT_EQ(w->pressure_3d_bytes, 0u);
  // A single level needs no monotonic pass.
  p.pressure_levels_hpa = {1000.0};
  // A missing height at the first level has no level under it to build on and becomes 0.
  p.gh_m_3d = {kNaN, kNaN};
  auto one = prepare_heavy_volumes(s, p, false);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->height_agl_m_3d, (std::vector<double>{0.0, 0.0}));
}

TEST(HeavyVolumes, ReservationRefusesOversizedVolumes) {
  // The product of the two sizes overflows, so the request must be refused and not reserved at its
  // wrapped size.
  auto big = reserve_volume(std::numeric_limits<std::size_t>::max() / 2, 3);
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().find("volume"), std::string::npos);
  auto ok = reserve_volume(10, 10);
  ASSERT_TRUE(ok.has_value());
  // The volume is reserved, so capacity is what counts here, not size.
  EXPECT_GE(ok->capacity(), 100u);
}

TEST(CapeRatio, DefinedOnlyOverOneHundredJoules) {
  const double inf = std::numeric_limits<double>::infinity();
  // There are eight numerators but seven denominators: the result takes the shorter length.
  const std::vector<double> a = {500.0, 500.0, 500.0, kNaN, inf, 300.0, 0.0, 10.0};
  const std::vector<double> b = {1000.0, 99.9, kNaN, 1000.0, 1000.0, 100.0, 200.0};
  const auto r = cape_ratio(a, b);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], 0.5);
  // 99.9 lies just under the floor of 100, whereas the denominator of exactly 100 further down is
  // accepted and gives 3. NaN on either side, or an infinite numerator, gives NaN.
  EXPECT_TRUE(std::isnan(r[1]));
  EXPECT_TRUE(std::isnan(r[2]));
  EXPECT_TRUE(std::isnan(r[3]));
  EXPECT_TRUE(std::isnan(r[4]));
  EXPECT_EQ(r[5], 3.0);
  EXPECT_EQ(r[6], 0.0);
}

// A fake ECAPE solve and kinematics that hand back the table's inputs, with
// the thermodynamic library's composite kernels: checks which grid feeds
// which composite, against numpy.
struct FakeInputs {
  // In the order of the table's first eight columns. Columns 8 to 11 of the same rows hold the
  // expected composites.
  std::vector<double> mu, sb, ml, mlcin, lcl, srh1, srh3, bwd;
  std::size_t n = 0;
};

FakeInputs read_fake_inputs() {
  FakeInputs f;
  for (const auto& r : read_heavy_table("composites_table.txt")) {
    f.mu.push_back(r[0]);
    f.sb.push_back(r[1]);
    f.ml.push_back(r[2]);
    f.mlcin.push_back(r[3]);
    f.lcl.push_back(r[4]);
    f.srh1.push_back(r[5]);
    f.srh3.push_back(r[6]);
    f.bwd.push_back(r[7]);
  }
  f.n = f.mu.size();
  return f;
}

// Only ECAPE varies from cell to cell; the rest is constant, so a test can work out the expected
// ratios by hand. No cell is marked as failed.
quorval::EcapeParcelGrids parcel_grids(const std::vector<double>& ecape, double cape, double cin) {
  quorval::EcapeParcelGrids g;
  g.ecape = ecape;
  g.ncape.assign(ecape.size(), 0.25);
  g.cape.assign(ecape.size(), cape);
  g.cin = std::vector<double>(ecape.size(), cin);
  g.lfc.assign(ecape.size(), 0.0);
  g.el.assign(ecape.size(), 0.0);
  g.failed.assign(ecape.size(), 0);
  return g;
}

// Starts from the thermodynamic library's kernels and replaces the three solvers, leaving the
// others in place. The lambdas keep a reference to f and the calls pointer, so both must outlive
// the returned kernels.
EcapeKernels fake_kernels(const FakeInputs& f, std::vector<std::string>* calls) {
  EcapeKernels k = thermo_ecape_kernels();
  k.ecape = [&f, calls](std::size_t, std::size_t, const skarvel_calc::SevereVolumeInputs&,
                        const skarvel_calc::SevereSurfaceInputs&, const skarvel_calc::EcapeGridOptions& o)
      -> std::expected<skarvel_calc::EcapeGrids, skarvel_calc::SevereCalcError> {
    // The log entry also records the storm motion options, which lets a test check what the solve
    // was asked for.
    calls->push_back("ecape:" + o.storm_motion_type + (o.storm_motion ? ":motion" : ":no-motion"));
    skarvel_calc::EcapeGrids g;
    // The three parcels get different CAPE values, 1000, 2000 and 50, so a ratio built from the
    // wrong parcel shows up.
    g.surface_based = parcel_grids(f.sb, 1000.0, -10.0);
    g.mixed_layer = parcel_grids(f.ml, 2000.0, 0.0);
    // The constant from parcel_grids gives way to the table's values, which differ by cell and
    // feed the expected composites.
    g.mixed_layer.cin = f.mlcin;
    g.most_unstable = parcel_grids(f.mu, 50.0, -5.0);
    // Cell 1 reports failure with a plausible ECAPE of 0. Only the flag tells it from a real zero,
    // so the NaN expected later proves that the flag is read.
    g.surface_based.failed[1] = 1;
    g.surface_based.ecape[1] = 0.0;
    return g;
  };
  k.kinematics = [&f, calls](std::span<const double>, std::span<const double>, std::span<const double>, std::size_t,
                             std::size_t, std::size_t) -> std::expected<quorval::ColumnSevereGrids, std::string> {
    calls->push_back("kinematics");
    return quorval::ColumnSevereGrids{f.srh1, f.srh3, f.bwd};
  };
  k.parcel =
      [&f, calls](
          std::size_t, std::size_t, const skarvel_calc::SevereVolumeInputs&, const skarvel_calc::SevereSurfaceInputs&,
          std::string_view parcel) -> std::expected<skarvel_calc::ParcelParameterGrids, skarvel_calc::SevereCalcError> {
    calls->push_back("parcel:" + std::string(parcel));
    return skarvel_calc::ParcelParameterGrids{{}, {}, f.lcl, {}};
  };
  return k;
}

struct FakeHour {
  SurfaceFields surface;
  PressureFields pressure;
  std::vector<double> height;
  // In pascals, and the same single level as the 1000 hPa that fake_hour puts in the pressure
  // fields.
  std::vector<double> levels{100000.0};
};

// One row and one level, so each volume holds exactly n values; with the table's 60 rows that is
// the 60 in the length messages below.
FakeHour fake_hour(std::size_t n) {
  FakeHour h;
  h.surface = flat_surface(n, 1);
  h.pressure.pressure_levels_hpa = {1000.0};
  h.pressure.u_ms_3d.assign(n, 1.0);
  h.pressure.v_ms_3d.assign(n, 1.0);
  h.pressure.temperature_c_3d.assign(n, 20.0);
  h.pressure.qvapor_kgkg_3d.assign(n, 0.01);
  h.height.assign(n, 100.0);
  return h;
}

HeavyColumnInputs columns_of(const FakeHour& h, std::size_t n) {
  return HeavyColumnInputs{h.levels, std::nullopt, h.height, n, 1, 1};
}

TEST(EcapeGrids, WiringOrderNamesAndCompositesAgainstNumpy) {
  const FakeInputs f = read_fake_inputs();
  // The failed cell 1 and the rows compared below rely on this count, so a missing table stops the
  // test here.
  ASSERT_EQ(f.n, 60u);
  std::vector<std::string> calls;
  FakeHour h = fake_hour(f.n);
  auto set = compute_ecape_grids_with(fake_kernels(f, &calls), h.surface, h.pressure, columns_of(h, f.n));
  ASSERT_TRUE(set.has_value()) << set.error();
  // The solve must ask for right-moving storms without a given motion vector, and each solver must
  // run just once, in this order.
  EXPECT_EQ(calls, (std::vector<std::string>{"ecape:right_moving:no-motion", "kinematics", "parcel:ml"}));
  const std::vector<std::string> names = {"sbecape",
                                          "mlecape",
                                          "muecape",
                                          "sb_ecape_derived_cape_ratio",
                                          "ml_ecape_derived_cape_ratio",
                                          "mu_ecape_derived_cape_ratio",
                                          "sbncape",
                                          "sbecin",
                                          "mlecin",
                                          "ecape_scp",
                                          "ecape_ehi_0_1km",
                                          "ecape_ehi_0_3km",
                                          "ecape_stp"};
  // The size is asserted before the loop because the loop indexes both lists.
  ASSERT_EQ(set->grids.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(severe_grid_slug(set->grids[i].kind), names[i]);
  EXPECT_EQ(set->grids[0].units, "J/kg");
  EXPECT_EQ(set->grids[3].units, "ratio");
  EXPECT_EQ(set->grids[12].units, "dimensionless");
  EXPECT_EQ(set->ecape_failure_count, 1u);
  const auto rows = read_heavy_table("composites_table.txt");
  for (std::size_t i = 0; i < f.n; ++i) {
    if (i == 1) continue;  // the failed surface-based ascent
    // Grids 9 to 12 are the four composites and match table columns 8 to 11, so the indexes are
    // one apart.
    EXPECT_TRUE(near_rel(set->grids[9].values[i], rows[i][8], 1e-12)) << i;
    EXPECT_TRUE(near_rel(set->grids[10].values[i], rows[i][9], 1e-12)) << i;
    EXPECT_TRUE(near_rel(set->grids[11].values[i], rows[i][10], 1e-12)) << i;
    EXPECT_TRUE(near_rel(set->grids[12].values[i], rows[i][11], 1e-12)) << i;
    // Derived CAPE 1000 and 2000 J/kg; 50 J/kg is below the ratio floor.
    EXPECT_DOUBLE_EQ(set->grids[3].values[i], f.sb[i] / 1000.0);
    EXPECT_DOUBLE_EQ(set->grids[4].values[i], f.ml[i] / 2000.0);
    EXPECT_TRUE(std::isnan(set->grids[5].values[i]));
  }
  // The failed column is NaN in its parcel's grids and what follows them.
  EXPECT_TRUE(std::isnan(set->grids[0].values[1]));
  EXPECT_TRUE(std::isnan(set->grids[3].values[1]));
  EXPECT_TRUE(std::isnan(set->grids[6].values[1]));
  EXPECT_TRUE(std::isnan(set->grids[7].values[1]));
  // The 0-3 km EHI is built on surface-based ECAPE, so the failure carries into it.
  EXPECT_TRUE(std::isnan(set->grids[11].values[1]));
  // The mixed-layer grid keeps its value: a failed ascent is confined to its own parcel and what
  // is built from it.
  EXPECT_FALSE(std::isnan(set->grids[1].values[1]));
}

TEST(EcapeGrids, NativeRatiosOnlyForPresentPlanes) {
  const FakeInputs f = read_fake_inputs();
  std::vector<std::string> calls;
  FakeHour h = fake_hour(f.n);
  // This plane is five cells shorter than the grid. The ratio takes the shorter length, 55 cells,
  // and does not fail.
  h.surface.native_mlcape_jkg = std::vector<double>(f.n - 5, 1000.0);
  auto set = compute_ecape_grids_with(fake_kernels(f, &calls), h.surface, h.pressure, columns_of(h, f.n));
  ASSERT_TRUE(set.has_value());
  ASSERT_EQ(set->grids.size(), 14u);
  EXPECT_EQ(severe_grid_slug(set->grids.back().kind), "ml_ecape_native_cape_ratio");
  EXPECT_EQ(set->grids.back().values.size(), f.n - 5);
  // Divided by the native 1000 J/kg, not by the 2000 J/kg that the fake solve derives for this
  // parcel.
  EXPECT_DOUBLE_EQ(set->grids.back().values[0], f.ml[0] / 1000.0);
  // 50 J/kg lies under the ratio floor, so this grid is present but NaN, unlike an absent plane,
  // which adds no grid at all.
  h.surface.native_sbcape_jkg = std::vector<double>(f.n, 50.0);
  h.surface.native_mucape_jkg = std::vector<double>(f.n, 500.0);
  auto all = compute_ecape_grids_with(fake_kernels(f, &calls), h.surface, h.pressure, columns_of(h, f.n));
  ASSERT_TRUE(all.has_value());
  // Thirteen standard grids, then the native ratios in the order surface-based, mixed-layer,
  // most-unstable, whatever order the planes were set in.
  ASSERT_EQ(all->grids.size(), 16u);
  EXPECT_EQ(severe_grid_slug(all->grids[13].kind), "sb_ecape_native_cape_ratio");
  EXPECT_TRUE(std::isnan(all->grids[13].values[0]));
  EXPECT_EQ(severe_grid_slug(all->grids[15].kind), "mu_ecape_native_cape_ratio");
}

TEST(EcapeGrids, VolumeLengthChecks) {
  const FakeInputs f = read_fake_inputs();
  std::vector<std::string> calls;
  struct Case {
    int which;
    std::string message;
  };
  const Case cases[] = {
      {0, "length mismatch for u_3d_ms: expected 60, got 59"},
      {1, "length mismatch for v_3d_ms: expected 60, got 59"},
      {2, "length mismatch for height_agl_3d_m: expected 60, got 59"},
  };
  for (const Case& c : cases) {
    // Each case cuts one value from one volume, so it needs a fresh hour; otherwise an earlier cut
    // would be reported first.
    FakeHour h = fake_hour(f.n);
    if (c.which == 0) h.pressure.u_ms_3d.pop_back();
    if (c.which == 1) h.pressure.v_ms_3d.pop_back();
    if (c.which == 2) h.height.pop_back();
    auto set = compute_ecape_grids_with(fake_kernels(f, &calls), h.surface, h.pressure, columns_of(h, f.n));
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), c.message);
  }
}

TEST(EcapeGrids, OversizedOrEmptyGridsExpectNoValues) {
  const FakeInputs f = read_fake_inputs();
  std::vector<std::string> calls;
  // One grid is over the size limit and the other has no cells. Both count as zero expected
  // values, so the first volume checked, with its 60 values, is the one that fails.
  for (auto [nx, ny] : {std::pair<std::size_t, std::size_t>{5001, 5001}, {0, 7}}) {
    FakeHour h = fake_hour(f.n);
    HeavyColumnInputs c = columns_of(h, f.n);
    c.nx = nx;
    c.ny = ny;
    auto set = compute_ecape_grids_with(fake_kernels(f, &calls), h.surface, h.pressure, c);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), "length mismatch for u_3d_ms: expected 0, got 60");
  }
}

TEST(StoreHeavyGrids, ClaimsInHeavyOrderAndRecordsSkips) {
  EcapeGridSet set;
  using K = SevereGridKind;
  // The field set in reverse order, with one duplicate and one unclaimed grid.
  const K kinds[] = {K::EcapeStp,
                     K::EcapeEhi03,
                     K::EcapeEhi01,
                     K::EcapeScp,
                     K::Mlecin,
                     K::Sbecin,
                     K::Sbncape,
                     K::MuEcapeDerivedRatio,
                     K::MlEcapeDerivedRatio,
                     K::SbEcapeDerivedRatio,
                     K::Muecape,
                     K::Mlecape,
                     K::Sbecape,
                     K::Sbecape,
                     K::Srh01};
  // Each grid's single value is its place in the list above, so the claimed values show which
  // entry was taken.
  double tag = 0;
  for (K k : kinds) set.grids.push_back(new_severe_grid(k, "u", {tag++}));
  set.ecape_failure_count = 7;
  auto out = claim_store_heavy_grids(set);
  ASSERT_TRUE(out.has_value()) << out.error();
  // Of the fifteen grids, the second Sbecape and the unclaimed Srh01 are left out.
  ASSERT_EQ(out->grids.size(), 13u);
  const auto heavy = std::vector<std::string_view>{"sbecape",
                                                   "mlecape",
                                                   "muecape",
                                                   "sb_ecape_derived_cape_ratio",
                                                   "ml_ecape_derived_cape_ratio",
                                                   "mu_ecape_derived_cape_ratio",
                                                   "sbncape",
                                                   "sbecin",
                                                   "mlecin",
                                                   "ecape_scp",
                                                   "ecape_ehi_0_1km",
                                                   "ecape_ehi_0_3km",
                                                   "ecape_stp"};
  for (std::size_t i = 0; i < heavy.size(); ++i) EXPECT_EQ(out->grids[i].slug, heavy[i]);
  // Sbecape stands at places 12 and 13, and the first one wins. EcapeStp stood at place 0 and is
  // claimed last.
  EXPECT_EQ(out->grids[0].values, std::vector<double>{12.0});
  EXPECT_EQ(out->grids[12].values, std::vector<double>{0.0});
  // Absent native ratios are the one kind of gap that is tolerated; each is recorded with a reason
  // naming its CAPE plane.
  ASSERT_EQ(out->skipped.size(), 3u);
  EXPECT_EQ(out->skipped[0].slug, "sb_ecape_native_cape_ratio");
  EXPECT_EQ(out->skipped[0].reason,
            "surface inputs carry no native surface-based (level type 1) CAPE plane (no matching CAPE message in the "
            "surface GRIB)");
  EXPECT_EQ(out->skipped[1].reason,
            "surface inputs carry no native 0-90 mb mixed layer CAPE plane (no matching CAPE message in the surface "
            "GRIB)");
  EXPECT_EQ(out->skipped[2].reason,
            "surface inputs carry no native 0-255 mb most-unstable layer CAPE plane (no matching CAPE message in the "
            "surface GRIB)");
  EXPECT_EQ(out->ecape_failure_count, 7u);
  // A grid other than a native ratio missing is a wiring bug.
  set.grids.erase(set.grids.begin() + 4);
  // Place 4 held Mlecin. A missing standard grid fails the whole claim, where a native ratio would
  // only be skipped.
  auto bad = claim_store_heavy_grids(set);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "heavy recipe 'mlecin' missing from the ECAPE field set; this is a wiring bug, not a degradation");
}

// A small conditionally unstable hour computed with the thermodynamic library.
struct SoundingHour {
  SurfaceFields surface;
  PressureFields pressure;
};

// Builds nineteen levels from 1000 to 100 hPa over flat ground at 0 m, so the geopotential heights
// are also heights above ground.
SoundingHour sounding_hour(std::size_t nx, std::size_t ny) {
  SoundingHour h;
  h.surface = flat_surface(nx, ny);
  const std::size_t n = nx * ny;
  const std::vector<double> p = {1000, 950, 900, 850, 800, 750, 700, 650, 600, 550,
                                 500,  450, 400, 350, 300, 250, 200, 150, 100};
  h.pressure.pressure_levels_hpa = p;
  for (std::size_t k = 0; k < p.size(); ++k) {
    // The standard atmosphere's pressure-height relation: 1000 hPa lies at about 111 m.
    const double z = 44330.8 * (1.0 - std::pow(p[k] / 1013.25, 0.190263));
    // Cools by 7 degrees per kilometre down to a floor of -60 Celsius, reached near 12.6 km.
    const double t = std::max(28.0 - 7.0e-3 * z, -60.0);
    // The dewpoint may not exceed the temperature, and from 650 hPa upwards (k = 7) the air is 10
    // degrees drier.
    const double td = std::min(t, 21.0 - 6.0e-3 * z) - (k > 6 ? 10.0 : 0.0);
    // Cells vary fastest, which gives the level-by-level layout the volumes need. Each cell is 0.2
    // degrees warmer than the one before, so the columns are not identical.
    for (std::size_t c = 0; c < n; ++c) {
      h.pressure.temperature_c_3d.push_back(t + 0.2 * static_cast<double>(c));
      h.pressure.qvapor_kgkg_3d.push_back(mixing_ratio_from_dewpoint_k(p[k], td + 273.15));
      h.pressure.u_ms_3d.push_back(2.0 + 3.0e-3 * z);
      // Below 3000 m this comes to 2 + 0.002 z and above it to 5 + 0.001 z. Both give 8 m/s at
      // 3000 m, so the wind profile has no jump.
      h.pressure.v_ms_3d.push_back(5.0 + 1.0e-3 * z - (z > 3000 ? 0.0 : 1.0e-3 * (3000 - z)));
      h.pressure.gh_m_3d.push_back(z);
    }
  }
  return h;
}

TEST(StoreHeavyGrids, ThermoLibraryHourWithoutAndWithNativeCape) {
  SoundingHour h = sounding_hour(3, 2);
  auto out = compute_store_heavy_grids(h.surface, h.pressure);
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->grids.size(), 13u);
  ASSERT_EQ(out->skipped.size(), 3u);
  EXPECT_EQ(out->skipped[0].slug, "sb_ecape_native_cape_ratio");
  EXPECT_EQ(out->skipped[1].slug, "ml_ecape_native_cape_ratio");
  EXPECT_EQ(out->skipped[2].slug, "mu_ecape_native_cape_ratio");
  for (const auto& g : out->grids) EXPECT_EQ(g.values.size(), 6u) << g.slug;
  EXPECT_EQ(out->grids[0].slug, "sbecape");
  // A loose lower bound: it shows that the solve found real buoyant energy without fixing the
  // library's exact result.
  EXPECT_GT(out->grids[0].values[0], 100.0);
  // EHI 0-3 km is SB ECAPE times the 0-3 km helicity over 160000 (the
  // helicity comes from the same kinematics as ECAPE SCP).
  EXPECT_EQ(out->grids[11].slug, "ecape_ehi_0_3km");
  EXPECT_EQ(out->grids[11].units, "dimensionless");
  h.surface.native_sbcape_jkg = std::vector<double>(6, 2000.0);
  h.surface.native_mlcape_jkg = std::vector<double>(6, 1500.0);
  h.surface.native_mucape_jkg = std::vector<double>(6, 2500.0);
  auto all = compute_store_heavy_grids(h.surface, h.pressure);
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->grids.size(), 16u);
  EXPECT_TRUE(all->skipped.empty());
  // In the stored order the native ratios follow the three derived ones, from place 6, whereas
  // compute_ecape_grids_with appends them at the end.
  EXPECT_EQ(all->grids[6].slug, "sb_ecape_native_cape_ratio");
  EXPECT_DOUBLE_EQ(all->grids[6].values[0], all->grids[0].values[0] / 2000.0);
}

// Levels below ground hold NaN; the composites of such an hour equal those of
// the same hour without those levels.
TEST(StoreHeavyGrids, LevelsBelowGroundDoNotSpoilTheComposites) {
  const SoundingHour a = sounding_hour(3, 2);
  SoundingHour b = a;
  const std::size_t n = 6;
  // Levels run from high to low pressure, so the new ones go in front. Both exceed the surface
  // pressure of 1005 hPa and so lie below ground.
  b.pressure.pressure_levels_hpa.insert(b.pressure.pressure_levels_hpa.begin(), {1050.0, 1025.0});
  for (std::vector<double>* v : {&b.pressure.temperature_c_3d, &b.pressure.qvapor_kgkg_3d, &b.pressure.u_ms_3d,
                                 &b.pressure.v_ms_3d, &b.pressure.gh_m_3d})
    v->insert(v->begin(), 2 * n, kNaN);
  auto ra = compute_store_heavy_grids(a.surface, a.pressure);
  auto rb = compute_store_heavy_grids(b.surface, b.pressure);
  ASSERT_TRUE(ra.has_value()) << ra.error();
  ASSERT_TRUE(rb.has_value()) << rb.error();
  // The loop pairs grids by place, which needs both hours to yield the same number of them.
  ASSERT_EQ(ra->grids.size(), rb->grids.size());
  for (std::size_t g = 0; g < ra->grids.size(); ++g) {
    const auto& ga = ra->grids[g];
    const auto& gb = rb->grids[g];
    if (ga.slug != "ecape_scp" && ga.slug != "ecape_ehi_0_1km" && ga.slug != "ecape_ehi_0_3km" &&
        ga.slug != "ecape_stp")
      continue;
    for (std::size_t c = 0; c < n; ++c) {
      // near_rel accepts NaN on both sides, so without this check two spoilt results would pass as
      // equal.
      EXPECT_TRUE(std::isfinite(gb.values[c])) << ga.slug << " " << c;
      EXPECT_TRUE(near_rel(gb.values[c], ga.values[c], 1e-6))
          << ga.slug << " " << c << ": " << gb.values[c] << " vs " << ga.values[c];
    }
  }
}

TEST(StoreHeavyGrids, BadInputsFailWithTheirTexts) {
  SoundingHour h = sounding_hour(2, 2);
  h.pressure.temperature_c_3d.pop_back();
  auto a = compute_store_heavy_grids(h.surface, h.pressure);
  ASSERT_FALSE(a.has_value());
  // Nineteen levels of four cells make 76 values.
  EXPECT_EQ(a.error(), "length mismatch for temperature_c: expected 76, got 75");
  SoundingHour z = sounding_hour(2, 2);
  z.pressure.pressure_levels_hpa.clear();
  auto b = compute_store_heavy_grids(z.surface, z.pressure);
  ASSERT_FALSE(b.has_value());
  // The level list is checked before the volumes, so their now mismatched lengths are not what is
  // reported.
  EXPECT_EQ(b.error(), "length mismatch for nz: expected 1, got 0");
  // All-NaN and infinite planes never crash; NaN columns leave NaN cells.
  SoundingHour n = sounding_hour(2, 1);
  for (double& v : n.pressure.temperature_c_3d) v = kNaN;
  n.surface.t2_k[0] = std::numeric_limits<double>::infinity();
  auto c = compute_store_heavy_grids(n.surface, n.pressure);
  // Either outcome is accepted for such input. If grids do come back, each must still cover both
  // cells.
  if (c.has_value()) {
    for (const auto& g : c->grids) EXPECT_EQ(g.values.size(), 2u);
  }
}

}  // namespace
}  // namespace skarvel::products

// Severe column grids: sounding assembly, storm motion, helicity and shear
// against closed forms, and the ECAPE parcel grids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "grids.hpp"
#include "par/pool.hpp"
#include "quorval/ecape_grids.hpp"
#include "quorval/sounding.hpp"
#include "quorval/wind.hpp"
#include "test_values.hpp"

using namespace quorval;

namespace {}

// The rows go into one sounding in turn, so a row is judged against the last level kept, not
// against the row before it. The 96000 Pa row is refused because the 92000 Pa row was kept, and
// the 91000 Pa row because its 700 m lies below that row's 800 m. Changing or moving a row can
// change the right answer for those after it.
TEST(QuorvalSounding, GateTable) {
  EcapeSounding s;
  struct Case {
    double p, z, t, td;
    bool kept;
  };
  const Case cases[] = {
      {95000, 0, 300, 290, true},     {95000, 100, 299, 289, false},  // equal pressure
      {94000, 0, 299, 289, false},                                    // equal height
      {93000, 500, kNaN, 280, false},                                 // not finite
      {92000, 800, 295, 299, true},                                   // dewpoint capped
      {96000, 900, 295, 280, false},                                  // pressure rises
      {91000, 700, 295, 280, false},                                  // height falls
      {90000, 1000, 294, 280, true},
  };
  std::size_t kept = 0;
  for (const Case& c : cases) {
    push_ecape_level(s, c.p, c.z, c.t, c.td, 1, 2);
    if (c.kept) ++kept;
    // Checked after each row and fatal, since a wrong verdict on one row would shift the reference
    // level for the rest.
    ASSERT_EQ(s.pressure.size(), kept) << c.p;
  }
  // Index 1 is the 92000 Pa row, the second one kept: its dewpoint of 299 K comes down to its
  // temperature of 295 K.
  EXPECT_EQ(s.dewpoint[1], 295);
  // A mixing ratio of zero has no finite dewpoint by the logarithm, so a finite value near 152 K
  // is expected. Negative and NaN ratios must give exactly the same value.
  EXPECT_NEAR(dewpoint_from_mixing_ratio(100000, 0), 152.15, 0.5);
  EXPECT_EQ(dewpoint_from_mixing_ratio(100000, -1), dewpoint_from_mixing_ratio(100000, 0));
  EXPECT_EQ(dewpoint_from_mixing_ratio(100000, kNaN), dewpoint_from_mixing_ratio(100000, 0));
  // By hand: the vapour pressure is about 0.01 * 100000 / 0.632 = 1582 Pa, which saturates near
  // 13.9 C, or 287 K.
  EXPECT_NEAR(dewpoint_from_mixing_ratio(100000, 0.01), 287.0, 0.1);
}

TEST(QuorvalSounding, ColumnAssembly) {
  const auto g = thermo_test::wk_grid(2, 1, 1000, 8000);
  // The members are filled by position: six level fields, five surface fields, then the number of
  // cells (2 * 1) and of levels. A swap of two fields of the same type would still compile.
  EcapeFields f{g.pressure_pa, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.u_ms, g.v_ms, g.psfc_pa,
                g.t2_k,        g.q2_kgkg,       g.u10_ms,      g.v10_ms,       2,      g.nz};
  const auto up = build_column_sounding(f, PressureLayout::ThreeD, 1, levels_ascend(f, PressureLayout::ThreeD, 1));
  // One entry more than the model levels: the surface leads at height 0 with the 2 m temperature,
  // already in kelvin, while the level temperatures come in Celsius.
  ASSERT_EQ(up.height.size(), g.nz + 1);
  EXPECT_EQ(up.height[0], 0);
  EXPECT_EQ(up.temperature[0], g.t2_k[1]);
  // Stored top-first, the column is visited downward and comes out the same.
  const auto gf = thermo_test::flipped(g);
  EcapeFields ff{gf.pressure_pa, gf.temperature_c, gf.qvapor_kgkg, gf.height_agl_m, gf.u_ms, gf.v_ms, gf.psfc_pa,
                 gf.t2_k,        gf.q2_kgkg,       gf.u10_ms,      gf.v10_ms,       2,       gf.nz};
  EXPECT_FALSE(levels_ascend(ff, PressureLayout::ThreeD, 1));
  // The direction is passed in, not found by the builder, so it has to agree with what
  // levels_ascend reports for these fields.
  const auto down = build_column_sounding(ff, PressureLayout::ThreeD, 1, false);
  EXPECT_EQ(down.pressure, up.pressure);
  EXPECT_EQ(down.dewpoint, up.dewpoint);
  // A NaN surface is dropped and the first model level leads.
  auto g2 = g;
  // Only cell 0 loses its surface here, so the sounding below is built for cell 0 and has nz
  // entries instead of nz + 1.
  g2.t2_k[0] = kNaN;
  EcapeFields f2{g2.pressure_pa, g2.temperature_c, g2.qvapor_kgkg, g2.height_agl_m, g2.u_ms, g2.v_ms, g2.psfc_pa,
                 g2.t2_k,        g2.q2_kgkg,       g2.u10_ms,      g2.v10_ms,       2,       g2.nz};
  const auto nosfc = build_column_sounding(f2, PressureLayout::ThreeD, 0, true);
  ASSERT_EQ(nosfc.height.size(), g.nz);
  EXPECT_EQ(nosfc.height[0], g.height_agl_m[0]);
  // Isobaric levels beneath the ground are dropped.
  const std::vector<double> levels{100000, 90000, 80000};
  // The ground is at 95000 Pa and height 0, so the 100000 Pa level at -400 m is dropped. What is
  // left is the surface, 90000 Pa and 80000 Pa: three entries, with 90000 Pa second.
  const std::vector<double> t{20, 15, 10}, w{0.01, 0.008, 0.006}, h{-400, 500, 1500}, uv{1, 2, 3};
  const std::vector<double> ps{95000}, t2{293}, q2{0.01}, u10{0}, v10{0};
  EcapeFields iso{levels, t, w, h, uv, uv, ps, t2, q2, u10, v10, 1, 3};
  const auto s = build_column_sounding(iso, PressureLayout::Isobaric, 0, true);
  ASSERT_EQ(s.pressure.size(), 3u);
  EXPECT_EQ(s.pressure[1], 90000);
}

namespace {

// The wind routines take these arrays in different orders: (p, u, v, z) for the storm motion, (z,
// u, v) for the helicity and (u, v, z) for the grid forms. All are plain doubles, so a mix-up
// compiles and shows only in the numbers.
struct WindColumn {
  std::vector<double> z, p, u, v;
};

// Westerly shear from 0 at the ground to 20 m/s at 6 km, pressure linear in
// height (so pressure weighting is height weighting).
WindColumn linear_shear(double z0 = 0) {
  WindColumn c;
  // The column runs past 6 km so that the deep layers end inside it. Started at 300 m, its levels
  // fall at 5800 and 6050 m, so a layer top at 6000 m lies between two levels.
  for (double z = z0; z <= 8000 + 1e-9; z += 250) {
    c.z.push_back(z);
    c.p.push_back(1000 - 0.1 * z);
    c.u.push_back(20 * z / 6000);
    c.v.push_back(0);
  }
  return c;
}

}  // namespace

TEST(QuorvalWind, LinearShearClosedForms) {
  const WindColumn c = linear_shear();
  // The mean of a wind growing evenly from 0 to 20 m/s is 10 m/s. The shear points east, so the
  // movers sit 7.5 m/s to either side of the mean: the right one to the south (v = -7.5), the left
  // one to the north.
  auto m = bunkers_storm_motion(c.p, c.u, c.v, c.z);
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->mean_u, 10, 1e-9);
  EXPECT_NEAR(m->mean_v, 0, 1e-12);
  EXPECT_NEAR(m->right_u, 10, 1e-9);
  EXPECT_NEAR(m->right_v, -7.5, 1e-9);
  EXPECT_NEAR(m->left_u, 10, 1e-9);
  EXPECT_NEAR(m->left_v, 7.5, 1e-9);
  // Height-weighted mean 10 m/s, right mover 7.5 m/s south: SRH = 7.5 du.
  EXPECT_NEAR(column_srh(c.z, c.u, c.v, 1000), 7.5 * 20.0 / 6, 1e-9);
  // The wind gains 20 / 6 = 3.33 m/s in the first km and 10 m/s in three, which gives 25 and 75
  // m2/s2. The grid form below has to return the same two numbers.
  EXPECT_NEAR(column_srh(c.z, c.u, c.v, 3000), 7.5 * 10, 1e-9);
  // The grid form on a 1 x 1 grid, stored both ways.
  auto r = column_srh_shear(c.u, c.v, c.z, 1, 1, c.z.size(), 0);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->srh_0_1km, 25, 1e-9);
  EXPECT_NEAR(r->srh_0_3km, 75, 1e-9);
  EXPECT_NEAR(r->bulk_shear_0_6km, 20, 1e-12);
  // The pressures in f are left unreversed; the grid form takes none.
  WindColumn f = c;
  std::reverse(f.z.begin(), f.z.end());
  std::reverse(f.u.begin(), f.u.end());
  std::reverse(f.v.begin(), f.v.end());
  auto rf = column_srh_shear(f.u, f.v, f.z, 1, 1, f.z.size(), 0);
  ASSERT_TRUE(rf);
  // Compared exactly: both storage orders have to lead to the same sums in the same order, as
  // adding from the top down could round differently.
  EXPECT_EQ(rf->srh_0_1km, r->srh_0_1km);
  EXPECT_EQ(rf->bulk_shear_0_6km, r->bulk_shear_0_6km);
  // Lowest level at 300 m: Bunkers layers start there, the helicity mean
  // layer still ends at 6 km.
  const WindColumn raised = linear_shear(300);
  auto mr = bunkers_storm_motion(raised.p, raised.u, raised.v, raised.z);
  // The 6 km layer runs from 300 to 6300 m, so its mean height is 3300 m and the mean wind 11 m/s.
  // A layer ending at 6000 m would give 10.5 m/s.
  EXPECT_NEAR(mr->mean_u, 20 * 3300.0 / 6000, 1e-9);
}

TEST(QuorvalWind, CircularHodographHelicity) {
  // Wind turning clockwise on a circle of radius r around (5, 3) once per
  // 6 km: the storm motion is the centre and SRH = r^2 * dtheta (the polygon
  // of 100 m segments gives exactly n r^2 sin(dtheta / n)).
  const double r = 10, cu = 5, cv = 3;
  std::vector<double> z, u, v;
  // Levels reach 7 km, so the full turn of 0 to 6 km lies inside the column. Over a whole turn the
  // circle's part of the wind averages out, which puts the mean wind at the centre.
  for (int k = 0; k <= 70; ++k) {
    const double zz = 100.0 * k;
    const double th = 2 * std::numbers::pi * zz / 6000;
    z.push_back(zz);
    u.push_back(cu + r * std::sin(th));
    v.push_back(cv + r * std::cos(th));
  }
  // The lowest km covers a sixth of the circle and the lowest 3 km half of it.
  const double d1 = 2 * std::numbers::pi / 6, d3 = 2 * std::numbers::pi / 2;
  // Each 100 m step turns the wind by 6 degrees and adds a triangle term r^2 sin(6 degrees), about
  // 10.45. Ten steps give about 104.5, thirty about 313.6.
  EXPECT_NEAR(column_srh(z, u, v, 1000), 10 * r * r * std::sin(d1 / 10), 1e-9);
  EXPECT_NEAR(column_srh(z, u, v, 3000), 30 * r * r * std::sin(d3 / 30), 1e-9);
  // The polygon falls short of the true arc by about 0.18 percent (104.53 against 104.72), just
  // inside the tolerance of 0.2 percent. Coarser levels would need a wider one.
  EXPECT_NEAR(column_srh(z, u, v, 1000), r * r * d1, 0.002 * r * r * d1);
  EXPECT_NEAR(column_srh(z, u, v, 3000), r * r * d3, 0.002 * r * r * d3);
}

TEST(QuorvalWind, DegenerateColumns) {
  const std::vector<double> one{500}, z{0, 1000, 2000}, calm{0, 0, 0}, same{7, 7, 7}, p{1000, 900, 800};
  // No helicity can build up with a single level, in calm air or in a uniform wind, since the wind
  // never changes along the column.
  EXPECT_EQ(column_srh(one, one, one, 1000), 0);
  EXPECT_EQ(column_srh(z, calm, calm, 1000), 0);
  EXPECT_EQ(column_srh(z, same, calm, 3000), 0);
  auto single = column_srh_shear(one, one, one, 1, 1, 1, 0);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->srh_0_1km, 0);
  EXPECT_EQ(single->bulk_shear_0_6km, 0);
  // The lowest level is already above the 3 km top, so the layer is empty. The heights in z serve
  // here merely as some wind that varies.
  const std::vector<double> high{6000, 7000, 8000};
  EXPECT_EQ(column_srh(high, z, z, 3000), 0);
  // Without shear there is no direction in which to deviate, and normalising a zero shear vector
  // would give NaN. Both movers must fall back to the mean wind.
  auto m = bunkers_storm_motion(p, std::vector<double>{10, 10, 10}, calm, z);
  EXPECT_EQ(m->right_u, 10);
  EXPECT_EQ(m->left_u, 10);
  EXPECT_EQ(m->mean_v, 0);
  // The layer from 5 to 6 km lies wholly above the column top at 2 km, and the topmost value, 3,
  // stands in for the mean.
  EXPECT_EQ(pressure_weighted_layer_mean(z, p, std::vector<double>{1, 2, 3}, 5000, 6000), 3);
  EXPECT_FALSE(bunkers_storm_motion({}, {}, {}, {}));
  EXPECT_TRUE(std::isnan(interp_at_height({}, {}, 1)));
  EXPECT_TRUE(std::isnan(interp_at_height_or_nan({}, {}, 1)));
  // The three refusals: two levels claimed for one value, cell 1 asked of a one-cell grid, and two
  // cells claimed for one value.
  EXPECT_FALSE(column_srh_shear(one, one, one, 1, 1, 2, 0));
  EXPECT_FALSE(column_srh_shear(one, one, one, 1, 1, 1, 1));
  EXPECT_FALSE(parallel_column_severe(one, one, one, 2, 1, 1));
}

TEST(QuorvalWind, GridIndependentOfPoolWidth) {
  const auto g = thermo_test::wk_grid(4, 3, 500, 9000);
  par::Pool one(1), four(4);
  auto a = parallel_column_severe(g.u_ms, g.v_ms, g.height_agl_m, 4, 3, g.nz, &one);
  auto b = parallel_column_severe(g.u_ms, g.v_ms, g.height_agl_m, 4, 3, g.nz, &four);
  ASSERT_TRUE(a && b);
  // Exact equality, because the split of the cells among threads must not touch the arithmetic
  // within a column.
  EXPECT_EQ(a->srh_0_1km, b->srh_0_1km);
  EXPECT_EQ(a->srh_0_3km, b->srh_0_3km);
  EXPECT_EQ(a->bulk_shear_0_6km, b->bulk_shear_0_6km);
  ASSERT_EQ(a->srh_0_1km.size(), 12u);
  // Cell 5 equals the column routine on its own column.
  std::vector<double> u, v, z;
  // Level k of cell c sits at k * 12 + c, so a column is gathered with a stride of the 12 cells.
  for (std::size_t k = 0; k < g.nz; ++k) {
    u.push_back(g.u_ms[k * 12 + 5]);
    v.push_back(g.v_ms[k * 12 + 5]);
    z.push_back(g.height_agl_m[k * 12 + 5]);
  }
  EXPECT_EQ(a->srh_0_3km[5], column_srh(z, u, v, 3000));
}

namespace {

// The optionals between the storm kind and the storm motion stay unset. su and sv are separate
// arguments so that a test can pass one without the other and meet the refusal.
EcapeGridResult grids_3d(const thermo_test::Grid& g, std::string_view storm, std::optional<double> su = std::nullopt,
                         std::optional<double> sv = std::nullopt, par::Pool* pool = nullptr) {
  return parcel_ecape_grids_3d(g.pressure_pa, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.u_ms, g.v_ms, g.psfc_pa,
                               g.t2_k, g.q2_kgkg, g.u10_ms, g.v10_ms, g.nx, g.ny, g.nz, storm, std::nullopt,
                               std::nullopt, su, sv, pool);
}

// The levels are an argument of their own, and g.pressure_pa is not used, so a test can pass a
// list that does not fit the grid.
EcapeGridResult grids_iso(const thermo_test::Grid& g, std::span<const double> levels, std::string_view storm) {
  return parcel_ecape_grids_isobaric(levels, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.u_ms, g.v_ms, g.psfc_pa,
                                     g.t2_k, g.q2_kgkg, g.u10_ms, g.v10_ms, g.nx, g.ny, g.nz, storm, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt);
}

// Bit-level drift is not tolerated here: the grids are compared with ==. A NaN is unequal to
// itself, so one would fail the comparison even if both sides held it.
void expect_same(const std::array<EcapeParcelGrids, 3>& a, const std::array<EcapeParcelGrids, 3>& b) {
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(a[k].ecape, b[k].ecape);
    EXPECT_EQ(a[k].ncape, b[k].ncape);
    EXPECT_EQ(a[k].cape, b[k].cape);
    EXPECT_EQ(a[k].cin, b[k].cin);
    EXPECT_EQ(a[k].lfc, b[k].lfc);
    EXPECT_EQ(a[k].el, b[k].el);
    EXPECT_EQ(a[k].failed, b[k].failed);
  }
}

}  // namespace

TEST(QuorvalEcapeGrids, ThreeParcelsPerColumn) {
  const auto g = thermo_test::wk_grid(3, 2);
  par::Pool one(1), four(4);
  auto a = grids_3d(g, "right_moving", std::nullopt, std::nullopt, &one);
  auto b = grids_3d(g, "right_moving", std::nullopt, std::nullopt, &four);
  ASSERT_TRUE(a && b) << (a ? "" : a.error());
  expect_same(*a, *b);
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ((*a)[k].ecape.size(), 6u);
    for (std::size_t c = 0; c < 6; ++c) {
      EXPECT_EQ((*a)[k].failed[c], 0);
      EXPECT_GT((*a)[k].ecape[c], 0) << k << " " << c;
      EXPECT_GT((*a)[k].el[c], (*a)[k].lfc[c]);
    }
  }
  // One cell on its own gives the grid's values.
  EcapeFields f{g.pressure_pa, g.temperature_c, g.qvapor_kgkg, g.height_agl_m, g.u_ms, g.v_ms, g.psfc_pa,
                g.t2_k,        g.q2_kgkg,       g.u10_ms,      g.v10_ms,       6,      g.nz};
  // Default options have to mean the same as the grid call with the right mover and everything
  // else unset.
  const ColumnEcape cell = column_parcel_ecape(f, PressureLayout::ThreeD, 4, ColumnEcapeOptions{});
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(cell.parcels[k].ecape, (*a)[k].ecape[4]);
    EXPECT_EQ(cell.parcels[k].el, (*a)[k].el[4]);
  }
  // "user_defined" without a storm motion is the right mover.
  auto user = grids_3d(g, "user_defined");
  ASSERT_TRUE(user);
  expect_same(*a, *user);
  // An explicit storm motion wins over the kind (which must still parse).
  auto fixed_rm = grids_3d(g, "rm", 4.0, -2.0);
  auto fixed_lm = grids_3d(g, "lm", 4.0, -2.0);
  ASSERT_TRUE(fixed_rm && fixed_lm);
  expect_same(*fixed_rm, *fixed_lm);
  // Guards the check above: the given motion must really change the result, not merely be ignored
  // in both calls.
  EXPECT_NE((*fixed_rm)[0].ecape, (*a)[0].ecape);
  // Top-first storage gives the same grids; so does the isobaric entry on
  // columns that share their pressures.
  auto flipped = grids_3d(thermo_test::flipped(g), "right_moving");
  ASSERT_TRUE(flipped);
  expect_same(*a, *flipped);
  // Each column has pressures from its own sounding, while the isobaric entry takes one list for
  // all. The first column's levels are therefore written into every column before the two entries
  // are compared.
  auto same_p = g;
  for (std::size_t k = 0; k < g.nz; ++k)
    for (std::size_t c = 0; c < 6; ++c) same_p.pressure_pa[k * 6 + c] = g.pressure_levels_pa[k];
  auto iso = grids_iso(same_p, g.pressure_levels_pa, "right_moving");
  auto three = grids_3d(same_p, "right_moving");
  ASSERT_TRUE(iso && three);
  expect_same(*iso, *three);
  const auto gf = thermo_test::flipped(same_p);
  // The level list must be flipped together with the fields, or the temperatures would be paired
  // with the wrong pressures.
  auto iso_flipped = grids_iso(gf, gf.pressure_levels_pa, "right_moving");
  ASSERT_TRUE(iso_flipped);
  expect_same(*iso, *iso_flipped);
}

TEST(QuorvalEcapeGrids, FailedColumnsAndRefusals) {
  auto g = thermo_test::wk_grid(2, 1, 1000, 12000);
  // Column 1: every model level below the surface -> a one-level sounding.
  for (std::size_t k = 0; k < g.nz; ++k) g.height_agl_m[k * 2 + 1] = -1.0 - static_cast<double>(k);
  // Column 0: a NaN surface; still computed from its first valid level.
  g.t2_k[0] = kNaN;
  auto r = grids_3d(g, "mean_wind");
  ASSERT_TRUE(r);
  // A failed column is marked and filled with zeros, and the call as a whole still succeeds with
  // its neighbour computed.
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ((*r)[k].failed[1], 1);
    EXPECT_EQ((*r)[k].ecape[1], 0);
    EXPECT_EQ((*r)[k].lfc[1], 0);
    EXPECT_EQ((*r)[k].failed[0], 0);
  }
  const std::string len3 = "ECAPE 3-D inputs must all have length nx*ny*nz";
  auto short_u = g;
  short_u.u_ms.pop_back();
  // Both the length and the storm kind are wrong here; the length message shows that sizes are
  // checked first.
  EXPECT_EQ(grids_3d(short_u, "north").error(), len3);
  auto short_t2 = g;
  short_t2.t2_k.pop_back();
  EXPECT_EQ(grids_3d(short_t2, "rm").error(), "ECAPE surface inputs must all have length nx*ny");
  EXPECT_EQ(grids_3d(g, "rm", 3.0).error(), "storm_u and storm_v must either both be provided or both be omitted");
  // The kind is not trimmed: the message quotes it with its blanks.
  EXPECT_EQ(grids_3d(g, " north ").error(),
            "unsupported ECAPE storm_motion_type ' north '; expected 'right_moving', 'bunkers_rm', 'left_moving', "
            "'bunkers_lm', or 'mean_wind'");
  std::vector<double> levels = g.pressure_levels_pa;
  levels.push_back(10000);
  EXPECT_EQ(grids_iso(g, levels, "rm").error(), "ECAPE pressure levels input must have length nz");
  // A grid with columns but no levels is refused.
  const std::vector<double> none, two{1, 1};
  // With nz = 0 the empty level fields do have the length nx*ny*nz, so the length check alone
  // would let this through.
  auto no_levels = parcel_ecape_grids_3d(none, none, none, none, none, none, two, two, two, two, two, 2, 1, 0, "rm",
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(no_levels);
  // With nx = 0 there are no columns to compute, and the answer is a success with empty grids, not
  // an error.
  auto nothing = parcel_ecape_grids_isobaric(none, none, none, none, none, none, none, none, none, none, none, 0, 1, 0,
                                             "rm", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE((*nothing)[0].ecape.empty());
}

TEST(QuorvalSounding, CellsOutsideTheFieldsBuildNothing) {
  const std::vector<double> two{1, 2}, one{1};
  EcapeFields f{two, two, two, two, two, two, one, one, one, one, one, 1, 2};
  // Cell 1 of a one-cell grid would still index inside the two-value level fields, where it would
  // read level 1 of cell 0. The cell number itself has to be checked.
  EXPECT_TRUE(build_column_sounding(f, PressureLayout::ThreeD, 1, true).height.empty());
  EcapeFields short_t{two, one, two, two, two, two, one, one, one, one, one, 1, 2};
  // The temperature field holds one value where one cell on two levels needs two.
  EXPECT_FALSE(fields_cover_cell(short_t, PressureLayout::ThreeD, 0));
  // The column routine reports the same shortage by marking its parcels failed.
  const ColumnEcape r = column_parcel_ecape(short_t, PressureLayout::ThreeD, 0, ColumnEcapeOptions{});
  for (const auto& p : r.parcels) EXPECT_TRUE(p.failed);
}

TEST(QuorvalWind, RunsInsideTheCallersPool) {
  // Called from a pool worker without a pool: the caller's pool serves.
  const auto g = thermo_test::wk_grid(3, 2, 500, 9000);
  auto direct = parallel_column_severe(g.u_ms, g.v_ms, g.height_agl_m, 3, 2, g.nz);
  ASSERT_TRUE(direct);
  par::Pool outer(3);
  // Sized before the loop, so that each task writes just its own slot and the workers need no
  // lock.
  std::vector<ColumnSevereGrids> nested(4);
  outer.for_each_index(4, [&](std::size_t i) {
    auto r = parallel_column_severe(g.u_ms, g.v_ms, g.height_agl_m, 3, 2, g.nz);
    // After a failed call the slot stays empty and the comparison below fails, so no separate
    // check is needed inside the worker.
    if (r) nested[i] = *r;
  });
  for (const auto& r : nested) EXPECT_EQ(r.srh_0_3km, direct->srh_0_3km);
}

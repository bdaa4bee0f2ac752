// The unit-named severe grid layer: grid size, length checks and their
// texts, published STP/SCP/EHI definitions at their clamp edges, and the
// parcel-parameter grids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/error.hpp"
#include "grids.hpp"
#include "par/pool.hpp"
#include "skarvel_calc/severe.hpp"
#include "test_values.hpp"

using namespace skarvel_calc;

namespace {

// Builds views into g and copies no values, so g must outlive the result. With isobaric set, the
// pressure is one value per level instead of one per cell and level. The explicit span gives both
// arms of the conditional a common type.
SevereVolumeInputs volume_of(const thermo_test::Grid& g, bool isobaric = false) {
  return SevereVolumeInputs{isobaric ? std::span<const double>(g.pressure_levels_pa) : g.pressure_pa,
                            g.temperature_c,
                            g.qvapor_kgkg,
                            g.height_agl_m,
                            g.u_ms,
                            g.v_ms,
                            g.nz};
}

// Also only views into g. The 2 m temperature is in kelvin, whereas the volume's temperatures are
// in Celsius.
SevereSurfaceInputs surface_of(const thermo_test::Grid& g) {
  return SevereSurfaceInputs{g.psfc_pa, g.t2_k, g.q2_kgkg, g.u10_ms, g.v10_ms};
}
}  // namespace

TEST(SevereLayer, GridCellCount) {
  struct Case {
    std::size_t nx, ny, want;
  };
  // Zero stands for an empty grid and for one that is too large. 25,000,000 cells are still
  // counted and 25,000,001 give 0, as does 2^40 by 2^40, whose product does not fit in 64 bits.
  for (const Case c : {Case{2, 3, 6}, Case{5000, 5000, 25'000'000}, Case{25'000'001, 1, 0}, Case{0, 7, 0},
                       Case{7, 0, 0}, Case{std::size_t{1} << 40, std::size_t{1} << 40, 0}}) {
    EXPECT_EQ(grid_cell_count(c.nx, c.ny), c.want) << c.nx << " " << c.ny;
  }
}

// Each kind uses different parts of the record: a length mismatch uses the field and both sizes, a
// pairing error uses none of them, and a kernel failure shows only its text behind a fixed prefix.
TEST(SevereLayer, ErrorTexts) {
  SevereCalcError e;
  e.kind = SevereCalcErrorKind::LengthMismatch;
  e.field = "u_ms";
  e.expected = 12;
  e.actual = 11;
  EXPECT_EQ(e.message(), "length mismatch for u_ms: expected 12, got 11");
  // The initialisers are positional: kind, field, the two sizes, then the free text. Reordering
  // the members would break these lines.
  EXPECT_EQ((SevereCalcError{SevereCalcErrorKind::MissingInputs, "window", 0, 0, ""}).message(),
            "window requires at least one input field");
  EXPECT_EQ((SevereCalcError{SevereCalcErrorKind::StormMotionPairing, "", 0, 0, ""}).message(),
            "storm_u and storm_v must either both be provided or both be omitted");
  EXPECT_EQ((SevereCalcError{SevereCalcErrorKind::InvalidInput, "nz", 0, 0, "why"}).message(), "invalid nz: why");
  EXPECT_EQ((SevereCalcError{SevereCalcErrorKind::KernelFailure, "", 0, 0, "boom"}).message(), "quorval error: boom");
}

TEST(SevereLayer, EcapeEntryChecksInOrder) {
  // Sized for a 2 by 3 grid with two levels: 12 values per volume field and 6 per surface field.
  // v11 and v5 are the wrong lengths.
  const std::vector<double> v12(12, 1.0), v11(11, 1.0), v6(6, 1.0), v5(5, 1.0), v2(2, 1.0), v3(3, 1.0), none;
  const SevereSurfaceInputs sfc{v6, v6, v6, v6, v6};
  EcapeGridOptions o;
  struct Case {
    SevereVolumeInputs vol;
    SevereSurfaceInputs sfc;
    std::string text;
  };
  // The third case has both a short temperature and a short surface pressure, and the text names
  // the temperature, so volume fields are checked before surface ones. For pressure the message
  // gives the full size, 12, although a list with one value per level is accepted too, as the
  // empty grid below shows.
  const Case cases[] = {
      {{v12, v12, v12, v12, v11, v12, 2}, sfc, "length mismatch for u_ms: expected 12, got 11"},
      {{v5, v12, v12, v12, v12, v12, 2}, sfc, "length mismatch for pressure_pa: expected 12, got 5"},
      {{v12, v11, v12, v12, v12, v12, 2},
       {v5, v6, v6, v6, v6},
       "length mismatch for temperature_c: expected 12, got 11"},
      {{v12, v12, v12, v12, v12, v12, 2}, {v6, v6, v6, v6, v5}, "length mismatch for v10_ms: expected 6, got 5"},
  };
  for (const Case& c : cases) {
    auto r = severe_column_inputs(2, 3, c.vol, c.sfc, o);
    // Reading error() is only valid on a refusal, so the test stops here if the call succeeded.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SevereCalcErrorKind::LengthMismatch);
    EXPECT_EQ(r.error().message(), c.text);
  }
  // N = 0 with three pressure levels and nothing else: empty grids.
  auto empty = severe_column_inputs(0, 3, SevereVolumeInputs{v3, none, none, none, none, none, 3},
                                    SevereSurfaceInputs{none, none, none, none, none}, o);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->mixed_layer.ecape.empty());
  EXPECT_EQ(count_ecape_failures(*empty), 0u);
  // Columns without levels are refused rather than lifted.
  auto no_levels = severe_column_inputs(2, 1, SevereVolumeInputs{none, none, none, none, none, none, 0},
                                        SevereSurfaceInputs{v2, v2, v2, v2, v2}, o);
  ASSERT_FALSE(no_levels);
  EXPECT_EQ(no_levels.error().kind, SevereCalcErrorKind::InvalidInput);
  // An unknown storm-motion text comes back as the kernel's refusal.
  const auto g = thermo_test::wk_grid(2, 1, 1000, 12000);
  // Set only now because o is shared with the calls above. The grid is a valid sounding, so the
  // length and level checks pass and the text reaches the kernel.
  o.storm_motion_type = "north";
  auto north = severe_column_inputs(2, 1, volume_of(g), surface_of(g), o);
  ASSERT_FALSE(north);
  EXPECT_EQ(north.error().kind, SevereCalcErrorKind::KernelFailure);
  EXPECT_EQ(north.error().message(),
            "quorval error: unsupported ECAPE storm_motion_type 'north'; expected 'right_moving', 'bunkers_rm', "
            "'left_moving', 'bunkers_lm', or 'mean_wind'");
}

TEST(SevereLayer, EcapeGridsAndFailureCount) {
  auto g = thermo_test::wk_grid(2, 2, 1000, 12000);
  // Levels are the outer index, so k * 4 + 3 is the last of the four cells at level k. Its heights
  // become -1, -2, -3 and so on, below ground and descending, while the other three columns stay
  // intact.
  for (std::size_t k = 0; k < g.nz; ++k) g.height_agl_m[k * 4 + 3] = -1.0 - static_cast<double>(k);
  EcapeGridOptions o;
  o.storm_motion = std::pair{5.0, -1.0};
  auto r = severe_column_inputs(2, 2, volume_of(g), surface_of(g), o);
  ASSERT_TRUE(r);
  // Failures are counted per parcel type as well as per cell: one bad column lifted as three
  // parcels gives 3.
  EXPECT_EQ(count_ecape_failures(*r), 3u);
  EXPECT_GT(r->mixed_layer.ecape[0], 0);
  // Cell 1 is an intact column, so clearing its flag leaves the count alone. Clearing cell 3 for
  // two of the parcels then takes it from 3 to 1, the mixed-layer flag that remains.
  r->mixed_layer.failed[1] = 0;
  r->surface_based.failed[3] = 0;
  r->most_unstable.failed[3] = 0;
  EXPECT_EQ(count_ecape_failures(*r), 1u);
}

TEST(SevereComposites, PublishedDefinitionsAtTheirEdges) {
  // Supercell composite: (CAPE/1000) (SRH/50) shear term, shear 0 below
  // 10 m/s, B/20 up to 20 m/s, 1 above.
  struct Scp {
    double c, h, b, want;
  };
  // The rows sit on both sides of each edge. At 10 m/s the shear term is 10/20 = 0.5, yet at 9.999
  // it drops straight to 0. In the middle of the range, 2000, 100 and 15 give 2 * 2 * 0.75 = 3.
  // Negative CAPE or helicity gives 0, and so does a NaN CAPE.
  for (const Scp s : {Scp{1000, 50, 20, 1}, Scp{1000, 50, 10, 0.5}, Scp{1000, 50, 20.0001, 1}, Scp{1000, 50, 9.999, 0},
                      Scp{2000, 100, 15, 3}, Scp{kNaN, 50, 15, 0}, Scp{1000, -50, 15, 0}, Scp{-500, 50, 25, 0}}) {
    EXPECT_DOUBLE_EQ(supercell_composite(s.c, s.h, s.b), s.want) << s.c << " " << s.h << " " << s.b;
  }
  // Unlike a NaN CAPE, a NaN shear carries through to the result.
  EXPECT_TRUE(std::isnan(supercell_composite(1000, 50, kNaN)));
  // Energy-helicity index: CAPE SRH / 160000, unclamped.
  EXPECT_DOUBLE_EQ(energy_helicity_index(2000, 80), 1);
  // The sign of the helicity is kept: 2000 * -80 / 160000 = -1.
  EXPECT_DOUBLE_EQ(energy_helicity_index(2000, -80), -1);
  EXPECT_TRUE(std::isnan(energy_helicity_index(kNaN, 80)));
  // Effective-layer STP: (MLCAPE/1500) (ESRH/150) (EBWD/20) ((2000-LCL)/1000)
  // ((200+MLCIN)/150), with its clamps.
  struct Stp {
    double c, i, l, h, b, want;
  };
  // Each row moves one term away from a base case worth 1, apart from the last. Shear of 12.5
  // gives 12.5/20 = 0.625 and anything lower gives 0; from 30 upwards the term stays at 1.5. An
  // LCL of 500 is held at 1, and a CIN of -125 gives 75/150 = 0.5. CAPE and helicity have no upper
  // cap at these values: 3000 and 300 give 2 * 2 = 4.
  for (const Stp s :
       {Stp{1500, 0, 1000, 150, 20, 1}, Stp{1500, 0, 2000, 150, 20, 0}, Stp{1500, 0, 1500, 150, 20, 0.5},
        Stp{1500, 0, 500, 150, 20, 1}, Stp{1500, 0, 1000, 150, 12.5, 0.625}, Stp{1500, 0, 1000, 150, 12.4999, 0},
        Stp{1500, 0, 1000, 150, 29.99, 1.4995}, Stp{1500, 0, 1000, 150, 30, 1.5}, Stp{1500, 0, 1000, 150, 45, 1.5},
        Stp{1500, -50, 1000, 150, 20, 1}, Stp{1500, -200, 1000, 150, 20, 0}, Stp{1500, -125, 1000, 150, 20, 0.5},
        Stp{1500, 0, 1000, -150, 20, 0}, Stp{kNaN, 0, 1000, 150, 20, 0}, Stp{3000, 0, 1000, 300, 20, 4}}) {
    // A tolerance is used because the value is a product of several rounded quotients.
    EXPECT_NEAR(significant_tornado_effective(s.c, s.i, s.l, s.h, s.b), s.want, 1e-12)
        << s.c << " " << s.i << " " << s.l << " " << s.h << " " << s.b;
  }
  // A missing CIN stays missing, while a missing CAPE in the table above gives 0.
  EXPECT_TRUE(std::isnan(significant_tornado_effective(1500, kNaN, 1000, 150, 20)));
  // A missing shear is missing (never the 1.5 cap).
  EXPECT_TRUE(std::isnan(significant_tornado_effective(1500, 0, 1000, 150, kNaN)));
}

TEST(SevereComposites, GridsAndLengthChecks) {
  const std::vector<double> none, v6(6, 1000.0), v5(5, 1.0);
  // With nx = 0 there are no cells, so empty lists have the right length and the result is an
  // empty grid, not a refusal.
  auto empty = compute_scp_ehi_grids(0, 3, ScpEhiInputs{none, none, none, none, none});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->scp.empty());
  EXPECT_TRUE(compute_stp_effective_grid(0, 3, StpEffectiveInputs{none, none, none, none, none})->empty());
  auto bad = compute_scp_ehi_grids(2, 3, ScpEhiInputs{v6, v6, v6, v6, v5});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "length mismatch for ehi_srh_m2s2: expected 6, got 5");
  // The third and fourth lists are both short; the message names the third, so the first mismatch
  // in field order is the one reported.
  auto bad_stp = compute_stp_effective_grid(2, 3, StpEffectiveInputs{v6, v6, v5, v5, v6});
  EXPECT_EQ(bad_stp.error().message(), "length mismatch for ml_lcl_m: expected 6, got 5");
  // Cell 0 gives an SCP of 1 * 1 * 1 = 1. In cell 1 the shear of 5 is below 10, so SCP is 0, while
  // its EHI is 2000 * 80 / 160000 = 1.
  const std::vector<double> cape{1000, 2000}, srh{50, 80}, bwd{20, 5};
  auto r = compute_scp_ehi_grids(2, 1, ScpEhiInputs{cape, srh, bwd, cape, srh});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->scp, (std::vector<double>{1, 0}));
  EXPECT_DOUBLE_EQ(r->ehi[1], 1);
}

TEST(SevereParameters, PathsAgreeAndChecksHold) {
  const auto g = thermo_test::wk_grid(3, 2, 500, 14000);
  // The same grid is computed on both pools, since the result must not depend on which one does
  // the work.
  par::Pool one(1), four(4);
  // Isobaric: columns sharing the first column's pressures.
  auto same_p = g;
  const std::size_t n = 6;
  for (std::size_t k = 0; k < g.nz; ++k)
    for (std::size_t c = 0; c < n; ++c) same_p.pressure_pa[k * n + c] = g.pressure_levels_pa[k];
  // The three runs describe the same atmosphere. Two pass one pressure per level, and the third
  // passes the full list, in which each level repeats that value for all six cells.
  auto iso1 = compute_column_parameters(3, 2, volume_of(same_p, true), surface_of(same_p), "ml", std::nullopt, &one);
  auto iso4 = compute_column_parameters(3, 2, volume_of(same_p, true), surface_of(same_p), "ml", std::nullopt, &four);
  auto full = compute_column_parameters(3, 2, volume_of(same_p), surface_of(same_p), "ml", std::nullopt, &four);
  ASSERT_TRUE(iso1 && iso4 && full);
  // The vectors are compared exactly, with no tolerance. A NaN in any cell would also fail, since
  // NaN does not equal itself.
  EXPECT_EQ(iso1->cape_jkg, iso4->cape_jkg);
  EXPECT_EQ(iso1->cin_jkg, iso4->cin_jkg);
  EXPECT_EQ(iso1->cape_jkg, full->cape_jkg);
  EXPECT_EQ(iso1->lcl_height_m, full->lcl_height_m);
  // Without this, grids of zeros would satisfy the comparisons above.
  for (double x : iso1->cape_jkg) EXPECT_GT(x, 500);
  // Levels stored top-first give the same grids on both paths.
  const auto flip = thermo_test::flipped(same_p);
  // No pool is passed here, so this also compares the default with the explicit pools.
  auto iso_flip = compute_column_parameters(3, 2, volume_of(flip, true), surface_of(flip), "ml", std::nullopt);
  auto full_flip = compute_column_parameters(3, 2, volume_of(flip), surface_of(flip), "ml", std::nullopt);
  ASSERT_TRUE(iso_flip && full_flip);
  EXPECT_EQ(iso_flip->cape_jkg, iso1->cape_jkg);
  EXPECT_EQ(full_flip->cape_jkg, iso1->cape_jkg);
  // Another parcel text is lifted as a surface parcel.
  auto sb = compute_column_parameters(3, 2, volume_of(g), surface_of(g), "sb", std::nullopt);
  auto other = compute_column_parameters(3, 2, volume_of(g), surface_of(g), "surface", std::nullopt);
  ASSERT_TRUE(sb && other);
  EXPECT_EQ(sb->cape_jkg, other->cape_jkg);
  // Winds may be absent; a short u or a wrong 10 m wind is refused.
  auto vol = volume_of(g);
  // An empty span means the wind is absent, which is accepted; a span that has values but the
  // wrong number of them is refused, as the next case shows.
  vol.u_ms = {};
  vol.v_ms = {};
  EXPECT_TRUE(compute_column_parameters(3, 2, vol, surface_of(g), "ml", std::nullopt));
  auto short_u = volume_of(g);
  // Shortens only the view by one value; the data in g is untouched.
  short_u.u_ms = short_u.u_ms.first(short_u.u_ms.size() - 1);
  EXPECT_EQ(compute_column_parameters(3, 2, short_u, surface_of(g), "ml", std::nullopt).error().message(),
            "length mismatch for u_ms: expected " + std::to_string(g.nz * n) + ", got " + std::to_string(g.nz * n - 1));
  auto sfc = surface_of(g);
  // Five values for the 3 by 2 grid's six cells. The surface winds are checked even though the
  // parcel parameters can be computed without winds aloft.
  sfc.u10_ms = sfc.u10_ms.first(5);
  EXPECT_EQ(compute_column_parameters(3, 2, volume_of(g), sfc, "ml", std::nullopt).error().message(),
            "length mismatch for u10_ms: expected 6, got 5");
  const std::vector<double> none, v2(2, 1.0);
  auto no_levels = compute_column_parameters(2, 1, SevereVolumeInputs{none, none, none, none, none, none, 0},
                                             SevereSurfaceInputs{v2, v2, v2, v2, v2}, "ml", std::nullopt);
  ASSERT_FALSE(no_levels);
  EXPECT_EQ(no_levels.error().kind, SevereCalcErrorKind::InvalidInput);
  // One level: never reversed, still a column.
  const std::vector<double> p1{85000}, t1{15, 16}, w1{0.008, 0.009}, h1{1500, 1500};
  // One pressure serves both columns, as in the isobaric form. The vectors built inside the
  // argument list live until the call returns, which is long enough for the views onto them.
  auto single = compute_column_parameters(
      2, 1, SevereVolumeInputs{p1, t1, w1, h1, none, none, 1},
      SevereSurfaceInputs{std::vector<double>{100000, 100000}, std::vector<double>{300, 301}, w1, v2, v2}, "sb",
      std::nullopt);
  ASSERT_TRUE(single);
  // The output has one value per column, whatever the number of levels.
  EXPECT_EQ(single->cape_jkg.size(), 2u);
}

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<skarvel_calc::SevereCalcError>);

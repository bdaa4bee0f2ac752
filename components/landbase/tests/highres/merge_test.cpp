// Merging overrides into a baseline field set: donors, the two modes, the
// checks of the merged set and the audit text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <limits>
#include <random>

#include "landbase/highres.hpp"

namespace {

using landbase::Fieldset;
using landbase::StaticField;

// One value in every cell, so a test that needs a feature sets single cells afterwards by their
// row-major index, row * nx + column.
StaticField merge_plane(std::size_t ny, std::size_t nx, double v) {
  return StaticField::plane({std::vector<double>(ny * nx, v), ny, nx});
}
// The levels follow one another, so cell i of level k sits at k * ny * nx + i. Tests that poke or
// read a single month or category rely on this: in a 3 x 3 stack, month 2 of the centre cell is 2
// * 9 + 4 = 22.
StaticField merge_stack(std::size_t nz, std::size_t ny, std::size_t nx, double v) {
  return StaticField::stack(std::vector<double>(nz * ny * nx, v), nz, ny, nx);
}

// The thirteen GEOG fields; every cell of `land` (1) is land.
Fieldset merge_baseline(std::size_t ny, std::size_t nx, const std::vector<int>& land) {
  Fieldset b;
  // Masks are written as whole numbers in the tests and widened here, since the fields hold
  // doubles.
  std::vector<double> mask(land.begin(), land.end());
  b.fields["LANDMASK"] = StaticField::plane({mask, ny, nx});
  // This height feeds the expected TMN of the terrain mode: 285 + 100 * -0.0065 = 284.35 over
  // land.
  b.fields["HGT_M"] = merge_plane(ny, nx, 100);
  b.fields["LANDUSEF"] = merge_stack(21, ny, nx, 0);
  b.fields["LU_INDEX"] = merge_plane(ny, nx, 1);
  b.fields["SOILCTOP"] = merge_stack(16, ny, nx, 0);
  b.fields["SCT_DOM"] = merge_plane(ny, nx, 1);
  b.fields["SOILCBOT"] = merge_stack(16, ny, nx, 0);
  b.fields["SCB_DOM"] = merge_plane(ny, nx, 1);
  // The climatology constants 0.5, 2, 15 and 60 all differ from the values that masked water gets
  // in the all mode (0, 0, 8 and 0), so a cell that was not masked shows up.
  b.fields["GREENFRAC"] = merge_stack(12, ny, nx, 0.5);
  b.fields["LAI12M"] = merge_stack(12, ny, nx, 2);
  b.fields["ALBEDO12M"] = merge_stack(12, ny, nx, 15);
  b.fields["SNOALB"] = merge_plane(ny, nx, 60);
  // Lies inside the 170..400 K range that the all mode demands over land; a baseline that is not
  // altered passes that check.
  b.fields["SOILTEMP"] = merge_plane(ny, nx, 285);
  return b;
}

// Only eight of the thirteen fields: the monthly climatology, SNOALB and SOILTEMP are absent, so
// the merge has to carry them over from the baseline. The height is a parameter so that a test can
// tell the override's terrain from the baseline's 100.
Fieldset merge_overrides(std::size_t ny, std::size_t nx, const std::vector<int>& land, double hgt) {
  Fieldset o;
  std::vector<double> mask(land.begin(), land.end());
  o.fields["LANDMASK"] = StaticField::plane({mask, ny, nx});
  o.fields["HGT_M"] = merge_plane(ny, nx, hgt);
  o.fields["LANDUSEF"] = merge_stack(21, ny, nx, 0);
  o.fields["LU_INDEX"] = merge_plane(ny, nx, 1);
  o.fields["SOILCTOP"] = merge_stack(16, ny, nx, 0);
  o.fields["SCT_DOM"] = merge_plane(ny, nx, 1);
  o.fields["SOILCBOT"] = merge_stack(16, ny, nx, 0);
  o.fields["SCB_DOM"] = merge_plane(ny, nx, 1);
  return o;
}

}  // namespace

TEST(Merge, FormatSignificant) {
  const std::pair<double, const char*> table[] = {{170, "170"},
                                                  {273.15, "273.15"},
                                                  {0.5, "0.5"},
                                                  {1234567, "1.23457e+06"},
                                                  {0.00001, "1e-05"},
                                                  {0.0, "0"},
                                                  {-0.0, "-0"},
                                                  {400, "400"},
                                                  {-12.25, "-12.25"},
                                                  {123456.7, "123457"},
                                                  {std::nan(""), "nan"},
                                                  {std::numeric_limits<double>::infinity(), "inf"},
                                                  {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& [v, want] : table) EXPECT_EQ(landbase::format_significant(v), want) << v;
}

TEST(Merge, NearestDonorTiesAndErrors) {
  // Cell 2 is two steps from both donors and takes column 0, the first in row-major order; cell 3
  // is nearer to the right end and takes 4.
  auto row = landbase::nearest_donor_fill({1, 0, 0, 0, 1}, 1, 5);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->cols, (std::vector<std::int32_t>{0, 0, 0, 4, 4}));
  // The same tie along the other axis, so that rows and columns cannot be swapped unnoticed.
  auto col = landbase::nearest_donor_fill({1, 0, 0, 0, 1}, 5, 1);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->rows, (std::vector<std::int32_t>{0, 0, 0, 4, 4}));
  // Three refusals with one message: a mask with no donor, a mask of 3 values for a 2 x 2 shape,
  // and an empty grid.
  for (const auto& [mask, ny, nx] :
       {std::tuple{std::vector<std::uint8_t>{0, 0, 0, 0}, 2, 2}, std::tuple{std::vector<std::uint8_t>{1, 0, 0}, 2, 2},
        std::tuple{std::vector<std::uint8_t>{}, 0, 0}}) {
    auto r = landbase::nearest_donor_fill(mask, static_cast<std::size_t>(ny), static_cast<std::size_t>(nx));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "nearest-donor mask must be 2-D with a valid cell");
  }
}

// Against an exhaustive search: the nearest donor by 4-connected steps,
// the first in row-major order among equals.
TEST(Merge, NearestDonorMatchesExhaustiveSearch) {
  // The seed is fixed, so every run checks the same 40 grids and a failing trial number can be
  // reproduced.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    // Sizes run over 1..9 rows and 1..11 columns, which lets single rows, single columns and
    // single cells occur.
    const std::size_t ny = 1 + rng() % 9, nx = 1 + rng() % 11;
    std::vector<std::uint8_t> mask(ny * nx);
    for (auto& m : mask) m = rng() % 7 == 0;
    // The random fill may leave no donor at all, which is refused, so one cell is forced.
    mask[rng() % mask.size()] = 1;
    auto d = landbase::nearest_donor_fill(mask, ny, nx);
    ASSERT_TRUE(d);
    for (std::size_t i = 0; i < mask.size(); ++i) {
      long best = -1, best_dist = 0;
      for (std::size_t j = 0; j < mask.size(); ++j) {
        if (!mask[j]) continue;
        // The indices are made signed before subtracting, because an unsigned difference would
        // wrap. Nothing blocks a path on the grid, so the number of 4-connected steps is just the
        // row distance plus the column distance.
        const long dist = std::labs(long(i / nx) - long(j / nx)) + std::labs(long(i % nx) - long(j % nx));
        // The strict comparison keeps the earlier donor on a tie, which is the order the function
        // promises.
        if (best < 0 || dist < best_dist) best = long(j), best_dist = dist;
      }
      EXPECT_EQ(d->rows[i], best / long(nx)) << trial << " cell " << i;
      EXPECT_EQ(d->cols[i], best % long(nx)) << trial << " cell " << i;
    }
  }
}

TEST(Merge, TerrainModeCountsAndDeepSoil) {
  std::vector<int> land(20, 1);
  auto base = merge_baseline(4, 5, land);
  base.fields["LANDMASK"].values[3] = 0.5;  // exactly 0.5 is water
  // Merging the baseline's own heights changes nothing: 0 cells changed and all 20 land or water
  // classes kept.
  auto same = landbase::merge_terrain_overrides(base, base.fields.at("HGT_M"));
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(landbase::override_audit_json(same->audit),
            "{\"terrain_cells_changed\":0,\"land_water_cells_unchanged\":20,"
            "\"newly_land_nearest_climatology_fallback_cells\":0,\"newly_water_masked_cells\":0}");
  // The baseline has no TMN; the merge derives it from SOILTEMP and the height. Land cell 0 is
  // lowered to 284.35, while cell 3, water by its 0.5 mask, keeps the plain 285.
  const auto& tmn = same->fields.fields.at("TMN");
  EXPECT_EQ(tmn.values[3], 285.0);
  EXPECT_EQ(tmn.values[0], 285.0 + 100 * -0.0065);

  auto hgt = merge_plane(4, 5, 100);
  hgt.values[7] = 250;
  // A single NaN height is enough to refuse the whole merge.
  hgt.values[8] = std::nan("");
  auto nan = landbase::merge_terrain_overrides(base, hgt);
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().message(), "merged terrain-only field HGT_M is non-finite");
  hgt.values[8] = 300;
  auto changed = landbase::merge_terrain_overrides(base, hgt);
  ASSERT_TRUE(changed);
  // Cells 7 and 8 now hold 250 and 300 against the baseline's 100; the other 18 are equal and not
  // counted.
  EXPECT_EQ(*changed->audit.terrain_cells_changed, 2u);
  EXPECT_EQ(base.fields.at("HGT_M").values[7], 100.0);  // the input is not touched

  // Both shapes hold 20 cells, so comparing lengths alone would let this one through.
  auto wrong = landbase::merge_terrain_overrides(base, merge_plane(5, 4, 1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "terrain override shape (5, 4) differs from baseline (4, 5)");
  // Erased in the opposite order to the message, which lists the names sorted.
  base.fields.erase("SOILTEMP");
  base.fields.erase("HGT_M");
  auto missing = landbase::merge_terrain_overrides(base, hgt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "baseline static fields missing ['HGT_M', 'SOILTEMP']");
}

// Baseline land only at the centre; the override adds the four corners.
TEST(Merge, AllModeNewLandTakesTheNearestBaselineLand) {
  const std::vector<int> old_land = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  const std::vector<int> new_land = {1, 0, 1, 0, 1, 0, 1, 0, 1};
  auto base = merge_baseline(3, 3, old_land);
  // The centre gets a different value for each month, so a fill that copied one month into all
  // twelve would fail below. The other cells keep 0.5.
  for (std::size_t k = 0; k < 12; ++k) base.fields["GREENFRAC"].values[k * 9 + 4] = 0.1 * double(k);
  // Only the centre has 290; a corner that kept its own soil temperature would still show 285.
  base.fields["SOILTEMP"].values[4] = 290;
  auto over = merge_overrides(3, 3, new_land, 50);
  // One corner is high and the rest stay at 50, which shows that TMN uses the height of the cell
  // itself and not that of its donor.
  over.fields["HGT_M"].values[0] = 1000;
  over.fields["EXTRA"] = merge_plane(3, 3, 7);
  auto m = landbase::merge_all_overrides(base, over);
  ASSERT_TRUE(m) << m.error().message();
  // The four corners are new land, the centre and the four edge cells keep their class, and those
  // four edges are the water cells masked in the deep soil fields.
  EXPECT_EQ(landbase::override_audit_json(m->audit),
            "{\"newly_land_nearest_climatology_fallback_cells\":4,\"newly_water_masked_cells\":0,"
            "\"unchanged_land_water_cells\":5,\"deep_soil_water_masked_cells\":4}");
  const auto& f = m->fields.fields;
  EXPECT_TRUE(f.contains("EXTRA"));
  for (std::size_t corner : {0u, 2u, 6u, 8u}) {
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(f.at("GREENFRAC").values[k * 9 + corner], 0.1 * double(k));
    EXPECT_EQ(f.at("SOILTEMP").values[corner], 290.0);
    EXPECT_EQ(f.at("SNOALB").values[corner], 60.0);
  }
  // Donor temperature with the override's height: 290 - 6.5 = 283.5 here, and 290 - 0.325 =
  // 289.675 at corner 8.
  EXPECT_EQ(f.at("TMN").values[0], 290.0 + 1000 * -0.0065);
  EXPECT_EQ(f.at("TMN").values[8], 290.0 + 50 * -0.0065);
  // The edge cells are water before and after, yet their baseline climatology is still overwritten
  // with the water values. SOILTEMP and TMN become 0 as well, unlike the terrain mode, where a
  // water cell keeps its 285.
  for (std::size_t edge : {1u, 3u, 5u, 7u}) {
    EXPECT_EQ(f.at("GREENFRAC").values[edge], 0.0);
    EXPECT_EQ(f.at("LAI12M").values[edge], 0.0);
    EXPECT_EQ(f.at("ALBEDO12M").values[edge], 8.0);
    EXPECT_EQ(f.at("SNOALB").values[edge], 0.0);
    EXPECT_EQ(f.at("SOILTEMP").values[edge], 0.0);
    EXPECT_EQ(f.at("TMN").values[edge], 0.0);
  }
  // The filled fields keep their form: twelve months stay a stack and SOILTEMP stays a plane.
  EXPECT_EQ(f.at("GREENFRAC").nz, 12u);
  EXPECT_FALSE(f.at("SOILTEMP").three_d);
}

TEST(Merge, AllModeSameMaskAudit) {
  std::vector<int> land(20, 1);
  // Six water cells out of 20. They count as masked deep soil even though no cell changes class,
  // so that counter is the number of water cells and not of changes.
  for (int i : {0, 1, 2, 5, 6, 10}) land[i] = 0;
  auto m = landbase::merge_all_overrides(merge_baseline(4, 5, land), merge_overrides(4, 5, land, 10));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(landbase::override_audit_json(m->audit),
            "{\"newly_land_nearest_climatology_fallback_cells\":0,\"newly_water_masked_cells\":0,"
            "\"unchanged_land_water_cells\":20,\"deep_soil_water_masked_cells\":6}");
}

TEST(Merge, AllModeRefusals) {
  // Cells 0 and 1 are land, 2 and 3 water. The counts in the messages follow from this: 2 land
  // cells in a plane, 2 * 16 = 32 land values in a soil stack.
  const std::vector<int> land = {1, 1, 0, 0};
  struct Case {
    // Receives the baseline first and the overrides second, each otherwise mergeable, so the one
    // change is what causes the message.
    std::function<void(Fieldset&, Fieldset&)> mutate;
    std::string want;
  };
  // The two NaN cases differ in place. LANDUSEF index 3 is water cell 3 of the first category and
  // is still refused, whereas SOILCTOP index 16 * 4 - 4 = 60 is land cell 0 of the last category
  // and is reported with a land count.
  const std::vector<Case> cases = {
      {[](Fieldset& b, Fieldset&) {
         b.fields.erase("SCT_DOM"), b.fields.erase("LANDUSEF"), b.fields.erase("GREENFRAC");
       },
       "baseline static fields missing ['GREENFRAC', 'LANDUSEF', 'SCT_DOM']"},
      {[](Fieldset&, Fieldset& o) { o.fields.erase("SOILCBOT"), o.fields.erase("HGT_M"); },
       "high-resolution overrides missing ['HGT_M', 'SOILCBOT']"},
      {[](Fieldset& b, Fieldset&) {
         // Without baseline land the override's two land cells are both new and have no donor to
         // copy from.
         b.fields["LANDMASK"].values = {0, 0, 0, 0};
       },
       "nearest-donor mask must be 2-D with a valid cell"},
      {[](Fieldset&, Fieldset& o) { o.fields["LANDMASK"] = merge_plane(1, 4, 1); },
       "override LANDMASK shape (1, 4) differs from baseline (2, 2)"},
      {[](Fieldset& b, Fieldset&) { b.fields["SNOALB"] = merge_plane(4, 1, 1); },
       "baseline SNOALB shape (4, 1) differs from LANDMASK (2, 2)"},
      {[](Fieldset&, Fieldset& o) { o.fields["HGT_M"] = merge_stack(2, 2, 2, 1); },
       "field HGT_M is 3-D where a 2-D plane is required"},
      {[](Fieldset& b, Fieldset&) { b.fields["SOILTEMP"].values[1] = 0; },
       "merged high-resolution SOILTEMP is not a temperature on 1 land cell(s) of 2: range [0, 0] K outside "
       "170..400.  0 K is the geog soil_temperature fill, so this is a deep-soil source that did not decode over "
       "the land this domain resolves -- check the geog soil_temperature tile coverage for this footprint"},
      {[](Fieldset&, Fieldset& o) { o.fields["LANDUSEF"].values[3] = std::nan(""); },
       "merged high-resolution field LANDUSEF is non-finite"},
      {[](Fieldset&, Fieldset& o) { o.fields["SOILCTOP"].values[16 * 4 - 4] = std::nan(""); },
       "merged high-resolution field SOILCTOP is non-finite on 1 land cell(s) of 32 -- the high-resolution mask "
       "resolves land the source field does not cover"},
  };
  for (const auto& c : cases) {
    // Both sets are built anew for each case, so no mutation reaches the next one.
    auto b = merge_baseline(2, 2, land);
    auto o = merge_overrides(2, 2, land, 5);
    c.mutate(b, o);
    auto m = landbase::merge_all_overrides(b, o);
    ASSERT_FALSE(m) << c.want;
    EXPECT_EQ(m.error().message(), c.want);
  }
  // NaN deep-soil values over water are allowed and masked.
  auto b = merge_baseline(2, 2, land);
  // Cell 3 is water. The same NaN on cell 0 or 1 would sit on land, where SOILTEMP must lie within
  // 170..400.
  b.fields["SOILTEMP"].values[3] = std::nan("");
  auto m = landbase::merge_all_overrides(b, merge_overrides(2, 2, land, 5));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->fields.fields.at("SOILTEMP").values[3], 0.0);
}

TEST(Merge, NameHelpers) {
  EXPECT_EQ(landbase::format_name_list({"HGT_M", "SOILTEMP"}), "['HGT_M', 'SOILTEMP']");
  EXPECT_EQ(landbase::format_name_list({}), "[]");
  Fieldset s;
  s.fields["B"] = merge_plane(1, 1, 0);
  // B is present and drops out; the other two come back sorted, not in the order asked.
  EXPECT_EQ(landbase::missing_field_names(s, {"C", "B", "A"}), (std::vector<std::string>{"A", "C"}));
  auto r = landbase::require_2d_field(s, "Z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "field set has no field \"Z\"");
}

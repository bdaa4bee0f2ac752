// The WRF hour's bridge to the shared heavy recipe lane: assembly of the
// input records, refusals, and the grids and notes it adds to the hour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sk_reruraro/process/heavy.hpp"
#include "sk_reruraro/process/wrf_process.hpp"
#include "sk_reruraro/process/run.hpp"

namespace {

namespace sk = sk_reruraro;
using skarvel::CanonicalField;
using skarvel::FieldSelector;

// Marks the one cell without a value in the test sounding. The tests look it up with std::isnan,
// since a NaN never compares equal to itself.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// The four cells run row by row: cells 0 and 1 lie at 35.0 degrees north, cells 2 and 3 at 35.1.
// The plane sizes in these tests follow from this, for instance 5 levels x 4 cells = 20 values.
skarvel::LatLonGrid grid2x2() {
  auto shape = skarvel::GridShape::create(2, 2).value();
  return skarvel::LatLonGrid::create(shape, {35.0f, 35.0f, 35.1f, 35.1f}, {-97.0f, -96.9f, -97.0f, -96.9f}).value();
}

// Each plane is constant over the grid and gets the same Pressure selector whatever it holds, so
// only the name stored beside it tells the planes apart. The name passed here therefore has to be
// spelled exactly as the recipe inputs look it up.
void add_plane(sk::WrfHourFields& h, const std::string& name, float value, const char* units) {
  auto f = skarvel::SelectedField2D::create(FieldSelector::surface(CanonicalField::Pressure), units, h.grid,
                                            std::vector<float>(4, value))
               .value();
  h.canonical.emplace_back(name, std::move(f));
}

// Levels listed ascending as the sounding build packs them; the 1000 hPa
// level of column 3 lies below ground.
struct Sounding {
  std::uint16_t p;
  float t_k, td_k, u, v, gh;
};
const Sounding kLevels[] = {{300, 229.15f, 200.15f, 30, 5, 9600},
                            {500, 258.15f, 235.15f, 20, 8, 5800},
                            {700, 280.15f, 270.15f, 12, 10, 3100},
                            {850, 290.15f, 288.15f, 6, 8, 1500},
                            {1000, 300.15f, 296.15f, 2, 4, 110}};

// The member pointer picks one column of the level table, so the five volumes come out with the
// same levels in the same order, which the input assembly requires. Cell 3 is blanked at 1000 hPa
// in each of them.
sk::IsoVolume volume(const char* name, const char* units, float Sounding::*member) {
  sk::IsoVolume v{name, units, {}};
  for (const auto& l : kLevels) {
    std::vector<float> plane(4, l.*member);
    if (l.p == 1000) plane[3] = kNaNf;
    v.levels.emplace_back(l.p, std::move(plane));
  }
  return v;
}

// A complete hour that the input assembly accepts, and the starting point for the tests that
// damage it. The order of insertion matters: the refusal cases reach planes and volumes by index,
// with canonical[2] being temperature_2m, volumes[2] u_iso and volumes[4] height_iso.
sk::WrfHourFields full_hour() {
  sk::WrfHourFields h{grid2x2(), std::nullopt, {}, {}, {}, {}};
  add_plane(h, "orography", 300.0f, "m");
  add_plane(h, "surface_pressure", 97000.0f, "Pa");
  add_plane(h, "temperature_2m", 301.0f, "K");
  add_plane(h, "dewpoint_2m", 295.0f, "K");
  add_plane(h, "u_10m", 2.0f, "m/s");
  add_plane(h, "v_10m", 5.0f, "m/s");
  h.volumes.push_back(volume("temperature_iso", "K", &Sounding::t_k));
  h.volumes.push_back(volume("dewpoint_iso", "K", &Sounding::td_k));
  h.volumes.push_back(volume("u_iso", "m/s", &Sounding::u));
  h.volumes.push_back(volume("v_iso", "m/s", &Sounding::v));
  h.volumes.push_back(volume("height_iso", "m", &Sounding::gh));
  return h;
}

// Gives the refusal text, or an empty string when the inputs are accepted. A damaged hour that
// slips through therefore fails the comparison with its expected text instead of reading an error
// that does not exist.
std::string inputs_error(const sk::WrfHourFields& h) {
  auto r = sk::wrf_heavy_compute_inputs(h.grid, h.projection, h.canonical, h.volumes);
  return r ? std::string() : r.error();
}

// The volumes go in from 300 to 1000 hPa and come out from 1000 to 300, so index 0 is the first
// cell at 1000 hPa and index 3 the cell below ground there. 300.15 K becomes 27.0 degrees C, and
// the 296.15 K dewpoint at 1000 hPa gives a mixing ratio of about 0.017974 kg/kg.
TEST(WrfHeavyInputs, AssemblesBottomLevelFirst) {
  const auto h = full_hour();
  auto r = sk::wrf_heavy_compute_inputs(h.grid, h.projection, h.canonical, h.volumes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pressure.pressure_levels_hpa, (std::vector<double>{1000, 850, 700, 500, 300}));
  EXPECT_EQ(r->basis.levels, 5u);
  EXPECT_TRUE(r->basis.substituted.empty());
  EXPECT_FALSE(r->basis.note());
  ASSERT_EQ(r->pressure.temperature_c_3d.size(), 20u);
  EXPECT_NEAR(r->pressure.temperature_c_3d[0], 27.0, 1e-4);
  EXPECT_NEAR(r->pressure.qvapor_kgkg_3d[0], 0.017974, 1e-5);
  EXPECT_TRUE(std::isnan(r->pressure.qvapor_kgkg_3d[3]));
  EXPECT_TRUE(std::isnan(r->pressure.temperature_c_3d[3]));
  EXPECT_EQ(r->pressure.gh_m_3d[4], 1500.0);  // 850 hPa, first cell
  // The hour holds no CAPE or boundary-layer planes of its own, so these inputs stay unset instead
  // of being filled with zeros. The recipes that divide by a native CAPE depend on that difference
  // to be skipped.
  EXPECT_FALSE(r->surface.native_sbcape_jkg || r->surface.native_mlcape_jkg || r->surface.native_mucape_jkg ||
               r->surface.native_pblh_m);
  EXPECT_FALSE(r->surface.orog_is_proxy);
  EXPECT_FALSE(r->pressure.pressure_3d_pa);
  ASSERT_EQ(r->surface.q2_kgkg.size(), 4u);
  // e = 6.112 exp(17.67 Td / (Td + 243.5)), w = 0.622 e / (p - e) at 970 hPa.
  EXPECT_NEAR(r->surface.q2_kgkg[0], 0.0172581790, 1e-7);
}

// Each case has one refusal text, which is compared in full. Where an hour has more than one
// defect, the text shows which check comes first: with both orography and u_10m gone, the
// orography is the one named.
TEST(WrfHeavyInputs, RefusalsInCheckOrder) {
  struct Case {
    const char* what;
    std::function<void(sk::WrfHourFields&)> damage;
    std::string text;
  };
  auto drop = [](sk::WrfHourFields& h, std::string_view name) {
    std::erase_if(h.canonical, [&](const auto& c) { return c.first == name; });
  };
  const Case cases[] = {
      {"no surface pressure at all", [&](sk::WrfHourFields& h) { drop(h, "surface_pressure"); },
       "the heavy recipe inputs need the 'surface_pressure' plane (WRF PSFC); this hour stored neither it nor its "
       "'approx_surface_pressure' stand-in"},
      {"no orography, whatever else is missing",
       [&](sk::WrfHourFields& h) {
         drop(h, "orography");
         drop(h, "u_10m");
       },
       "the heavy recipe inputs need the 'orography' plane (the WRF terrain field)"},
      {"short plane", [](sk::WrfHourFields& h) { h.canonical[2].second.values.resize(3); },
       "the 'temperature_2m' plane has 3 values for a 4-cell grid"},
      {"missing volume", [](sk::WrfHourFields& h) { h.volumes.erase(h.volumes.begin() + 2); },
       "the heavy recipe inputs need the 'u_iso' isobaric volume, which the sounding volume build produces"},
      {"one level",
       [](sk::WrfHourFields& h) {
         // Cutting all the volumes alike leaves each with its 300 hPa level, so the level sets
         // still agree and the refusal can come only from the count.
         for (auto& v : h.volumes) v.levels.resize(1);
       },
       "the heavy recipe inputs need at least two isobaric levels, this hour has 1"},
      {"levels in another order",
       [](sk::WrfHourFields& h) { std::swap(h.volumes[2].levels[0], h.volumes[2].levels[1]); },
       "the 'u_iso' volume's levels differ from 'temperature_iso'; the heavy recipe inputs need one shared level set"},
      {"short level plane", [](sk::WrfHourFields& h) { h.volumes[4].levels[3].second.resize(2); },
       "the 'height_iso' 850 hPa plane has 2 values for a 4-cell grid"},
  };
  // A fresh hour for each case keeps one case's damage out of the next. The hour is then used a
  // second time to check that a refusal adds a single note and no derived grid.
  for (const auto& c : cases) {
    auto h = full_hour();
    c.damage(h);
    EXPECT_EQ(inputs_error(h), c.text) << c.what;
    // In the hour the same text becomes the one unavailable note.
    sk::WrfProcessOptions options;
    sk::push_shared_heavy_recipe_grids(h, options, {});
    ASSERT_EQ(h.notes.size(), 1u) << c.what;
    EXPECT_EQ(h.notes[0], "shared heavy (ECAPE) recipe grids unavailable: " + c.text);
    EXPECT_TRUE(h.derived.empty());
  }
}

TEST(WrfHeavyInputs, StandInsAreNamedInOrder) {
  auto h = full_hour();
  for (auto& c : h.canonical) {
    if (c.first == "temperature_2m") c.first = "approx_temperature_2m";
    if (c.first == "dewpoint_2m") c.first = "approx_dewpoint_2m";
  }
  auto r = sk::wrf_heavy_compute_inputs(h.grid, h.projection, h.canonical, h.volumes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->basis.substituted, (std::vector<std::string>{"approx_temperature_2m", "approx_dewpoint_2m"}));
  EXPECT_EQ(*r->basis.note(),
            "shared heavy (ECAPE) recipe grids computed from lowest-model-level surface stand-ins for "
            "approx_temperature_2m, approx_dewpoint_2m: this file carries no true 2 m / 10 m plane for them");
  sk::WrfProcessOptions options;
  options.heavy_ecape = true;
  sk::push_shared_heavy_recipe_grids(h, options, {});
  ASSERT_GE(h.notes.size(), 2u);
  EXPECT_EQ(h.notes[0], *r->basis.note());
  EXPECT_TRUE(h.notes[1].starts_with("shared heavy (ECAPE) recipe grids added from 5 isobaric levels: ")) << h.notes[1];
}

// Three reasons keep a recipe grid out of the hour here: it is already stored (mlecape), the
// options skip it (sbncape), or it needs a native CAPE the hour lacks (the three native ratios).
// The other slugs checked below must arrive.
TEST(WrfHeavyGrids, HourGainsTheGridsItLacks) {
  auto h = full_hour();
  // The hour already stores one of the slugs: it keeps its own plane.
  h.derived.push_back({"mlecape", "J/kg", std::vector<float>(4, 7.0f)});
  sk::WrfProcessOptions options;
  options.heavy_ecape = true;
  options.skip = {"sbncape"};
  std::vector<std::string> lines;
  sk::push_shared_heavy_recipe_grids(h, options, [&](std::string s) { lines.push_back(std::move(s)); });
  ASSERT_EQ(
      lines,
      (std::vector<std::string>{"computing the shared heavy (ECAPE) recipe grids morvent carries no diagnostic for"}));
  std::vector<std::string> names;
  for (const auto& d : h.derived) names.push_back(d.name);
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  for (auto n : {"sbecape", "muecape", "sbecin", "mlecin", "sb_ecape_derived_cape_ratio", "ml_ecape_derived_cape_ratio",
                 "mu_ecape_derived_cape_ratio"})
    EXPECT_TRUE(has(n)) << n;
  EXPECT_FALSE(has("sbncape"));
  // One entry under this name, still first and still holding 7.0, shows that the computed plane
  // neither replaced the stored one nor was appended beside it.
  EXPECT_EQ(std::count(names.begin(), names.end(), "mlecape"), 1);
  EXPECT_EQ(h.derived[0].values[0], 7.0f);
  for (auto n : {"sb_ecape_native_cape_ratio", "ml_ecape_native_cape_ratio", "mu_ecape_native_cape_ratio"})
    EXPECT_FALSE(has(n)) << n;
  std::size_t added = 0, skipped = 0;
  for (const auto& note : h.notes) {
    if (note.starts_with("shared heavy (ECAPE) recipe grids added from 5 isobaric levels: ")) {
      ++added;
      EXPECT_EQ(note.find("mlecape,"), std::string::npos) << note;
      EXPECT_EQ(note.find("sbncape"), std::string::npos) << note;
    }
    if (note.starts_with("heavy recipe '")) {
      ++skipped;
      EXPECT_NE(note.find("_native_cape_ratio' skipped: "), std::string::npos) << note;
      EXPECT_NE(note.find("native"), std::string::npos) << note;
    }
  }
  // One summary note for the added grids, and one skip note for each of the surface-based,
  // mixed-layer and most-unstable native ratios.
  EXPECT_EQ(added, 1u);
  EXPECT_EQ(skipped, 3u);
}

// An hour without a single volume gets its own text, unlike an hour that lacks one named volume.
// It is turned away before the progress line is sent, so nobody is told of a computation that does
// not start.
TEST(WrfHeavyGrids, NoVolumesOneNoteNoProgress) {
  auto h = full_hour();
  h.volumes.clear();
  int lines = 0;
  sk::push_shared_heavy_recipe_grids(h, sk::WrfProcessOptions{}, [&](std::string) { ++lines; });
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(h.notes, (std::vector<std::string>{"shared heavy (ECAPE) recipe grids unavailable: this hour has no "
                                               "isobaric sounding volumes for the parcel columns"}));
  EXPECT_TRUE(h.derived.empty());
}

}  // namespace

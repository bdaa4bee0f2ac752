// The derived lane's settings, contour pass and panels, and the render of a
// stored hour's derived products from a store filled with the WRF sample.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "image/png.hpp"
#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel_render/map/projection.hpp"
#include "skarvel_render/panel/chrome_layout.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/color/weather.hpp"
#include "support/label_marker.hpp"
#include "support/shared_store.hpp"
#include "support/store_fields.hpp"
#include "support/wrf_store_writer.hpp"
#include "test_support.hpp"
#include "test_support/pool_slots.hpp"
#include "test_support/threadless_child.hpp"

namespace skarvel::products {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;

// ---------------------------------------------------------------- settings

TEST(DerivedSettings, ThreadCount) {
  // The derived variable wins whenever it is set, even if it can't be used: "0", "word" and the
  // empty string give the default of 4 and do not fall through to the render variable's 6 or 2. A
  // leading plus is accepted, and a number too large to hold counts as unusable. The result is
  // then held to the jobs and the processors, but never below 1, so 6 threads for 4 jobs become 4,
  // and zero processors or zero jobs still give 1.
  struct Case {
    std::optional<std::string> derived;
    std::optional<std::string> render;
    std::size_t jobs;
    std::size_t processors;
    std::size_t expected;
  };
  const Case cases[] = {
      {"8", std::nullopt, 1, 8, 1},
      {"0", "6", 10, 8, 4},
      {"word", "6", 10, 8, 4},
      {std::nullopt, "+3", 10, 8, 3},
      {std::nullopt, std::nullopt, 10, 8, 4},
      {std::nullopt, std::nullopt, 10, 1, 1},
      {std::nullopt, std::nullopt, 3, 8, 3},
      {" 4", std::nullopt, 10, 8, 4},
      {"+", std::nullopt, 10, 8, 4},
      {"", "2", 10, 8, 4},
      {"99999999999999999999999", std::nullopt, 10, 8, 4},
      {"6", std::nullopt, 10, 0, 1},
      {"6", std::nullopt, 4, 8, 4},
      {std::nullopt, std::nullopt, 0, 8, 1},
  };
  for (const Case& c : cases) {
    // Both variables are set or cleared for each row, so neither a value from the outer
    // environment nor one from the row before can decide the result.
    EnvGuard a("SKARVEL_DERIVED_RENDER_THREADS", c.derived);
    EnvGuard b("SKARVEL_RENDER_THREADS", c.render);
    EXPECT_EQ(derived_render_thread_count_for(c.jobs, c.processors), c.expected)
        << c.derived.value_or("<unset>") << " " << c.render.value_or("<unset>") << " " << c.jobs;
  }
}

// The derived render's pool: as many threads as its width, named
// "skarvel-derived-render-" and their index from 0, that render every job
// while the calling thread waits; the default width is that of six jobs
// without settings.
TEST(DerivedSettings, PoolThreadsCarryTheirIndexFromZero) {
  EnvGuard a("SKARVEL_DERIVED_RENDER_THREADS", std::nullopt);
  EnvGuard b("SKARVEL_RENDER_THREADS", std::nullopt);
  EXPECT_EQ(derived_render_thread_name(12), "skarvel-derived-render-12");
  for (std::size_t width : {std::size_t{1}, std::size_t{3}, derived_render_thread_count(6)}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const auto pool = derived_render_pool(width);
    ASSERT_EQ(pool->width(), width);
    const auto seen = test_support::pool_slot_names(*pool, width);
    EXPECT_EQ(seen.names, test_support::slot_names("skarvel-derived-render-", width));
    // The calling thread must not take jobs itself, or one panel would be rendered on a thread
    // without the pool's name.
    EXPECT_FALSE(seen.caller_ran);
  }
}

TEST(DerivedSettings, LevelLadder) {
  // The upper end is exclusive, which is why callers pass a stop slightly beyond the last level
  // they want. From 0 to 41 by 4 ends at 40 with 11 levels, while a stop of 40 ends at 36 with 10.
  const auto a = level_ladder(0, 41, 4);
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(a.back(), 40.0);
  const auto b = level_ladder(0, 40, 4);
  ASSERT_EQ(b.size(), 10u);
  EXPECT_EQ(b.back(), 36.0);
  const auto d = level_ladder(0, 2501, 100);
  ASSERT_EQ(d.size(), 26u);
  EXPECT_EQ(d.back(), 2500.0);
  // A span without length, a zero step and an infinite stop all give an empty ladder, not an
  // endless loop or an error.
  EXPECT_TRUE(level_ladder(5, 5, 1).empty());
  EXPECT_TRUE(level_ladder(0, 10, 0).empty());
  EXPECT_TRUE(level_ladder(0, std::numeric_limits<double>::infinity(), 1).empty());
}

TEST(DerivedSettings, FileTagsAndDatasetIds) {
  // The tag brings its own leading underscore, so an empty result can be appended to a file name
  // as it is. Runs of other characters shrink to one underscore and are dropped at the ends: " My
  // Run #2 " gives "_my_run_2". Dots stay, accented letters vanish, and the three-byte em space
  // counts as a separator. The literals are split where the next letter is a hex digit that would
  // extend the escape.
  const std::pair<std::optional<std::string>, std::string> tags[] = {
      {std::nullopt, ""},
      {" My Run #2 ", "_my_run_2"},
      {"---", ""},
      {"\xC3\x9An\xC3\xAD"
       "code",
       "_ncode"},
      {"a\xE2\x80\x83"
       "b",
       "_a_b"},
      {"Run.v2-", "_run.v2"},
  };
  for (const auto& [in, out] : tags) EXPECT_EQ(file_tag_slug(in), out) << in.value_or("<none>");
  // An id is a "d" followed by digits, and it must end at the end of the text, an underscore or a
  // hyphen. "d612_x" gives "d612", whereas "d12a" gives nothing because a letter follows the
  // digits.
  const std::pair<std::string, std::optional<std::string>> ids[] = {
      {"d612005_wrf2d", "d612005"}, {"d612005", "d612005"}, {"d612_x", "d612"},     {"d612-hist", "d612"},
      {"data_2020", std::nullopt},  {"d", std::nullopt},    {"d12a", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [in, out] : ids) EXPECT_EQ(source_dataset_id(in), out) << in;
}

TEST(DerivedSettings, PanelTitles) {
  // The suffix variable is cleared first, since a value from the outer environment could change
  // the titles compared below.
  EnvGuard suffix("SKARVEL_TITLE_SUFFIX", std::nullopt);
  DerivedStoreRenderRequest r;
  r.model = ModelId::Hrrr;
  EXPECT_EQ(derived_panel_title("SBCAPE", r), "SBCAPE");
  r.model = ModelId::WrfGdex;
  EXPECT_EQ(derived_panel_title("SBCAPE", r), "SBCAPE (d612005)");
  // A local WRF source removes the dataset label altogether, even though the second source name
  // holds a usable id.
  r.source_name_a = "LOCAL_WRF_NETCDF";
  r.source_name_b = "d999_x";
  EXPECT_EQ(derived_panel_title("SBCAPE", r), "SBCAPE");
  // The first source name with an id decides: "d084001-wrf" hides the second name's d999, and
  // "archive" has no id, so d999 is used below.
  r.source_name_a = "d084001-wrf";
  EXPECT_EQ(derived_panel_title("SBCAPE", r), "SBCAPE (d084001)");
  r.source_name_a = "archive";
  EXPECT_EQ(derived_panel_title("SBCAPE", r), "SBCAPE (d999)");
  r.title_label = DerivedTitleLabel{false, std::string("  Case 7 ")};
  EXPECT_EQ(derived_panel_title("DCAPE", r), "DCAPE (Case 7)");
  // An explicit label replaces the dataset id and is trimmed. A blank one leaves the bare title
  // and does not fall back to d999, which the source names would still give.
  r.title_label = DerivedTitleLabel{false, std::string("   ")};
  EXPECT_EQ(derived_panel_title("DCAPE", r), "DCAPE");
}

TEST(DerivedSettings, FileNamesAndCropPad) {
  DerivedStoreRenderRequest r;
  r.model = ModelId::Hrrr;
  r.cycle_date = "20240501";
  r.forecast_hour = 12;
  r.domain_slug = "conus";
  // The cycle hour is written without padding, "6z", while the forecast hour is padded to three
  // digits, "f012". The cleaned file tag comes last, after the product slug.
  EXPECT_EQ(derived_file_name(r, 6, "srh_0_1km"), "skarvel_hrrr_20240501_6z_f012_conus_srh_0_1km.png");
  r.model = ModelId::RrfsA;
  r.file_tag = " Test A ";
  EXPECT_EQ(derived_file_name(r, 18, "dcape"), "skarvel_rrfs_a_20240501_18z_f012_conus_dcape_test_a.png");
  struct Case {
    std::optional<std::string> env;
    GeoBounds b;
    std::size_t pad;
  };
  // Bounds are listed west, east, south, north. The box 8 degrees wide and 10 high gets a pad of
  // 192 cells; the box 22 degrees wide and the one only 2 degrees high get 2. "0", "word" and "-5"
  // are ignored and leave the box's own pad in force, whereas "+40" replaces it.
  const Case cases[] = {
      {std::nullopt, {-122, -114, 32, 42}, 192}, {std::nullopt, {-122, -100, 32, 42}, 2},
      {"0", {-122, -114, 32, 42}, 192},          {"word", {-122, -100, 32, 42}, 2},
      {"-5", {-122, -114, 32, 42}, 192},         {"+40", {-122, -100, 32, 42}, 40},
      {std::nullopt, {-122, -114, 32, 34}, 2},
  };
  for (const Case& c : cases) {
    EnvGuard g("SKARVEL_STORE_RENDER_PROJECTED_CROP_PAD_CELLS", c.env);
    EXPECT_EQ(store_render_crop_pad(c.b), c.pad) << c.env.value_or("<unset>") << " " << c.b.east;
  }
}

// ---------------------------------------------------------------- contour pass

TEST(DerivedContourPass, ThinningToTheTickStep) {
  // Thinning keeps every n-th level, where n is the tick step over the level spacing, rounded up.
  // A tick of 250 over a spacing of 100 gives n = 3, so 0, 300, 600 and so on remain, and 125
  // gives n = 2. The level passed as third argument, 500, and the last level, 2500, stay even when
  // they fall between the kept ones.
  const auto dcape = level_ladder(0, 2501, 100);
  EXPECT_EQ(thin_levels_to_tick(dcape, 250, 500),
            (std::vector<double>{0, 300, 500, 600, 900, 1200, 1500, 1800, 2100, 2400, 2500}));
  EXPECT_EQ(thin_levels_to_tick(dcape, 125, 500),
            (std::vector<double>{0, 200, 400, 500, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000, 2200, 2400, 2500}));
  const auto li = level_ladder(-12, 12.5, 1);
  EXPECT_EQ(thin_levels_to_tick(li, 1, std::nullopt), li);
  // With only two levels there is nothing to drop, and a tick step that is infinite or zero leaves
  // the ladder whole.
  EXPECT_EQ(thin_levels_to_tick({0, 10}, 1, std::nullopt), (std::vector<double>{0, 10}));
  EXPECT_EQ(thin_levels_to_tick(dcape, std::numeric_limits<double>::infinity(), 500), dcape);
  EXPECT_EQ(thin_levels_to_tick(dcape, 0.0, 500), dcape);
}

// Builds a request whose field has both a geographic grid and a regular projected mesh, stored row
// by row with x running fastest. The values must number nx * ny to match the two.
render::RenderRequest projected_request(std::vector<float> values, std::size_t nx, std::size_t ny) {
  render::RenderRequest r;
  auto shape = GridShape::create(nx, ny);
  std::vector<float> lat(nx * ny), lon(nx * ny);
  std::vector<double> x(nx * ny), y(nx * ny);
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = 35.0f + 0.1f * static_cast<float>(j);
      lon[j * nx + i] = -100.0f + 0.1f * static_cast<float>(i);
      x[j * nx + i] = 1000.0 * static_cast<double>(i);
      y[j * nx + i] = 1000.0 * static_cast<double>(j);
    }
  }
  r.field = render::MapField{"f", "u", *LatLonGrid::create(*shape, lat, lon), std::move(values)};
  // The extent runs through the outermost points, so it spans nx - 1 and ny - 1 steps of 1000, not
  // nx and ny.
  r.projected_domain = render::ProjectedDomain{x, y, 0.0, 1000.0 * (nx - 1), 0.0, 1000.0 * (ny - 1)};
  return r;
}

TEST(DerivedContourPass, ModesAndLayers) {
  // Each row climbs from 0 to 2900 in steps of 100, so the field crosses the whole DCAPE ladder,
  // which ends at 2500.
  std::vector<float> v(30 * 20);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i % 30) * 100);
  // These modes must leave the request exactly as it was and report no time spent, so the usual
  // drawing of the field still has its values.
  for (std::uint8_t mode : {0, 2, 7}) {
    auto req = projected_request(v, 30, 20);
    auto r = apply_derived_contour_pass(DerivedRecipe::Dcape, req, mode, 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ran);
    EXPECT_EQ(r->elapsed_ms, 0u);
    EXPECT_TRUE(req.basemap_over.empty());
    EXPECT_EQ(req.field.values, v);
  }
  // Mode 1 without an overlay leaves the request.
  auto li = projected_request(v, 30, 20);
  li.colorbar_tick_step = 1.0;
  ASSERT_TRUE(apply_derived_contour_pass(DerivedRecipe::LiftedIndex, li, 1, 1).has_value());
  EXPECT_TRUE(li.basemap_over.empty());
  // Mode 1 with the DCAPE overlay: thinned scale, tick step and lines.
  auto dc = projected_request(v, 30, 20);
  auto r = apply_derived_contour_pass(DerivedRecipe::Dcape, dc, 1, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ran);
  ASSERT_TRUE(std::holds_alternative<render::ColorScale>(dc.color_scale));
  // These are the levels that thinning by a tick of 250 with 500 kept gives, which shows that the
  // pass takes the overlay's ladder and not the request's own scale.
  EXPECT_EQ(std::get<render::ColorScale>(dc.color_scale).levels,
            (std::vector<double>{0, 300, 500, 600, 900, 1200, 1500, 1800, 2100, 2400, 2500}));
  EXPECT_EQ(dc.colorbar_tick_step, 250.0);
  ASSERT_FALSE(dc.basemap_over.empty());
  EXPECT_EQ(dc.basemap_over.front().color, (render::Rgba{70, 40, 20, 215}));
  EXPECT_FALSE(dc.polygons.empty());
  // The filled polygons now carry the colours, so each cell of the field is blanked to NaN. Values
  // left in place would be there to be drawn a second time.
  for (float x : dc.field.values) ASSERT_TRUE(std::isnan(x));
  // Mode 3 without an overlay uses the request's own scale and tick.
  auto own = projected_request(v, 30, 20);
  own.color_scale =
      render::ColorScale{std::nullopt, level_ladder(-12, 12.5, 1), {render::Rgba{1, 2, 3, 255}}, render::Extend::Both};
  own.colorbar_tick_step = 1.0;
  ASSERT_TRUE(apply_derived_contour_pass(DerivedRecipe::LiftedIndex, own, 3, 1).has_value());
  // The ladder has 25 levels, from -12 to 12, and a tick of 1 equals their spacing, so none is
  // thinned away.
  EXPECT_EQ(std::get<render::ColorScale>(own.color_scale).levels.size(), 25u);
  EXPECT_FALSE(own.polygons.empty());
  EXPECT_TRUE(own.basemap_over.empty());
  for (float x : own.field.values) ASSERT_TRUE(std::isnan(x));
  // A projected grid that does not match the field fails with the renderer's error.
  auto bad = projected_request(v, 30, 20);
  // Ten x positions against a field of 600 cells: the mismatch has to come back as an error and
  // must not be read past its end.
  bad.projected_domain->x.resize(10);
  EXPECT_FALSE(apply_derived_contour_pass(DerivedRecipe::Dcape, bad, 1, 1).has_value());
}

// ---------------------------------------------------------------- panels

TEST(DerivedPanels, BarbStrides) {
  // Each point sits at 0.5 in a window from 0 to 1, so the whole grid counts as visible and the
  // strides depend on its size alone.
  const auto all_in = [](std::size_t nx, std::size_t ny) {
    std::vector<double> x(nx * ny, 0.5), y(nx * ny, 0.5);
    return derived_barb_strides(nx, ny, x, y, 0.0, 1.0, 0.0, 1.0);
  };
  // The pairs fit a column stride of nx / 30 and a row stride of ny / 18, rounded up and at least
  // 3. For 1799 by 1059 that is 59.97 and 58.8, so 60 and 59; for 60 by 40 it would be 2 and 3,
  // and the lower limit lifts the 2 to 3.
  EXPECT_EQ(all_in(1799, 1059), (std::pair<std::uint32_t, std::uint32_t>{60, 59}));
  EXPECT_EQ(all_in(60, 40), (std::pair<std::uint32_t, std::uint32_t>{3, 3}));
  // Both strides past their caps (130 and 100 before capping): a grid just
  // beyond them shows the caps as well as a far larger one.
  EXPECT_EQ(all_in(3900, 1800), (std::pair<std::uint32_t, std::uint32_t>{128, 96}));
  // No point lies inside the window here, and the strides fall back to the smallest pair instead
  // of failing or becoming zero.
  std::vector<double> out(100, 5.0);
  EXPECT_EQ(derived_barb_strides(10, 10, out, out, 0, 1, 0, 1), (std::pair<std::uint32_t, std::uint32_t>{3, 3}));
}

// Owns what a panel is built from. The inputs made by inputs_for hold pointers into it, so it has
// to outlive them and must not be moved in between.
struct PanelFixture {
  LatLonGrid grid;
  ProjectedMapFrame frame;
  ComputedDerivedSlots slots;
  GeoBounds bounds{-101.0, -97.0, 34.0, 38.0};
};

PanelFixture panel_fixture() {
  PanelFixture f;
  const std::size_t nx = 24, ny = 20;
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      // The grid reaches from 34.0 to 37.8 north and from -101 to about -97.1 east, so it nearly
      // fills the fixture's bounds without passing them.
      lat[j * nx + i] = 34.0f + 0.2f * static_cast<float>(j);
      lon[j * nx + i] = -101.0f + 0.17f * static_cast<float>(i);
    }
  f.grid = *LatLonGrid::create(*GridShape::create(nx, ny), lat, lon);
  // The builder gets a copy of the box, so the fixture's own bounds stay as requested whatever the
  // builder does with its argument.
  GeoBounds box = f.bounds;
  auto frame = build_map_frame(f.grid.lat_deg, f.grid.lon_deg, LambertConformal{30, 60, -98}, box, 1.3);
  EXPECT_TRUE(frame.has_value()) << frame.error();
  f.frame = std::move(*frame);
  for (DerivedRecipe r : all_derived_recipes()) {
    if (is_heavy_recipe(r)) continue;
    std::vector<double> v(nx * ny);
    // The values repeat from 0 to 36, so each plane varies and every cell is finite. They are not
    // meant to be realistic for the recipe.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 37);
    (void)store_computed_slot(f.slots, r, std::move(v));
  }
  // The wind slot is filled by its index because it is an input to theta-e rather than a recipe's
  // own plane. Its partner, the v wind, stays empty on purpose: one test below expects the error
  // for it, and another fills it in itself.
  f.slots.slots[SLOT_SURFACE_U10] = std::vector<double>(nx * ny, 5.0);
  return f;
}

// Fills in the parts that are the same for each recipe. Grid, frame and slots are passed by
// address, so calling this with a temporary fixture would leave dangling pointers.
DerivedPanelInputs inputs_for(const PanelFixture& f, DerivedRecipe r) {
  DerivedPanelInputs in;
  in.recipe = r;
  in.grid = &f.grid;
  in.frame = &f.frame;
  in.bounds = f.bounds;
  in.cycle_date = "20240501";
  in.cycle_hour = 12;
  in.forecast_hour = 6;
  in.model = ModelId::Hrrr;
  in.slots = &f.slots;
  return in;
}

// The stored-grid route (the ECAPE class) draws the frame's land and water
// under its field, sharing the frame's fills; a derived recipe panel draws
// the frame's linework over its field and no fills.
TEST(DerivedPanels, StoredGridPanelsCarryTheFramesFillsRecipePanelsDoNot) {
  PanelFixture f = panel_fixture();
  GeoBounds box = f.bounds;
  // The ring reaches one degree beyond the bounds on each side, so the fill covers the whole
  // frame. It is closed by repeating its first point.
  const render::LonLatRing land{{-102, 33}, {-96, 33}, {-96, 39}, {-102, 39}, {-102, 33}};
  const std::vector<render::BasemapFillLayer> fills{
      {{{land}}, render::Rgba{238, 237, 230, 255}, render::BasemapFillKind::land}};
  const render::BasemapLineLayer coast{
      {{{-101.5, 35.0}, {-97.5, 37.0}}}, render::Rgba{0, 0, 0, 255}, 1, render::BasemapLineKind::coast};
  auto frame = build_map_frame(f.grid.lat_deg, f.grid.lon_deg, LambertConformal{30, 60, -98}, box, 1.3, {coast}, fills);
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_TRUE(frame->frame.polygons);
  f.frame = std::move(*frame);
  // The inputs are made only after the new frame has been moved into the fixture, so both routes
  // below draw from the frame that has fills and a coast.
  auto panel = compute_derived_fields(inputs_for(f, DerivedRecipe::Sbcape));
  ASSERT_TRUE(panel) << panel.error();
  EXPECT_FALSE(panel->request.basemap_polygons);
  EXPECT_FALSE(panel->request.basemap_over.empty());
  // The plane is sized 24 * 20 to match the grid made in panel_fixture; a change to either size
  // has to be made in both places.
  const SevereGrid ecape = new_severe_grid(SevereGridKind::Sbcape, "J/kg", std::vector<double>(24 * 20, 100.0));
  auto heavy = build_direct_render_request(f.grid, f.frame, ecape, 640, 480, "run", "source: test");
  ASSERT_TRUE(heavy) << heavy.error().message();
  EXPECT_EQ(heavy->basemap_polygons, f.frame.frame.polygons);
  EXPECT_FALSE(heavy->basemap_over.empty());
}

TEST(DerivedPanels, EveryLightRecipeBuildsButThetaEWithoutItsVWind) {
  EnvGuard suffix("SKARVEL_TITLE_SUFFIX", std::nullopt);
  const PanelFixture f = panel_fixture();
  for (DerivedRecipe r : all_derived_recipes()) {
    auto p = compute_derived_fields(inputs_for(f, r));
    // A heavy recipe is refused here even though its inputs are otherwise complete, since this
    // function builds light panels only.
    if (is_heavy_recipe(r)) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error(), "heavy derived recipe '" + std::string(derived_recipe_slug(r)) +
                               "' must render through the cropped ECAPE path");
      continue;
    }
    // The fixture holds theta-e's own plane and the u wind, so the missing v wind is the first
    // thing the builder can complain about. The message names the slot as well as the recipe.
    if (r == DerivedRecipe::ThetaE2m10mWinds) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error(),
                "derived field 'surface_v10_ms' was not computed for requested recipe 'theta_e_2m_10m_winds'");
      continue;
    }
    ASSERT_TRUE(p.has_value()) << derived_recipe_slug(r) << ": " << p.error();
    EXPECT_EQ(p->slug, derived_recipe_slug(r));
    EXPECT_EQ(p->request.title, std::string(derived_recipe_title(r)));
    // The valid time is the cycle plus the forecast hour: 12Z on 05/01 plus 6 hours is 18Z on the
    // same day.
    EXPECT_EQ(p->request.subtitle_left, "Init 05/01 12Z | F006 | Valid 05/01 18Z | HRRR");
    EXPECT_EQ(p->request.subtitle_right, "source: aws");
    EXPECT_EQ(p->request.discretize.map_subdivisions, 4u);
    EXPECT_EQ(p->field.values.size(), f.grid.lat_deg.size());
  }
}

TEST(DerivedPanels, ScalesTicksChromeAndTexts) {
  EnvGuard suffix("SKARVEL_TITLE_SUFFIX", std::nullopt);
  PanelFixture f = panel_fixture();
  // With the v wind added to the fixture's u wind, theta-e can be built and join the table below.
  f.slots.slots[SLOT_SURFACE_V10] = std::vector<double>(f.grid.lat_deg.size(), -5.0);
  struct Case {
    DerivedRecipe r;
    std::optional<double> tick;
    std::uint8_t chrome;
    std::size_t levels;  // 0: a named scale
    const char* units;
  };
  // The level counts follow from the ladders: DCAPE from 0 to 2500 by 100 has 26 levels, and the
  // lifted index from -12 to 12 by 1 has 25. A row without a tick expects the request to carry
  // none, which differs from a tick of zero.
  const Case cases[] = {
      {DerivedRecipe::Dcape, 250, 3, 26, "J/kg"},
      {DerivedRecipe::ThetaE2m10mWinds, 8, 1, 26, "K"},
      {DerivedRecipe::Vpd2m, 4, 0, 21, "hPa"},
      {DerivedRecipe::DewpointDepression2m, 8, 0, 11, "degC"},
      {DerivedRecipe::Wetbulb2m, 5, 0, 201, "degC"},
      {DerivedRecipe::FireWeatherComposite, 20, 3, 11, "index"},
      {DerivedRecipe::ApparentTemperature2m, std::nullopt, 0, 0, "degC"},
      {DerivedRecipe::HeatIndex2m, 5, 0, 17, "degC"},
      {DerivedRecipe::WindChill2m, 5, 0, 15, "degC"},
      {DerivedRecipe::LiftedIndex, 1, 3, 25, "degC"},
      {DerivedRecipe::LapseRate03km, 1, 3, 71, "degC/km"},
      {DerivedRecipe::BulkShear06km, 5, 3, 17, "kt"},
      {DerivedRecipe::TemperatureAdvection700mb, 1, 1, 25, "degC/hr"},
      {DerivedRecipe::Sbcape, 500, 3, 0, "J/kg"},
      {DerivedRecipe::Sbcin, 50, 3, 0, "J/kg"},
      {DerivedRecipe::Sblcl, 500, 3, 0, "m"},
      {DerivedRecipe::Srh01km, 50, 3, 0, "m^2/s^2"},
      {DerivedRecipe::Ehi03km, 1, 3, 0, "dimensionless"},
      {DerivedRecipe::StpFixed, 1, 3, 0, "dimensionless"},
      {DerivedRecipe::ScpMu03km06kmProxy, 5, 3, 0, "dimensionless"},
  };
  for (const Case& c : cases) {
    auto p = compute_derived_fields(inputs_for(f, c.r));
    ASSERT_TRUE(p.has_value()) << p.error();
    const auto& q = p->request;
    EXPECT_EQ(q.colorbar_tick_step, c.tick) << derived_recipe_slug(c.r);
    EXPECT_EQ(q.chrome_preset, c.chrome) << derived_recipe_slug(c.r);
    EXPECT_EQ(q.field.units, c.units);
    // Rows with a count of 0 skip this check, so for them only the tick, the chrome preset and the
    // units are compared.
    if (c.levels > 0) {
      ASSERT_TRUE(std::holds_alternative<render::ColorScale>(q.color_scale)) << derived_recipe_slug(c.r);
      EXPECT_EQ(std::get<render::ColorScale>(q.color_scale).levels.size(), c.levels) << derived_recipe_slug(c.r);
    }
  }
  // The SBCAPE scale is the CAPE palette's.
  auto sb = compute_derived_fields(inputs_for(f, DerivedRecipe::Sbcape));
  // The panel's levels are compared with the palette's own, so a change to the palette does not
  // need a second edit here.
  EXPECT_EQ(std::get<render::ColorScale>(sb->request.color_scale).levels,
            render::color_scale_for_palette(render::NamedScale::Cape).levels);
  // Theta-e carries black barbs in knots.
  auto te = compute_derived_fields(inputs_for(f, DerivedRecipe::ThetaE2m10mWinds));
  ASSERT_EQ(te->request.wind_barbs.size(), 1u);
  // The slot holds metres per second and the barbs are drawn in knots, so the stored 5.0 becomes
  // about 9.72.
  EXPECT_FLOAT_EQ(te->request.wind_barbs[0].u[0], static_cast<float>(5.0 * 1.9438445));
  EXPECT_EQ(te->request.wind_barbs[0].color, (render::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(te->title, "2 m Theta-e, 10 m Wind");
  // Model wrf: the dataset label.
  auto in = inputs_for(f, DerivedRecipe::Sbcape);
  // The inputs name no source, so the label is the default dataset id of this model, just as in
  // the title test above.
  in.model = ModelId::WrfGdex;
  EXPECT_EQ(compute_derived_fields(in)->request.title, "SBCAPE (d612005)");
  // A near-global box smooths with 8, 5, 8.
  struct Box {
    GeoBounds b;
    std::uint64_t subdivisions;
  };
  // Both spans have to be near-global for the higher smoothing. All longitudes with only 20 to 60
  // north, or 80 south to 80 north over 70 degrees of longitude, keep the usual 4.
  for (const Box& b : {Box{{-180, 180, -80, 80}, 8}, Box{{-180, 180, 20, 60}, 4}, Box{{-130, -60, -80, 80}, 4}}) {
    auto g = inputs_for(f, DerivedRecipe::Vpd2m);
    g.bounds = b.b;
    auto p = compute_derived_fields(g);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->request.discretize.map_subdivisions, b.subdivisions);
  }
  // A missing plane names its slot and recipe.
  PanelFixture empty = panel_fixture();
  // Slot 9 is the plane of vpd_2m. Clearing it gives an error that uses the slot's name, which
  // carries the unit, and the recipe's slug.
  empty.slots.slots[9].reset();
  auto miss = compute_derived_fields(inputs_for(empty, DerivedRecipe::Vpd2m));
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error(), "derived field 'vpd_2m_hpa' was not computed for requested recipe 'vpd_2m'");
}

// ---------------------------------------------------------------- store render

struct DerivedSampleRun {
  fs::path root;
  testing::StoredDerivedHour hour;
};

// The store of the WRF sample, shared read only by the test processes.
const DerivedSampleRun& derived_sample_run() {
  // A function-local static is filled once per process, on first use, so the store is opened and
  // the hour loaded only one time for all the tests that ask for it. They get a const reference
  // and copy whatever they want to change.
  static const DerivedSampleRun run = [] {
    DerivedSampleRun r;
    auto root =
        testing::shared_wrf_store(fs::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc",
                                  fs::path(TESSOR_BINARY_DIR) / "skarvel_products_sample_stores", "20240501_12z");
    EXPECT_TRUE(root) << root.error();
    if (root) r.root = *root;
    auto hour = testing::load_stored_derived_hour(r.root, 1);
    EXPECT_TRUE(hour) << hour.error();
    r.hour = std::move(*hour);
    return r;
  }();
  return run;
}

// Names a fresh output directory and removes it again at the end of the scope. The constructor
// does not create it, because several tests check whether the render does. The process id keeps
// parallel test processes apart; within one process, two live objects must not share a tag.
struct TempDir {
  TempDir(const std::string& tag) {
    path = fs::path(TESSOR_BINARY_DIR) / ("derived_out_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(path);
  }
  ~TempDir() {
    // Removal reports through an error code here, since an exception leaving a destructor would
    // end the process.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Gives a request for the whole stored grid on a canvas of 900 by 680. Tests then change single
// fields, so the expected file names and aspect ratios below depend on the values set here.
DerivedStoreRenderRequest request_for(const testing::StoredDerivedHour& h, const fs::path& out,
                                      std::vector<std::string> products) {
  DerivedStoreRenderRequest r;
  r.cycle_date = h.cycle_date;
  r.domain_slug = "d01";
  r.bounds = h.grid_bounds;
  r.output_dir = out;
  r.products = std::move(products);
  r.forecast_hour = h.forecast_hour;
  r.model = h.model;
  r.width = 900;
  r.height = 680;
  return r;
}

// Counts the direct entries of a directory, of whatever kind. A directory that does not exist also
// gives 0, so tests that care about the difference check for its existence separately.
std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(DerivedStoreRender, SampleStoreCarriesEveryDerivedGrid) {
  const auto& run = derived_sample_run();
  // All 29 light recipes are stored but only 13 of the 16 heavy ones. The test of bad inputs
  // relies on sb_ecape_native_cape_ratio being one of the absent ones.
  EXPECT_EQ(run.hour.grids.size(), 29u + 13u);
  EXPECT_TRUE(run.hour.winds_10m.has_value());
}

TEST(DerivedStoreRender, EveryStoredRecipeRendersInRequestOrder) {
  const auto& run = derived_sample_run();
  TempDir out("all");
  std::vector<std::string> products;
  for (const auto& g : run.hour.grids) products.push_back(g.slug);
  // Reversing the list makes the request's order differ from the store's. With three threads the
  // panels may also finish in another order, and the results still have to line up with the
  // request index by index.
  std::reverse(products.begin(), products.end());
  EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string("3"));
  auto r = request_for(run.hour, out.path, products);
  r.contour_mode = 1;
  auto done = render_derived_from_store(r, run.hour.cycle_hour, run.hour.grid, run.hour.projection, run.hour.grids,
                                        run.hour.winds_10m, {"note"});
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_EQ(done->size(), products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    const DerivedPanelOutput& o = (*done)[i];
    EXPECT_EQ(o.slug, products[i]);
    EXPECT_EQ(o.path.filename(), "skarvel_wrf_20240501_12z_f001_d01_" + products[i] + ".png");
    EXPECT_EQ(o.png_bytes, fs::file_size(o.path));
    // A SHA-256 digest has 32 bytes, so its hex text has 64 characters.
    EXPECT_EQ(o.png_sha256.size(), 64u);
    EXPECT_EQ(o.source_notes, std::vector<std::string>{"note"});
    EXPECT_TRUE(o.timed.georeference.has_value()) << o.slug;
  }
  EXPECT_EQ(files_in(out.path), products.size());
}

// A panel is read back as it is in place: the digest and length are those
// of the file on disk, and a write that fails (a folder standing where the
// panel goes) fails the job.
TEST(DerivedStoreRender, WritesAreReadBackAsWritten) {
  const auto& h = derived_sample_run().hour;
  EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string("1"));
  TempDir out("deferred");
  {
    auto done = render_derived_from_store(request_for(h, out.path, {"vpd_2m"}), h.cycle_hour, h.grid, h.projection,
                                          h.grids, std::nullopt, {});
    ASSERT_TRUE(done.has_value()) << done.error();
    ASSERT_EQ(done->size(), 1u);
    const DerivedPanelOutput& o = done->front();
    // The reader takes a size limit, here 64 MiB, far above what a panel of this size needs.
    auto bytes = base::fs::read_bounded(o.path, 64u << 20);
    ASSERT_TRUE(bytes) << o.path;
    EXPECT_EQ(o.png_bytes, bytes->size());
    EXPECT_EQ(o.png_sha256, sha256_hex_of_bytes(*bytes));
  }
  const fs::path blocked = out.path / "skarvel_wrf_20240501_12z_f001_d01_vpd_2m.png";
  // The good panel is removed and a directory with something in it takes its place. A file can be
  // neither opened for writing nor renamed over a directory that isn't empty, so the write has to
  // fail even for a privileged user.
  fs::remove_all(blocked);
  fs::create_directories(blocked / "in-the-way");
  auto failed = render_derived_from_store(request_for(h, out.path, {"vpd_2m"}), h.cycle_hour, h.grid, h.projection,
                                          h.grids, std::nullopt, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("failed to write rendered PNG to"), std::string::npos) << failed.error();
}

// The panels of a stored hour are framed to the map area that the chrome
// layout gives the request's canvas (colour bar and titles on): the
// published extent has the map area's width-to-height ratio.
TEST(DerivedStoreRender, PanelsAreFramedToTheCanvasMapArea) {
  const auto& h = derived_sample_run().hour;
  EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string("1"));
  TempDir out("aspect");
  // One canvas is near square and the other wide, so a frame with a fixed ratio could match at
  // most one of them. Both panels go to the same file name, and the second replaces the first.
  for (const auto& [w, ht] : {std::pair<std::uint32_t, std::uint32_t>{900, 680}, {1200, 500}}) {
    auto r = request_for(h, out.path, {"vpd_2m"});
    r.width = w;
    r.height = ht;
    auto done = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, std::nullopt, {});
    ASSERT_TRUE(done.has_value()) << done.error();
    ASSERT_TRUE(done->front().timed.georeference);
    const auto& e = done->front().timed.georeference->extent;
    // The extent is ordered x minimum, x maximum, y minimum, y maximum, so this is width over
    // height. The two flags stand for the colour bar and the titles, which take space from the map
    // area.
    EXPECT_NEAR((e[1] - e[0]) / (e[3] - e[2]), render::map_aspect_for_canvas(w, ht, true, true), 1e-6)
        << w << "x" << ht;
  }
}

// The run's overlays and panel annotations reach the panels rendered from
// the store: a marker in the domain and a replaced title each change the
// PNG, and the same request without them draws the plain panel again.
TEST(DerivedStoreRender, OverlaysAndAnnotationsAreDrawnOnThePanels) {
  const auto& h = derived_sample_run().hour;
  EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string("1"));
  TempDir out("overlays");
  const GeoBounds& b = h.grid_bounds;
  MapOverlays lines;
  const double lat = (b.south + b.north) / 2, lon = (b.west + b.east) / 2;
  // The marker sits at the middle of the domain, so it is inside the panel and must change some
  // pixels.
  lines.points.push_back(PointSpec{lat, lon, "#ff00ff", 12, 4, "circle"});
  PanelAnnotations titled;
  titled.title = "Annotated title";
  struct Case {
    const char* name;
    std::optional<MapOverlays> overlays;
    std::optional<PanelAnnotations> annotations;
    bool changed;
  };
  // The first row has to be the plain one, since its digest becomes the one the others are
  // compared with. The last row repeats it, which shows that neither the marker nor the title
  // lingers from one call to the next.
  const Case cases[] = {{"plain", std::nullopt, std::nullopt, false},
                        {"overlays", lines, std::nullopt, true},
                        {"annotations", std::nullopt, titled, true},
                        {"plain again", std::nullopt, std::nullopt, false}};
  std::optional<std::string> plain;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const char* slug : {"vpd_2m", "sbcape"}) {
      auto r = request_for(h, out.path, {slug});
      r.overlays = k.overlays;
      r.annotations = k.annotations;
      auto done = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, std::nullopt, {});
      ASSERT_TRUE(done.has_value()) << done.error();
      const std::string digest = done->front().png_sha256;
      // Digests are compared for vpd_2m only. For sbcape, which takes the same overlays and title,
      // the loop just requires that the render succeeds.
      if (std::string(slug) == "vpd_2m") {
        if (!plain) plain = digest;
        EXPECT_EQ(digest != *plain, k.changed) << slug;
      }
    }
  }
}

TEST(DerivedStoreRender, BadInputsFailBeforeAnyFile) {
  const auto& run = derived_sample_run();
  const auto& h = run.hour;
  std::vector<StoredRecipeGrid> short_grid = h.grids;
  // Dropping one value leaves the plane a single cell short, the smallest mismatch that the size
  // check has to notice.
  for (auto& g : short_grid)
    if (g.slug == "sbcape") g.values.pop_back();
  const std::size_t cells = h.grid.lat_deg.size();
  // Unparsable recipes end the call before the output directory is made;
  // the presence and size checks come after it and write no file into it.
  struct Case {
    std::vector<std::string> products;
    const std::vector<StoredRecipeGrid>* grids;
    bool winds;
    std::string message;
    bool directory_made;
  };
  const std::vector<StoredRecipeGrid> none;
  // A parse failure is prefixed with the product text as the caller wrote it, while the rest
  // quotes the normalised form: "SB-ECAPE: ... 'sb_ecape'". In the row with vpd_2m and sbcape the
  // first product is fine, yet no file may appear, so all planes have to be checked before the
  // first panel is drawn.
  const Case cases[] = {
      {{"sbcape", "SB-ECAPE"}, &h.grids, true, "SB-ECAPE: unsupported derived recipe 'sb_ecape'", false},
      {{"scp"},
       &h.grids,
       true,
       "scp: scp/scp_effective require effective SRH and effective bulk wind difference; skarvel-products does not "
       "yet derive those effective-layer kinematics from HRRR profiles",
       false},
      {{"vpd_2m"}, &none, true, "store render requested recipe 'vpd_2m' without its store grid", true},
      {{"sb_ecape_native_cape_ratio"},
       &h.grids,
       true,
       "store render requested recipe 'sb_ecape_native_cape_ratio' without its store grid",
       true},
      {{"vpd_2m", "sbcape"},
       &short_grid,
       true,
       "store grid 'sbcape' holds " + std::to_string(cells - 1) + " values, expected " + std::to_string(cells),
       true},
      {{"theta_e_2m_10m_winds"},
       &h.grids,
       false,
       "store render of 'theta_e_2m_10m_winds' needs the stored 10 m u/v planes for its barb overlay",
       true},
  };
  for (const Case& c : cases) {
    TempDir out("bad");
    auto r = request_for(h, out.path, c.products);
    auto done = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, *c.grids,
                                          c.winds ? h.winds_10m : std::nullopt, {});
    ASSERT_FALSE(done.has_value()) << c.message;
    EXPECT_EQ(done.error(), c.message);
    EXPECT_EQ(fs::is_directory(out.path), c.directory_made) << c.message;
    // Without this condition the count would prove nothing, because files_in gives 0 for a missing
    // directory too.
    if (c.directory_made) {
      EXPECT_EQ(files_in(out.path), 0u) << c.message;
    }
  }
  // Winds of the wrong length.
  TempDir out("winds");
  auto winds = h.winds_10m;
  // Only the u plane is shortened, so the check has to look at the planes' lengths and not just at
  // whether they are present.
  winds->first.pop_back();
  auto w = render_derived_from_store(request_for(h, out.path, {"theta_e_2m_10m_winds"}), h.cycle_hour, h.grid,
                                     h.projection, h.grids, winds, {});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "store 10 m wind planes do not match the hour grid");
  // Without the theta-e product, no winds are needed.
  auto ok = render_derived_from_store(request_for(h, out.path, {"vpd_2m"}), h.cycle_hour, h.grid, h.projection, h.grids,
                                      std::nullopt, {});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // A later stored grid of the same slug replaces an earlier one.
  std::vector<StoredRecipeGrid> twice = h.grids;
  // The one-value grid goes in front of the good one. If the first match were used, the size check
  // would refuse it, so success shows that the later grid counts.
  twice.insert(twice.begin(), StoredRecipeGrid{"vpd_2m", "hPa", {1.0}});
  TempDir dup("dup");
  auto replaced = render_derived_from_store(request_for(h, dup.path, {"vpd_2m"}), h.cycle_hour, h.grid, h.projection,
                                            twice, std::nullopt, {});
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  std::vector<StoredRecipeGrid> last_short = h.grids;
  // The same pair in the other order: now the short grid comes last and has to be the one that is
  // refused.
  last_short.push_back(StoredRecipeGrid{"vpd_2m", "hPa", {1.0}});
  auto refused = render_derived_from_store(request_for(h, dup.path, {"vpd_2m"}), h.cycle_hour, h.grid, h.projection,
                                           last_short, std::nullopt, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "store grid 'vpd_2m' holds 1 values, expected " + std::to_string(cells));
  // No products: nothing, not even the directory.
  TempDir empty("empty");
  auto nothing = render_derived_from_store(request_for(h, empty.path, {}), h.cycle_hour, h.grid, h.projection, h.grids,
                                           h.winds_10m, {});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
  EXPECT_FALSE(fs::exists(empty.path));
}

// Where no thread can start, a render of several panels on a pool ends with
// the system's text, its error number included, and the process goes on.
TEST(DerivedStoreRender, PoolThreadsThatCannotStartEndTheCallWithTheSystemsText) {
  // In an ordinary run this test skips itself. The test after it starts a child process in which
  // threads can't be created, and there the checks below are carried out.
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in the threadless child";
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the process limit does not bind this user";
  const auto& h = derived_sample_run().hour;
  ASSERT_GE(h.grids.size(), 2u);
  // The directory is named by hand and removed at the end, and it lies in the system's temporary
  // directory instead of the build tree that TempDir uses.
  const fs::path out = fs::temp_directory_path() / ("derived_threadless_" + std::to_string(::getpid()));
  // Two products and a width of at least 2 mean that a pool is really needed; a single thread
  // could be spared one. The widths 3 and 8 exceed the number of panels and must end the same way.
  for (const char* width : {"2", "3", "8"}) {
    SCOPED_TRACE(width);
    EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string(width));
    auto done = render_derived_from_store(request_for(h, out, {h.grids[0].slug, h.grids[1].slug}), h.cycle_hour, h.grid,
                                          h.projection, h.grids, std::nullopt, {});
    ASSERT_FALSE(done.has_value());
    // This is Linux's text for EAGAIN, the error that thread creation gives when the process limit
    // is reached.
    EXPECT_EQ(done.error(), "Resource temporarily unavailable (os error 11)");
  }
  std::error_code ec;
  fs::remove_all(out, ec);
}

TEST(DerivedStoreRender, PoolThreadsThatCannotStartInAChild) {
  (void)derived_sample_run();  // the shared store is made here, read there
  // The string has to equal the suite and name of the test above, so renaming that test means
  // changing it here too.
  EXPECT_TRUE(
      test_support::threadless_run_passed("DerivedStoreRender.PoolThreadsThatCannotStartEndTheCallWithTheSystemsText"));
}

// An output directory that cannot be made ends the call with the system's
// error text.
TEST(DerivedStoreRender, AnOutputDirectoryThatCannotBeMade) {
  const auto& h = derived_sample_run().hour;
  TempDir out("no-folder");
  fs::create_directories(out.path);
  { std::ofstream(out.path / "afile") << "x"; }
  // The first path is itself a regular file, the second lies beneath one. Both are reported as
  // "not a directory", although making them fails at different points.
  for (const fs::path& folder : {out.path / "afile", out.path / "afile" / "made"}) {
    auto done = render_derived_from_store(request_for(h, folder, {"vpd_2m"}), h.cycle_hour, h.grid, h.projection,
                                          h.grids, std::nullopt, {});
    ASSERT_FALSE(done.has_value()) << folder;
    EXPECT_EQ(done.error(), base::fs::os_error_text(ENOTDIR)) << folder;
  }
  // Only the file placed there by the test may remain, so the failed calls left neither a folder
  // nor a panel behind.
  EXPECT_EQ(files_in(out.path), 1u);
}

TEST(DerivedStoreRender, OversizedHourGridExpectsNoValues) {
  const auto& h = derived_sample_run().hour;
  // Only the shape is enlarged, while the coordinates stay those of the sample. 5001 * 5001 is
  // 25,010,001 cells, and the message expects 0 values rather than that product, so the sample's
  // plane is refused before anything of that size is set up.
  LatLonGrid huge = h.grid;
  huge.shape.nx = 5001;
  huge.shape.ny = 5001;
  TempDir out("huge");
  auto r = render_derived_from_store(request_for(h, out.path, {"vpd_2m"}), h.cycle_hour, huge, h.projection, h.grids,
                                     h.winds_10m, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "store grid 'vpd_2m' holds " + std::to_string(h.grid.lat_deg.size()) + " values, expected 0");
}

TEST(DerivedStoreRender, ProjectedCropOfTheDomain) {
  const auto& h = derived_sample_run().hour;
  const GeoBounds full = h.grid_bounds;
  // An inner box crops the grid (pad 2 cells), both routes alike.
  TempDir inner("inner");
  auto r = request_for(h, inner.path, {"vpd_2m", "sbecape"});
  // Thirty percent is cut from each side, which leaves the middle 40 percent of the domain in both
  // directions.
  r.bounds = GeoBounds{full.west + 0.3 * (full.east - full.west), full.east - 0.3 * (full.east - full.west),
                       full.south + 0.3 * (full.north - full.south), full.north - 0.3 * (full.north - full.south)};
  auto done = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, h.winds_10m, {});
  ASSERT_TRUE(done.has_value()) << done.error();
  for (const auto& o : *done) {
    // Both the light and the heavy product have to return the cropped grid. The pad keeps a few
    // cells beyond the box, so the size is only required to be smaller than the full grid, not to
    // have an exact value.
    EXPECT_LT(o.field.grid.shape.nx, h.grid.shape.nx) << o.slug;
    EXPECT_LT(o.field.grid.shape.ny, h.grid.shape.ny) << o.slug;
    EXPECT_EQ(o.field.values.size(), o.field.grid.lat_deg.size());
  }
  // A box away from the grid: the frame builder refuses it first.
  TempDir away("away");
  auto far = request_for(h, away.path, {"vpd_2m"});
  // This box lies in the eastern hemisphere, far from the sample's domain, so no grid cell can
  // fall into it.
  far.bounds = GeoBounds{10.0, 12.0, 45.0, 47.0};
  auto none = render_derived_from_store(far, h.cycle_hour, h.grid, h.projection, h.grids, h.winds_10m, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "requested geographic bounds crop does not intersect the model grid");
  EXPECT_EQ(files_in(away.path), 0u);
  // The presentation frame of rrfs-a.
  TempDir rrfs("rrfs");
  auto a = request_for(h, rrfs.path, {"vpd_2m"});
  // Only the model is changed; the data are still the WRF sample's. The file name follows the
  // request's model, not the origin of the planes.
  a.model = ModelId::RrfsA;
  auto drawn = render_derived_from_store(a, h.cycle_hour, h.grid, h.projection, h.grids, h.winds_10m, {});
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  EXPECT_EQ(drawn->front().path.filename(), "skarvel_rrfs_a_20240501_12z_f001_d01_vpd_2m.png");
}

// The georeference of a panel carries the projection its map is drawn in,
// whatever projection variant is asked for: rrfs-a draws the presented box,
// the other models the frame source's choice (here the grid's own domain).
TEST(DerivedStoreRender, GeoreferenceCarriesTheProjectionTheMapIsDrawnIn) {
  const auto& h = derived_sample_run().hour;
  EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string("1"));
  EnvGuard source("SKARVEL_PROJECTED_FRAME_SOURCE", std::string("1"));
  // The width and height repeat those set in request_for. If they differed, the frame built here
  // would have another ratio than the one the render builds.
  const double aspect = render::map_aspect_for_canvas(900, 680, true, true);
  for (const char* variant : {"auto", "mercator", "robinson", "albers", "geographic", "raradir"}) {
    EnvGuard chosen("SKARVEL_PROJECTION_VARIANT", std::string(variant));
    for (const ModelId model : {ModelId::RrfsA, h.model}) {
      SCOPED_TRACE(std::string(variant) + (model == ModelId::RrfsA ? " rrfs-a" : " sample model"));
      // Each round takes a fresh box, so a builder that adjusts its argument can't pass the change
      // on to the next model.
      GeoBounds box = h.grid_bounds;
      auto frame = model == ModelId::RrfsA
                       ? build_presented_map_frame(h.grid.lat_deg, h.grid.lon_deg, h.projection, box, aspect)
                       : build_map_frame(h.grid.lat_deg, h.grid.lon_deg, h.projection, box, aspect);
      ASSERT_TRUE(frame) << frame.error();
      // The expected projection comes from the same frame builder that the render is meant to use
      // for this model, passed through the published form. That makes it comparable with the
      // panel's georeference field by field.
      const render::ResolvedProjection drawn = render::published_projection(frame->frame.transform);
      TempDir out("georef");
      auto r = request_for(h, out.path, {"vpd_2m", "sbcape"});
      r.model = model;
      auto done = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, std::nullopt, {});
      ASSERT_TRUE(done.has_value()) << done.error();
      // One recipe per panel would not show a difference between panels of the same call, so two
      // light products are checked against the one expected projection.
      for (const DerivedPanelOutput& o : *done) {
        ASSERT_TRUE(o.timed.georeference) << o.slug;
        EXPECT_EQ(o.timed.georeference->projection, drawn) << o.slug;
      }
    }
  }
}

// An overlay is drawn in the projection of the map under it: a marker lands
// on the pixel where the panel's georeference puts its position, whatever
// projection variant is asked for and whichever frame the model draws in.
TEST(DerivedStoreRender, OverlaysLandWhereTheMapsProjectionPutsThem) {
  const auto& h = derived_sample_run().hour;
  EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string("1"));
  EnvGuard source("SKARVEL_PROJECTED_FRAME_SOURCE", std::string("1"));
  const GeoBounds& b = h.grid_bounds;
  // The position is off centre, at 40 percent of the latitude span and 60 percent of the longitude
  // span. A map drawn mirrored or with its axes swapped would put a centred marker in nearly the
  // right place, but not this one.
  const double lat = b.south + 0.4 * (b.north - b.south), lon = b.west + 0.6 * (b.east - b.west);
  MapOverlays marker;
  marker.points.push_back(PointSpec{lat, lon, "#ff00ff", 8, 3, "circle"});
  // Reads a panel back as pixels of four bytes each: red, green, blue and alpha.
  auto rgba = [](const fs::path& path) {
    auto bytes = base::fs::read_bounded(path, 64u << 20);
    EXPECT_TRUE(bytes);
    auto img = image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    EXPECT_TRUE(img);
    return std::move(*img);
  };
  for (const char* variant : {"auto", "mercator", "robinson", "albers", "geographic"}) {
    EnvGuard chosen("SKARVEL_PROJECTION_VARIANT", std::string(variant));
    for (const ModelId model : {ModelId::RrfsA, h.model}) {
      SCOPED_TRACE(std::string(variant) + (model == ModelId::RrfsA ? " rrfs-a" : " sample model"));
      TempDir plain_dir("overlay-plain");
      TempDir marked_dir("overlay-marked");
      auto r = request_for(h, plain_dir.path, {"vpd_2m"});
      r.model = model;
      auto plain = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, std::nullopt, {});
      ASSERT_TRUE(plain.has_value()) << plain.error();
      // The same request is used again with only the directory and the overlay changed, so any
      // pixel that differs between the panels comes from the marker.
      r.output_dir = marked_dir.path;
      r.overlays = marker;
      auto marked = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, std::nullopt, {});
      ASSERT_TRUE(marked.has_value()) << marked.error();
      ASSERT_TRUE(marked->front().timed.georeference);
      const render::PanelGeoreference& g = *marked->front().timed.georeference;
      // The position as a reader of the georeference places it.
      render::ProjectedMapOptions o;
      // The projection is rebuilt from the published kind, flag and parameters alone, without a
      // look at the frame, as someone who has only the panel and its georeference would do it.
      o.projection = render::ProjectionTemplate{g.projection.kind, g.projection.flag, g.projection.params};
      auto t = render::build_projected_map(h.grid.lat_deg, h.grid.lon_deg, o);
      ASSERT_TRUE(t) << t.error();
      // A geographic georeference publishes its central meridian.
      if (t->kind == render::ProjectionKind::Geographic) t->central_meridian = g.projection.params[0];
      const auto [x, y] = render::project_lat_lon(*t, lat, lon);
      // The share of the extent that lies left of the point is scaled to the plot rectangle. With
      // an extent from 0 to 1000, x = 250 and a rectangle 800 pixels wide starting at 50, the
      // pixel is 50 + 0.25 * 800 = 250.
      const double px = g.plot_rect_px.x + (x - g.extent[0]) / (g.extent[1] - g.extent[0]) * g.plot_rect_px.width;
      // Rows count downwards while y grows upwards, so the distance is taken from the upper edge
      // of the extent.
      const double py = g.plot_rect_px.y + (g.extent[3] - y) / (g.extent[3] - g.extent[2]) * g.plot_rect_px.height;
      // The marker is what the two panels differ in: its ring is centred on
      // the middle of the changed pixels.
      const auto a = rgba(plain->front().path), m = rgba(marked->front().path);
      // The sizes must agree before the loop, because one index is used for both images.
      ASSERT_EQ(a.width, m.width);
      ASSERT_EQ(a.height, m.height);
      double sx = 0, sy = 0;
      std::size_t changed = 0;
      for (std::size_t iy = 0; iy < static_cast<std::size_t>(m.height); ++iy)
        for (std::size_t ix = 0; ix < static_cast<std::size_t>(m.width); ++ix) {
          const std::size_t at = (iy * static_cast<std::size_t>(m.width) + ix) * 4;
          if (std::equal(&a.pixels[at], &a.pixels[at] + 4, &m.pixels[at])) continue;
          // Half a pixel is added because the georeference counts from pixel edges, while ix is
          // the left edge of the pixel.
          sx += static_cast<double>(ix) + 0.5;
          sy += static_cast<double>(iy) + 0.5;
          ++changed;
        }
      EXPECT_GT(changed, 0u);
      // The failure is already recorded above; leaving here avoids a division by zero and lets the
      // remaining variants run.
      if (changed == 0) continue;
      EXPECT_NEAR(sx / static_cast<double>(changed), px, 1.5);
      EXPECT_NEAR(sy / static_cast<double>(changed), py, 1.5);
    }
  }
}

// A city label is drawn in the projection of the map under it: its marker
// sits where the panel's georeference puts the city, whatever projection
// variant is asked for and whichever frame the model draws in.
TEST(DerivedStoreRender, CityLabelsLandWhereTheMapsProjectionPutsThem) {
  const auto& h = derived_sample_run().hour;
  EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string("1"));
  // Salina lies north-west of the sample domain's centre, so its text is
  // drawn below and to the right of its marker.
  const double lat = 38.84, lon = -97.61;
  // The city is fixed by its coordinates, so a different sample domain would fail here with a
  // clear cause and not later with a missing marker.
  ASSERT_TRUE(h.grid_bounds.south < lat && lat < h.grid_bounds.north);
  ASSERT_TRUE(h.grid_bounds.west < lon && lon < h.grid_bounds.east);
  for (const char* frame_source : {"1", "0"})
    for (const char* variant : {"auto", "mercator", "robinson", "albers", "geographic"}) {
      EnvGuard source("SKARVEL_PROJECTED_FRAME_SOURCE", std::string(frame_source));
      EnvGuard chosen("SKARVEL_PROJECTION_VARIANT", std::string(variant));
      for (const ModelId model : {ModelId::RrfsA, h.model}) {
        SCOPED_TRACE(std::string(variant) + " frame source " + frame_source +
                     (model == ModelId::RrfsA ? " rrfs-a" : " sample model"));
        TempDir plain_dir("labels-plain");
        TempDir labelled_dir("labels-drawn");
        auto r = request_for(h, plain_dir.path, {"vpd_2m"});
        r.model = model;
        // The slug is changed before the plain render, so both panels use the same domain and the
        // label is their only difference.
        r.domain_slug = "southern_plains";
        auto plain = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, std::nullopt, {});
        ASSERT_TRUE(plain.has_value()) << plain.error();
        r.output_dir = labelled_dir.path;
        r.city_labels = CityLabelOptions{{"ks_salina"}, CityLabelDensity::Dense};
        auto labelled = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, std::nullopt, {});
        ASSERT_TRUE(labelled.has_value()) << labelled.error();
        ASSERT_TRUE(labelled->front().timed.georeference);
        auto want = testing::georeference_pixel(*labelled->front().timed.georeference, h.grid.lat_deg, h.grid.lon_deg,
                                                lat, lon);
        ASSERT_TRUE(want) << want.error();
        // The marker is found by comparing the labelled panel with the plain one, so the plain
        // panel has to be made from the same request, labels aside.
        auto got = testing::label_marker_centre(plain->front().path, labelled->front().path);
        EXPECT_TRUE(got) << got.error();
        if (!got) continue;
        // The tolerance is a little wider than for the overlay marker, whose centre is averaged
        // over all of its changed pixels.
        EXPECT_NEAR(got->x, want->x, 2.0);
        EXPECT_NEAR(got->y, want->y, 2.0);
      }
    }
}

// The frame is built before the barb planes are checked: a request that
// fails both reports the frame's failure.
TEST(DerivedStoreRender, TheFrameIsCheckedBeforeTheBarbPlanes) {
  const auto& h = derived_sample_run().hour;
  TempDir out("order");
  auto r = request_for(h, out.path, {"theta_e_2m_10m_winds"});
  // The request now has two faults, a box outside the grid and, in the call below, no wind planes.
  // Only the first may be reported.
  r.bounds = GeoBounds{10.0, 12.0, 45.0, 47.0};
  auto done = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, std::nullopt, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "requested geographic bounds crop does not intersect the model grid");
}

// With the compute-route flag a light recipe is drawn and written, then
// fails; the heavy recipes before it render as usual.
TEST(DerivedStoreRender, ComputeRouteFlagFailsAfterTheLightPng) {
  const auto& h = derived_sample_run().hour;
  TempDir out("route");
  auto r = request_for(h, out.path, {"sbecape", "vpd_2m"});
  r.compute_route = true;
  // With one thread the products are handled one after the other, so the heavy panel is finished
  // by the time the light one fails.
  EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string("1"));
  auto done = render_derived_from_store(r, h.cycle_hour, h.grid, h.projection, h.grids, h.winds_10m, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "missing compute source route for 'vpd_2m'");
  // The call returns an error and no outputs, but the files written up to then stay on disk, the
  // light one included.
  EXPECT_TRUE(fs::exists(out.path / derived_file_name(r, h.cycle_hour, "vpd_2m")));
  EXPECT_TRUE(fs::exists(out.path / derived_file_name(r, h.cycle_hour, "sbecape")));
}

TEST(DerivedStoreRender, AllNanAndInfinitePlanesRender) {
  const auto& h = derived_sample_run().hour;
  std::vector<StoredRecipeGrid> grids = h.grids;
  for (auto& g : grids) {
    if (g.slug == "vpd_2m") std::fill(g.values.begin(), g.values.end(), std::numeric_limits<double>::quiet_NaN());
    // The signs alternate with the cell index, so neighbours in a row jump between plus and minus
    // infinity and the plane has no finite range to scale by. Together with the all-NaN plane this
    // shows that a field without one usable value still gives a panel.
    if (g.slug == "sbecape")
      for (std::size_t i = 0; i < g.values.size(); ++i)
        g.values[i] = (i % 2 == 0 ? 1.0 : -1.0) * std::numeric_limits<double>::infinity();
  }
  TempDir out("nan");
  auto done = render_derived_from_store(request_for(h, out.path, {"vpd_2m", "sbecape"}), h.cycle_hour, h.grid,
                                        h.projection, grids, h.winds_10m, {});
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->size(), 2u);
}

// The rendered colours of interior cells, read back through the panel's
// georeference with pyproj and PIL, are the colours the scale gives for the
// stored values.
TEST(DerivedStoreRender, PixelsMatchTheScaleThroughTheGeoreference) {
  const auto& h = derived_sample_run().hour;
  TempDir out("pixels");
  EnvGuard threads("SKARVEL_DERIVED_RENDER_THREADS", std::string("1"));
  auto done = render_derived_from_store(request_for(h, out.path, {"sbcape", "vpd_2m"}), h.cycle_hour, h.grid,
                                        h.projection, h.grids, h.winds_10m, {});
  ASSERT_TRUE(done.has_value()) << done.error();
  for (const DerivedPanelOutput& o : *done) {
    ASSERT_TRUE(o.timed.georeference.has_value()) << o.slug;
    const render::PanelGeoreference& g = *o.timed.georeference;
    render::DiscretizeSettings d = o.discretize;
    const auto style = static_cast<std::uint8_t>(render::plot_style_from_env());
    // For these styles the palette is built with finer settings, and the test has to apply the
    // same limits or its colours would differ from those on the panel. A subdivision count of 4 is
    // raised to 16, while the least number of levels is lowered to 5 at most.
    if (style == 2 || style == 3 || style == 4 || style == 6 || style == 7 || style == 8) {
      d.map_subdivisions = std::max<std::uint64_t>(d.map_subdivisions, 16);
      d.map_min_levels = std::min<std::uint64_t>(d.map_min_levels, 5);
      d.palette_samples = std::max<std::uint64_t>(d.palette_samples, 16);
    }
    // The colours are rebuilt from the scale and settings that the output carries, so the
    // comparison does not depend on reading the panel's own colour bar.
    const render::DiscreteColormap cmap = render::build_color_scale(o.color_scale, d);
    const std::size_t nx = o.field.grid.shape.nx, ny = o.field.grid.shape.ny;
    const fs::path cells = out.path / (o.slug + ".cells");
    {
      // The stream lives in a block of its own, so the file is flushed and closed before the
      // script opens it.
      std::ofstream f(cells);
      // Seventeen significant digits are enough to bring a double back unchanged from its text.
      f.precision(17);
      f << "proj " << int(g.projection.kind) << ' ' << g.projection.params[0] << ' ' << g.projection.params[1] << ' '
        << g.projection.params[2] << ' ' << g.projection.params[3] << " 6370000\n";
      f << "extent " << g.extent[0] << ' ' << g.extent[1] << ' ' << g.extent[2] << ' ' << g.extent[3] << "\n";
      // The palette line also holds the colours for values below and above the scale, when the
      // scale has them, so that cells beyond its ends are known colours as well.
      f << "palette";
      for (const render::Rgba& c : cmap.colors) f << ' ' << int(c.r) << ' ' << int(c.g) << ' ' << int(c.b);
      for (const auto& c : {cmap.under_color, cmap.over_color})
        if (c) f << ' ' << int(c->r) << ' ' << int(c->g) << ' ' << int(c->b);
      f << "\n";
      f << "rect " << g.plot_rect_px.x << ' ' << g.plot_rect_px.y << ' ' << g.plot_rect_px.width << ' '
        << g.plot_rect_px.height << "\n";
      std::size_t written = 0;
      // A pixel lies within a fraction of a cell of the cell centre: the
      // colours of values a tenth of the way to the neighbours are accepted.
      const auto value = [&](std::size_t i, std::size_t j) { return static_cast<double>(o.field.values[j * nx + i]); };
      // Two cells are left out along each edge, so the four neighbours always exist. Writing j + 2
      // < ny instead of j < ny - 2 avoids wrapping around to a huge number on a tiny grid.
      for (std::size_t j = 2; j + 2 < ny; ++j) {
        for (std::size_t i = 2; i + 2 < nx; ++i) {
          const double v = value(i, j);
          if (!std::isfinite(v)) continue;
          double spread = 0.0;
          // The greatest difference to the four direct neighbours measures how fast the field
          // changes here. A neighbour that is NaN does not count, since std::max keeps its first
          // argument when the comparison is false.
          for (auto [di, dj] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
            spread = std::max(spread, std::abs(value(i + di, j + dj) - v));
          f << o.field.grid.lat_deg[j * nx + i] << ' ' << o.field.grid.lon_deg[j * nx + i];
          // The stored value comes first, followed by the two tolerated ones. With v = 100 and a
          // spread of 50, the colours for 100, 95 and 105 are written.
          for (double w : {v, v - 0.1 * spread, v + 0.1 * spread}) {
            const render::Rgba c = render::colormap_lookup(cmap, w);
            f << ' ' << int(c.r) << ' ' << int(c.g) << ' ' << int(c.b);
          }
          f << "\n";
          ++written;
        }
      }
      // Too few cells would let the comparison below pass while proving little, so a mostly empty
      // plane stops the test here.
      ASSERT_GT(written, 100u) << o.slug;
    }
    const fs::path result = out.path / (o.slug + ".result");
    // The script needs a system Python with pyproj and PIL. The paths are put in single quotes
    // because the shell splits the command at spaces, and the script's output goes to a file since
    // std::system returns only a status.
    const std::string cmd = "/usr/bin/python3 " + std::string(TESSOR_SOURCE_DIR) +
                            "/components/skarvel-products/tests/data/derived/pixel_oracle.py '" + o.path.string() +
                            "' '" + cells.string() + "' > '" + result.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream r(result);
    std::size_t matched = 0, total = 0, covered = 0;
    // The counts start at zero, so an empty or malformed result fails the check on the total
    // instead of passing.
    r >> matched >> total >> covered;
    // Linework and labels may cover a few cells; most cells show the scale.
    ASSERT_GT(total, 100u);
    // Covered cells may make up at most a tenth of all the cells looked at. With 900 compared and
    // 100 covered, 1000 <= 1000 still passes; one more covered cell gives 1010 against 1001 and
    // fails.
    EXPECT_LE(covered * 10, total + covered) << o.slug;
    RecordProperty(o.slug + "_matched", std::to_string(matched) + "/" + std::to_string(total));
    // At least 97 percent of the compared cells must match, so 970 of 1000 is enough. The exact
    // figures are recorded as a test property, where a slow drift can be seen before the limit is
    // reached.
    EXPECT_GE(static_cast<double>(matched), 0.97 * static_cast<double>(total))
        << o.slug << " " << matched << "/" << total;
  }
}

}  // namespace
}  // namespace skarvel::products

// Stored-hour renders end to end: direct, derived and generic products of a
// store filled from the WRF sample, checked by pngcheck and PIL, and the
// blockers and failures of the item render.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <variant>

#include "brindle_weather/batch_render.hpp"
#include "brindle_weather/batch_request.hpp"
#include "brindle_weather/store_render.hpp"
#include "brindle_weather/stored_variable.hpp"
#include "skarvel/models/fetch_plan.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel_render/theme/advisory.hpp"
#include "store_fixture.hpp"
#include "support/shared_store.hpp"
#include "support/wrf_store_writer.hpp"

namespace brindle_weather {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// pngcheck's verdict and PIL's idea of the size: "OK WxH".
std::string check_png(const fs::path& p) {
  // The path goes to the shell in single quotes, so it may hold spaces but no single quote of its
  // own. The shell line discards what pngcheck prints, so its exit status alone decides between
  // "OK" and "BAD".
  int status = 0;
  testing::run_command("pngcheck -q '" + p.string() + "' > /dev/null 2>&1", &status);
  // PIL reads only the header on open; load() makes it decode the pixels as well, so a cut-off
  // image fails here. On an exception nothing is printed to standard output, the size stays empty,
  // and a caller comparing with "OK 640x480" sees a mismatch.
  const std::string size = testing::run_command(
      "/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
      "print(\"%dx%d\" % im.size, end=\"\")' '" +
      p.string() + "'");
  return (status == 0 ? "OK " : "BAD ") + size;
}

// Turns an open store hour into render settings by the same steps as a batch: cycle from the run
// name, domain from the stored grid, then the settings. The checks are EXPECT because a gtest
// ASSERT returns without a value and so cannot stand in a function that returns one. Nothing here
// creates the output folder.
BatchRenderSettings settings_for(const StoreFieldSource& src, const fs::path& out, std::uint32_t w, std::uint32_t h) {
  BatchRenderRequest rq;
  rq.run = src.run;
  rq.out_dir = out;
  rq.width = w;
  rq.height = h;
  auto cycle = infer_run_cycle(rq);
  EXPECT_TRUE(cycle) << cycle.error();
  std::optional<BatchDomain> cache;
  // The cache is new and empty on each call, so the domain comes from this source's grid and not
  // from an earlier hour. The label "d01" becomes the domain slug, which later shows up in the
  // file names.
  auto domain = validate_custom_domain(std::nullopt, std::string("d01"), src, cache);
  EXPECT_TRUE(domain) << domain.error();
  return batch_render_settings(rq, skarvel::ModelId::WrfGdex, *cycle, skarvel::SourceId::Gdex, *domain);
}

// Hour 1 of the store filled from the WRF sample. Read only: the store is
// filled once and shared by the test processes.
std::expected<StoreFieldSource, std::string> sample_hour() {
  // Both paths hang off build-time macros, so the test does not depend on the directory it is
  // started from.
  const fs::path sample = fs::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc";
  auto store = skarvel::products::testing::shared_wrf_store(
      sample, fs::path(TESSOR_BINARY_DIR) / "brindle_weather_sample_stores", "20240501_12z");
  if (!store) return std::unexpected(store.error());
  auto src = StoreFieldSource::open(*store, "wrf", "20240501_12z", 1);
  if (!src) return std::unexpected(src.error().message());
  // The source sits inside another expected type, so a plain return would copy it; the move hands
  // it over instead.
  return std::move(*src);
}

// Each of the three lists is a separate product family, and the direct and generic lists each
// carry one unknown name. The call must still succeed: good names become files and unknown ones
// become blockers, neither stopping the other.
TEST(StoreRender, SampleHourRendersDirectAndGenericProducts) {
  ScratchDir dir;
  auto src = sample_hour();
  ASSERT_TRUE(src) << src.error();
  const BatchRenderSettings s = settings_for(*src, dir.path() / "maps", 640, 480);
  // The capture must be open before the render starts, since the advisories it is to collect are
  // raised while the maps are drawn.
  auto capture = skarvel::render::begin_advisory_capture();
  auto out = render_store_products(s, *src, 1, {"2m_temperature", "nosuch"}, {"sbcape"},
                                   {"temperature_2m_agl", "nonexistent"});
  const auto advisories = skarvel::render::take_captured_advisories(capture);
  skarvel::render::end_advisory_capture(capture);
  ASSERT_TRUE(out) << out.error().message();
  // This has to be an ASSERT, because the lines below index the first three entries. Results come
  // family by family: direct, derived, then generic.
  ASSERT_EQ(out->rendered.size(), 3u);
  EXPECT_EQ(out->rendered[0].product, "2m_temperature");
  EXPECT_EQ(out->rendered[1].product, "sbcape");
  EXPECT_EQ(out->rendered[2].product, "var:temperature_2m_agl");
  for (const RenderedStoreProduct& r : out->rendered) {
    EXPECT_EQ(r.path.parent_path(), dir.path() / "maps");
    EXPECT_EQ(check_png(r.path), "OK 640x480") << r.path;
    // The georeference is a variant, and std::get throws on the wrong alternative, so the
    // alternative is settled before the width is read.
    ASSERT_TRUE(std::holds_alternative<skarvel::render::PanelGeoreference>(r.georeference)) << r.product;
    EXPECT_EQ(std::get<skarvel::render::PanelGeoreference>(r.georeference).image_width_px, 640u);
  }
  // Hour 1 appears as the three-digit f001 and the domain slug as d01. The variable part goes
  // through the token function, as a stored name need not be fit for a file name.
  EXPECT_EQ(out->rendered[2].path.filename().string(),
            "skarvel_wrf_20240501_12z_f001_d01_" + stored_variable_file_token("temperature_2m_agl") + ".png");
  // A generic product is requested by its bare name but reported with the "var:" prefix, which
  // tells it apart from a recipe of the same name. The blockers keep the family order too, direct
  // before generic.
  const std::vector<StoreProductBlocker> blockers = {
      {"nosuch", "unknown plot recipe: unknown plot recipe 'nosuch'"},
      {"var:nonexistent", "stored 2-D variable \"nonexistent\" does not exist"},
  };
  EXPECT_EQ(out->blockers, blockers);
  // The plane is presented as its plot recipe: no generic-style advisory.
  for (const auto& a : advisories) EXPECT_FALSE(a.message.starts_with("GENERIC_STYLE")) << a.message;
  // No temporary file is left beside the products.
  std::size_t files = 0;
  // The walk covers just this one folder. A leftover file would be caught either by its extension
  // or by pushing the count above three.
  for (const auto& e : fs::directory_iterator(dir.path() / "maps"))
    if (e.is_regular_file()) {
      ++files;
      EXPECT_EQ(e.path().extension(), ".png") << e.path();
    }
  EXPECT_EQ(files, 3u);
}

// Gives each test its own tiny store for hour 2, opened and with settings ready. The store holds 2
// m temperature and the 10 m u wind but no v wind or sea level pressure, and two derived grids,
// one of them under a name no recipe has. Several tests rest on exactly these gaps, so adding a
// plane here can change their results.
class SmallStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer answers with an empty string on success, so a failure shows its text in the
    // comparison. A fatal failure in SetUp makes gtest skip the test body, which is why the tests
    // may dereference src without checking it.
    ASSERT_EQ(testing::write_store_hour(dir.path() / "store", "wrf", "20240501_12z", 2,
                                        {{"temperature_2m", testing::t2m(), "K"}, {"u_10m", testing::u10(), "m/s"}},
                                        {{"theta_e_2m_10m_winds", "K"}, {"not_a_recipe", "1"}}),
              "");
    auto s = StoreFieldSource::open(dir.path() / "store", "wrf", "20240501_12z", 2);
    ASSERT_TRUE(s) << s.error().message();
    src.emplace(std::move(*s));
    settings = settings_for(*src, dir.path() / "maps", 400, 300);
  }
  // Members are destroyed in reverse order, so the source opened from a store under this directory
  // goes before the directory object does.
  ScratchDir dir;
  // Optional because the source exists only once SetUp has written and opened the store.
  std::optional<StoreFieldSource> src;
  BatchRenderSettings settings;
};

// Three different reasons for the same outcome: a direct recipe lacking inputs, a derived recipe
// whose own grid is stored but whose wind barbs cannot be drawn, and a derived recipe with no grid
// at all. The call itself succeeds with nothing rendered.
TEST_F(SmallStore, Blockers) {
  auto out =
      render_store_products(settings, *src, 2, {"2m_temperature_10m_winds"}, {"theta_e_2m_10m_winds", "dcape"}, {});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->rendered.empty());
  // The first reason lists only what is absent: the 2 m temperature and the 10 m u wind are
  // stored, so they are not named.
  const std::vector<StoreProductBlocker> blockers = {
      {"2m_temperature_10m_winds",
       "missing stored selector(s): pressure_reduced_to_mean_sea_level_mean_sea_level, v_wind_10m_agl"},
      {"theta_e_2m_10m_winds", "stored grid present but the 10 m u/v planes its barb overlay needs are not stored"},
      {"dcape", "not stored: ingest did not realize this recipe grid"},
  };
  EXPECT_EQ(out->blockers, blockers);
}

// With nothing to draw, the output folder must not even be created. The second call shows that the
// lead time is still validated, and that a bad one fails the whole call instead of giving a
// blocker.
TEST_F(SmallStore, EmptyListsWriteNothingButCheckTheTime) {
  auto out = render_store_products(settings, *src, 2, {}, {}, {});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->rendered.empty() && out->blockers.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "maps"));
  StoreFieldSource& s = *src;
  // 235929600 seconds is 65536 hours, one more than the largest number 16 bits can hold (65535).
  // The reference s changes the fixture's own source, which is harmless since gtest builds a new
  // fixture for each test.
  s.exact_time = sk_store::SksExactTime::create(235929600, 0);
  auto bad = render_store_products(settings, s, 2, {}, {}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "exact lead 235929600 seconds exceeds the renderer's forecast-hour range");
}

// A bad cycle is an error of the whole call for direct products, not a blocker of one product,
// while a generic plane still renders with the very same settings.
TEST_F(SmallStore, CycleHourIsCheckedForDirectProductsOnly) {
  settings.cycle_hour = 24;
  auto direct = render_store_products(settings, *src, 2, {"2m_temperature"}, {}, {});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), "invalid cycle hour 24, expected 0..23");
  auto generic = render_store_products(settings, *src, 2, {}, {}, {"u_10m"});
  ASSERT_TRUE(generic) << generic.error().message();
  ASSERT_EQ(generic->rendered.size(), 1u);
  EXPECT_EQ(check_png(generic->rendered[0].path), "OK 400x300");
  // The hour goes back to a valid 0 so that the dashed date is the only thing left to refuse.
  settings.cycle_date = "2024-05-01";
  settings.cycle_hour = 0;
  direct = render_store_products(settings, *src, 2, {"2m_temperature"}, {}, {});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), "invalid cycle date '2024-05-01', expected YYYYMMDD");
}

// The plane is still drawn, and the advisory tells that its colors are only a fallback. The
// message has three fields parted by tabs: the tag, the plane's name and the explanation.
TEST_F(SmallStore, PlanesWithoutAPresentationTakeTheGenericFill) {
  auto capture = skarvel::render::begin_advisory_capture();
  auto out = render_store_products(settings, *src, 2, {}, {}, {"not_a_recipe"});
  const auto advisories = skarvel::render::take_captured_advisories(capture);
  skarvel::render::end_advisory_capture(capture);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->rendered.size(), 1u);
  EXPECT_EQ(check_png(out->rendered[0].path), "OK 400x300");
  // Guards the access to the first advisory below, which would be out of bounds on an empty list.
  ASSERT_FALSE(advisories.empty());
  EXPECT_EQ(advisories[0].message,
            "GENERIC_STYLE\tnot_a_recipe\tno operational or curated colortable resolved; using the "
            "full-finite-range generic fill");
}

// Derived planes and known diagnostics are presented through their products'
// styles (ebwd on the bulk-shear scale, srh3 as the 0-3 km SRH product), not
// by the generic fill; a plane no rule knows still takes the generic fill.
TEST(StoreRender, DerivedPlanesTakeTheirProductStyles) {
  ScratchDir dir;
  ASSERT_EQ(testing::write_store_hour(
                dir.path() / "store", "wrf", "20240501_12z", 2, {{"temperature_2m", testing::t2m(), "K"}},
                {{"wrf_ebwd", "m/s"}, {"wrf_srh3", "m2/s2"}, {"wrf_cape", "J/kg"}, {"not_a_recipe", "1"}}),
            "");
  auto src = StoreFieldSource::open(dir.path() / "store", "wrf", "20240501_12z", 2);
  ASSERT_TRUE(src) << src.error().message();
  const BatchRenderSettings settings = settings_for(*src, dir.path() / "maps", 400, 300);
  auto capture = skarvel::render::begin_advisory_capture();
  auto out = render_store_products(settings, *src, 2, {}, {}, {"wrf_ebwd", "wrf_srh3", "wrf_cape", "not_a_recipe"});
  const auto advisories = skarvel::render::take_captured_advisories(capture);
  skarvel::render::end_advisory_capture(capture);
  ASSERT_TRUE(out) << out.error().message();
  // All four planes must be drawn; the style checks below only tell them apart by how they are
  // colored.
  ASSERT_EQ(out->rendered.size(), 4u);
  std::vector<std::string> generic;
  // "GENERIC_STYLE" has 13 characters and its tab sits at index 13, so the search from 14 finds
  // the tab after the plane's name. The cut keeps tag and name and drops the explanation, giving
  // "GENERIC_STYLE\tnot_a_recipe".
  for (const auto& a : advisories)
    if (a.message.starts_with("GENERIC_STYLE")) generic.push_back(a.message.substr(0, a.message.find('\t', 14)));
  EXPECT_EQ(generic, std::vector<std::string>{"GENERIC_STYLE\tnot_a_recipe"});
}

// A map whose field holds no finite value anywhere in the domain (a level
// above the model top) is skipped with a reason naming the level, in every
// family and through the item render; one finite cell is enough to draw it.
TEST(StoreRender, FieldsWithoutFiniteValuesAreSkippedNamingTheLevel) {
  using testing::PlaneSpec;
  const auto z300 = skarvel::FieldSelector::isobaric(skarvel::CanonicalField::GeopotentialHeight, 300);
  // The recipe's own list of requirements is used to fill the store. Every selector it needs is
  // then present, so a blocker can only come from the values and not from an input that is not
  // stored.
  auto reqs = skarvel::models::plot_recipe_store_requirements("300mb_height_winds");
  ASSERT_TRUE(reqs) << skarvel::models::fmt_model_error(reqs.error());
  // One row is one store and one item render. The reason doubles as the switch between the two
  // expected outcomes.
  struct Case {
    const char* what;
    std::size_t finite_cells;  // of every plane of the case
    RenderableKind kind;
    std::string slug;
    const char* reason;  // empty: rendered
  };
  const Case cases[] = {
      {"isobaric recipe above the model top", 0, RenderableKind::Direct, "300mb_height_winds",
       "no finite values in the domain (300 hPa)"},
      {"isobaric recipe with one finite cell", 1, RenderableKind::Direct, "300mb_height_winds", ""},
      {"2 m recipe, missing everywhere", 0, RenderableKind::Direct, "2m_temperature",
       "no finite values in the domain (2 m above ground)"},
      {"stored plane on a level above the top", 0, RenderableKind::Generic, "var:geopotential_height_300hpa",
       "no finite values in the domain (300 hPa)"},
      {"stored plane with one finite cell", 1, RenderableKind::Generic, "var:geopotential_height_300hpa", ""},
      {"derived plane without a value", 0, RenderableKind::Generic, "var:el", "no finite values in the domain (el)"},
      {"derived recipe without a value", 0, RenderableKind::Derived, "sbcape",
       "no finite values in the domain (sbcape)"},
      {"derived recipe with one finite cell", 1, RenderableKind::Derived, "sbcape", ""},
  };
  for (const Case& c : cases) {
    // Each case has its own directory, so the emptiness check at the end cannot be upset by a map
    // from another case.
    ScratchDir dir;
    // All planes of a case get the same number of finite cells. With 0 no input of a recipe has a
    // value, and with 1 each has just enough to be drawn.
    std::vector<PlaneSpec> planes = {{"temperature_2m", testing::t2m(), "K", 280.0f, c.finite_cells},
                                     {"geopotential_height_300hpa", z300, "gpm", 9000.0f, c.finite_cells}};
    for (std::size_t i = 0; i < reqs->size(); ++i) {
      const auto& r = (*reqs)[i];
      // The 300 hPa height is already in the list under its real name, so storing it again would
      // give two variables with one selector. Requirements without a selector are passed over
      // because there is nothing to store for them.
      if (r.selector && *r.selector != z300)
        planes.push_back({"plane_" + std::to_string(i), *r.selector, "m/s", 20.0f, c.finite_cells});
    }
    ASSERT_EQ(testing::write_store_hour(dir.path() / "store", "wrf", "20240501_12z", 2, planes,
                                        {{"el", "m", c.finite_cells}, {"sbcape", "J/kg", c.finite_cells}}),
              "")
        << c.what;
    auto src = StoreFieldSource::open(dir.path() / "store", "wrf", "20240501_12z", 2);
    ASSERT_TRUE(src) << src.error().message();
    const BatchRenderSettings s = settings_for(*src, dir.path() / "maps", 640, 480);
    // Renders one product and returns one outcome, a variant of rendered, blocked and so on. Here
    // a generic slug does carry the "var:" prefix, unlike the names given to
    // render_store_products.
    const BatchItemOutcome outcome = render_batch_work_item(s, *src, 2, c.kind, c.slug);
    // The reason is a C string, so emptiness is tested on its first character; comparing the
    // pointer with "" would compare addresses.
    if (*c.reason == '\0') {
      const auto* r = std::get_if<ItemRenderedOutcome>(&outcome);
      ASSERT_NE(r, nullptr) << c.what;
      EXPECT_EQ(check_png(r->product.path), "OK 640x480") << c.what;
      continue;
    }
    const auto* b = std::get_if<ItemBlockedOutcome>(&outcome);
    ASSERT_NE(b, nullptr) << c.what;
    EXPECT_EQ(b->reason, c.reason) << c.what;
    // The folder may be absent or empty, and both are fine. The existence test must come first,
    // since is_empty throws on a path that does not exist.
    EXPECT_FALSE(fs::exists(dir.path() / "maps") && !fs::is_empty(dir.path() / "maps")) << c.what;
  }
}

// A write failure has to name the full target path, both when the variable is rendered directly
// and when the failure is passed on as a blocker.
TEST_F(SmallStore, FailedPngWriteNamesThePath) {
  auto labels = store_hour_labels(settings, 2, std::nullopt);
  ASSERT_TRUE(labels);
  // The name is built from the same settings and labels as the render uses, so the obstacle lands
  // exactly where the map is to be written.
  const fs::path target = settings.out_dir / stored_variable_file_name(settings, *labels, "u_10m");
  // A directory with something in it now occupies the target path, so it can neither be opened as
  // a file nor be replaced by one. The call also creates the output folder on the way.
  fs::create_directories(target / "occupied");
  auto v = render_stored_variable(*src, settings, 2, "u_10m");
  ASSERT_FALSE(v);
  // Only the start is compared, because the text after the last colon is the cause reported for
  // the failed write and may differ between systems.
  EXPECT_TRUE(v.error().message().starts_with("failed to write rendered PNG to " + target.string() + ": "))
      << v.error().message();
  // Inside the item render the failure is the product's blocker.
  auto out = render_store_products(settings, *src, 2, {}, {}, {"u_10m"});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->blockers.size(), 1u);
  EXPECT_EQ(out->blockers[0].product, "var:u_10m");
  EXPECT_EQ(out->blockers[0].reason, v.error().message());
}

// The compression level a PNG's first IDAT chunk declares in its zlib
// header (FLEVEL: 0 fastest, 1 fast, 2 default, 3 maximum); -1 without one.
int png_zlib_level(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A PNG starts with an 8-byte signature, and the first chunk follows it.
  std::size_t pos = 8;
  // A chunk has 12 bytes besides its data: 4 of length, 4 of type and 4 of checksum. Asking for 12
  // makes the length and type reads below stay inside the buffer even for a file that is cut
  // short.
  while (pos + 12 <= b.size()) {
    // The length is big-endian. Each byte is widened before the shift, because a shift by 24 in
    // plain int could run into the sign bit.
    const std::size_t len = (std::size_t{b[pos]} << 24) | (std::size_t{b[pos + 1]} << 16) |
                            (std::size_t{b[pos + 2]} << 8) | std::size_t{b[pos + 3]};
    if (std::string(b.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                    b.begin() + static_cast<std::ptrdiff_t>(pos + 8)) == "IDAT" &&
        len >= 2 && pos + 10 <= b.size())
      return b[pos + 9] >> 6;
    // Steps over header, data and checksum. The 13-byte IHDR chunk at 8, for instance, leads to
    // the next chunk at 8 + 12 + 13 = 33.
    pos += 12 + len;
  }
  return -1;
}

// A generic product hands the batch's render flag to the PNG writer as its
// encoding mode: on gives the fast encoding (zlib level 1), off the balanced
// one (level 6); the pixels are the same either way.
TEST_F(SmallStore, GenericProductsPassTheRenderFlagAsPngMode) {
  std::vector<fs::path> paths;
  // The order matters: the fast file becomes paths[0] and the balanced one paths[1], as the level
  // checks below expect.
  for (const bool flag : {true, false}) {
    BatchRenderSettings s = settings;
    s.render_flag = flag;
    // Separate folders keep two maps of the same plane and hour from overwriting each other.
    s.out_dir = dir.path() / (flag ? "fast" : "balanced");
    auto v = render_stored_variable(*src, s, 2, "u_10m");
    ASSERT_TRUE(v) << v.error().message();
    paths.push_back(v->path);
  }
  // zlib declares level 1 as 0 and level 6 as 2 in this field, so the expected numbers are not the
  // compression levels themselves.
  EXPECT_EQ(png_zlib_level(paths[0]), 0);
  EXPECT_EQ(png_zlib_level(paths[1]), 2);
  // The files differ in their compressed bytes, so the decoded RGBA pixels are compared instead.
  const std::string same = testing::run_command(
      "/usr/bin/python3 -c 'import sys; from PIL import Image; a, b = (Image.open(p).convert(\"RGBA\").tobytes() for "
      "p in sys.argv[1:]); print(a == b, end=\"\")' '" +
      paths[0].string() + "' '" + paths[1].string() + "'");
  EXPECT_EQ(same, "True");
}

// The generic maps of one grid, domain and canvas share one frame of the
// batch (its projected grid, linework and land and water, built once), and
// draw the same pixels as a map that builds its frame alone.
TEST_F(SmallStore, GenericMapsShareTheBatchFrame) {
  // Lives outside the loop so that the second map meets the frame the first one left behind.
  skarvel::products::DomainFrameCache frames;
  std::vector<fs::path> shared;
  for (const char* name : {"u_10m", "temperature_2m"}) {
    BatchRenderSettings s = settings;
    s.out_dir = dir.path() / "shared";
    auto v = render_stored_variable(*src, s, 2, name, &frames);
    ASSERT_TRUE(v) << v.error().message();
    shared.push_back(v->path);
    // The count is 1 after the first map and must stay 1 after the second; a frame made per
    // variable would raise it to 2.
    EXPECT_EQ(frames.size(), 1u) << name;
  }
  BatchRenderSettings s = settings;
  s.out_dir = dir.path() / "alone";
  // No cache is passed here, so this map builds its own frame and serves as the reference for the
  // shared one.
  auto alone = render_stored_variable(*src, s, 2, "u_10m");
  ASSERT_TRUE(alone) << alone.error().message();
  const std::string same = testing::run_command(
      "/usr/bin/python3 -c 'import sys; from PIL import Image; a, b = (Image.open(p).convert(\"RGBA\").tobytes() for "
      "p in sys.argv[1:]); print(a == b, end=\"\")' '" +
      shared[0].string() + "' '" + alone->path.string() + "'");
  EXPECT_EQ(same, "True");
}

// The frames, domain masks and linework plans made ahead of a batch for the
// grid its run is stored on are the ones its maps take: drawing them adds
// none to the batch's caches, and every map is byte for byte the one a batch
// that made its own draws.
TEST(StoreRender, WhatIsMadeAheadIsWhatTheMapsTake) {
  ScratchDir dir;
  auto src = sample_hour();
  ASSERT_TRUE(src) << src.error();
  const std::vector<std::string> slugs{"2m_temperature", "10m_wind_speed_and_direction", "500mb_height_winds"};
  BatchRenderRequest rq;
  // Must name the same products as slugs above, since the preparation reads this text while the
  // loop renders from the list.
  rq.product_selection = "2m_temperature,10m_wind_speed_and_direction,500mb_height_winds";
  // The canvas has to equal the 640 by 480 given to settings_for below, or the frames made ahead
  // would be for another size than the maps ask for.
  rq.width = 640;
  rq.height = 480;
  auto grid = skarvel::LatLonGrid::create(skarvel::GridShape{src->grid.nx, src->grid.ny}, src->grid.lat, src->grid.lon);
  ASSERT_TRUE(grid);
  const BatchSharedCaches ahead = make_batch_shared_caches();
  auto made = prepare_batch_frames(rq, skarvel::ModelId::WrfGdex, *grid, src->grid.projection, ahead);
  ASSERT_TRUE(made) << made.error();
  // The counts are taken after the preparation and before any drawing, which makes them the
  // baseline for the checks in the loop.
  const std::size_t frames = ahead.domain_frames->size();
  EXPECT_GE(frames, 1u);
  // The masks and linework plans the maps build before drawing are made too.
  const std::size_t masks = ahead.coverage_masks->size(), plans = ahead.line_plans->size();
  EXPECT_GE(masks, 1u);
  EXPECT_GE(plans, 1u);
  for (const std::string& slug : slugs) {
    std::vector<fs::path> maps;
    for (const bool made_ahead : {true, false}) {
      const BatchRenderSettings s = settings_for(*src, dir.path() / (made_ahead ? "ahead" : "alone"), 640, 480);
      // Choosing between the two copies the bundle, but its members are pointers, so the copy
      // reaches the same caches and additions would show in ahead. The other branch makes fresh
      // caches for every map.
      auto out = render_store_products(s, *src, 1, {slug}, {}, {}, {}, made_ahead ? ahead : make_batch_shared_caches());
      ASSERT_TRUE(out) << out.error().message();
      ASSERT_EQ(out->rendered.size(), 1u) << slug;
      maps.push_back(out->rendered[0].path);
    }
    // An unchanged count means that the map found everything it needed; a key that differed in any
    // detail would have added an entry.
    EXPECT_EQ(ahead.domain_frames->size(), frames) << slug;
    EXPECT_EQ(ahead.coverage_masks->size(), masks) << slug;
    EXPECT_EQ(ahead.line_plans->size(), plans) << slug;
    std::ifstream a(maps[0], std::ios::binary), b(maps[1], std::ios::binary);
    const std::string bytes_a{std::istreambuf_iterator<char>(a), {}}, bytes_b{std::istreambuf_iterator<char>(b), {}};
    // Two files that cannot be read would both give empty strings and compare equal, so one is
    // checked to have content.
    EXPECT_FALSE(bytes_a.empty());
    // Compared inside EXPECT_TRUE so that a failure prints the slug and not two whole binary
    // files.
    EXPECT_TRUE(bytes_a == bytes_b) << slug;
  }
}

TEST_F(SmallStore, ReadStoreFieldByKnownAndUnknownSelector) {
  auto f = read_store_field(*src, testing::t2m());
  ASSERT_TRUE(f) << f.error().message();
  // The fixture grid has 24 columns and 18 rows, so a full plane has 432 values.
  EXPECT_EQ(f->values.size(), 24u * 18u);
  EXPECT_EQ(f->selector, testing::t2m());
  // The v wind is the plane the fixture leaves out, and the error names the selector that was
  // asked for.
  auto missing = read_store_field(*src, testing::v10());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no stored variable carries selector v_wind_10m_agl");
  const StoreGridCopy g = store_grid_lat_lon(*src);
  EXPECT_EQ(g.nx, 24u);
  // Latitudes come one per grid cell, 432 in all, and not one per row.
  EXPECT_EQ(g.lat.size(), 24u * 18u);
}

}  // namespace
}  // namespace brindle_weather

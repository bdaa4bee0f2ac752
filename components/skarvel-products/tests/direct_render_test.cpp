// Direct products rendered from a store filled with the WRF sample: written
// files match their records, sizes and names; parallel equals sequential;
// failures leave no file under the product's name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "image/png.hpp"
#include "skarvel/products/direct_domain.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/map_presentation.hpp"
#include "skarvel/products/overlays.hpp"
#include "skarvel/products/plot_design.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "support/label_marker.hpp"
#include "support/shared_store.hpp"
#include "support/store_fields.hpp"
#include "support/wrf_store_writer.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

static_assert(base::ErrorRecord<DirectError>);

namespace fs = std::filesystem;

struct SampleRun {
  fs::path root;
  testing::StoredHour hour;
  std::vector<RecipeFetchPlan> plans;
};

// Filled once for the whole test program; test cases run as parallel
// processes and read the one store, none changes it.
const SampleRun& sample_run() {
  static const SampleRun run = [] {
    SampleRun r;
    auto root =
        testing::shared_wrf_store(fs::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc",
                                  fs::path(TESSOR_BINARY_DIR) / "skarvel_products_sample_stores", "20240501_12z");
    EXPECT_TRUE(root) << root.error();
    if (root) r.root = *root;
    auto plans = require_plot_recipe(
        {"2m_temperature", "10m_wind", "composite_reflectivity", "500mb_height_winds", "cloud_cover_levels"},
        ModelId::WrfGdex);
    EXPECT_TRUE(plans) << plans.error().message();
    r.plans = *plans;
    auto hour = testing::load_stored_hour(r.root, testing::direct_plan_selectors(r.plans), 1);
    EXPECT_TRUE(hour) << hour.error();
    r.hour = std::move(*hour);
    return r;
  }();
  return run;
}

DirectRenderContext context_for(const SampleRun& r, const fs::path& out) {
  DirectRenderContext c;
  c.cycle_date = r.hour.cycle_date;
  c.domain_slug = "d01";
  c.domain_bounds = r.hour.grid_bounds;
  c.output_folder = out;
  c.forecast_hour = r.hour.forecast_hour;
  c.model = r.hour.model;
  c.canvas_width = 1200;
  c.canvas_height = 900;
  return c;
}

fs::path fresh_dir(const std::string& name) {
  auto d = fs::path(TESSOR_BINARY_DIR) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A written PNG read back and decoded; the failure names the step and the
// file.
std::expected<image::RgbaImage, std::string> read_png(const fs::path& p) {
  auto bytes = base::fs::read_bounded(p, 64u << 20);
  if (!bytes) return std::unexpected("read " + p.string());
  auto img = image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!img) return std::unexpected("decode " + p.string());
  return std::move(*img);
}

std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  unsigned char b[24] = {};
  in.read(reinterpret_cast<char*>(b), 24);
  auto be = [&](int at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
  };
  return {be(16), be(20)};
}

// The sample run's products rendered into a fresh folder: the context, the
// run source and the fetch truths.
struct SampleJob {
  fs::path out;
  DirectRenderContext c;
  DirectRunSource run;
  FetchRuntimeTruths truths;
};
SampleJob sample_job(const SampleRun& r, const std::string& folder) {
  SampleJob j;
  j.out = fresh_dir(folder);
  j.c = context_for(r, j.out);
  j.run = DirectRunSource{r.hour.cycle_hour, SourceId::Gdex};
  j.truths = build_fetch_runtime_truths(j.c, j.run, r.plans, "key", "sk-store", "here");
  return j;
}

TEST(DirectRender, SampleProductsMatchTheirRecords) {
  const SampleRun& r = sample_run();
  ASSERT_FALSE(r.hour.fields.empty());
  const auto [out, c, run, truths] = sample_job(r, "skarvel_products_direct_out");
  RenderCaches caches;
  auto done = render_direct_products_parallel(c, run, r.plans, r.hour.fields, truths, caches, {}, 1);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_EQ(done->size(), r.plans.size());
  for (std::size_t i = 0; i < done->size(); ++i) {
    const DirectRenderedProduct& p = (*done)[i];
    EXPECT_EQ(p.recipe_slug, r.plans[i].recipe->slug);
    EXPECT_EQ(p.output_path.filename().string(), "skarvel_wrf_20240501_12z_f001_d01_" + p.recipe_slug + ".png");
    auto bytes = base::fs::read_bounded(p.output_path, 64u << 20);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), p.png_bytes);
    EXPECT_EQ(sha256_hex_of_bytes(*bytes), p.png_sha256);
    EXPECT_EQ(p.fetch_keys, std::vector<std::string>{"key"});
    EXPECT_EQ(p.source_name, "sk-store");
    EXPECT_EQ(p.source_id, SourceId::Gdex);
    EXPECT_EQ(p.georeference.has_value(), !p.georeference_absence.has_value());
    if (p.recipe_slug == "cloud_cover_levels") {
      // 3 x round(1200 / 1600 x 420) wide, round(900 / 900 x 64) + round(320) high.
      EXPECT_EQ(png_size(p.output_path), (std::pair<std::uint32_t, std::uint32_t>{945, 384}));
      EXPECT_EQ(p.slug_class, 2);
      EXPECT_FALSE(p.georeference);
      EXPECT_EQ(*p.georeference_absence,
                "composite panel: one PNG composes multiple member maps; no single plot rectangle or projection "
                "describes the file");
    } else {
      EXPECT_EQ(png_size(p.output_path), (std::pair<std::uint32_t, std::uint32_t>{1200, 900}));
      EXPECT_EQ(p.slug_class, 1);
      EXPECT_TRUE(p.georeference) << p.recipe_slug;
    }
  }
  // One frame per frame key: the single maps share the grid and canvas.
  EXPECT_LE(caches.frames.size(), 4u);
  // No temporary file is left behind.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_EQ(e.path().extension(), ".png") << e.path();
    ++files;
  }
  EXPECT_EQ(files, r.plans.size());
}

TEST(DirectRender, CompositeSizesAtTheBaseCanvas) {
  const SampleRun& r = sample_run();
  const auto out = fresh_dir("skarvel_products_direct_composite");
  auto c = context_for(r, out / "made");  // created for composites
  c.canvas_width = 1600;
  c.canvas_height = 900;
  const DirectRunSource run{r.hour.cycle_hour, SourceId::Gdex};
  const auto truths = build_fetch_runtime_truths(c, run, r.plans, "key", "sk-store", "here");
  RenderCaches caches;
  auto p = render_direct_product(c, run, r.plans[4], r.hour.fields, truths, caches, {});
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(png_size(p->output_path), (std::pair<std::uint32_t, std::uint32_t>{1260, 384}));
}

// The runs of true values of a mask: first and last index of each.
std::vector<std::pair<std::size_t, std::size_t>> true_runs(const std::vector<bool>& mask) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    if (out.empty() || out.back().second + 1 != i) out.push_back({i, i});
    out.back().second = i;
  }
  return out;
}

// The cloud_cover_levels sheet at every canvas size the tool accepts, read
// from the PNG: the header (white, above the members' panel colour) holds
// its title and its subtitle as two separate rows of ink, and no row of ink
// runs from the header into a member (at 800 x 450 the subtitle sat on the
// members' titles); the first member's map frame is at least 80 pixels high
// and wide (at 640 x 320 the maps were one pixel row high). The base canvas
// keeps its sizes.
TEST(DirectRender, CompositeMembersReadableAtEverySize) {
  const SampleRun& r = sample_run();
  struct Case {
    std::uint32_t width, height;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> png;
  };
  const Case cases[] = {{320, 240, std::nullopt},           {640, 320, std::nullopt},
                        {800, 450, std::nullopt},           {1024, 768, std::nullopt},
                        {1200, 600, std::nullopt},          {1200, 900, std::pair{945u, 384u}},
                        {1600, 900, std::pair{1260u, 384u}}};
  const auto out = fresh_dir("skarvel_products_direct_composite_sizes");
  const DirectRunSource run{r.hour.cycle_hour, SourceId::Gdex};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height));
    auto c = context_for(r, out);
    c.canvas_width = k.width;
    c.canvas_height = k.height;
    const auto truths = build_fetch_runtime_truths(c, run, r.plans, "key", "sk-store", "here");
    RenderCaches caches;
    auto p = render_direct_product(c, run, r.plans[4], r.hour.fields, truths, caches, {});
    ASSERT_TRUE(p) << p.error().message();
    auto img = read_png(p->output_path);
    ASSERT_TRUE(img) << img.error();
    if (k.png) {
      EXPECT_EQ((std::pair{img->width, img->height}), *k.png);
    }
    const auto px = [&](std::uint32_t x, std::uint32_t y) {
      return &img->pixels[(std::size_t{y} * img->width + x) * 4];
    };
    std::uint32_t header = 0;
    while (header < img->height && px(0, header)[0] == 255 && px(0, header)[1] == 255 && px(0, header)[2] == 255)
      ++header;
    ASSERT_LT(header, img->height);
    std::vector<bool> ink(img->height, false);
    for (std::uint32_t y = 0; y < img->height; ++y)
      for (std::uint32_t x = 0; x < img->width && !ink[y]; ++x) ink[y] = px(x, y)[0] + px(x, y)[1] + px(x, y)[2] < 300;
    std::size_t inside = 0;
    for (const auto& [first, last] : true_runs(ink)) {
      EXPECT_FALSE(first < header && last >= header) << "ink rows " << first << "-" << last << ", header " << header;
      inside += last < header;
    }
    EXPECT_EQ(inside, 2u) << "header " << header;
    // The map frame of the first member, in frame ink (dark grey): its
    // height is the longest upright run of ink in the member's columns (a
    // side of the frame), its width the longest level run between that
    // run's ends (the frame's top or bottom edge).
    const std::uint32_t columns = img->width / 3;
    const auto frame_ink = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* q = px(x, y);
      return std::max({q[0], q[1], q[2]}) < 90 && q[2] < q[0] + 30;
    };
    std::pair<std::size_t, std::size_t> side{0, 0};
    for (std::uint32_t x = 0; x < columns; ++x) {
      std::vector<bool> column(img->height, false);
      for (std::uint32_t y = header; y < img->height; ++y) column[y] = frame_ink(x, y);
      for (const auto& run : true_runs(column))
        if (run.second - run.first > side.second - side.first) side = run;
    }
    std::size_t wide = 0;
    for (std::size_t y = side.first; y <= side.second; ++y) {
      std::vector<bool> row(columns);
      for (std::uint32_t x = 0; x < columns; ++x) row[x] = frame_ink(x, static_cast<std::uint32_t>(y));
      for (const auto& [first, last] : true_runs(row)) wide = std::max(wide, last - first + 1);
    }
    EXPECT_GE(side.second - side.first + 1, 80u);
    EXPECT_GE(wide, 80u);
  }
}

// A composite's output folder that cannot be made fails the product with
// the system's error ("strerror (os error N)"), and nothing is written.
TEST(DirectRender, CompositeFolderThatCannotBeMade) {
  const SampleRun& r = sample_run();
  const auto out = fresh_dir("skarvel_products_direct_composite_folder");
  { std::ofstream(out / "afile") << "x"; }
  const DirectRunSource run{r.hour.cycle_hour, SourceId::Gdex};
  for (const fs::path& folder : {out / "afile", out / "afile" / "made"}) {
    SCOPED_TRACE(folder);
    auto c = context_for(r, folder);
    const auto truths = build_fetch_runtime_truths(c, run, r.plans, "key", "sk-store", "here");
    RenderCaches caches;
    auto p = render_direct_product(c, run, r.plans[4], r.hour.fields, truths, caches, {});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), base::fs::os_error_text(ENOTDIR));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST(DirectRender, ParallelEqualsSequential) {
  const SampleRun& r = sample_run();
  const auto a = fresh_dir("skarvel_products_direct_seq");
  const auto b = fresh_dir("skarvel_products_direct_par");
  const DirectRunSource run{r.hour.cycle_hour, SourceId::Gdex};
  auto ca = context_for(r, a);
  auto cb = context_for(r, b);
  const auto truths = build_fetch_runtime_truths(ca, run, r.plans, "key", "sk-store", "here");
  RenderCaches c1, c2;
  auto seq = render_direct_products_parallel(ca, run, r.plans, r.hour.fields, truths, c1, {}, 1);
  auto par = render_direct_products_parallel(cb, run, r.plans, r.hour.fields, truths, c2, {}, 4);
  ASSERT_TRUE(seq) << seq.error().message();
  ASSERT_TRUE(par) << par.error().message();
  ASSERT_EQ(seq->size(), par->size());
  for (std::size_t i = 0; i < seq->size(); ++i) {
    EXPECT_EQ((*seq)[i].recipe_slug, (*par)[i].recipe_slug);
    EXPECT_EQ((*seq)[i].png_sha256, (*par)[i].png_sha256) << (*seq)[i].recipe_slug;
    EXPECT_EQ((*seq)[i].png_bytes, (*par)[i].png_bytes);
  }
  // Each batch kept its own coverage masks, one per grid and map size.
  EXPECT_GE(c1.coverage_masks->size(), 1u);
  EXPECT_EQ(c1.coverage_masks->size(), c2.coverage_masks->size());
  EXPECT_NE(c1.coverage_masks, c2.coverage_masks);
}

TEST(DirectRender, BatchFramesAreBuiltOnceAndMatchTheFreshOnes) {
  const SampleRun& r = sample_run();
  const auto c = context_for(r, fresh_dir("skarvel_products_direct_frames"));
  DomainFrameCache shared;
  PreparedFrameMap first, second, fresh;
  ASSERT_TRUE(prepare_domain_frames(c, r.plans, r.hour.fields, first, &shared));
  const std::size_t kept = shared.size();
  // One frame for the full-size maps, whatever their chrome (surface,
  // upper-air, severe: their map areas have one shape), and one for the
  // composite's panels.
  EXPECT_EQ(kept, 2u);
  // Another item (or hour) of the batch finds every frame kept.
  ASSERT_TRUE(prepare_domain_frames(c, r.plans, r.hour.fields, second, &shared));
  EXPECT_EQ(shared.size(), kept);
  ASSERT_TRUE(prepare_domain_frames(c, r.plans, r.hour.fields, fresh));
  ASSERT_EQ(first.size(), fresh.size());
  for (const auto& [key, prepared] : fresh) {
    ASSERT_TRUE(prepared.frame);
    const ProjectedMapFrame& frame = *prepared.frame;
    for (const PreparedFrameMap* m : {&first, &second}) {
      ASSERT_TRUE(m->at(key).frame);
      const ProjectedMapFrame& got = *m->at(key).frame;
      EXPECT_EQ(got.inverse_raster.has_value(), frame.inverse_raster.has_value());
      EXPECT_EQ(m->at(key).published, prepared.published);
      // The batch's items share one frame object.
      EXPECT_EQ(m->at(key).frame, first.at(key).frame);
      EXPECT_EQ(got.frame.domain.x, frame.frame.domain.x);
      EXPECT_EQ(got.frame.domain.y, frame.frame.domain.y);
      ASSERT_EQ(got.frame.linework.size(), frame.frame.linework.size());
      for (std::size_t i = 0; i < frame.frame.linework.size(); ++i)
        EXPECT_EQ(got.frame.linework[i].points, frame.frame.linework[i].points);
      ASSERT_EQ(static_cast<bool>(got.frame.polygons), static_cast<bool>(frame.frame.polygons));
      if (!frame.frame.polygons) continue;
      ASSERT_EQ(got.frame.polygons->size(), frame.frame.polygons->size());
      for (std::size_t i = 0; i < frame.frame.polygons->size(); ++i)
        EXPECT_EQ((*got.frame.polygons)[i].rings, (*frame.frame.polygons)[i].rings);
    }
  }
}

// A direct product's request takes its frame's land and water layers, shared
// with the frame (one frame serves many maps; its fills are not copied per
// map), beside its linework.
TEST(DirectRender, ProductRequestsShareTheirFramesLandAndWater) {
  const SampleRun& r = sample_run();
  const models::PlotRecipe* recipe = models::find_plot_recipe("composite_reflectivity");
  ASSERT_NE(recipe, nullptr);
  ASSERT_TRUE(recipe->fill.selector);
  const SelectedField2D& fill = r.hour.fields.at(*recipe->fill.selector);
  GeoBounds box = r.hour.grid_bounds;
  const render::LonLatRing land{{-110, 25}, {-80, 25}, {-80, 50}, {-110, 50}, {-110, 25}};
  const std::vector<render::BasemapFillLayer> fills{
      {{{land}}, render::Rgba{238, 237, 230, 255}, render::BasemapFillKind::land}};
  auto frame = build_map_frame(fill.grid.lat_deg, fill.grid.lon_deg, fill.projection, box,
                               map_area_aspect_ratio(0, 1200, 900), direct_line_layers(box), fills);
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_TRUE(frame->frame.polygons);
  RenderCaches caches;
  auto plan = build_direct_product_render(*recipe, fill, r.hour.fields, *frame, box, 1200, 900, caches.contours,
                                          caches.barbs, caches.streamlines, caches.strides, 0, 0);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->request.basemap_polygons, frame->frame.polygons);
}

TEST(DirectRender, FailuresLeaveNoFile) {
  const SampleRun& r = sample_run();
  const DirectRunSource run{r.hour.cycle_hour, SourceId::Gdex};
  const auto out = fresh_dir("skarvel_products_direct_fail");
  auto c = context_for(r, out);
  RenderCaches caches;
  // No fetch truth for the family.
  auto p = render_direct_product(c, run, r.plans[0], r.hour.fields, {}, caches, {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(),
            "missing direct fetch runtime truth for canonical family '" + std::string(r.plans[0].plan.product) + "'");
  const auto truths = build_fetch_runtime_truths(c, run, r.plans, "key", "sk-store", "here");
  // A missing fill field.
  LoadedFields none;
  p = render_direct_product(c, run, r.plans[0], none, truths, caches, {});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("missing filled selector FieldSelector")) << p.error().message();
  // An output folder that does not exist.
  c.output_folder = out / "absent";
  p = render_direct_product(c, run, r.plans[0], r.hour.fields, truths, caches, {});
  ASSERT_FALSE(p);
  const auto target = out / "absent" / direct_file_name(c, run.cycle_hour, "2m_temperature");
  EXPECT_TRUE(p.error().message().starts_with("failed to write rendered PNG to " + target.string() + ": "))
      << p.error().message();
  EXPECT_FALSE(fs::exists(out / "absent"));
  // A read-only folder (skipped when running as root, which may write anyway).
  if (::geteuid() != 0) {
    const auto ro = fresh_dir("skarvel_products_direct_ro");
    ::chmod(ro.c_str(), 0555);
    c.output_folder = ro;
    p = render_direct_product(c, run, r.plans[0], r.hour.fields, truths, caches, {});
    EXPECT_FALSE(p);
    EXPECT_TRUE(fs::is_empty(ro));
    ::chmod(ro.c_str(), 0755);
  }
  // An oversized canvas fails that product only.
  {
    auto big = context_for(r, out);
    big.canvas_width = 60000;
    big.canvas_height = 60000;
    auto huge = render_direct_product(big, run, r.plans[0], r.hour.fields, truths, caches, {});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message(),
              "render canvas 60000x60000 at supersample 1 is empty or exceeds 268435456 pixels");
    EXPECT_FALSE(fs::exists(out / direct_file_name(big, run.cycle_hour, "2m_temperature")));
  }
  // In parallel, a failing plan stops only the worker that took it: the
  // others go on taking plans, rendering and writing them, and the call
  // returns the error.
  c.output_folder = fresh_dir("skarvel_products_direct_fail_par");
  LoadedFields without_first = r.hour.fields;
  without_first.erase(*r.plans[0].recipe->fill.selector);
  auto all = render_direct_products_parallel(c, run, r.plans, without_first, truths, caches, {}, 3);
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().message().starts_with("failed rendering recipe '2m_temperature': missing filled selector"))
      << all.error().message();
  for (std::size_t i = 1; i < r.plans.size(); ++i) {
    if (r.plans[i].recipe->fill.selector == r.plans[0].recipe->fill.selector) continue;
    const std::string& slug = r.plans[i].recipe->slug;
    EXPECT_TRUE(fs::exists(c.output_folder / direct_file_name(c, run.cycle_hour, slug))) << slug;
  }
}

// A map is read back as it is in place: the record's digest and length are
// those of the file on disk when the product returns, single map or
// composite, and a write that fails fails the product instead of leaving a
// record of a file that is not there (a folder standing where the map goes).
TEST(DirectRender, WritesAreReadBackAsWritten) {
  const SampleRun& r = sample_run();
  ASSERT_FALSE(r.hour.fields.empty());
  const auto [out, c, run, truths] = sample_job(r, "skarvel_products_direct_deferred");
  for (const RecipeFetchPlan& plan : r.plans) {
    SCOPED_TRACE(plan.recipe->slug);
    RenderCaches caches;
    auto p = render_direct_product(c, run, plan, r.hour.fields, truths, caches, {});
    ASSERT_TRUE(p) << p.error().message();
    auto bytes = base::fs::read_bounded(p->output_path, 64u << 20);
    ASSERT_TRUE(bytes) << p->output_path;
    EXPECT_EQ(bytes->size(), p->png_bytes);
    EXPECT_EQ(sha256_hex_of_bytes(*bytes), p->png_sha256);
  }
  for (const RecipeFetchPlan& plan : r.plans) {
    SCOPED_TRACE(plan.recipe->slug);
    const fs::path blocked = out / direct_file_name(c, run.cycle_hour, plan.recipe->slug);
    fs::remove_all(blocked);
    fs::create_directories(blocked / "in-the-way");
    RenderCaches caches;
    auto p = render_direct_product(c, run, plan, r.hour.fields, truths, caches, {});
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().message().find("failed to write rendered PNG to"), std::string::npos) << p.error().message();
  }
}

// A city label is drawn in the projection of the map under it: its marker
// sits where the map's georeference puts the city, whatever projection
// variant and frame source are asked for.
TEST(DirectRender, CityLabelsLandWhereTheMapsProjectionPutsThem) {
  const SampleRun& r = sample_run();
  ASSERT_FALSE(r.hour.fields.empty());
  const std::vector<RecipeFetchPlan> plans{r.plans.front()};
  // Salina lies north-west of the sample domain's centre, so its text is
  // drawn below and to the right of its marker.
  const double lat = 38.84, lon = -97.61;
  const auto render = [&](const std::string& folder, std::optional<CityLabelOptions> labels) {
    SampleJob j = sample_job(r, folder);
    j.c.domain_slug = "southern_plains";
    j.c.city_labels = std::move(labels);
    RenderCaches caches;
    return render_direct_products_parallel(j.c, j.run, plans, r.hour.fields, j.truths, caches, {}, 1);
  };
  for (const char* frame_source : {"1", "0"})
    for (const char* variant : {"auto", "mercator", "robinson", "albers", "geographic"}) {
      testing::EnvGuard source("SKARVEL_PROJECTED_FRAME_SOURCE", std::string(frame_source));
      testing::EnvGuard chosen("SKARVEL_PROJECTION_VARIANT", std::string(variant));
      SCOPED_TRACE(std::string(variant) + " frame source " + frame_source);
      auto plain = render("skarvel_products_direct_labels_plain", std::nullopt);
      ASSERT_TRUE(plain) << plain.error().message();
      auto labelled =
          render("skarvel_products_direct_labels_drawn", CityLabelOptions{{"ks_salina"}, CityLabelDensity::Dense});
      ASSERT_TRUE(labelled) << labelled.error().message();
      ASSERT_TRUE(labelled->front().georeference);
      const LatLonGrid& grid = r.hour.fields.at(*plans.front().recipe->fill.selector).grid;
      auto want = testing::georeference_pixel(*labelled->front().georeference, grid.lat_deg, grid.lon_deg, lat, lon);
      ASSERT_TRUE(want) << want.error();
      auto got = testing::label_marker_centre(plain->front().output_path, labelled->front().output_path);
      EXPECT_TRUE(got) << got.error();
      if (!got) continue;
      EXPECT_NEAR(got->x, want->x, 2.0);
      EXPECT_NEAR(got->y, want->y, 2.0);
    }
}

// A rendered map as its PNG shows it: the pixels, the page colour (the
// bottom-left corner), the map rectangle and the data frame the render
// reports.
struct FramedMap {
  image::RgbaImage img;
  render::Rgba page;
  render::PixelRect map;
  std::array<std::uint32_t, 4> frame{};  // x0, x1, y0, y1
  [[nodiscard]] render::Rgba at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

std::expected<FramedMap, std::string> framed_map(const DirectRenderedProduct& p) {
  if (!p.frame_px) return std::unexpected("no data frame");
  if (!p.georeference) return std::unexpected("no georeference");
  auto img = read_png(p.output_path);
  if (!img) return std::unexpected(std::move(img.error()));
  FramedMap m{std::move(*img), {}, p.georeference->plot_rect_px, *p.frame_px};
  m.page = m.at(0, m.img.height - 1);
  return m;
}

int colour_distance(render::Rgba a, render::Rgba b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) + std::abs(a.a - b.a);
}

// The frame's line is drawn along every edge of the reported frame, and
// nothing left of the colour bar and below the title strip differs from the
// page outside the frame's line (3 px beyond the frame); a failure names the
// count of such pixels and how far out the farthest one lies.
void expect_nothing_past_the_frame(const FramedMap& m, const std::string& what) {
  const auto [x0, x1, y0, y1] = m.frame;
  ASSERT_LT(x0 + 6, x1) << what;
  ASSERT_LT(y0 + 6, y1) << what;
  ASSERT_LT(x1, m.img.width) << what;
  ASSERT_LT(y1, m.img.height) << what;
  const auto dark = [&](std::uint32_t x, std::uint32_t y) {
    const render::Rgba c = m.at(x, y);
    return c.r + c.g + c.b < 200;
  };
  const auto edge_drawn = [&](bool vertical, std::uint32_t at) {
    std::size_t hits = 0, n = 0;
    for (std::uint32_t k = vertical ? y0 : x0; k <= (vertical ? y1 : x1); ++k, ++n) {
      bool hit = false;
      for (std::uint32_t d = at - 1; d <= at + 1 && !hit; ++d) hit = vertical ? dark(d, k) : dark(k, d);
      hits += hit ? 1 : 0;
    }
    return static_cast<double>(hits) / static_cast<double>(n);
  };
  EXPECT_GE(edge_drawn(true, x0), 0.95) << what << ": left edge";
  EXPECT_GE(edge_drawn(true, x1), 0.95) << what << ": right edge";
  EXPECT_GE(edge_drawn(false, y0), 0.95) << what << ": top edge";
  EXPECT_GE(edge_drawn(false, y1), 0.95) << what << ": bottom edge";
  constexpr std::int64_t kReach = 3;
  std::size_t past = 0;
  std::int64_t farthest = 0;
  const std::uint32_t right = std::min<std::uint32_t>(m.map.x + m.map.width, m.img.width);
  for (std::uint32_t y = m.map.y; y < m.img.height; ++y) {
    for (std::uint32_t x = 0; x < right; ++x) {
      const std::int64_t dx = std::max<std::int64_t>({std::int64_t{x0} - x, std::int64_t{x} - x1, 0});
      const std::int64_t dy = std::max<std::int64_t>({std::int64_t{y0} - y, std::int64_t{y} - y1, 0});
      if (std::max(dx, dy) <= kReach || colour_distance(m.at(x, y), m.page) <= 6) continue;
      ++past;
      farthest = std::max(farthest, std::max(dx, dy));
    }
  }
  EXPECT_EQ(past, 0u) << what << ": pixels past the frame, the farthest " << farthest << " px out";
}

// Under every projection variant the maps of the sample are cut to the frame
// drawn round them: field shading, streamlines, contours and their labels,
// graticule and the map's own background stop at the frame, which lies
// where the render reports its data frame.
TEST(DirectRender, MapsOfEveryProjectionVariantPaintNothingPastTheirFrame) {
  const SampleRun& r = sample_run();
  ASSERT_FALSE(r.hour.fields.empty());
  std::vector<RecipeFetchPlan> plans;
  for (const RecipeFetchPlan& p : r.plans)
    if (p.recipe->slug == "500mb_height_winds" || p.recipe->slug == "2m_temperature") plans.push_back(p);
  ASSERT_EQ(plans.size(), 2u);
  for (const char* variant : {"auto", "mercator", "robinson", "albers", "geographic"}) {
    testing::EnvGuard chosen("SKARVEL_PROJECTION_VARIANT", std::string(variant));
    SampleJob j = sample_job(r, "skarvel_products_direct_framed");
    RenderCaches caches;
    auto maps = render_direct_products_parallel(j.c, j.run, plans, r.hour.fields, j.truths, caches, {}, 1);
    ASSERT_TRUE(maps) << maps.error().message();
    ASSERT_EQ(maps->size(), 2u);
    for (const DirectRenderedProduct& p : *maps) {
      const std::string what = std::string(variant) + " " + p.recipe_slug;
      auto m = framed_map(p);
      ASSERT_TRUE(m) << what << ": " << m.error();
      expect_nothing_past_the_frame(*m, what);
    }
  }
}

// Overlay lines under every projection variant: a two-point line whose ends
// lie far outside the map is drawn across it, a line that enters and leaves
// the data is drawn up to the frame on both sides, and no stroke lands past
// the frame (the page margin, the colour bar's side).
TEST(DirectRender, OverlayLinesAreDrawnUpToTheFrameAndNeverPastIt) {
  const SampleRun& r = sample_run();
  ASSERT_FALSE(r.hour.fields.empty());
  std::vector<RecipeFetchPlan> plans;
  for (const RecipeFetchPlan& p : r.plans)
    if (p.recipe->slug == "2m_temperature") plans.push_back(p);
  ASSERT_EQ(plans.size(), 1u);
  // The sample covers about 98.4 W to 96.6 W and 37.9 N to 39.1 N: the
  // second line starts and ends just outside the data, inside the window.
  auto overlays = parse_map_overlays_text(R"({"lines": [
      {"points": [[38.5, -105.0], [38.5, -90.0]], "color": "#ff0000", "width": 3},
      {"points": [[38.2, -98.5], [38.4, -97.9], [38.7, -97.1], [38.9, -96.5]], "color": "#0000ff", "width": 3}]})",
                                          "overlays.json");
  ASSERT_TRUE(overlays) << overlays.error();
  for (const char* variant : {"auto", "mercator", "robinson", "albers", "geographic"}) {
    testing::EnvGuard chosen("SKARVEL_PROJECTION_VARIANT", std::string(variant));
    SampleJob j = sample_job(r, "skarvel_products_direct_overlay_lines");
    j.c.overlays = *overlays;
    RenderCaches caches;
    auto maps = render_direct_products_parallel(j.c, j.run, plans, r.hour.fields, j.truths, caches, {}, 1);
    ASSERT_TRUE(maps) << maps.error().message();
    ASSERT_EQ(maps->size(), 1u);
    auto m = framed_map(maps->front());
    ASSERT_TRUE(m) << variant << ": " << m.error();
    expect_nothing_past_the_frame(*m, variant);
    // Columns of the frame's inside that hold a stroke of the line's colour.
    const auto [x0, x1, y0, y1] = m->frame;
    const auto columns_with = [&](render::Rgba ink, std::uint32_t from, std::uint32_t to) {
      std::size_t n = 0;
      for (std::uint32_t x = from; x <= to; ++x) {
        bool hit = false;
        for (std::uint32_t y = y0 + 3; y + 3 <= y1 && !hit; ++y) hit = colour_distance(m->at(x, y), ink) <= 60;
        n += hit ? 1 : 0;
      }
      return n;
    };
    const render::Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    const std::uint32_t inner = x1 - x0 - 5;
    EXPECT_GE(columns_with(red, x0 + 3, x1 - 3), inner * 95 / 100) << variant << ": the line across the map";
    EXPECT_EQ(columns_with(blue, x0 + 3, x0 + 12), 10u) << variant << ": the line entering the map";
    EXPECT_EQ(columns_with(blue, x1 - 12, x1 - 3), 10u) << variant << ": the line leaving the map";
  }
}

// The run source aifs-inference clears the flag after the sharpen flag, and
// only when it is set; every other source leaves the request as it was.
TEST(DirectRender, AifsInferenceClearsTheSamplingFlag) {
  for (int k = 0; k <= static_cast<int>(SourceId::Earth2Archive); ++k) {
    const auto source = static_cast<SourceId>(k);
    for (const bool set : {false, true}) {
      render::RenderRequest req;
      req.nearest_sampling = set;
      req.sharpen = true;
      clear_source_sampling_flag(req, source);
      EXPECT_EQ(req.nearest_sampling, set && source != SourceId::AifsInference) << source_id_text(source) << " " << set;
      EXPECT_TRUE(req.sharpen);
    }
  }
}

TEST(DirectRender, ThreadSettings) {
  {
    testing::EnvGuard g("SKARVEL_DIRECT_RENDER_CHUNK", std::nullopt);
    EXPECT_EQ(direct_render_chunk_size(), 16u);
  }
  const std::pair<const char*, std::size_t> chunks[] = {{"0", 16},  {"5", 5},   {"+7", 7},
                                                        {" 5", 16}, {"-2", 16}, {"99999999999999999999", 16}};
  for (const auto& [v, want] : chunks) {
    testing::EnvGuard g("SKARVEL_DIRECT_RENDER_CHUNK", v);
    EXPECT_EQ(direct_render_chunk_size(), want) << v;
  }
  testing::EnvGuard unset("SKARVEL_RENDER_THREADS", std::nullopt);
  const std::size_t half = direct_render_threads();
  EXPECT_GE(half, 1u);
  const std::pair<const char*, std::size_t> threads[] = {
      {"+4", 4}, {"1", 1}, {"0", half}, {"+4 ", half}, {"four", half}};
  for (const auto& [v, want] : threads) {
    testing::EnvGuard g("SKARVEL_RENDER_THREADS", v);
    EXPECT_EQ(direct_render_threads(), want) << v;
  }
}

// One presentation rule for every map request: chrome kind, subdivision by
// the global-box test (contour-only maps excepted) and the frame style.
TEST(MapPresentation, SubdivisionAndFrameByBox) {
  struct Case {
    GeoBounds bounds;
    bool contour_only;
    std::uint64_t parts, min_levels, colours;
  };
  const std::vector<Case> cases = {
      {{-180, 180, -90, 90}, false, 8, 5, 8}, {{-180, 180, -90, 90}, true, 4, 2, 4},
      {{170, 110, -60, 60}, false, 8, 5, 8},   // wrapped span 300
      {{170, 109, -60, 60}, false, 4, 2, 4},   // wrapped span 299
      {{-180, 180, -49, 50}, false, 4, 2, 4},  // latitude span 99
      {{-130, -60, 20, 55}, false, 4, 2, 4},
  };
  for (const Case& c : cases) {
    render::RenderRequest req;
    req.continuous_colorbar = false;
    apply_map_presentation(MapPresentation{c.bounds, 7, c.contour_only}, req);
    EXPECT_EQ(req.chrome_preset, 7);
    EXPECT_EQ(req.discretize.map_subdivisions, c.parts) << c.bounds.west << " " << c.bounds.east;
    EXPECT_EQ(req.discretize.map_min_levels, c.min_levels);
    EXPECT_EQ(req.discretize.palette_samples, c.colours);
    EXPECT_EQ(req.discretize.bar_subdivisions, 1u);
    EXPECT_EQ(req.discretize.bar_min_levels, render::NO_LEVEL_LIMIT);
    EXPECT_TRUE(req.continuous_colorbar);
    const auto style = select_projection_variant(c.bounds);
    ASSERT_EQ(req.frame.has_value(), style.has_value());
    if (style) {
      EXPECT_EQ(req.frame->frame_mode, render::FrameMode::Domain);
      EXPECT_EQ(req.frame->frame_color, style->border);
      EXPECT_EQ(req.frame->frame_width_px, style->border_width);
      EXPECT_TRUE(req.frame->frame_clip);
    }
  }
}

}  // namespace
}  // namespace skarvel::products

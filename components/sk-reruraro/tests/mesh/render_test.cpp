#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "sk_reruraro/mesh/grid.hpp"
#include "sk_reruraro/mesh/products.hpp"
#include "sk_reruraro/mesh/render.hpp"

namespace skr = sk_reruraro;
namespace fs = std::filesystem;

namespace {
fs::path sample_path(const char* name) { return fs::path(TESSOR_SOURCE_DIR) / "samples" / name; }
skr::MeshProduct one(const char* text) { return skr::parse_mesh_products(text)->products.at(0); }
}  // namespace

TEST(MeshRender, ScalesTitlesNames) {
  auto [f1, u1] = skr::mesh_engineering_scale(0.001, 0.0042, std::string("kg kg-1"));
  EXPECT_DOUBLE_EQ(f1, 1e3);
  EXPECT_EQ(u1, "1e-3 kg kg-1");
  auto [f2, u2] = skr::mesh_engineering_scale(0, 150000, std::string(" Pa "));
  EXPECT_DOUBLE_EQ(f2, 1e-3);
  EXPECT_EQ(u2, "1e3 Pa");
  auto [f3, u3] = skr::mesh_engineering_scale(-3, 999.9, std::nullopt);
  EXPECT_EQ(f3, 1.0);
  EXPECT_EQ(u3, "");
  EXPECT_EQ(skr::mesh_engineering_scale(0, 0.5, std::nullopt).second, "1e-3");
  const std::pair<double, double> steps[] = {{3.2, 5}, {0.18, 0.2}, {7, 10}, {0, 1}, {1, 1}, {NAN, 1}};
  for (auto [m, s] : steps) EXPECT_NEAR(skr::mesh_difference_step(m), s, 1e-12) << m;
  skr::MeshRenderContext ctx;
  EXPECT_EQ(skr::mesh_product_title(one("mesh:qi:colmax"), ctx, "1e-3 kg kg-1"), "qi: column maximum [1e-3 kg kg-1]");
  EXPECT_EQ(skr::mesh_product_title(one("mesh:qr:colmax~log"), ctx, ""), "log10 qr: column maximum");
  EXPECT_EQ(skr::mesh_product_title(one("meshdiff:t2m"), ctx, "K"), "t2m, run minus ref [K]");
  skr::MeshGrid g;
  g.has_nominal_spacing = true;
  g.nominal_spacing_km = 3.0;
  EXPECT_EQ(skr::mesh_file_name(g, "2024-05-01_06:00:00", "mesh_qv_level1"),
            "skarvel_wrf_20240501_06z_f000_d01-3km_mesh_qv_level1_valid_20240501_060000.png");
  g.has_nominal_spacing = false;
  EXPECT_EQ(skr::mesh_file_name(g, "unreadable", "mesh_x"),
            "skarvel_wrf_unreadable_00z_f000_d01-0m_mesh_x_valid_unreadable.png");
}

TEST(MeshRender, PlainProductsUseTheGenericRangeScale) {
  const auto plain = skr::mesh_color_scale(one("mesh:t2m"), "K", 250.5, 305.25);
  ASSERT_EQ(plain.levels.size(), 10u);
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(plain.levels[k], 250.5 + k * (305.25 - 250.5) / 9.0, 1e-12) << k;
  EXPECT_EQ(plain.colors.size(), 9u);
  EXPECT_EQ(plain.extend, skarvel::render::Extend::Neither);
  // One value: the range widens by 5 % of it.
  const auto flat = skr::mesh_color_scale(one("mesh:t2m"), "K", 300.0, 300.0);
  EXPECT_DOUBLE_EQ(flat.levels.front(), 285.0);
  EXPECT_DOUBLE_EQ(flat.levels.back(), 315.0);
  const auto diff = skr::mesh_color_scale(one("meshdiff:t2m"), "K", -3.2, 1.0);
  ASSERT_EQ(diff.levels.size(), 17u);
  EXPECT_DOUBLE_EQ(diff.levels.front(), -5.0);
  EXPECT_DOUBLE_EQ(diff.levels.back(), 5.0);
  EXPECT_EQ(diff.extend, skarvel::render::Extend::Both);
}

TEST(MeshRender, DriverPreconditionsAndCounts) {
  auto mesh = skr::read_mpas_mesh(sample_path("mpas_grid.nc"));
  ASSERT_TRUE(mesh);
  const fs::path out = fs::temp_directory_path() / ("mesh_render_" + std::to_string(::getpid()));
  skr::MeshRenderContext ctx;
  ctx.mesh = &*mesh;
  ctx.output_directory = out;
  EXPECT_EQ(skr::render_mesh_products(ctx, {one("mesh:t2m")}).error(),
            "no history frames were given for the mesh: family");
  EXPECT_EQ(skr::render_mesh_products(ctx, {one("meshdiff:t2m")}).error(),
            "meshdiff: products need the other leg: --mesh-reference DIR (or FILE for one frame)");
  ctx.history_frames = {sample_path("mpas_history.2024-05-01_00.00.00.nc"),
                        sample_path("mpas_history.2024-05-01_06.00.00.nc")};
  ctx.frame_choice = 2;
  EXPECT_EQ(skr::render_mesh_products(ctx, {one("mesh:t2m")}).error(),
            "--frames 2 out of range; the inputs hold 2 frame(s)");
  ctx.frame_choice.reset();
  ctx.reference = sample_path("mpas_history.2024-05-01_00.00.00.nc");
  // Two frames and a one-file reference: the difference fails, plain products render.
  auto counts = skr::render_mesh_products(ctx, {one("mesh:qv:colmax"), one("meshdiff:t2m"), one("mesh:qv")});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->rendered, 2u);
  EXPECT_EQ(counts->failed, 4u);
  EXPECT_TRUE(fs::exists(out / "skarvel_wrf_20240501_06z_f000_d01-451.41km_mesh_qv_colmax_valid_20240501_060000.png"));
  // One frame, the reference directory pairs by time stamp.
  ctx.frame_choice = 1;
  ctx.reference = sample_path("mpas_history.2024-05-01_00.00.00.nc").parent_path();
  counts = skr::render_mesh_products(ctx, {one("meshdiff:t2m@-5..5")});
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->rendered, 1u);  // the same file name: a zero difference
  // Every cell masked: the product fails naming itself.
  auto masked = *mesh;
  masked.boundary_mask = std::vector<std::int32_t>(masked.cell_count, 1);
  ctx.mesh = &masked;
  ctx.reference.reset();
  counts = skr::render_mesh_products(ctx, {one("mesh:t2m")});
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->failed, 1u);
  fs::remove_all(out);
}

// The output folder that cannot be made, and the PNG that cannot be written,
// end with the system's reason ("strerror (os error N)"), the path named by
// the message itself and never a temporary file's.
TEST(MeshRender, WriteFailuresGiveTheSystemsReason) {
  auto mesh = skr::read_mpas_mesh(sample_path("mpas_grid.nc"));
  ASSERT_TRUE(mesh);
  const fs::path dir = fs::temp_directory_path() / ("mesh_write_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  std::ofstream(dir / "afile") << "x";
  skr::MeshRenderContext ctx;
  ctx.mesh = &*mesh;
  ctx.history_frames = {sample_path("mpas_history.2024-05-01_06.00.00.nc")};
  const struct {
    fs::path folder;
    int code;
  } folders[] = {{dir / "afile", ENOTDIR}, {dir / "afile" / "out", ENOTDIR}};
  for (const auto& f : folders) {
    SCOPED_TRACE(f.folder);
    ctx.output_directory = f.folder;
    const auto r = skr::render_mesh_products(ctx, {one("mesh:t2m")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "create " + f.folder.string() + ": " + base::fs::os_error_text(f.code));
    EXPECT_TRUE(r.error().ends_with(" (os error " + std::to_string(f.code) + ")")) << r.error();
  }
  ctx.output_directory = dir / "out";
  auto map = skr::set_up_mesh_map(ctx);
  ASSERT_TRUE(map) << map.error();
  const skr::MeshProduct p = one("mesh:t2m");
  const std::vector<double> values(mesh->cell_count, 280.0);
  const auto render = [&] {
    return skr::render_mesh_product(ctx, p, values, std::string("K"), "2024-05-01_06:00:00", *map,
                                    skr::mesh_output_stem(p));
  };
  const auto written = render();
  ASSERT_TRUE(written) << written.error();
  fs::remove(*written);
  fs::create_directories(*written / "inside");  // a folder where the PNG goes
  const auto refused = render();
  ASSERT_FALSE(refused);
  const std::string out = written->string();
  EXPECT_EQ(refused.error(),
            "render " + out + ": failed to write rendered PNG to " + out + ": " + base::fs::os_error_text(EISDIR));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{written->filename().string()}) << "no temporary file is left";
  fs::remove_all(dir);
}

// A status line that cannot be written ends the run with "failed printing
// to {stream}: " and the system's reason ("strerror (os error N)").
TEST(MeshRenderDeathTest, AStatusLineThatCannotBeWrittenIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto mesh = skr::read_mpas_mesh(sample_path("mpas_grid.nc"));
  ASSERT_TRUE(mesh);
  const fs::path out = fs::temp_directory_path() / ("mesh_print_" + std::to_string(::getpid()));
  skr::MeshRenderContext ctx;
  ctx.mesh = &*mesh;
  ctx.output_directory = out;
  ctx.history_frames = {sample_path("mpas_history.2024-05-01_06.00.00.nc")};
  EXPECT_EXIT(
      {
        if (std::freopen("/dev/full", "w", stdout) == nullptr) std::exit(2);
        (void)skr::render_mesh_products(ctx, {one("mesh:t2m")});
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "failed printing to stdout: No space left on device \\(os error 28\\)");
  fs::remove_all(out);
}

namespace {

// A cell across the antimeridian and its copy shifted by 360 degrees: on a
// whole-globe map each runs on past its own edge of the map instead of
// wrapping across the picture; cells without a value carry weight 0.
TEST(MeshRender, CellPolygonsAcrossTheAntimeridian) {
  namespace sr = skarvel::render;
  skr::MeshGrid mesh;
  mesh.cell_count = 2;
  mesh.rings = {{{0.0, 179.0}, {1.0, 181.0}, {-1.0, 181.0}},
                {{0.0, -181.0}, {1.0, -179.0}, {-1.0, -179.0}},
                {{10.0, 10.0}, {11.0, 12.0}, {9.0, 12.0}}};
  mesh.ring_cells = {0, 0, 1};
  const std::vector<float> lat{-80.0f, -80.0f, 80.0f, 80.0f}, lon{-179.99f, 179.99f, -179.99f, 179.99f};
  sr::ProjectedMapOptions opt;
  opt.projection = sr::ProjectionTemplate{static_cast<std::uint8_t>(sr::ProjectionKind::Robinson), 0, {}};
  auto t = sr::build_projected_map(lat, lon, opt);
  ASSERT_TRUE(t.has_value()) << t.error();
  skr::MeshMap map;
  for (const auto& ring : mesh.rings) {
    map.ring_spans.emplace_back(map.ring_points.size(), ring.size());
    for (const auto& [la, lo] : ring) {
      const auto [x, y] = sr::project_lat_lon(*t, la, lo);
      map.ring_points.push_back({x, y});
    }
  }
  skr::continue_rings_past_antimeridian(mesh, *t, map);
  const auto cells = skr::mesh_cell_polygons(mesh, map, {2.5, std::nan("")}, {1, 0});
  ASSERT_EQ(cells.size(), 3u);
  const double edge = sr::project_lat_lon(*t, 0.0, 180.0).first;
  EXPECT_LT(cells[0].polygon[0].x, edge);
  EXPECT_GT(cells[0].polygon[1].x, edge);
  EXPECT_GT(cells[1].polygon[1].x, -edge);
  EXPECT_LT(cells[1].polygon[0].x, -edge);
  // The copy is the cell moved by one full map width.
  EXPECT_NEAR(cells[0].polygon[1].x - cells[1].polygon[1].x, 2.0 * sr::project_lat_lon(*t, 1.0, 180.0).first,
              1e-6 * edge);
  EXPECT_EQ(cells[0].weight, 1.0);
  EXPECT_EQ(cells[0].value, 2.5);
  EXPECT_EQ(cells[2].weight, 0.0);
  EXPECT_EQ(cells[2].polygon[0].x, sr::project_lat_lon(*t, 10.0, 10.0).first);
}

}  // namespace

// The map is set up once per run from the mesh's cell centres, before any
// frame is read; a set-up failure renders nothing and names its step.
TEST(MeshRender, MapSetUpOncePerRun) {
  auto mesh = skr::read_mpas_mesh(sample_path("mpas_grid.nc"));
  ASSERT_TRUE(mesh);
  const fs::path out = fs::temp_directory_path() / ("mesh_setup_" + std::to_string(::getpid()));
  skr::MeshRenderContext ctx;
  ctx.mesh = &*mesh;
  ctx.output_directory = out;
  ctx.history_frames = {sample_path("mpas_history.2024-05-01_06.00.00.nc")};
  auto map = skr::set_up_mesh_map(ctx);
  ASSERT_TRUE(map) << map.error();
  // One projected point per ring vertex, in ring order.
  std::size_t vertices = 0;
  for (const auto& ring : mesh->rings) vertices += ring.size();
  EXPECT_EQ(map->ring_points.size(), vertices);
  ASSERT_EQ(map->ring_spans.size(), mesh->rings.size());
  EXPECT_EQ(map->ring_spans.back().first + map->ring_spans.back().second, vertices);
  // A whole-globe mesh: the frame spans a little more than the globe's
  // longitudes, because of the dateline copies.
  EXPECT_LT(map->extent[0], 0.0);
  EXPECT_GT(map->extent[1] - map->extent[0], 360.0);
  EXPECT_TRUE(map->frame.domain.x_min < map->frame.domain.x_max);
  // Bounds that hold no cell centre: the frame cannot be built.
  struct Failing {
    std::array<double, 4> bounds;
    std::optional<std::pair<std::vector<float>, std::vector<float>>> centres;  // replaced cell centres
    std::string message;
  };
  const Failing cases[] = {
      {{10.0, 11.0, 95.0, 96.0},
       std::nullopt,
       "project the mesh: requested geographic bounds crop does not intersect the model grid"},
      {{-10.0, 10.0, -10.0, 10.0},
       std::pair{std::vector<float>{1.0f}, std::vector<float>{}},
       "project the mesh: lat/lon arrays must have the same length"},
      {{-10.0, 10.0, -10.0, 10.0},
       std::pair{std::vector<float>{}, std::vector<float>{}},
       "project the mesh: lat/lon arrays must not be empty"},
  };
  for (const Failing& c : cases) {
    skr::MeshGrid m = *mesh;
    if (c.centres) {
      m.cell_lat_deg = c.centres->first;
      m.cell_lon_deg = c.centres->second;
    }
    ctx.mesh = &m;
    ctx.map_bounds = c.bounds;
    EXPECT_EQ(skr::set_up_mesh_map(ctx).error(), c.message);
    const auto counts = skr::render_mesh_products(ctx, {one("mesh:t2m")});
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), c.message);
  }
  fs::remove_all(out);
}

// The map content pass: raster path choice, soft edges, stage order, barb
// thinning, and a full content-pass picture on a Lambert conformal grid
// written as PNG (checked by pngcheck) for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <tuple>

#include "core_test_util.hpp"
#include "image/png.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"
#include "skarvel_render/map/projection.hpp"
#include "skarvel_render/text/text.hpp"
#include "skarvel_render/color/weather.hpp"

namespace {

using namespace skarvel::render;

DiscreteColormap simple_map() {
  DiscreteColormap m;
  m.levels = {0, 10, 20, 30};
  m.colors = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
  return m;
}

std::vector<ProjectedPixel> regular_screen(std::uint64_t ny, std::uint64_t nx, double x0, double y0, double dx,
                                           double dy) {
  std::vector<ProjectedPixel> s;
  for (std::uint64_t i = 0; i < ny; ++i) {
    for (std::uint64_t j = 0; j < nx; ++j) {
      s.push_back({1, static_cast<float>(x0 + j * dx), static_cast<float>(y0 + i * dy)});
    }
  }
  return s;
}

TEST(ContentPass, RasterPathChoice) {
  ContentRequest req;
  req.colormap = simple_map();
  const std::vector<double> v(16, 15.0);
  auto regular = regular_screen(4, 4, 2, 2, 10, 10);
  auto bent = regular;
  bent[1].x += 0.09f;  // the middle point of the first row (nx = 4: column 2)
  bent[1].x -= 0.09f;
  bent[2].x += 0.09f;
  struct Case {
    const char* name;
    std::span<const ProjectedPixel> screen;
    bool rgba;
    std::uint8_t want;
  };
  std::vector<Rgba> colors(16, Rgba{1, 2, 3, 255});
  const Case cases[] = {{"stretch", {}, false, 1},
                        {"separable", regular, false, 2},
                        {"bent", bent, false, 3},
                        {"rgba stretch", {}, true, 4},
                        {"rgba cells", regular, true, 4}};
  {
    ContentRequest r = req;
    ContentRequest::Inverse inv;
    inv.transform.kind = ProjectionKind::Geographic;
    inv.extent = {0, 3, 0, 3};
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        inv.lat.push_back(i);
        inv.lon.push_back(j);
      }
    }
    r.inverse = inv;
    std::uint8_t path = 9;
    auto img = rasterize_values(v, 4, 4, r, 40, 40, regular, &path);
    EXPECT_EQ(path, 5);
    EXPECT_EQ(core_test::count_painted(img), 1600u);
    EXPECT_EQ(core_test::px(img, 0, 0).a, 255);  // no soft edge on this path
    // A regional grid under the inverse raster: its coverage clips the
    // overlays and the map outside it is painted.
    ContentRequest reg = r;
    reg.inverse->extent = {-2, 5, -2, 5};
    Canvas canvas = make_canvas(40, 40, {255, 255, 255, 255});
    MapContentReport rep;
    rasterize_field_layer(rep, canvas, v, 4, 4, reg, MapArea{0, 0, 40, 40, 1, {}}, std::nullopt, {9, 9, 9, 255});
    EXPECT_TRUE(rep.has_coverage_mask);
    EXPECT_EQ(core_test::px(canvas, 1, 1), (Rgba{9, 9, 9, 255}));  // west of the grid: outside colour
    EXPECT_EQ(core_test::px(canvas, 25, 25), (Rgba{0, 255, 0, 255}));
  }
  for (const auto& c : cases) {
    ContentRequest r = req;
    if (c.rgba) r.rgba_colors = colors;
    std::uint8_t path = 9;
    auto img = rasterize_values(v, 4, 4, r, 40, 40, c.screen, &path);
    EXPECT_EQ(path, c.want) << c.name;
    EXPECT_GT(core_test::count_painted(img), 0u) << c.name;
  }
  // RGBA grid with screen points of the wrong length: empty layer.
  ContentRequest r = req;
  r.rgba_colors = colors;
  std::uint8_t path = 9;
  auto img = rasterize_values(v, 4, 4, r, 40, 40, std::span(regular).first(10), &path);
  EXPECT_EQ(path, 0);
  EXPECT_EQ(core_test::count_painted(img), 0u);
}

TEST(ContentPass, StretchCornersAndSoftEdges) {
  ContentRequest req;
  req.colormap = simple_map();
  // 1x1 grid fills the area.
  const std::vector<double> one{5.0};
  auto img = rasterize_values(one, 1, 1, req, 7, 5, {}, nullptr);
  EXPECT_EQ(core_test::count_painted(img), 35u);
  // A 2x2 field whose only finite value is the top-right corner (row 1, col 1).
  const std::vector<double> v{NAN, NAN, NAN, 25.0};
  auto tr = rasterize_values(v, 2, 2, req, 6, 6, {}, nullptr);
  EXPECT_EQ(core_test::count_painted(tr), 36u);
  EXPECT_EQ(core_test::px(tr, 3, 3), (Rgba{255, 0, 0, 255}));
  // Nearest sampling keeps a NaN nearest point transparent.
  req.nearest_sampling = true;
  auto nn = rasterize_values(v, 2, 2, req, 6, 6, {}, nullptr);
  EXPECT_EQ(core_test::px(nn, 0, 5).a, 0);
  EXPECT_EQ(core_test::px(nn, 5, 0).a, 255);
  req.nearest_sampling = false;
  // Separable path: edge pixels soften to 216, the stretch keeps 255.
  const std::vector<double> flat(9, 15.0);
  auto screen = regular_screen(3, 3, 5, 5, 10, 10);
  auto sep = rasterize_values(flat, 3, 3, req, 40, 40, screen, nullptr);
  EXPECT_EQ(core_test::px(sep, 5, 15).a, 216);
  EXPECT_EQ(core_test::px(sep, 15, 15).a, 255);
  EXPECT_EQ(core_test::px(sep, 2, 15).a, 0);
  auto stretch = rasterize_values(flat, 3, 3, req, 40, 40, {}, nullptr);
  EXPECT_EQ(core_test::px(stretch, 0, 0).a, 255);
  // A missing corner leaves its whole cell transparent in the separable path.
  std::vector<double> holed = flat;
  holed[4] = NAN;
  auto hs = rasterize_values(holed, 3, 3, req, 40, 40, screen, nullptr);
  EXPECT_EQ(core_test::px(hs, 8, 8).a, 0);
}

TEST(ContentPass, StageOrderAndBarbThinning) {
  ContentRequest req;
  req.colormap = simple_map();
  const std::uint64_t n = 9;
  std::vector<double> v(n * n, 15.0);
  ContourLayer iso;
  iso.nx = iso.ny = n;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = 0; j < n; ++j) iso.values.push_back(static_cast<double>(j));
  }
  iso.levels = {4.0};
  iso.color = {0, 0, 0, 255};
  iso.width = 3;
  req.contour_layers.push_back(iso);
  BarbLayer barb;
  barb.nx = barb.ny = n;
  barb.u.assign(n * n, 0.0f);
  barb.v.assign(n * n, -12.0f);  // from the north: staff points up
  barb.length_px = 30;
  barb.color = {255, 255, 255, 255};
  barb.width = 3;
  req.barb_layers.push_back(barb);
  Canvas canvas = make_canvas(200, 200, {128, 128, 128, 255});
  MapArea area{0, 0, 200, 200, 1, {255, 255, 255, 255}};
  MapContentReport report;
  rasterize_field_layer(report, canvas, v, n, n, req, area, std::nullopt, {0, 0, 0, 255});
  // The centre column is both the isoline (x = 99.5) and the centre barb's
  // station: the barb, drawn later, is on top.
  EXPECT_EQ(core_test::px(canvas, 99, 90), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(core_test::px(canvas, 99, 5).r, 0);  // isoline above every barb
  EXPECT_GT(report.contour_segments, 0u);
  EXPECT_EQ(report.raster_path, 1);
  // Thinning: with 30 px spacing on a 25 px lattice, fewer barbs are drawn.
  auto count_white = [](const Canvas& c) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < c.pixels.size(); i += 4) k += c.pixels[i] == 255 && c.pixels[i + 1] == 255;
    return k;
  };
  ContentRequest only_barbs;
  only_barbs.colormap = simple_map();
  only_barbs.barb_layers.push_back(barb);
  Canvas dense = make_canvas(200, 200, {128, 128, 128, 255});
  rasterize_field_layer(report, dense, v, n, n, only_barbs, area, std::nullopt, {0, 0, 0, 255});
  only_barbs.barb_layers[0].min_spacing_px = 30;
  Canvas sparse = make_canvas(200, 200, {128, 128, 128, 255});
  rasterize_field_layer(report, sparse, v, n, n, only_barbs, area, std::nullopt, {0, 0, 0, 255});
  EXPECT_LT(count_white(sparse), count_white(dense));
  EXPECT_GT(count_white(sparse), 0u);
}

TEST(ContentPass, CellStepSetting) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0", 1}, {"abc", 1}, {"-2", 1}, {"+", 1}, {" 3 ", 3}, {"+4", 4}, {"12", 8}, {"99999999999999999999999", 1}};
  for (const auto& [text, want] : cases) {
    ::setenv("SKARVEL_CONTOUR_CELL_STEP", text, 1);
    EXPECT_EQ(contour_cell_step(), want) << text;
  }
  ::unsetenv("SKARVEL_CONTOUR_CELL_STEP");
  EXPECT_EQ(contour_cell_step(), 1u);
}

// An isoline cell on screen points is measured side by side: it is dropped
// when its longest side is over 128 px and more than 10 times its shortest.
TEST(ContentPass, IsolineCellsRefusedByTheirShortestSide) {
  struct Case {
    const char* name;
    PointF c0, c1, c2, c3;  // corners (0, 0), (0, 1), (1, 1), (1, 0)
    std::uint64_t segments;
  };
  const Case cases[] = {
      // Sides 200, 15, 200.25, 25: 200.25 is 13.35 times the shortest.
      {"sides 200, 15, 200.25, 25", {10, 10}, {210, 10}, {210, 25}, {10, 35}, 0},
      {"sides 500, 10, 500, 10", {10, 10}, {510, 10}, {510, 20}, {10, 20}, 0},
      {"sides 129, 13, 129, 13", {10, 10}, {139, 10}, {139, 23}, {10, 23}, 1},
      {"sides 128, 2, 128, 2", {10, 10}, {138, 10}, {138, 12}, {10, 12}, 1},
      {"sides 40, 30, 40, 30", {10, 10}, {50, 10}, {50, 40}, {10, 40}, 1},
  };
  for (const Case& c : cases) {
    ContentRequest req;
    req.colormap = simple_map();
    ContourLayer iso;
    iso.nx = iso.ny = 2;
    iso.values = {0, 10, 0, 10};  // the level 5 crosses edges 0-1 and 2-3
    iso.levels = {5.0};
    iso.color = {0, 0, 0, 255};
    req.contour_layers.push_back(iso);
    // Grid points in row-major order: (0, 0), (0, 1), (1, 0), (1, 1).
    const PointF at[] = {c.c0, c.c1, c.c3, c.c2};
    std::vector<ProjectedPixel> screen;
    for (const PointF& p : at) screen.push_back({1, static_cast<float>(p.x), static_cast<float>(p.y)});
    Canvas canvas = make_canvas(600, 60, {128, 128, 128, 255});
    MapArea area{0, 0, 600, 60, 1, {255, 255, 255, 255}};
    MapContentReport report;
    rasterize_field_layer(report, canvas, std::vector<double>{15, 15, 15, 15}, 2, 2, req, area,
                          std::span<const ProjectedPixel>(screen), {0, 0, 0, 255});
    EXPECT_EQ(report.contour_segments, c.segments) << c.name;
  }
}

// A synthetic 2 m temperature and mean-sea-level pressure over North America
// on a Lambert conformal grid, with wind barbs: the picture a forecaster
// would look at.
TEST(ContentPass, WritesAContentPassPng) {
  const std::uint64_t nx = 120, ny = 80;
  std::vector<float> lat(nx * ny), lon(nx * ny);
  std::vector<double> temp(nx * ny), mslp(nx * ny);
  std::vector<float> u(nx * ny), v(nx * ny);
  for (std::uint64_t i = 0; i < ny; ++i) {
    for (std::uint64_t j = 0; j < nx; ++j) {
      const std::uint64_t k = i * nx + j;
      lat[k] = static_cast<float>(20.0 + 35.0 * i / (ny - 1) + 3.0 * std::sin(j * 0.05));
      lon[k] = static_cast<float>(-130.0 + 65.0 * j / (nx - 1));
      const double la = lat[k], lo = lon[k];
      temp[k] = 32.0 - 0.9 * (la - 20.0) + 6.0 * std::sin((lo + 100.0) * 0.08) * std::cos((la - 35.0) * 0.1);
      const double dl = la - 45.0, dg = lo + 95.0;
      mslp[k] = 1016.0 - 22.0 * std::exp(-(dl * dl + dg * dg) / 120.0) +
                14.0 * std::exp(-((la - 32) * (la - 32) + (lo + 118) * (lo + 118)) / 200.0);
      // Cyclonic (counter-clockwise) flow around the low on a westerly
      // current, in knots.
      u[k] = static_cast<float>(-0.9 * dl * std::exp(-(dl * dl + dg * dg) / 300.0) * 6.0 + 10.0);
      v[k] = static_cast<float>(0.9 * dg * std::exp(-(dl * dl + dg * dg) / 300.0) * 6.0);
    }
  }
  ProjectedMapOptions opts;
  opts.projection.kind = 7;  // automatic: Lambert conformal for this domain
  auto t = build_projected_map(lat, lon, opts);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->kind, ProjectionKind::LambertConformal);
  std::vector<double> px(nx * ny), py(nx * ny);
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  for (std::uint64_t k = 0; k < nx * ny; ++k) {
    auto [x, y] = project_lat_lon(*t, lat[k], lon[k]);
    px[k] = x;
    py[k] = y;
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
    ymin = std::min(ymin, y);
    ymax = std::max(ymax, y);
  }
  const double pad = 0.03 * (xmax - xmin);
  xmin -= pad;
  xmax += pad;
  ymin -= pad;
  ymax += pad;
  const std::uint32_t W = 1000, H = 640;
  const MapArea area{20, 70, 960, 540, 2, {255, 255, 255, 255}};
  std::vector<ProjectedPixel> screen(nx * ny);
  for (std::uint64_t k = 0; k < nx * ny; ++k) {
    const double fx = (px[k] - xmin) / (xmax - xmin), fy = 1.0 - (py[k] - ymin) / (ymax - ymin);
    screen[k] = {1, static_cast<float>(fx * (area.width - 1)), static_cast<float>(fy * (area.height - 1))};
  }
  ContentRequest req;
  std::vector<double> levels;
  for (double l = -12; l <= 40; l += 2) levels.push_back(l);
  req.colormap = discretize_colormap(weather_palette_colors(WeatherPalette::Temperature), levels, Extend::Both,
                                     std::nullopt, DiscretizeSettings{});
  ContourLayer iso;
  iso.nx = nx;
  iso.ny = ny;
  iso.values = mslp;
  for (double l = 992; l <= 1032; l += 4) iso.levels.push_back(l);
  iso.color = {20, 20, 30, 255};
  iso.width = 2;
  iso.labels = true;
  iso.extrema = true;
  req.contour_layers.push_back(iso);
  BarbLayer barb;
  barb.nx = nx;
  barb.ny = ny;
  barb.u = u;
  barb.v = v;
  barb.column_stride = 6;
  barb.row_stride = 6;
  barb.min_spacing_px = 40;
  barb.length_px = 22;
  barb.color = {10, 10, 10, 255};
  barb.halo_color = {255, 255, 255, 200};
  barb.halo_width = 1;
  barb.width = 1;
  req.barb_layers.push_back(barb);

  // Overlays in projected units: the 49th parallel border and two cities.
  req.extent = std::array<double, 4>{xmin, xmax, ymin, ymax};
  LineworkPath border;
  for (double lo = -123.0; lo <= -95.0; lo += 0.5) {
    auto [x, y] = project_lat_lon(*t, 49.0, lo);
    border.points.emplace_back(x, y);
  }
  border.color = {60, 60, 60, 255};
  border.width = 2;
  border.kind = LineworkKind::International;
  req.linework.push_back(border);
  for (auto [name, la, lo] : {std::tuple{"Chicago", 41.88, -87.63}, std::tuple{"Denver", 39.74, -104.99}}) {
    auto [x, y] = project_lat_lon(*t, la, lo);
    MapAnnotation a;
    a.text = name;
    a.x = x;
    a.y = y;
    a.marker_radius = 4;
    a.marker_color = {20, 20, 20, 255};
    a.marker_outline_color = {255, 255, 255, 255};
    a.marker_outline_width = 1;
    a.halo_radius = 1;
    a.anchor = 8;
    a.offset_x = 6;
    a.offset_y = 2;
    a.bold = true;
    req.annotations.push_back(a);
  }
  Canvas canvas = make_canvas(W, H, {250, 250, 247, 255});
  MapContentReport report;
  rasterize_field_layer(report, canvas, temp, ny, nx, req, area, std::span<const ProjectedPixel>(screen),
                        {236, 236, 232, 255});
  EXPECT_EQ(report.raster_path, 3);
  EXPECT_GT(report.contour_segments, 100u);
  ASSERT_TRUE(report.content_rect.has_value());
  EXPECT_LT((*report.content_rect)[0], 60u);  // the footprint reaches the west edge region
  EXPECT_GT((*report.content_rect)[1], 880u);
  // Title in the bold face, subtitle in the regular face, a note in the
  // bitmap fallback.
  draw_text(canvas,
            "2 m temperature (\xC2\xB0"
            "C), MSLP (hPa), 10 m wind (kt)",
            20, 12, {20, 24, 32, 255}, 3, 1.0f, true);
  draw_text(canvas, "Synthetic field on a Lambert conformal grid, 120 x 80 points", 20, 44, {70, 74, 82, 255}, 1, 1.0f,
            false);
  draw_text(FontPair{}, canvas, "bitmap fallback 8x8: ABC xyz 0123", 20, 620, {90, 30, 30, 255}, 1, 1.0f, false);
  auto png = image::encode_png_rgba(canvas.pixels, W, H, image::PngCompression::Balanced);
  ASSERT_TRUE(png.has_value());
  const std::string out = std::string(TESSOR_BINARY_DIR) + "/render-core-content-pass.png";
  {
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  auto [rc, text] = core_test::run("pngcheck -v '" + out + "' 2>&1");
  EXPECT_EQ(rc, 0) << text;
  auto back = image::decode_png_rgba(*png);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pixels, canvas.pixels);
}

}  // namespace

namespace {

using namespace skarvel::render;

TEST(ContentPass, PreparedContourLayersFollowTheLayerRules) {
  PreparedRender p;
  struct Case {
    std::optional<double> interval;
    std::optional<float> major;
    float width;
    std::uint8_t flags;
    bool emphasize;
    std::uint64_t every;
    std::optional<std::uint32_t> major_want;
    std::uint32_t width_want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1.4f, 0, false, 0, std::nullopt, 1},
      {2.9, 3.5f, 2.5f, 1, true, 2, 4u, 3},
      {0.5, std::nullopt, 0.0f, 0, false, 0, std::nullopt, 0},
      {1.0, 1e12f, 1e12f, 3, true, 1, 4294967295u, 4294967295u},
      {NAN, -2.0f, -1.0f, 0, false, 0, 0u, 0},
  };
  for (const auto& c : cases) {
    PreparedIsoline iso;
    iso.label_interval = c.interval;
    iso.major_width = c.major;
    iso.width = c.width;
    iso.flags = c.flags;
    p.isolines.push_back(iso);
  }
  const auto r = content_request_from_prepared(p, 3, 4, ChromeLayout{});
  ASSERT_EQ(r.contour_layers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& l = r.contour_layers[i];
    EXPECT_EQ(l.emphasize_major, cases[i].emphasize) << i;
    EXPECT_EQ(l.major_every, cases[i].every) << i;
    EXPECT_EQ(l.major_width, cases[i].major_want) << i;
    EXPECT_EQ(l.width, cases[i].width_want) << i;
    EXPECT_EQ(l.extrema, cases[i].flags != 0) << i;
    EXPECT_EQ(l.nx, 4u);
    EXPECT_EQ(l.ny, 3u);
  }
}

// Text annotations reach the layer stage with their text scale, their
// display class and a ring colour of their own, apart from the text's.
TEST(ContentPass, AnnotationsKeepTheirScaleClassAndRingColour) {
  struct Case {
    std::uint8_t size_class;
    std::uint8_t tier;
    Rgba ring, text;
    std::uint32_t scale_want;
  };
  const Case cases[] = {
      {2, 0, {23, 29, 37, 255}, {23, 29, 37, 255}, 2},
      {1, 1, {44, 54, 66, 205}, {42, 50, 61, 230}, 1},
      {1, 2, {0, 0, 0, 0}, {66, 74, 84, 205}, 1},
      {0, 0, {1, 2, 3, 4}, {5, 6, 7, 8}, 0},
  };
  PreparedRender p;
  for (const Case& c : cases) {
    TextAnnotation a;
    a.text = "City";
    a.size_class = c.size_class;
    a.tier = c.tier;
    a.marker_outline_color = c.ring;
    a.color = c.text;
    p.annotations.push_back(a);
  }
  const auto r = content_request_from_prepared(p, 3, 4, ChromeLayout{});
  ASSERT_EQ(r.annotations.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const MapAnnotation& a = r.annotations[i];
    EXPECT_EQ(a.text_scale, cases[i].scale_want) << i;
    EXPECT_EQ(a.tier, cases[i].tier) << i;
    EXPECT_EQ(a.marker_outline_color, cases[i].ring) << i;
    EXPECT_EQ(a.text_color, cases[i].text) << i;
  }
}

TEST(ContentPass, BasemapLinesStayInsideTheMap) {
  ChromeLayout layout;
  layout.map_x = 10;
  layout.map_y = 10;
  layout.map_width = 50;
  layout.map_height = 30;
  LineLayer coast;
  coast.color = {0, 0, 0, 255};
  coast.width_px = 1;
  coast.lines = {{XY{-100, 5}, XY{100, 5}}, {XY{5, -1e9}, XY{5, 1e9}}};
  Canvas c = make_canvas(80, 60);
  draw_basemap_lines(c, layout, {0, 10, 0, 10}, {coast}, ChromeMetrics{}, std::nullopt);
  EXPECT_GT(core_test::count_painted(c), 50u);
  // Not even the anti-aliased fringe of a line lying on the map's edge
  // reaches the pixels beside the map.
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 0; x < 80; ++x) {
      if (core_test::px(c, x, y).a == 0) continue;
      EXPECT_GE(x, 10u);
      EXPECT_LE(x, 59u);
      EXPECT_GE(y, 10u);
      EXPECT_LE(y, 39u);
    }
  }
  // Lines along the four edges of the map, three pixels wide, and a clip
  // rectangle inside the map: only clip pixels are written.
  LineLayer edges;
  edges.color = {0, 0, 0, 255};
  edges.width_px = 3;
  edges.lines = {{XY{0, 0}, XY{10, 0}, XY{10, 10}, XY{0, 10}, XY{0, 0}}};
  for (const std::optional<ClipRect>& clip : {std::optional<ClipRect>{}, std::optional<ClipRect>{{10, 10, 40, 30}}}) {
    Canvas e = make_canvas(80, 60);
    draw_basemap_lines(e, layout, {0, 10, 0, 10}, {edges}, ChromeMetrics{}, clip);
    const ClipRect box = clip ? *clip : ClipRect{10, 10, 59, 39};
    std::size_t inside = 0;
    for (std::uint32_t y = 0; y < 60; ++y) {
      for (std::uint32_t x = 0; x < 80; ++x) {
        if (core_test::px(e, x, y).a == 0) continue;
        const bool in = x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
        EXPECT_TRUE(in) << x << "," << y;
        inside += in;
      }
    }
    EXPECT_GT(inside, clip ? 0u : 100u);
  }
  Canvas d = make_canvas(80, 60);
  draw_basemap_lines(d, layout, {0, 0, 0, 10}, {coast}, ChromeMetrics{}, std::nullopt);
  EXPECT_EQ(core_test::count_painted(d), 0u);
}

}  // namespace

namespace {

using namespace skarvel::render;

// The entry the panel renderer calls, on a hand-built prepared render: the
// layers arrive converted and the data rectangle is reported.
TEST(ContentPass, PreparedRenderEntry) {
  PreparedRender p;
  p.colormap = simple_map();
  const std::uint64_t nx = 12, ny = 10;
  std::vector<double> v(nx * ny);
  for (std::uint64_t k = 0; k < v.size(); ++k) v[k] = static_cast<double>(k % nx) * 2.0;
  PreparedIsoline iso;
  iso.values = v;
  iso.levels = {10.0};
  iso.color = {0, 0, 0, 255};
  iso.width = 2.0f;
  p.isolines.push_back(iso);
  ChromeLayout layout;
  layout.map_x = 5;
  layout.map_y = 7;
  layout.map_width = 110;
  layout.map_height = 90;
  Canvas c = make_canvas(120, 110, {255, 255, 255, 255});
  auto screen = regular_screen(ny, nx, 0, 0, 109.0 / (nx - 1), 89.0 / (ny - 1));
  auto out = rasterize_field_layer(c, v, ny, nx, p, layout, screen.data(), screen.size(), std::nullopt, 2,
                                   ClipRect{0, 0, 119, 109}, {200, 200, 200, 255});
  EXPECT_EQ(out.report.raster_path, 2);
  EXPECT_GT(out.report.contour_segments, 0u);
  ASSERT_TRUE(out.data_rect.has_value());
  EXPECT_EQ((*out.data_rect)[0], 0u);
  // The footprint from x = 0 to 109 covers the pixel centres of columns
  // 0 to 108; the frame is the data's own box.
  EXPECT_EQ((*out.data_rect)[1], 108u);
  // The isoline at value 10 lies at column 5 of 11: x = 5 + 5 * 109 / 11.
  EXPECT_LT(core_test::px(c, 5 + 50, 50).r, 100);
}

}  // namespace

namespace {

using namespace skarvel::render;

// Streamline seeds and steps are grid cells: one seed in the middle of a
// 40-column grid with 14 steps of 0.8 cells each way draws one line of
// 22.4 cells, whatever the map's pixel size.
TEST(ContentPass, StreamlinesWalkInGridCells) {
  const std::uint64_t nx = 40, ny = 5;
  PreparedRender p;
  p.colormap = simple_map();
  PreparedStreamline s;
  s.u.assign(nx * ny, 10.0);
  s.v.assign(nx * ny, 0.0);
  s.seed_stride_x = 40;
  s.seed_stride_y = 5;
  s.step_cells = 0.8;
  s.max_steps = 14;
  s.color = {0, 0, 0, 255};
  s.width = 1.0f;
  p.streamlines.push_back(s);
  const std::vector<double> values(nx * ny, std::nan(""));
  for (const std::uint32_t cell_px : {10u, 3u}) {
    ChromeLayout layout;
    layout.map_width = static_cast<std::uint32_t>((nx - 1) * cell_px + 1);
    layout.map_height = 41;
    Canvas c = make_canvas(layout.map_width, layout.map_height, {255, 255, 255, 255});
    rasterize_field_layer(c, values, ny, nx, p, layout, nullptr, 0, std::nullopt, 0,
                          ClipRect{0, 0, layout.map_width - 1, 40}, {255, 255, 255, 255});
    std::int64_t lo = INT64_MAX, hi = -1;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        if (core_test::px(c, x, y).r > 128) continue;
        lo = std::min<std::int64_t>(lo, x);
        hi = std::max<std::int64_t>(hi, x);
      }
    }
    ASSERT_GE(hi, 0) << cell_px;
    // Seed column 20; ends 11.2 cells to each side.
    EXPECT_NEAR(static_cast<double>(lo), (20 - 11.2) * cell_px, 2.0) << cell_px;
    EXPECT_NEAR(static_cast<double>(hi), (20 + 11.2) * cell_px, 2.0) << cell_px;
  }
}

}  // namespace

namespace {

using namespace skarvel::render;

// Product polygons (terrain, projected contour-fill bands) are filled under
// the field, in order; the field covers them where it has values.
TEST(ContentPass, ProductPolygonsUnderTheField) {
  const std::uint64_t nx = 11, ny = 11;
  PreparedRender p;
  p.colormap = simple_map();
  p.extent = std::array<double, 4>{0.0, 100.0, 0.0, 100.0};
  ProductPolygon terrain;
  terrain.rings = {{XY{0, 0}, XY{50, 0}, XY{50, 50}, XY{0, 50}, XY{0, 0}}};
  terrain.color = {210, 200, 181, 255};
  terrain.style = 3;
  ProductPolygon band;
  band.rings = {{XY{40, 40}, XY{100, 40}, XY{100, 100}, XY{40, 100}}};
  band.color = {10, 20, 200, 255};
  p.polygons = {terrain, band};
  // Values only in the right half (columns 6 to 10).
  std::vector<double> v(nx * ny, std::nan(""));
  for (std::uint64_t i = 0; i < ny; ++i)
    for (std::uint64_t j = 6; j < nx; ++j) v[i * nx + j] = 15.0;
  ChromeLayout layout;
  layout.map_width = 101;
  layout.map_height = 101;
  Canvas c = make_canvas(101, 101, {255, 255, 255, 255});
  auto screen = regular_screen(ny, nx, 0, 100, 10, -10);
  rasterize_field_layer(c, v, ny, nx, p, layout, screen.data(), screen.size(), std::nullopt, 0,
                        ClipRect{0, 0, 100, 100}, {255, 255, 255, 255});
  // Bottom left quarter: terrain (map y grows downward).
  EXPECT_EQ(core_test::px(c, 20, 80), (Rgba{210, 200, 181, 255}));
  // The band drawn after the terrain where both overlap, field absent.
  EXPECT_EQ(core_test::px(c, 45, 55), (Rgba{10, 20, 200, 255}));
  // The field over the band in the right half.
  EXPECT_EQ(core_test::px(c, 80, 20), (Rgba{0, 255, 0, 255}));
  // Top left: no polygon, no field.
  EXPECT_EQ(core_test::px(c, 10, 10), (Rgba{255, 255, 255, 255}));
}

}  // namespace

namespace {

using namespace skarvel::render;

// The filled contour polygons under the field: a band is coloured by its
// value under the map's own scale, a polygon without one keeps its colour,
// the fill stays inside the pass's clip rectangle and the outline style is
// stroked round every ring.
TEST(ContentPass, ContourFillPolygonsByBandInsideTheClip) {
  const std::uint64_t nx = 3, ny = 3;
  const std::vector<double> v(nx * ny, std::nan(""));
  PreparedRender p;
  p.colormap = simple_map();
  p.extent = std::array<double, 4>{0.0, 100.0, 0.0, 100.0};
  ProductPolygon band;
  band.rings = {{XY{0, 0}, XY{100, 0}, XY{100, 100}, XY{0, 100}}};
  band.color = {1, 2, 3, 255};  // the colour of the scale it was traced with
  band.band_value = 25.0;       // red under this map's scale
  ProductPolygon terrain;
  terrain.rings = {{XY{0, 0}, XY{30, 0}, XY{30, 30}, XY{0, 30}}};
  terrain.color = {210, 200, 181, 255};
  terrain.style = 3;
  p.polygons = {band, terrain};
  ChromeLayout layout;
  layout.map_x = 10;
  layout.map_y = 10;
  layout.map_width = 101;
  layout.map_height = 101;
  Canvas c = make_canvas(121, 121, {255, 255, 255, 255});
  // The clip keeps columns and rows 20 to 100 of the canvas.
  rasterize_field_layer(c, v, ny, nx, p, layout, nullptr, 0, std::nullopt, 0, ClipRect{20, 20, 100, 100},
                        {255, 255, 255, 255});
  EXPECT_EQ(core_test::px(c, 60, 60), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(core_test::px(c, 30, 100), (Rgba{210, 200, 181, 255}));
  // Outside the clip rectangle nothing is filled, though the band reaches.
  EXPECT_EQ(core_test::px(c, 15, 60), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(core_test::px(c, 105, 60), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(core_test::px(c, 60, 105), (Rgba{255, 255, 255, 255}));
  // The outline style of the pass, and its colour for a polygon that has
  // neither a band value nor a colour of its own.
  ContentRequest req;
  req.colormap = simple_map();
  req.extent = std::array<double, 4>{0.0, 100.0, 0.0, 100.0};
  req.contour_fill_polygons = {FillPolygon{std::nullopt, {{20, 20}, {80, 20}, {80, 80}, {20, 80}}, std::nullopt}};
  req.contour_fill_style = OutlineStyle{{0, 0, 255, 255}, 2.0f, true};
  req.polygon_clip = PixelClipRect{0, 0, 100, 100};
  Canvas d = make_canvas(101, 101, {255, 255, 255, 255});
  MapContentReport report;
  rasterize_field_layer(report, d, std::vector<double>(4, std::nan("")), 2, 2, req, MapArea{0, 0, 101, 101, 1, {}},
                        std::nullopt, {255, 255, 255, 255});
  EXPECT_EQ(core_test::px(d, 50, 50), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(core_test::px(d, 50, 20), (Rgba{0, 0, 255, 255}));  // on the outline
  EXPECT_EQ(core_test::px(d, 50, 10), (Rgba{255, 255, 255, 255}));
  // A flat extent gives every polygon no points.
  req.extent = std::array<double, 4>{0.0, 0.0, 0.0, 100.0};
  Canvas e = make_canvas(101, 101);
  rasterize_field_layer(report, e, std::vector<double>(4, std::nan("")), 2, 2, req, MapArea{0, 0, 101, 101, 1, {}},
                        std::nullopt, {255, 255, 255, 255});
  EXPECT_EQ(core_test::count_painted(e), 0u);
}

// Barbs keep their margin inside the data's frame on every side: a frame
// that starts inside the map area moves the first column of barbs in with
// it, so that none is cut by the outside fill.
TEST(ContentPass, BarbMarginInsideTheDataFrame) {
  const std::uint64_t n = 21;
  ContentRequest req;
  req.colormap = simple_map();
  BarbLayer barb;
  barb.nx = barb.ny = n;
  barb.u.assign(n * n, 0.0f);
  barb.v.assign(n * n, -12.0f);
  barb.length_px = 20;
  barb.color = {0, 0, 0, 255};
  req.barb_layers.push_back(barb);
  // margin = 4 x 1 + 20 + 2 = 26 px; the frame is columns 60 to 140 and
  // rows 60 to 140 of a 201 x 201 map area.
  req.frame_from_data = 0;
  req.clip_to_frame = true;
  req.content_rect = std::array<std::uint32_t, 4>{60, 140, 60, 140};
  std::vector<double> v(n * n, 15.0);
  Canvas c = make_canvas(201, 201, {255, 255, 255, 255});
  MapContentReport report;
  rasterize_field_layer(report, c, v, n, n, req, MapArea{0, 0, 201, 201, 1, {}}, std::nullopt, {200, 200, 200, 255});
  // Barb stations lie every 10 px; the drawn ones stand at columns 90 to
  // 110, the first at 60 + 26 = 86 or beyond; their ink reaches less than
  // a barb length to each side of a station.
  std::int64_t left = 1000, right = -1;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const Rgba q = core_test::px(c, x, y);
      if (q.r < 100 && q.g < 100 && q.b < 100) {
        left = std::min<std::int64_t>(left, x);
        right = std::max<std::int64_t>(right, x);
      }
    }
  }
  ASSERT_GE(right, 0);
  EXPECT_GE(left, 60 + 16);
  EXPECT_LE(right, 140 - 16);
}

// Annotation texts are kept inside the frame rectangle when a frame mask
// is built, not only inside the map area.
TEST(ContentPass, AnnotationTextsStayInsideTheFrame) {
  ContentRequest req;
  req.colormap = simple_map();
  req.extent = std::array<double, 4>{0.0, 100.0, 0.0, 100.0};
  req.frame_from_data = 0;
  req.clip_to_frame = true;
  req.content_rect = std::array<std::uint32_t, 4>{20, 80, 20, 80};
  MapAnnotation a;
  a.x = 60;  // near the frame's right edge
  a.y = 50;
  a.text = "Tulsa Metro";
  a.anchor = 2;  // the text starts at the point
  a.text_color = {0, 0, 0, 255};
  req.annotations.push_back(a);
  std::vector<double> v(4, 15.0);
  Canvas c = make_canvas(101, 101, {255, 255, 255, 255});
  MapContentReport report;
  rasterize_field_layer(report, c, v, 2, 2, req, MapArea{0, 0, 101, 101, 1, {}}, std::nullopt, {0, 0, 0, 0});
  ASSERT_TRUE(report.frame_rect.has_value());
  // The text is moved left to end inside the frame, not cut off there by
  // the outside fill.
  std::int64_t left = 1000, right = -1;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const Rgba q = core_test::px(c, x, y);
      if (q.a == 255 && q.r < 100 && q.g < 100) {
        left = std::min<std::int64_t>(left, x);
        right = std::max<std::int64_t>(right, x);
      }
    }
  }
  ASSERT_GE(right, 0);
  EXPECT_LE(right, 80);
  const std::int64_t w = text_width_px("Tulsa Metro", 1, 1.0f, false);
  ASSERT_GT(w, 22);
  EXPECT_LE(left, 81 - w + 2);
}

}  // namespace

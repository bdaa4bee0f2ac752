/*
 * Checks map rendering on small made-up grids, from the refusal of bad requests to the pixels of
 * finished PNGs. field() feeds request(), and the tests change a few settings of that request to
 * isolate one rule. Layer, placeholder and georeference rules are asked directly without drawing;
 * the rest render, and some decode the PNG or compare pictures byte for byte. Renders on separate
 * threads check that the result depends neither on the thread nor on what its reused buffers held
 * before.
 */
#include "skarvel_render/product/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "image/png.hpp"
#include "skarvel/grid.hpp"
#include "skarvel_render/color/weather.hpp"
#include "skarvel_render/product/drawing_stage.hpp"
#include "skarvel_render/rasterize/pixel_buffers.hpp"

namespace sr = skarvel::render;

namespace {

// Points are stored row by row with i running fastest, so point (i, j) sits at j * nx + i in all
// three lists. The value i + j rises along both axes, which makes swapped or shifted rows visible.
sr::MapField field(std::size_t nx, std::size_t ny) {
  std::vector<float> lat(nx * ny), lon(nx * ny), v(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = 30.0f + 0.2f * static_cast<float>(j);
      lon[j * nx + i] = -100.0f + 0.2f * static_cast<float>(i);
      v[j * nx + i] = static_cast<float>(i + j);
    }
  sr::MapField f;
  f.name = "demo";
  f.units = "K";
  f.grid = *skarvel::LatLonGrid::create(*skarvel::GridShape::create(nx, ny), lat, lon);
  f.values = v;
  return f;
}

// The default 40 x 25 grid has 1000 points, the length that the layers in the tests below must
// match or deliberately miss. Its values run from 0 to 39 + 24 = 63, inside the 0 to 70 levels.
sr::RenderRequest request(std::size_t nx = 40, std::size_t ny = 25) {
  sr::RenderRequest r;
  r.field = field(nx, ny);
  r.color_scale = sr::ColorScale{std::nullopt,
                                 {0, 10, 20, 30, 40, 50, 60, 70},
                                 sr::weather_palette_colors(sr::WeatherPalette::Temperature),
                                 sr::Extend::Both};
  r.canvas_width = 400;
  r.canvas_height = 300;
  return r;
}

// Runs the layer checks alone, without drawing. A request that passes gives an empty string, so
// comparing with an expected message also fails when nothing was refused.
std::string failure(const sr::RenderRequest& r) {
  auto ok = sr::check_render_layers(r);
  return ok ? std::string() : ok.error().message();
}

}  // namespace

TEST(Render, LayerChecksInOrder) {
  auto r = request();
  sr::IsolineLayer iso;
  iso.values.resize(999);
  r.isolines.push_back(iso);
  EXPECT_EQ(failure(r), "field grid shape does not match render layer length for contour: expected 1000, got 999");
  // An RGBA grid with nx and ny swapped comes first and hides the isoline layer.
  r.rgba_grid = sr::RgbaGrid{25, 40, std::vector<sr::Rgba>(1000), {}, {}};
  // Both numbers read 1000 because the point count is right; 25 x 40 against 40 x 25 is refused
  // for its shape, not its length.
  EXPECT_EQ(failure(r), "field grid shape does not match render layer length for rgba_grid: expected 1000, got 1000");
  // The x and y lists both match the 5 grid points, so the single column is the only thing left to
  // refuse.
  auto d = request(1, 5);
  d.projected_domain = sr::ProjectedDomain{std::vector<double>(5), std::vector<double>(5), 0, 1, 0, 1};
  EXPECT_EQ(failure(d), "render request requires at least two x/y points per dimension");
  auto m = request();
  m.projected_domain = sr::ProjectedDomain{std::vector<double>(1000), std::vector<double>(999), 0, 1, 0, 1};
  EXPECT_EQ(failure(m), "render request requires matching projected x/y arrays");
  auto w = request();
  sr::WindBarbLayer barbs;
  // The u list has the right length so that the check gets as far as v.
  barbs.u.resize(1000);
  barbs.v.resize(3);
  w.wind_barbs.push_back(barbs);
  EXPECT_EQ(failure(w), "field grid shape does not match render layer length for wind_barb_v: expected 1000, got 3");
}

TEST(Render, PlaceholderMode) {
  auto r = request();
  r.show_colorbar = false;
  // One fully transparent colour over a single bin, with no extension at either end: the scale can
  // paint nothing. Each copy below changes one setting of this request to see whether it ends the
  // mode.
  r.color_scale = sr::ColorScale{std::nullopt, {0.0, 1.0}, {sr::Rgba{0, 0, 0, 0}}, sr::Extend::Neither};
  EXPECT_TRUE(sr::placeholder_mode(r));
  auto bar = r;
  bar.show_colorbar = true;
  EXPECT_FALSE(sr::placeholder_mode(bar));
  auto below = r;
  std::get<sr::ColorScale>(below.color_scale).transparent_below = 0.0;
  EXPECT_FALSE(sr::placeholder_mode(below));
  auto grid = r;
  grid.rgba_grid = sr::RgbaGrid{40, 25, std::vector<sr::Rgba>(1000), {}, {}};
  EXPECT_FALSE(sr::placeholder_mode(grid));
  // A panel of a multi-panel figure keeps its basemap-only handling under a
  // transparent_below threshold; the other exits hold for panels too.
  EXPECT_TRUE(sr::panel_basemap_only(r));
  EXPECT_TRUE(sr::panel_basemap_only(below));
  EXPECT_FALSE(sr::panel_basemap_only(bar));
  EXPECT_FALSE(sr::panel_basemap_only(grid));
  auto wide = r;
  std::get<sr::ColorScale>(wide.color_scale).extend = sr::Extend::Min;
  EXPECT_FALSE(sr::panel_basemap_only(wide));
}

TEST(Render, BasemapOnlyPanelIgnoresTransparentBelow) {
  auto r = request();
  r.show_colorbar = false;
  r.chrome_preset = 0;
  r.color_scale = sr::ColorScale{std::nullopt, {0.0, 1.0}, {sr::Rgba{0, 0, 0, 0}}, sr::Extend::Neither};
  auto below = r;
  std::get<sr::ColorScale>(below.color_scale).transparent_below = 0.0;
  // Both panels draw no field with the chrome of type 2, so they are the same picture.
  auto a = sr::render_map_png_for_panel(r);
  auto b = sr::render_map_png_for_panel(below);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(a->width, b->width);
  EXPECT_EQ(a->height, b->height);
  EXPECT_TRUE(a->pixels == b->pixels);
}

// Covers both ends of the limit: a width of 0 is empty, and 65535 x 65535 is about 4.29 billion
// pixels against the 268435456 allowed.
TEST(Render, CanvasRefusals) {
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 300}, {65535, 65535}}) {
    auto r = request();
    r.canvas_width = w;
    r.canvas_height = h;
    auto png = sr::render_map_png(r, sr::PlotStyle::Default, sr::PngCompression::Fast);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().message(), "render canvas " + std::to_string(w) + "x" + std::to_string(h) +
                                         " at supersample 1 is empty or exceeds 268435456 pixels");
  }
  // The best operational style paints at three times the size: 10000 x 9000 x 9 is too many pixels.
  auto r = request();
  // At its plain size this canvas has 90 million pixels and would fit; only the factor of 3 from
  // the style, 810 million in all, takes it over the limit.
  r.canvas_width = 10000;
  r.canvas_height = 9000;
  auto png = sr::render_map_png(r, sr::PlotStyle::OperationalBest, sr::PngCompression::Fast);
  ASSERT_FALSE(png);
  EXPECT_NE(png.error().message().find("at supersample 3"), std::string::npos);
}

TEST(Render, PngOfTheCanvasSizeAndSameBytesOnEveryThread) {
  auto r = request();
  r.title = "demo";
  auto first = sr::render_map_png(r, sr::PlotStyle::OperationalFast, sr::PngCompression::Fast);
  ASSERT_TRUE(first) << first.error().message();
  auto decoded = image::decode_png_rgba(first->png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 400u);
  EXPECT_EQ(decoded->height, 300u);
  EXPECT_EQ(first->timings.write_ms, 0u);
  EXPECT_TRUE(first->map_rect_valid);
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock. The request is only read while they run.
  std::vector<std::vector<std::uint8_t>> out(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < out.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k)
        out[t] = sr::render_map_png(r, sr::PlotStyle::OperationalFast, sr::PngCompression::Fast)->png;
    });
  }
  // Every thread must be joined before the slots are read, and before the vector goes away, since
  // destroying a joinable std::thread ends the program.
  for (auto& t : threads) t.join();
  for (const auto& o : out) EXPECT_EQ(o, first->png);
}

TEST(Render, SpareBuffersHoldingOtherBytesGiveTheSameMap) {
  // A map drawn on a fresh thread, and again on a thread whose spare canvas
  // and layer buffers hold other maps' bytes and stray bytes.
  auto r = request();
  r.title = "demo";
  // Differs from the first request in grid and canvas, so its buffers have another length: 520 x
  // 260 x 4 = 540800 bytes against 480000.
  auto other = request(23, 31);
  other.canvas_width = 520;
  other.canvas_height = 260;
  std::vector<std::uint8_t> fresh, reused;
  std::size_t spares = 0;
  std::thread([&] { fresh = sr::render_map_png(r, sr::PlotStyle::Default, sr::PngCompression::Fast)->png; }).join();
  std::thread([&] {
    // An exact fit, one 8 bytes too long and one far too long, all filled with 0xA5. A render that
    // relied on zeroed memory, or on the length of the buffer it got, would show it in the PNG.
    for (std::size_t n : {400u * 300u * 4u, 400u * 300u * 4u + 8u, 1000u * 1000u * 4u})
      sr::give_back_pixel_buffer(std::vector<std::uint8_t>(n, std::uint8_t{0xA5}));
    // The second round starts with buffers left by both maps, and its result is the one kept.
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(sr::render_map_png(other, sr::PlotStyle::Default, sr::PngCompression::Fast));
      reused = sr::render_map_png(r, sr::PlotStyle::Default, sr::PngCompression::Fast)->png;
    }
    // Asked on the rendering thread itself, before it ends, because the spares belong to the
    // thread.
    spares = sr::spare_pixel_buffers();
  }).join();
  // Two empty results would compare equal below, so an empty one is ruled out first.
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ(reused, fresh);
  EXPECT_LE(spares, sr::kSparePixelBuffers);
}

TEST(Render, SupersampledStylesKeepTheRequestedSize) {
  auto r = request();
  for (auto style : {sr::PlotStyle::Quality, sr::PlotStyle::OperationalBest}) {
    auto png = sr::render_map_png(r, style, sr::PngCompression::Fast);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->png_width, 400u);
    EXPECT_EQ(png->png_height, 300u);
  }
}

// The reasons are tested in order: each step supplies what the last message missed and so uncovers
// the next one. Only the start of the longer texts is compared.
TEST(Render, GeoreferenceReasons) {
  auto r = request();
  sr::RenderedPanel p;
  p.map_rect_valid = true;
  p.map_width = 10;
  p.map_height = 10;
  // Holds p by reference, so the changes made to the panel between calls are seen.
  auto reason = [&](const sr::RenderRequest& q) {
    auto o = sr::panel_georeference(q, p);
    return std::holds_alternative<std::string>(o) ? std::get<std::string>(o) : std::string("ok");
  };
  EXPECT_EQ(reason(r).substr(0, 54), "the render request carried no resolved projection; the");
  r.published_projection = sr::ResolvedProjection{};
  EXPECT_EQ(reason(r).substr(0, 51), "the render request carried no projected domain, so ");
  r.projected_domain = sr::ProjectedDomain{{}, {}, 0, 1, 0, 1};
  EXPECT_EQ(reason(r).substr(0, 52), "the render request carried no geographic bounds; pub");
  r.geographic_bounds = std::array<double, 4>{-100, -90, 30, 40};
  p.map_rect_valid = false;
  EXPECT_EQ(reason(r).substr(0, 24), "a post-render pass (map-");
  p.map_rect_valid = true;
  p.map_width = 0;
  EXPECT_EQ(reason(r), "the layout reported a zero-size map rectangle");
  p.map_width = 10;
  auto o = sr::panel_georeference(r, p);
  ASSERT_TRUE(std::holds_alternative<sr::PanelGeoreference>(o));
  EXPECT_EQ(std::get<sr::PanelGeoreference>(o).image_width_px, 400u);  // the PNG size is unknown: the canvas
}

// Streamlines take the overlay ink of the chrome preset: their own colour
// (a faint translucent guide) under preset 0, an opaque dark ink under
// presets 1 to 5.
TEST(Render, StreamlinesTakeTheOverlayInkOfThePreset) {
  // An ink with alpha 0 marks the preset that keeps the layer's own colour and so has no opaque
  // ink to compare with.
  struct Case {
    std::uint8_t preset;
    sr::Rgba ink;  // the darkest pixel a line draws over the light grey
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}}, {1, {28, 34, 42, 255}}, {2, {28, 34, 42, 255}}, {3, {34, 38, 42, 255}}, {4, {44, 50, 58, 255}},
  };
  for (const Case& k : cases) {
    auto plain = request();
    plain.chrome_preset = k.preset;
    plain.show_colorbar = false;
    // A constant field in a single bin gives one flat grey, so the darkest changed pixel tells
    // about the line and not about the field.
    std::fill(plain.field.values.begin(), plain.field.values.end(), 5.0f);
    plain.color_scale = sr::ColorScale{std::nullopt, {0.0, 10.0}, {sr::Rgba{230, 230, 230, 255}}, sr::Extend::Neither};
    // The copy differs only by the streamline layer, so any pixel that differs between the two
    // pictures was changed by the lines.
    auto lined = plain;
    sr::StreamlineLayer s;
    s.u.assign(1000, 20.0f);
    s.v.assign(1000, 5.0f);
    s.seed_stride_x = 8;
    s.seed_stride_y = 6;
    s.step_cells = 0.8;
    s.max_steps = 14;
    s.color = sr::Rgba{18, 24, 32, 72};
    s.width = 2.5f;
    lined.streamlines.push_back(s);
    auto a = sr::render_map_png(plain, sr::PlotStyle::Default, sr::PngCompression::Fast);
    auto b = sr::render_map_png(lined, sr::PlotStyle::Default, sr::PngCompression::Fast);
    ASSERT_TRUE(a && b);
    auto ia = image::decode_png_rgba(a->png);
    auto ib = image::decode_png_rgba(b->png);
    ASSERT_TRUE(ia && ib);
    ASSERT_EQ(ia->pixels.size(), ib->pixels.size());
    std::size_t changed = 0;
    std::array<int, 3> darkest{255, 255, 255};
    for (std::size_t i = 0; i < ia->pixels.size(); i += 4) {
      // Compares red, green and blue and leaves alpha out.
      if (std::equal(ia->pixels.begin() + i, ia->pixels.begin() + i + 3, ib->pixels.begin() + i)) continue;
      ++changed;
      // Darkness is the sum of the three channels, and the whole pixel is taken at once, so the
      // result is a colour that really occurs and not a mix of channel minimums.
      if (ib->pixels[i] + ib->pixels[i + 1] + ib->pixels[i + 2] < darkest[0] + darkest[1] + darkest[2])
        darkest = {ib->pixels[i], ib->pixels[i + 1], ib->pixels[i + 2]};
    }
    EXPECT_GT(changed, 200u) << int(k.preset);
    if (k.ink.a == 0) {
      // 72/255 of a dark ink over the light grey, a few steps over each
      // other where they meet: faint, far from the ink itself.
      EXPECT_GT(darkest[0], 18 + 60) << int(k.preset);
    } else {
      // The line's centre carries the ink itself.
      EXPECT_EQ(darkest, (std::array<int, 3>{k.ink.r, k.ink.g, k.ink.b})) << int(k.preset);
    }
  }
}

TEST(Render, LeavesTheDrawingStageBeforeEncoding) {
  int released = 0;
  {
    sr::DrawingStagePlace place([&] { ++released; });
    auto png = sr::render_map_png(request(), sr::PlotStyle::Default, sr::PngCompression::Fast);
    ASSERT_TRUE(png.has_value());
    // Read while the place is still alive, so the callback must have run during the render and not
    // from the destructor.
    EXPECT_EQ(released, 1);
  }
  // The place is gone by now, and its destructor must not release a second time.
  EXPECT_EQ(released, 1);
}

// The data masks of the content pass on small hand-built requests: which
// masks exist, the content and frame rectangles, the clip mask, the fill
// outside the data and the outline's width and colour, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core_test_util.hpp"
#include "skarvel_render/rasterize/content_pass.hpp"

namespace {

using namespace skarvel::render;
using Rect = std::array<std::uint32_t, 4>;

// Rectangles here are {first column, last column, first row, last row}, with both ends included.
constexpr std::uint32_t kW = 40, kH = 30;

// A layer coloured over columns 10..29 and rows 8..21 of a 40 x 30 area.
LayerImage block_layer() {
  LayerImage img = make_canvas(kW, kH);
  for (std::uint32_t r = 8; r <= 21; ++r) {
    for (std::uint32_t c = 10; c <= 29; ++c) {
      std::uint8_t* p = &img.pixels[(std::size_t{r} * kW + c) * 4];
      p[0] = 200;
      p[1] = 40;
      p[2] = 40;
      p[3] = 255;
    }
  }
  return img;
}

// Screen points of a 5 x 6 grid whose footprint is the same block.
std::vector<ProjectedPixel> block_screen() {
  // The points run row by row from (10, 8) to (30, 22). The pixels covered are columns 10..29 and
  // rows 8..21, so the far edge itself is not part of the block.
  std::vector<ProjectedPixel> s;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 6; ++j) s.push_back({1, 10.0f + j * 4.0f, 8.0f + i * 3.5f});
  }
  return s;
}

// Masks are images whose alpha channel carries the answer; the colour channels are not looked at.
// The position must lie inside the mask.
bool alpha_at(const LayerImage& m, std::uint32_t x, std::uint32_t y) {
  return m.pixels[(std::size_t{y} * m.width + x) * 4 + 3] != 0;
}

// The source of the clip mask, as the table expects it and as the test works it out from the masks
// that were built.
enum class Clip { None, Domain, Frame, Coverage, Intersection };

// One row of the table: the request first, then the expected result. The defaults describe a
// clipped frame derived from the data, with screen points given, so a row names just what differs
// from that. Designated initializers must follow the order of declaration, so a moved field breaks
// the rows that use it.
struct MaskCase {
  std::string name{};
  // With 1 the content rectangle comes from the data's footprint; the rows with 0 rely on the
  // caller's rectangle or the chrome frame instead.
  std::uint8_t from_data = 1;
  bool clip_to_frame = true;
  // The rows with 2 expect no domain mask, even though the footprint is known.
  std::uint8_t outline_mode = 0;
  std::int32_t pad = 0;
  std::uint32_t inset = 0;
  std::optional<Rect> caller{};
  std::uint8_t chrome_frame_mode = 2;
  std::uint32_t frame_margin = 0;
  bool inverse = false;
  bool threshold = false;
  // When false, no screen points are passed and the domain has to come from the layer's own
  // pixels.
  bool screen = true;
  // expected
  bool domain = false;
  bool coverage = false;
  std::optional<Rect> content{};
  std::optional<Rect> frame{};
  Clip clip = Clip::None;
};

TEST(MaskRules, MasksAndRectanglesAsATable) {
  // Pad moves each side of the footprint's box inwards and inset moves it outwards, so pad 2 with
  // inset 1 starts at column 10 + 2 - 1 = 11. Pad 7 would give rows 15..14, which is empty, so
  // there is no content rectangle while the domain mask still clips. A negative pad also gives no
  // rectangle. Inset 12 would run from column -2 to 41 and is cut to 0..39. A chrome margin of 2
  // brings each side of the box in by 5 pixels, and 4 leaves no frame.
  const std::vector<MaskCase> cases = {
      {.name = "footprint frames the data", .domain = true, .content = Rect{10, 29, 8, 21}, .clip = Clip::Domain},
      {.name = "pad 5 shrinks the box",
       .pad = 5,
       .domain = true,
       .content = Rect{15, 24, 13, 16},
       .clip = Clip::Domain},
      {.name = "pad 7: 13 rows <= 14", .pad = 7, .domain = true, .clip = Clip::Domain},
      {.name = "negative pad", .pad = -1, .domain = true, .clip = Clip::Domain},
      {.name = "inset 3 grows it", .inset = 3, .domain = true, .content = Rect{7, 32, 5, 24}, .clip = Clip::Domain},
      {.name = "inset 12 stops at the area",
       .inset = 12,
       .domain = true,
       .content = Rect{0, 39, 0, 29},
       .clip = Clip::Domain},
      {.name = "pad and inset",
       .pad = 2,
       .inset = 1,
       .domain = true,
       .content = Rect{11, 28, 9, 20},
       .clip = Clip::Domain},
      {.name = "no domain styling", .outline_mode = 2},
      {.name = "no domain styling keeps the caller's rectangle",
       .outline_mode = 2,
       .caller = Rect{5, 20, 5, 15},
       .content = Rect{5, 20, 5, 15}},
      {.name = "unclipped footprint frame: no domain mask", .clip_to_frame = false, .content = Rect{10, 29, 8, 21}},
      {.name = "caller's rectangle clips",
       .from_data = 0,
       .caller = Rect{5, 20, 5, 15},
       .content = Rect{5, 20, 5, 15},
       .frame = Rect{5, 20, 5, 15},
       .clip = Clip::Frame},
      {.name = "caller's rectangle without clipping",
       .from_data = 0,
       .clip_to_frame = false,
       .caller = Rect{5, 20, 5, 15},
       .content = Rect{5, 20, 5, 15}},
      {.name = "caller's rectangle absent", .from_data = 0},
      {.name = "chrome frame round the field's pixels",
       .from_data = 0,
       .chrome_frame_mode = 1,
       .frame_margin = 2,
       .frame = Rect{15, 24, 13, 16},
       .clip = Clip::Frame},
      {.name = "chrome frame too wide for the box", .from_data = 0, .chrome_frame_mode = 1, .frame_margin = 4},
      {.name = "chrome frame with a masking threshold", .from_data = 0, .chrome_frame_mode = 1, .threshold = true},
      {.name = "no screen points: the field's coverage is the domain",
       .screen = false,
       .domain = true,
       .content = Rect{10, 29, 8, 21},
       .clip = Clip::Domain},
      {.name = "inverse raster: coverage meets the footprint",
       .inverse = true,
       .domain = true,
       .coverage = true,
       .content = Rect{10, 29, 8, 21},
       .clip = Clip::Intersection},
      {.name = "inverse raster with a threshold: no coverage",
       .inverse = true,
       .threshold = true,
       .domain = true,
       .content = Rect{10, 29, 8, 21},
       .clip = Clip::Domain},
      {.name = "inverse raster, no domain styling: coverage alone",
       .outline_mode = 2,
       .inverse = true,
       .coverage = true,
       .clip = Clip::Coverage},
      {.name = "inverse raster meets the caller's rectangle",
       .from_data = 0,
       .caller = Rect{5, 20, 5, 15},
       .inverse = true,
       .coverage = true,
       .content = Rect{5, 20, 5, 15},
       .frame = Rect{5, 20, 5, 15},
       .clip = Clip::Intersection},
  };
  const LayerImage layer = block_layer();
  const auto screen = block_screen();
  for (const MaskCase& k : cases) {
    SCOPED_TRACE(k.name);
    ContentRequest req;
    req.frame_from_data = k.from_data;
    req.clip_to_frame = k.clip_to_frame;
    req.outline_mode = k.outline_mode;
    req.frame_pad_px = k.pad;
    req.frame_inset = k.inset;
    req.content_rect = k.caller;
    req.chrome.frame_mode = k.chrome_frame_mode;
    req.chrome.frame_margin_px = k.frame_margin;
    // What matters to the table is whether a threshold is set: with one, the inverse raster gives
    // no coverage mask and the chrome frame is dropped.
    req.colormap.transparent_below = k.threshold ? std::optional<double>(1.0) : std::nullopt;
    // A default-built Inverse is enough, since its presence marks the raster as inverse.
    if (k.inverse) req.inverse = ContentRequest::Inverse{};
    // 5 and 6 are the grid's rows and columns and must match the order in which block_screen lists
    // its 30 points.
    const DataMasks m = build_data_masks(
        layer, req, k.screen ? std::span<const ProjectedPixel>(screen) : std::span<const ProjectedPixel>(), 5, 6, kW,
        kH);
    EXPECT_EQ(m.domain.has_value(), k.domain);
    EXPECT_EQ(m.coverage.has_value(), k.coverage);
    EXPECT_EQ(m.content_rect, k.content);
    EXPECT_EQ(m.frame_rect, k.frame);
    Clip got = Clip::None;
    // The order of these tests matters. An intersection is built while a domain or frame mask is
    // present too, so its flag is read first; coverage comes last because it is the source when
    // neither of the others exists. This looks at which masks exist, and the pixel checks below
    // look at what the clip holds.
    if (m.clip_is_intersection) {
      got = Clip::Intersection;
    } else if (m.clip && m.domain) {
      got = Clip::Domain;
    } else if (m.clip && m.frame_rect) {
      got = Clip::Frame;
    } else if (m.clip && m.coverage) {
      got = Clip::Coverage;
    }
    // Compared as integers, so that a failure prints plain numbers.
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(k.clip));
    // Pixels inside and outside the clip mask.
    if (k.clip == Clip::Domain || k.clip == Clip::Coverage) {
      // The domain and the coverage are the same block here, so one set of probes serves both: a
      // point near its middle and one beyond each of two opposite corners.
      EXPECT_TRUE(alpha_at(*m.clip, 20, 15));
      EXPECT_FALSE(alpha_at(*m.clip, 5, 5));
      EXPECT_FALSE(alpha_at(*m.clip, 35, 25));
    }
    if (k.clip == Clip::Frame) {
      // A row that expects a frame clip must also give the frame, and that frame must keep a free
      // column on its left and a free row below it. Otherwise the optional is empty, or f[0] - 1
      // wraps round and the probe reads outside the mask.
      const Rect f = *k.frame;
      EXPECT_TRUE(alpha_at(*m.clip, f[0], f[2]));
      EXPECT_TRUE(alpha_at(*m.clip, f[1], f[3]));
      EXPECT_FALSE(alpha_at(*m.clip, f[0] - 1, f[2]));
      EXPECT_FALSE(alpha_at(*m.clip, f[1], f[3] + 1));
    }
    if (k.clip == Clip::Intersection) {
      // Set only where both the coverage and the other mask are set.
      const Rect f = k.frame ? *k.frame : Rect{10, 29, 8, 21};
      for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
          // The coverage is columns 10..29 and rows 8..21. With the caller's rectangle {5, 20, 5,
          // 15} the overlap is columns 10..20 and rows 8..15.
          const bool want = x >= std::max(10u, f[0]) && x <= std::min(29u, f[1]) && y >= std::max(8u, f[2]) &&
                            y <= std::min(21u, f[3]);
          EXPECT_EQ(alpha_at(*m.clip, x, y), want) << x << "," << y;
        }
      }
    }
  }
}

// A frame rectangle reaching past the area is cut to it.
TEST(MaskRules, RectangleMaskIsCutToTheArea) {
  // Columns 7..40 and rows 6..99 on a 10 x 8 area leave columns 7..9 and rows 6..7; the probes are
  // the two opposite corners and the neighbours just outside.
  const LayerImage m = rect_mask(10, 8, Rect{7, 40, 6, 99});
  EXPECT_TRUE(alpha_at(m, 9, 7));
  EXPECT_TRUE(alpha_at(m, 7, 6));
  EXPECT_FALSE(alpha_at(m, 6, 6));
  EXPECT_FALSE(alpha_at(m, 7, 5));
}

// The width is the requested one, the radius the expected reach of the line to each side of a
// border pixel. The radius is the width in use less one, at most 3: width 5 gives 4, cut to 3,
// while a clean plot's width 3 is drawn as 2 and gives 1.
struct OutlineCase {
  std::string name{};
  PlotStyle style;
  std::uint32_t width;
  bool ink;
  std::int64_t radius;
  Rgba color;
};

// The outline of an intersected clip mask: styled plots use 1, 2 or the
// requested width and their own ink; classic plots the requested width and
// colour; the radius stops at 3.
TEST(MaskRules, OutlineWidthAndColourAsATable) {
  // The styled colour is partly transparent, with alpha 235, so its result depends on what lies
  // below. The other two are opaque and can be compared exactly.
  const Rgba styled{0x12, 0x18, 0x20, 0xEB};
  const Rgba classic{0, 0, 200, 255};
  const Rgba ink{0, 150, 0, 255};
  const std::vector<OutlineCase> cases = {
      {"clean, width 0", PlotStyle::Clean, 0, false, 0, styled},
      {"clean, width 1", PlotStyle::Clean, 1, false, 0, styled},
      {"clean, width 3 gives 2", PlotStyle::Clean, 3, false, 1, styled},
      {"ops, width 4 gives 2", PlotStyle::OperationalFast, 4, false, 1, styled},
      {"ops best, width 5", PlotStyle::OperationalBest, 5, false, 3, styled},
      {"clean, width 9 caps at radius 3", PlotStyle::Clean, 9, false, 3, styled},
      {"clean with ink", PlotStyle::Clean, 1, true, 0, ink},
      {"classic, width 0 gives 1", PlotStyle::Default, 0, false, 0, classic},
      {"classic, width 3", PlotStyle::Default, 3, false, 2, classic},
      {"classic with ink", PlotStyle::Default, 2, true, 1, ink},
  };
  for (const OutlineCase& k : cases) {
    SCOPED_TRACE(k.name);
    ContentRequest req;
    req.chrome.plot_style = k.style;
    // The ink is set for each row, so those with the flag off also show that an ink alone does not
    // change the colour.
    req.chrome.outline_ink = ink;
    req.chrome.use_outline_ink = k.ink;
    req.outline_color = classic;
    req.outline_width = k.width;
    DataMasks m;
    // The masks are put together by hand, so this test does not depend on build_data_masks; the
    // flag is what marks the clip as an intersection.
    m.clip = rect_mask(kW, kH, Rect{10, 29, 8, 21});
    m.clip_is_intersection = true;
    // The map sits two pixels in from the canvas edge, so mixing up map and canvas coordinates
    // would shift the line and fail the checks.
    Canvas c = make_canvas(kW + 4, kH + 4, {255, 255, 255, 255});
    const Rgba outside{90, 90, 90, 255};
    finish_outside_data(c, PixelRect{2, 2, kW, kH}, m, req, outside);
    // Left border at map column 10 (canvas 12), row 15 (canvas 17).
    const auto at = [&](std::int64_t x, std::int64_t y) {
      // Positions are signed until this cast, which lets them be combined with the signed radius;
      // the smallest one used is 12 - 3 - 1 = 8.
      return core_test::px(c, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    };
    const Rgba white{255, 255, 255, 255};
    for (std::int64_t d = 0; d <= k.radius; ++d) {
      // Map column 10 - d lies outside the data for d > 0, 10 + d inside.
      const Rgba left_base = d == 0 ? white : outside;
      if (k.color.a == 255) {
        EXPECT_EQ(at(12 - d, 17), k.color) << d;
        EXPECT_EQ(at(12 + d, 17), k.color) << d;
      } else if (k.radius == 0) {
        // Blended once: round(d (1 - a) + s a) per channel.
        const double a = k.color.a / 255.0;
        // Red over white: 255 * 20 / 255 + 18 * 235 / 255 = 20 + 16.59, which rounds to 37.
        const auto mix = [&](std::uint8_t base, std::uint8_t ink) {
          return static_cast<std::uint8_t>(std::round(base * (1 - a) + ink * a));
        };
        EXPECT_EQ(at(12, 17), (Rgba{mix(255, k.color.r), mix(255, k.color.g), mix(255, k.color.b), 255}));
      } else {
        // Squares of neighbouring border pixels overlap and blend again.
        EXPECT_NE(at(12 - d, 17), left_base) << d;
        EXPECT_NE(at(12 + d, 17), white) << d;
        // One blend over white leaves red at 37 and further blends pull it towards 18, so it stays
        // below 64 however often the squares overlap.
        EXPECT_LT(at(12 + d, 17).r, 0x40) << d;
      }
    }
    // Just beyond the radius: outside colour on the outside, the canvas
    // inside the data.
    EXPECT_EQ(at(12 - k.radius - 1, 17), outside);
    EXPECT_EQ(at(12 + k.radius + 1, 17), (Rgba{255, 255, 255, 255}));
  }
}

// The fill outside the data: an intersected mask fills outside the mask;
// without domain styling only a coverage mask is filled, with the plain
// outline when asked; a derived frame paints outside the content rectangle
// and draws no outline.
TEST(MaskRules, OutsideFillCases) {
  const Rgba outside{90, 90, 90, 255};
  const Rgba white{255, 255, 255, 255};
  const Rgba plain{0, 0, 0, 255};
  // The map covers the whole canvas from the origin, so map and canvas coordinates are the same in
  // these cases.
  const PixelRect map{0, 0, kW, kH};
  {
    SCOPED_TRACE("no domain styling, coverage, plain outline");
    ContentRequest req;
    req.outline_mode = 2;
    req.plain_outline = true;
    req.plain_outline_color = plain;
    // The requested width has no effect on the plain outline: columns 9 and 11, next to the
    // border, keep their own colours.
    req.outline_width = 9;
    DataMasks m;
    m.coverage = rect_mask(kW, kH, Rect{10, 29, 8, 21});
    m.clip = m.coverage;
    Canvas c = make_canvas(kW, kH, white);
    finish_outside_data(c, map, m, req, outside);
    EXPECT_EQ(core_test::px(c, 5, 5), outside);
    EXPECT_EQ(core_test::px(c, 10, 15), plain);  // border, width 1
    EXPECT_EQ(core_test::px(c, 9, 15), outside);
    EXPECT_EQ(core_test::px(c, 11, 15), white);
  }
  {
    SCOPED_TRACE("no domain styling, coverage, no plain outline");
    ContentRequest req;
    req.outline_mode = 2;
    DataMasks m;
    // No clip is set, so the coverage mask by itself is enough to bring about the fill.
    m.coverage = rect_mask(kW, kH, Rect{10, 29, 8, 21});
    Canvas c = make_canvas(kW, kH, white);
    finish_outside_data(c, map, m, req, outside);
    EXPECT_EQ(core_test::px(c, 5, 5), outside);
    EXPECT_EQ(core_test::px(c, 10, 15), white);
  }
  {
    SCOPED_TRACE("no domain styling, no coverage: nothing");
    ContentRequest req;
    req.outline_mode = 2;
    // The outline is asked for and a content rectangle is present, yet without a coverage mask
    // neither leads to any painting.
    req.plain_outline = true;
    DataMasks m;
    m.content_rect = Rect{10, 29, 8, 21};
    Canvas c = make_canvas(kW, kH, white);
    finish_outside_data(c, map, m, req, outside);
    EXPECT_EQ(core_test::count_painted(c), std::size_t{kW} * kH);
    EXPECT_EQ(core_test::px(c, 0, 0), white);
  }
  {
    SCOPED_TRACE("derived frame: outside the rectangle, no outline");
    ContentRequest req;
    DataMasks m;
    // The domain is smaller than the content rectangle on purpose. A pixel such as (10, 9) lies
    // outside the mask but inside the rectangle and must stay white, which shows that the
    // rectangle decides.
    m.domain = rect_mask(kW, kH, Rect{12, 27, 9, 20});
    m.clip = m.domain;
    m.content_rect = Rect{10, 29, 8, 21};
    Canvas c = make_canvas(kW, kH, white);
    finish_outside_data(c, map, m, req, outside);
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const bool in = x >= 10 && x <= 29 && y >= 8 && y <= 21;
        EXPECT_EQ(core_test::px(c, x, y), in ? white : outside) << x << "," << y;
      }
    }
  }
  {
    SCOPED_TRACE("caller's rectangle without clipping: nothing");
    ContentRequest req;
    // The same rectangle as in the case before, but with clipping off the corner keeps its canvas
    // colour.
    req.clip_to_frame = false;
    DataMasks m;
    m.content_rect = Rect{10, 29, 8, 21};
    Canvas c = make_canvas(kW, kH, white);
    finish_outside_data(c, map, m, req, outside);
    EXPECT_EQ(core_test::px(c, 0, 0), white);
  }
}

// The whole pass on a projected grid that covers part of the map area:
// overlays stay inside the footprint and the map outside the data's frame
// takes the outside colour.
TEST(MaskRules, ContentPassPaintsOutsideTheFrame) {
  ContentRequest req;
  req.colormap.levels = {0, 10};
  req.colormap.colors = {{200, 40, 40, 255}};
  const auto screen = block_screen();
  // One value for each of the 5 x 6 points. All are 5, between the two levels, so the field is
  // painted in the single colour given.
  const std::vector<double> values(30, 5.0);
  BarbLayer barbs;
  // The wind components need one entry per grid point as well, in the same order as the values.
  barbs.u.assign(30, 0.0f);
  barbs.v.assign(30, 0.0f);
  req.barb_layers.push_back(barbs);
  Canvas c = make_canvas(kW + 6, kH + 6, {255, 255, 255, 255});
  // The map area starts at (3, 3), so each probe below adds 3 to its map position.
  const MapArea area{3, 3, kW, kH, 1, {255, 255, 255, 255}};
  MapContentReport report;
  rasterize_field_layer(report, c, values, 5, 6, req, area, std::span<const ProjectedPixel>(screen), {90, 90, 90, 255});
  // Stops the test here if the rectangle is missing, as the next line reads through the optional.
  ASSERT_TRUE(report.content_rect.has_value());
  EXPECT_EQ(*report.content_rect, (Rect{10, 29, 8, 21}));
  // A frame derived from the data is reported as the content rectangle and not as a frame
  // rectangle.
  EXPECT_FALSE(report.frame_rect.has_value());
  EXPECT_FALSE(report.has_coverage_mask);
  EXPECT_EQ(core_test::px(c, 3 + 5, 3 + 5), (Rgba{90, 90, 90, 255}));
  EXPECT_EQ(core_test::px(c, 3 + 20, 3 + 15), (Rgba{200, 40, 40, 255}));
  // Map column 30 is the first one past the rectangle's last column, 29.
  EXPECT_EQ(core_test::px(c, 3 + 30, 3 + 15), (Rgba{90, 90, 90, 255}));
  // Outside the map area nothing changes.
  EXPECT_EQ(core_test::px(c, 1, 1), (Rgba{255, 255, 255, 255}));
}

}  // namespace

// The outside of the content rectangle is painted pixel for pixel by the
// rule "in the map area, not in the rectangle": a map set off on the canvas,
// one running past the canvas, a rectangle reaching past the map and an
// empty (reversed) one.
TEST(MaskRules, OutsidePaintFollowsTheRectangleRule) {
  // The three channels differ, so a swapped channel order would show.
  const Rgba outside{90, 91, 92, 255};
  const Rgba white{255, 255, 255, 255};
  struct Case {
    const char* name;
    PixelRect map;
    Rect rect;
  };
  // The second map has just 15 x 12 of its pixels on the 40 x 30 canvas, and its rectangle falls
  // on canvas columns 27..33 and rows 19..22. In the last case the first column, 9, is greater
  // than the last, 4, so no pixel is in the rectangle and the whole 20 x 15 map is painted.
  const std::vector<Case> cases = {
      {"set off", PixelRect{3, 2, 30, 20}, Rect{4, 20, 5, 12}},
      {"past the canvas", PixelRect{25, 18, 30, 20}, Rect{2, 8, 1, 4}},
      {"rectangle past the map", PixelRect{1, 1, 20, 15}, Rect{5, 90, 3, 70}},
      {"reversed", PixelRect{2, 2, 20, 15}, Rect{9, 4, 3, 8}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ContentRequest req;
    DataMasks m;
    m.content_rect = k.rect;
    Canvas c = make_canvas(40, 30, white);
    finish_outside_data(c, k.map, m, req, outside);
    for (std::uint32_t y = 0; y < 30; ++y) {
      for (std::uint32_t x = 0; x < 40; ++x) {
        // The map's far edges are excluded, while the rectangle's last column and row are
        // included.
        const bool in_map = x >= k.map.x && x < k.map.x + k.map.width && y >= k.map.y && y < k.map.y + k.map.height;
        // Signed, because a pixel left of or above the map has a negative offset: canvas column 0
        // with the map at 3 gives -3, which must not wrap to a large number.
        const std::int64_t mx = std::int64_t{x} - k.map.x, my = std::int64_t{y} - k.map.y;
        const bool in_rect = mx >= k.rect[0] && mx <= k.rect[1] && my >= k.rect[2] && my <= k.rect[3];
        EXPECT_EQ(core_test::px(c, x, y), in_map && !in_rect ? outside : white) << x << "," << y;
      }
    }
  }
}

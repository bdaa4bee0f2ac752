// Contour lines and labels of a section: every segment is drawn in its halo
// and then in its line, and the label is laid over the line with a white
// shadow, in the level's colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "skarvel_cross_section/canvas.hpp"
#include "skarvel_cross_section/contours.hpp"
#include "skarvel_cross_section/labels.hpp"

namespace xs = skarvel::section;

namespace {

// Temperature falling 1 C every 100 m, the same at every distance: every
// isotherm is a straight horizontal line across the section.
xs::ScalarSection lapse_section() {
  std::vector<double> d, levels;
  for (int i = 0; i <= 40; ++i) d.push_back(i * 2.5);
  for (double z = 0; z <= 10000; z += 500) levels.push_back(z);
  std::vector<float> v;
  for (double z : levels)
    for (std::size_t c = 0; c < d.size(); ++c) v.push_back(static_cast<float>(20.0 - z / 100.0));
  auto axis = *xs::new_vertical_axis(levels, xs::VerticalKind::Height, false, xs::HeightUnits::Meters);
  return *xs::new_scalar_section(d, axis, v);
}

xs::SectionCanvas white_canvas(std::uint32_t w, std::uint32_t h) {
  xs::SectionCanvas c = xs::new_section_canvas(w, h, 1.0f);
  for (std::size_t i = 0; i < c.pixels.size(); ++i) c.pixels[i] = 255;
  return c;
}

const std::uint8_t* at(const xs::SectionCanvas& c, std::int64_t x, std::int64_t y) {
  return &c.pixels[(static_cast<std::size_t>(y) * c.width + static_cast<std::size_t>(x)) * 4];
}

// Rows of the canvas where the line of colour (r, g, b) lies, as the count of
// its pixels per row.
std::vector<int> colour_rows(const xs::SectionCanvas& c, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<int> rows(c.height, 0);
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const auto* p = at(c, x, y);
      if (p[0] == r && p[1] == g && p[2] == b) ++rows[y];
    }
  return rows;
}

}  // namespace

namespace {

// The -12 C isotherm of lapse_section lies at 3200 m, between two rows of
// the grid: one horizontal segment per column cell, all as long, so the last
// one (the rightmost) carries the label. In the plot (20, 20, 460, 260) it
// is row 20 + 0.68 * 259 = 196.1, and the label is held against the plot's
// right edge: x = 20 + 460 - 5 - width.
constexpr xs::PlotRect kPlot{20, 20, 460, 260};
constexpr std::uint32_t kLineRow = 196;

std::int64_t label_x(const char* text) {
  return std::int64_t{kPlot.x} + kPlot.w - 5 - xs::measure_text_width(text, 1, 1.0f);
}

xs::SectionCanvas grey_canvas(std::uint32_t w, std::uint32_t h) {
  xs::SectionCanvas c = xs::new_section_canvas(w, h, 1.0f);
  for (std::size_t i = 0; i < c.pixels.size(); ++i) c.pixels[i] = (i % 4 == 3) ? 255 : 128;
  return c;
}

}  // namespace

// The line runs on under its label: left of the text it is drawn right up to
// the glyphs, with nothing kept clear round the label.
TEST(SectionContourLabels, LineRunsOnUnderItsLabel) {
  const xs::ScalarSection s = lapse_section();
  xs::SectionCanvas c = white_canvas(500, 300);
  const xs::Color red = xs::rgba(220, 20, 20);
  xs::draw_section_contours(c, kPlot, s, s, {-12.0f}, std::nullopt, red, red, "C");
  const std::vector<int> rows = colour_rows(c, 220, 20, 20);
  EXPECT_GT(rows[kLineRow], 400);
  const std::int64_t lx = label_x(xs::format_contour_label(-12.0f, "C").c_str());
  for (std::int64_t x : {lx - 3, lx - 2, lx - 1}) {
    const auto* p = at(c, x, kLineRow);
    EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{220, 20, 20})) << x;
  }
}

// Each segment is drawn with its halo (three pixels wide round a one-pixel
// line) and every stamp of the halo's brush is blended: beside the line, on a
// grey field, white at alpha 58 is blended at least three times (128 -> 157
// -> 179 -> 196; a fourth where two steps land on one column gives 209).
TEST(SectionContourLabels, HaloIsDrawnUnderEachSegment) {
  const xs::ScalarSection s = lapse_section();
  xs::SectionCanvas c = grey_canvas(500, 300);
  const xs::Color ink = xs::rgba(0x14, 0x18, 0x1d);
  xs::draw_section_contours(c, kPlot, s, s, {-12.0f}, std::nullopt, ink, ink, "C");
  // The segment of the cell from 25 to 27.5 km spans columns 134.75 to
  // 146.2; column 140 lies inside it.
  for (std::uint32_t y : {kLineRow - 1, kLineRow + 1}) {
    EXPECT_GE(at(c, 140, y)[0], 196) << y;
    EXPECT_LE(at(c, 140, y)[0], 209) << y;
  }
  EXPECT_EQ(at(c, 140, kLineRow)[0], 0x14);
  EXPECT_EQ(at(c, 140, kLineRow - 2)[0], 128);
}

// The label is the text in the level's own colour over a white shadow one
// pixel down and right: a half-transparent line colour gives a
// half-transparent label, so its pure colour appears nowhere.
TEST(SectionContourLabels, LabelIsDrawnInTheLevelColourOverAShadow) {
  const xs::ScalarSection s = lapse_section();
  xs::SectionCanvas c = grey_canvas(500, 300);
  xs::draw_section_contours(c, kPlot, s, s, {-12.0f}, std::nullopt, xs::rgba(0, 0, 200, 128), xs::rgba(0, 0, 200, 128),
                            "C");
  EXPECT_EQ(colour_rows(c, 0, 0, 200), std::vector<int>(c.height, 0));
  // The shadow's white shows below and right of the glyphs.
  int light = 0;
  for (std::uint32_t y = 150; y < 240; ++y)
    for (std::uint32_t x = 400; x < 480; ++x) light += at(c, x, y)[0] > 200 && at(c, x, y)[2] > 200;
  EXPECT_GT(light, 10);
  // Nothing is drawn round the glyphs above them: the row over the text's
  // topmost ink keeps the field's grey.
  const std::string text = xs::format_contour_label(-12.0f, "C");
  const std::int64_t lx = label_x(text.c_str());
  const std::int64_t ly = std::int64_t{kLineRow} - xs::text_line_height(1, 1.0f) / 2;
  xs::SectionCanvas glyphs = xs::new_section_canvas(500, 300, 1.0f);
  xs::draw_section_text(glyphs, lx, ly, text, xs::rgba(255, 255, 255), 1, std::nullopt);
  std::uint32_t top = 0;
  while (top < 299 &&
         std::none_of(&glyphs.pixels[std::size_t{top} * 500 * 4], &glyphs.pixels[std::size_t{top + 1} * 500 * 4],
                      [](std::uint8_t v) { return v > 0; }))
    ++top;
  ASSERT_GT(top, 0u);
  for (std::uint32_t x = 0; x < 500; ++x) EXPECT_EQ(at(c, x, top - 1)[0], 128) << x;
}

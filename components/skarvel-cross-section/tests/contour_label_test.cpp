// Contour labels and lines of a section: the line leaves a gap under its
// label, labels keep clear of what covers the plot and of each other, and a
// thick line has no notches at its joints.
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

TEST(SectionContourLabels, LineLeavesAGapUnderItsLabel) {
  const xs::ScalarSection s = lapse_section();
  xs::SectionCanvas c = white_canvas(500, 300);
  const xs::PlotRect plot{20, 20, 460, 260};
  const xs::Color red = xs::rgba(220, 20, 20);
  xs::SectionLabelSpace space;
  xs::draw_section_contours(c, plot, s, s, {-10.0f}, std::nullopt, red, red, "C", &space);
  ASSERT_EQ(space.taken.size(), 1u);
  const xs::PlotRect label = space.taken[0];
  // The -10 C line lies at 3000 m: 30 % of the way up.
  const std::vector<int> rows = colour_rows(c, 220, 20, 20);
  std::uint32_t line_row = 0;
  for (std::uint32_t y = 0; y < c.height; ++y)
    if (rows[y] > rows[line_row]) line_row = y;
  ASSERT_GE(line_row, label.y);
  ASSERT_LT(line_row, label.y + label.h);
  // Along the line's row, the line is drawn on both sides of the label and
  // nowhere in the two pixels before and after the text: the text is the
  // only red there, and the run of the line stops short of the box.
  const auto red_at = [&](std::int64_t x) {
    const auto* p = at(c, x, line_row);
    return p[0] == 220 && p[1] == 20 && p[2] == 20;
  };
  EXPECT_TRUE(red_at(label.x - 6));
  EXPECT_TRUE(red_at(label.x + label.w + 3));
  EXPECT_FALSE(red_at(label.x - 2));
  EXPECT_FALSE(red_at(label.x + label.w + 1));
  // The minus sign shows: the text's first glyph is inked in the row band of
  // the line and is not one long run joined to the line.
  int run = 0, longest = 0;
  for (std::int64_t x = label.x - 2; x < label.x + label.w + 2; ++x) {
    run = red_at(x) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LT(longest, static_cast<int>(label.w));
}

TEST(SectionContourLabels, KeepClearOfTakenBoxes) {
  const xs::ScalarSection s = lapse_section();
  const xs::PlotRect plot{20, 20, 460, 260};
  const xs::Color ink = xs::rgba(0, 0, 0);
  // Without anything taken every isotherm's label sits at the same place
  // (all segments are equally long, the last one wins).
  xs::SectionCanvas free_canvas = white_canvas(500, 300);
  xs::SectionLabelSpace free_space;
  xs::draw_section_contours(free_canvas, plot, s, s, {-30.0f, -20.0f, -10.0f, 0.0f}, std::nullopt, ink, ink, "C",
                            &free_space);
  ASSERT_EQ(free_space.taken.size(), 4u);
  // A legend box over that place pushes every label out from under it.
  struct Case {
    const char* name;
    xs::PlotRect legend;
  };
  const xs::PlotRect first = free_space.taken[0];
  for (const Case& k : {Case{"over the first label", {first.x - 10, plot.y, 120, plot.h}},
                        Case{"over the plot's right half", {plot.x + plot.w / 2, plot.y, plot.w / 2, plot.h}}}) {
    SCOPED_TRACE(k.name);
    xs::SectionCanvas c = white_canvas(500, 300);
    xs::SectionLabelSpace space;
    space.taken.push_back(k.legend);
    xs::draw_section_contours(c, plot, s, s, {-30.0f, -20.0f, -10.0f, 0.0f}, std::nullopt, ink, ink, "C", &space);
    ASSERT_EQ(space.taken.size(), 5u);
    for (std::size_t i = 1; i < space.taken.size(); ++i) {
      const xs::PlotRect& b = space.taken[i];
      const bool overlap = b.x < k.legend.x + k.legend.w && k.legend.x < b.x + b.w && b.y < k.legend.y + k.legend.h &&
                           k.legend.y < b.y + b.h;
      EXPECT_FALSE(overlap) << "label " << i;
      EXPECT_GE(b.x, plot.x);
      EXPECT_LE(b.x + b.w, plot.x + plot.w);
    }
  }
}

TEST(SectionContourLabels, ThickLineHasNoNotchesAtItsJoints) {
  // A slightly tilted isotherm drawn from many short segments, three pixels
  // wide with a translucent halo: along its centre every column carries the
  // full line colour, including where one segment meets the next.
  std::vector<double> d, levels;
  for (int i = 0; i <= 60; ++i) d.push_back(i * 2.0);
  for (double z = 0; z <= 10000; z += 500) levels.push_back(z);
  std::vector<float> v;
  for (double z : levels)
    for (std::size_t c = 0; c < d.size(); ++c) v.push_back(static_cast<float>(20.0 - z / 100.0 + d[c] * 0.02));
  auto axis = *xs::new_vertical_axis(levels, xs::VerticalKind::Height, false, xs::HeightUnits::Meters);
  const xs::ScalarSection s = *xs::new_scalar_section(d, axis, v);
  xs::SectionCanvas c = white_canvas(640, 300);
  const xs::PlotRect plot{20, 20, 600, 260};
  const xs::Color red = xs::rgba(220, 20, 20);
  xs::SectionLabelSpace space;
  xs::draw_section_contours(c, plot, s, s, {-10.0f}, -10.0f, red, red, "C", &space);
  ASSERT_EQ(space.taken.size(), 1u);
  const xs::PlotRect label = space.taken[0];
  const auto in_label = [&](std::int64_t x, std::int64_t y) {
    return x >= std::int64_t{label.x} - 3 && x < std::int64_t{label.x} + label.w + 3 &&
           y >= std::int64_t{label.y} - 3 && y < std::int64_t{label.y} + label.h + 3;
  };
  int columns = 0, inked = 0;
  for (std::uint32_t x = plot.x + 2; x + 2 < plot.x + plot.w; ++x) {
    int count = 0;
    for (std::uint32_t y = plot.y; y < plot.y + plot.h; ++y) {
      const auto* p = at(c, x, y);
      if (p[0] == 220 && p[1] == 20 && p[2] == 20) ++count;
    }
    if (count == 0) continue;  // the label's gap
    ++columns;
    if (count >= 3) ++inked;
  }
  EXPECT_GT(columns, 500);
  EXPECT_EQ(inked, columns);
  // No pixel of the line is washed by a later segment's halo: the halo's
  // white at alpha 126 over the line's red would give (237, 136, 136). (The
  // label's anti-aliased text may hold such shades.)
  int washed = 0;
  for (std::uint32_t y = plot.y; y < plot.y + plot.h; ++y)
    for (std::uint32_t x = plot.x; x < plot.x + plot.w; ++x) {
      if (in_label(x, y)) continue;
      const auto* p = at(c, x, y);
      washed += std::abs(p[0] - 237) <= 3 && std::abs(p[1] - 136) <= 4 && std::abs(p[2] - 136) <= 4;
    }
  EXPECT_EQ(washed, 0);
}

TEST(SectionContourLabels, LabelsStandOffTheFieldUnderThem) {
  // A label is drawn opaque and ringed all round in the grey opposite to its
  // colour: dark isotherm labels on dark red, a red zero line's label on a
  // red field and white labels on orange all read. Contrast is a luminance
  // step of at least 0.4 against the field. The glyphs' own pixels are
  // found by drawing the text alone; left of and above each glyph edge one
  // of the next two pixels must contrast (a shadow cast down and right
  // leaves those bare).
  struct Case {
    const char* name;
    std::uint8_t field[3];
    xs::Color ink;
  };
  const auto lum = [](const std::uint8_t* p) { return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0; };
  for (const Case& k : {Case{"dark on dark red", {110, 10, 20}, xs::rgba(0x14, 0x18, 0x1d, 205)},
                        Case{"red on red", {200, 30, 30}, xs::rgba(220, 20, 20)},
                        Case{"white on orange", {255, 140, 10}, xs::rgba(255, 255, 255)}}) {
    SCOPED_TRACE(k.name);
    const auto filled = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
      xs::SectionCanvas c = xs::new_section_canvas(500, 300, 1.0f);
      for (std::size_t i = 0; i < c.pixels.size(); i += 4) {
        c.pixels[i] = r;
        c.pixels[i + 1] = g;
        c.pixels[i + 2] = b;
        c.pixels[i + 3] = 255;
      }
      return c;
    };
    xs::SectionCanvas c = filled(k.field[0], k.field[1], k.field[2]);
    const double field_lum = lum(k.field);
    xs::SectionLabelSpace space;
    xs::draw_section_contours(c, {20, 20, 460, 260}, lapse_section(), lapse_section(), {-10.0f}, std::nullopt, k.ink,
                              k.ink, "C", &space);
    ASSERT_EQ(space.taken.size(), 1u);
    const xs::PlotRect box = space.taken[0];
    xs::SectionCanvas glyphs = filled(0, 0, 0);
    xs::draw_section_text(glyphs, box.x, box.y, xs::format_contour_label(-10.0f, "C"), xs::rgba(255, 255, 255), 1,
                          std::nullopt);
    const auto glyph = [&](std::int64_t x, std::int64_t y) { return at(glyphs, x, y)[0] >= 128; };
    const auto contrasts = [&](std::int64_t x, std::int64_t y) {
      return std::abs(lum(at(c, x, y)) - field_lum) >= 0.4;
    };
    int edges = 0, ringed = 0;
    for (std::int64_t y = box.y - 2; y < box.y + box.h + 2; ++y)
      for (std::int64_t x = box.x - 2; x < box.x + box.w + 2; ++x) {
        if (!glyph(x, y)) continue;
        for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{0, -1}}) {
          if (glyph(x + dx, y + dy)) continue;
          ++edges;
          ringed += contrasts(x + dx, y + dy) || contrasts(x + 2 * dx, y + 2 * dy);
        }
      }
    ASSERT_GE(edges, 10);
    EXPECT_GE(ringed * 10, edges * 7) << ringed << " of " << edges;
  }
}

// The halo of an emphasised line is laid once along the whole line: beside a
// red zero line on a red field it is one blend of white at alpha 126 (227,
// 141, 141), not the near-white rails that a halo blended once per brush
// stamp and per segment piled up, which read as two lines beside a red one
// that vanished into the field.
TEST(SectionContourLabels, HaloIsOneTranslucentBlendBesideTheLine) {
  xs::SectionCanvas c = xs::new_section_canvas(500, 300, 1.0f);
  for (std::size_t i = 0; i < c.pixels.size(); i += 4) {
    c.pixels[i] = 200;
    c.pixels[i + 1] = 30;
    c.pixels[i + 2] = 30;
    c.pixels[i + 3] = 255;
  }
  const xs::PlotRect plot{20, 20, 460, 260};
  xs::SectionLabelSpace space;
  xs::draw_section_contours(c, plot, lapse_section(), lapse_section(), {-20.0f, -10.0f, 0.0f}, -10.0f,
                            xs::rgba(0x14, 0x18, 0x1d, 205), xs::rgba(0xe4, 0x1a, 0x1c), "C", &space);
  // -10 C lies at 3000 m: row 20 + 0.7 * 259 = 201.3.
  int columns = 0;
  for (std::uint32_t x = plot.x + 2; x + 2 < plot.x + plot.w; ++x) {
    const bool under_label = std::any_of(space.taken.begin(), space.taken.end(),
                                         [&](const xs::PlotRect& b) { return x + 4 >= b.x && x <= b.x + b.w + 4; });
    if (under_label) continue;
    std::vector<std::uint32_t> red, halo;
    for (std::uint32_t y = 190; y < 212; ++y) {
      const auto* p = at(c, x, y);
      if (p[0] == 0xe4 && p[1] == 0x1a && p[2] == 0x1c) red.push_back(y);
      if (p[0] == 227 && p[1] == 141 && p[2] == 141) halo.push_back(y);
    }
    ASSERT_EQ(red.size(), 3u) << x;
    ASSERT_EQ(halo, (std::vector<std::uint32_t>{red.front() - 1, red.back() + 1})) << x;
    ++columns;
  }
  EXPECT_GT(columns, 350);
}

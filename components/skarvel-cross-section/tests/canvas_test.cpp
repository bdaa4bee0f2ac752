/*
 * Tests the software canvas, its text drawing, the wind barbs and the contour segments. Drawing
 * tests paint onto small fresh canvases and then check single pixels or the number of painted
 * ones, so a result does not depend on an earlier drawing. The contour and text width tests read
 * expected numbers from oracle files and allow only a small tolerance. The remaining tests feed
 * unusual input, such as bad axes and cut font tables, and check that it is refused or handled
 * within bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "skarvel_cross_section/canvas.hpp"
#include "skarvel_cross_section/contours.hpp"
#include "skarvel_render/text/gpos_kerning.hpp"
#include "skarvel_render/text/text.hpp"

namespace xs = skarvel::section;

namespace {
// Pixels are row-major with four bytes each: on an 8-wide canvas (3, 1) starts at byte (8 + 3) * 4
// = 44. There is no bounds check, so x and y must lie inside the canvas.
std::array<std::uint8_t, 4> px(const xs::SectionCanvas& c, std::uint32_t x, std::uint32_t y) {
  const auto* p = &c.pixels[(std::size_t{y} * c.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}
// Counts pixels whose alpha is not zero, which measures drawing only on a canvas that has not been
// filled first.
int painted(const xs::SectionCanvas& c) {
  int n = 0;
  for (std::size_t i = 3; i < c.pixels.size(); i += 4) n += c.pixels[i] != 0;
  return n;
}
}  // namespace

TEST(SectionCanvas, BlendAndLines) {
  auto c = xs::new_section_canvas(8, 8, 1.0f);
  xs::fill_vertical_gradient(c, 0, 0, 8, 8, 0xFFFFFFFFu, 0xFFFFFFFFu);
  xs::blend_pixel(c, 0, 0, xs::rgba(255, 0, 0, 128));
  // Alpha 128 leaves 127/255 of the white, so green and blue fall to 127 while red stays at 255.
  EXPECT_EQ(px(c, 0, 0), (std::array<std::uint8_t, 4>{255, 127, 127, 255}));
  auto l = xs::new_section_canvas(8, 8, 1.0f);
  xs::draw_line(l, 0, 0, 3, 1, xs::rgba(0, 0, 0), 1, std::nullopt);
  // One pixel per column: the line rises by one row over columns 0 to 3 and changes row between
  // columns 1 and 2.
  EXPECT_EQ(painted(l), 4);
  for (auto [x, y] : {std::pair{0u, 0u}, {1u, 0u}, {2u, 1u}, {3u, 1u}}) EXPECT_EQ(px(l, x, y)[3], 255);
  auto w3 = xs::new_section_canvas(8, 8, 1.0f);
  xs::draw_line(w3, 4, 4, 4, 4, xs::rgba(0, 0, 0), 3, std::nullopt);
  // A line of zero length still leaves one brush stamp, 3 by 3 pixels here; width 2 below stamps a
  // single pixel, like width 1.
  EXPECT_EQ(painted(w3), 9);
  auto w2 = xs::new_section_canvas(8, 8, 1.0f);
  xs::draw_line(w2, 4, 4, 4, 4, xs::rgba(0, 0, 0), 2, std::nullopt);
  EXPECT_EQ(painted(w2), 1);
  auto r = xs::new_section_canvas(8, 8, 1.0f);
  xs::draw_rect_outline(r, {0, 2, 3, 3}, xs::rgba(0, 0, 0), 2);
  EXPECT_EQ(px(r, 3, 2)[3], 255);  // grown to the right
  EXPECT_EQ(px(r, 0, 1)[3], 255);  // clamped at x = 0, grown upward
}

// Every pixel of every brush stamp is blended: where the stamps of a wide
// translucent line overlap, the pixel is blended once per stamp. Black at
// alpha 58 over white: one blend gives 197, two 152, three 117 (a width-3
// line is about 54 % opaque along its length).
TEST(SectionCanvas, TranslucentLinesBlendEveryStamp) {
  struct Case {
    const char* name;
    double x0, y0, x1, y1;
    std::uint32_t width;
    std::uint32_t x, y;
    std::uint8_t want;
  };
  // The stamps sit one pixel apart, so at width 3 pixel 20 is covered by the stamps at 19, 20 and
  // 21. Pixel 4 is reached only by the stamp at 5, and pixel 5 by those at 5 and 6. At width 5
  // five stamps overlap, which takes 117 on to about 90 and then 70.
  const Case cases[] = {
      {"width 3, inside", 5, 20, 35, 20, 3, 20, 20, 117},
      {"width 3, edge row", 5, 20, 35, 20, 3, 20, 21, 117},
      {"width 3, one before the start", 5, 20, 35, 20, 3, 4, 20, 197},
      {"width 3, at the start", 5, 20, 35, 20, 3, 5, 19, 152},
      {"width 5, inside", 5, 20, 35, 20, 5, 20, 22, 70},
      {"width 1, horizontal", 5, 20, 35, 20, 1, 20, 20, 197},
      {"width 1, diagonal", 4, 4, 30, 9, 1, 4, 4, 197},
      {"width 2 as width 1", 5, 20, 35, 20, 2, 20, 20, 197},
  };
  const xs::Color ink = xs::rgba(0, 0, 0, 58);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = xs::new_section_canvas(40, 40, 1.0f);
    // Each case needs its own white background, or blends from the case before would add up.
    xs::fill_vertical_gradient(c, 0, 0, 40, 40, 0xFFFFFFFFu, 0xFFFFFFFFu);
    xs::draw_line(c, k.x0, k.y0, k.x1, k.y1, ink, k.width, std::nullopt);
    EXPECT_EQ(px(c, k.x, k.y)[0], k.want);
  }
  // Clipped to a rectangle, nothing is blended outside it.
  auto k = xs::new_section_canvas(40, 40, 1.0f);
  xs::fill_vertical_gradient(k, 0, 0, 40, 40, 0xFFFFFFFFu, 0xFFFFFFFFu);
  xs::draw_line(k, 0, 10, 39, 10, ink, 3, xs::PlotRect{10, 0, 10, 40});
  // The clip covers columns 10 to 19, so 9 and 20 are the nearest columns outside it; 15 lies far
  // enough inside to receive all three stamps.
  for (std::uint32_t x : {0u, 9u, 20u, 39u}) EXPECT_EQ(px(k, x, 10)[0], 255) << x;
  EXPECT_EQ(px(k, 15, 10)[0], 117);
}

TEST(SectionCanvas, BitmapFont) {
  EXPECT_EQ(xs::bitmap_text_width("Start", 1, 1.0f), 30u);
  auto c = xs::new_section_canvas(40, 10, 1.0f);
  xs::draw_bitmap_text(c, 0, 0, "S", xs::rgba(0, 0, 0), 1);
  EXPECT_GT(painted(c), 8);
  EXPECT_LE(painted(c), 35);
  // Unknown characters draw the question mark.
  auto q = xs::new_section_canvas(10, 10, 1.0f), u = xs::new_section_canvas(10, 10, 1.0f);
  xs::draw_bitmap_text(q, 0, 0, "?", xs::rgba(0, 0, 0), 1);
  // These two bytes are one UTF-8 character and must give one question mark. At 6 pixels per
  // character a second mark would start inside the 10-pixel canvas and break the equality.
  xs::draw_bitmap_text(u, 0, 0, "\xc3\xa9", xs::rgba(0, 0, 0), 1);
  EXPECT_EQ(q.pixels, u.pixels);
}

TEST(SectionCanvas, FacesAndInstall) {
  // This has to come before the install attempt, which is refused only once faces are loaded.
  ASSERT_TRUE(xs::section_fonts_available());
  // Faces are loaded: a later install is refused.
  EXPECT_FALSE(xs::install_section_fonts(std::vector<std::uint8_t>{1, 2, 3}, std::nullopt));
  EXPECT_GT(xs::measure_text_width("Temperature", 2, 1.0f), xs::measure_text_width("Temperature", 1, 1.0f));
  EXPECT_EQ(xs::measure_text_width("", 1, 1.0f), 0u);
  EXPECT_GE(xs::text_line_height(1, 1.0f), 16u);
  auto c = xs::new_section_canvas(120, 30, 1.0f);
  xs::draw_section_text(c, 2, 2, "Start", xs::rgba(0, 0, 0), 1, std::nullopt);
  EXPECT_GT(painted(c), 20);
}

TEST(SectionContours, CleanLevelsAndBarbs) {
  std::vector<float> l{10, NAN, 0, 0.0005f, 10};
  xs::clean_contour_levels(l);
  // NaN is dropped, 0.0005 merges into 0, the repeated 10 goes, and the result is ascending.
  EXPECT_EQ(l, (std::vector<float>{0, 10}));
  const xs::PlotRect clip{0, 0, 100, 100};
  const auto count = [&](float speed, float c, float d) {
    auto cv = xs::new_section_canvas(100, 100, 1.0f);
    xs::draw_wind_barb(cv, 50, 50, c, d, speed, xs::BarbStyle{}, clip);
    return painted(cv);
  };
  // Zero speed still draws the staff, which is the baseline for the speeds below. A NaN speed, by
  // contrast, draws nothing at all.
  const int staff = count(0, 1, 0);
  EXPECT_GT(staff, 0);
  EXPECT_GT(count(2.6f, 1, 0), staff);
  EXPECT_GT(count(25.7f, 1, 0), count(2.6f, 1, 0));
  EXPECT_EQ(count(10, 0, 0), 0);
  EXPECT_EQ(count(NAN, 1, 0), 0);
  EXPECT_GT(count(1e30f, 1, 0), 0);  // bounded, no endless pennants
}

// Segments against skimage.measure.find_contours (tests/data/make_contour_oracle.py).
TEST(SectionContours, MatchesFindContours) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/contour_oracle.txt");
  std::string tag;
  std::size_t nx = 0, ny = 0;
  in >> tag >> nx >> ny;
  ASSERT_EQ(tag, "grid");
  std::vector<double> v(nx * ny), x(nx), y(ny);
  for (double& a : v) in >> a;
  // The axes are plain grid indices, because the oracle's points are given in index coordinates.
  for (std::size_t i = 0; i < nx; ++i) x[i] = static_cast<double>(i);
  for (std::size_t j = 0; j < ny; ++j) y[j] = static_cast<double>(j);
  int levels = 0;
  while (in >> tag) {
    ASSERT_EQ(tag, "level");
    double level = 0, total = 0;
    std::size_t count = 0;
    in >> level >> count >> total;
    std::vector<std::pair<double, double>> oracle(count);
    for (auto& [px, py] : oracle) in >> px >> py;
    const auto built = xs::section_contour_segments({level}, x, y, v);
    ASSERT_TRUE(built);
    const auto& lc = *built;
    ASSERT_EQ(lc.size(), 1u);
    double length = 0;
    for (const auto& s : lc[0].segments) {
      length += std::hypot(s.x1 - s.x0, s.y1 - s.y0);
      for (auto [ex, ey] : {std::pair{s.x0, s.y0}, std::pair{s.x1, s.y1}}) {
        bool found = false;
        // Segments may come in another order than the oracle's points, hence the search. It only
        // shows that no endpoint is wrong; a missing segment is caught by the total length below.
        for (auto [ox, oy] : oracle) found = found || (std::fabs(ox - ex) <= 1e-9 && std::fabs(oy - ey) <= 1e-9);
        EXPECT_TRUE(found) << level << " " << ex << " " << ey;
      }
    }
    EXPECT_NEAR(length, total, 1e-9 * total) << level;
    ++levels;
  }
  // Guards against an oracle file that ends early, since the loop simply stops when no further tag
  // can be read.
  EXPECT_EQ(levels, 3);
}

// The section isolines run on the contour engine's grid: an axis that is
// not finite or not strictly monotonic is refused with the grid's error.
TEST(SectionContours, AxesAreCheckedByTheContourGrid) {
  namespace sc = skarvel::contour;
  // On a 3 by 3 grid this is column plus row index, so level 1.5 crosses it and a valid grid must
  // yield segments.
  const std::vector<double> v = {0, 1, 2, 1, 2, 3, 2, 3, 4};
  struct Case {
    std::vector<double> x, y;
    sc::ContourErrorKind kind;
    char axis;
  };
  const std::vector<Case> cases = {
      {{0, 1, 1}, {0, 1, 2}, sc::ContourErrorKind::AxisNotMonotonic, 'x'},
      {{0, 1, 2}, {0, 2, 1}, sc::ContourErrorKind::AxisNotMonotonic, 'y'},
      {{0, NAN, 2}, {0, 1, 2}, sc::ContourErrorKind::AxisValueNotFinite, 'x'},
      {{0, 1, 2}, {1000, 850, INFINITY}, sc::ContourErrorKind::AxisValueNotFinite, 'y'},
  };
  for (const Case& c : cases) {
    const auto built = xs::section_contour_segments({1.5}, c.x, c.y, v);
    // Must stop the test on failure, because error() may only be read when there is no value.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, c.kind);
    EXPECT_EQ(built.error().axis, c.axis);
  }
  // A descending level axis (pressure) is a valid grid.
  const auto down = xs::section_contour_segments({1.5}, {0, 1, 2}, {1000, 850, 700}, v);
  ASSERT_TRUE(down);
  EXPECT_FALSE(down->at(0).segments.empty());
}

// Widths against fontTools advances and glyph bounds (tests/data/make_text_oracle.py).
TEST(SectionCanvas, TextWidthsMatchFontTools) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/text_oracle.txt");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    const auto a = line.find(' '), b = line.find(' ', a + 1);
    const auto cls = static_cast<std::uint32_t>(std::stoul(line.substr(0, a)));
    const long want = std::stol(line.substr(a + 1, b - a - 1));
    // The text is all that follows the second space, so it may contain spaces itself: "1 30 Wind
    // speed" would give class 1, width 30 and "Wind speed".
    const std::string text = line.substr(b + 1);
    const long got = xs::measure_text_width(text, cls, 1.0f);
    EXPECT_LE(std::labs(got - want), 1) << cls << " '" << text << "'";
    ++n;
  }
  // Without this count a missing file would pass, as the loop would never run.
  EXPECT_EQ(n, 28);
}

// The GPOS reader is bounded: garbage and truncated tables give no pairs.
TEST(SectionCanvas, GposReaderBounded) {
  const auto file = skarvel::render::embedded_face_bytes(false);
  const auto gpos = skarvel::render::sfnt_table(file, 0x47504F53u);
  // The cuts below rely on this size: first(64) is valid only if the table has at least 64 bytes.
  ASSERT_GT(gpos.size(), 100u);
  std::vector<std::uint16_t> glyphs;
  for (std::uint16_t g = 0; g < 40; ++g) glyphs.push_back(g);
  // The results are discarded; the point is that reading a table cut at these places returns at
  // all.
  for (std::size_t cut : {0ul, 9ul, 64ul, gpos.size() / 2})
    (void)skarvel::render::gpos_pair_kerning(gpos.first(cut), glyphs);
  std::vector<std::uint8_t> junk(4096);
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  // The first two bytes give the junk a plausible major version of 1, so the reader is not stopped
  // at once by the version. The multiplier above keeps the bytes the same on every run.
  junk[0] = 0, junk[1] = 1;
  (void)skarvel::render::gpos_pair_kerning(junk, glyphs);
  // Eight bytes are shorter than the 12-byte sfnt header, so no table can be found.
  EXPECT_TRUE(skarvel::render::sfnt_table(std::span<const std::uint8_t>(junk.data(), 8), 0x47504F53u).empty());
}

/*
 * Checks the steps that finish a rendered map image: moving the content to the middle, cutting
 * blank rows above and below, and encoding to PNG. The tests build a blank page in one background
 * colour, paint known rectangles on it, run a step and read back pixels, sizes and offsets.
 * Recentring and trimming take either an image that the caller keeps or one handed over with
 * std::move, and both forms must agree.
 */
#include "skarvel_render/product/post_render.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace sr = skarvel::render;

namespace {

constexpr sr::Rgba kBg{250, 250, 250, 255};

// Builds an opaque page in kBg, row by row with four bytes per pixel in r, g, b, a order.
sr::RgbaImage page(std::uint32_t w, std::uint32_t h) {
  sr::RgbaImage im{w, h, {}};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) im.pixels.insert(im.pixels.end(), {kBg.r, kBg.g, kBg.b, kBg.a});
  return im;
}

// Both ranges include their last column and row, so x0 == x1 paints one column. Bytes are stored,
// not blended, which lets a test write an exact alpha such as 6. Nothing is clipped: the rectangle
// must lie within the image.
void paint(sr::RgbaImage& im, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1, sr::Rgba c) {
  for (std::uint32_t y = y0; y <= y1; ++y)
    for (std::uint32_t x = x0; x <= x1; ++x) {
      auto* p = im.pixels.data() + (std::size_t{y} * im.width + x) * 4;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
}

const std::uint8_t* at(const sr::RgbaImage& im, std::uint32_t x, std::uint32_t y) {
  return im.pixels.data() + (std::size_t{y} * im.width + x) * 4;
}

}  // namespace

TEST(PostRender, RecentreTable) {
  struct Case {
    std::uint32_t first, last;  // content columns in a 120-wide image
    std::int32_t shift;
  };
  // The shift is half of right margin minus left margin, cut toward zero. For 10..89 the margins
  // are 10 and 30, giving 10; for 10..108 they are 10 and 11, and the odd pixel gives 0.
  for (const Case c : {Case{10, 89, 10}, Case{10, 108, 0}, Case{11, 109, 0}, Case{30, 109, -10}}) {
    sr::RgbaImage im = page(120, 20);
    paint(im, c.first, c.last, 5, 6, {0, 0, 0, 255});
    const auto r = sr::recentre_horizontally(im, kBg);
    EXPECT_EQ(r.x_offset, c.shift) << c.first << ".." << c.last;
    EXPECT_EQ(r.y_offset, 0);
    // The sum is unsigned, so a negative shift works by wrapping: 30 + (-10) comes out as 20.
    EXPECT_EQ(at(r.image, c.first + c.shift, 5)[0], 0);
    EXPECT_EQ(at(r.image, c.last + c.shift, 6)[0], 0);
  }
  // Fringe pixels (distance 6) and faint pixels (alpha < 7) are not moved and become background.
  sr::RgbaImage im = page(120, 4);
  paint(im, 10, 89, 0, 0, {0, 0, 0, 255});
  // Were this pixel counted as content, the left margin would be 5 instead of 10 and the shift
  // would change.
  paint(im, 5, 5, 1, 1, {244, 250, 250, 255});
  paint(im, 100, 100, 2, 2, {0, 0, 0, 6});
  const auto r = sr::recentre_horizontally(im, kBg);
  EXPECT_EQ(r.x_offset, 10);
  // A moved fringe pixel would land on column 5 + 10 = 15. That column and the old one must both
  // read page colour.
  EXPECT_EQ(at(r.image, 15, 1)[0], 250);
  EXPECT_EQ(at(r.image, 5, 1)[0], 250);
  EXPECT_EQ(at(r.image, 100, 2)[3], 255);
  // Narrow or empty images come back unchanged.
  EXPECT_EQ(sr::recentre_horizontally(page(2, 5), kBg).x_offset, 0);
  EXPECT_EQ(sr::recentre_horizontally(page(50, 5), kBg).image.pixels, page(50, 5).pixels);
}

TEST(PostRender, HandedOverImagesGiveTheSameResultInTheirOwnBuffer) {
  // The 21 columns of ink give shifts of 39, 19 and -5, so the move within one buffer is tried in
  // both directions.
  for (std::uint32_t first : {10u, 30u, 55u}) {
    sr::RgbaImage im = page(120, 30);
    paint(im, first, first + 20, 3, 4, {0, 0, 0, 255});
    paint(im, first + 5, first + 5, 20, 21, {244, 250, 250, 255});  // fringe: becomes page colour when moved
    // The copying calls must run first, since im is moved from below; they supply the expected
    // results.
    const auto copied = sr::recentre_horizontally(im, kBg);
    const auto copied_trim = sr::trim_vertical_whitespace(copied.image, kBg);
    const std::uint8_t* buffer = im.pixels.data();
    auto moved = sr::recentre_horizontally(std::move(im), kBg);
    EXPECT_EQ(moved.image.pixels, copied.image.pixels) << first;
    EXPECT_EQ(moved.x_offset, copied.x_offset);
    EXPECT_EQ(moved.image.pixels.data(), buffer);
    auto trimmed = sr::trim_vertical_whitespace(std::move(moved.image), kBg);
    EXPECT_EQ(trimmed.image.height, copied_trim.image.height);
    EXPECT_EQ(trimmed.image.pixels, copied_trim.image.pixels);
    EXPECT_EQ(trimmed.y_offset, copied_trim.y_offset);
    // Ink on rows 3 and 4 keeps rows 1 to 6, so the kept rows have to slide to the front of the
    // same buffer.
    EXPECT_EQ(trimmed.image.pixels.data(), buffer);
  }
}

TEST(PostRender, TrimTable) {
  struct Case {
    std::uint32_t first, last;
    std::uint32_t rows;
    std::int32_t offset;
  };
  // Up to two blank rows stay on each side. Ink on 40..59 keeps 38..61, which is 24 rows at offset
  // 38; ink on 1..97 keeps 0..99, so nothing is cut.
  for (const Case c : {Case{40, 59, 24, 38}, Case{1, 97, 100, 0}, Case{0, 99, 100, 0}}) {
    sr::RgbaImage im = page(10, 100);
    paint(im, 3, 4, c.first, c.last, {0, 0, 0, 255});
    const auto r = sr::trim_vertical_whitespace(im, kBg);
    EXPECT_EQ(r.image.height, c.rows) << c.first;
    EXPECT_EQ(r.y_offset, c.offset);
    EXPECT_EQ(r.x_offset, 0);
  }
  EXPECT_EQ(sr::trim_vertical_whitespace(page(10, 100), kBg).image.height, 100u);
  EXPECT_EQ(sr::trim_vertical_whitespace(page(10, 2), kBg).image.height, 2u);
  // A transparent row on an opaque page is content.
  sr::RgbaImage im = page(10, 100);
  // Recentring ignores pixels this faint, but trimming must keep them: row 50 with two rows on
  // each side is 48..52.
  paint(im, 0, 9, 50, 50, {0, 0, 0, 0});
  const auto r = sr::trim_vertical_whitespace(im, kBg);
  EXPECT_EQ(r.image.height, 5u);
  EXPECT_EQ(r.y_offset, 48);
}

TEST(PostRender, EveryPresetDecodesToTheCanvas) {
  sr::RgbaImage im = page(37, 23);
  paint(im, 3, 20, 4, 9, {12, 200, 99, 128});
  for (auto preset : {sr::PngCompression::Balanced, sr::PngCompression::Fast, sr::PngCompression::Fastest,
                      sr::PngCompression::Stored}) {
    auto png = sr::encode_png_rgba(im, preset);
    ASSERT_TRUE(png);
    auto back = image::decode_png_rgba(png->bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels, im.pixels);
  }
  auto one = sr::encode_png_rgba(page(1, 1), sr::PngCompression::Balanced);
  ASSERT_TRUE(one);
  EXPECT_EQ(image::decode_png_rgba(one->bytes)->width, 1u);
  EXPECT_EQ(sr::encode_png_rgba(sr::RgbaImage{0, 5, {}}, sr::PngCompression::Fast).error(), "PNG encoding failed");
}

// Against the rule read plainly, on rows of mixed content, fringe and faint
// pixels, moved both ways: a content pixel lands `shift` columns on (when
// it stays on the page), every other column becomes the page colour.
TEST(PostRender, RecentreMovesEveryRowByTheRule) {
  std::uint32_t state = 4242;
  // A fixed starting state makes the rows repeatable. The upper 16 bits are returned because the
  // low bits of such a generator repeat after short periods.
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  // Pixels about the background in every channel, alpha included, fall on
  // both sides of the distance and alpha thresholds.
  const auto near = [&](std::uint8_t c) { return static_cast<std::uint8_t>(c - 3 + static_cast<int>(next() % 7)); };
  // Colour channels differ by at most 3 each and alpha by at most 7, so distances run from 0 to
  // 16, around the limit of 6.
  const auto near_page = [&] {
    return sr::Rgba{near(kBg.r), near(kBg.g), near(kBg.b), static_cast<std::uint8_t>(kBg.a - next() % 8)};
  };
  struct Case {
    std::uint32_t width, first, last;
  };
  // Shifts of 28, -19, 14, 25 and -25; then 1, 2, 3, -1, -2 and -3, and 3
  // on a row of 13.
  for (const Case c : {Case{120, 3, 60}, Case{120, 40, 118}, Case{120, 0, 90}, Case{123, 2, 70}, Case{127, 50, 126},
                       Case{120, 2, 115}, Case{120, 0, 115}, Case{121, 0, 113}, Case{120, 3, 119}, Case{119, 4, 118},
                       Case{122, 7, 120}, Case{13, 1, 5}}) {
    const std::uint32_t width = c.width, first = c.first, last = c.last;
    sr::RgbaImage im = page(width, 12);
    for (std::uint32_t y = 0; y < im.height; ++y)
      for (std::uint32_t x = first; x <= last; ++x) {
        const std::uint32_t k = next() % 5;
        if (k == 0) continue;  // page colour
        const auto v = static_cast<std::uint8_t>(next());
        paint(im, x, x, y, y,
              k == 1   ? sr::Rgba{v, static_cast<std::uint8_t>(v / 2), 9, 255}
              : k == 2 ? sr::Rgba{246, 250, 250, 255}                           // fringe
              : k == 3 ? near_page()                                            // either side of the fringe
                       : sr::Rgba{0, 0, 0, static_cast<std::uint8_t>(v % 9)});  // faint, or just not
      }
    // The content's ends are opaque ink.
    paint(im, first, first, 0, 0, {0, 0, 0, 255});
    paint(im, last, last, 0, 0, {0, 0, 0, 255});
    // The two ink pixels on row 0 fix the content range whatever the random pixels are: 3..60 of
    // 120 has margins 3 and 59, hence 28.
    const auto r = sr::recentre_horizontally(im, kBg);
    const std::int64_t shift = r.x_offset;
    // A zero shift would leave the moving code untested, so each case must really move.
    EXPECT_NE(shift, 0) << first;
    sr::RgbaImage want = page(width, 12);
    for (std::uint32_t y = 0; y < im.height; ++y)
      for (std::uint32_t x = 0; x < im.width; ++x) {
        const std::uint8_t* p = at(im, x, y);
        const int d = std::abs(p[0] - kBg.r) + std::abs(p[1] - kBg.g) + std::abs(p[2] - kBg.b) + std::abs(p[3] - kBg.a);
        // Signed 64-bit arithmetic lets a target left of the page compare below 0 instead of
        // wrapping.
        const std::int64_t to = x + shift;
        if (p[3] < 7 || d <= 6 || to < 0 || to >= width) continue;
        paint(want, static_cast<std::uint32_t>(to), static_cast<std::uint32_t>(to), y, y, {p[0], p[1], p[2], p[3]});
      }
    EXPECT_EQ(r.image.pixels, want.pixels) << first;
  }
}

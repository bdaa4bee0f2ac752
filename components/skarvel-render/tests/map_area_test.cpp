/*
 * Checks the picture helpers for RGBA images: Lanczos resizing, sharpening, cropping to content
 * and counting opaque pixels. The inputs are built in memory, four bytes per pixel in row order,
 * by filling an image with one colour and then overwriting single pixels. The resize test also
 * writes its input to a temporary directory, runs a Python script on it and compares the two
 * results byte by byte, so it needs /usr/bin/python3. The other tests compare against numbers
 * worked out by hand.
 */
#include "skarvel_render/canvas/map_area.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "test_support/files.hpp"

namespace sr = skarvel::render;

namespace {

sr::RgbaImage flat(std::uint32_t w, std::uint32_t h, sr::Rgba c) {
  sr::RgbaImage im{w, h, {}};
  im.pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    im.pixels[i * 4] = c.r;
    im.pixels[i * 4 + 1] = c.g;
    im.pixels[i * 4 + 2] = c.b;
    im.pixels[i * 4 + 3] = c.a;
  }
  return im;
}

// Does no bounds check: x and y must lie inside the image.
void set(sr::RgbaImage& im, std::uint32_t x, std::uint32_t y, sr::Rgba c) {
  std::uint8_t* p = im.pixels.data() + (std::size_t{y} * im.width + x) * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

// An opaque map-like picture: smooth shading, hard-edged bands and thin lines.
sr::RgbaImage picture(std::uint32_t w, std::uint32_t h) {
  sr::RgbaImage im = flat(w, h, {255, 255, 255, 255});
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double v = 0.5 + 0.5 * std::sin(x * 0.05) * std::cos(y * 0.07);
      // v lies in 0..1, so the band is a multiple of 30 from 0 to 240 and fits a byte; v = 0.5
      // gives 4 * 30 = 120.
      const auto band = static_cast<std::uint8_t>(static_cast<int>(v * 8) * 30);
      sr::Rgba c{band, static_cast<std::uint8_t>(255 - band), static_cast<std::uint8_t>(v * 255), 255};
      if ((x + 2 * y) % 97 == 0 || y % 53 == 0) c = {20, 24, 30, 255};
      set(im, x, y, c);
    }
  }
  return im;
}

}  // namespace

TEST(MapArea, LanczosMatchesPillow) {
  test_support::TempDir dir;
  struct Case {
    std::uint32_t w, h, ow, oh;
  };
  // An exact halving, a reduction by uneven factors and a doubling.
  for (const Case c : {Case{440, 340, 220, 170}, Case{300, 200, 173, 121}, Case{120, 90, 240, 180}}) {
    const sr::RgbaImage src = picture(c.w, c.h);
    test_support::write_bytes(dir / "in.raw", std::as_bytes(std::span(src.pixels)));
    const std::string cmd = "/usr/bin/python3 " + test_support::data_path("pillow_resize.py").string() + " " +
                            (dir / "in.raw").string() + " " + std::to_string(c.w) + " " + std::to_string(c.h) + " " +
                            std::to_string(c.ow) + " " + std::to_string(c.oh) + " " + (dir / "out.raw").string();
    // Both files are reused by each case, so going on after a failed run could compare against the
    // previous case's output.
    ASSERT_EQ(test_support::run_command(cmd).status, 0);
    const auto theirs = test_support::read_bytes(dir / "out.raw");
    const sr::RgbaImage ours = sr::resize_lanczos3(src, c.ow, c.oh);
    ASSERT_EQ(theirs.size(), ours.pixels.size());
    int max_diff = 0;
    double sum = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      const int d = std::abs(static_cast<int>(ours.pixels[i]) - std::to_integer<int>(theirs[i]));
      max_diff = std::max(max_diff, d);
      sum += d;
    }
    // The first limit catches a single bad pixel, the mean below it a small shift spread over the
    // whole picture.
    EXPECT_LE(max_diff, 3) << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
    EXPECT_LE(sum / static_cast<double>(theirs.size()), 0.5);
  }
}

TEST(MapArea, SharpenKeepsFlatInteriorsAndClearsTheFrame) {
  const sr::RgbaImage a = sr::sharpen_3x3(flat(5, 4, {27, 255, 0, 255}));
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      const std::uint8_t* p = a.pixels.data() + (std::size_t{y} * 5 + x) * 4;
      const bool frame = x == 0 || y == 0 || x == 4 || y == 3;
      if (frame) {
        EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
      } else {
        EXPECT_EQ(p[0], 26);  // single-precision sums truncated
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 0);
        EXPECT_EQ(p[3], 255);
      }
    }
  }
  // An image two pixels wide has no interior, so all of it is cleared.
  const sr::RgbaImage b = sr::sharpen_3x3(flat(2, 9, {9, 9, 9, 9}));
  for (auto v : b.pixels) EXPECT_EQ(v, 0);
}

TEST(MapArea, CropToContent) {
  const sr::Rgba bg{255, 255, 255, 255};
  // Nothing but background: whole, origin 0.
  auto whole = sr::crop_to_content(flat(100, 80, bg), bg, 8);
  EXPECT_EQ(whole.image.width, 100u);
  EXPECT_EQ(whole.x, 0);
  // One content pixel at (50, 40), pad 8: 17 x 17 at (42, 32).
  sr::RgbaImage one = flat(100, 80, bg);
  set(one, 50, 40, {0, 0, 0, 255});
  auto c = sr::crop_to_content(one, bg, 8);
  EXPECT_EQ(c.image.width, 17u);
  EXPECT_EQ(c.image.height, 17u);
  EXPECT_EQ(c.x, 42);
  EXPECT_EQ(c.y, 32);
  // The content pixel moves to (50 - 42, 40 - 32) = (8, 8) in the 17-pixel-wide crop.
  EXPECT_EQ(c.image.pixels[(8 * 17 + 8) * 4 + 3], 255);
  // Alpha below 7 never counts; a distance of exactly 6 is background.
  sr::RgbaImage faint = flat(100, 80, bg);
  set(faint, 10, 10, {0, 0, 0, 6});
  set(faint, 20, 20, {249, 255, 255, 255});
  EXPECT_EQ(sr::crop_to_content(faint, bg, 8).image.width, 100u);
  // Content near a corner is clamped to the image.
  sr::RgbaImage corner = flat(100, 80, bg);
  set(corner, 2, 78, {0, 0, 0, 255});
  auto k = sr::crop_to_content(corner, bg, 8);
  EXPECT_EQ(k.x, 0);
  // Rows 78 - 8 = 70 to 79 remain, 10 in all; columns 0 to 2 + 8 = 10 make 11.
  EXPECT_EQ(k.y, 70);
  EXPECT_EQ(k.image.width, 11u);
  EXPECT_EQ(k.image.height, 10u);
}

TEST(MapArea, OpaqueCounters) {
  sr::RgbaImage im = flat(6, 5, {0, 0, 0, 0});
  set(im, 1, 2, {1, 1, 1, 1});
  set(im, 3, 2, {1, 1, 1, 255});
  set(im, 3, 4, {1, 1, 1, 255});
  // Both ends of the range are included and an alpha of 1 already counts; a reversed range, as in
  // the third check, counts nothing.
  EXPECT_EQ(sr::count_opaque_in_row(im, 2, 0, 5), 2u);
  EXPECT_EQ(sr::count_opaque_in_row(im, 2, 2, 3), 1u);
  EXPECT_EQ(sr::count_opaque_in_row(im, 2, 4, 1), 0u);
  EXPECT_EQ(sr::count_opaque_in_column(im, 3, 0, 4), 2u);
  EXPECT_EQ(sr::count_opaque_in_column(im, 3, 3, 2), 0u);
}

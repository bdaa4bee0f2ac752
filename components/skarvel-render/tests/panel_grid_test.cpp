/*
 * Checks how a grid of equal panels is sized, placed and composed into one canvas, with a 2 by 3
 * layout of 400x300 panels as the worked case. Margins, gaps and panel size give the canvas size
 * and the panel origins, and the composed pixels are then read back at those origins. Refusals are
 * compared by their exact message, so both the wording and the order of the checks matter.
 */
#include "skarvel_render/panel/grid.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sr = skarvel::render;

namespace {

sr::PanelLayout two_by_three() {
  sr::PanelLayout l;
  l.top = 60;
  l.right = 10;
  l.bottom = 10;
  l.left = 10;
  l.rows = 2;
  l.columns = 3;
  l.panel_width = 400;
  l.panel_height = 300;
  l.column_gap = 8;
  l.row_gap = 6;
  l.background = {240, 240, 240, 255};
  return l;
}

sr::RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return sr::RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, v)};
}

}  // namespace

TEST(PanelGrid, WorkedLayout) {
  const auto l = two_by_three();
  // Gaps lie between panels only: the width is 10 + 3*400 + 2*8 + 10 = 1236, the height 60 + 2*300
  // + 6 + 10 = 676.
  EXPECT_EQ(sr::panel_canvas_size(l).value(), (std::pair<std::uint32_t, std::uint32_t>{1236, 676}));
  // Index 4 is row 1, column 1: x = 10 + 408 = 418 and y = 60 + 306 = 366.
  EXPECT_EQ(sr::panel_origin(l, 4).value(), (std::pair<std::uint32_t, std::uint32_t>{418, 366}));
  EXPECT_EQ(sr::panel_origin(l, 6).error().message(), "panel count 7 exceeds layout capacity 6");
}

TEST(PanelGrid, ComposeFillsRowByRowAndLeavesTheRest) {
  const auto l = two_by_three();
  std::vector<sr::RgbaImage> panels;
  for (std::uint8_t i = 0; i < 5; ++i) panels.push_back(solid(400, 300, static_cast<std::uint8_t>(10 + i)));
  auto c = sr::compose_panels(l, panels);
  ASSERT_TRUE(c);
  // Reads red only. solid() gives alpha the same low value, so reading exactly 14 shows a copy;
  // blending over 240 would leave about 228.
  auto px = [&](std::uint32_t x, std::uint32_t y) { return c->pixels[(std::size_t{y} * c->width + x) * 4]; };
  EXPECT_EQ(px(418, 366), 14);         // panel 4
  EXPECT_EQ(px(10, 60), 10);           // panel 0
  EXPECT_EQ(px(417, 366), 240);        // the gap
  EXPECT_EQ(px(826 + 100, 366), 240);  // the sixth place stays background
}

TEST(PanelGrid, Refusals) {
  const auto l = two_by_three();
  std::vector<sr::RgbaImage> seven(7, solid(400, 300, 1));
  EXPECT_EQ(sr::compose_panels(l, seven).error().message(), "panel count 7 exceeds layout capacity 6");
  std::vector<sr::RgbaImage> odd{solid(400, 300, 1), solid(1100, 850, 1)};
  EXPECT_EQ(sr::compose_panels(l, odd).error().message(), "panel 1 had size 1100x850, expected 400x300");
  auto none = l;
  none.columns = 0;
  // Capacity is checked before canvas size: one panel exceeds capacity 0, while no panels pass
  // that check and fail on the size.
  EXPECT_EQ(sr::compose_panels(none, std::vector<sr::RgbaImage>{solid(400, 300, 1)}).error().message(),
            "panel count 1 exceeds layout capacity 0");
  EXPECT_EQ(sr::compose_panels(none, {}).error().message(), "panel layout dimensions overflowed u32 canvas bounds");
  auto wide = l;
  wide.panel_width = 2000000000;
  // Three columns need 6000000000 pixels, above the u32 limit of 4294967295.
  EXPECT_EQ(sr::panel_canvas_size(wide).error().message(), "panel layout dimensions overflowed u32 canvas bounds");
  auto empty = sr::compose_panels(l, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->width, 1236u);
  EXPECT_EQ(empty->pixels[0], 240);
}

/*
 * Checks how a canvas size becomes chrome rectangles in whole pixels. A scale rule gives one
 * factor, the factor is applied to a set of base metrics, and the layout places the map, title and
 * colour bar from the result. Expected values are worked by hand from the base sizes at a factor
 * of 1.
 */
#include "skarvel_render/panel/chrome_layout.hpp"

#include <gtest/gtest.h>

#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/text/text.hpp"

namespace sr = skarvel::render;

namespace {
sr::ChromeMetrics classic() { return sr::chrome_builtin_metrics(0, sr::PlotStyle::Default); }
}  // namespace

TEST(ChromeLayout, ScaleAndStep) {
  const sr::ChromeScale area = sr::AreaChromeScale{};
  EXPECT_EQ(sr::chrome_scale_factor(1200, 900, area), 1.0f);
  EXPECT_EQ(sr::chrome_scale_factor(1100, 850, area), 1.0f);
  // Four times 1200 x 900 on each side gives 3, not 4, and the fixed 0.2 below is raised to 0.5.
  // The text step does not simply follow the factor either: 4 becomes 10 rather than 12, and 3
  // rather than 2.
  EXPECT_EQ(sr::chrome_scale_factor(4800, 3600, area), 3.0f);
  EXPECT_EQ(sr::chrome_scale_factor(10, 10, sr::FixedChromeScale{0.2f}), 0.5f);
  EXPECT_EQ(sr::scale_chrome_layout(1200, 900, true, true, classic(), area).text_step, 4u);
  EXPECT_EQ(sr::scale_chrome_layout(4800, 3600, true, true, classic(), area).text_step, 10u);
  EXPECT_EQ(sr::scale_chrome_layout(10, 10, true, true, classic(), sr::FixedChromeScale{0.2f}).text_step, 3u);
  EXPECT_EQ(sr::text_pixel_size(4, 1.0f, true), 27.0);
  EXPECT_EQ(sr::text_pixel_size(4, 1.0f, false), 24.0);
}

TEST(ChromeLayout, WorkedRectangles) {
  // Base sizes 18, 42, 30, 12, 8, 86, horizontal bar, s = 1, titles.
  for (std::uint32_t w : {1100u, 1200u}) {
    const auto l = sr::scale_chrome_layout(w, 900, true, true, classic(), sr::AreaChromeScale{});
    EXPECT_EQ(l.map_x, 18u);
    EXPECT_EQ(l.map_width, w - 36);
    // The bar is inset by 18 + 86 = 104 on both sides, hence w - 208.
    EXPECT_EQ(l.bar_x, 104u);
    EXPECT_EQ(l.bar_width, w - 208);
    EXPECT_EQ(l.bar_height, 12u);
    EXPECT_EQ(l.map_y + l.map_height + 30, 900u);  // bottom band max(30, 12 + 8 + 10)
    EXPECT_EQ(l.title_y, 5u);
  }
  const auto no_titles = sr::scale_chrome_layout(1200, 900, true, false, classic(), sr::AreaChromeScale{});
  EXPECT_EQ(no_titles.map_y, 0u);
  EXPECT_EQ(no_titles.title_y, 0u);
  // Two margins of 18 do not fit in one column. The margin gives way and the map keeps one pixel,
  // so the unsigned width cannot wrap.
  const auto thin = sr::scale_chrome_layout(1, 900, true, true, classic(), sr::AreaChromeScale{});
  EXPECT_EQ(thin.map_x, 0u);
  EXPECT_EQ(thin.map_width, 1u);
  // No colour bar: an empty bar rectangle and the smaller bottom band.
  const auto bare = sr::scale_chrome_layout(1200, 900, false, true, classic(), sr::AreaChromeScale{});
  EXPECT_EQ(bare.bar_width, 0u);
  EXPECT_EQ(bare.map_y + bare.map_height + 18, 900u);
}

TEST(ChromeLayout, VerticalBarOfOperationalStyles) {
  const auto ops = sr::chrome_builtin_metrics(0, sr::PlotStyle::OperationalFast);
  ASSERT_TRUE(sr::vertical_colorbar(ops));
  const auto l = sr::scale_chrome_layout(1200, 900, true, true, ops, sr::AreaChromeScale{});
  EXPECT_EQ(l.bar_y, l.map_y);
  EXPECT_EQ(l.bar_height, l.map_height);
  EXPECT_EQ(l.bar_x, l.map_x + l.map_width + 6);
  // The style alone does not decide the orientation: the same style with 4 as first argument has a
  // horizontal bar.
  EXPECT_FALSE(sr::vertical_colorbar(sr::chrome_builtin_metrics(4, sr::PlotStyle::OperationalFast)));
}

TEST(ChromeLayout, OverrideNeverBelowOne) {
  EXPECT_GE(sr::chrome_layout_with_override(4, 1, 1, true, true, true, sr::AreaChromeScale{}).second, 1.0);
  const auto [aspect, h] = sr::chrome_layout_with_override(0, 1200, 900, true, true, true, sr::AreaChromeScale{});
  EXPECT_GT(aspect, 1.0);
  EXPECT_GT(h, 500.0);
}

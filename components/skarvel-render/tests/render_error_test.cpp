/*
 * Pins the exact text of eleven render errors, the values a default-built RenderRequest starts
 * with, and the clamping of 128-bit sums. Nothing is drawn here: errors are built by hand from
 * their payloads and read back through fmt_render_error, message(), kind and the index of the
 * payload variant.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "skarvel_render/request/render_error.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

// Checked by the compiler, so a RenderError that stops meeting the concept breaks the build before
// any test runs.
static_assert(base::ErrorRecord<RenderError>);

TEST(RenderError, EveryTextExactly) {
  // Payload values are given in field order, which is not always the order of the text:
  // PanelSizeMismatch{2, 640, 480, 800, 600} holds the expected size first, while its message
  // names 800x600 first.
  const std::pair<RenderError, std::string> cases[] = {
      {{LayerShapeMismatch{"contour", 1000, 999}},
       "field grid shape does not match render layer length for contour: expected 1000, got 999"},
      {{DegenerateProjectedGrid{}}, "render request requires at least two x/y points per dimension"},
      {{InvalidProjectedGrid{}}, "render request requires matching projected x/y arrays"},
      {{ContourTopology{"at least one contour level is required"}},
       "failed to build projected contour topology: at least one contour level is required"},
      {{InvalidPanelLayout{0, 3, 640, 480}},
       "invalid panel layout: rows=0, columns=3, panel_width=640, panel_height=480"},
      {{PanelLayoutOverflow{}}, "panel layout dimensions overflowed u32 canvas bounds"},
      {{TooManyPanels{7, 6}}, "panel count 7 exceeds layout capacity 6"},
      {{PanelSizeMismatch{2, 640, 480, 800, 600}}, "panel 2 had size 800x600, expected 640x480"},
      {{ComposePanel{1, "out of bounds"}}, "failed to copy panel 1 into the composed canvas: out of bounds"},
      {{WriteFile{"/no/such/x.png", "No such file or directory (os error 2)"}},
       "failed to write rendered PNG to /no/such/x.png: No such file or directory (os error 2)"},
      {{InvalidCanvas{65535, 65535, 2}},
       "render canvas 65535x65535 at supersample 2 is empty or exceeds 268435456 pixels"},
  };
  for (const auto& [e, text] : cases) {
    EXPECT_EQ(fmt_render_error(e), text);
    EXPECT_EQ(e.message(), text);
    // The enum must list its kinds in the same order as the variant lists its payload types.
    // Inserting or moving an entry in just one of them fails here.
    EXPECT_EQ(static_cast<std::size_t>(e.kind), e.value.index());
  }
  // Empty payloads still give the right kind, so it follows from the payload's type and not from
  // its contents.
  EXPECT_EQ(RenderError{WriteFile{}}.kind, RenderErrorKind::WriteFile);
  EXPECT_EQ(RenderError{LayerShapeMismatch{}}.kind, RenderErrorKind::LayerShapeMismatch);
  EXPECT_EQ(RenderError{InvalidCanvas{}}.kind, RenderErrorKind::InvalidCanvas);
}

TEST(RenderRequest, NewRequestDefaults) {
  RenderRequest r;
  EXPECT_EQ(r.canvas_width, 1100u);
  EXPECT_EQ(r.canvas_height, 850u);
  EXPECT_EQ(r.background, (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(r.supersample, 1u);
  EXPECT_TRUE(r.show_colorbar);
  EXPECT_TRUE(r.sharpen);
  EXPECT_FALSE(r.nearest_sampling);
  // Has to be an ASSERT: std::get on the next line throws if the variant holds another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<AreaChromeScale>(r.chrome_scale));
  EXPECT_EQ(std::get<AreaChromeScale>(r.chrome_scale), (AreaChromeScale{1200, 900, 1.0f, 3.0f}));
  EXPECT_EQ(r.discretize, (DiscretizeSettings{1, NO_LEVEL_LIMIT, 1, 1, NO_LEVEL_LIMIT}));
}

// A plain unsigned sum of max and 1 would wrap round to 0; the saturating one has to stay at max,
// and small sums stay exact.
TEST(RenderRequest, TimingSumsSaturate) {
  const u128 max = ~u128{0};
  EXPECT_TRUE(saturating_add(max, 1) == max);
  EXPECT_TRUE(saturating_add(2, 3) == 5);
}

}  // namespace skarvel::render

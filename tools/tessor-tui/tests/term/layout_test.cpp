/*
 * Checks how split() shares out an area among constraints. Each row of one table runs both
 * vertically and horizontally, and the pieces must have the expected sizes, follow each other
 * without gaps and keep the full extent across the split.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tessor_tui/term/layout.hpp"

namespace term = tessor_tui::term;
using C = term::Constraint;

TEST(Layout, SplitsByLengthMinAndPercentage) {
  struct Case {
    const char* name;
    std::uint16_t size;
    std::vector<C> constraints;
    std::vector<std::uint16_t> sizes;
  };
  // Worked rows: 33 percent of 120 is 39.6, taken as 39, which leaves 120 - 39 - 10 = 71 for the
  // Min. Two Mins beside a length of 3 share 7 cells, and the odd one goes to the first.
  const Case cases[] = {
      {"frame rows", 20, {C::length(3), C::length(2), C::min(4), C::length(3), C::length(2)}, {3, 2, 10, 3, 2}},
      {"tall frame", 40, {C::length(3), C::length(2), C::min(4), C::length(3), C::length(2)}, {3, 2, 30, 3, 2}},
      // Lengths hold; the Min gets what is left, below its minimum too.
      {"short frame", 12, {C::length(3), C::length(2), C::min(4), C::length(3), C::length(2)}, {3, 2, 2, 3, 2}},
      {"fixed too long", 7, {C::length(5), C::length(5), C::min(1)}, {5, 2, 0}},
      {"no min leaves the rest", 10, {C::length(2), C::length(3)}, {2, 3}},
      {"percentages round down", 120, {C::percentage(33), C::length(10), C::min(0)}, {39, 10, 71}},
      {"over a hundred", 10, {C::percentage(250)}, {10}},
      {"two mins share", 10, {C::min(2), C::min(2), C::length(3)}, {4, 3, 3}},
      {"dialog split", 4, {C::min(3), C::length(2), C::length(2)}, {0, 2, 2}},
      {"empty area", 0, {C::min(3), C::length(2)}, {0, 0}},
  };
  for (const auto& c : cases) {
    for (const auto dir : {term::Direction::Vertical, term::Direction::Horizontal}) {
      const bool v = dir == term::Direction::Vertical;
      // The origin differs in x and y, so mixed-up axes show.
      const term::Rect area = v ? term::Rect{5, 7, 30, c.size} : term::Rect{5, 7, c.size, 30};
      const auto rects = term::split(area, dir, c.constraints);
      ASSERT_EQ(rects.size(), c.sizes.size()) << c.name;
      // Where the next piece must start: for "frame rows" split vertically 7, 10, 12, 22 and 25.
      std::uint16_t at = v ? 7 : 5;
      for (std::size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(v ? rects[i].height : rects[i].width, c.sizes[i]) << c.name << " #" << i;
        EXPECT_EQ(v ? rects[i].y : rects[i].x, at) << c.name << " #" << i;
        EXPECT_EQ(v ? rects[i].width : rects[i].height, 30) << c.name;
        at = static_cast<std::uint16_t>(at + c.sizes[i]);
      }
    }
  }
}

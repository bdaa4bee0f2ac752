#include <gtest/gtest.h>

#include <vector>

#include "morvent/grid.hpp"

TEST(Destagger, AveragesNeighboursAlongOneAxis) {
  EXPECT_EQ(morvent::destagger_west_east(std::vector<double>{1, 3, 5}, 1, 1, 3), (std::vector<double>{2, 4}));
  EXPECT_EQ(morvent::destagger_south_north(std::vector<double>{1, 2, 3, 6}, 1, 2, 2), (std::vector<double>{2, 4}));
  EXPECT_EQ(morvent::destagger_vertical(std::vector<double>{0, 10, 30}, 3, 1, 1), (std::vector<double>{5, 20}));
  // Extra input values beyond the sizes are ignored.
  EXPECT_EQ(morvent::destagger_west_east(std::vector<double>{1, 3, 5, 99}, 1, 1, 3), (std::vector<double>{2, 4}));
  EXPECT_TRUE(morvent::destagger_vertical(std::vector<double>{7}, 1, 1, 1).empty());
  // Input shorter than its sizes gives an empty result rather than a read past the end.
  EXPECT_TRUE(morvent::destagger_west_east(std::vector<double>{1, 3}, 1, 1, 3).empty());
  // Two levels, two rows: every plane is handled in storage order.
  std::vector<double> u{0, 2, 4, 10, 12, 14, 100, 102, 104, 110, 112, 114};
  EXPECT_EQ(morvent::destagger_west_east(u, 2, 2, 3), (std::vector<double>{1, 3, 11, 13, 101, 103, 111, 113}));
}

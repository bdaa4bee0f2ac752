// Projection constants, the window walk and the single-precision kernels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "landbase/grid.hpp"
#include "landbase/projection32.hpp"

namespace landbase {

TEST(Projection, Placeholder) { EXPECT_EQ(wrap_lon(180.5), -179.5); }

}  // namespace landbase

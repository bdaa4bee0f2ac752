#include "skarvel_render/product/drawing_stage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace sr = skarvel::render;

TEST(DrawingStage, PlaceIsGivenBackExactlyOnce) {
  sr::leave_drawing_stage();  // no place: nothing happens
  int released = 0;
  {
    sr::DrawingStagePlace place([&] { ++released; });
    EXPECT_EQ(released, 0);
    sr::leave_drawing_stage();
    EXPECT_EQ(released, 1);
    sr::leave_drawing_stage();
  }
  EXPECT_EQ(released, 1);
  {
    sr::DrawingStagePlace place([&] { ++released; });
  }
  EXPECT_EQ(released, 2);  // never left: given back at the end of the scope
  sr::leave_drawing_stage();
  EXPECT_EQ(released, 2);
}

TEST(DrawingStage, NestedPlacesAndOtherThreads) {
  int outer = 0, inner = 0;
  {
    sr::DrawingStagePlace a([&] { ++outer; });
    {
      sr::DrawingStagePlace b([&] { ++inner; });
      // Another thread holds no place: leaving there touches neither.
      std::thread([] { sr::leave_drawing_stage(); }).join();
      EXPECT_EQ(inner + outer, 0);
      sr::leave_drawing_stage();
      EXPECT_EQ(inner, 1);
      EXPECT_EQ(outer, 0);
    }
    sr::leave_drawing_stage();
    EXPECT_EQ(outer, 1);
  }
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 1);
}

#include "skarvel_render/product/drawing_stage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "skarvel_render/product/post_render.hpp"
#include "skarvel_render/product/shared_encoding.hpp"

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

// A map encoded under a shared encoding is cut into the parts the binding
// asks for at that moment and gives the same bytes; other threads and the
// end of the scope are left alone.
TEST(SharedEncoding, EncodesInTheAskedPartsWithTheSameBytes) {
  sr::RgbaImage canvas;
  canvas.width = 900;
  canvas.height = 700;
  canvas.pixels.resize(std::size_t{canvas.width} * canvas.height * 4);
  for (std::size_t i = 0; i < canvas.pixels.size(); ++i)
    canvas.pixels[i] =
        static_cast<std::uint8_t>((i % 4 == 3) ? 255 : (i / 4 % canvas.width / 50 + i / 4 / canvas.width / 40) * 13);
  const auto alone = sr::encode_png_rgba(canvas, sr::PngCompression::Balanced);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(sr::SharedEncoding::current(), nullptr);
  std::size_t asked = 1, tasks = 0;
  {
    const sr::SharedEncoding shared([&] { return asked; },
                                    [&](std::size_t n, const std::function<void(std::size_t)>& task) {
                                      tasks += n;
                                      for (std::size_t i = 0; i < n; ++i) task(i);
                                    });
    EXPECT_EQ(sr::SharedEncoding::current(), &shared);
    const auto one = sr::encode_png_rgba(canvas, sr::PngCompression::Balanced);
    EXPECT_EQ(tasks, 0u);  // one part: encoded on this thread alone
    asked = 4;
    const auto four = sr::encode_png_rgba(canvas, sr::PngCompression::Balanced);
    EXPECT_GE(tasks, 4u);
    std::thread([] { EXPECT_EQ(sr::SharedEncoding::current(), nullptr); }).join();
    ASSERT_TRUE(one && four);
    EXPECT_EQ(one->bytes, alone->bytes);
    EXPECT_EQ(four->bytes, alone->bytes);
  }
  EXPECT_EQ(sr::SharedEncoding::current(), nullptr);
}

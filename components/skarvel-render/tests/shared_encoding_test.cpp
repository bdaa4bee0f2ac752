#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "skarvel_render/product/post_render.hpp"
#include "skarvel_render/product/shared_encoding.hpp"

namespace sr = skarvel::render;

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

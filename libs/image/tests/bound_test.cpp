// What the PNG decoders hold for a small file declaring a large image: each
// committed input (tests/data/amplification, written by make_inputs.py)
// holds one row of an 8192 x 8192 image and fails at the second row, having
// held its first rows only, far below the 512 MiB the decoders accept.
#include <gtest/gtest.h>

#include <string>

#include "image/png.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"

namespace ts = test_support;

TEST(PngBound, SmallFilesDeclaringLargeImagesFailBeforeTheWholeIsAllocated) {
  constexpr std::uint64_t kBound = 64 * ts::kMiB;
  for (const char* file : {"rgba_8192x8192_one_row.png", "gray16_8192x8192_one_row.png"}) {
    const auto bytes = ts::read_u8(ts::data_path(std::string("amplification/") + file));
    std::string rgba, gray;
    const auto held = ts::measure_held(kBound, [&] {
      auto r = image::decode_png_rgba(bytes);
      rgba = r ? "decoded" : r.error().message();
      auto g = image::decode_png_gray16(bytes);
      gray = g ? "decoded" : g.error().message();
    });
    EXPECT_EQ(rgba.rfind("invalid PNG: ", 0), 0u) << file << ": " << rgba;
    EXPECT_NE(gray, "decoded") << file;
    EXPECT_EQ(held.refused, 0u) << file << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << file;
    RecordProperty(std::string("peak_bytes_") + file, std::to_string(held.peak));
  }
}

// What the GeoTIFF reader holds for a small file that declares a large
// raster: each committed input (tests/data/amplification, written by
// make_inputs.py) is refused with its reason before the raster is
// allocated, and a compressed raster larger than the output's first size
// still reads whole as its blocks decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "../support/geotiff_fixture.hpp"
#include "landbase/raster.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"

namespace ts = test_support;
using namespace geotiff_fixture;

namespace {

// Each input declares a raster of 534773760 bytes (510 MiB), so a reader that sized its output
// from the header would ask for about eight times this bound.
constexpr std::uint64_t kBound = 64 * ts::kMiB;

// Only the first occurrence is replaced, and a text without the path comes back unchanged, so a
// message that lost its path shows up as a mismatch in the comparison.
std::string strip_path(std::string text, const std::string& path) {
  if (auto at = text.find(path); at != std::string::npos) text.replace(at, path.size(), "PATH");
  return text;
}

}  // namespace

TEST(GeoTiffBound, SmallFilesDeclaringLargeRastersAreRefusedBeforeAllocation) {
  struct Case {
    const char* file;
    std::string message;
  };
  const Case cases[] = {
      {"empty_strip.tif", "PATH: block 0 decoded to 0 bytes, expected at least 534773760"},
      {"deflate_strip.tif", "PATH: compressed block 0 of 20 bytes cannot decode to the 534773760 bytes of its samples"},
      {"missing_tiles.tif", "PATH: block index 4 out of range"},
      {"garbage_strips.tif", "PATH: deflate block 0 failed to inflate: Invalid input data"},
  };
  for (const auto& c : cases) {
    const std::string path = ts::data_path(std::string("amplification/") + c.file).string();
    std::string window, masked, unmasked;
    // All three readers run inside one measurement, so the peak covers each of them. The ASSERT
    // inside the lambda leaves only the lambda; the three strings then stay empty and the
    // comparisons after it fail as well.
    const auto held = ts::measure_held(kBound, [&] {
      auto f = landbase::read_geotiff(path);
      ASSERT_TRUE(f) << c.file << ": " << f.error().message();
      auto w = landbase::read_geotiff_window(*f, 0, 0, f->width, f->height);
      window = w ? "read" : strip_path(w.error().message(), path);
      auto r = landbase::read_geotiff_raster(path, std::nullopt, std::nullopt, 1.0);
      masked = r ? "read" : strip_path(r.error().message(), path);
      auto u = landbase::read_geotiff_unmasked(path, std::nullopt, std::nullopt);
      unmasked = u ? "read" : strip_path(u.error().message(), path);
    });
    EXPECT_EQ(window, c.message) << c.file;
    EXPECT_EQ(masked, c.message) << c.file;
    EXPECT_EQ(unmasked, c.message) << c.file;
    // The right message is not enough: a reader that asked for too much memory first and then
    // reported the expected reason still fails here.
    EXPECT_EQ(held.refused, 0u) << c.file << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << c.file;
    RecordProperty(std::string("peak_bytes_") + c.file, std::to_string(held.peak));
  }
}

TEST(GeoTiffBound, CompressedRasterBeyondTheFirstOutputSizeReadsWhole) {
  // 2048 x 2304 bytes (4.7M values, more than the first 4M) in deflate strips
  // of 256 rows.
  constexpr std::uint64_t w = 2048, h = 2304, rps = 256;
  // Results stay within 0 to 250 and fit a byte. One strip further down (256 rows) the value in
  // the same column shifts by 256 * 7 mod 251 = 35, so strips put in the wrong order cannot
  // compare equal.
  auto pixel = [](std::uint64_t r, std::uint64_t c) { return static_cast<std::uint8_t>((r * 7 + c * 3) % 251); };
  TiffSpec s = minimal();
  s.data.clear();
  std::vector<std::uint8_t> offsets, counts;
  for (std::uint64_t r0 = 0; r0 < h; r0 += rps) {
    std::vector<std::uint8_t> raw;
    for (std::uint64_t r = r0; r < r0 + rps; ++r)
      for (std::uint64_t c = 0; c < w; ++c) raw.push_back(pixel(r, c));
    auto z = codec::zlib_deflate(std::as_bytes(std::span(raw)), 6);
    ASSERT_TRUE(z);
    // The offset has to be taken before the block is appended, while the data size still marks
    // where this block starts behind the 8-byte header.
    put(offsets, 8 + s.data.size(), 4, true);
    put(counts, z->size(), 4, true);
    for (auto b : *z) s.data.push_back(static_cast<std::uint8_t>(b));
  }
  set(s, ints(s, 256, 4, {w}));
  set(s, ints(s, 257, 4, {h}));
  set(s, ints(s, 259, 3, {8}));
  set(s, ints(s, 278, 4, {rps}));
  set(s, Entry{273, 4, h / rps, offsets});
  set(s, Entry{279, 4, h / rps, counts});
  const auto path = write_file("grown.tif", build(s));
  auto f = landbase::read_geotiff(path);
  ASSERT_TRUE(f) << f.error().message();
  // The second window covers columns 5 to 2043 and rows 3 to 2302, so it leaves out pixels on all
  // four sides and cuts into both the first and the last of the nine strips.
  for (const auto [c0, r0, cols, rows] : {std::array<std::uint64_t, 4>{0, 0, w, h}, {5, 3, w - 9, h - 4}}) {
    auto values = landbase::read_geotiff_window(*f, c0, r0, cols, rows);
    ASSERT_TRUE(values) << values.error().message();
    ASSERT_EQ(values->size(), cols * rows);
    // Mismatches are counted and checked once, which avoids an assertion for each of 4718592
    // pixels.
    std::uint64_t wrong = 0;
    for (std::uint64_t r = 0; r < rows; ++r)
      for (std::uint64_t c = 0; c < cols; ++c)
        wrong += (*values)[r * cols + c] != static_cast<double>(pixel(r0 + r, c0 + c));
    EXPECT_EQ(wrong, 0u) << c0 << "," << r0;
  }
}

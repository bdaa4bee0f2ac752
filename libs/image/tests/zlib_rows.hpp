// The streams the deflate tests compare: zlib's own, fed row by row as
// libpng feeds it, and the Balanced and Fast presets' sequential deflates.
#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "../src/png_deflate.hpp"

namespace image_test {

using Bytes = std::vector<std::uint8_t>;

// A named input of the comparisons.
struct Input {
  std::string name;
  Bytes data;
};

// zlib as libpng drives it: level 6 (or the level given), 32 KiB window,
// memory level 8, the filtered strategy; each row given with Z_NO_FLUSH,
// then Z_FINISH alone.
inline Bytes zlib_rows(const std::vector<Bytes>& rows, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_FILTERED), Z_OK);
  Bytes out;
  Bytes buf(1 << 16);
  auto drain = [&](int flush) {
    int rc = Z_OK;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, flush);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  for (const Bytes& r : rows) {
    z.next_in = const_cast<Bytef*>(r.data());
    z.avail_in = static_cast<uInt>(r.size());
    drain(Z_NO_FLUSH);
    EXPECT_EQ(z.avail_in, 0u);
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  drain(Z_FINISH);
  deflateEnd(&z);
  return out;
}

inline Bytes ours(const std::vector<Bytes>& rows) {
  Bytes out;
  image::detail::deflate_rows_level6_filtered(
      rows.size(), [&](std::size_t y) { return std::span<const std::uint8_t>(rows[y]); }, out);
  return out;
}

inline Bytes ours_level1(const std::vector<Bytes>& rows) {
  Bytes out;
  image::detail::deflate_rows_level1(
      rows.size(), [&](std::size_t y) { return std::span<const std::uint8_t>(rows[y]); }, out);
  return out;
}

// data cut into rows of `row` bytes, the last one shorter.
inline std::vector<Bytes> cut(const Bytes& data, std::size_t row) {
  std::vector<Bytes> rows;
  for (std::size_t at = 0; at < data.size(); at += row)
    rows.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + row)));
  return rows;
}

}  // namespace image_test

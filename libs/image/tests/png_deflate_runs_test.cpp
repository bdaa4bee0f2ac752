// The Balanced preset's deflate against zlib on stretches of one byte value,
// where the matcher walks a stretch of an earlier one without comparing
// each of its positions: a stretch seen again ending at every offset from
// the earlier one's end (shorter, as long, longer, with the bytes after both
// alike or not), stretches the chain's budget cuts through, stretches at the
// farthest reach, stretches longer than a match ever needs, input ending
// inside a stretch, stretches across the window's slides, and filtered rows
// of a drawn map.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "zlib_rows.hpp"

namespace {

using image_test::Bytes;
using image_test::Input;

struct Maker {
  std::mt19937 rng{20261229};
  Bytes b;

  // n bytes from 128 values: no stretch of one value in it lasts.
  void noise(std::size_t n) {
    for (; n > 0; --n) b.push_back(static_cast<std::uint8_t>(128 + rng() % 128));
  }
  void run(std::uint8_t c, std::size_t n) { b.insert(b.end(), n, c); }
  void bytes(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
  Bytes take() { return std::move(b); }
};

// A stretch of `a` c's and, after some noise, one of a + d, each followed
// by the same marker and tail (or the tail with one byte changed).
Bytes stretch_met_again() {
  Maker m;
  for (const std::uint8_t c : {std::uint8_t{0}, std::uint8_t{0x81}}) {
    for (const int a : {6, 7, 9, 16, 63, 127, 128, 129, 200, 257, 258, 259, 400}) {
      Bytes tail(12);
      for (auto& v : tail) v = static_cast<std::uint8_t>(m.rng());
      for (int d = -3; d <= 3; ++d) {
        m.noise(40);
        m.run(c, static_cast<std::size_t>(a));
        m.b.push_back(0x42);
        m.bytes(tail);
        m.noise(30);
        m.run(c, static_cast<std::size_t>(std::max(1, a + d)));
        m.b.push_back(0x42);
        Bytes again = tail;
        if (d % 2 != 0) again[m.rng() % again.size()] ^= 0x10;
        m.bytes(again);
      }
    }
  }
  return m.take();
}

// Long stretches of zeros amid short ones (three to five zeros): the short
// ones are links of the three-byte chain the six-byte one skips, so the
// budget runs out part way down an earlier stretch.
Bytes stretches_cut_by_budget() {
  Maker m;
  while (m.b.size() < 150000) {
    m.run(0, 100 + m.rng() % 61);
    m.b.push_back(static_cast<std::uint8_t>(1 + m.rng() % 255));
    for (std::size_t k = m.rng() % 21; k > 0; --k) {
      m.run(0, 3 + m.rng() % 3);
      m.b.push_back(static_cast<std::uint8_t>(1 + m.rng() % 255));
    }
    m.noise(m.rng() % 6);
  }
  return m.take();
}

// Stretches of 300 bytes and, 32,656 bytes plus an offset later, shorter
// ones of the same value (one value each): the farthest reach of a match
// (32,506 bytes back) falls before the earlier stretch, at its first
// position, inside it, at its last position with six alike, or past it.
Bytes stretches_at_the_farthest_reach() {
  Maker m;
  const int offsets[] = {-151, -150, -149, -1, 0, 143, 144, 145, 150};
  const std::size_t lengths[] = {6, 7, 8, 9, 40, 200};
  std::vector<std::size_t> later;
  std::uint8_t c = 1;
  for (const int offset : offsets) {
    for (std::size_t k = 0; k < std::size(lengths); ++k) {
      later.push_back(m.b.size() + 32656 + static_cast<std::size_t>(offset));
      m.run(c++, 300);
      m.b.push_back(127);
      m.noise(99);
    }
  }
  c = 1;
  for (const std::size_t at : later) {
    m.noise(at - m.b.size());
    m.run(c, lengths[(c - 1) % std::size(lengths)]);
    ++c;
    m.b.push_back(127);
  }
  m.noise(200);
  return m.take();
}

// Stretches of three values longer than a match asks for, with short tails.
Bytes stretches_past_nice_length() {
  Maker m;
  while (m.b.size() < 120000) {
    m.run(static_cast<std::uint8_t>(m.rng() % 3), 120 + m.rng() % 301);
    m.b.push_back(static_cast<std::uint8_t>(3 + m.rng() % 4));
    m.noise(m.rng() % 4);
  }
  return m.take();
}

// Input ending n bytes into a stretch of zeros, an earlier one longer.
Bytes ends_inside_a_stretch(std::size_t n) {
  Maker m;
  m.noise(3000);
  m.run(0, 400);
  m.b.push_back(9);
  m.noise(3000);
  m.run(0, 300);
  m.noise(100);
  m.run(0, n);
  return m.take();
}

// Stretches of a thousand bytes of two values about the points where the
// window slides for every row length here.
Bytes stretches_across_slides() {
  Maker m;
  while (m.b.size() < 140000) {
    m.run(m.b.size() % 2 == 0 ? 0 : 0xff, 600 + m.rng() % 800);
    m.noise(1 + m.rng() % 3);
  }
  return m.take();
}

// The Up-filtered rows of a drawn 1200-pixel RGBA map: bands of flat colour
// whose edges drift from row to row, a few lines, and boxes of text.
Bytes filtered_map_rows(std::size_t height) {
  std::mt19937 rng(4801);
  constexpr std::size_t kWidth = 1200;
  std::vector<Bytes> canvas(height, Bytes(kWidth * 4));
  Bytes glyphs(kWidth * height);
  for (auto& g : glyphs) g = static_cast<std::uint8_t>(rng() % 3 == 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::size_t band = (x + y * 3 + (x * y) / 900) / 170;
      std::uint8_t px[4] = {static_cast<std::uint8_t>(40 + band * 30), static_cast<std::uint8_t>(200 - band * 20),
                            static_cast<std::uint8_t>(90 + band * 7), 255};
      const bool line = x == 300 || x == (y * 2) % kWidth || x == 1199 - y || y % 37 == 0;
      const bool text = x > 700 && x < 820 && y % 40 > 20 && y % 40 < 32 && glyphs[y * kWidth + x] != 0;
      if (line || text) px[0] = px[1] = px[2] = 20;
      for (int k = 0; k < 4; ++k) canvas[y][x * 4 + k] = px[k];
    }
  }
  Bytes b;
  for (std::size_t y = 0; y < height; ++y) {
    b.push_back(2);
    for (std::size_t i = 0; i < kWidth * 4; ++i)
      b.push_back(static_cast<std::uint8_t>(canvas[y][i] - (y == 0 ? 0 : canvas[y - 1][i])));
  }
  return b;
}

std::vector<Input> stretch_inputs() {
  std::vector<Input> in;
  in.push_back({"a stretch met again", stretch_met_again()});
  in.push_back({"stretches cut by the budget", stretches_cut_by_budget()});
  in.push_back({"stretches at the farthest reach", stretches_at_the_farthest_reach()});
  in.push_back({"stretches past the nice length", stretches_past_nice_length()});
  for (const std::size_t n : {7u, 130u, 300u})
    in.push_back({"ends " + std::to_string(n) + " into a stretch", ends_inside_a_stretch(n)});
  in.push_back({"stretches across the slides", stretches_across_slides()});
  in.push_back({"filtered map rows", filtered_map_rows(48)});
  return in;
}

TEST(PngDeflateRuns, StreamsAreZlibsOnStretchesOfOneValue) {
  for (const Input& input : stretch_inputs()) {
    for (const std::size_t row : {std::size_t{1}, std::size_t{97}, std::size_t{4801}, std::size_t{70001}}) {
      if (row == 1 && input.data.size() > 20000) continue;  // a row a byte: only the small inputs
      const std::vector<Bytes> rows = image_test::cut(input.data, row);
      const Bytes want = image_test::zlib_rows(rows);
      const Bytes got = image_test::ours(rows);
      ASSERT_EQ(got.size(), want.size()) << input.name << ", rows of " << row;
      EXPECT_TRUE(got == want) << input.name << ", rows of " << row;
    }
  }
}

}  // namespace

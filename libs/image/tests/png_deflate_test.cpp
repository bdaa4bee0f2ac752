// The Balanced preset's own deflate against zlib and libpng themselves:
// every stream and every PNG must be theirs byte for byte. Inputs cover
// stored, fixed and dynamic blocks, window slides (rows shorter and longer
// than the window, totals around the slide points), long runs, short
// repeats, skewed symbol counts that overflow the Huffman length limit, and
// ends of input that fall inside a match, runs of one byte value of many
// lengths (copied from the byte before and from afar), and repeats at the
// farthest distance a match may reach.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../src/png_deflate.hpp"
#include "image/png.hpp"
#include "zlib_rows.hpp"

namespace {

using image_test::Bytes;
using image_test::cut;
using image_test::Input;
using image_test::ours;
using image_test::zlib_rows;

// n bytes drawn from the first `alphabet` byte values.
Bytes random_text(std::mt19937& rng, std::size_t n, unsigned alphabet) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng() % alphabet);
  return b;
}

std::vector<Input> inputs() {
  std::mt19937 rng(20261219);
  const auto random_bytes = [&](std::size_t n, unsigned alphabet) { return random_text(rng, n, alphabet); };
  std::vector<Input> in;
  in.push_back({"one byte", {7}});
  in.push_back({"random 1000", random_bytes(1000, 256)});
  in.push_back({"random 200000", random_bytes(200000, 256)});
  in.push_back({"zeros 300000", Bytes(300000, 0)});
  in.push_back({"four letters 150000", random_bytes(150000, 4)});
  in.push_back({"sixteen letters 100000", random_bytes(100000, 16)});
  // Short repeats at several periods, with rare changes.
  for (std::size_t period : {4u, 7u, 300u, 4801u, 40000u}) {
    Bytes b = random_bytes(period, 256);
    while (b.size() < 180000) b.push_back(b[b.size() - period]);
    for (std::size_t i = 0; i < b.size(); i += 997) b[i] = static_cast<std::uint8_t>(rng());
    in.push_back({"period " + std::to_string(period), b});
  }
  // Skewed counts (Fibonacci-like) push the literal tree past 15 bits.
  {
    Bytes b;
    std::vector<std::uint8_t> pool;
    std::uint64_t f0 = 1, f1 = 1;
    for (int sym = 0; sym < 24; ++sym) {
      for (std::uint64_t k = 0; k < f0 && pool.size() < 60000; ++k) pool.push_back(static_cast<std::uint8_t>(sym * 9));
      const std::uint64_t next = f0 + f1;
      f0 = f1;
      f1 = next;
    }
    for (int i = 0; i < 120000; ++i) b.push_back(pool[rng() % pool.size()]);
    in.push_back({"skewed", b});
  }
  // Mostly blank rows with sparse marks, like a map's filtered rows.
  {
    Bytes b(4801 * 120, 0);
    for (std::size_t y = 0; y < 120; ++y) {
      b[y * 4801] = 2;
      for (int k = 0; k < 12; ++k) b[y * 4801 + 1 + rng() % 4800] = static_cast<std::uint8_t>(rng());
    }
    in.push_back({"sparse rows", b});
  }
  // Runs of one byte value, of lengths drawn from 1 to 700, most ending on
  // another value: the links inside a run and the last positions of it.
  {
    Bytes b;
    while (b.size() < 250000) b.insert(b.end(), 1 + rng() % 700, static_cast<std::uint8_t>(rng() % 3));
    in.push_back({"runs", b});
  }
  // Rows built of runs, each row seen again later with rare changes: the
  // matches copy runs from a row's distance, not from the byte before, and
  // begin and end anywhere in them.
  {
    std::vector<Bytes> shapes;
    for (int k = 0; k < 24; ++k) {
      Bytes row;
      while (row.size() < 900) row.insert(row.end(), 1 + rng() % 90, static_cast<std::uint8_t>(rng() % 3));
      row.resize(900);
      shapes.push_back(row);
    }
    Bytes b;
    while (b.size() < 260000) {
      const Bytes& row = shapes[rng() % shapes.size()];
      b.insert(b.end(), row.begin(), row.end());
      if (rng() % 4 == 0) b[b.size() - 1 - rng() % row.size()] = static_cast<std::uint8_t>(rng() % 3);
    }
    in.push_back({"rows of runs seen again", b});
  }
  // A run's last five bytes and the one after it, seen again once, later,
  // at the start of a short run: the one earlier six-byte string that zlib's
  // walk finds there lies among the positions a run puts in.
  {
    Bytes b;
    while (b.size() < 200000) {
      const auto c = static_cast<std::uint8_t>(128 + rng() % 128);
      const auto y = static_cast<std::uint8_t>(128 + rng() % 128);
      Bytes filler = random_bytes(200, 128);
      b.insert(b.end(), 20, c);
      b.push_back(y);
      b.insert(b.end(), filler.begin(), filler.end());
      b.push_back(static_cast<std::uint8_t>(rng() % 128));
      b.insert(b.end(), 5, c);
      b.push_back(y);
      filler = random_bytes(200, 128);
      b.insert(b.end(), filler.begin(), filler.end());
    }
    in.push_back({"run ends seen again", b});
  }
  // Eight-byte strings repeated at distances about the farthest a match may
  // reach (32,506 bytes), amid bytes 0 to 7 whose three-byte hashes none of
  // the strings (bytes 200 and up) share: the string's earlier copy is the
  // first link of its chain, and at the farthest distance it is still taken.
  {
    Bytes b = random_bytes(140000, 8);
    std::size_t at = 1000;
    for (std::size_t distance : {32506u, 32507u, 32505u, 32506u, 20000u, 32506u}) {
      for (int k = 0; k < 8; ++k) b[at + k] = static_cast<std::uint8_t>(200 + rng() % 56);
      for (int k = 0; k < 8; ++k) b[at + distance + k] = b[at + k];
      at += 9000;
    }
    in.push_back({"repeats at the farthest reach", b});
  }
  // Totals about the slide points, the last bytes repeating earlier ones.
  for (std::size_t total : {32768u, 65274u, 65536u, 65536u + 100u, 98041u}) {
    Bytes b = random_bytes(total, 8);
    for (std::size_t i = total - 600; i < total; ++i) b[i] = b[i - 3000];
    in.push_back({"total " + std::to_string(total), b});
  }
  return in;
}

TEST(PngDeflate, StreamsAreZlibsForEveryInputAndRowLength) {
  for (const Input& input : inputs()) {
    for (std::size_t row : {std::size_t{1}, std::size_t{97}, std::size_t{4801}, std::size_t{70001}}) {
      if (row == 1 && input.data.size() > 20000) continue;  // a row a byte: only the small inputs
      const std::vector<Bytes> rows = cut(input.data, row);
      const Bytes want = zlib_rows(rows);
      const Bytes got = ours(rows);
      ASSERT_EQ(got.size(), want.size()) << input.name << ", rows of " << row;
      EXPECT_TRUE(got == want) << input.name << ", rows of " << row;
    }
  }
}

std::vector<Input> long_inputs();

// The Fast preset's level-1 deflate on the same inputs, and on the long ones
// in rows of a map's width: zlib's stream byte for byte.
TEST(PngDeflate, Level1StreamsAreZlibsForEveryInputAndRowLength) {
  for (const Input& input : inputs()) {
    for (std::size_t row : {std::size_t{1}, std::size_t{97}, std::size_t{4801}, std::size_t{70001}}) {
      if (row == 1 && input.data.size() > 20000) continue;
      const std::vector<Bytes> rows = cut(input.data, row);
      const Bytes want = zlib_rows(rows, 1);
      const Bytes got = image_test::ours_level1(rows);
      ASSERT_EQ(got.size(), want.size()) << input.name << ", rows of " << row;
      EXPECT_TRUE(got == want) << input.name << ", rows of " << row;
    }
  }
  for (const Input& input : long_inputs()) {
    const std::vector<Bytes> rows = cut(input.data, 4801);
    const Bytes want = zlib_rows(rows, 1);
    const Bytes got = image_test::ours_level1(rows);
    ASSERT_EQ(got.size(), want.size()) << input.name;
    EXPECT_TRUE(got == want) << input.name;
  }
}

// Runs every task on a thread of its own, all at once.
void on_threads(std::size_t n, const std::function<void(std::size_t)>& task) {
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < n; ++i) threads.emplace_back([&task, i] { task(i); });
  task(0);
}

// Runs the tasks one after another, the last first.
void last_first(std::size_t n, const std::function<void(std::size_t)>& task) {
  for (std::size_t i = n; i-- > 0;) task(i);
}

// Inputs of a megabyte and more, cut into stretches: where the parses of two
// stretches meet soon, late (past the stretch's overrun), or never (random
// bytes end no match; in zeros the runs of 258 stay out of step); with
// stored blocks alone, amid coded ones, or none.
std::vector<Input> long_inputs() {
  std::mt19937 rng(20261220);
  const auto random_bytes = [&](std::size_t n, unsigned alphabet) { return random_text(rng, n, alphabet); };
  std::vector<Input> in;
  {
    Bytes b(4801 * 300, 0);
    for (std::size_t y = 0; y < 300; ++y) {
      b[y * 4801] = 2;
      for (int k = 0; k < 40; ++k) b[y * 4801 + 1 + rng() % 4800] = static_cast<std::uint8_t>(rng() % 4);
    }
    in.push_back({"sparse rows", b});
  }
  {
    Bytes b;
    while (b.size() < 1300000) {
      const Bytes pixel = random_bytes(4, 6);
      for (std::size_t n = 1 + rng() % 400; n-- > 0;) b.insert(b.end(), pixel.begin(), pixel.end());
    }
    in.push_back({"bands", b});
  }
  {
    Bytes b = random_bytes(1200000, 256);
    const Bytes island = random_bytes(100, 256);
    for (std::size_t at = 5000; at + island.size() < b.size(); at += 19000 + rng() % 3000)
      std::copy(island.begin(), island.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    in.push_back({"islands", b});
  }
  in.push_back({"random", random_bytes(1100000, 256)});
  // Stretches of noise amid bands: stored blocks among coded ones, in the
  // groups of blocks coded at once.
  {
    Bytes b;
    while (b.size() < 1300000) {
      for (std::size_t n = 0; n < 200000; n += 4) {
        const std::uint8_t v = static_cast<std::uint8_t>(n / 9000);
        b.insert(b.end(), {v, static_cast<std::uint8_t>(v / 2), 0, 0});
      }
      const Bytes noise = random_bytes(60000, 256);
      b.insert(b.end(), noise.begin(), noise.end());
    }
    in.push_back({"noise amid bands", b});
  }
  in.push_back({"zeros", Bytes(1500000, 0)});
  {
    Bytes b = random_bytes(4801, 256);
    while (b.size() < 1200000) b.push_back(static_cast<std::uint8_t>(b[b.size() - 4801] + (rng() % 50 == 0)));
    in.push_back({"rows alike", b});
  }
  return in;
}

TEST(PngDeflate, StreamsMadeInPartsAreZlibs) {
  for (const Input& input : long_inputs()) {
    for (std::size_t row : {std::size_t{97}, std::size_t{4801}, std::size_t{70001}}) {
      // Whole rows only: the last is cut off.
      const Bytes data(input.data.begin(),
                       input.data.begin() + static_cast<std::ptrdiff_t>(input.data.size() / row * row));
      const Bytes want = zlib_rows(cut(data, row));
      for (std::size_t parts : {2u, 4u, 7u}) {
        for (const auto& fan_out : {image::detail::FanOut(on_threads), image::detail::FanOut(last_first)}) {
          Bytes got;
          image::detail::deflate_level6_filtered_in_parts(data, row, parts, fan_out, got);
          ASSERT_EQ(got.size(), want.size()) << input.name << ", rows of " << row << ", " << parts << " parts";
          EXPECT_TRUE(got == want) << input.name << ", rows of " << row << ", " << parts << " parts";
        }
      }
    }
  }
}

// libpng's own encoding of Up-filtered rows at a zlib level: the Balanced
// preset's settings at 6, the Fast preset's at 1.
Bytes libpng_up_filtered(const Bytes& rgba, std::uint32_t width, std::uint32_t height, int level) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t len) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + len);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, level);
  png_set_compression_buffer_size(png, 1u << 16);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba.data() + std::size_t{y} * width * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(PngDeflate, BalancedAndFastPngsAreLibpngsAtEverySize) {
  std::mt19937 rng(54);
  struct Case {
    std::uint32_t width, height;
    int kind;  // 0 flat with marks, 1 bands, 2 noise
  };
  // 64 x 64 is 16,640 filtered bytes: the smallest size with the full window.
  for (const Case c : {Case{64, 64, 0}, Case{63, 65, 1}, Case{200, 150, 2}, Case{1200, 900, 0}, Case{1200, 900, 1},
                       Case{5000, 40, 2}, Case{1, 20000, 1}}) {
    Bytes rgba(std::size_t{c.width} * c.height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      const std::size_t x = (i / 4) % c.width;
      const std::size_t y = (i / 4) / c.width;
      std::uint8_t v = 0;
      if (c.kind == 0) v = (rng() % 500 == 0) ? static_cast<std::uint8_t>(rng()) : 235;
      if (c.kind == 1) v = static_cast<std::uint8_t>((x / 37 + y / 23) * 40);
      if (c.kind == 2) v = static_cast<std::uint8_t>(rng());
      rgba[i] = v;
      rgba[i + 1] = static_cast<std::uint8_t>(v / 2);
      rgba[i + 2] = static_cast<std::uint8_t>(255 - v);
      rgba[i + 3] = c.kind == 2 ? static_cast<std::uint8_t>(rng()) : 255;
    }
    const auto got = image::encode_png_rgba(rgba, c.width, c.height, image::PngCompression::Balanced);
    ASSERT_TRUE(got.has_value());
    const Bytes want = libpng_up_filtered(rgba, c.width, c.height, 6);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(*got == want) << c.width << " x " << c.height << ", " << got->size() << " against " << want.size();
    const auto fast = image::encode_png_rgba(rgba, c.width, c.height, image::PngCompression::Fast);
    ASSERT_TRUE(fast.has_value());
    const Bytes want_fast = libpng_up_filtered(rgba, c.width, c.height, 1);
    EXPECT_TRUE(*fast == want_fast) << c.width << " x " << c.height << ", fast, " << fast->size() << " against "
                                    << want_fast.size();
    // Shared with helpers, in parts: the same bytes.
    const auto shared = image::encode_png_rgba(rgba, c.width, c.height, image::PngCompression::Balanced,
                                               image::PngHelpers{5, on_threads});
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(*shared == want) << c.width << " x " << c.height << ", shared";
  }
}

}  // namespace

// PNG encoder and decoder: presets checked with pngcheck and Pillow, the
// filter bytes and deflate block types read back through zlib, decoding of
// interlaced, palette, grey and 16-bit images against Pillow, and hostile
// input (truncation, CRC flips, oversized headers).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "base/error.hpp"
#include "codec/codec.hpp"
#include "image/png.hpp"

namespace {

using image::PngCompression;

// The stream is not checked, so a file that cannot be opened comes back as an empty vector, and
// the caller's own assertion on the bytes is what fails.
std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The directory carries the process id, so test processes running side by side do not overwrite
// each other's files. Within one process, a name used again replaces the earlier file.
std::filesystem::path write_temp(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("image_tests_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  // The stream is a temporary that closes at the end of this statement, so the bytes are on file
  // before the path goes to another program.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// Gives the status from pclose and what the command wrote to standard output. The status is a wait
// status, not the plain exit code (an exit of 1 reads as 256 on Linux), so compare it only with
// zero. Standard error is caught only if the command redirects it.
std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, {}};
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // By now the output has been read to its end, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  int rc = ::pclose(p);
  return {rc, out};
}

// A map-like canvas: smooth gradients, flat areas and some noise.
std::vector<std::uint8_t> test_canvas(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The generator steps once a pixel, also where its value goes unused, so a canvas depends on
      // nothing but w and h. Unsigned overflow wraps, as the recurrence needs.
      seed = seed * 1103515245u + 12345u;
      auto* p = &px[(std::size_t{y} * w + x) * 4];
      // A ramp from 0 at the left edge to 255 at the right: with w = 37, x = 36 gives 36 * 255 /
      // 36 = 255. A canvas one pixel wide divides by 1 instead of 0.
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      // Flat above the middle, noise below. With h = 1 the half is 0, so the single row is noise.
      p[1] = static_cast<std::uint8_t>(y < h / 2 ? 200 : (seed >> 24));
      p[2] = static_cast<std::uint8_t>((x + y) & 0xFF);
      // Every seventh column is half transparent, so an encoder or decoder that loses alpha does
      // not pass.
      p[3] = static_cast<std::uint8_t>(x % 7 == 0 ? 128 : 255);
    }
  }
  return px;
}

// One PNG chunk without its length and CRC, which chunks() steps over unchecked.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Each byte is widened before its shift: as a promoted int, a first byte of 128 or more shifted by
// 24 would reach the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Splits a well-formed PNG into its chunks in file order. The length fields are taken at their
// word, so this is for the encoder's own output, not for damaged files.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> out;
  // The eight-byte PNG signature comes before the first chunk.
  std::size_t pos = 8;
  // Twelve bytes are the smallest chunk: length, type and CRC, four each, with no data. IHDR, with
  // 13 bytes of data, thus runs from 8 to 33.
  while (pos + 12 <= png.size()) {
    const std::uint32_t len = be32(&png[pos]);
    Chunk c{std::string(reinterpret_cast<const char*>(&png[pos + 4]), 4), {}};
    c.data.assign(png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + len));
    out.push_back(std::move(c));
    pos += 12 + len;
  }
  return out;
}

constexpr std::array kPresets = {PngCompression::Balanced, PngCompression::Fast, PngCompression::Fastest,
                                 PngCompression::Stored};

TEST(Png, PresetsWriteOnlyCriticalChunksAndTheirFilter) {
  const std::uint32_t w = 37, h = 23;
  const auto px = test_canvas(w, h);
  for (auto preset : kPresets) {
    SCOPED_TRACE(static_cast<int>(preset));
    auto png = image::encode_png_rgba(px, w, h, preset);
    ASSERT_TRUE(png.has_value()) << png.error().message();
    auto again = image::encode_png_rgba(px, w, h, preset);
    EXPECT_EQ(*png, *again) << "encoding is deterministic";

    // The zlib stream may be split between IDAT chunks at any byte, so their data is joined before
    // anything is inflated.
    std::vector<std::uint8_t> zdata;
    for (const auto& c : chunks(*png)) {
      EXPECT_TRUE(c.type == "IHDR" || c.type == "IDAT" || c.type == "IEND") << c.type;
      if (c.type == "IHDR") {
        ASSERT_EQ(c.data.size(), 13u);
        EXPECT_EQ(be32(&c.data[0]), w);
        EXPECT_EQ(be32(&c.data[4]), h);
        EXPECT_EQ(c.data[8], 8);   // bit depth
        EXPECT_EQ(c.data[9], 6);   // RGBA
        EXPECT_EQ(c.data[12], 0);  // not interlaced
      }
      if (c.type == "IDAT") zdata.insert(zdata.end(), c.data.begin(), c.data.end());
    }
    auto raw = codec::zlib_inflate(std::as_bytes(std::span(zdata)), 1 << 20);
    ASSERT_TRUE(raw.has_value());
    // Each row is one filter byte and w * 4 samples: 23 rows of 149 bytes make 3,427, well under
    // the inflate limit above.
    ASSERT_EQ(raw->size(), std::size_t{h} * (w * 4 + 1));
    // Filter type 2 is Up, 0 is None.
    const int want = preset == PngCompression::Balanced || preset == PngCompression::Fast ? 2 : 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      EXPECT_EQ(static_cast<int>((*raw)[std::size_t{y} * (w * 4 + 1)]), want) << "row " << y;
    }
    // Deflate block type of the first block: bits 1-2 of the byte after the
    // two-byte zlib header. Stored blocks are type 00.
    const int btype = (zdata[2] >> 1) & 3;
    if (preset == PngCompression::Stored)
      EXPECT_EQ(btype, 0);
    else
      EXPECT_NE(btype, 0);
  }
}

TEST(Png, StoredPresetUsesOnlyStoredBlocks) {
  // The filtered rows come to 250 * 1,201 = 300,250 bytes, and a stored block holds at most
  // 65,535, so at least five are needed.
  const std::uint32_t w = 300, h = 250;  // more than one 64 KiB stored block
  const auto px = test_canvas(w, h);
  auto png = image::encode_png_rgba(px, w, h, PngCompression::Stored);
  ASSERT_TRUE(png.has_value());
  std::vector<std::uint8_t> z;
  for (const auto& c : chunks(*png)) {
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  }
  // Starts after the two-byte zlib header. Whole-byte steps suffice because a stored block pads
  // its three header bits to a byte and its data ends on one, so the next header begins at bit 0.
  std::size_t pos = 2, blocks = 0;
  bool last = false;
  while (!last) {
    // Keeps the five header bytes within the stream, and ends the walk if a wrong length carried
    // it past the end.
    ASSERT_LT(pos + 5, z.size());
    last = (z[pos] & 1) != 0;
    EXPECT_EQ((z[pos] >> 1) & 3, 0) << "block " << blocks;
    const std::size_t len = z[pos + 1] | (std::size_t{z[pos + 2]} << 8);
    // The length and its ones' complement are little-endian, unlike PNG's own fields.
    EXPECT_EQ(len ^ 0xFFFF, static_cast<std::size_t>(z[pos + 3] | (z[pos + 4] << 8)));
    pos += 5 + len;
    ++blocks;
  }
  EXPECT_GT(blocks, 1u);
  EXPECT_EQ(pos + 4, z.size());  // Adler-32 follows the last block
}

TEST(Png, PngcheckAndPillowAcceptEveryPreset) {
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{61u, 17u}}) {
    const auto px = test_canvas(w, h);
    for (auto preset : kPresets) {
      SCOPED_TRACE(static_cast<int>(preset));
      auto png = image::encode_png_rgba(px, w, h, preset);
      ASSERT_TRUE(png.has_value());
      const auto path = write_temp(*png, "p" + std::to_string(static_cast<int>(preset)) + ".png");
      auto [rc, out] = run("pngcheck -vt '" + path.string() + "' 2>&1");
      EXPECT_EQ(rc, 0) << out;
      EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
      // Pillow prints the mode, the size and the pixels in hex, so the comparison is of plain text
      // and covers each sample.
      auto [prc, hex] =
          run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
              "print(im.mode, im.size[0], im.size[1]); print(im.tobytes().hex())\" '" +
              path.string() + "'");
      ASSERT_EQ(prc, 0);
      std::string want_hex;
      static constexpr char kDigits[] = "0123456789abcdef";
      // Lower-case digits, two a byte, to match what Python's hex() prints.
      for (auto b : px) {
        want_hex += kDigits[b >> 4];
        want_hex += kDigits[b & 15];
      }
      EXPECT_EQ(hex, "RGBA " + std::to_string(w) + " " + std::to_string(h) + "\n" + want_hex + "\n");
      auto back = image::decode_png_rgba(*png);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->pixels, px);
    }
  }
}

TEST(Png, EncoderRefusesEmptyOrMismatchedCanvas) {
  // Sixteen bytes fit a 2 x 2 canvas. A zero side must be reported as EmptyImage although 0 x 4
  // also disagrees with the buffer's size, so that check has to come first.
  std::vector<std::uint8_t> px(16);
  EXPECT_EQ(image::encode_png_rgba(px, 0, 4, PngCompression::Balanced).error().kind, image::ImageErrorKind::EmptyImage);
  EXPECT_EQ(image::encode_png_rgba(px, 4, 0, PngCompression::Balanced).error().kind, image::ImageErrorKind::EmptyImage);
  // 3 x 1 needs 12 bytes: a buffer that is too long is refused as well as one too short.
  EXPECT_EQ(image::encode_png_rgba(px, 3, 1, PngCompression::Balanced).error().kind,
            image::ImageErrorKind::SizeMismatch);
  EXPECT_EQ(image::encode_png_rgba(px, 0, 4, PngCompression::Balanced).error().message(),
            "PNG encoding failed: the canvas has a zero width or height");
}

TEST(Png, DecodesEveryColourTypeLikePillow) {
  const std::filesystem::path dir = TESSOR_TEST_DATA_DIR;
  // Each name has a PNG and the raw RGBA8 pixels expected of it, 13 * 11 * 4 = 572 bytes. The
  // 16-bit images are therefore compared after reduction to eight bits.
  for (const char* name : {"rgba8_interlaced", "rgb8", "palette2", "gray4", "gray_alpha16", "rgba16_interlaced"}) {
    SCOPED_TRACE(name);
    const auto png = read_all(dir / (std::string(name) + ".png"));
    const auto want = read_all(dir / (std::string(name) + ".rgba"));
    auto img = image::decode_png_rgba(png);
    ASSERT_TRUE(img.has_value()) << img.error().message();
    EXPECT_EQ(img->width, 13u);
    EXPECT_EQ(img->height, 11u);
    EXPECT_EQ(img->pixels, want);
  }
}

TEST(Png, HostileInputIsRefusedWithoutCrashing) {
  const std::uint32_t w = 19, h = 7;
  auto png = *image::encode_png_rgba(test_canvas(w, h), w, h, PngCompression::Balanced);
  for (std::size_t n = 0; n < png.size(); ++n) {
    // Each prefix is a vector of its own, so a read past n does not find the rest of the file
    // there.
    std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(n));
    auto r = image::decode_png_rgba(cut);
    // The IEND chunk carries no data; libpng may finish without reading it.
    if (n < png.size() - 12) {
      EXPECT_FALSE(r.has_value()) << "truncated to " << n;
    }
  }
  // The signature is left alone, as a flip there would end decoding before any chunk is read.
  for (std::size_t i = 8; i < png.size(); ++i) {
    auto flipped = png;
    flipped[i] ^= 0x10;
    (void)image::decode_png_rgba(flipped);  // must not crash
  }
  // A CRC flip in IHDR and in IDAT is refused.
  auto crc = png;
  // Signature 8, length and type 8, data 13: the CRC begins at byte 29.
  crc[8 + 8 + 13] ^= 1;  // first CRC byte of IHDR
  EXPECT_EQ(image::decode_png_rgba(crc).error().kind, image::ImageErrorKind::Corrupt);
  auto cs = chunks(png);
  // The second chunk, the first IDAT, begins at 8 + 12 + 13 = 33. Its length and type take 8 more
  // bytes, then comes its data, then the CRC.
  std::size_t idat_crc = 8 + 12 + 13 + 8 + cs[1].data.size();
  // Starts again from the sound file, so that the IDAT's CRC is the only one wrong.
  crc = png;
  crc[idat_crc] ^= 1;
  EXPECT_FALSE(image::decode_png_rgba(crc).has_value());
  EXPECT_EQ(image::decode_png_rgba({}).error().message(), "invalid PNG: missing PNG signature");
}

TEST(Png, OversizedHeaderIsRefusedBeforeAllocating) {
  // A valid 1x1 image whose IHDR is rewritten to 20000 x 20000 (1.6 GB of
  // RGBA8), with a correct CRC.
  auto png = *image::encode_png_rgba(std::vector<std::uint8_t>(4, 9), 1, 1, PngCompression::Balanced);
  auto set_be32 = [&](std::size_t at, std::uint32_t v) {
    png[at] = static_cast<std::uint8_t>(v >> 24);
    png[at + 1] = static_cast<std::uint8_t>(v >> 16);
    png[at + 2] = static_cast<std::uint8_t>(v >> 8);
    png[at + 3] = static_cast<std::uint8_t>(v);
  };
  // Width is at 8 + 4 + 4 = 16 and height at 20.
  set_be32(16, 20000);
  set_be32(20, 20000);
  // A view into png, taken over the type and 13 data bytes; the length is not part of a PNG CRC.
  // The loop below reads the new sizes through it, so they must be set first.
  auto ihdr = std::as_bytes(std::span(png).subspan(12, 17));
  // CRC-32 of type + data, computed bitwise.
  std::uint32_t c = 0xFFFFFFFFu;
  for (auto b : ihdr) {
    c ^= static_cast<std::uint8_t>(b);
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  // The CRC is stored inverted. With a wrong one the header could be refused as corrupt before its
  // size is looked at.
  set_be32(29, ~c);
  auto r = image::decode_png_rgba(png);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, image::ImageErrorKind::TooLarge);
  EXPECT_EQ(r.error().message(),
            "PNG image too large: 20000 x 20000 pixels need 1600000000 bytes, the limit is 536870912");
}

}  // namespace

namespace {

// Grey PNGs of every depth decode to their stored samples, as numpy reads
// them back through Pillow; other colour types are refused.
TEST(Png, Gray16DecodesStoredSamples) {
  const auto dir = std::filesystem::temp_directory_path() / ("png_gray16_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The seed is fixed, so the images are the same on each run. numpy shapes are rows first: (9,
  // 14) is 14 wide and 9 high. Each .u16 file holds the samples as little-endian 16-bit values,
  // with one-bit samples as 0 or 1.
  const std::string script = R"(import sys, numpy as np
from PIL import Image
d = sys.argv[1]
rng = np.random.default_rng(7)
for depth in (1, 8, 16):
    a = rng.integers(0, 2 ** depth, size=(9, 14)).astype(np.uint16)
    if depth == 16:
        Image.fromarray(a.astype(np.uint16), mode="I;16").save(f"{d}/g{depth}.png")
    elif depth == 8:
        Image.fromarray(a.astype(np.uint8), mode="L").save(f"{d}/g{depth}.png")
    else:
        Image.fromarray((a * 255).astype(np.uint8), mode="L").convert("1").save(f"{d}/g{depth}.png")
    back = np.array(Image.open(f"{d}/g{depth}.png")).astype(np.uint16)
    if depth == 1:
        back = (back != 0).astype(np.uint16)
    open(f"{d}/g{depth}.u16", "wb").write(back.astype("<u2").tobytes())
Image.new("RGBA", (3, 2)).save(f"{d}/rgba.png")
)";
  {
    // The script must be closed before Python starts, or part of it could still be in the buffer.
    std::FILE* f = std::fopen((dir / "make.py").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir / "make.py").string() + " " + dir.string()).c_str()), 0);
  for (int depth : {1, 8, 16}) {
    SCOPED_TRACE(depth);
    const auto png = read_all(dir / ("g" + std::to_string(depth) + ".png"));
    const auto want = read_all(dir / ("g" + std::to_string(depth) + ".u16"));
    auto img = image::decode_png_gray16(png);
    ASSERT_TRUE(img.has_value()) << img.error().message();
    EXPECT_EQ(img->width, 14u);
    EXPECT_EQ(img->height, 9u);
    ASSERT_EQ(want.size(), img->samples.size() * 2);
    for (std::size_t i = 0; i < img->samples.size(); ++i) {
      // Joins the low and high byte: 0x34, 0x12 is 0x1234. Samples keep their stored range, so a
      // one-bit white is 1, not 255.
      ASSERT_EQ(img->samples[i], want[2 * i] | (want[2 * i + 1] << 8)) << i;
    }
  }
  // The committed 4-bit grey fixture: its RGBA form holds each sample
  // scaled by 17.
  {
    const std::filesystem::path data = TESSOR_TEST_DATA_DIR;
    auto g4 = image::decode_png_gray16(read_all(data / "gray4.png"));
    ASSERT_TRUE(g4.has_value()) << g4.error().message();
    const auto rgba4 = read_all(data / "gray4.rgba");
    ASSERT_EQ(rgba4.size(), g4->samples.size() * 4);
    // Red stands for the grey value. Four-bit samples reach 15, and 15 * 17 = 255.
    for (std::size_t i = 0; i < g4->samples.size(); ++i) EXPECT_EQ(g4->samples[i] * 17, rgba4[4 * i]) << i;
  }
  // An RGBA image is refused, not converted to grey.
  const auto rgba = read_all(dir / "rgba.png");
  auto refused = image::decode_png_gray16(rgba);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "unsupported PNG: colour type 6 is not plain grey");
  // Truncations and flips of a grey image never crash.
  const auto g16 = read_all(dir / "g16.png");
  for (std::size_t n = 0; n < g16.size(); ++n) {
    (void)image::decode_png_gray16(std::span<const std::uint8_t>(g16.data(), n));
  }
  for (std::size_t i = 8; i < g16.size(); ++i) {
    auto flipped = g16;
    flipped[i] ^= 0x20;
    (void)image::decode_png_gray16(flipped);
  }
  // The ceiling counts two bytes a pixel: 14 x 9 x 2 = 252.
  EXPECT_TRUE(image::decode_png_gray16(g16, 252).has_value());
  // The limit is inclusive: exactly 252 bytes pass, and one byte less is refused.
  EXPECT_EQ(image::decode_png_gray16(g16, 251).error().kind, image::ImageErrorKind::TooLarge);
  std::filesystem::remove_all(dir);
}

}  // namespace

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<image::ImageError>);

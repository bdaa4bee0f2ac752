// The GeoTIFF reader on hand-built files: refusals with their exact texts,
// bounded handling of hostile sizes and streams, georeferencing, no-data
// and GeoKey rules. Value decoding is compared with GDAL elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <span>

#include "base/fs.hpp"
#include "codec/codec.hpp"
#include "../support/geotiff_fixture.hpp"
#include "landbase/raster.hpp"

using namespace geotiff_fixture;
using landbase::read_geotiff;

namespace {

// Returns the refusal with its varying parts replaced, or "opened" when the reader accepts the
// file, so a missing refusal shows as a plain text mismatch.
std::string open_error(const std::string& name, const TiffSpec& s) {
  const auto bytes = build(s);
  const auto path = write_file(name, bytes);
  auto f = read_geotiff(path);
  if (f) return "opened";
  auto text = f.error().message();
  const auto at = text.find(path);
  if (at != std::string::npos) text.replace(at, path.size(), "PATH");
  // The file's length changes with each edited tag, so it is replaced too. The "-byte" ending
  // keeps the search from hitting another number in the message that happens to have the same
  // digits.
  const auto length = std::to_string(bytes.size()) + "-byte";
  if (auto l = text.find(length); l != std::string::npos) text.replace(l, length.size(), "LENGTH-byte");
  return text;
}

// Three outcomes stay apart: "read" for success, a text starting with "open: " when the file is
// refused before any window is asked for, and otherwise the window's own refusal with the path
// replaced.
std::string window_error(const std::string& name, const TiffSpec& s, std::uint64_t c0, std::uint64_t r0,
                         std::uint64_t cols, std::uint64_t rows) {
  const auto path = write_file(name, build(s));
  auto f = read_geotiff(path);
  if (!f) return "open: " + f.error().message();
  auto w = landbase::read_geotiff_window(*f, c0, r0, cols, rows);
  if (w) return "read";
  auto text = w.error().message();
  const auto at = text.find(path);
  if (at != std::string::npos) text.replace(at, path.size(), "PATH");
  return text;
}

// Produces a zlib stream, with its header in front and the Adler-32 checksum in the last four
// bytes; the damaged-stream checks below rely on that layout.
std::vector<std::uint8_t> deflate(const std::vector<std::uint8_t>& in) {
  auto z = codec::zlib_deflate(std::as_bytes(std::span(in)), 6);
  std::vector<std::uint8_t> out(z->size());
  std::memcpy(out.data(), z->data(), z->size());
  return out;
}

}  // namespace

TEST(GeoTiffRead, MinimalFileInBothByteOrdersAndBigTiff) {
  for (bool little : {true, false}) {
    for (bool big : {false, true}) {
      const auto path = write_file("minimal.tif", build(minimal(little, big)));
      auto f = read_geotiff(path);
      ASSERT_TRUE(f) << f.error().message();
      EXPECT_EQ(f->width, 4u);
      EXPECT_EQ(f->height, 3u);
      // The order is x per column, x per row, x origin, then the same for y: x = 30 * col + 1000
      // and y = -30 * row + 2000.
      EXPECT_EQ(f->transform, (landbase::GeoTransform{30, 0, 1000, 0, -30, 2000}));
      ASSERT_TRUE(f->crs);
      EXPECT_EQ(f->crs->kind, landbase::RasterCrsKind::Geographic);
      auto v = landbase::read_geotiff_window(*f, 1, 1, 2, 2);
      ASSERT_TRUE(v);
      // In row-major order in an image 4 wide, the window at column 1, row 1 covers pixels 5, 6, 9
      // and 10.
      EXPECT_EQ(*v, (std::vector<double>{50, 60, 90, 100}));
    }
  }
}

// Files above 64 KiB are not read whole: their directory and tag values are
// read through a window of the file. Here the pixels push the directory past
// the first window, one tag value is larger than a window and the others lie
// before the directory.
TEST(GeoTiffRead, LargeFileDirectoryReadThroughWindows) {
  // 300 x 300 one-byte pixels make 90000 bytes, which passes the 64 KiB limit by pixel data alone.
  constexpr std::uint64_t kSide = 300;
  for (bool little : {true, false}) {
    for (bool big : {false, true}) {
      TiffSpec s = minimal(little, big);
      s.data.clear();
      for (std::uint64_t i = 0; i < kSide * kSide; ++i) s.data.push_back(static_cast<std::uint8_t>(i * 7 % 251));
      set(s, ints(s, 256, 3, {kSide}));
      set(s, ints(s, 257, 3, {kSide}));
      set(s, ints(s, 279, 4, {kSide * kSide}));
      // This text of 20001 bytes is the value larger than a window; the georeferencing checked
      // below must still come out right with it in the directory.
      s.entries.insert(s.entries.begin() + 5, ascii(270, std::string(20000, 'd') + '\0'));
      const auto path = write_file("large.tif", build(s));
      auto f = read_geotiff(path);
      ASSERT_TRUE(f) << f.error().message();
      EXPECT_EQ(f->width, kSide);
      EXPECT_EQ(f->transform, (landbase::GeoTransform{30, 0, 1000, 0, -30, 2000}));
      ASSERT_TRUE(f->crs);
      EXPECT_EQ(f->crs->kind, landbase::RasterCrsKind::Geographic);
      auto v = landbase::read_geotiff_window(*f, 0, 0, kSide, kSide);
      ASSERT_TRUE(v) << v.error().message();
      ASSERT_EQ(v->size(), s.data.size());
      // ASSERT stops at the first wrong pixel and prints its index, so a misplaced read does not
      // report up to 90000 failures.
      for (std::size_t i = 0; i < s.data.size(); ++i) ASSERT_EQ((*v)[i], s.data[i]) << i;
    }
  }
}

// A tag may carry no value at all (count 0): it is kept empty and the
// image reads as without it. The fuzz seed zero_count_tag.tif holds such a
// file that GDAL reads as one pixel of 42.
TEST(GeoTiffRead, TagWithoutValues) {
  for (bool little : {true, false}) {
    for (bool big : {false, true}) {
      auto spec = minimal(little, big);
      spec.entries.push_back(ascii(270, ""));
      spec.entries.push_back(Entry{305, 2, 0, {}});
      const auto path = write_file("empty_tag.tif", build(spec));
      auto f = read_geotiff(path);
      ASSERT_TRUE(f) << f.error().message();
      auto v = landbase::read_geotiff_window(*f, 1, 1, 2, 2);
      ASSERT_TRUE(v) << v.error().message();
      // Both added tags are descriptive text, so the pixels must match those of the plain minimal
      // file.
      EXPECT_EQ(*v, (std::vector<double>{50, 60, 90, 100}));
    }
  }
}

TEST(GeoTiffRead, OpeningRefusals) {
  struct Case {
    const char* name;
    std::function<void(TiffSpec&)> edit;
    const char* message;
  };
  // A tag of an unsuitable type counts as missing: a width stored as double gives "no ImageWidth",
  // and an integer pixel scale gives the same refusal as no scale. In the last case 2^30 values of
  // 4 bytes would take 4 GiB, so the declared count has to be checked against the file's length
  // before room is made for it.
  const std::vector<Case> cases = {
      {"no-width", [](TiffSpec& s) { drop(s, 256); }, "PATH: TIFF has no ImageWidth"},
      // The fuzz seed empty_directory.tif holds one more such file.
      {"no-entries", [](TiffSpec& s) { s.entries.clear(); }, "PATH: TIFF has no ImageWidth"},
      {"double-width", [](TiffSpec& s) { set(s, doubles(s, 256, {4.0})); }, "PATH: TIFF has no ImageWidth"},
      {"no-length", [](TiffSpec& s) { drop(s, 257); }, "PATH: TIFF has no ImageLength"},
      {"zero-size", [](TiffSpec& s) { set(s, ints(s, 256, 3, {0})); },
       "PATH: TIFF declares a 0x3 image; the substrate reads rasters with at least one pixel"},
      {"spp", [](TiffSpec& s) { set(s, ints(s, 277, 3, {3})); },
       "PATH: 3 samples per pixel; the substrate reads single-band rasters only"},
      {"i8", [](TiffSpec& s) { set(s, ints(s, 339, 3, {2})); },
       "GeoTIFF PATH: sample type (8 bits, SampleFormat 2) is outside the substrate's decode envelope "
       "(u8/u16/i16/i32/f32/f64)"},
      {"u32", [](TiffSpec& s) { set(s, ints(s, 258, 3, {32})); },
       "GeoTIFF PATH: sample type (32 bits, SampleFormat 1) is outside the substrate's decode envelope "
       "(u8/u16/i16/i32/f32/f64)"},
      {"jpeg", [](TiffSpec& s) { set(s, ints(s, 259, 3, {7})); },
       "PATH: TIFF compression 7 is outside the substrate's decode envelope (none, LZW, deflate)"},
      {"predictor", [](TiffSpec& s) { set(s, ints(s, 317, 3, {4})); },
       "PATH: TIFF predictor 4 is not none/horizontal/floating-point"},
      {"planar", [](TiffSpec& s) { set(s, ints(s, 284, 3, {2})); }, "PATH: planar configuration 2 is not chunky"},
      {"tile-width", [](TiffSpec& s) { set(s, ints(s, 324, 4, {8})); }, "PATH: tiled TIFF lacks TileWidth"},
      {"tile-length",
       [](TiffSpec& s) {
         set(s, ints(s, 324, 4, {8}));
         set(s, ints(s, 322, 3, {16}));
       },
       "PATH: tiled TIFF lacks TileLength"},
      {"zero-strip", [](TiffSpec& s) { set(s, ints(s, 278, 3, {0})); },
       "PATH: TIFF declares a 4x0 strip block; both extents must be positive"},
      {"zero-tile",
       [](TiffSpec& s) {
         set(s, ints(s, 324, 4, {8}));
         set(s, ints(s, 325, 4, {12}));
         set(s, ints(s, 322, 3, {0}));
         set(s, ints(s, 323, 3, {16}));
       },
       "PATH: TIFF declares a 0x16 tile block; both extents must be positive"},
      {"counts",
       [](TiffSpec& s) {
         set(s, ints(s, 279, 4, {6, 6}));
       },
       "PATH: TIFF block offsets/counts are inconsistent (1 offsets, 2 counts)"},
      {"no-offsets", [](TiffSpec& s) { drop(s, 273); },
       "PATH: TIFF block offsets/counts are inconsistent (0 offsets, 1 counts)"},
      {"transform7",
       [](TiffSpec& s) {
         set(s, doubles(s, 34264, {1, 0, 0, 0, 0, -1, 0}));
       },
       "PATH: ModelTransformation carries 7 values, expected 16"},
      {"no-georef",
       [](TiffSpec& s) {
         // With the scale and the tie point both gone, the refusal names the scale, since that is
         // looked for first; the next case drops the tie point alone to reach its own message.
         drop(s, 33550);
         drop(s, 33922);
       },
       "PATH: GeoTIFF lacks both ModelPixelScale and ModelTransformation"},
      {"no-tiepoint", [](TiffSpec& s) { drop(s, 33922); }, "PATH: GeoTIFF lacks ModelTiepoint"},
      {"scale-as-float",
       [](TiffSpec& s) {
         set(s, ints(s, 33550, 4, {30, 30}));
       },
       "PATH: GeoTIFF lacks both ModelPixelScale and ModelTransformation"},
      {"short-scale", [](TiffSpec& s) { set(s, doubles(s, 33550, {30.0})); },
       "PATH: GeoTIFF pixel scale/tiepoint are too short"},
      {"model-type",
       [](TiffSpec& s) {
         set(s, ints(s, 34735, 3, {1, 1, 0, 1, 1024, 0, 1, 3}));
       },
       "GeoTIFF PATH: GTModelType 3 is outside the substrate's closed CRS inventory"},
      {"utm",
       [](TiffSpec& s) {
         set(s, ints(s, 34735, 3, {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633}));
       },
       "GeoTIFF PATH: projected CRS EPSG:32633 is outside the substrate's closed CRS inventory"},
      {"method",
       [](TiffSpec& s) {
         set(s, ints(s, 34735, 3, {1, 1, 0, 2, 1024, 0, 1, 1, 3075, 0, 1, 1}));
       },
       "GeoTIFF PATH: user-defined projection method 1 is outside the substrate's closed CRS inventory (Albers "
       "equal area = 11)"},
      {"no-method",
       [](TiffSpec& s) {
         set(s, ints(s, 34735, 3, {1, 1, 0, 1, 1024, 0, 1, 1}));
       },
       "GeoTIFF PATH: user-defined projection method 0 is outside the substrate's closed CRS inventory (Albers "
       "equal area = 11)"},
      {"albers-lat1",
       [](TiffSpec& s) {
         set(s, ints(s, 34735, 3, {1, 1, 0, 2, 1024, 0, 1, 1, 3075, 0, 1, 11}));
       },
       "GeoTIFF PATH: Albers keys lack StdParallel1"},
      {"albers-lat0",
       [](TiffSpec& s) {
         set(s, ints(s, 34735, 3, {1, 1, 0, 4, 1024, 0, 1, 1, 3075, 0, 1, 11, 3078, 34736, 1, 0, 3079, 34736, 1, 1}));
         set(s, doubles(s, 34736, {29.5, 45.5}));
       },
       "GeoTIFF PATH: Albers keys lack an origin latitude"},
      {"huge-payload",
       [](TiffSpec& s) {
         set(s, Entry{273, 4, std::uint64_t{1} << 30, {}});
       },
       "PATH: TIFF tag payload declares 1073741824 values of 4 bytes, which the LENGTH-byte file cannot hold"},
  };
  for (const auto& c : cases) {
    // Each case edits a fresh copy of the minimal file, so one case's tags cannot cause the
    // refusal of the next.
    TiffSpec s = minimal();
    c.edit(s);
    EXPECT_EQ(open_error(std::string(c.name) + ".tif", s), c.message) << c.name;
  }
}

TEST(GeoTiffRead, HeaderRefusals) {
  auto bytes = build(minimal());
  auto edit = [&](std::function<void(std::vector<std::uint8_t>&)> f) {
    // The lambda works on a copy, so damage from one check does not carry over to the next.
    auto b = bytes;
    f(b);
    const auto path = write_file("header.tif", b);
    auto r = read_geotiff(path);
    EXPECT_FALSE(r);
    auto text = r ? std::string() : r.error().message();
    if (auto at = text.find(path); at != std::string::npos) text.replace(at, path.size(), "PATH");
    const auto length = std::to_string(b.size()) + "-byte";
    if (auto l = text.find(length); l != std::string::npos) text.replace(l, length.size(), "LENGTH-byte");
    return text;
  };
  // Changing the second byte gives "IM", which is neither of the two marks "II" and "MM".
  EXPECT_EQ(edit([](auto& b) { b[1] = 'M'; }), "PATH is not a TIFF (byte-order mark [73, 77])");
  // Classic TIFF has 42 here and BigTIFF 43, so 44 is the first value beyond both.
  EXPECT_EQ(edit([](auto& b) { b[2] = 44; }), "PATH is not a TIFF (magic 44)");
  // Five bytes cannot fill the 8-byte header, and the short read surfaces as an I/O failure before
  // any TIFF rule is applied.
  EXPECT_EQ(edit([](auto& b) { b.resize(5); }), "I/O failure: failed to fill whole buffer");
  EXPECT_EQ(edit([](auto& b) {
              auto big = build(minimal(true, true));
              // In a little-endian BigTIFF, byte 4 is the low byte of the offset size, so 8
              // becomes 4.
              big[4] = 4;
              b = big;
            }),
            "PATH: BigTIFF offset size 4 is not 8");
  // An entry count far beyond the file.
  EXPECT_EQ(edit([](auto& b) {
              // Bytes 4 to 7 hold the directory's offset, lowest byte first, and the directory
              // starts with its two-byte entry count. Setting both to 0xff declares 65535 entries,
              // or 786420 bytes.
              const std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24;
              b[ifd] = 0xff;
              b[ifd + 1] = 0xff;
            }),
            "PATH: TIFF IFD entry table declares 65535 values of 12 bytes, which the LENGTH-byte file cannot hold");
  // A BigTIFF count whose payload size overflows 64 bits.
  {
    TiffSpec big = minimal(true, true);
    set(big, Entry{273, 16, std::uint64_t{1} << 62, {}});
    // 2^62 values of 8 bytes are 2^65 bytes, which wraps to 0 in 64 bits. A check made on the
    // plain product would find that 0 bytes fit into the file.
    EXPECT_EQ(open_error("overflow.tif", big),
              "PATH: TIFF tag payload declares 4611686018427387904 values of 8 bytes, which the LENGTH-byte file "
              "cannot hold");
  }
  // A directory offset past the end.
  EXPECT_EQ(edit([](auto& b) { b[7] = 0x7f; }), "I/O failure: failed to fill whole buffer");
  const auto missing = landbase::read_geotiff("/nonexistent/landbase/x.tif");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "high-resolution raster missing: /nonexistent/landbase/x.tif (" + base::fs::os_error_text(ENOENT) + ")");
  // The comparison above takes its expected text from base::fs, so this line pins the ending
  // independently of that helper.
  EXPECT_TRUE(missing.error().message().ends_with(" (os error 2))")) << missing.error().message();
}

TEST(GeoTiffRead, WindowRefusalsAndHostileBlocks) {
  TiffSpec s = minimal();
  // Column 1 plus 4 columns reaches 5 in an image 4 wide; the window is refused as a whole, not
  // clipped to the image.
  EXPECT_EQ(window_error("w1.tif", s, 1, 0, 4, 1), "PATH: window 1,0 4x1 leaves the 4x3 image");
  // A window without columns is not an error: it reads as empty.
  EXPECT_EQ(window_error("w2.tif", s, 0, 0, 0, 3), "read");
  // Three strips of one row declared, only one present.
  set(s, ints(s, 278, 3, {1}));
  set(s, ints(s, 279, 4, {4}));
  // The strip that is present has the 4 bytes of row 0, so block 0 is complete; row 1 then needs
  // block 1, which has no offset or count.
  EXPECT_EQ(window_error("w3.tif", s, 0, 0, 4, 3), "PATH: block index 1 out of range");
  // A strip whose byte range runs past the end of the file.
  s = minimal();
  set(s, ints(s, 279, 4, {1u << 30}));
  // The byte count alone is wrong here: 2^30 bytes are declared at a valid offset, and the read
  // ends early.
  EXPECT_EQ(window_error("w4.tif", s, 0, 0, 4, 3), "I/O failure: failed to fill whole buffer");
  // A tile declared far larger than any real block is refused, not allocated.
  s = minimal();
  set(s, ints(s, 258, 3, {64}));
  set(s, ints(s, 339, 3, {3}));
  set(s, ints(s, 324, 4, {8}));
  set(s, ints(s, 325, 4, {12}));
  set(s, ints(s, 322, 4, {1u << 20}));
  set(s, ints(s, 323, 4, {1u << 20}));
  // 2^20 x 2^20 pixels of 8 bytes come to 2^43 bytes, 8 TiB for one block, although the image
  // itself has 12 pixels.
  EXPECT_EQ(window_error("w7.tif", s, 0, 0, 4, 3),
            "PATH: TIFF 1048576x1048576 block holds more bytes than fit in memory");
  // Too few bytes.
  s = minimal();
  set(s, ints(s, 279, 4, {11}));
  // 4 x 3 pixels of one byte need 12, so a block short by a single byte is refused and not padded.
  EXPECT_EQ(window_error("w5.tif", s, 0, 0, 4, 3), "PATH: block 0 decoded to 11 bytes, expected at least 12");
  // LZW: a first code that is not a literal.
  s = minimal();
  s.data = {0x96, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // first code 300
  set(s, ints(s, 259, 3, {5}));
  // The first nine bits are 100101100, which is 300. At the start only the literals up to 255 and
  // the two control codes 256 and 257 have a meaning, so there is no string to copy.
  EXPECT_EQ(window_error("w6.tif", s, 0, 0, 4, 3), "PATH: LZW block 0 failed to decode: invalid code in LZW stream");
  // Deflate: a bomb, garbage, a cut stream and a bad checksum.
  const std::uint64_t at = 8;
  // The byte count is taken from the block itself, so the declared range always matches the data
  // and a failure can only come from the stream's contents.
  auto with_block = [&](std::vector<std::uint8_t> block) {
    TiffSpec t = minimal();
    t.data = std::move(block);
    set(t, ints(t, 259, 3, {8}));
    set(t, ints(t, 273, 4, {at}));
    set(t, ints(t, 279, 4, {t.data.size()}));
    return t;
  };
  // 1 MiB of zeros shrinks to a small stream, while the block has room for 12 bytes; inflating has
  // to stop at that limit and not grow its output.
  const auto bomb = deflate(std::vector<std::uint8_t>(1u << 20, 0));
  EXPECT_EQ(window_error("d1.tif", with_block(bomb), 0, 0, 4, 3),
            "PATH: deflate block 0 failed to inflate: Output size exceeded the specified limit");
  // The first byte of a zlib stream has 8 in its low four bits for deflate; here it has 1, so the
  // header itself is invalid.
  EXPECT_EQ(window_error("d2.tif", with_block({1, 2, 3, 4, 5, 6}), 0, 0, 4, 3),
            "PATH: deflate block 0 failed to inflate: Invalid input data");
  auto good = deflate(std::vector<std::uint8_t>(12, 7));
  // Five bytes keep the two-byte header and the start of the deflate data, so the stream is valid
  // as far as it goes and fails only for want of input.
  auto cut = std::vector<std::uint8_t>(good.begin(), good.begin() + 5);
  EXPECT_EQ(window_error("d3.tif", with_block(cut), 0, 0, 4, 3),
            "PATH: deflate block 0 failed to inflate: Truncated input stream");
  auto bad_sum = good;
  // The last byte belongs to the checksum, so all 12 pixels still inflate correctly and only the
  // sum tells that something changed.
  bad_sum.back() ^= 1;
  EXPECT_EQ(window_error("d4.tif", with_block(bad_sum), 0, 0, 4, 3),
            "PATH: deflate block 0 failed to inflate: Adler32 checksum mismatch");
  // The undamaged stream reads, which shows that the refusals above come from the damage and not
  // from the way the file is put together.
  EXPECT_EQ(window_error("d5.tif", with_block(good), 0, 0, 4, 3), "read");
  // 32946 is the older code for deflate and takes the same zlib stream as 8.
  auto t32946 = with_block(good);
  set(t32946, ints(t32946, 259, 3, {32946}));
  EXPECT_EQ(window_error("d6.tif", t32946, 0, 0, 4, 3), "read");
}

TEST(GeoTiffRead, LzwOutputIsCappedAtTheBlock) {
  // Clear, then 'a' followed by ever longer repeats of it: the codes run to
  // the end of the table and would expand far beyond the cap.
  std::vector<std::uint32_t> codes = {256, 'a'};
  // Each code names the entry about to be made: the previous string plus its own first byte. The
  // strings are therefore 1, 2, 3 and more bytes long. The first 90 add up to 4095 bytes, so the
  // cap of 4096 falls inside the 91st, after one of its bytes.
  for (std::uint32_t c = 258; c < 1000; ++c) codes.push_back(c);
  std::vector<std::uint8_t> bits;
  std::uint64_t acc = 0;
  int nbits = 0, width = 9;
  std::uint32_t next = 258;
  bool first = true;
  for (auto c : codes) {
    // Codes are packed with the highest bit first. Only the low nbits bits of the accumulator are
    // still pending; older ones are shifted out at the top and do no harm.
    acc = (acc << width) | c;
    nbits += width;
    while (nbits >= 8) {
      bits.push_back(static_cast<std::uint8_t>(acc >> (nbits - 8)));
      nbits -= 8;
    }
    if (c == 256) {
      first = true;
      continue;
    }
    // `next` follows the table as the decoder builds it: the first code after a clear adds no
    // entry, each later one adds one.
    if (!first) ++next;
    first = false;
    // TIFF LZW widens its codes one entry early: nine bits give way to ten when next reaches 511,
    // not 512. Writer and decoder must switch at the same code, or all later codes are cut at the
    // wrong bits.
    if (next + 1 >= (1u << width) && width < 12) ++width;
  }
  // The remaining bits move to the top of a last byte, with zeros below. No end code is written,
  // so decoding ends here because of the cap.
  if (nbits > 0) bits.push_back(static_cast<std::uint8_t>(acc << (8 - nbits)));
  auto out = landbase::tiff_lzw_decode(bits.data(), bits.size(), 4096);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 4096u);
  EXPECT_TRUE(std::all_of(out->begin(), out->end(), [](std::uint8_t b) { return b == 'a'; }));
}

TEST(GeoTiffRead, Georeferencing) {
  TiffSpec s = minimal();
  // PixelIsPoint moves the origin by half a cell.
  set(s, ints(s, 34735, 3, {1, 1, 0, 2, 1024, 0, 1, 2, 1025, 0, 1, 2}));
  auto f = read_geotiff(write_file("pip.tif", build(s)));
  ASSERT_TRUE(f);
  // The tie point then names a pixel's centre, so the corner lies half of 30 away: 1000 - 15 = 985
  // and 2000 + 15 = 2015.
  EXPECT_EQ(f->transform, (landbase::GeoTransform{30, 0, 985, 0, -30, 2015}));
  // ModelTransformation with 8 values wins over scale and tie point.
  set(s, doubles(s, 34264, {2, 0.5, 9, 100, 0.25, -3, 9, 200}));
  set(s, ints(s, 34735, 3, {1, 1, 0, 1, 1024, 0, 1, 2}));
  f = read_geotiff(write_file("mt.tif", build(s)));
  ASSERT_TRUE(f);
  // Each row of the matrix has four numbers, and the third, the factor for height, is left out.
  // The raster type key is gone as well, so 100 and 200 stay without a half-cell shift.
  EXPECT_EQ(f->transform, (landbase::GeoTransform{2, 0.5, 100, 0.25, -3, 200}));
  // A later duplicate tag replaces the earlier one.
  s = minimal();
  // The second width also has another type, an 8-byte integer, which is accepted for a width just
  // as the short one is.
  s.entries.push_back(ints(s, 256, 16, {2}));
  f = read_geotiff(write_file("dup.tif", build(s)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 2u);
}

TEST(GeoTiffRead, GeoKeys) {
  // The key array starts with four header numbers, the last being the key count. Groups of four
  // follow: key, location, count, value. Location 0 means that the value stands in the group
  // itself; 34736 means that it is an index into the array of doubles under that tag.
  TiffSpec s = minimal();
  // NAD83 geographic still reads as geographic; NumberOfKeys past the array
  // reads only the complete entries.
  set(s, ints(s, 34735, 3, {1, 1, 0, 9, 1024, 0, 1, 2, 2048, 0, 1, 4269, 3072}));
  // Nine keys are declared, but the 13 numbers hold the header, two whole groups and a lone 3072.
  // That projected CRS key has no value and must not turn the file into a projected one.
  auto f = read_geotiff(write_file("k1.tif", build(s)));
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->crs->kind, landbase::RasterCrsKind::Geographic);
  set(s, ints(s, 34735, 3, {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 5070}));
  f = read_geotiff(write_file("k2.tif", build(s)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->crs->kind, landbase::RasterCrsKind::AlbersEqualArea);
  // The file gives only the code 5070, so the parallels and the origin come from the reader's own
  // definition of that CRS.
  EXPECT_EQ(f->crs->albers.lat_1, 29.5);
  EXPECT_EQ(f->crs->albers.lon_0, -96.0);
  // User-defined Albers from the fallback keys, without false origin keys.
  set(s, ints(s, 34735, 3, {1, 1, 0,    6,     1024, 0, 1,    1,     3075, 0, 1,    11,    3078, 34736,
                            1, 0, 3079, 34736, 1,    1, 3089, 34736, 1,    2, 3088, 34736, 1,    3}));
  set(s, doubles(s, 34736, {50, 70, 40, -154}));
  f = read_geotiff(write_file("k3.tif", build(s)));
  ASSERT_TRUE(f) << f.error().message();
  const auto& a = f->crs->albers;
  // The indexes 0 to 3 pick 50 and 70 as parallels, 40 as the origin's latitude and -154 as its
  // longitude. The absent false easting and northing count as 0.
  EXPECT_EQ((std::vector<double>{a.lat_1, a.lat_2, a.lat_0, a.lon_0, a.false_easting, a.false_northing}),
            (std::vector<double>{50, 70, 40, -154, 0, 0}));
  // No GeoKeys: no CRS; the fallback fills in, and without it the whole
  // raster reads are refused.
  drop(s, 34735);
  // Opening such a file succeeds, because a missing CRS is a matter for the whole-raster reads,
  // which need one.
  const auto path = write_file("k4.tif", build(s));
  f = read_geotiff(path);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->crs);
  auto r = landbase::read_geotiff_raster(path, std::nullopt, std::nullopt, 1.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "raster " + path + " has no CRS and declares no crs_override");
  EXPECT_FALSE(landbase::read_geotiff_unmasked(path, std::nullopt, std::nullopt));
  r = landbase::read_geotiff_raster(path, landbase::RasterCrs{landbase::RasterCrsKind::SoilGridsGoode, {}, {}},
                                    std::nullopt, 1.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->crs.kind, landbase::RasterCrsKind::SoilGridsGoode);
  // An unsupported CRS is refused even with a fallback.
  set(s, ints(s, 34735, 3, {1, 1, 0, 1, 1024, 0, 1, 3}));
  EXPECT_FALSE(landbase::read_geotiff_raster(write_file("k5.tif", build(s)),
                                             landbase::RasterCrs{landbase::RasterCrsKind::Geographic, {}, {}},
                                             std::nullopt, 1.0));
}

TEST(GeoTiffRead, NoDataTextAndMasking) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // The text ends at the first NUL and is trimmed; the explicit length of 10 keeps the bytes
  // behind the NUL in the test string. Text that is not wholly a number, such as "12x", means no
  // no-data value, and the file still opens.
  const std::vector<Case> cases = {
      {std::string(" NaN \0junk", 10), std::nan("")},
      {"-9999", -9999.0},
      {"  1.5e2 ", 150.0},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"12x", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) {
    TiffSpec s = minimal();
    set(s, ascii(42113, c.text));
    auto f = read_geotiff(write_file("nd.tif", build(s)));
    ASSERT_TRUE(f);
    ASSERT_EQ(f->nodata.has_value(), c.want.has_value()) << c.text;
    // NaN never compares equal, so it needs its own check.
    if (c.want && std::isnan(*c.want)) {
      EXPECT_TRUE(std::isnan(*f->nodata));
    } else if (c.want) {
      EXPECT_EQ(*f->nodata, *c.want);
    }
  }
  // I16 values -9999, 50, 7 with no-data -9999 and scale 0.1; F32 infinity.
  TiffSpec s = minimal();
  // The bytes f1 d8 are 0xd8f1, which is 55537 unsigned and 55537 - 65536 = -9999 as a signed
  // 16-bit value.
  s.data = {0xf1, 0xd8, 50, 0, 7, 0, 0, 0};
  set(s, ints(s, 256, 3, {4}));
  set(s, ints(s, 257, 3, {1}));
  set(s, ints(s, 258, 3, {16}));
  set(s, ints(s, 339, 3, {2}));
  set(s, ints(s, 279, 4, {8}));
  set(s, ascii(42113, "-9999"));
  auto r = landbase::read_geotiff_raster(write_file("mask.tif", build(s)), std::nullopt, std::nullopt, 0.1);
  ASSERT_TRUE(r) << r.error().message();
  // Masking has to compare the stored value: after scaling, -9999 would be -999.9 and no longer
  // match the tag.
  EXPECT_TRUE(std::isnan(r->values[0]));
  EXPECT_EQ(r->values[1], 50 * 0.1);
  EXPECT_EQ(r->values[2], 7 * 0.1);
  auto u = landbase::read_geotiff_unmasked(write_file("mask.tif", build(s)), std::nullopt, 7.0);
  ASSERT_TRUE(u);
  // The unmasked read leaves the no-data pixel as it is stored, and the value handed in, 7, is
  // returned in place of the file's -9999.
  EXPECT_EQ(u->first.values[0], -9999.0);
  EXPECT_EQ(u->second, 7.0);
  // Read with the lowest byte first, the first two floats are 0x7f800000, positive infinity, and
  // 0x41200000, which is 10.
  s.data = {0, 0, 0x80, 0x7f, 0, 0, 0x20, 0x41, 0, 0, 0, 0, 0, 0, 0, 0};
  set(s, ints(s, 258, 3, {32}));
  set(s, ints(s, 339, 3, {3}));
  set(s, ints(s, 279, 4, {16}));
  drop(s, 42113);
  r = landbase::read_geotiff_raster(write_file("inf.tif", build(s)), std::nullopt, std::nullopt, 2.0);
  ASSERT_TRUE(r);
  // The no-data tag has been dropped, so this NaN comes from the infinity alone.
  EXPECT_TRUE(std::isnan(r->values[0]));
  EXPECT_EQ(r->values[1], 20.0);
}

TEST(GeoTiffRead, StripsWithoutRowsPerStripAndShortLastStrip) {
  TiffSpec s = minimal();
  // Height 10 in strips of 3 rows: the fourth strip holds one row.
  s.data.clear();
  for (int i = 0; i < 40; ++i) s.data.push_back(static_cast<std::uint8_t>(i));
  set(s, ints(s, 257, 3, {10}));
  set(s, ints(s, 278, 3, {3}));
  set(s, ints(s, 273, 4, {8, 20, 32, 44}));
  set(s, ints(s, 279, 4, {12, 12, 12, 4}));
  auto f = read_geotiff(write_file("strips.tif", build(s)));
  ASSERT_TRUE(f);
  // Row 9 is the first row of strip 9 / 3 = 3. That strip has 10 - 9 = 1 row left, so its 4 bytes
  // are complete; asking for a full strip's 12 would refuse a valid file.
  auto v = landbase::read_geotiff_window(*f, 0, 9, 4, 1);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, (std::vector<double>{36, 37, 38, 39}));
}

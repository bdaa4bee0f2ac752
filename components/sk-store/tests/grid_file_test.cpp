/*
 * Checks grid files at three levels: the metadata text alone, complete files written by
 * encode_grid_file and read back through GridFile::open, and damaged files that open must refuse.
 * Damaged files come from assemble, which joins a header, metadata text and two compressed arrays,
 * so one part can be wrong while the others still agree. Refusals are compared by their wording,
 * so changing a message in the library means changing it here too. Tests that touch the disk work
 * in their own temporary folder and reuse one path, overwriting it for each case.
 */
#include "sk_store/grid_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/hash/sha256.hpp"
#include "codec/codec.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

// Assembles a grid file from its parts (header fields may be overridden).
std::vector<std::byte> assemble(std::string_view meta, std::span<const std::byte> lat, std::span<const std::byte> lon,
                                std::uint32_t version = 1) {
  // The header is 64 bytes, with the magic at 0, the version at 8, the metadata length at 12 and
  // the two array lengths at 16 and 24. Bytes not set here stay zero because the vector starts
  // zeroed. Metadata, latitudes and longitudes follow without padding.
  std::vector<std::byte> out(64);
  std::memcpy(out.data(), "SKSGRID1", 8);
  const std::uint32_t m = static_cast<std::uint32_t>(meta.size());
  // These are the lengths of the compressed sections. The raw lengths stand in the metadata text
  // instead.
  const std::uint64_t l = lat.size(), n = lon.size();
  std::memcpy(out.data() + 8, &version, 4);
  std::memcpy(out.data() + 12, &m, 4);
  std::memcpy(out.data() + 16, &l, 8);
  std::memcpy(out.data() + 24, &n, 8);
  auto mb = bytes_of(meta);
  out.insert(out.end(), mb.begin(), mb.end());
  out.insert(out.end(), lat.begin(), lat.end());
  out.insert(out.end(), lon.begin(), lon.end());
  return out;
}

// Taking the vector by value lets callers pass a braced list: {1, 2} becomes 8 raw bytes before
// compression.
std::vector<std::byte> zstd_of(std::vector<float> v) {
  return codec::zstd_compress(std::as_bytes(std::span(v)), 1).value();
}

TEST(GridMeta, CompactTextAndRoundTrip) {
  // A 3 x 2 grid of 4-byte floats has raw arrays of 24 bytes.
  SksGridMeta m{"sk-store.grid.v1", 3, 2, 24, 24, skarvel::LambertConformal{30, 60, -98}};
  const std::string text = encode_grid_meta(m);
  // The text is compared byte for byte, which fixes the key order, the absence of spaces and the
  // writing of whole numbers as 30.0.
  EXPECT_EQ(
      text,
      R"({"schema":"sk-store.grid.v1","nx":3,"ny":2,"lat_raw_len":24,"lon_raw_len":24,"projection":{"lambert_conformal":{"standard_parallel_1_deg":30.0,"standard_parallel_2_deg":60.0,"central_meridian_deg":-98.0}}})");
  auto back = parse_grid_meta(bytes_of(text));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(encode_grid_meta(*back), text);
  // A grid without a projection is written with an explicit null, not with the key left out.
  m.projection.reset();
  EXPECT_EQ(encode_grid_meta(m),
            R"({"schema":"sk-store.grid.v1","nx":3,"ny":2,"lat_raw_len":24,"lon_raw_len":24,"projection":null})");
  // Parsing is looser than encoding: a missing projection reads as none, the unknown key is
  // skipped, and the schema name "s" passes. The schema name is checked by GridFile::open, as
  // OpenRefusals shows.
  auto none =
      parse_grid_meta(bytes_of(R"({"schema":"s","nx":1,"ny":1,"lat_raw_len":4,"lon_raw_len":4,"extra":{"a":[]}})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->projection);
  // An array is accepted as well, with the fields taken by position, and a projection without
  // parameters is a bare string.
  auto positional = parse_grid_meta(bytes_of(R"(["s",1,1,4,4,"geographic"])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->projection, skarvel::GridProjection(skarvel::Geographic{}));
  // A null where a number is needed is an error and does not become a default or NaN. The exact
  // column is left out of the expected text.
  auto bad = parse_grid_meta(bytes_of(
      R"({"schema":"s","nx":1,"ny":1,"lat_raw_len":4,"lon_raw_len":4,"projection":{"mercator":{"latitude_of_true_scale_deg":null,"central_meridian_deg":0}}})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with(
      "invalid store metadata: grid meta JSON: invalid type: unit value, expected f64 at line 1 column "))
      << bad.error().message();
  auto wrong = parse_grid_meta(bytes_of("7"));
  ASSERT_FALSE(wrong);
  // The text member is the bare message; message() puts the words for the error's kind in front of
  // it.
  EXPECT_TRUE(wrong.error().text.starts_with("grid meta JSON: invalid type: integer `7`, expected struct SksGridMeta"));
}

TEST(GridFile, RoundTripsBitForBit) {
  testing::TempDir dir;
  struct Case {
    std::size_t nx, ny;
    std::optional<skarvel::GridProjection> p;
  };
  const Case cases[] = {{1, 1, std::nullopt},
                        {3, 2, skarvel::PolarStereographic{60, -105, false}},
                        {300, 200, skarvel::Mercator{0, -100}}};
  for (const auto& c : cases) {
    auto g = testing::make_grid(c.nx, c.ny);
    // Negative zero equals zero and NaN differs from itself under ==, so these two values show
    // whether the bits survive. The arrays are therefore compared with memcmp below.
    g.lat_deg[0] = -0.0f;
    // The 1 x 1 case has no second latitude to overwrite.
    if (g.lat_deg.size() > 1) g.lat_deg[1] = std::nanf("");
    auto enc = encode_grid_file(g.lat_deg, g.lon_deg, c.nx, c.ny, c.p);
    ASSERT_TRUE(enc) << enc.error().message();
    // The hash covers the complete encoded file, header included, as SHA-256 in hex.
    EXPECT_EQ(enc->hash, base::sha256::hex(enc->bytes));
    const auto path = dir.path() / "grid.skg";
    testing::write_bytes(path, enc->bytes);
    auto f = GridFile::open(path);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->nx, c.nx);
    EXPECT_EQ(f->ny, c.ny);
    EXPECT_EQ(f->hash, enc->hash);
    EXPECT_EQ(f->projection, c.p);
    ASSERT_EQ(f->lat.size(), g.lat_deg.size());
    EXPECT_EQ(std::memcmp(f->lat.data(), g.lat_deg.data(), 4 * g.lat_deg.size()), 0);
    EXPECT_EQ(std::memcmp(f->lon.data(), g.lon_deg.data(), 4 * g.lon_deg.size()), 0);
    // Encoding the same input again must give the same hash, so nothing that varies between calls
    // may enter the file.
    auto again = encode_grid_file(g.lat_deg, g.lon_deg, c.nx, c.ny, c.p);
    EXPECT_EQ(again->hash, enc->hash);
  }
}

TEST(GridFile, EncodeRefusals) {
  std::vector<float> one{1.0f};
  struct Case {
    std::uint64_t nx, ny;
    std::size_t n;
    std::optional<skarvel::GridProjection> p;
    std::string text;
  };
  // The first three cases pass empty arrays, which shows that the dimensions are judged before the
  // array lengths. 5000 x 5001 is 25005000 cells, 5000 over the limit, and the second case does
  // not fit in 64 bits at all.
  const std::vector<Case> cases = {
      {0, 5, 0, {}, "degenerate grid 0x5 (nx and ny must be nonzero)"},
      {~0ull, 2, 0, {}, "grid 18446744073709551615x2 overflows the cell count"},
      {5000, 5001, 0, {}, "grid 5000x5001 has 25005000 cells; limit is 25000000"},
      {2, 3, 5, {}, "coordinate arrays must hold 6 values (3 x 2), got lat 5 / lon 5"},
      {1, 1, 1, skarvel::LambertConformal{30, NAN, 0}, "projection 'lambert_conformal' has a non-finite parameter"},
  };
  for (const auto& c : cases) {
    std::vector<float> v(c.n, 1.0f);
    auto r = encode_grid_file(v, v, c.nx, c.ny, c.p);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, SkStoreErrorKind::Grid);
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(GridFile, OpenRefusals) {
  testing::TempDir dir;
  const auto path = dir.path() / "grid.skg";
  const std::string meta =
      R"({"schema":"sk-store.grid.v1","nx":2,"ny":1,"lat_raw_len":8,"lon_raw_len":8,"projection":null})";
  // Two cells give 8 raw bytes per array, as the metadata states.
  const auto lat = zstd_of({1, 2}), lon = zstd_of({3, 4});
  auto good = assemble(meta, lat, lon);
  testing::write_bytes(path, good);
  // The unchanged file has to open first, or the refusals below could come from a fault shared by
  // all cases.
  ASSERT_TRUE(GridFile::open(path)) << GridFile::open(path).error().message();

  struct Case {
    std::vector<std::byte> bytes;
    std::string message;
  };
  auto longer = good;
  longer.push_back(std::byte{0});
  auto bad_magic = good;
  bad_magic[0] = std::byte{'X'};
  auto meta_len = good;
  // This is one more than the limit of 1048576. The file itself does not grow, so the limit has to
  // be reported ahead of the length mismatch.
  const std::uint32_t big_m = 1048577;
  std::memcpy(meta_len.data() + 12, &big_m, 4);
  auto lat_len = good;
  const std::uint64_t big_l = 101048577;
  std::memcpy(lat_len.data() + 16, &big_l, 8);
  // In the array cases one float decodes to 4 bytes and three to 12, where 8 are expected.
  // Messages are matched as prefixes because some end in details that are not fixed here.
  const std::vector<Case> cases = {
      {std::vector<std::byte>(63), "malformed store file: grid header requires 64 bytes, got 63"},
      {assemble(meta, lat, lon, 2), "unsupported store version 2 (supported: [1])"},
      {longer, "malformed store file: grid file length mismatch: header describes " + std::to_string(good.size()) +
                   " bytes, have " + std::to_string(longer.size())},
      {bad_magic,
       "malformed store file: bad grid magic: expected [83, 75, 83, 71, 82, 73, 68, 49], got [88, 75, 83, "
       "71, 82, 73, 68, 49]"},
      {meta_len, "malformed store file: grid meta JSON is 1048577 bytes; limit is 1048576 bytes"},
      {lat_len, "malformed store file: grid lat compressed section is 101048577 bytes; limit is 101048576 bytes"},
      {assemble(R"({"schema":"sk-store.grid.v2","nx":2,"ny":1,"lat_raw_len":8,"lon_raw_len":8})", lat, lon),
       "invalid store metadata: unexpected schema 'sk-store.grid.v2' (expected 'sk-store.grid.v1')"},
      {assemble(R"({"schema":"sk-store.grid.v1","nx":0,"ny":1,"lat_raw_len":8,"lon_raw_len":8})", lat, lon),
       "invalid store metadata: degenerate grid 0x1 (nx and ny must be nonzero)"},
      {assemble(R"({"schema":"sk-store.grid.v1","nx":5000,"ny":5001,"lat_raw_len":8,"lon_raw_len":8})", lat, lon),
       "invalid store metadata: grid 5000x5001 exceeds the supported ceiling of 25000000 cells"},
      {assemble(R"({"schema":"sk-store.grid.v1","nx":2,"ny":1,"lat_raw_len":8,"lon_raw_len":4})", lat, lon),
       "invalid store metadata: coordinate raw lengths (lat 8, lon 4) do not match 2x1 grid (8)"},
      {assemble(meta, zstd_of({1}), lon), "malformed store file: grid lat array decompress: "},
      {assemble(meta, lat, zstd_of({1, 2, 3})),
       "malformed store file: grid lon array decompressed beyond the expected 8 bytes"},
      {assemble(meta, lat, std::vector<std::byte>(5, std::byte{7})),
       "malformed store file: grid lon array decompress: "},
      {assemble("{", lat, lon),
       "invalid store metadata: grid meta JSON: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    testing::write_bytes(path, c.bytes);
    auto r = GridFile::open(path);
    ASSERT_FALSE(r) << c.message;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
  }
  // A file that cannot be opened is reported as an Io error, apart from the errors for bad
  // content.
  auto missing = GridFile::open(dir.path() / "absent.skg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SkStoreErrorKind::Io);
}

}  // namespace
}  // namespace sk_store

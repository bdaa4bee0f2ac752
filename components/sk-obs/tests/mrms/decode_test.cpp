// MRMS object decoding against ecCodes values classified by numpy (three
// packings, gzipped and plain), the classification and box edges, the
// refusals, hostile objects, and the decode and grid commands.
#include <gtest/gtest.h>

#include <cmath>

#include "base/hash/sha256.hpp"
#include "../common/grib_fixtures.hpp"
#include "json/value.hpp"
#include "pack/container.hpp"
#include "sk_obs/mrms/commands.hpp"
#include "sk_obs/mrms/decode.hpp"
#include "test_support/sweep.hpp"

namespace sk_obs::mrms {
namespace {

using obs_test::grib_bytes;
using obs_test::grib_fixture;

const std::string kName = "MRMS_MergedReflectivityQCComposite_00.50_20240501-120038.grib2";

// Folds a decode into one comparable string: the error text on a refusal, or the word "decoded" on
// success, so a case that decodes by surprise shows up as a plain text mismatch. The no-echo value
// is fixed at -35 dBZ here; tests that need another one call the decoder directly.
std::string decode_error(const std::string& rel, std::optional<BBox> box = std::nullopt) {
  auto d = decode_mrms_object(grib_bytes(rel), box, -35);
  return d ? "decoded" : d.error().text;
}

// Each packing directory holds its own gzipped and plain object plus the expected values and mask
// as raw arrays. The gzipped object is held to those arrays, and the plain one is then held to the
// gzipped result.
TEST(MrmsDecode, EveryPackingMatchesNumpyClassificationOfEcCodes) {
  for (const char* packing : {"simple", "complex", "png"}) {
    SCOPED_TRACE(packing);
    const std::string dir = std::string("mrms/") + packing + "/";
    const auto gz = decode_mrms_object(grib_bytes(dir + kName + ".gz"), std::nullopt, -35);
    ASSERT_TRUE(gz.has_value()) << gz.error().text;
    const auto expected_values = test_support::read_f64(grib_fixture(dir + "expected.values.f64"));
    const auto expected_valid = test_support::read_u8(grib_fixture(dir + "expected.valid.u8"));
    // Compared through bits_of with no tolerance, so an unpacking or scaling change that shifts
    // even the last place of a double fails here.
    EXPECT_EQ(obs_test::bits_of(gz->values), obs_test::bits_of(expected_values));
    EXPECT_EQ(gz->valid, expected_valid);
    std::uint64_t unobserved = 0;
    // The comparison yields 0 or 1, so the sum counts the cells whose mask is 0. That count comes
    // from the expected mask alone and checks the decoder's own counters below.
    for (auto v : expected_valid) unobserved += v == 0;
    // After the kind come the kept columns and rows, the source columns and rows, and the column
    // and row offset of the kept part. Without a box the kept size equals the source size and both
    // offsets are 0.
    EXPECT_EQ(gz->grid, (GridSpec{"regular_latlon", 700, 350, 700, 350, 0, 0}));
    EXPECT_EQ(gz->sentinels.no_coverage_cells, unobserved);
    EXPECT_EQ(gz->sentinels.masked_cells, unobserved);
    // 700 x 350 = 245000: the three classes must cover the grid with no cell dropped or counted
    // twice.
    EXPECT_EQ(gz->sentinels.no_coverage_cells + gz->sentinels.no_echo_cells + gz->sentinels.echo_cells, 245000u);
    // The coordinates are single-precision numbers widened to double, so the expected value is
    // built from a float literal; the double 54.95 would not compare equal.
    EXPECT_EQ(gz->latitudes.front(), static_cast<double>(54.95f));
    // The widening comes before the shift by 360. Subtracting in single precision would round
    // again and could give a different double.
    EXPECT_EQ(gz->longitudes.front(), static_cast<double>(230.05f) - 360);
    // The plain object decodes the same.
    const auto plain = decode_mrms_object(grib_bytes(dir + kName), std::nullopt, -35);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(obs_test::bits_of(plain->values), obs_test::bits_of(gz->values));
    EXPECT_EQ(plain->sentinels, gz->sentinels);
  }
}

// Passes 0 as the no-echo value instead of -35, so that a replaced no-echo cell can be told from
// an unobserved cell, which is filled with -35, and from the genuine echo of -35 in the seventh
// cell.
TEST(MrmsDecode, ClassesOfOneCellEach) {
  // [-999, -900, -899.5, -99, -90, 10.5; -35, 0, 55.5, -99, -999, 99.5] from 230 E.
  const auto d = decode_mrms_object(grib_bytes("mrms/edge_classes.grib2"), std::nullopt, 0);
  ASSERT_TRUE(d.has_value()) << d.error().text;
  // Traced by cell: -999 and -900 are no coverage and become -35; -899.5, -99 and -90 are no echo
  // and become the 0 passed in; 10.5 and the other echoes stay as they are. Both cutoffs belong to
  // the lower class: -900 itself is no coverage and -90 itself is no echo.
  EXPECT_EQ(d->values, (std::vector<double>{-35, -35, 0, 0, 0, 10.5, -35, 0, 55.5, 0, -35, 99.5}));
  // No echo is an observation, so those cells are valid; only the three no-coverage cells are
  // masked. The mask alone separates the filled -35 of the first cell from the measured -35 of the
  // seventh.
  EXPECT_EQ(d->valid, (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1}));
  // The report opens with the two cutoffs, the no-echo value in use and the fill value. Then come
  // 3 no-coverage, 4 no-echo, 5 echo and 3 masked cells, and the observed share (4 + 5) / 12.
  EXPECT_EQ(d->sentinels, (SentinelReport{-900, -90, 0, -35, 3, 4, 5, 3, 9.0 / 12.0}));
  EXPECT_EQ(d->value_min_dbz, -35);
  EXPECT_EQ(d->value_max_dbz, 99.5);
  // 230 E is reported as 230 - 360 = -130, and five columns further on is -125.
  EXPECT_EQ(d->longitudes[0], -130);
  EXPECT_EQ(d->longitudes[5], -125);
  // Coordinates are held for each cell, not for each axis. With six columns, index 6 is the first
  // cell of the second row, one degree south of the first.
  EXPECT_EQ(d->latitudes[6], 39);
  // A bitmap hole unpacks to NaN: no coverage.
  const auto hole = decode_mrms_object(grib_bytes("mrms/edge_bitmap_hole.grib2"), std::nullopt, -35);
  ASSERT_TRUE(hole.has_value());
  EXPECT_EQ(hole->valid, (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 1}));
  // One no-echo cell among unobserved ones is a frame.
  const auto one = decode_mrms_object(grib_bytes("mrms/edge_one_no_echo.grib2"), std::nullopt, -35);
  ASSERT_TRUE(one.has_value());
  // One observed cell in six is enough to be accepted; the refusal for an unobserved region,
  // checked in Refusals, needs a count of zero.
  EXPECT_EQ(one->sentinels.observed_fraction, 1.0 / 6.0);
  // The only observed cell is the no-echo one, which takes the -35 passed to the decoder, so the
  // reported range is not empty.
  EXPECT_EQ(one->value_min_dbz, -35);
}

TEST(MrmsDecode, BoxKeepsColumnsOfTheFirstRowAndRowsOfTheFirstColumn) {
  // Columns at -105 .. -96 E, rows 40 .. 37 N.
  auto d = decode_mrms_object(grib_bytes("mrms/edge_box.grib2"), BBox{-100, 38, -97, 40}, -35);
  ASSERT_TRUE(d.has_value()) << d.error().text;
  // The box is given as west, south, east, north, and its edges are inclusive. Columns -100, -99,
  // -98 and -97 make 4 and rows 40, 39 and 38 make 3. The first kept column is the sixth of the
  // source, hence offset 5, and the top row is kept, hence offset 0.
  EXPECT_EQ(d->grid, (GridSpec{"regular_latlon", 4, 3, 10, 4, 5, 0}));
  EXPECT_EQ(d->longitudes.front(), -100);
  EXPECT_EQ(d->longitudes.back(), -97);
  EXPECT_EQ(d->values.front(), 5);
  // The corner values fit 10 * row + column in source indices: the first kept cell is row 0,
  // column 5, and the last is row 2, column 8, giving 28.
  EXPECT_EQ(d->values.back(), 28);
  d = decode_mrms_object(grib_bytes("mrms/edge_box.grib2"), BBox{-96.5, 36, 0, 37.5}, -35);
  ASSERT_TRUE(d.has_value());
  // Only the column at -96 lies east of -96.5 and only the row at 37 lies at or below 37.5, so one
  // cell is left, at source column 9 and row 3. A box may reach past the grid as long as it still
  // holds a cell.
  EXPECT_EQ(d->grid, (GridSpec{"regular_latlon", 1, 1, 10, 4, 9, 3}));
  // Neither a column nor a row falls in this box. The text prints whole numbers without a fraction
  // but keeps the .5, and it states the size of the full source grid.
  EXPECT_EQ(decode_error("mrms/edge_box.grib2", BBox{-50, 0, -40.5, 10}),
            "--bbox -50,0,-40.5,10 selects no cell of the 10x4 MRMS grid");
  // Here the columns from -100 to -96 do match and only the rows are missing, so an empty
  // selection on one axis is enough for the refusal.
  EXPECT_EQ(decode_error("mrms/edge_box.grib2", BBox{-100, 41, -90, 45}),
            "--bbox -100,41,-90,45 selects no cell of the 10x4 MRMS grid");
}

TEST(MrmsDecode, RowsStoredFromTheSouthComeOutNorthFirst) {
  // Rows 40 .. 36 N of [[0, 1, 2], [10, 11, 12], ..., [40, 41, 42]], stored
  // from 36 N upwards.
  const auto d = decode_mrms_object(grib_bytes("mrms/edge_south_first.grib2"), std::nullopt, -35);
  ASSERT_TRUE(d.has_value()) << d.error().text;
  EXPECT_EQ(d->grid, (GridSpec{"regular_latlon", 3, 5, 3, 5, 0, 0}));
  // Index r counts from the north. The last cell, r = 4 and c = 2, must hold 42 at 36 N although
  // its row comes first in the message, so values and latitudes have to be turned over together.
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t k = r * 3 + c;
      EXPECT_EQ(d->values[k], static_cast<double>(10 * r + c)) << r << "," << c;
      EXPECT_EQ(d->latitudes[k], 40.0 - static_cast<double>(r));
      EXPECT_EQ(d->longitudes[k], -130.0 + static_cast<double>(c));
    }
  }
  // The box counts rows from the northern one.
  const auto box = decode_mrms_object(grib_bytes("mrms/edge_south_first.grib2"), BBox{-129, 37, -128, 38}, -35);
  ASSERT_TRUE(box.has_value()) << box.error().text;
  // Column -129 is offset 1, and row 38 is offset 2 counted from 40 N. Counted in stored order
  // from 36 N, the same row would also be 2 but row 37 would be 1, so the values below settle the
  // direction.
  EXPECT_EQ(box->grid, (GridSpec{"regular_latlon", 2, 2, 3, 5, 1, 2}));
  EXPECT_EQ(box->values, (std::vector<double>{21, 22, 31, 32}));
}

TEST(MrmsDecode, Refusals) {
  // The seam bound is checked on the classified values, not the raw ones. A raw -89.5 lies just
  // above the -90 cutoff, so it counts as an echo and then falls below -40; half a unit lower it
  // would have been replaced as no echo and accepted. The 100.5 case breaks the upper end in the
  // same way.
  const std::pair<const char*, const char*> cases[] = {
      {"mrms/edge_all_unobserved.grib2",
       "every cell of the selected MRMS region is unobserved; a field with no observation in it cannot be scored, and "
       "scoring it as all-missing would silently contribute nothing while looking like a frame"},
      {"mrms/edge_echo_below_seam.grib2",
       "decoded reflectivity spans [-45.000, 10.000] dBZ, outside the seam bound [-40, 100]"},
      {"mrms/edge_echo_above_seam.grib2",
       "decoded reflectivity spans [-35.000, 100.500] dBZ, outside the seam bound [-40, 100]"},
      {"mrms/edge_just_above_no_echo.grib2",
       "decoded reflectivity spans [-89.500, 10.000] dBZ, outside the seam bound [-40, 100]"},
      {"mrms/edge_not_reflectivity.grib2",
       "MRMS decode failed: field 'composite_reflectivity@500m_msl' was not found in GRIB data"},
  };
  // decode_error returns "decoded" for a success, so a file that stops being refused fails this
  // comparison too.
  for (const auto& [file, text] : cases) EXPECT_EQ(decode_error(file), text) << file;

  // Shapes the grid definition states against what the message holds.
  const auto classes = grib_bytes("mrms/edge_classes.grib2");
  // The first shape is one cell over the maximum. It also disagrees with the 12 stored values, yet
  // the size text is expected, so the limit is tested before the data length. The second states 7
  // x 2 = 14 cells, within the limit, and so reaches the length comparison.
  const std::pair<std::pair<std::uint32_t, std::uint32_t>, const char*> shapes[] = {
      {{25000001, 1},
       "MRMS decode failed: grid shape nx=25000001, ny=1 has 25000001 cells; supported maximum is 25000000"},
      {{7, 2}, "MRMS decode failed: invalid field data length: expected 14, got 12"},
  };
  for (const auto& [shape, text] : shapes) {
    auto shaped = decode_mrms_object(obs_test::with_grid_shape(classes, shape.first, shape.second), std::nullopt, -35);
    ASSERT_FALSE(shaped.has_value()) << text;
    EXPECT_EQ(shaped.error().text, text);
  }

  const auto gz = grib_bytes("mrms/png/" + kName + ".gz");
  // Dropping the last 100 bytes takes away the gzip trailer and possibly some compressed data,
  // while the header still marks the object as gzip. Only the opening of the message is compared.
  const auto cut = std::span(gz).first(gz.size() - 100);
  auto d = decode_mrms_object(cut, std::nullopt, -35);
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().text.starts_with("MRMS archive object ")) << d.error().text;
  // The bytes 1f 8b mark a gzip member and 8 names the deflate method. The object is therefore
  // taken as gzip and refused for its length, not handed to the GRIB parser.
  const std::byte tiny[] = {std::byte{0x1f}, std::byte{0x8b}, std::byte{8}};
  d = decode_mrms_object(tiny, std::nullopt, -35);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text, "MRMS archive object is 3 bytes, too few to hold a gzip member's header and trailer");
  // Without the gzip mark the bytes are treated as plain GRIB, so an equally short object gets the
  // parser's message instead of the gzip one.
  const std::byte text[] = {std::byte{'h'}, std::byte{'i'}};
  d = decode_mrms_object(text, std::nullopt, -35);
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().text.starts_with("MRMS decode failed: grib error: Parse error: ")) << d.error().text;
}

// Truncations and flipped bytes of a plain and a gzipped object end in a
// refusal or a frame, never a crash.
TEST(MrmsDecode, HostileObjects) {
  const auto plain = grib_bytes("mrms/edge_classes.grib2");
  // Both outcomes are accepted, since some flipped bytes merely change a value. What is required
  // is that the call returns and that a refusal carries some text.
  const auto check = [](std::span<const std::byte> b) {
    auto d = decode_mrms_object(b, std::nullopt, -35);
    if (!d) {
      EXPECT_FALSE(d.error().text.empty());
    }
  };
  test_support::for_each_truncation(plain, check);
  test_support::for_each_flip(plain, check);
  // Damage to this object meets the gzip layer first. The sweep over the plain object above is
  // what puts broken bytes straight in front of the GRIB parser.
  const auto gz = grib_bytes("mrms/png/" + kName + ".gz");
  test_support::for_each_truncation(gz, check, 977);
  test_support::for_each_flip(gz, check, 499);
}

json::Value pack_metadata(const std::filesystem::path& p, std::uint64_t* payload_len = nullptr) {
  const auto file = test_support::read_bytes(p);
  auto view = pack::parse_pack(file, pack::kObsMagic);
  EXPECT_TRUE(view.has_value());
  // The length is taken from the container, not from the metadata, so a caller can check the one
  // against the other.
  if (payload_len) *payload_len = view->payload.size();
  auto meta =
      json::parse_value(std::string_view(reinterpret_cast<const char*>(view->metadata.data()), view->metadata.size()));
  EXPECT_TRUE(meta.has_value());
  return *meta;
}

TEST(MrmsDecodeCommand, WritesAPackThatVerifies) {
  test_support::TempDir dir("tessor-mrms-decode");
  const auto object = dir / kName;
  // The copy keeps the archive name because the decode reads the valid time and the product out of
  // it.
  std::filesystem::copy_file(grib_fixture("mrms/complex/" + kName + ".gz"), dir / (kName + ".gz"));
  MrmsOptions o;
  o.file = dir / (kName + ".gz");
  // The packs folder does not exist yet, so the decode has to create it before it can write.
  o.out = dir / "packs/frame.pack";
  o.bbox = BBox{-110, 30, -90, 45};
  auto record = run_mrms_decode(o);
  ASSERT_TRUE(record.has_value()) << record.error().text;
  auto parsed = json::parse_value(*record);
  ASSERT_TRUE(parsed.has_value());
  const auto& r = *parsed;
  EXPECT_EQ(*r.find("schema")->as_string(), "nimbra-obs.mrms-decode.v1");
  EXPECT_EQ(*r.find("valid_time")->as_string(), "2024-05-01T12:00:38");
  EXPECT_EQ(*r.find("pack_bytes")->as_u64(), std::filesystem::file_size(*o.out));
  // The digest is recomputed by an outside tool over the gzipped file as it lies on disk, so
  // provenance covers the stored bytes and not the inflated ones. The first 64 characters of the
  // output are the hex digest; the file name follows.
  const auto sha = test_support::run_command("sha256sum " + o.file->string());
  EXPECT_EQ(*r.find("provenance")->find("sha256")->as_string(), sha.out.substr(0, 64));
  // The record holds the resolved path, so the expected text goes through canonical as well; a
  // temporary folder reached through a symbolic link would otherwise differ.
  EXPECT_EQ(*r.find("provenance")->find("uri")->as_string(), std::filesystem::canonical(*o.file).string());
  std::uint64_t payload = 0;
  const auto meta = pack_metadata(*o.out, &payload);
  const auto* grid = meta.find("grid");
  const std::uint64_t nx = *grid->find("nx")->as_u64(), ny = *grid->find("ny")->as_u64();
  // Each kept cell takes 8 bytes for its value and 1 for its validity flag.
  EXPECT_EQ(payload, 9 * nx * ny);
  EXPECT_EQ(*meta.find("content_sha256")->as_string(), *r.find("content_sha256")->as_string());
  MrmsOptions v;
  v.pack = o.out;
  auto verified = verify_obs_pack(v);
  ASSERT_TRUE(verified.has_value()) << verified.error().text;
  EXPECT_NE(verified->find("\"arrays\": 2"), std::string::npos);
  EXPECT_EQ(record->back(), '\n');
}

TEST(MrmsGridCommand, WritesAGeolocationPack) {
  test_support::TempDir dir("tessor-mrms-grid");
  MrmsOptions o;
  o.file = grib_fixture("mrms/edge_box.grib2");
  o.out = dir / "geo";
  // This is the box that keeps a single cell in the decode test, which makes the payload size easy
  // to state.
  o.bbox = BBox{-96.5, 36, 0, 37.5};
  auto record = write_obs_geo_pack(o);
  ASSERT_TRUE(record.has_value()) << record.error().text;
  std::uint64_t payload = 0;
  const auto meta = pack_metadata(*o.out, &payload);
  // One cell with a latitude and a longitude of 8 bytes each.
  EXPECT_EQ(payload, 16u);
  EXPECT_EQ(*meta.find("source_product")->as_string(), "MergedReflectivityQCComposite_00.50");
  const std::string metadata_text = json::write_text(meta);
  // The file is a 64-byte header, the metadata and the payload, with no padding between them. The
  // parsed metadata is written out again to get its length, so this holds only while the stored
  // metadata has the same compact form that write_text produces.
  EXPECT_EQ(std::filesystem::file_size(*o.out), 64 + metadata_text.size() + 16);
  EXPECT_NE(record->find("\"pack_path\": \"" + o.out->string() + "\""), std::string::npos);
  // The record is indented JSON, unlike the compact metadata in the pack; the four spaces show
  // that kind sits one level down.
  EXPECT_NE(record->find("\n    \"kind\": \"regular_latlon\",\n"), std::string::npos);
  MrmsOptions v;
  // The verifier is given the path through file here and through pack in the decode test; either
  // option must work.
  v.file = o.out;
  auto verified = verify_obs_pack(v);
  ASSERT_TRUE(verified.has_value()) << verified.error().text;
  EXPECT_NE(verified->find("\"pack_schema\": \"nimbra-obs.obs-geo.v1\""), std::string::npos);
}

TEST(MrmsDecodeCommand, RefusesBeforeWriting) {
  test_support::TempDir dir("tessor-mrms-refuse");
  const auto renamed = dir / "frame.grib2";
  // The contents are a good object, so the name, which has neither product nor time in it, is the
  // sole cause of the refusal.
  std::filesystem::copy_file(grib_fixture("mrms/png/" + kName), renamed);
  const auto good = grib_fixture("mrms/png/" + kName);
  // Names whose time reads under another product, and one with a control
  // character in its product.
  const auto other = dir / "MRMS_ReflectivityAtLowestAltitude_00.50_20230406-120039.grib2.gz";
  // The contents are the plain composite object although this name ends in .gz. It makes no
  // difference, because the expected refusal comes from the name.
  std::filesystem::copy_file(good, other);
  const auto escape = dir / "MRMS_Odd\x1b[31m_20230406-120039.grib2";
  std::filesystem::copy_file(good, escape);
  // Builds the shared tail of the mismatch message: named is the product in the file name, product
  // the one asked for.
  const auto asked = [](const std::string& named, const std::string& product) {
    return " is a frame of the MRMS product " + named + ", not of " + product +
           ", the product this decode was asked for (--product, default MergedReflectivityQCComposite_00.50); a "
           "frame decoded under another product's name would be scored as a quantity it does not hold";
  };
  // An empty optional leaves that option unset, and grid selects the geolocation command instead
  // of the decode.
  struct Case {
    std::optional<std::filesystem::path> file, out;
    std::optional<std::string> product;
    bool grid;
    std::string text;
  };
  // The cases also pin the order of checks. absent.grib2 has no time in its name, yet it is
  // reported as unreadable, so the file is reached before its name is judged. The product "a/b"
  // differs from the one in the name too, yet it is refused for its characters, which are checked
  // before the comparison.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, "--file is required (one archived object on disk)"},
      {good, std::nullopt, std::nullopt, false, "--out is required (the pack destination)"},
      {good, dir.path(), std::nullopt, false,
       "--out " + dir.path().string() + " is a directory; give the pack file path"},
      {renamed, dir / "x.pack", std::nullopt, false,
       "cannot read a valid time out of frame.grib2; the archive names frames "
       "MRMS_<product>_<YYYYMMDD>-<HHMMSS>.grib2[.gz], and a frame decoded under the wrong time would be scored "
       "against the wrong hour"},
      {other, dir / "x.pack", std::nullopt, false,
       "MRMS_ReflectivityAtLowestAltitude_00.50_20230406-120039.grib2.gz" +
           asked("ReflectivityAtLowestAltitude_00.50", "MergedReflectivityQCComposite_00.50")},
      {good, dir / "x.pack", "ReflectivityAtLowestAltitude_00.50", false,
       kName + asked("MergedReflectivityQCComposite_00.50", "ReflectivityAtLowestAltitude_00.50")},
      {escape, dir / "x.pack", std::nullopt, false,
       "MRMS_Odd\\u{1b}[31m_20230406-120039.grib2" + asked("Odd\\u{1b}[31m", "MergedReflectivityQCComposite_00.50")},
      {dir / "absent.grib2", dir / "x.pack", std::nullopt, false,
       "cannot read " + (dir / "absent.grib2").string() + ": No such file or directory (os error 2)"},
      {good, dir / "x.pack", "a/b", true,
       "--product \"a/b\" may carry only letters, digits, '_', '.' and '-'; it is concatenated into an archive prefix "
       "and a cache path"},
  };
  for (const auto& c : cases) {
    MrmsOptions o;
    o.file = c.file;
    o.out = c.out;
    o.product = c.product;
    const auto r = c.grid ? write_obs_geo_pack(o) : run_mrms_decode(o);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text, c.text);
  }
  // Most cases share this destination, so one look after the loop shows that none of them left a
  // pack behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.pack"));
}

// The real MRMS object of another product: without --product it is named
// for what it is; under its own product the decode finds no composite
// reflectivity in it.
TEST(MrmsDecodeCommand, ARealObjectOfAnotherProduct) {
  const auto real =
      test_support::realdata_path("mrms/MRMS_ReflectivityAtLowestAltitude_00.50_20230406-120039.grib2.gz");
  // The skip leaves the test at once, so the path is dereferenced below only when the file was
  // found.
  if (!real) GTEST_SKIP() << "no real MRMS file beside the project";
  test_support::TempDir dir("tessor-mrms-real");
  MrmsOptions o;
  o.file = *real;
  o.out = dir / "x.pack";
  auto r = run_mrms_decode(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(
      r.error().text.starts_with("MRMS_ReflectivityAtLowestAltitude_00.50_20230406-120039.grib2.gz is a "
                                 "frame of the MRMS product ReflectivityAtLowestAltitude_00.50, not of "
                                 "MergedReflectivityQCComposite_00.50"))
      << r.error().text;
  // With the product now matching the file name, the second run gets past the name check and fails
  // inside the GRIB decode instead.
  o.product = "ReflectivityAtLowestAltitude_00.50";
  r = run_mrms_decode(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "MRMS decode failed: field 'composite_reflectivity@500m_msl' was not found in GRIB data");
  // Both runs used the same destination, so this covers the refusal by name and the one after
  // reading.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.pack"));
}

}  // namespace
}  // namespace sk_obs::mrms

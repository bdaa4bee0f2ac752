// Stage IV: archive names and periods, the pack records and their readers,
// message selection against ecCodes values and pyproj's HRAP geolocation,
// the cleaning rule, the decode, grid and verify commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <optional>

#include "base/hash/sha256.hpp"
#include "base/time.hpp"
#include "../common/grib_fixtures.hpp"
#include "json/value.hpp"
#include "sk_obs/stage4/commands.hpp"
#include "sk_obs/stage4/select.hpp"
#include "test_support/expected.hpp"
#include "test_support/sweep.hpp"

namespace sk_obs::stage4 {
namespace {

using obs_test::grib_bytes;
using obs_test::grib_fixture;

// Dereferences the parsed time without a check, so it is meant only for the well-formed literals
// of these tests.
Instant at(std::string_view text) { return *base::time::parse_utc_time(text); }

TEST(Stage4Names, ReadAndWritten) {
  const auto read = parse_stage4_object_name("ST4.2024052112.01h.grib");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->valid_time, at("2024-05-21T12:00:00"));
  EXPECT_EQ(read->accumulation, (Stage4Accumulation{"01h", 1}));
  const auto day = parse_stage4_object_name("ST4.2024052100.24h.grib");
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(day->accumulation.hours, 24u);
  // Each name departs from the accepted form in some way: another ending, lower case, a one-digit
  // period, no hour, hour 24, day 32, a letter among the digits, a leading folder or a name cut
  // short. The match covers the whole name, so a valid name inside a longer text does not count.
  for (const char* refused :
       {"ST4.2024052112.01h.grib.gz", "ST4.2024052112.01h.grib2", "st4.2024052112.01h.grib", "ST4.2024052112.1h.grib",
        "ST4.20240521.24h.grib", "ST4.2024052124.01h.grib", "data/ST4.2024052112.01h.grib", "ST4.2024053212.01h.grib",
        "ST4.2024052112.01h", "ST4.", "ST4", "ST4.20240521x2.01h.grib", "./ST4.2024052100.01h.grib"}) {
    EXPECT_FALSE(parse_stage4_object_name(refused).has_value()) << refused;
  }
  EXPECT_EQ(stage4_object_name(at("2024-05-01T06:00:00"), "06h"), "ST4.2024050106.06h.grib");
  // Minutes and seconds are dropped, not rounded: 06:59:59 still names the object of hour 06.
  EXPECT_EQ(stage4_object_name(at("2024-05-01T06:59:59"), "06h"), "ST4.2024050106.06h.grib");
  EXPECT_EQ(stage4_object_url("R", at("2024-05-01T06:00:00"), "06h"), "R/2024/05/01/stage4/ST4.2024050106.06h.grib");
}

// Turns the instants into text without a zone suffix, so that a failed comparison prints readable
// times.
std::vector<std::string> times(Instant s, Instant e, std::uint32_t h) {
  std::vector<std::string> out;
  for (auto t : expected_valid_times(s, e, h)) out.push_back(format_utc_naive(t));
  return out;
}

TEST(Stage4Names, ExpectedValidTimes) {
  // The 24h objects are valid at 12:00. From midnight on the 20th to midnight on the 22nd that
  // gives noon on the 20th and on the 21st; the next noon lies after the end.
  EXPECT_EQ(times(at("2024-05-20T00:00:00"), at("2024-05-22T00:00:00"), 24),
            (std::vector<std::string>{"2024-05-20T12:00:00", "2024-05-21T12:00:00"}));
  // Both ends of the window belong to it: 48 hours in steps of six give eight steps and so nine
  // times.
  EXPECT_EQ(times(at("2024-05-20T00:00:00"), at("2024-05-22T00:00:00"), 6).size(), 9u);
  EXPECT_EQ(times(at("2024-05-20T00:00:00"), at("2024-05-22T00:00:00"), 6).back(), "2024-05-22T00:00:00");
  // A start between hours moves up to the next whole hour, so 01:30 begins at 02:00 and no time
  // before the window is returned.
  EXPECT_EQ(times(at("2024-05-21T01:30:00"), at("2024-05-21T03:00:00"), 1),
            (std::vector<std::string>{"2024-05-21T02:00:00", "2024-05-21T03:00:00"}));
  EXPECT_EQ(times(at("2024-05-21T03:00:00"), at("2024-05-21T03:00:00"), 1).size(), 1u);
  // A reversed window gives no times here. Refusing it with a message is left to the command
  // line's own check of --end against --start.
  EXPECT_TRUE(times(at("2024-05-21T03:00:00"), at("2024-05-21T02:00:00"), 1).empty());
  EXPECT_TRUE(times(at("2024-05-21T00:10:00"), at("2024-05-21T00:50:00"), 1).empty());
  // Times before 1970 test the rounding below the Unix epoch, where an integer division toward
  // zero would round the other way. 13:00 must not be taken for the noon before it, while a window
  // that opens exactly at noon contains it.
  EXPECT_TRUE(times(at("1969-12-31T13:00:00"), at("1969-12-31T13:00:00"), 24).empty());
  EXPECT_EQ(times(at("1969-12-31T12:00:00"), at("1969-12-31T12:30:00"), 24).size(), 1u);
}

TEST(Stage4Names, MatchingSkipsAbsentNamesAndLinksAreRead) {
  // Two links on this page carry a valid object name. The others are a sort link, the parent
  // folder, a compressed copy, a lower-case name, a name behind "./" and a last link whose quote
  // is never closed; that one is refused for its period "1h".
  const std::string page =
      R"(<a href="?C=N;O=D">Name</a><a href="../">up</a><a href="ST4.2024052100.01h.grib">x</a>)"
      R"(<a href="ST4.2024052100.01h.grib.gz">x</a><a href="st4.2024052101.01h.grib">x</a>)"
      R"(<a href="./ST4.2024052102.01h.grib">x</a><a href="ST4.2024052103.01h.grib">x</a><a href="ST4.2024052104.1h.grib)";
  std::set<std::string> seen;
  // href_targets returns the targets as they are written, so the object names must be picked out
  // by the name parser. The set also makes repeated links count once.
  for (auto& t : href_targets(page)) {
    if (parse_stage4_object_name(t)) seen.insert(t);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"ST4.2024052100.01h.grib", "ST4.2024052103.01h.grib"}));
  // Five hours are expected, 00 to 04, and the page offers 00 and 03. Matching goes through the
  // expected times, so the entries come out in time order and the absent hours are left out
  // without an error.
  const auto expected = expected_valid_times(at("2024-05-21T00:00:00"), at("2024-05-21T04:00:00"), 1);
  auto matched = matched_stage4_objects(expected, seen, "01h", "R", 1);
  std::vector<Stage4ObjectEntry> got;
  while (auto e = matched.next()) got.push_back(*e);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (Stage4ObjectEntry{"ST4.2024052103.01h.grib", "R/2024/05/21/stage4/ST4.2024052103.01h.grib",
                                       "2024-05-21T03:00:00", 1}));
  EXPECT_EQ(href_targets("no links").size(), 0u);
  // Without a closing quote the target runs to the end of the text.
  EXPECT_EQ(href_targets(R"(href="open-ended)"), (std::vector<std::string>{"open-ended"}));
}

// A Stage IV grid pack metadata text with one member replaced.
std::string grid_meta_text(const std::string& grid = "", const std::string& mask = "") {
  // An empty argument selects the valid default, so a test states only the member it wants to
  // damage. The replacement is inserted as raw JSON and can be of another type altogether.
  const std::string g =
      grid.empty() ? R"({"kind":"polar_stereographic","nx":1121,"ny":881,"lat1_deg":23.117,"lon1_deg":-119.023,)"
                     R"("lov_deg":-105.0,"lad_deg":60.0,"dx_m":4762.5,"dy_m":4762.5,"scan_mode":64,)"
                     R"("projection_center_flag":0})"
                   : grid;
  const std::string m = mask.empty() ? R"({"missing_cells":1,"dry_cells":2,"wet_cells":3,)"
                                       R"("clamped_negative_cells":0,"observed_fraction":0.5})"
                                     : mask;
  return R"({"schema":"nimbra-obs.obs-grid.v1","status":"READY","quantity":"precipitation_accumulation",)"
         R"("units":"mm","valid_time":"2024-05-21T12:00:00","accumulation_hours":6,"provenance":{"source":"stage4",)"
         R"("product":"ST4-06h","uri":"/x","sha256":"a","fetched_at":"b","is_stub":false,"stub_reason":""},)"
         R"("grid":)" +
         g +
         R"(,"packing":{"data_representation_template":65535,"bits_per_value":14,"spatial_diff_order":2,)"
         R"("bitmap_present":true},"mask":)" +
         m + R"(,"value_min_mm":0.0,"value_max_mm":1.5,"arrays":{},"payload_bytes":0,"content_sha256":"c"})";
}

// Folds the three outcomes into one string: "read" for success, the reader's refusal, or a marked
// JSON failure. The mark keeps a typing error in a test literal from passing for a refusal by the
// reader.
std::string read_error(const std::string& text) {
  auto v = json::parse_value(text);
  if (!v) return "not json: " + v.error().message();
  auto m = read_stage4_grid_pack_meta(*v);
  return m ? "read" : m.error().text;
}

TEST(Stage4Records, ReadersCheckFormAndTypes) {
  EXPECT_EQ(read_error(grid_meta_text()), "read");
  // The text starts without its opening brace and ends without the closing one, so that the case
  // below can add an unknown member. Whole numbers such as 23 and 60 stand where floating-point
  // members are read, and they are accepted.
  const std::string base_grid = R"("kind":"other","nx":1121,"ny":881,"lat1_deg":23,"lon1_deg":-119.0,"lov_deg":1,)"
                                R"("lad_deg":60,"dx_m":1,"dy_m":1,"scan_mode":64,"projection_center_flag":0)";
  // An unknown member is ignored. 256 is one more than a u8 holds, and 1121.0 is refused for a
  // size although it is whole. In the row with both nx -1 and dx_m null, the null is reported,
  // though nx comes first in the text. The mask may also be given as an array in member order, but
  // then with exactly five elements; four and six are refused with different texts.
  const std::pair<std::string, std::string> cases[] = {
      {grid_meta_text("{" + base_grid + R"(,"extra":[1,2]})"), "read"},
      {grid_meta_text(R"({"kind":"k","nx":1,"ny":1,"lat1_deg":1,"lon1_deg":1,"lov_deg":1,"lad_deg":1,"dx_m":1,)"
                      R"("dy_m":1,"scan_mode":256,"projection_center_flag":0})"),
       "invalid value: integer `256`, expected u8"},
      {grid_meta_text(R"({"kind":"k","nx":-1,"ny":1,"lat1_deg":1,"lon1_deg":1,"lov_deg":1,"lad_deg":1,"dx_m":1,)"
                      R"("dy_m":1,"scan_mode":1,"projection_center_flag":0})"),
       "invalid value: integer `-1`, expected u64"},
      {grid_meta_text(R"({"kind":"k","nx":1121.0,"ny":1,"lat1_deg":1,"lon1_deg":1,"lov_deg":1,"lad_deg":1,)"
                      R"("dx_m":1,"dy_m":1,"scan_mode":1,"projection_center_flag":0})"),
       "invalid type: floating point `1121.0`, expected u64"},
      {grid_meta_text(R"({"kind":"k","nx":-1,"ny":1,"lat1_deg":1,"lon1_deg":1,"lov_deg":1,"lad_deg":1,"dx_m":null,)"
                      R"("dy_m":1,"scan_mode":1,"projection_center_flag":0})"),
       "invalid type: unit value, expected f64"},
      {grid_meta_text("\"polar\""), "invalid type: string \"polar\", expected struct GridSpec"},
      {grid_meta_text("", "[1,2,3,0,0.5]"), "read"},
      {grid_meta_text("", "[1,2,3,0]"), "invalid length 4, expected struct MaskReport with 5 elements"},
      {grid_meta_text("", "[1,2,3,0,0.5,9]"), "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error(text), want) << text;
  // A repeated key keeps its last value; a missing member is named.
  auto repeated = json::parse_value(R"({"status":"OLD",)" + grid_meta_text().substr(1));
  ASSERT_TRUE(repeated.has_value());
  // The text opens with "status":"OLD" and the full document follows with its own status, so READY
  // is the later value.
  EXPECT_EQ(read_stage4_grid_pack_meta(*repeated)->status, "READY");
  std::string no_hours = grid_meta_text();
  no_hours.erase(no_hours.find("\"accumulation_hours\":6,"), std::string("\"accumulation_hours\":6,").size());
  EXPECT_EQ(read_error(no_hours), "missing field `accumulation_hours`");
  std::string big_hours = grid_meta_text();
  // The 22 characters replaced are the quoted key, the colon and the digit 6. The new value
  // 4294967296 is 2^32, one more than a u32 holds.
  big_hours.replace(big_hours.find("\"accumulation_hours\":6"), 22, "\"accumulation_hours\":4294967296");
  EXPECT_EQ(read_error(big_hours), "invalid value: integer `4294967296`, expected u32");
  // Both "mask" and "arrays" are absent from this text, and the refusal names the mask, which
  // comes first in member order. The packing is written as an array, which is accepted, so it does
  // not hide the absent member.
  const std::string lacking =
      R"({"schema":"s","status":"s","quantity":"q","units":"u","valid_time":"v","accumulation_hours":1,)"
      R"("provenance":{"source":"","product":"","uri":"","sha256":"","fetched_at":"","is_stub":false,"stub_reason":""},)"
      R"("grid":{"kind":"k","nx":1,"ny":1,"lat1_deg":1,"lon1_deg":1,"lov_deg":1,"lad_deg":1,"dx_m":1,"dy_m":1,)"
      R"("scan_mode":1,"projection_center_flag":0},"packing":[3,14,2,true],"value_min_mm":0,"value_max_mm":1,)"
      R"("payload_bytes":0,"content_sha256":"c"})";
  EXPECT_EQ(read_error(lacking), "missing field `mask`");
}

TEST(Stage4Records, WrittenInMemberOrder) {
  GeoPackMeta m;
  m.grid.lov_deg = -105.0;
  pack::PayloadBuilder b;
  const double one[] = {1.0};
  // The longitude is pushed first on purpose. The text must still show the latitude first, so the
  // arrays are written in the order of their names and not in the order of the pushes.
  pack::push_f64_array(b, "longitude", one, {1, 1});
  pack::push_f64_array(b, "latitude", one, {1, 1});
  m.arrays = b.arrays;
  const std::string text = json::write_text(m, json::Layout::Compact, json::FloatForm::JsonPlus);
  // A whole floating-point value keeps its ".0" in the text and so still reads as a floating-point
  // number.
  EXPECT_NE(text.find(R"("lov_deg":-105.0)"), std::string::npos) << text;
  EXPECT_LT(text.find("\"latitude\""), text.find("\"longitude\""));
  EXPECT_LT(text.find("\"source_product\""), text.find("\"grid\""));
}

// The HRAP object against ecCodes' values and pyproj's geolocation.
TEST(Stage4Select, HrapObjectAgreesWithEcCodesAndPyproj) {
  const auto f = select_stage4_message(grib_bytes("stage4/ST4.2024052112.06h.grib"), false);
  ASSERT_TRUE(f.has_value()) << f.error().text;
  const auto expected = test_support::read_f64(grib_fixture("stage4/expected.values.f64"));
  const std::size_t cells = 1121 * 881;
  // The sizes are asserted before the loop, since a shorter array would otherwise be indexed past
  // its end. The grid has 1121 x 881 = 987601 cells.
  ASSERT_EQ(expected.size(), cells);
  ASSERT_EQ(f->values.size(), cells);
  // The counts are rebuilt from the reference values, so the decoder's own report is compared with
  // a tally it had no part in.
  MaskReport counts;
  for (std::size_t i = 0; i < cells; ++i) {
    // The reference marks a missing cell with NaN. The decoder stores 0.0 and clears the valid
    // flag instead, so a reader of the values must look at the flag to tell a dry cell from an
    // unobserved one.
    if (std::isnan(expected[i])) {
      ++counts.missing_cells;
      ASSERT_EQ(f->valid[i], 0) << i;
      ASSERT_EQ(f->values[i], 0.0) << i;
      continue;
    }
    ++(expected[i] > 0 ? counts.wet_cells : counts.dry_cells);
    ASSERT_EQ(f->valid[i], 1) << i;
    // A difference in the last binary place is allowed, because two decoders may round the scaling
    // arithmetic differently. Anything larger fails.
    ASSERT_LE(test_support::ulp_distance(f->values[i], expected[i]), 1u) << i;
  }
  EXPECT_EQ(f->mask.missing_cells, counts.missing_cells);
  EXPECT_EQ(f->mask.dry_cells, counts.dry_cells);
  EXPECT_EQ(f->mask.wet_cells, counts.wet_cells);
  EXPECT_EQ(f->mask.clamped_negative_cells, 0u);
  EXPECT_EQ(f->grid, (GridSpec{"polar_stereographic", 1121, 881, 23.117, -119.02300000000002, -105.0, 60, 4762.5,
                               4762.5, 64, 0}));
  EXPECT_EQ(f->packing, (PackingReport{3, 14, 0, true}));
  const auto geo = test_support::read_f64(grib_fixture("stage4/expected.geo.f64"));
  ASSERT_EQ(geo.size(), 2 * cells);
  double worst = 0;
  for (std::size_t i = 0; i < cells; ++i) {
    // The reference file holds all the latitudes first and then all the longitudes, hence the
    // offset by the number of cells. One running maximum covers both.
    worst = std::max({worst, std::fabs(f->latitudes[i] - geo[i]), std::fabs(f->longitudes[i] - geo[cells + i])});
  }
  EXPECT_LT(worst, 1e-6);
  // The last cell is also checked against written numbers, which would show a wrong scan direction
  // without the help of the reference file.
  EXPECT_NEAR(f->latitudes.back(), 45.6194, 5e-5);
  EXPECT_NEAR(f->longitudes.back(), -59.9597, 5e-5);
}

// Real Stage IV analyses of NCEP declare the HRAP sphere as shape 1 with a
// radius of 6 371 200 m: their cells lie where ecCodes and pyproj put them
// (tests/data/make_stage4_real_cells.py wrote the sample from both), and
// each decodes, grids and verifies.
TEST(Stage4Select, RealHrapCellsAgreeWithEcCodes) {
  std::ifstream reference(test_support::data_path("stage4_real_cells.txt"));
  ASSERT_TRUE(reference) << "stage4_real_cells.txt";
  // The real files are optional and their absence skips the test. The reference text is asserted
  // before this point, so its loss is still a failure.
  if (!test_support::realdata_path("stage4")) GTEST_SKIP() << "no real Stage IV files beside the project";
  test_support::TempDir dir("tessor-stage4-real");
  std::string word, name, sha;
  // Holds the most recently decoded file. The reference lists a "file" line followed by the "cell"
  // lines that belong to it, so each cell is compared with the field decoded last.
  std::optional<Stage4Field> field;
  std::size_t files = 0, cells = 0;
  double worst = 0;
  while (reference >> word) {
    if (word == "file") {
      std::uint64_t nx = 0, ny = 0;
      double radius = 0;
      reference >> name >> sha >> nx >> ny >> radius;
      SCOPED_TRACE(name);
      const auto path = test_support::realdata_path("stage4/" + name);
      ASSERT_TRUE(path) << name;
      const auto bytes = test_support::read_bytes(*path);
      // The hash is checked before decoding. With a different file under the same name, the cell
      // differences would say nothing about the geolocation.
      ASSERT_EQ(base::sha256::hex(bytes), sha) << "the real file is not the one the reference was made from";
      auto f = select_stage4_message(bytes, false);
      ASSERT_TRUE(f.has_value()) << f.error().text;
      ASSERT_EQ(f->latitudes.size(), nx * ny);
      field = std::move(*f);
      ++files;
      // The whole command path: decode, grid and verify of the real object.
      Stage4Options o;
      o.file = *path;
      o.out = dir / (name + ".pack");
      auto decoded = decode_stage4_object(o);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
      // The pack path is set on its own, so verify reads the decoded pack; o.out is then free to
      // be pointed at the geolocation file for the grid command.
      o.pack = dir / (name + ".pack");
      EXPECT_TRUE(verify_obs_pack(o).has_value());
      o.out = dir / (name + ".geo");
      auto grid = write_stage4_geo_pack(o);
      ASSERT_TRUE(grid.has_value()) << grid.error().text;
      continue;
    }
    ASSERT_EQ(word, "cell");
    // A cell line ahead of the first file line has no field to compare with, and the test ends
    // here instead of reading an empty optional.
    ASSERT_TRUE(field.has_value());
    std::size_t k = 0;
    double lat = 0, lon = 0;
    reference >> k >> lat >> lon;
    ASSERT_LT(k, field->latitudes.size());
    worst = std::max({worst, std::fabs(field->latitudes[k] - lat), std::fabs(field->longitudes[k] - lon)});
    ++cells;
  }
  // Without the two counts, a reference text that is empty or cut short would leave worst at 0 and
  // pass.
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(cells, 3u * 53u);
  // A sphere of 6 371 229 m would put cells up to about 2.5e-4 degrees off.
  EXPECT_LT(worst, 1e-9);
}

TEST(Stage4Select, CleaningRule) {
  // [-0.005, -0.01, -0.02, 0; 0.3, 20, 20.5, missing]
  auto f = select_stage4_message(grib_bytes("stage4/edge_cleaning_small.grib"), false);
  ASSERT_TRUE(f.has_value()) << f.error().text;
  // The cells of -0.005 and -0.01 become 0 and stay observed, while -0.02 lies beyond the
  // tolerated negative range and is masked. A masked cell also stores 0, so the values alone do
  // not show the difference.
  EXPECT_EQ(f->values, (std::vector<double>{0, 0, 0, 0, 0.3, 20, 20.5, 0}));
  EXPECT_EQ(f->valid, (std::vector<std::uint8_t>{1, 1, 0, 1, 1, 1, 1, 0}));
  // Two cells are missing (-0.02 and the absent one), three are dry (the two clamped ones and the
  // true 0), three are wet and two were clamped. Six of the eight cells are observed, which gives
  // 0.75.
  EXPECT_EQ(f->mask, (MaskReport{2, 3, 3, 2, 6.0 / 8.0}));
  EXPECT_EQ(f->value_min_mm, 0);
  EXPECT_EQ(f->value_max_mm, 20.5);
  // [0, 1999.9, 2000, 2000.1, missing, 2, 2.5, missing]: 2000 is observed.
  f = select_stage4_message(grib_bytes("stage4/edge_cleaning_large.grib"), false);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->valid, (std::vector<std::uint8_t>{1, 1, 1, 0, 0, 1, 1, 0}));
  // The maximum covers observed cells only: 2000.1 is masked, so 2000 is the largest value left.
  EXPECT_EQ(f->value_max_mm, 2000);
  // An entirely dry field but one cell is accepted.
  f = select_stage4_message(grib_bytes("stage4/edge_dry.grib"), false);
  ASSERT_TRUE(f.has_value());
  // Nothing is missing, so the observed fraction is exactly 1. With no bitmap in the message, the
  // flags have to come out as observed without one.
  EXPECT_EQ(f->mask, (MaskReport{0, 7, 1, 0, 1.0}));
  EXPECT_FALSE(f->packing.bitmap_present);
}

TEST(Stage4Select, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"stage4/edge_two_apcp.grib",
       "this object carries more than one total-precipitation message; which one is the accumulation is then a "
       "guess, and a guess that picks the other one is a silently wrong score"},
      {"stage4/edge_temperature.grib",
       "no total-precipitation message (discipline 0, category 1, number 8) in this object; it carried 1 message(s)"},
      {"stage4/edge_latlon.grib",
       "Stage-IV message states grid template 3.0, expected 3.20 (polar stereographic HRAP)"},
      {"stage4/edge_simple_packing.grib",
       "Stage-IV message uses data representation template 5.0; every archived object measured used 5.3s. Pass "
       "--allow-missing-value-management to decode it anyway, having first confirmed the vendored decoder handles "
       "5.0's missing-value management"},
      {"stage4/edge_all_negative.grib",
       "every cell of this Stage-IV object is masked; a field with no observation cannot be scored"},
  };
  for (const auto& [file, text] : cases) {
    const auto f = select_stage4_message(grib_bytes(file), false);
    ASSERT_FALSE(f.has_value()) << file;
    EXPECT_EQ(f.error().text, text);
  }
  // The same object decodes once the second argument is true, so that argument lifts the refusal
  // of the packing template.
  EXPECT_TRUE(select_stage4_message(grib_bytes("stage4/edge_simple_packing.grib"), true).has_value());
  const auto dry = grib_bytes("stage4/edge_dry.grib");
  // The object holds eight values whatever shape is written into it. 25000001 cells are one more
  // than the limit, and the message is about the limit, so that check comes before the count of
  // values is compared. A 5 x 2 grid is within the limit and fails because ten cells need ten
  // values.
  const std::pair<std::pair<std::uint32_t, std::uint32_t>, const char*> shapes[] = {
      {{25000001, 1}, "Stage-IV grid 25000001x1 has 25000001 cells; at most 25000000 are decoded"},
      {{5, 2}, "Stage-IV message unpacked to 8 values for a 5x2 grid"},
  };
  for (const auto& [shape, text] : shapes) {
    const auto f = select_stage4_message(obs_test::with_grid_shape(dry, shape.first, shape.second), false);
    ASSERT_FALSE(f.has_value()) << text;
    EXPECT_EQ(f.error().text, text);
  }
  // Four bytes that begin like a message but hold nothing further must end in a parse error. Only
  // the start of the text is compared, as the parser's own reason follows it.
  const std::byte junk[] = {std::byte{'G'}, std::byte{'R'}, std::byte{'I'}, std::byte{'B'}};
  const auto f = select_stage4_message(junk, false);
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().text.starts_with("Stage-IV object will not parse as GRIB2: ")) << f.error().text;
  // Empty input is not a parse error: it counts as an object with zero messages and gets the
  // refusal for an absent precipitation message.
  const auto none = select_stage4_message({}, false);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text,
            "no total-precipitation message (discipline 0, category 1, number 8) in this object; it carried 0 "
            "message(s)");
}

TEST(Stage4Select, HostileObjects) {
  const auto bytes = grib_bytes("stage4/edge_cleaning_small.grib");
  // A damaged object may still decode, so either outcome is accepted; what is required is that the
  // call returns and that an error carries a text. Passing true lets objects with changed packing
  // go further into the decoder.
  const auto check = [](std::span<const std::byte> b) {
    auto f = select_stage4_message(b, true);
    if (!f) {
      EXPECT_FALSE(f.error().text.empty());
    }
  };
  // The eight-cell object is used because the sweeps decode many variants of it.
  test_support::for_each_truncation(bytes, check);
  test_support::for_each_flip(bytes, check);
}

// Returns the member as JSON text, so strings keep their quotes and whole objects can be compared
// as one string. An absent key gives a marker in place of a null pointer.
std::string member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m) return "<absent>";
  return json::write_text(*m);
}

TEST(Stage4Commands, DecodeGridAndVerify) {
  test_support::TempDir dir("tessor-stage4");
  const auto object = dir / "ST4.2024052112.06h.grib";
  std::filesystem::copy_file(grib_fixture("stage4/ST4.2024052112.06h.grib"), object);
  Stage4Options o;
  o.file = object;
  // The folders in this path do not exist yet; decode has to create them before it writes the
  // pack.
  o.out = dir / "new/folder/p.pack";
  o.accumulation = "24h";  // plays no part in decoding
  auto record = decode_stage4_object(o);
  ASSERT_TRUE(record.has_value()) << record.error().text;
  auto r = json::parse_value(*record);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(member(*r, "valid_time"), "\"2024-05-21T12:00:00\"");
  EXPECT_EQ(member(*r, "accumulation_hours"), "6");
  EXPECT_EQ(member(*r->find("provenance"), "product"), "\"ST4-06h\"");
  // Each cell takes nine bytes, eight for the value and one for the valid flag: 9 x 987601 =
  // 8888409.
  EXPECT_EQ(member(*r, "payload_bytes"), std::to_string(9 * 1121 * 881));
  EXPECT_EQ(member(*r, "pack_bytes"), std::to_string(std::filesystem::file_size(*o.out)));
  // The array table belongs to the pack's metadata; the printed record leaves it out.
  EXPECT_EQ(r->find("arrays"), nullptr);
  // The record and the metadata agree on every shared key.
  const auto file = test_support::read_bytes(*o.out);
  auto view = pack::parse_pack(file, pack::kObsMagic);
  ASSERT_TRUE(view.has_value());
  auto meta =
      json::parse_value(std::string_view(reinterpret_cast<const char*>(view->metadata.data()), view->metadata.size()));
  ASSERT_TRUE(meta.has_value());
  // The record is what a user sees and the metadata is what later readers use, so a key that
  // differed between them would describe two different packs.
  for (const char* key : {"payload_bytes", "content_sha256", "quantity", "units", "valid_time", "accumulation_hours",
                          "provenance", "grid", "packing", "mask", "value_min_mm", "value_max_mm"}) {
    EXPECT_EQ(member(*r, key), member(*meta, key)) << key;
  }
  EXPECT_LT(view->metadata.size(), 2000u);
  // In the metadata the array "valid" stands before "values".
  EXPECT_LT(
      std::string_view(reinterpret_cast<const char*>(view->metadata.data()), view->metadata.size()).find("\"valid\""),
      std::string_view(reinterpret_cast<const char*>(view->metadata.data()), view->metadata.size()).find("\"values\""));

  Stage4Options g;
  g.file = object;
  g.out = dir / "hrap";
  auto grid = write_stage4_geo_pack(g);
  ASSERT_TRUE(grid.has_value()) << grid.error().text;
  EXPECT_NE(grid->find("\"schema\": \"nimbra-obs.stage4-grid.v1\""), std::string::npos);
  // Latitude and longitude are two eight-byte numbers per cell, which makes 16 x 987601 = 15801616
  // bytes.
  EXPECT_NE(grid->find("\"payload_bytes\": " + std::to_string(16 * 1121 * 881)), std::string::npos);
  for (const auto& path : {*o.out, *g.out}) {
    Stage4Options v;
    // No pack path is set here, so verify falls back to the path in out.
    v.out = path;
    auto verified = verify_obs_pack(v);
    ASSERT_TRUE(verified.has_value()) << verified.error().text;
    EXPECT_NE(verified->find("\"status\": \"PASS\""), std::string::npos);
  }
}

TEST(Stage4Commands, DecodeRefusesInOrder) {
  test_support::TempDir dir("tessor-stage4-refuse");
  const auto good = grib_fixture("stage4/ST4.2024052112.06h.grib");
  // The bytes are those of the good object and only the name is wrong, so this refusal can come
  // from nothing but the name.
  const auto gz = dir / "ST4.2024052112.06h.grib.gz";
  std::filesystem::copy_file(good, gz);
  struct Case {
    std::optional<std::filesystem::path> file, out;
    std::string text;
  };
  // The rows with good input show which requirement is met first: the input path, then the output
  // path. A folder given as the output is named with advice to give a file path. The long refusal
  // of the name explains the stake: the accumulation period is taken from the name.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "--file is required (one archived object on disk)"},
      {good, std::nullopt, "--out is required (the pack destination)"},
      {dir / "none.grib", dir / "p",
       "cannot read " + (dir / "none.grib").string() + ": No such file or directory (os error 2)"},
      {good, dir.path(), "--out " + dir.path().string() + " is a directory; give the pack file path"},
      {gz, dir / "p",
       "cannot read a valid time and accumulation out of ST4.2024052112.06h.grib.gz; the archive names objects "
       "ST4.YYYYMMDDHH.<01h|06h|24h>.grib, and an accumulation decoded under the wrong window would be compared "
       "against the wrong model total"},
  };
  for (const auto& c : cases) {
    Stage4Options o;
    o.file = c.file;
    o.out = c.out;
    const auto r = decode_stage4_object(o);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text, c.text);
  }
  // Two of the refused rows named this path as their output, and neither may have created it.
  EXPECT_FALSE(std::filesystem::exists(dir / "p"));
}

}  // namespace
}  // namespace sk_obs::stage4

/*
 * Checks GRIB2 decoding, grid declarations, forecast times, record selection and grid
 * fingerprints, and at the end nested work on the engine's pool. Stored files are parsed into a
 * message list; a message index picks the field, and a MappingGrid states which grid it has to be
 * on, an empty one meaning regular latitude/longitude. The packings are held against a stored
 * ecCodes reading, while other cases use hand-built messages or altered copies. Many refusals are
 * compared by their full text, so rewording an engine error breaks tests here. The last test sets
 * the pool width in the environment, where it stays for the rest of the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/hash/sha256.hpp"
#include "mapped_engine/grib/grib.hpp"
#include "mapped_engine/common/pool.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Rebuilds the text hashed into a grid fingerprint, but from keys ecCodes read. The hash covers
// every byte, so the keys stay in alphabetical order, without spaces, and each value is a quoted
// string. Every key must be present and numeric, since the lookups are dereferenced unchecked.
std::string fingerprint_from_eccodes(const json::Value& keys) {
  // The spelling of numbers comes from the engine's own grib_double_text, not from ecCodes;
  // GribFingerprint.Keys pins it separately.
  const auto num = [&](const char* k) { return grib_double_text(*keys.find(k)->as_f64()); };
  const auto dec = [&](const char* k) { return std::to_string(*keys.find(k)->as_u64()); };
  const auto hex = [&](const char* k) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", static_cast<unsigned>(*keys.find(k)->as_u64()));
    return std::string(b);
  };
  // Template 0 carries no cone parameters: they read as zero.
  return "{\"dx\":\"" + num("iDirectionIncrementInDegrees") + "\",\"dy\":\"" + num("jDirectionIncrementInDegrees") +
         "\",\"gdt\":\"" + dec("gridDefinitionTemplateNumber") + "\",\"lat1\":\"" +
         num("latitudeOfFirstGridPointInDegrees") + "\",\"latin1\":\"0\",\"latin2\":\"0\",\"lon1\":\"" +
         num("longitudeOfFirstGridPointInDegrees") + "\",\"lov\":\"0\",\"nx\":\"" + dec("Ni") + "\",\"ny\":\"" +
         dec("Nj") + "\",\"resolution_flags\":\"" + hex("resolutionAndComponentFlags") + "\",\"scan_mode\":\"" +
         hex("scanningMode") + "\",\"shape_of_earth\":\"" + dec("shapeOfTheEarth") + "\"}";
}

TEST(GribDecode, EveryPackingMatchesEcCodes) {
  const auto messages = parse_messages(file_bytes(data_path("packings.grib2").string()));
  const auto& expect = *expectations().find("decode")->as_array();
  ASSERT_EQ(messages.size(), expect.size());
  // Asks for every message in file order, so result k belongs to message k and expectation k.
  std::vector<std::uint64_t> indices(messages.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  auto fields = decode_grib2_messages_parallel(messages, "packings.grib2", indices, MappingGrid{});
  ASSERT_TRUE(fields.has_value()) << fields.error().message;
  for (std::size_t k = 0; k < expect.size(); ++k) {
    const auto& e = expect[k];
    const auto& f = (*fields)[k];
    SCOPED_TRACE(*e.find("packing")->as_string() + " message " + std::to_string(k));
    EXPECT_EQ(messages[k].data_representation.drt, *e.find("drt")->as_u64());
    const auto& rows = *e.find("rows")->as_array();
    const auto& cols = *e.find("columns")->as_array();
    const auto& vals = *e.find("values")->as_array();
    ASSERT_EQ(f.row_coordinates.size(), rows.size());
    ASSERT_EQ(f.column_coordinates.size(), cols.size());
    ASSERT_EQ(f.values.size(), vals.size());
    // Coordinates must be exactly equal; only the values below get a tolerance.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(f.row_coordinates[i], *rows[i].as_f64());
    for (std::size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(f.column_coordinates[i], *cols[i].as_f64());
    for (std::size_t i = 0; i < vals.size(); ++i) {
      // JSON has no NaN, so null marks a missing point.
      if (vals[i].is_null()) {
        EXPECT_TRUE(std::isnan(f.values[i])) << i;
      } else {
        const double want = *vals[i].as_f64();
        // The tolerance is relative: 250 allows 2.5e-10, and an expected 0 must be hit exactly. A
        // NaN in place of a number fails as well, since no comparison with NaN holds.
        EXPECT_LE(std::fabs(f.values[i] - want), 1e-12 * std::fabs(want)) << i << ": " << f.values[i] << " vs " << want;
      }
    }
    EXPECT_EQ(f.grid_fingerprint, base::sha256::hex(fingerprint_from_eccodes(*e.find("fingerprint"))));
    EXPECT_EQ(f.source, "packings.grib2");
    EXPECT_EQ(f.identity.index, k);
    // 2024-05-01 06:00 UTC; six hours on, the field is valid at 12:00.
    EXPECT_EQ(f.reference_time.unix_s, 1714543200);
    EXPECT_EQ(f.valid_time.unix_s, 1714543200 + 6 * 3600);
  }
}

// Decoding is parallel, yet the refusal is that of the earliest bad entry in the index list: 99
// stands before 98, so it is named although 98 is smaller. Fields 0 and 1 exist, but one bad index
// refuses the whole call.
TEST(GribDecode, FirstRefusalInIndexOrder) {
  const auto messages = parse_messages(file_bytes(data_path("packings.grib2").string()));
  const std::uint64_t indices[] = {0, 99, 1, 98};
  auto r = decode_grib2_messages_parallel(messages, "L", indices, MappingGrid{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "GRIB2 object L has no field 99");
  // The file has 16 messages, so index 15 is the last and messages.size() is the first past the
  // end.
  EXPECT_EQ(decode_grib2_field(messages, "L", MappingGrid{}, messages.size()).error().message,
            "GRIB2 object L has no field 16");
  EXPECT_TRUE(decode_grib2_messages_parallel(messages, "L", {}, MappingGrid{})->empty());
}

// Members not set here keep their defaults, which the fingerprint test below sees as zero.
packel::Grib2Message latlon(std::uint8_t scan, double lat1, double lon1, double dx, double dy, std::uint32_t nx,
                            std::uint32_t ny) {
  packel::Grib2Message m;
  m.grid.gdt = 0;
  m.grid.scan_mode = scan;
  m.grid.lat1 = lat1;
  m.grid.lon1 = lon1;
  m.grid.dx = dx;
  m.grid.dy = dy;
  m.grid.nx = nx;
  m.grid.ny = ny;
  return m;
}

// Each value is its own position in the message, so after normalisation it tells which point it
// came from.
std::vector<double> iota_values(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
  return v;
}

TEST(GribDecode, LatLonNormalisation) {
  // Scan mode 0x00 stores rows from 50 down to 20. Normalising turns them to run from 20 up to 50
  // and moves longitudes 0 to 359 into -180 to 179, which rotates the columns.
  auto world = normalize_regular_latlon_field(latlon(0x00, 50, 0, 1, 1, 360, 31), iota_values(360 * 31));
  ASSERT_TRUE(world.has_value());
  EXPECT_EQ(world->rows.front(), 20.0);
  EXPECT_EQ(world->rows.back(), 50.0);
  EXPECT_EQ(world->columns.front(), -180.0);
  EXPECT_EQ(world->columns.back(), 179.0);
  // First output row is the message's last row, read from its column 180.
  EXPECT_EQ(world->values[0], 30.0 * 360 + 180);
  // Output column 180 is longitude 0, the message's column 0, and its last row starts at 30 x 360
  // = 10800.
  EXPECT_EQ(world->values[180], 30.0 * 360 + 0);

  auto west = normalize_regular_latlon_field(latlon(0x40, 0, -10, 10, 1, 3, 1), iota_values(3));
  EXPECT_EQ(west->columns, (std::vector<double>{-10, 0, 10}));
  EXPECT_EQ(west->values, (std::vector<double>{0, 1, 2}));
  // Longitudes 0 and 360 both become 0. Both columns are kept, in message order, rather than
  // merged.
  auto wrap = normalize_regular_latlon_field(latlon(0x40, 0, 0, 360, 1, 2, 1), iota_values(2));
  EXPECT_EQ(wrap->columns, (std::vector<double>{0, 0}));
  EXPECT_EQ(wrap->values, (std::vector<double>{0, 1}));

  // The scan mode is compared as a whole: 0x41 includes the accepted 0x40 but is refused for its
  // extra bit. Four values fill the 2 x 2 grid, so their count is not the cause.
  const std::pair<packel::Grib2Message, std::string> refused[] = {
      {latlon(0x80, 0, 0, 1, 1, 2, 2), "got GDT 0 scan mode 0x80"},
      {latlon(0x41, 0, 0, 1, 1, 2, 2), "got GDT 0 scan mode 0x41"},
  };
  for (const auto& [m, tail] : refused) {
    auto r = normalize_regular_latlon_field(m, iota_values(4));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().class_text, "grid_mismatch");
    EXPECT_EQ(r.error().message,
              "generic GRIB2 frame export requires regular latitude/longitude GDT 0 with scan mode 0x40 (rows "
              "south-to-north) or 0x00 (rows north-to-south, normalized at decode), or a mapping.grid declaration for "
              "a supported projected family; " +
                  tail);
  }
}

// Copies the message's own grid, so that a test can then alter chosen parameters. The earth radius
// and the wind basis are fixed here instead; a message with grid-relative components needs the
// basis changed before it decodes.
MappingGrid declared_lambert(const packel::Grib2Message& m) {
  MappingGrid g;
  g.family = "lambert_conformal";
  g.wind_basis = "earth_relative";
  LambertParameters p;
  p.latin1 = m.grid.latin1;
  p.latin2 = m.grid.latin2;
  p.lov = m.grid.lov;
  p.lat1 = m.grid.lat1;
  p.lon1 = m.grid.lon1;
  p.dx_m = m.grid.dx;
  p.dy_m = m.grid.dy;
  p.nx = m.grid.nx;
  p.ny = m.grid.ny;
  p.earth_radius_m = 6371229;
  p.shape_of_earth = m.grid.shape_of_earth;
  g.lambert = p;
  return g;
}

TEST(GribDecode, LambertDeclaration) {
  const auto messages = parse_messages(file_bytes(data_path("inventory_a.grib2").string()));
  ASSERT_EQ(messages.size(), 7u);
  const std::uint64_t k = 6;  // the Lambert message, grid-relative components
  const auto& m = messages[k];
  ASSERT_EQ(m.grid.gdt, 30);
  MappingGrid g = declared_lambert(m);
  EXPECT_EQ(decode_grib2_field(messages, "L", g, k).error().message,
            "GRIB2 field 6 in L declares grid-relative vector components (resolution_flags bit 0x08) while the mapping "
            "declares wind_basis='earth_relative'");
  g.wind_basis = "grid_relative_with_rotation";
  auto f = decode_grib2_field(messages, "L", g, k);
  ASSERT_TRUE(f.has_value()) << f.error().message;
  // 8 columns by 6 rows make the 48 values. Column 2 lies at 2 x 0.03 = 0.06.
  EXPECT_EQ(f->column_coordinates.size(), 8u);
  EXPECT_EQ(f->column_coordinates[2], 0.06);
  EXPECT_EQ(f->row_coordinates[1], 0.03);
  EXPECT_EQ(f->values.size(), 48u);

  // 5e-7 off in dy_m still counts as the same grid, while the 0.01 below does not: the tolerance
  // lies between.
  MappingGrid near = g;
  near.lambert->dy_m += 0.0000005;
  EXPECT_TRUE(check_lambert_declaration(m, k, near, "L").has_value());
  // All three differences are reported together, in order of name (dy_m, lat1, nx) and not in the
  // order set here. Parameters that agree are left out.
  MappingGrid off = g;
  off.lambert->nx = 7;
  off.lambert->lat1 += 1;
  off.lambert->dy_m += 0.01;
  EXPECT_EQ(check_lambert_declaration(m, k, off, "L").error().message,
            "GRIB2 field 6 in L is not on the declared lambert_conformal grid; dy_m: declared " +
                grib_double_text(m.grid.dy + 0.01) + ", observed " + grib_double_text(m.grid.dy) + "; lat1: declared " +
                grib_double_text(m.grid.lat1 + 1) + ", observed " + grib_double_text(m.grid.lat1) +
                "; nx: declared 7, observed 8");
  // A lat/lon message against a Lambert declaration, and the reverse.
  EXPECT_EQ(decode_grib2_field(messages, "L", g, 0).error().message,
            "the mapping declares a lambert_conformal source grid, which requires GRIB2 GDT 30 with scan mode 0x40; "
            "field 0 in L carries GDT 0 scan 0x00");
  auto plain = decode_grib2_field(messages, "L", MappingGrid{}, k);
  EXPECT_EQ(plain.error().class_text, "grid_mismatch");
  // Clearing the flags makes the components earth-relative, the opposite conflict. The 3 is only
  // the number shown in the error, as the message itself is passed in.
  auto earthly = m;
  earthly.grid.resolution_flags = 0;
  EXPECT_EQ(check_lambert_declaration(earthly, 3, g, "L").error().message,
            "GRIB2 field 3 in L declares earth-relative vector components (resolution_flags bit 0x08) while the "
            "mapping declares wind_basis='grid_relative_with_rotation'");
}

// The last argument is the GRIB edition. It matters because the code for seconds differs, 13 in
// GRIB2 and 254 in GRIB1, and each is refused in the other edition.
TEST(GribDecode, ForecastOffset) {
  const base::time::Instant ref{1714543200, 0};
  EXPECT_EQ(grib_forecast_offset(ref, 13, 90, 2)->unix_s, ref.unix_s + 90);
  EXPECT_EQ(grib_forecast_offset(ref, 13, 90, 1).error().message, "unsupported GRIB1 forecast time unit 13");
  EXPECT_EQ(grib_forecast_offset(ref, 254, 90, 1)->unix_s, ref.unix_s + 90);
  EXPECT_EQ(grib_forecast_offset(ref, 254, 90, 2).error().message, "unsupported GRIB2 forecast time unit 254");
  EXPECT_EQ(grib_forecast_offset(ref, 1, -6, 2)->unix_s, ref.unix_s - 6 * 3600);
  // Unit 3 is the month, which has no fixed length in seconds.
  EXPECT_EQ(grib_forecast_offset(ref, 3, 1, 2).error().message, "unsupported GRIB2 forecast time unit 3");
  // Seconds per unit; codes 10, 11 and 12 are 3, 6 and 12 hours. The amount of 2 in the loop tests
  // the multiplication too.
  const std::pair<std::uint8_t, std::int64_t> units[] = {{0, 60},     {1, 3600},   {2, 86400},
                                                         {10, 10800}, {11, 21600}, {12, 43200}};
  for (const auto& [u, s] : units) EXPECT_EQ(grib_forecast_offset(ref, u, 2, 2)->unix_s, ref.unix_s + 2 * s);
  // Far past the calendar: refused, never clamped.
  const base::time::Instant late{base::time::days_from_civil(262142, 12, 1) * 86400, 0};
  auto out = grib_forecast_offset(late, 2, std::numeric_limits<std::int32_t>::max(), 2);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().class_text, "decode_failed");
}

TEST(GribSelectors, Table) {
  GribRecordIdentity r;
  r.center = 7;
  r.subcenter = 0;
  r.master_table_version = 2;
  r.local_table_version = 1;
  r.discipline = 0;
  r.category = 0;
  r.parameter = 0;
  // 255 is GRIB2's code for no second level. A selector silent on the second level accepts it, or
  // an absent type, but not a real one such as 1.
  r.second_level_type = 255;
  r.second_level_value = 0;
  r.product_templates = {0};
  r.level_type = 100;
  r.level_value = 850.0000001;
  r.member = "3";
  auto without_second = r;
  without_second.second_level_type.reset();
  auto second_one = r;
  second_one.second_level_type = 1;
  // Near zero, 5e-10 still matches a selector of 0 and 2e-9 does not, though 1e-7 passes at 850:
  // the tolerance grows with the level.
  auto tiny = r;
  tiny.level_value = 5e-10;
  auto small = r;
  small.level_value = 2e-9;
  struct Case {
    const char* selector;
    const GribRecordIdentity* record;
    const char* format;
    bool match;
  };
  // A second level type needs its value beside it to match. Numbers compare by value, so 0.0
  // equals 0, but the text "0" does not. A center given as text or a member given as a number sets
  // no condition, which is why "8" matches center 7. GRIB1 ignores discipline and category but
  // still needs the parameter.
  const Case cases[] = {
      {R"({"discipline":0,"category":0,"parameter":0})", &r, "grib2", true},
      {R"({"discipline":0,"category":0,"parameter":0})", &without_second, "grib2", true},
      {R"({"discipline":0,"category":0,"parameter":0})", &second_one, "grib2", false},
      {R"({"discipline":0,"category":0,"parameter":0,"second_level_type":255})", &r, "grib2", false},
      {R"({"discipline":0,"category":0,"parameter":0,"second_level_type":255,"second_level_value":0})", &r, "grib2",
       true},
      {R"({"discipline":0.0,"category":0,"parameter":0})", &r, "grib2", true},
      {R"({"discipline":0.5,"category":0,"parameter":0})", &r, "grib2", false},
      {R"({"discipline":"0","category":0,"parameter":0})", &r, "grib2", false},
      {R"({"discipline":0,"category":0,"parameter":0,"center":"8"})", &r, "grib2", true},
      {R"({"discipline":0,"category":0,"parameter":0,"center":8})", &r, "grib2", false},
      {R"({"discipline":0,"category":0,"parameter":0,"level_value":850})", &r, "grib2", true},
      {R"({"discipline":0,"category":0,"parameter":0,"level_value":850.001})", &r, "grib2", false},
      {R"({"discipline":0,"category":0,"parameter":0,"level_value":0})", &tiny, "grib2", true},
      {R"({"discipline":0,"category":0,"parameter":0,"level_value":0})", &small, "grib2", false},
      {R"({"discipline":0,"category":0,"parameter":0,"member":"3"})", &r, "grib2", true},
      {R"({"discipline":0,"category":0,"parameter":0,"member":"4"})", &r, "grib2", false},
      {R"({"discipline":0,"category":0,"parameter":0,"member":4})", &r, "grib2", true},
      {R"({"discipline":0,"category":0,"parameter":0,"pdt":1})", &r, "grib2", false},
      {R"({"discipline":0,"category":0,"parameter":0,"level_type":100})", &r, "grib2", true},
      {R"({"discipline":9,"category":9,"parameter":0})", &r, "grib1", true},
      {R"({"discipline":0,"category":0})", &r, "grib1", false},
      {R"({"parameter":0,"center":7})", &r, "grib1", true},
      {R"({"parameter":0,"table_version":3})", &r, "grib1", false},
      {R"({})", &r, "grib2", false},
      {R"([1])", &r, "grib2", false},
  };
  for (const auto& c : cases) {
    const auto sel = *parse_json_document(c.selector);
    EXPECT_EQ(selector_matches_record(sel, *c.record, c.format), c.match) << c.selector << " " << c.format;
  }
}

TEST(GribFingerprint, Keys) {
  auto a = latlon(0x40, 0, 0, 0.25, 3000, 2, 2);
  EXPECT_EQ(
      grib2_grid_fingerprint_text(a),
      R"({"dx":"0.25","dy":"3000","gdt":"0","lat1":"0","latin1":"0","latin2":"0","lon1":"0","lov":"0","nx":"2","ny":"2","resolution_flags":"0x00","scan_mode":"0x40","shape_of_earth":"0"})");
  // The resolution flags are part of the fingerprint; the packing set on the next copy is not, so
  // messages packed differently can share a grid.
  auto b = a;
  b.grid.resolution_flags = 0x08;
  EXPECT_NE(grib2_grid_fingerprint(a), grib2_grid_fingerprint(b));
  auto c = a;
  c.data_representation.drt = 40;
  EXPECT_EQ(grib2_grid_fingerprint(a), grib2_grid_fingerprint(c));
  // Negative zero keeps its sign, and large numbers are written out in full without an exponent.
  EXPECT_EQ(grib_double_text(-0.0), "-0");
  EXPECT_EQ(grib_double_text(std::nan("")), "NaN");
  EXPECT_EQ(grib_double_text(1e20), "100000000000000000000");
}

// With one thread, the outer tasks already take up the whole width, so the inner maps must finish
// without waiting for another worker. A failure would show as a hang, not a wrong value.
TEST(EnginePoolSites, NestedSitesFinishAtWidthOne) {
  ::setenv("NIMBRA_MAPPED_ENGINE_THREADS", "1", 1);
  const auto outer = engine_pool_map<std::vector<int>>(4, [](std::size_t i) {
    return engine_pool_map<int>(4, [i](std::size_t j) { return static_cast<int>(i * 10 + j); });
  });
  ASSERT_EQ(outer.size(), 4u);
  // Results come back in index order: task 3 gives 3 x 10 + j.
  EXPECT_EQ(outer[3], (std::vector<int>{30, 31, 32, 33}));
}

}  // namespace
}  // namespace mapped_engine

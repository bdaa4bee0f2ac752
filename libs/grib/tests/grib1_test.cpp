// GRIB1 messages, coordinates and values on hand-made sections.
#include <gtest/gtest.h>

#include <cmath>

#include "packel/grib1.hpp"
#include "test_util.hpp"

namespace packel {
namespace {

using test::put_be;

// Builds a Product Definition Section whose first three octets give its own length, high octet
// first. The flags octet announces what follows: 0x80 for a grid section, 0x40 for a bit map
// section, so a caller must pass flags that agree with the sections it hands to message(). Octets
// not set here stay zero, among them the decimal scale factor at p[26] and p[27]. The length must
// be at least 25, because p[24] is written.
std::vector<std::uint8_t> pds(std::uint8_t flags, std::size_t length = 28) {
  std::vector<std::uint8_t> p(length, 0);
  p[0] = static_cast<std::uint8_t>(length >> 16), p[1] = static_cast<std::uint8_t>(length >> 8);
  p[2] = static_cast<std::uint8_t>(length);
  p[3] = 2, p[4] = 7, p[5] = 96, p[6] = 255, p[7] = flags, p[8] = 11, p[9] = 100;
  p[10] = 0x01, p[11] = 0xF4;  // level 500
  p[12] = 24, p[13] = 5, p[14] = 1, p[15] = 12, p[24] = 21;
  return p;
}

// Builds a Binary Data Section: an 11-octet header, then the payload as given. The low four bits
// of flags count the unused bits at the payload's end. A stored integer X stands for (reference +
// X * 2^e) / 10^D, where D comes from the product section and the reference is an IBM float passed
// as its raw bits. Nothing is padded to an even length.
std::vector<std::uint8_t> bds(std::uint8_t flags, std::uint32_t ibm, std::uint8_t bits,
                              const std::vector<std::uint8_t>& payload, int e = 0) {
  std::vector<std::uint8_t> b;
  put_be(b, 11 + payload.size(), 3);
  b.push_back(flags);
  // The scale is sign and magnitude, not two's complement: -2 is written as 0x8002.
  put_be(b, e < 0 ? 0x8000u | static_cast<unsigned>(-e) : static_cast<unsigned>(e), 2);
  put_be(b, ibm, 4);
  b.push_back(bits);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Builds a grid section in the lat/lon layout, with angles and steps in millidegrees. Tests patch
// the result by index, so the order of the pushes matters: g[3] and g[4] locate the lists, g[5] is
// the grid type, g[10] to g[12] hold La1, g[25] and g[26] hold Dj (N on a Gaussian grid) and g[27]
// is the scanning mode.
std::vector<std::uint8_t> latlon_gds(std::uint16_t ni, std::uint16_t nj, int la1, int lo1, int la2, int lo2, int di,
                                     int dj, std::uint8_t scan, std::size_t length = 32) {
  std::vector<std::uint8_t> g;
  put_be(g, length, 3);
  g.push_back(0);
  g.push_back(255);
  g.push_back(0);
  put_be(g, ni, 2);
  put_be(g, nj, 2);
  // Angles are 24-bit sign and magnitude, so -1000 becomes 0x8003E8.
  auto s24 = [&g](int v) { put_be(g, v < 0 ? (0x800000u | static_cast<unsigned>(-v)) : static_cast<unsigned>(v), 3); };
  s24(la1);
  s24(lo1);
  g.push_back(0x80);
  s24(la2);
  s24(lo2);
  // A negative step stands for a missing one and is written as all ones.
  put_be(g, di < 0 ? 0xFFFF : static_cast<unsigned>(di), 2);
  put_be(g, dj < 0 ? 0xFFFF : static_cast<unsigned>(dj), 2);
  g.push_back(scan);
  // The fields above take 28 octets; the rest, up to the default 32, is zero. A shorter length
  // would cut fields off.
  g.resize(length, 0);
  return g;
}

// Frames sections as one edition 1 message. The total length counts the 8 octets before the
// sections and the 4 of the end marker, hence the 12: a 28-octet PDS and a 12-octet BDS give 52.
// The sections are joined unchecked, so a test can pass damaged ones.
std::vector<std::uint8_t> message(const std::vector<std::vector<std::uint8_t>>& sections) {
  std::vector<std::uint8_t> body;
  for (const auto& s : sections) body.insert(body.end(), s.begin(), s.end());
  std::vector<std::uint8_t> m = {'G', 'R', 'I', 'B'};
  put_be(m, body.size() + 12, 3);
  m.push_back(1);
  m.insert(m.end(), body.begin(), body.end());
  for (char c : {'7', '7', '7', '7'}) m.push_back(static_cast<std::uint8_t>(c));
  return m;
}

// Returns "ok", or the error text and the captured warnings joined by "|", so one comparison
// covers both. Warnings of a successful parse are dropped.
std::string grib1_parse_error(const std::vector<std::uint8_t>& b) {
  testing::internal::CaptureStderr();
  auto r = parse_grib1_message(b, b.size());
  // The capture has to end on every path, since googletest allows only one stderr capture at a
  // time.
  const std::string warnings = testing::internal::GetCapturedStderr();
  return r ? "ok" : r.error().message() + "|" + warnings;
}

TEST(Grib1Messages, FieldsAndEncodings) {
  // La1 of -1000 and La2 of -2000 run south, which is what scanning mode 0x00 requires.
  const auto m = message(
      {pds(0x80), latlon_gds(2, 2, -1000, 1000, -2000, 2000, 1000, 1000, 0x00), bds(0, 0x42640000, 8, {1, 2, 3, 4})});
  auto r = parse_grib1_message(m, m.size());
  ASSERT_TRUE(r);
  const auto& g = r->front();
  EXPECT_EQ(g.pds.centre, 7);
  EXPECT_EQ(g.pds.level_value, 500);
  EXPECT_EQ(g.pds.century, 21);
  EXPECT_TRUE(g.gds.has_value());
  const auto& t = std::get<Grib1LatLon>(g.gds->grid_template);
  EXPECT_EQ(t.La1, -1.0);
  EXPECT_EQ(t.Lo1, 1.0);
  // 0x42640000 has exponent 0x42 - 64 = 2 and fraction 0x64 / 256 = 0.390625, so it reads as
  // 0.390625 * 16^2 = 100. The top bit is the sign, which makes 0xC2640000 its negative.
  EXPECT_EQ(g.bds.reference_value, 100.0);
  EXPECT_EQ(ibm_float(0xC2640000), -100.0);
  EXPECT_EQ(ibm_float(0), 0.0);
  EXPECT_EQ(grib1_point_count(g), 4u);
  auto values = unpack_grib1_values(g);
  // With both scales zero each value is the reference plus the stored integer: 100 + 1 up to 100 +
  // 4.
  EXPECT_EQ(*values, (std::vector<double>{101, 102, 103, 104}));
  // A decimal scale factor of 0x80 0x02 reads as -2.
  auto p = pds(0);
  p[26] = 0x80, p[27] = 0x02;
  // Flags of 0 announce no grid section, so the point count has to come from the data: 100 octets
  // * 8 / 16 bits = 50.
  auto noGds = message({p, bds(0, 0, 16, std::vector<std::uint8_t>(100, 0))});
  auto r2 = parse_grib1_message(noGds, noGds.size());
  EXPECT_EQ(r2->front().pds.decimal_scale, -2);
  EXPECT_EQ(grib1_point_count(r2->front()), 50u);
}

TEST(Grib1Messages, ScanAndErrors) {
  // This message is 8 + 28 + 12 + 4 = 52 bytes, so its end marker starts at offset 48. The offsets
  // in the error texts below follow from that.
  const auto good = message({pds(0), bds(0, 0, 8, {1})});
  EXPECT_EQ(grib1_parse_error({'x', 'y', 'z'}), "Parse error: No valid GRIB1 messages found in input|");
  std::vector<std::uint8_t> junk = {'a', 'b'};
  junk.insert(junk.end(), good.begin(), good.end());
  // Bytes before the "GRIB" marker are skipped and cause no error.
  EXPECT_EQ(grib1_parse_error(junk), "ok");
  auto claim = good;
  // Octet 6 is the low octet of the total length, so the message now claims 200 bytes.
  claim[6] = 200;
  EXPECT_EQ(grib1_parse_error(claim),
            "Parse error: No valid GRIB1 messages found in input|Warning: failed to parse GRIB1 message at offset 0: "
            "Parse error: GRIB1 message claims 200 bytes but only " +
                std::to_string(good.size()) + " available\n");
  // The first copy claims 200 of the 104 bytes present and is refused. The scan must then go on to
  // the intact copy behind it, which is the one message found.
  auto both = claim;
  both.insert(both.end(), good.begin(), good.end());
  EXPECT_EQ(parse_grib1_message(both, both.size())->size(), 1u);
  auto edition2 = good;
  edition2[7] = 2;
  EXPECT_NE(grib1_parse_error(edition2).find("Expected GRIB edition 1, found edition 2"), std::string::npos);
  auto short_pds = message({pds(0, 27), bds(0, 0, 8, {1})});
  EXPECT_NE(grib1_parse_error(short_pds).find("GRIB1 Product Definition Section is 27 bytes; need at least 28"),
            std::string::npos);
  // The stray octet is counted in the total length but belongs to no section: the sections end at
  // 8 + 28 + 12 = 48, while the 53-byte length puts the marker at 49.
  auto extra = message({pds(0), bds(0, 0, 8, {1}), {0}});
  const std::string extra_text = grib1_parse_error(extra);
  EXPECT_NE(extra_text.find("GRIB1 section lengths end at byte 48, but the message end marker must start at byte 49"),
            std::string::npos)
      << extra_text;
  auto no_end = good;
  no_end[no_end.size() - 1] = 'x';
  EXPECT_NE(grib1_parse_error(no_end).find("Missing GRIB1 end marker '7777' at offset 48"), std::string::npos);
  auto gauss = latlon_gds(2, 2, 0, 0, 0, 0, 1000, 0, 0);
  // Type 4 reads octets 25 and 26 as N instead of Dj, and the builder left them zero here.
  gauss[5] = 4;
  EXPECT_NE(grib1_parse_error(message({pds(0x80), gauss, bds(0, 0, 8, {1, 2, 3, 4})}))
                .find("Gaussian GDS has N=0; at least one parallel per hemisphere is required"),
            std::string::npos);
  auto mercator = latlon_gds(2, 2, 0, 0, 0, 0, 1000, 0, 0);
  mercator[5] = 1;
  auto m1 = parse_grib1_message(message({pds(0x80), mercator, bds(0, 0, 8, {1, 2, 3, 4})}), 200);
  ASSERT_TRUE(m1);
  // A grid type that is not decoded still parses, but its point count is reported as 0. That 0
  // means unknown, not empty, and PointCountsThatCannotBeKnown checks that unpacking refuses it.
  EXPECT_EQ(grib1_point_count(m1->front()), 0u);
  EXPECT_EQ(grib1_grid_coordinates(m1->front()).error().message(),
            "Unpack error: Grid coordinate generation not supported for data representation type 1");
}

TEST(Grib1Values, BdsTable) {
  // Each row calls the decoder directly with a section, a decimal scale d and the number of values
  // expected. The payload must fit exactly once unused bits are taken off. The constant field with
  // flag 0x08 passes because 8 - 8 = 0 bits remain, while the same octet without the flag is
  // refused. In the 33-bit row the 40 payload bits would be enough for one value, so it is the
  // width that is refused.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bds;
    std::int16_t d;
    std::uint64_t count;
    std::string text;
  } cases[] = {
      {"constant", bds(0, 0x41500000, 0, {}), 0, 4, "ok"},
      {"constant with unused", bds(0x08, 0x41500000, 0, {0}), 0, 4, "ok"},
      {"unused missing", bds(0, 0x41500000, 0, {0}), 0, 4,
       "Unpack error: BDS packed payload has 8 usable bits, but 4 values x 0 bits require 0"},
      {"integers flag", bds(0x20, 0, 8, {1}), 0, 1, "ok"},
      {"spherical", bds(0x80, 0, 8, {1}), 0, 1, "Unpack error: Spherical harmonic data representation not supported"},
      {"complex", bds(0x40, 0, 8, {1}), 0, 1, "Unpack error: Complex/second-order packing not supported"},
      {"additional flags", bds(0x10, 0, 8, {1}), 0, 1,
       "Unpack error: BDS additional-flags layout is not supported by the simple-packing decoder"},
      {"33 bits", bds(0, 0, 33, std::vector<std::uint8_t>(5, 0)), 0, 1,
       "Unpack error: BDS simple packing uses 33 bits per value; maximum supported width is 32"},
      {"too short", {0, 0, 5, 0, 0}, 0, 1, "Unpack error: BDS too short: need at least 11 bytes"},
      {"usable bits", bds(0x08, 0, 4, {0, 0}), 0, 4,
       "Unpack error: BDS packed payload has 8 usable bits, but 4 values x 4 bits require 16"},
  };
  for (const auto& c : cases) {
    auto r = unpack_grib1_bds(c.bds, c.d, c.count);
    EXPECT_EQ(r ? "ok" : r.error().message(), c.text) << c.what;
  }
  // A width of 0 bits repeats the reference for every point; 0x41500000 is 0.3125 * 16 = 5.
  EXPECT_EQ(*unpack_grib1_bds(bds(0, 0x41500000, 0, {}), 0, 4), std::vector<double>(4, 5.0));
  // The section is 11 + 88 = 99 bytes long, and patching its low length octet to 100 makes it
  // claim one more than it has.
  auto declared = bds(0, 0, 8, std::vector<std::uint8_t>(88, 0));
  declared[2] = 100;
  EXPECT_EQ(unpack_grib1_bds(declared, 0, 1).error().message(),
            "Unpack error: BDS declares 100 bytes but decoder received 99");
  // (3 * 2 + 100) * 0.1
  EXPECT_EQ((*unpack_grib1_bds(bds(0, 0x42640000, 8, {3}, 1), 1, 1))[0], 10.600000000000001);
  // Values cross octet boundaries: the 24 bits AB CD EF split into 0xABC and 0xDEF.
  auto twelve = unpack_grib1_bds(bds(0, 0, 12, {0xAB, 0xCD, 0xEF}), 0, 2);
  EXPECT_EQ(*twelve, (std::vector<double>{0xABC, 0xDEF}));
  const std::vector<std::uint8_t> bitmap = {0xA0};
  // 0xA0 is 10100000 in binary, so points 0 and 2 take the two values in order and the others
  // become NaN. Points 8 and 9 lie beyond the map's 8 bits and count as absent too.
  auto expanded = expand_grib1_bitmap({1.0, 2.0}, bitmap, 10);
  EXPECT_EQ(expanded[0], 1.0);
  EXPECT_EQ(expanded[2], 2.0);
  EXPECT_TRUE(std::isnan(expanded[1]));
  EXPECT_TRUE(std::isnan(expanded[9]));
}

// Builds a Bit Map Section: a 6-octet header, then one bit per point, high bit first. Octet 3, the
// count of unused bits at the end, stays 0. A table reference other than 0 names a predefined map,
// in which case the bitmap is passed empty.
std::vector<std::uint8_t> bms(const std::vector<std::uint8_t>& bitmap, std::uint16_t table_reference = 0) {
  std::vector<std::uint8_t> b;
  put_be(b, 6 + bitmap.size(), 3);
  b.push_back(0);
  put_be(b, table_reference, 2);
  b.insert(b.end(), bitmap.begin(), bitmap.end());
  return b;
}

// What a message's values and coordinates come to: "N values" / "N pairs",
// or the error text.
std::pair<std::string, std::string> values_and_coordinates(const std::vector<std::uint8_t>& bytes) {
  // Expected refusals would otherwise print their warnings into the test log.
  testing::internal::CaptureStderr();
  auto m = parse_grib1_message(bytes, bytes.size());
  (void)testing::internal::GetCapturedStderr();
  // A message that is refused, or bytes that hold more than one, give a text no table row expects,
  // so the row fails instead of dereferencing an error.
  if (!m || m->size() != 1) return {"unparsed", "unparsed"};
  auto v = unpack_grib1_values(m->front());
  auto c = grib1_grid_coordinates(m->front());
  return {v ? std::to_string(v->size()) + " values" : v.error().message(),
          c ? std::to_string(c->size()) + " pairs" : c.error().message()};
}

// A message of a few dozen bytes declaring 10000 x 10000 points is refused
// before values or coordinates are allocated for them, whenever its data
// section shows it cannot hold them; a constant field or a bit map
// legitimately covers many points with a few bytes.
TEST(Grib1Values, GridBeyondWhatTheMessageHolds) {
  // The endpoints agree with the steps (9999 steps of 1 millidegree reach 9999), so the size is
  // the only ground for refusing this grid. The smaller grid below holds 1000 * 500 = 500000
  // points and is consistent in the same way.
  const auto huge = latlon_gds(10000, 10000, 0, 0, -9999, 9999, 1, 1, 0x00);
  const auto big = latlon_gds(1000, 500, 0, 0, -499, 999, 1, 1, 0x00);
  // How the rows' numbers arise: 4 octets with 4 unused bits leave 28, room for 2 values of 12
  // bits. A full field of 500000 * 12 bits takes 750000 octets, and the one extra octet is
  // declared unused by flag 0x08. A full bit map takes 500000 / 8 = 62500 octets; being all zero,
  // it needs no packed data. A map of 0xFF 0xFF marks 16 points, which at 8 bits need 128 bits of
  // data.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string values, coordinates;
  } cases[] = {
      {"data for 4 of 100M points", message({pds(0x80), huge, bds(0, 0, 8, {1, 2, 3, 4})}),
       "Unpack error: BDS packed payload has 32 usable bits, but 100000000 values x 8 bits require 800000000",
       "Unpack error: GRIB1 grid has 100000000 points, but its BDS holds 32 usable bits, room for only 4 values of 8 "
       "bits"},
      {"unused bits count", message({pds(0x80), huge, bds(0x04, 0, 12, {1, 2, 3, 4})}),
       "Unpack error: BDS packed payload has 28 usable bits, but 100000000 values x 12 bits require 1200000000",
       "Unpack error: GRIB1 grid has 100000000 points, but its BDS holds 28 usable bits, room for only 2 values of 12 "
       "bits"},
      // Points beyond a bit map's bits are absent, so a short or empty bit
      // map is no evidence against the grid.
      {"bit map of 16 bits", message({pds(0xC0), big, bms({0xFF, 0xFF}), bds(0, 0, 8, std::vector<std::uint8_t>(16))}),
       "500000 values", "500000 pairs"},
      {"empty bit map", message({pds(0xC0), big, bms({}), bds(0, 0, 8, {})}), "500000 values", "500000 pairs"},
      {"constant field", message({pds(0x80), big, bds(0, 0x41500000, 0, {})}), "500000 values", "500000 pairs"},
      {"predefined bit map", message({pds(0xC0), big, bms({}, 7), bds(0, 0, 8, {})}), "500000 values", "500000 pairs"},
      {"data for every point", message({pds(0x80), big, bds(0x08, 0, 12, std::vector<std::uint8_t>(750001))}),
       "500000 values", "500000 pairs"},
      {"bit map for every point", message({pds(0xC0), big, bms(std::vector<std::uint8_t>(62500)), bds(0, 0, 8, {})}),
       "500000 values", "500000 pairs"},
      // The data section must hold exactly what decoding needs. One of a
      // packing that is not decoded tells nothing of the grid's size: the
      // coordinates come from the grid alone, once the section holds the
      // header of its packing (through octet 21 for second-order packing).
      {"complex packing", message({pds(0x80), big, bds(0x40, 0, 8, std::vector<std::uint8_t>(10))}),
       "Unpack error: Complex/second-order packing not supported", "500000 pairs"},
      {"complex packing without its header", message({pds(0x80), big, bds(0x40, 0, 8, {1})}),
       "Unpack error: Complex/second-order packing not supported",
       "Unpack error: BDS of 12 bytes ends within the 21-octet header its flag octet 0x40 calls for"},
      {"constant field with stray bytes", message({pds(0x80), huge, bds(0, 0x41500000, 0, {1, 2, 3, 4})}),
       "Unpack error: BDS packed payload has 32 usable bits, but 100000000 values x 0 bits require 0",
       "Unpack error: BDS packed payload has 32 usable bits, but 100000000 values x 0 bits require 0"},
      {"bit map beyond the data", message({pds(0xC0), huge, bms({0xFF, 0xFF}), bds(0, 0, 8, {1, 2, 3, 4})}),
       "Unpack error: BDS packed payload has 32 usable bits, but 16 values x 8 bits require 128",
       "Unpack error: BDS packed payload has 32 usable bits, but 16 values x 8 bits require 128"},
  };
  for (const auto& c : cases) {
    // Values and coordinates are asked for separately, because the two calls can differ: a packing
    // that is not decoded has coordinates but no values.
    const auto [values, coordinates] = values_and_coordinates(c.bytes);
    EXPECT_EQ(values, c.values) << c.what;
    EXPECT_EQ(coordinates, c.coordinates) << c.what;
  }
  // The fuzz seed holds the first of these.
  testing::internal::CaptureStderr();
  // Needs the seed file in the test data directory.
  const auto seed = test_support::read_u8(test::data_path("fuzz_grib1_grid_beyond_message.grib1"));
  auto seeded = parse_grib1_message(seed, seed.size());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(seeded);
  ASSERT_EQ(seeded->size(), 1u);
  // Compares with the first table row by index, so that row must stay first.
  EXPECT_EQ(grib1_grid_coordinates(seeded->front()).error().message(), cases[0].coordinates);
  EXPECT_EQ(unpack_grib1_values(seeded->front()).error().message(), cases[0].values);
}

// A lat/lon GDS of a quasi-regular grid: the PL list (two octets an entry)
// after `nv` vertical coordinates, or no list when pv_pl is 255.
std::vector<std::uint8_t> reduced_gds(std::uint16_t ni, std::uint16_t nj, int la1, int lo1, int la2, int lo2, int dj,
                                      std::uint8_t scan, const std::vector<std::uint16_t>& pl, std::uint8_t nv = 0,
                                      std::uint8_t pv_pl = 33) {
  // The -1 writes Di as missing, since rows of different lengths share no single step.
  auto g = latlon_gds(ni, nj, la1, lo1, la2, lo2, -1, dj, scan);
  g[3] = nv;
  // The octet number counts from 1, so 33 is the first octet after the 32 fixed ones. 255 says
  // there is no list.
  g[4] = pv_pl;
  // Each vertical coordinate takes 4 octets and comes before the row list.
  g.resize(g.size() + 4 * std::size_t{nv}, 0);
  for (std::uint16_t n : pl) put_be(g, n, 2);
  // latlon_gds wrote a length of 32, which has to be replaced once the lists are on: 3 vertical
  // coordinates and 2 rows give 32 + 12 + 4 = 48.
  g[0] = static_cast<std::uint8_t>(g.size() >> 16), g[1] = static_cast<std::uint8_t>(g.size() >> 8);
  g[2] = static_cast<std::uint8_t>(g.size());
  return g;
}

// A message whose point count the decoder cannot know is refused, never
// read as an empty field or as a grid of 65535-point rows.
TEST(Grib1Values, PointCountsThatCannotBeKnown) {
  auto mercator = latlon_gds(4, 3, 0, 0, 2000, 3000, 1000, 1000, 0x40);
  mercator[5] = 1;
  // The packed row shows that the data is not used to guess a count when a grid section is present
  // but incomplete. In the last row two rows need 4 octets of list and the section has 2, so the
  // list counts as absent.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string values, coordinates;
  } cases[] = {
      {"constant field without a GDS", message({pds(0), bds(0, 0x41500000, 0, {})}),
       "Unpack error: GRIB1 constant field (0 bits per value) without a Grid Description Section; its point count "
       "cannot be known",
       "Parse error: Cannot generate coordinates: no Grid Description Section (GDS) present"},
      {"constant field on a Mercator grid", message({pds(0x80), mercator, bds(0, 0x41500000, 0, {})}),
       "Unpack error: GRIB1 grid description type 1 is not one this decoder reads; the message's point count cannot "
       "be known",
       "Unpack error: Grid coordinate generation not supported for data representation type 1"},
      {"quasi-regular grid without its PL list",
       message(
           {pds(0x80), reduced_gds(0xFFFF, 2, 1000, 0, 0, 30000, 1000, 0x00, {}, 0, 255), bds(0, 0x41500000, 0, {})}),
       "Unpack error: GRIB1 quasi-regular grid (Ni or Nj all ones) carries no PL list; its point count cannot be "
       "known",
       "Unpack error: GRIB1 quasi-regular grid (Ni or Nj all ones) carries no PL list; its points cannot be placed"},
      {"packed field on a quasi-regular grid without its PL list",
       message({pds(0x80), reduced_gds(0xFFFF, 2, 1000, 0, 0, 30000, 1000, 0x00, {}, 0, 255),
                bds(0, 0x41500000, 8, {1, 2, 3})}),
       "Unpack error: GRIB1 quasi-regular grid (Ni or Nj all ones) carries no PL list; its point count cannot be "
       "known",
       "Unpack error: GRIB1 quasi-regular grid (Ni or Nj all ones) carries no PL list; its points cannot be placed"},
      {"PL list past the GDS",
       message({pds(0x80), reduced_gds(0xFFFF, 2, 1000, 0, 0, 30000, 1000, 0x00, {1}), bds(0, 0x41500000, 0, {})}),
       "Unpack error: GRIB1 quasi-regular grid (Ni or Nj all ones) carries no PL list; its point count cannot be "
       "known",
       "Unpack error: GRIB1 quasi-regular grid (Ni or Nj all ones) carries no PL list; its points cannot be placed"},
  };
  for (const auto& c : cases) {
    const auto [values, coordinates] = values_and_coordinates(c.bytes);
    EXPECT_EQ(values, c.values) << c.what;
    EXPECT_EQ(coordinates, c.coordinates) << c.what;
  }
}

// Row r of a quasi-regular grid holds pl[r] points from Lo1 to Lo2, 360 /
// pl[r] apart when the rows go round the globe; the PL list follows the
// vertical coordinates when there are any.
TEST(Grib1Coordinates, QuasiRegularRows) {
  // Wraps the grid section in a message with a constant field, which unpacks for any point count,
  // and returns the coordinates. A refused grid gives an empty vector and, if asked for, the error
  // text.
  auto pairs = [](const std::vector<std::uint8_t>& gds, std::string* error = nullptr) {
    const auto bytes = message({pds(0x80), gds, bds(0, 0x41500000, 0, {})});
    auto m = parse_grib1_message(bytes, bytes.size());
    EXPECT_TRUE(m);
    auto c = grib1_grid_coordinates(m->front());
    if (!c && error) *error = c.error().message();
    auto v = unpack_grib1_values(m->front());
    // Whenever coordinates exist, the values must exist too and be equally many, or callers could
    // not pair them up.
    EXPECT_TRUE(!c || (v && v->size() == c->size()));
    return c ? *c : std::vector<LatLon>{};
  };
  // The first row has 1 point at Lo1; the second spreads 4 points from 0 to 30, so 30 / 3 = 10
  // apart.
  EXPECT_EQ(pairs(reduced_gds(0xFFFF, 2, 1000, 0, 0, 30000, 1000, 0x00, {1, 4})),
            (std::vector<LatLon>{{1, 0}, {0, 0}, {0, 10}, {0, 20}, {0, 30}}));
  // Three vertical coordinates move the list 12 octets on; the same points must come out.
  EXPECT_EQ(pairs(reduced_gds(0xFFFF, 2, 1000, 0, 0, 30000, 1000, 0x00, {1, 4}, 3)),
            (std::vector<LatLon>{{1, 0}, {0, 0}, {0, 10}, {0, 20}, {0, 30}}));
  // Rows running west, and rows going round the globe.
  EXPECT_EQ(pairs(reduced_gds(0xFFFF, 1, 0, 30000, 0, 0, 1000, 0x80, {4})),
            (std::vector<LatLon>{{0, 30}, {0, 20}, {0, 10}, {0, 0}}));
  // Rows round the globe divide the full circle: 360 / 4 = 90, and 360 / 2 = 180. The row of two
  // therefore stops at 180 and does not stretch to Lo2 = 270.
  EXPECT_EQ(pairs(reduced_gds(0xFFFF, 2, 1000, 0, 0, 270000, 1000, 0x00, {4, 2})),
            (std::vector<LatLon>{{1, 0}, {1, 90}, {1, 180}, {1, 270}, {0, 0}, {0, 180}}));
  // Rows of no points place none.
  EXPECT_EQ(pairs(reduced_gds(0xFFFF, 3, 2000, 0, 0, 30000, 1000, 0x00, {0, 2, 0})),
            (std::vector<LatLon>{{1, 0}, {1, 30}}));
  std::string e;
  pairs(reduced_gds(3, 0xFFFF, 1000, 0, 0, 30000, 1000, 0x00, {1, 2, 3}), &e);
  EXPECT_EQ(e,
            "Unpack error: GRIB1 quasi-regular grid of columns of varying length (Nj all ones); its points cannot "
            "be placed");
  const auto columns =
      message({pds(0x80), reduced_gds(3, 0xFFFF, 1000, 0, 0, 30000, 1000, 0x00, {1, 2, 3}), bds(0, 0x41500000, 0, {})});
  auto m = parse_grib1_message(columns, columns.size());
  ASSERT_TRUE(m);
  // Columns of varying length cannot be placed, yet their count is known from the list: 1 + 2 + 3
  // = 6.
  EXPECT_EQ(grib1_point_count(m->front()), 6u);
  const auto bytes =
      message({pds(0x80), reduced_gds(0xFFFF, 2, 1000, 0, 0, 30000, 1000, 0x00, {1, 4}), bds(0, 0x41500000, 0, {})});
  m = parse_grib1_message(bytes, bytes.size());
  ASSERT_TRUE(m);
  // This grid has coordinates, but its rows have different longitudes, so no one list of columns
  // could describe it.
  EXPECT_EQ(grib1_grid_axes(m->front()).error().message(),
            "Unpack error: GRIB1 grid axes exist only for regular latitude/longitude grids, not for a quasi-regular "
            "grid (Ni or Nj all ones)");
}

// Parses a bare grid section and generates its coordinates, without a message or data section, so
// no check of the data's size takes part. The error text is written only when the coordinates are
// refused; on success the string keeps what it held.
std::vector<LatLon> coords(const std::vector<std::uint8_t>& gds_bytes, std::string* error = nullptr) {
  auto g = parse_grib1_gds(gds_bytes, gds_bytes.size(), 0);
  EXPECT_TRUE(g) << (g ? "" : g.error().message());
  auto c = grib1_grid_latlon(*g);
  if (!c) {
    if (error) *error = c.error().message();
    return {};
  }
  return *c;
}

// A stored Di that does not reach Lo2 over the row (it is rounded to whole
// millidegrees) gives way to the step of the endpoints and the point count;
// one that agrees within 0.002 degrees, or endpoints that span nothing, keep it.
TEST(Grib1Coordinates, LongitudeIncrementFollowsTheEndpoints) {
  struct Case {
    std::uint64_t points;
    double lo1, lo2, di;
    bool negative;
    double step;
  };
  // In the first row 4319 steps of 0.083 reach only 358.477, far from 359.917, so the step is
  // recomputed. In the row of three points 2 * 0.083 = 0.166 lies 0.001 from the endpoint, so the
  // stored step stays. A Lo2 of -1 is taken as 359, which 359 steps of 1 reach exactly.
  const Case cases[] = {
      {4320, 0, 359.917, 0.083, false, 359.917 / 4319},  // 1/12 degree, global
      {4320, 359.917, 0, 0.083, true, -359.917 / 4319},
      {1201, -10, 90, 0.083, false, 100.0 / 1200},
      {360, 0, 359, 1, false, 1},
      {360, 0, -1, 1, false, 1},           // Lo2 written west of Lo1: the row wraps
      {3, 0, 0.167, 0.083, false, 0.083},  // within the endpoint precision
      {360, 0, 0, 1, false, 1},            // the endpoints span nothing
  };
  for (const auto& c : cases) {
    auto step = grib1_longitude_increment(c.points, c.lo1, c.lo2, c.di, c.negative);
    ASSERT_TRUE(step) << c.points << " " << c.lo2;
    // The tolerance is far below the gap between 0.083 and the recomputed step, so the two cannot
    // be confused.
    EXPECT_NEAR(*step, c.step, 1e-12) << c.points << " " << c.lo2;
  }
  auto twelfth = coords(latlon_gds(4320, 2, 0, 0, -83, 359917, 83, 83, 0x00));
  ASSERT_EQ(twelfth.size(), 8640u);
  // Index 4319 is the last point of the first row, where an error in the step would have added up
  // over the whole row.
  EXPECT_NEAR(twelfth[4319].second, 359.917, 1e-9);
  EXPECT_NEAR(twelfth.back().second, 359.917, 1e-9);
}

TEST(Grib1Coordinates, LatLonEdgeCases) {
  auto global = coords(latlon_gds(360, 181, 90000, 0, -90000, 359000, 1000, 1000, 0x00));
  ASSERT_EQ(global.size(), 65160u);
  EXPECT_EQ(global[0], (LatLon{90, 0}));
  EXPECT_EQ(global[1], (LatLon{90, 1}));
  EXPECT_EQ(global[360], (LatLon{89, 0}));
  EXPECT_EQ(global.back(), (LatLon{-90, 359}));
  // With both steps missing they follow from the endpoints: 359 / 359 and 180 / 180, both 1
  // degree.
  auto missing_steps = coords(latlon_gds(360, 181, 90000, 0, -90000, 359000, -1, -1, 0x00));
  EXPECT_EQ(missing_steps, global);
  std::string e;
  // 0x48 is the valid northward bit 0x40 plus the reserved bit 0x08.
  coords(latlon_gds(2, 2, 0, 0, 1000, 1000, 1000, 1000, 0x48), &e);
  EXPECT_EQ(e, "Unpack error: GRIB1 scanning mode 0x48 sets reserved bit(s) 0x08");
  // La2 lies north of La1, but without bit 0x40 the rows run south. The same grid with 0x40 is
  // accepted below, with 2 * 11 points.
  coords(latlon_gds(2, 11, 0, 0, 10000, 1000, 1000, 1000, 0x00), &e);
  EXPECT_EQ(e, "Unpack error: GRIB1 latitude endpoints La1=0, La2=10 disagree with negative j scanning");
  EXPECT_EQ(coords(latlon_gds(2, 11, 0, 0, 10000, 1000, 1000, 1000, 0x40)).size(), 22u);
  coords(latlon_gds(3, 1, 0, 10000, 0, 10000, -1, -1, 0x00), &e);
  EXPECT_EQ(e, "Unpack error: GRIB1 Di is missing and equal Lo1/Lo2 cannot determine a nonzero longitude increment");
  // Going west from 10 to 350 covers 20 degrees, so the step is -10. Longitudes are not wrapped
  // back into 0 to 360: the last one is -10, not 350.
  auto west = coords(latlon_gds(3, 1, 0, 10000, 0, 350000, -1, -1, 0x80));
  EXPECT_EQ(west[1].second, 0.0);
  EXPECT_EQ(west[2].second, -10.0);
  // Going east between the same endpoints covers 340 degrees, hence steps of 170.
  auto east = coords(latlon_gds(3, 1, 0, 10000, 0, 350000, -1, -1, 0x00));
  EXPECT_EQ(east[1].second, 180.0);
  EXPECT_EQ(east[2].second, 350.0);
  // Bit 0x20 makes points run down the columns: index 1 is the next row, and index 3 starts the
  // second column after the 3 rows of the first.
  auto jcons = coords(latlon_gds(2, 3, 2000, 0, 0, 1000, 1000, 1000, 0x20));
  EXPECT_EQ(jcons[1], (LatLon{1, 0}));
  EXPECT_EQ(jcons[3], (LatLon{2, 1}));
  // Two steps of 1.5 south from 2 end at -1, not at the stored La2 of 0.
  coords(latlon_gds(2, 3, 2000, 0, 0, 1000, 1000, 1500, 0x00), &e);
  EXPECT_EQ(e, "Unpack error: regular lat/lon La1=2, La2=0, Nj=3, Dj=1.5 are inconsistent; expected La2=-1");
}

// A Gaussian grid of a few rows declaring the most parallels the format can
// (N = 65535) is answered at once: only the roots near its rows are found,
// not all 131070 of them (which took minutes).
// The axes hold the latitude of every row and the longitude of every column
// that the pairs carry, in any scanning order, and refuse what the pairs
// refuse with the same text.
TEST(Grib1Coordinates, AxesMatchThePairs) {
  for (const std::uint8_t scan : {0x00, 0x40, 0x80, 0x20, 0xC0}) {
    // The endpoints are swapped along with the scanning bits, here for latitude and below for
    // longitude, because a grid whose endpoints disagree with its scan is refused.
    const int la1 = scan & 0x40 ? -2000 : 2000, la2 = -la1;
    const auto bytes =
        message({pds(0x80), latlon_gds(5, 3, la1, 10000, la2, scan & 0x80 ? 6000 : 14000, 1000, 2000, scan),
                 bds(0, 0x41500000, 0, {})});
    auto m = parse_grib1_message(bytes, bytes.size());
    ASSERT_TRUE(m);
    auto pairs = grib1_grid_coordinates(m->front());
    auto axes = grib1_grid_axes(m->front());
    ASSERT_TRUE(pairs) << pairs.error().message();
    ASSERT_TRUE(axes) << axes.error().message();
    ASSERT_EQ(axes->latitudes.size(), 3u);
    ASSERT_EQ(axes->longitudes.size(), 5u);
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t i = 0; i < 5; ++i) {
        // The axes are in scanning order too, so only the nesting of the loops depends on the
        // mode: with 0x20 the row index runs fastest.
        const std::size_t k = scan & 0x20 ? i * 3 + j : j * 5 + i;
        EXPECT_EQ((*pairs)[k], (LatLon{axes->latitudes[j], axes->longitudes[i]})) << int{scan} << " " << k;
      }
  }
  // The two messages are refused for different reasons, one for too little data and one for a
  // reserved scanning bit. The axes must go through both checks as the pairs do.
  const auto huge = latlon_gds(10000, 10000, 0, 0, -9999, 9999, 1, 1, 0x00);
  for (const auto& bytes :
       {message({pds(0x80), huge, bds(0, 0, 8, {1, 2, 3, 4})}),
        message({pds(0x80), latlon_gds(2, 2, 0, 0, 1000, 1000, 1000, 1000, 0x48), bds(0, 0x41500000, 0, {})})}) {
    auto m = parse_grib1_message(bytes, bytes.size());
    ASSERT_TRUE(m);
    auto pairs = grib1_grid_coordinates(m->front());
    auto axes = grib1_grid_axes(m->front());
    ASSERT_FALSE(pairs);
    ASSERT_FALSE(axes);
    EXPECT_EQ(axes.error().message(), pairs.error().message());
  }
}

TEST(Grib1Coordinates, GaussianWindowOfManyParallels) {
  // One column and two rows, with latitudes about one row spacing apart: 90 / 65535 is roughly
  // 0.00137 degrees.
  auto gauss = latlon_gds(1, 2, 35264, 0, 35263, 0, 1000, 0, 0x00);
  gauss[5] = 4;
  gauss[25] = 0xFF, gauss[26] = 0xFF;  // N = 65535
  std::string e;
  auto g = coords(gauss, &e);
  ASSERT_EQ(g.size(), 2u) << e;
  // The results are computed Gaussian latitudes, not the stored endpoints, which are rounded to
  // millidegrees; hence the loose tolerance. The spacing is checked more tightly below, so that
  // two neighbouring parallels must have been found.
  EXPECT_NEAR(g[0].first, 35.264, 0.002);
  EXPECT_NEAR(g[1].first, 35.263, 0.002);
  EXPECT_GT(g[0].first, g[1].first);
  EXPECT_NEAR(g[0].first - g[1].first, 90.0 / 65535, 1e-5);
  // South first.
  auto south = latlon_gds(1, 2, -35264, 0, -35263, 0, 1000, 0, 0x40);
  south[5] = 4;
  south[25] = 0xFF, south[26] = 0xFF;
  g = coords(south, &e);
  ASSERT_EQ(g.size(), 2u) << e;
  EXPECT_LT(g[0].first, g[1].first);
}

TEST(Grib1Coordinates, GaussianAndProjections) {
  auto gauss = latlon_gds(1, 2, 35264, 0, -35264, 0, 1000, 0, 0x00);
  gauss[5] = 4;
  // With N = 1 the two parallels are the roots of the Legendre polynomial of degree 2, at plus and
  // minus asin(1 / sqrt(3)), about 35.264389683 degrees.
  gauss[25] = 0, gauss[26] = 1;  // N = 1
  auto g = coords(gauss);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_NEAR(g[0].first, 35.264389683, 1e-9);
  EXPECT_NEAR(g[1].first, -35.264389683, 1e-9);
  auto far = gauss;
  // 0x0089C3 is 35267 millidegrees.
  far[10] = 0, far[11] = 0x89, far[12] = 0xC3;  // 35.267: 0.003 away
  std::string e;
  coords(far, &e);
  // Only the start of the text is compared, which leaves the last digits of the printed latitude
  // open.
  EXPECT_EQ(e.rfind("Unpack error: Gaussian La1=35.267 does not match an N=1 latitude (nearest is 35.26438968", 0), 0u);
  // Lambert conformal: Latin1 30, Latin2 60, LoV -100, first point (30, -100).
  std::vector<std::uint8_t> lam;
  put_be(lam, 40, 3);
  lam.push_back(0), lam.push_back(255), lam.push_back(3);
  // One column of 101 rows starting on the LoV meridian: 100 steps of 10000 m run due north, so
  // the longitude must stay at -100 while the latitude grows.
  put_be(lam, 1, 2);
  put_be(lam, 101, 2);
  // Takes the target as a parameter because both projection sections below are written with it. It
  // serves for angles in millidegrees and for grid lengths in metres.
  auto s24 = [](std::vector<std::uint8_t>& g2, int v) {
    put_be(g2, v < 0 ? (0x800000u | static_cast<unsigned>(-v)) : static_cast<unsigned>(v), 3);
  };
  s24(lam, 30000);
  s24(lam, -100000);
  lam.push_back(0);
  s24(lam, -100000);
  s24(lam, 10000);
  s24(lam, 10000);
  lam.push_back(0);
  lam.push_back(0x40);
  s24(lam, 30000);
  s24(lam, 60000);
  s24(lam, 0);
  s24(lam, 0);
  auto l = coords(lam);
  ASSERT_EQ(l.size(), 101u);
  EXPECT_NEAR(l[0].first, 30.0, 1e-9);
  EXPECT_NEAR(l[100].first, 39.14474783, 1e-7);
  EXPECT_NEAR(l[100].second, -100.0, 1e-9);
  // Polar stereographic, north pole, LoV -105, first point (60, -105).
  std::vector<std::uint8_t> ps;
  // The same kind of column for grid type 5, again along the LoV meridian and running north
  // through scanning mode 0x40.
  put_be(ps, 32, 3);
  ps.push_back(0), ps.push_back(255), ps.push_back(5);
  put_be(ps, 1, 2);
  put_be(ps, 101, 2);
  s24(ps, 60000);
  s24(ps, -105000);
  ps.push_back(0);
  s24(ps, -105000);
  s24(ps, 10000);
  s24(ps, 10000);
  ps.push_back(0);
  ps.push_back(0x40);
  ps.resize(32, 0);
  auto p = coords(ps);
  EXPECT_NEAR(p[0].first, 60.0, 1e-9);
  EXPECT_NEAR(p[0].second, -105.0, 1e-9);
  EXPECT_NEAR(p[100].first, 69.17196033, 1e-7);
  // South pole: the first point maps back to itself.
  ps[26] = 0x80;
  ps[10] = 0x80 | ps[10];
  auto south = coords(ps);
  EXPECT_NEAR(south[0].first, -60.0, 1e-9);
  EXPECT_NEAR(south[0].second, -105.0, 1e-9);
}

}  // namespace
}  // namespace packel

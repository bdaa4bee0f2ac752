// GRIB2 envelopes, section order, templates and parameter names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "packel/grib2.hpp"
#include "packel/names.hpp"
#include "packel/unpack.hpp"
#include "test_support/files.hpp"
#include "test_util.hpp"

namespace packel {
namespace {

using namespace packel::test;

// Folds both outcomes into one string, so a table can list good and broken input side by side.
// "ok" covers an empty buffer too, which parses to no messages.
std::string parse_error(const std::vector<std::uint8_t>& bytes) {
  auto r = parse_grib2_messages(bytes);
  if (r) return "ok";
  return r.error().message();
}

// A complete one-field envelope over a 4 x 3 grid of 8-bit simple packing.
std::vector<Section> field_sections() {
  // Three numbers must agree here: 4 x 3 grid points, 12 values declared in Section 5, and 12
  // payload octets at 8 bits each. Changing one alone makes the field inconsistent.
  return {section1(),       section3_latlon(4, 3),
          section4_basic(), section5_simple(12, 0, 1.0f, 0, 0, 8),
          section6_none(),  section7(std::vector<std::uint8_t>(12, 7))};
}

TEST(Grib2Envelope, ErrorTable) {
  const auto good = envelope(field_sections());
  auto with_stray = good;
  // An envelope needs at least 20 octets, 16 for the indicator and 4 for "7777". 19 zeros fall one
  // short, and the expected text shows that length is checked before the "GRIB" magic.
  with_stray.insert(with_stray.end(), 19, 0);
  auto bad_magic = good;
  bad_magic[0] = 'X';
  auto short_len = good;
  // The total length is a big-endian number in octets 9 to 16, so index 15 is its lowest octet.
  // Clearing the seven above it makes the length exactly 19.
  short_len[15] = 19;
  for (int i = 8; i < 15; ++i) short_len[i] = 0;
  auto huge_len = good;
  huge_len.insert(huge_len.end(), good.begin(), good.end());
  // The second envelope gets the oversized length, not the first. At offset 0 the largest 64-bit
  // length still adds up without overflow; only a start beyond 0 makes offset plus length wrap.
  for (std::size_t i = 8; i < 16; ++i) huge_len[good.size() + i] = 0xFF;
  auto long_len = good;
  // One more than the real size. Writing a single octet is enough because this envelope is shorter
  // than 255 octets.
  long_len[15] = static_cast<std::uint8_t>(good.size() + 1);
  auto no_end = good;
  // The marker becomes "7778" while the length stays right, so the parser gets as far as looking
  // at the declared end.
  no_end[no_end.size() - 1] = '8';
  auto edition1 = good;
  edition1[7] = 1;
  auto doubled = good;
  doubled.insert(doubled.end(), good.begin(), good.end());
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"empty", {}, "ok"},
      {"good", good, "ok"},
      {"two envelopes", doubled, "ok"},
      {"stray bytes", with_stray, "Parse error: truncated GRIB2 envelope at byte " + std::to_string(good.size())},
      {"short buffer", std::vector<std::uint8_t>(good.begin(), good.begin() + 10),
       "Parse error: truncated GRIB2 envelope at byte 0"},
      {"not GRIB", bad_magic, "Parse error: non-GRIB bytes at envelope boundary 0"},
      {"length below 20", short_len, "Parse error: GRIB2 envelope length 19 is below the 20-byte minimum"},
      {"length overflow", huge_len, "Parse error: GRIB2 envelope length overflows file offset"},
      {"length past end", long_len,
       "Parse error: GRIB2 envelope ending at " + std::to_string(good.size() + 1) + " exceeds file length " +
           std::to_string(good.size())},
      {"no 7777", no_end, "Parse error: GRIB2 envelope at 0 lacks 7777 at its declared end"},
      {"edition 1", edition1, "Parse error: Unsupported GRIB edition: 1"},
  };
  // Checks with EXPECT, so one wrong text does not hide the results of the cases after it.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.bytes), c.text) << c.what;
  EXPECT_EQ(parse_grib2_messages(doubled)->size(), 2u);
}

TEST(Grib2Envelope, ListingWithoutData) {
  const auto good = envelope(field_sections());
  auto full = parse_grib2_messages(good);
  // With keep_data off the parser still walks and checks every section but leaves the payload out
  // of the message.
  auto listed = parse_grib2_messages(good, Grib2ParseOptions{.keep_data = false});
  ASSERT_TRUE(full && listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].data.empty());
  EXPECT_FALSE((*full)[0].data.empty());
  EXPECT_EQ((*listed)[0].grid, (*full)[0].grid);
  EXPECT_EQ((*listed)[0].product.parameter_number, (*full)[0].product.parameter_number);
  auto broken = good;
  // Listing is no looser than full parsing: a damaged end marker has to fail in this mode too.
  broken[good.size() - 1] = '8';
  EXPECT_FALSE(parse_grib2_messages(broken, Grib2ParseOptions{.keep_data = false}));
}

TEST(Grib2Envelope, SectionOrderTable) {
  // The sections are built once and rearranged, so each case differs from a good envelope only in
  // order or in the one section it replaces.
  const auto s1 = section1();
  const auto s3 = section3_latlon(4, 3);
  const auto s4 = section4_basic();
  const auto s5 = section5_simple(12, 0, 1.0f, 0, 0, 8);
  const auto s6 = section6_none();
  const auto s7 = section7(std::vector<std::uint8_t>(12, 7));
  const Section s2{2, {1, 2, 3}};
  const Section s8{8, {0}};
  const struct {
    const char* what;
    std::vector<Section> sections;
    // The accepted order is 1, an optional 2, then 3, 4, 5, 6, 7, with further fields starting
    // again at 4 under the same grid. Sections are judged as they arrive, so 1, 4, 3 is refused at
    // Section 4. An envelope that merely stops early is refused at its end.
    std::string text;
  } cases[] = {
      {"two fields", {s1, s3, s4, s5, s6, s7, s4, s5, s6, s7}, "ok"},
      {"local use", {s1, s2, s3, s4, s5, s6, s7}, "ok"},
      {"only section 1", {s1}, "Parse error: GRIB2 envelope is missing required Sections 1/3/4/5/6/7"},
      {"stops after 5", {s1, s3, s4, s5}, "Parse error: GRIB2 envelope is missing required Sections 1/3/4/5/6/7"},
      {"2 before 1", {s2, s1, s3, s4, s5, s6, s7}, "Parse error: Section 2 is out of order"},
      {"3 inside a field", {s1, s4, s3, s5, s6, s7}, "Parse error: Section 4 is missing a grid or interrupts a field"},
      {"3 between 4 and 5",
       {s1, s3, s4, s3, s5, s6, s7},
       "Parse error: Section 3 is missing Section 1 or interrupts a field"},
      {"duplicate 1", {s1, s1, s3, s4, s5, s6, s7}, "Parse error: Section 1 is duplicated or out of order"},
      {"5 without 4", {s1, s3, s5, s6, s7}, "Parse error: Section 5 must immediately follow Section 4"},
      {"6 without 5", {s1, s3, s4, s6, s7}, "Parse error: Section 6 must immediately follow Section 5"},
      {"7 without 6", {s1, s3, s4, s5, s7}, "Parse error: Section 7 must immediately follow Section 6"},
      {"section 8", {s1, s8}, "Parse error: unsupported or misplaced Section 8"},
      {"bad date", {section1(2023, 2, 29), s3, s4, s5, s6, s7}, "Parse error: Invalid date: 2023-2-29"},
      {"leap second", {section1(2024, 1, 1, 12, 0, 60), s3, s4, s5, s6, s7}, "Parse error: Invalid time: 12:0:60"},
      {"short section 1", {Section{1, {0, 0, 0}}}, "Parse error: Section 1 too short"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(envelope(c.sections)), c.text) << c.what;
  // Uses the first table entry, so "two fields" must stay at index 0.
  auto two = parse_grib2_messages(envelope(cases[0].sections));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  // The second field brings no Section 3 of its own and must carry the grid of the first.
  EXPECT_TRUE((*two)[0].grid == (*two)[1].grid);
}

TEST(Grib2Envelope, SectionHeaderFaults) {
  auto bytes = envelope(field_sections());
  // Section 1 starts at byte 16; give it a length running past the envelope.
  bytes[16 + 3] = 200;
  // Octets 17 to 20 hold the length of Section 1, and index 16 + 3 is the lowest of them. 200
  // octets from offset 16 would run past this envelope.
  EXPECT_EQ(parse_error(bytes), "Parse error: Invalid section 1 length: 200 at offset 16");
  auto tiny = envelope(field_sections());
  // A section header alone takes 5 octets, 4 of length and 1 of number. Accepting 4 would let the
  // parser step to a position inside the header.
  tiny[16 + 3] = 4;
  EXPECT_EQ(parse_error(tiny), "Parse error: Invalid section 1 length: 4 at offset 16");
  // "7777" at a section boundary before the end.
  auto early = envelope({section1(), Section{2, {}}});
  std::vector<std::uint8_t> marker = {'7', '7', '7', '7'};
  // Section 1 is 21 octets long, so 16 + 21 is the boundary just before Section 2.
  early.insert(early.begin() + 16 + 21, marker.begin(), marker.end());
  // The total length has to grow with the 4 inserted octets; otherwise the check of the envelope's
  // end would fail first and the early marker would never be reached.
  early[15] = static_cast<std::uint8_t>(early.size());
  EXPECT_EQ(parse_error(early), "Parse error: Section 8 marker is not at the parsed envelope boundary");
  // A header cut short before the marker.
  // Section 2 claims two octets of the marker, leaving two bytes.
  auto cut = envelope({section1(), Section{2, {}}});
  // Section 2 is an empty section of 5 octets. A length of 7 swallows the first two octets of
  // "7777" and leaves 2, too few for another header.
  cut[16 + 21 + 3] = 7;
  EXPECT_EQ(parse_error(cut), "Parse error: Truncated section header");
}

TEST(Grib2Bitmap, LengthPaddingAndReuse) {
  // 10 points, 2 bitmap octets, 7 ones among the first 10.
  auto s3 = section3_latlon(5, 2);
  // The first octet, 0, says that a bitmap follows. 11101101 has 6 ones, and the first two bits of
  // the next octet, 01, add the seventh. The other 6 bits are padding and must be 0.
  const Section bm{6, {0, 0b11101101, 0b01000000}};
  auto s5 = section5_simple(7, 0, 0.0f, 0, 0, 8);
  auto ok = parse_grib2_messages(
      envelope({section1(), s3, section4_basic(), s5, bm, section7(std::vector<std::uint8_t>(7, 1))}));
  ASSERT_TRUE(ok) << ok.error().message();
  // The parsed bitmap has one entry per grid point; the 6 padding bits of its 16 are dropped.
  EXPECT_EQ(ok->front().bitmap->size(), 10u);
  // The eleventh bit is set, just past the 10 points, so the padding is no longer zero. The
  // payload is left empty because the bitmap is refused before its length matters.
  const Section padded{6, {0, 0b11101101, 0b01100000}};
  EXPECT_EQ(parse_error(envelope({section1(), s3, section4_basic(), s5, padded, section7({})})),
            "Parse error: Section 6 bitmap has invalid length/padding (16 bits); Section 3 declares 10");
  // One value more than the bitmap has ones: 8 declared against 7 present cells.
  auto s5_8 = section5_simple(8, 0, 0.0f, 0, 0, 8);
  EXPECT_EQ(parse_error(envelope({section1(), s3, section4_basic(), s5_8, bm, section7({})})),
            "Parse error: Section 6 bitmap has 7 present cells; Section 5 declares 8 values");
  // Indicator 254 takes over the bitmap of an earlier field in the envelope, and 255 says that
  // there is none.
  const Section reuse{6, {254}};
  const Section none{6, {255}};
  auto s5_10 = section5_simple(10, 0, 0.0f, 0, 0, 8);
  const auto payload7 = section7(std::vector<std::uint8_t>(7, 1));
  const auto payload10 = section7(std::vector<std::uint8_t>(10, 1));
  EXPECT_EQ(parse_error(
                envelope({section1(), s3, section4_basic(), s5, bm, payload7, section4_basic(), s5, reuse, payload7})),
            "ok");
  // The field before used 255, so no bitmap is remembered and 254 has nothing to refer to.
  EXPECT_EQ(parse_error(envelope(
                {section1(), s3, section4_basic(), s5_10, none, payload10, section4_basic(), s5, reuse, payload7})),
            "Parse error: Section 6 requests bitmap 254 without a previous bitmap");
  // The grid has the same 5 x 2 points but another scanning mode. The count would fit, yet the
  // bits would fall on other places, so reuse across the two is refused.
  auto s3_scan = section3_latlon(5, 2, 0x40);
  EXPECT_EQ(parse_error(envelope(
                {section1(), s3, section4_basic(), s5, bm, payload7, s3_scan, section4_basic(), s5, reuse, payload7})),
            "Parse error: Section 6 bitmap 254 crosses an incompatible Section 3 grid");
  EXPECT_EQ(parse_error(envelope({section1(), s3, section4_basic(), s5, Section{6, {7}}, payload7})),
            "Parse error: unsupported Section 6 bitmap indicator 7");
  EXPECT_EQ(parse_error(envelope({section1(), s3, section4_basic(), s5, Section{6, {}}, payload7})),
            "Parse error: Section 6 too short");
  // Without a bitmap every grid point needs a value, so Section 5 must declare all 10.
  EXPECT_EQ(parse_error(envelope({section1(), s3, section4_basic(), s5_8, none, payload7})),
            "Parse error: Section 5 declares 8 values without a bitmap; Section 3 declares 10");
}

// Indexing then loading gives the fields parsing gives, and the same
// failure on a broken buffer.
void expect_index_matches_parse(const std::vector<std::uint8_t>& bytes, const std::string& what) {
  // Parses the buffer in one go and also indexes it, then compares the two routes field by field.
  // The ASSERT checks leave only this helper, so a calling loop goes on with its next buffer.
  auto parsed = parse_grib2_messages(bytes);
  auto indexed = index_grib2_messages(bytes);
  ASSERT_EQ(parsed.has_value(), indexed.has_value()) << what;
  // On a broken buffer both routes must give the same text, and there are no fields to compare.
  if (!parsed) {
    EXPECT_EQ(indexed.error().message(), parsed.error().message()) << what;
    return;
  }
  ASSERT_EQ(indexed->size(), parsed->size()) << what;
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const Grib2Message& want = (*parsed)[i];
    // An index entry carries the header alone. Bitmap and payload are filled in on loading, which
    // needs the same buffer that was indexed.
    EXPECT_FALSE((*indexed)[i].header.bitmap.has_value());
    EXPECT_TRUE((*indexed)[i].header.data.empty());
    const Grib2Message got = load_grib2_message(bytes, (*indexed)[i]);
    EXPECT_EQ(got.bitmap, want.bitmap) << what << " field " << i;
    EXPECT_EQ(got.data, want.data) << what << " field " << i;
    EXPECT_TRUE(got.grid == want.grid) << what << " field " << i;
    EXPECT_EQ(got.data_representation.drt, want.data_representation.drt);
    EXPECT_EQ(got.product.parameter_number, want.product.parameter_number);
    auto a = unpack_grib2_values(got), b = unpack_grib2_values(want);
    // Unpacking may fail on a damaged payload; both routes must then fail alike.
    ASSERT_EQ(a.has_value(), b.has_value()) << what << " field " << i;
    if (a) {
      // Comparing bytes makes a NaN equal to the same NaN, which == would not, and tells 0.0 from
      // -0.0.
      EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size() * sizeof(double)), 0) << what << " field " << i;
    }
  }
}

TEST(Grib2Index, LoadsWhatParsingGives) {
  auto s3 = section3_latlon(5, 2);
  const Section bm{6, {0, 0b11101101, 0b01000000}};
  const Section reuse{6, {254}};
  const Section none{6, {255}};
  auto s5 = section5_simple(7, 0, 0.0f, 0, 0, 8);
  auto s5_10 = section5_simple(10, 0, 0.0f, 0, 0, 8);
  // Seven different values, so a payload loaded from the wrong place shows up; the other payload
  // is all nines.
  const auto payload7 = section7(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7});
  const auto payload10 = section7(std::vector<std::uint8_t>(10, 9));
  // Own bitmap, remembered bitmap, no bitmap, then a fresh bitmap; and the
  // failures of a remembered bitmap that is not there.
  const auto fields =
      envelope({section1(), s3, section4_basic(), s5, bm, payload7, section4_basic(), s5, reuse, payload7,
                section4_basic(), s5_10, none, payload10, section4_basic(), s5, bm, payload7});
  // The second copy starts beyond offset 0, so positions in the index must count from the start of
  // the buffer and not from the start of the envelope.
  auto two = fields;
  two.insert(two.end(), fields.begin(), fields.end());
  expect_index_matches_parse(two, "bitmaps");
  expect_index_matches_parse(
      envelope({section1(), s3, section4_basic(), s5_10, none, payload10, section4_basic(), s5, reuse, payload7}),
      "254 after 255");
  for (const char* name : {"simple_bitmap.grib2", "spatial_b12.grib2", "jpeg_b16.grib2", "ccsds_b12.grib2",
                           "ccsds_bitmap.grib2", "complex_bitmap.grib2", "png_b16.grib2", "grid_lambert.grib2"}) {
    const auto bytes = test_support::read_u8(data_path(name));
    // An empty buffer parses and indexes to nothing on both routes, so an empty file would pass
    // unnoticed.
    ASSERT_FALSE(bytes.empty()) << name;
    expect_index_matches_parse(bytes, name);
    // Offsets 0, 7, 14 and so on are inverted one at a time, each in a fresh copy. Some flips
    // break the envelope, others only change a field or a value, and both routes have to agree
    // either way.
    for (std::size_t i = 0; i < bytes.size(); i += 7) {
      auto flipped = bytes;
      flipped[i] ^= 0xFF;
      expect_index_matches_parse(flipped, std::string(name) + " flipped at " + std::to_string(i));
    }
  }
}

// Takes the section from octet 6 on and puts the header in front; the length written counts the 5
// header octets too. Octet n of the section is therefore body[n - 6], the form used in the tests
// below.
Grib2Grid grid_of(std::vector<std::uint8_t> body) {
  std::vector<std::uint8_t> sec;
  put_be(sec, body.size() + 5, 4);
  sec.push_back(3);
  sec.insert(sec.end(), body.begin(), body.end());
  auto g = read_grid_section(sec);
  EXPECT_TRUE(g) << (g ? "" : g.error().message());
  // A refused section is recorded as a failure and an empty grid returned, so the caller can carry
  // on without touching a missing result.
  return g ? *g : Grib2Grid{};
}

std::string grid_error(std::size_t length, std::uint16_t gdt) {
  std::vector<std::uint8_t> sec(length, 0);
  // Writes only the lowest length octet, so length must stay below 256.
  sec[3] = static_cast<std::uint8_t>(length);
  sec[4] = 3;
  // A section shorter than 14 octets has no room for the template number, which sits in octets 13
  // and 14.
  if (length >= 14) {
    sec[12] = static_cast<std::uint8_t>(gdt >> 8);
    sec[13] = static_cast<std::uint8_t>(gdt);
  }
  auto g = read_grid_section(sec);
  return g ? "ok" : g.error().message();
}

TEST(Grib2Templates, GridEdgeCases) {
  auto body = section3_latlon(4, 3).body;
  auto g = grid_of(body);
  // The section as built states no basic angle, so its La1 counts in millionths of a degree.
  EXPECT_DOUBLE_EQ(g.lat1, 50.0);
  // Basic angle 1 with 1000 subdivisions.
  body[39 - 6] = 0, body[42 - 6] = 1;
  body[43 - 6] = 0, body[44 - 6] = 0, body[45 - 6] = 0x03, body[46 - 6] = 0xE8;
  // 0xC350 is 50000. With a basic angle of 1 and 1000 subdivisions a unit is a thousandth of a
  // degree, so this is again 50.0 degrees and not 0.05.
  body[47 - 6] = 0, body[48 - 6] = 0, body[49 - 6] = 0xC3, body[50 - 6] = 0x50;
  EXPECT_DOUBLE_EQ(grid_of(body).lat1, 50.0);
  body = section3_latlon(4, 3).body;
  // GRIB2 stores negative numbers as a sign bit and a magnitude. 0x80000001 is therefore -1, a
  // millionth of a degree south; read as two's complement it would be a huge negative number.
  body[47 - 6] = 0x80, body[48 - 6] = 0, body[49 - 6] = 0, body[50 - 6] = 1;
  EXPECT_DOUBLE_EQ(grid_of(body).lat1, -0.000001);
  EXPECT_EQ(grid_error(80, 1), "Parse error: Section 3 template 1 (Rotated Lat/Lon) too short");
  // A rotated section first has to hold the fields it shares with template 0. 60 octets fail there
  // and name template 0, while 80 octets pass that stage and lack only part of the rotation.
  EXPECT_EQ(grid_error(60, 1), "Parse error: Section 3 template 0 too short");
  EXPECT_EQ(grid_error(13, 0), "Parse error: Section 3 too short");
  EXPECT_EQ(grid_error(71, 10), "Parse error: Section 3 template 10 (Mercator) too short");
  EXPECT_EQ(grid_error(64, 20), "Parse error: Section 3 template 20 (Polar Stereographic) too short");
  EXPECT_EQ(grid_error(80, 30), "Parse error: Section 3 template 30 too short");
  EXPECT_EQ(grid_error(71, 40), "Parse error: Section 3 template 40 (Gaussian) too short");
  EXPECT_EQ(grid_error(71, 90), "Parse error: Section 3 template 90 (Space View) too short");
  // 14 octets are just enough to read the template number, so the refusal moves from the section
  // as a whole to the template.
  EXPECT_EQ(grid_error(14, 0), "Parse error: Section 3 template 0 too short");
  // The unstructured grid: one row of all its points, whatever the length.
  for (std::size_t len : {35u, 40u}) {
    // Filled with 0xAB so that any octet read by mistake gives an odd number. Only the octets set
    // below may influence the result; 0x012C points are 300.
    std::vector<std::uint8_t> b(len - 5, 0xAB);
    b[6 - 6] = 0;
    b[7 - 6] = 0, b[8 - 6] = 0, b[9 - 6] = 0x01, b[10 - 6] = 0x2C;
    b[13 - 6] = 0, b[14 - 6] = 101;
    auto u = grid_of(b);
    EXPECT_EQ(u.gdt, 101);
    EXPECT_EQ(u.nx, 300u);
    EXPECT_EQ(u.ny, 1u);
  }
  // A number that names no grid definition template (reserved, local to a
  // centre without one of that number, or missing) is refused, as ecCodes
  // refuses it; a template of Code Table 3.1 that has no reader of its own
  // keeps its point counts.
  for (std::uint16_t gdt : {255, 256, 999, 32770, 65280, 65535}) {
    EXPECT_EQ(grid_error(72, gdt), "Unsupported grid definition template: " + std::to_string(gdt)) << gdt;
  }
  for (std::uint16_t gdt : {2, 12, 140, 204, 1000, 32769}) EXPECT_EQ(grid_error(72, gdt), "ok") << gdt;
}

TEST(Grib2Templates, GaussianDerivedValues) {
  // Builds a template 3.40 section with La1 at 60 and La2 at 30 degrees. The length parameter
  // decides how many octets are left for a list of row lengths behind the fixed 72.
  auto make = [](std::uint32_t n_par, std::uint32_t ny, std::uint32_t nx, std::size_t length) {
    std::vector<std::uint8_t> b(length - 5, 0);
    auto set = [&b](int octet, std::uint64_t v, int n) {
      // Writes v big-endian into n octets starting at the given one: the first gets the highest
      // byte, the last the lowest.
      for (int i = 0; i < n; ++i) b[octet - 6 + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
    };
    set(14, 40, 1);
    set(31, nx, 4);
    set(35, ny, 4);
    set(47, 60000000, 4);
    set(56, 30000000, 4);
    set(68, n_par, 4);
    // Fills what lies beyond octet 72 with two-octet entries of 20; an odd octet at the end stays
    // 0.
    for (std::size_t o = 73; o + 1 <= length; o += 2) set(static_cast<int>(o), 20, 2);
    return b;
  };
  // One row has no spacing, and the result is 0 instead of a division by ny - 1 = 0.
  EXPECT_DOUBLE_EQ(grid_of(make(0, 1, 10, 72)).dy, 0.0);
  // Without N the spacing comes from the corners: (60 - 30) / 3 = 10.
  EXPECT_DOUBLE_EQ(grid_of(make(0, 4, 10, 72)).dy, 10.0);
  // With N given the spacing is 90 / 45 = 2, and the corners no longer count.
  EXPECT_DOUBLE_EQ(grid_of(make(45, 4, 10, 72)).dy, 2.0);
  // 100 rows need 200 octets behind the fixed 72. At 271 the last entry is cut in half, so no list
  // is kept at all, though the grid is still known to be reduced. At 272 the list is complete.
  auto r1 = grid_of(make(0, 100, 0xFFFFFFFF, 271));
  EXPECT_TRUE(r1.is_reduced);
  EXPECT_FALSE(r1.points_per_row.has_value());
  auto r2 = grid_of(make(0, 100, 0xFFFFFFFF, 272));
  ASSERT_TRUE(r2.points_per_row.has_value());
  EXPECT_EQ(r2.points_per_row->size(), 100u);
  EXPECT_EQ(r2.points_per_row->front(), 20u);
}

// The optional list of points per row (Ni all ones) or per column (Nj all
// ones) after templates 3.0, 3.1 and 3.40, its entries as wide as octet 11
// says (2 for 3.40 when octet 11 is 0).
TEST(Grib2Templates, QuasiRegularPointLists) {
  auto make = [](std::uint16_t gdt, std::uint32_t nx, std::uint32_t ny, std::uint8_t width,
                 const std::vector<std::uint32_t>& list, std::size_t tail_short = 0) {
    // The list starts right after the fixed part, which is 12 octets longer for template 3.1
    // because of the rotation.
    const std::size_t fixed = gdt == 1 ? 84 : 72;
    std::vector<std::uint8_t> b(fixed - 5, 0);
    auto set = [&b](int octet, std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) b[octet - 6 + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
    };
    set(11, width, 1);
    set(12, 1, 1);
    set(14, gdt, 1);
    set(31, nx, 4);
    set(35, ny, 4);
    // A width of 0 still writes two-octet entries. Template 3.40 reads them that way, while
    // template 3.0 takes a width of 0 to mean that there is no list.
    for (std::uint32_t v : list) put_be(b, v, width == 0 ? 2 : width);
    // Cuts octets off the end, so the last entry is incomplete while the header still announces a
    // full list.
    b.resize(b.size() - tail_short);
    return b;
  };
  using List = std::optional<std::vector<std::uint32_t>>;
  // A list that cannot be read is not an error: the grid parses, is marked reduced and has no
  // list. With both Ni and Nj all ones nothing says how many entries there are, so that case ends
  // the same way. The value 70000 does not fit in 2 octets and so proves that 4 are read.
  const struct {
    const char* what;
    std::vector<std::uint8_t> body;
    bool reduced, columns;
    List list;
  } cases[] = {
      {"3.40, 1-octet entries", make(40, 0xFFFFFFFF, 3, 1, {20, 27, 36}), true, false, List{{20, 27, 36}}},
      {"3.40, 2-octet entries", make(40, 0xFFFFFFFF, 3, 2, {20, 270, 36}), true, false, List{{20, 270, 36}}},
      {"3.40, octet 11 of 0", make(40, 0xFFFFFFFF, 3, 0, {20, 270, 36}), true, false, List{{20, 270, 36}}},
      {"3.40, 4-octet entries", make(40, 0xFFFFFFFF, 2, 4, {70000, 5}), true, false, List{{70000, 5}}},
      {"3.0, Ni all ones", make(0, 0xFFFFFFFF, 3, 2, {0, 156, 1000}), true, false, List{{0, 156, 1000}}},
      {"3.0, Nj all ones", make(0, 2, 0xFFFFFFFF, 2, {4, 5}), true, true, List{{4, 5}}},
      {"3.1, after the rotation", make(1, 0xFFFFFFFF, 2, 1, {7, 9}), true, false, List{{7, 9}}},
      {"3.0 without octet 11", make(0, 0xFFFFFFFF, 3, 0, {20, 27, 36}), true, false, std::nullopt},
      {"list past the section", make(0, 0xFFFFFFFF, 3, 2, {20, 27, 36}, 1), true, false, std::nullopt},
      {"both all ones", make(40, 0xFFFFFFFF, 0xFFFFFFFF, 2, {}), true, false, std::nullopt},
      {"regular", make(0, 4, 3, 2, {}), false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto g = grid_of(c.body);
    EXPECT_EQ(g.is_reduced, c.reduced);
    EXPECT_EQ(g.reduced_columns, c.columns);
    EXPECT_EQ(g.points_per_row, c.list);
  }
}

// Builds a zeroed Section 4 and parses it. Here the header is part of the vector, so octet n is
// s[n - 1]. The length must stay below 256, as only its lowest octet is written.
Result<Grib2Product> product_of(std::size_t length, std::uint16_t pdt, std::uint16_t nv = 0,
                                void (*edit)(std::vector<std::uint8_t>&) = nullptr) {
  std::vector<std::uint8_t> s(length, 0);
  s[3] = static_cast<std::uint8_t>(length);
  s[4] = 4;
  s[5] = static_cast<std::uint8_t>(nv >> 8), s[6] = static_cast<std::uint8_t>(nv);
  s[7] = static_cast<std::uint8_t>(pdt >> 8), s[8] = static_cast<std::uint8_t>(pdt);
  // Octet 29 is the type of the second fixed surface. Zero would be read as a surface type of its
  // own, so it is set to 255, no second surface.
  if (length >= 29) s[28] = 255;
  // The edit runs last and can therefore override anything set above, the header included.
  if (edit) edit(s);
  return read_product_section(s);
}

TEST(Grib2Templates, ProductEdgeCases) {
  // Template 4.0 takes 34 octets, so 33 cut off the last octet of the second surface.
  EXPECT_EQ(product_of(33, 0).error().message(),
            "Parse error: Section 4 template 0 is truncated before the second fixed surface");
  EXPECT_EQ(product_of(10, 0).error().message(), "Parse error: Section 4 too short");
  auto p8 = product_of(27, 8);
  ASSERT_TRUE(p8);
  // 27 octets are too few for the common fields, yet the section is accepted. The second surface
  // then reads as 255, not as 0 like the others.
  EXPECT_EQ(p8->second_level_type, 255);
  EXPECT_EQ(p8->parameter_category, 0);
  // Second surface 255: its value stays 0 whatever follows.
  auto p = product_of(34, 0, 0, [](std::vector<std::uint8_t>& s) { s[30] = 9, s[33] = 9; });
  EXPECT_EQ(p->second_level_value, 0.0);
  // Scale factor and scaled value all ones: no level.
  auto missing = product_of(34, 0, 0, [](std::vector<std::uint8_t>& s) {
    // Octet 24 is the scale factor and octets 25 to 28 the scaled value. All five at 0xFF mean
    // missing, reported by a flag while the level itself stays 0.
    for (int i = 23; i < 28; ++i) s[i] = 0xFF;
  });
  EXPECT_TRUE(missing->level_value_missing);
  EXPECT_EQ(missing->level_value, 0.0);
  auto scaled = product_of(34, 0, 0, [](std::vector<std::uint8_t>& s) {
    // Scale factor 2 with the value 57 gives 57 / 100 = 0.57.
    s[23] = 2;
    s[27] = 0x39;  // 57
  });
  EXPECT_DOUBLE_EQ(scaled->level_value, 0.57);
  auto negative_scale = product_of(34, 0, 0, [](std::vector<std::uint8_t>& s) {
    // 0x82 is -2 in sign and magnitude form, so the level is 5 * 100 = 500.
    s[23] = 0x82;
    s[27] = 5;
  });
  EXPECT_DOUBLE_EQ(negative_scale->level_value, 500.0);
  // Two coordinate values take 4 octets each as IEEE floats behind the 34 of the template, 42 in
  // all. One octet less is refused below instead of dropping the last value.
  auto nv2 = product_of(42, 0, 2, [](std::vector<std::uint8_t>& s) {
    s[34] = 0x3F, s[35] = 0x80;  // 1.0f
    s[38] = 0x40;                // 2.0f
  });
  ASSERT_TRUE(nv2);
  EXPECT_EQ(nv2->coordinate_values, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(product_of(41, 0, 2).error().message(),
            "Parse error: Section 4 declares 2 coordinate values but is 41 bytes; template 0 plus the coordinate "
            "tail needs 42");
  // The coordinate values follow the template, so their position depends on its length. Where that
  // length is not known the section is refused, since reading at a guessed place would give wrong
  // numbers.
  EXPECT_EQ(product_of(60, 8, 1).error().message(),
            "Parse error: Section 4 declares 1 coordinate values behind product definition template 8, whose fixed "
            "length is not modeled here; the coordinate tail cannot be located");
  auto bad_end = product_of(58, 8, 0, [](std::vector<std::uint8_t>& s) {
    // 0x07E7 is 2023, and 30 February does not exist.
    s[34] = 0x07, s[35] = 0xE7, s[36] = 2, s[37] = 30;  // 2023-02-30
    s[46] = 1, s[48] = 1, s[52] = 6;
  });
  ASSERT_TRUE(bad_end);
  // An impossible end date costs only the date itself. The section is accepted, and the process,
  // unit and length of the interval are still read from it.
  EXPECT_FALSE(bad_end->interval_end.has_value());
  EXPECT_EQ(bad_end->statistical_process, 1);
  EXPECT_EQ(bad_end->interval_time_unit, 1);
  EXPECT_EQ(bad_end->interval_length, 6u);
  auto member = product_of(37, 1, 0, [](std::vector<std::uint8_t>& s) { s[35] = 4, s[36] = 20; });
  EXPECT_EQ(member->member, 4);
  EXPECT_EQ(member->ensemble_size, 20);
  // Template 4.0 has no ensemble fields, so member must be absent, which is different from a
  // member number of 0.
  EXPECT_FALSE(product_of(34, 0)->member.has_value());
  auto prob = product_of(47, 5, 0, [](std::vector<std::uint8_t>& s) {
    // The lower limit has scale factor 0x81, which is -1, and the value 25, so it is 25 * 10 =
    // 250. The upper limit has a scale factor of 0xFF and is left out, not read as 0.
    s[37] = 0x81, s[41] = 25;  // lower limit 25 * 10^1
    s[42] = 0xFF;              // upper limit missing
  });
  EXPECT_DOUBLE_EQ(*prob->lower_limit, 250.0);
  EXPECT_FALSE(prob->upper_limit.has_value());
}

// The common fields of Section 4: at template 4.0's octets for every
// template that keeps them there (4.50, 4.52 and templates this decoder does
// not know among them) when the section holds 28 octets or more, all 0 in a
// shorter one; at its own octets for a template that keeps them elsewhere.
TEST(Grib2Templates, CommonProductFieldsByTemplate) {
  // Distinct values in octets 10 to 34; octet 25 also serves template 4.44.
  const auto fill = [](std::vector<std::uint8_t>& s) {
    // Octets 25 to 28 become 01 00 01 F4, that is 16777216 + 500 = 16777716, and the scale factor
    // in octet 24 stays 0. The second surface has type 106, scale factor 1 and value 15, so it
    // comes to 1.5.
    const std::pair<int, std::uint8_t> at[] = {{10, 2},    {11, 3},   {12, 4},   {13, 5}, {14, 6},
                                               {18, 1},    {22, 7},   {23, 100}, {25, 1}, {27, 0x01},
                                               {28, 0xF4}, {29, 106}, {30, 1},   {34, 15}};
    for (const auto& [octet, value] : at) {
      // Some cases are shorter than the last octet listed, so values beyond the end are skipped.
      if (static_cast<std::size_t>(octet) <= s.size()) s[static_cast<std::size_t>(octet - 1)] = value;
    }
  };
  struct Case {
    std::uint16_t pdt;
    std::size_t n;
    int category, generating, forecast_time, level_type;
    double level;
    int second_type;
  };
  // The lengths 27 and 28 sit on both sides of the limit: at 27 all common fields read 0, at 28
  // they are present but the second surface is still 255. Template 4.44 has its own layout, and
  // the same octets mean other fields there.
  const Case cases[] = {
      {50, 34, 2, 4, 7, 100, 16777716.0, 106},  // 25-28 hold 0x0101F4 + octet 25's 1 << 24
      {52, 40, 2, 4, 7, 100, 16777716.0, 106},
      {777, 34, 2, 4, 7, 100, 16777716.0, 106},
      {50, 28, 2, 4, 7, 100, 16777716.0, 255},
      {50, 27, 0, 0, 0, 0, 0.0, 255},
      {777, 20, 0, 0, 0, 0, 0.0, 255},
      {8, 27, 0, 0, 0, 0, 0.0, 255},
      {8, 60, 2, 4, 7, 100, 16777716.0, 106},
      {44, 40, 2, 1, 0, 15, 0.0, 255},  // its generating process is octet 25, its surface octet 34
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("template 4." + std::to_string(c.pdt) + ", " + std::to_string(c.n) + " octets");
    std::vector<std::uint8_t> s(c.n, 0);
    s[3] = static_cast<std::uint8_t>(c.n);
    s[4] = 4;
    s[7] = static_cast<std::uint8_t>(c.pdt >> 8), s[8] = static_cast<std::uint8_t>(c.pdt);
    fill(s);
    auto p = read_product_section(s);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->parameter_category, c.category);
    // Category and number are read together: 2 and 3 when the common fields are present, otherwise
    // both 0.
    EXPECT_EQ(p->parameter_number, c.category == 0 ? 0 : 3);
    EXPECT_EQ(p->generating_process, c.generating);
    EXPECT_EQ(p->forecast_time, static_cast<std::uint32_t>(c.forecast_time));
    EXPECT_EQ(p->level_type, c.level_type);
    EXPECT_DOUBLE_EQ(p->level_value, c.level);
    EXPECT_EQ(p->second_level_type, c.second_type);
    EXPECT_DOUBLE_EQ(p->second_level_value, c.second_type == 106 ? 1.5 : 0.0);
  }
}

// Every product template the decoder lays out, written by ecCodes with a
// distinct value in each Section 4 field; the decoder must read each field
// from the octet ecCodes writes it to, and leave the fields a template does
// not have at their defaults.
TEST(Grib2Templates, ProductFieldsMatchTheReferenceLibrary) {
  const auto bytes = test_support::read_u8(data_path("product_templates.grib2"));
  auto messages = parse_grib2_messages(bytes);
  ASSERT_TRUE(messages) << messages.error().message();
  // Each line describes one message, in the same order as in the GRIB file. It starts with the
  // template number, followed by name=value cells in which "-" marks a field the template does not
  // have.
  std::ifstream tsv(data_path("product_templates.tsv"));
  std::string line;
  std::size_t k = 0;
  for (; std::getline(tsv, line); ++k) {
    // Checked before the index is used, so a table with more lines than messages ends the test
    // here.
    ASSERT_LT(k, messages->size());
    std::map<std::string, std::string> want;
    std::istringstream cells(line);
    std::string cell;
    std::getline(cells, cell, '\t');
    const auto pdt = std::stoul(cell);
    while (std::getline(cells, cell, '\t')) want[cell.substr(0, cell.find('='))] = cell.substr(cell.find('=') + 1);
    const Grib2Product& p = (*messages)[k].product;
    SCOPED_TRACE("template 4." + std::to_string(pdt));
    EXPECT_EQ(p.pdt, pdt);
    // The fields differ in integer width; one cast turns them all into plain decimal text that can
    // be compared with the cells.
    auto text = [](auto v) { return std::to_string(static_cast<long long>(v)); };
    // An absent optional is written "-", the same sign the table uses, so presence and value are
    // checked in one comparison.
    auto opt = [&](const auto& v) { return v ? text(*v) : std::string("-"); };
    // Fields every template has, or that default to 0 when absent.
    const std::pair<const char*, long long> plain[] = {
        {"category", p.parameter_category},
        {"number", p.parameter_number},
        {"generating_process", p.generating_process},
        {"background_process", p.background_process},
        {"process_id", p.forecast_generating_process_id},
        {"time_unit", p.time_unit},
        {"forecast_time", p.forecast_time},
        {"level_type", p.level_type},
    };
    for (const auto& [name, got] : plain) {
      // at() throws on an unknown name, so a column missing from the table fails the test instead
      // of comparing with an empty text.
      const std::string w = want.at(name);
      EXPECT_EQ(text(got), w == "-" ? "0" : w) << name;
    }
    if (want.at("level_type") != "-") {
      // The table holds the scaled value and the scale factor as stored, and the level is the
      // first divided by ten to the second.
      EXPECT_DOUBLE_EQ(p.level_value,
                       std::stod(want.at("level_scaled")) / std::pow(10.0, std::stod(want.at("level_scale"))));
    }
    // The default of this field is 255 and not 0, so it cannot join the plain fields above.
    EXPECT_EQ(text(p.second_level_type), want.at("second_level_type") == "-" ? "255" : want.at("second_level_type"));
    if (want.at("second_level_type") != "-") {
      EXPECT_DOUBLE_EQ(p.second_level_value, std::stod(want.at("second_level_scaled")) /
                                                 std::pow(10.0, std::stod(want.at("second_level_scale"))));
    }
    const std::pair<const char*, std::string> optional[] = {
        {"ensemble_type", opt(p.ensemble_type)},
        {"member", opt(p.member)},
        {"ensemble_size", opt(p.ensemble_size)},
        {"derived_forecast", opt(p.derived_forecast)},
        {"percentile", opt(p.percentile)},
        {"probability_number", opt(p.probability_number)},
        {"probability_count", opt(p.probability_count)},
        {"probability_type", opt(p.probability_type)},
        {"statistical_process", opt(p.statistical_process)},
        {"interval_time_unit", opt(p.interval_time_unit)},
        {"interval_length", opt(p.interval_length)},
    };
    for (const auto& [name, got] : optional) EXPECT_EQ(got, want.at(name)) << name;
    EXPECT_EQ(p.interval_end ? text(p.interval_end->year) : "-", want.at("interval_year"));
    EXPECT_EQ(p.interval_end ? text(p.interval_end->day) : "-", want.at("interval_day"));
  }
  // The loop ends with the table, so messages left without a line are caught only by this
  // comparison.
  EXPECT_EQ(k, messages->size());
  // Keeps a table and a GRIB file that were both cut short from passing with little or nothing
  // compared.
  EXPECT_GE(k, 70U);
}

// Parses a Section 5 that is zero except for its length, its number, the template number in octets
// 10 and 11 and, where the section reaches it, octet 12. At least 11 octets are needed to hold the
// template number.
std::string representation_error(std::size_t length, std::uint16_t drt, std::uint8_t octet12 = 0) {
  std::vector<std::uint8_t> s(length, 0);
  s[3] = static_cast<std::uint8_t>(length);
  s[4] = 5;
  s[9] = static_cast<std::uint8_t>(drt >> 8), s[10] = static_cast<std::uint8_t>(drt);
  if (length >= 12) s[11] = octet12;
  auto d = read_data_representation_section(s);
  return d ? "ok" : d.error().message();
}

TEST(Grib2Templates, RepresentationTable) {
  // Templates that extend simple packing are checked in stages, and the text names the stage that
  // failed. Template 2 with 15 octets already lacks the simple part, with 46 only the complex
  // part. Template 3 with 47 octets has both and lacks the 2 octets of spatial differencing.
  const struct {
    std::size_t length;
    std::uint16_t drt;
    std::uint8_t octet12;
    const char* text;
  } cases[] = {
      {11, 0, 0, "Parse error: Section 5 too short"},
      {20, 0, 0, "Parse error: Section 5 simple packing too short"},
      {21, 0, 0, "ok"},
      {15, 2, 0, "Parse error: Section 5 simple packing too short"},
      {46, 2, 0, "Parse error: Section 5 complex packing too short"},
      {47, 3, 0, "Parse error: Section 5 complex+spatial too short"},
      {49, 3, 0, "ok"},
      {24, 42, 0, "Parse error: Section 5 CCSDS packing too short"},
      {12, 4, 0,
       "Parse error: Section 5 template 4 declares precision code 0, which is not an IEEE width in Code Table 5.7"},
      {12, 4, 3, "ok"},
      {20, 7, 0, "Parse error: Section 5 simple packing too short"},
      {19, 7, 0, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(representation_error(c.length, c.drt, c.octet12), c.text) << c.drt;
}

TEST(Grib2Names, Lookups) {
  EXPECT_EQ(grib2_parameter_name(0, 0, 0), "Temperature");
  // Numbers 192 and 16 are two entries for the same parameter, so both must give the same name.
  EXPECT_EQ(grib2_parameter_name(0, 0, 192), "Snow Phase Change Heat Flux");
  EXPECT_EQ(grib2_parameter_name(0, 0, 16), "Snow Phase Change Heat Flux");
  // A triple without an entry gives "Unknown" and not an error, so callers can print the name
  // without checking first.
  for (auto [d, c, n] : {std::tuple{0, 0, 33}, {0, 0, 206}, {0, 1, 14}, {0, 4, 7}, {4, 0, 0}, {255, 255, 255}}) {
    EXPECT_EQ(
        grib2_parameter_name(static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(n)),
        "Unknown");
  }
  EXPECT_EQ(grib2_parameter_name(10, 2, 6), "Ice Growth Rate");
}

TEST(Grib2Readers, OutOfRangeTexts) {
  const std::vector<std::uint8_t> b(3, 0);
  // The reader needs 4 octets and only 3 are there. The text names the offset where the read
  // starts, so offset 0 is reported although that octet itself exists.
  EXPECT_EQ(read_u32(b, 0).error().message(), "Parse error: read_u32: offset 0 out of range (len=3)");
  EXPECT_EQ(read_u8(b, 3).error().message(), "Parse error: read_u8: offset 3 out of range (len=3)");
  // The first of the two octets is still inside the buffer, the second is not, and no partial
  // value is returned.
  EXPECT_EQ(read_u16(b, 2).error().message(), "Parse error: read_u16: offset 2 out of range (len=3)");
  EXPECT_EQ(read_u64(b, 0).error().message(), "Parse error: read_u64: offset 0 out of range (len=3)");
  // The sign bit with magnitude 5 is -5, the GRIB2 way of writing negative numbers.
  const std::vector<std::uint8_t> neg = {0x80, 0, 0, 5};
  EXPECT_EQ(*read_i32(neg, 0), -5);
}

TEST(Grib2Errors, DisplayAndDebugForms) {
  EXPECT_EQ(GribError::unsupported(7, "data representation").message(), "Unsupported data representation template: 7");
  EXPECT_EQ(debug_grib_error(GribError::unsupported(7, "data representation")),
            "UnsupportedTemplate { template: 7, detail: \"data representation\" }");
  // The debug form escapes quotes and line breaks, so the result stays on one line and the end of
  // the text is unambiguous.
  EXPECT_EQ(debug_grib_error(GribError::parse("a \"b\"\n")), "Parse(\"a \\\"b\\\"\\n\")");
  EXPECT_EQ(debug_grib_error(GribError::unpack("x")), "Unpack(\"x\")");
  auto io = read_grib2_file("/nonexistent/file.grib2");
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind, GribErrorKind::Io);
  // rfind with position 0 can match only at the start, which makes it a test for a prefix. The
  // rest of the text comes from the system and is not fixed here.
  EXPECT_EQ(io.error().message().rfind("I/O error: ", 0), 0u);
  // Code 2 is ENOENT, the system's number for a path that does not exist.
  EXPECT_EQ(debug_grib_error(io.error()).rfind("Io(Os { code: 2, ", 0), 0u);
}

// A GRIB file that cannot be read is an I/O error whose text is the
// system's alone: the path is the caller's to name.
TEST(Grib2Errors, FileFailuresGiveTheSystemsTextAlone) {
  test_support::TempDir dir("packel-io");
  // Each entry brings a path that cannot be opened and the error number the system gives for it.
  for (const auto& c : test_support::unopenable_paths(dir.path(), "x.grib2")) {
    SCOPED_TRACE(c.what);
    auto r = read_grib2_file(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GribErrorKind::Io);
    // The number is kept next to the text, so a caller can act on the cause without taking the
    // message apart.
    EXPECT_EQ(r.error().io.code, c.code);
    EXPECT_EQ(r.error().message(), "I/O error: " + base::fs::os_error_text(c.code));
    EXPECT_TRUE(r.error().message().ends_with(" (os error " + std::to_string(c.code) + ")")) << r.error().message();
  }
}

// Every truncation of a real message fails with the envelope text; every
// single-byte flip parses or fails cleanly (never crashes), and the flips of
// the indicator octets give their exact texts.
TEST(Grib2Sweeps, TruncationAndByteFlips) {
  for (const char* name : {"simple_bitmap.grib2", "spatial_b12.grib2", "jpeg_b16.grib2", "ccsds_b12.grib2",
                           "png_b16.grib2", "grid_lambert.grib2"}) {
    const auto bytes = test_support::read_u8(data_path(name));
    ASSERT_FALSE(bytes.empty());
    // Starts at 1 because 0 bytes are a valid buffer without messages.
    for (std::size_t len = 1; len < bytes.size(); ++len) {
      std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
      // Below 20 octets the envelope is refused as truncated whatever it contains. From 20 on its
      // declared length can be read and is compared with the shorter buffer.
      const std::string want = len < 20 ? "Parse error: truncated GRIB2 envelope at byte 0"
                                        : "Parse error: GRIB2 envelope ending at " + std::to_string(bytes.size()) +
                                              " exceeds file length " + std::to_string(len);
      ASSERT_EQ(parse_error(cut), want) << name << " cut at " << len;
    }
    // Inverts every octet in turn, each time in a fresh copy, so exactly one octet differs from
    // the good file.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      auto flipped = bytes;
      flipped[i] ^= 0xFF;
      auto msgs = parse_grib2_messages(flipped);
      if (!msgs) {
        // A flipped grid definition template number names no template.
        if (msgs.error().kind == GribErrorKind::UnsupportedTemplate)
          EXPECT_EQ(msgs.error().detail, "grid definition") << name << " flipped at " << i;
        else
          EXPECT_EQ(msgs.error().kind, GribErrorKind::Parse) << name << " flipped at " << i;
        continue;
      }
      // The result is dropped on purpose: a damaged payload may unpack or be refused, and either
      // will do as long as the call returns.
      for (const auto& m : *msgs) (void)unpack_grib2_values(m);
    }
    auto flip = [&](std::size_t i) {
      auto f = bytes;
      f[i] ^= 0xFF;
      return parse_error(f);
    };
    EXPECT_EQ(flip(0), "Parse error: non-GRIB bytes at envelope boundary 0");
    // The edition is 2, and 2 with all bits inverted is 253.
    EXPECT_EQ(flip(7), "Parse error: Unsupported GRIB edition: 253");
    // Octet 16 is the lowest of the length, so inverting it changes the length by the same rule. A
    // low octet below 128 grows: 300 becomes 467 and runs past the file. From 128 up it shrinks,
    // 200 becoming 55, and the declared end then lies inside the message, where "7777" is not
    // found.
    const std::size_t flipped_len = bytes.size() ^ 0xFF;
    EXPECT_EQ(flip(15), flipped_len > bytes.size()
                            ? "Parse error: GRIB2 envelope ending at " + std::to_string(flipped_len) +
                                  " exceeds file length " + std::to_string(bytes.size())
                            : std::string("Parse error: GRIB2 envelope at 0 lacks 7777 at its declared end"));
    EXPECT_EQ(flip(bytes.size() - 1), "Parse error: GRIB2 envelope at 0 lacks 7777 at its declared end");
    // Index 20 is the number of Section 1, the first after the 16 octets of the indicator; 1
    // inverted is 254.
    EXPECT_EQ(flip(16 + 4), "Parse error: unsupported or misplaced Section 254");
  }
}

}  // namespace
}  // namespace packel

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<packel::GribError>);

// GRIB1 sources made from the ecCodes GRIB1 sample: values, axes and valid
// times against ecCodes for three scanning modes and a bitmap, and the
// refusals of the envelope scan, the grid (one larger than its message can
// hold among them) and the time unit.
#include <gtest/gtest.h>

#include <cstring>

#include "mapped_engine/grib/grib1.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Writes each test file beside a .values file with what ecCodes reads back: little-endian doubles,
// NaN where the bitmap marks a gap. It prints one line per message, axes ascending. Point i of
// level k is set to 250 + 0.5 i + k, so swapped points or messages show. The argument names a file
// that holds the output folder. The [:-1] drops the last pair, so 'indicator' is not set.
constexpr const char* kGrib1Maker = R"PY(
import sys
import numpy as np
import eccodes as ec
folder = open(sys.argv[1]).read().strip()
def write(name, scan, bitmap=False, unit=1, p1=6, levels=(850, 500), ni=4, nj=3):
    out = open(folder + '/' + name, 'wb')
    expect = open(folder + '/' + name + '.values', 'wb')
    lines = []
    for k, level in enumerate(levels):
        with open('/usr/share/eccodes/samples/GRIB1.tmpl', 'rb') as f:
            h = ec.codes_grib_new_from_file(f)
        for key, value in [('Ni', ni), ('Nj', nj), ('iDirectionIncrementInDegrees', 0.1), ('jDirectionIncrementInDegrees', 0.2),
                           ('dataDate', 20240501), ('dataTime', 0), ('indicatorOfParameter', 11), ('indicator', 0)][:-1]:
            ec.codes_set(h, key, value)
        ec.codes_set(h, 'scanningMode', scan)
        lat0, lat1 = (40.2, 40.6) if scan & 0x40 else (40.6, 40.2)
        lon0, lon1 = (10.3, 10.0) if scan & 0x80 else (10.0, 10.3)
        for key, value in [('latitudeOfFirstGridPointInDegrees', lat0), ('latitudeOfLastGridPointInDegrees', lat1),
                           ('longitudeOfFirstGridPointInDegrees', lon0), ('longitudeOfLastGridPointInDegrees', lon1),
                           ('indicatorOfTypeOfLevel', 100), ('level', level), ('unitOfTimeRange', unit), ('P1', p1),
                           ('timeRangeIndicator', 0), ('bitsPerValue', 16)]:
            ec.codes_set(h, key, value)
        values = np.array([250.0 + 0.5 * i + k for i in range(ni * nj)])
        if bitmap:
            ec.codes_set(h, 'bitmapPresent', 1)
            ec.codes_set(h, 'missingValue', 9999)
            values[1] = 9999
        ec.codes_set_values(h, values)
        out.write(ec.codes_get_message(h))
        got = ec.codes_get_values(h)
        if bitmap:
            got = np.where(got == 9999, np.nan, got)
        expect.write(got.astype('<f8').tobytes())
        lats = ' '.join(repr(float('%.15f' % x)) for x in sorted(ec.codes_get_array(h, 'distinctLatitudes')))
        lons = ' '.join(repr(float('%.15f' % x)) for x in sorted(ec.codes_get_array(h, 'distinctLongitudes')))
        lines.append('%s %d %04d | %s | %s' % (name, ec.codes_get(h, 'validityDate'), ec.codes_get(h, 'validityTime'), lats, lons))
        ec.codes_release(h)
    print('\n'.join(lines))
write('plain.grib1', 0x00)
write('north.grib1', 0x40, bitmap=True)
write('west.grib1', 0x80)
write('jcons.grib1', 0x20)
write('month.grib1', 0x00, unit=3)
write('minutes.grib1', 0x00, unit=0, p1=90, levels=(700,))
)PY";

std::string file_text(const std::string& path) { return test_support::read_text(path); }

// The span borrows the string's storage, so the string must outlive its use. A temporary passed
// within the decode call itself lives long enough.
std::span<const std::byte> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Taken by value so that sorting leaves the record alone. The maker prints its axes ascending
// whatever the scanning mode, and repr_float has to spell numbers as Python's repr does.
std::string sorted_axis_text(std::vector<double> axis) {
  std::sort(axis.begin(), axis.end());
  std::string out;
  for (const double x : axis) out += (out.empty() ? "" : " ") + repr_float(x);
  return out;
}

TEST(Grib1Source, ValuesAxesAndTimesAgreeWithEcCodes) {
  TempDir dir;
  const auto expected = lines_of(run_python(dir, kGrib1Maker, dir.path().string()));
  // Five files of two levels and minutes.grib1 with one: 5 x 2 + 1 = 11.
  ASSERT_EQ(expected.size(), 11u);
  // Runs on across the three files, so their order in the loop must stay that of the maker's first
  // three write calls.
  std::size_t line = 0;
  for (const std::string name : {"plain.grib1", "north.grib1", "west.grib1"}) {
    const auto path = (dir.path() / name).string();
    const auto bytes = file_text(path);
    auto decoded = decode_grib1_source(as_bytes(bytes), path);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded->first, 2u);
    ASSERT_EQ(decoded->second.size(), 2u);
    const auto values = file_text(path + ".values");
    std::size_t at = 0;
    for (const auto& r : decoded->second) {
      ASSERT_EQ(r.values.size(), 12u);
      // Twelve doubles are 96 bytes. Comparing bytes rather than numbers is needed for the bitmap
      // file, whose NaN never equals itself.
      EXPECT_EQ(std::memcmp(values.data() + at, r.values.data(), 96), 0) << name;
      at += 96;
      const auto valid = base::time::to_civil(r.valid_time);
      char when[32];
      // Spelled as the maker's '%d %04d': 2024-05-01 00:00 plus 6 hours gives "20240501 0600".
      std::snprintf(when, sizeof when, "%lld %02u%02u",
                    static_cast<long long>(valid->year * 10000 + valid->month * 100 + valid->day), valid->hour,
                    valid->minute);
      EXPECT_EQ(name + " " + when + " | " + sorted_axis_text(r.row_coordinates) + " | " +
                    sorted_axis_text(r.column_coordinates),
                expected[line++]);
      // The maker does not set the table version, so 128 comes from the sample message.
      EXPECT_EQ(r.identity.table_version, std::optional<std::uint64_t>(128));
      EXPECT_EQ(r.identity.parameter, 11u);
      EXPECT_EQ(r.identity.product_templates, (std::vector<std::uint64_t>{0, 6, 0}));
      EXPECT_FALSE(r.identity.subcenter.has_value());
    }
    EXPECT_EQ(decoded->second[0].identity.level_value, 850.0);
    EXPECT_EQ(decoded->second[0].grid_fingerprint,
              grib1_grid_fingerprint(decoded->second[0].row_coordinates, decoded->second[0].column_coordinates));
  }
  const auto minutes = (dir.path() / "minutes.grib1").string();
  const auto mbytes = file_text(minutes);
  auto m = decode_grib1_source(as_bytes(mbytes), minutes);
  ASSERT_TRUE(m.has_value()) << m.error().message;
  // Time unit 0 is the minute, so P1 = 90 gives 90 x 60 = 5400 s.
  EXPECT_EQ(m->second[0].valid_time.unix_s - m->second[0].reference_time.unix_s, 5400);

  const auto plain = file_text((dir.path() / "plain.grib1").string());
  // A GRIB1 message holds its length in bytes 4 to 6, high byte first. The casts keep a byte of
  // 0x80 or more from turning negative before the shift.
  const std::uint64_t first_length = (static_cast<unsigned char>(plain[4]) << 16) |
                                     (static_cast<unsigned char>(plain[5]) << 8) | static_cast<unsigned char>(plain[6]);
  std::string grix = plain;
  grix[3] = 'X';
  // The last 7 sits at first_length - 1, but the refusal gives where the terminator starts,
  // first_length - 4.
  std::string terminator = plain;
  terminator[first_length - 1] = '8';
  // Byte 7 of a message is its edition. Message 0 is left whole, so the refusal has to name
  // message 1.
  std::string edition2 = plain;
  edition2[first_length + 7] = 2;
  // The length bytes now read 11, one below 8 indicator bytes plus 4 terminator bytes.
  std::string short_length = plain;
  short_length[4] = short_length[5] = 0;
  short_length[6] = 11;
  const std::string p = "in.grib1";
  const std::string ctx = "the grid-defining GRIB1 message in in.grib1";
  // Each pair is an input and its whole refusal text. The two tails after plain fall to different
  // checks: three bytes are too few for an indicator and count as truncation, while eight zero
  // bytes fill one and are refused for their marker. Without its final byte, message 1 keeps a
  // good header, so its declared end is compared with the file size.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "GRIB1 file in.grib1 is empty"},
      {"GRIB", "truncated GRIB1 file in.grib1: message 0 at byte 0 has only 4 of 8 indicator bytes"},
      {grix, "invalid GRIB1 file in.grib1: message 0 at byte 0 has marker b'GRIX', expected b'GRIB'"},
      {plain + "abc", "truncated GRIB1 file in.grib1: message 2 at byte " + std::to_string(plain.size()) +
                          " has only 3 of 8 indicator bytes"},
      {plain + std::string(8, '\0'), "invalid GRIB1 file in.grib1: message 2 at byte " + std::to_string(plain.size()) +
                                         " has marker b'\\x00\\x00\\x00\\x00', expected b'GRIB'"},
      {terminator, "invalid GRIB1 file in.grib1: message 0 at byte 0 lacks the 7777 terminator at byte " +
                       std::to_string(first_length - 4)},
      {edition2, "unsupported GRIB edition 2 in in.grib1, message 1 at byte " + std::to_string(first_length) +
                     "; native input must be GRIB1"},
      {short_length, "invalid GRIB1 file in.grib1: message 0 at byte 0 declares length 11, minimum is 12"},
      {plain.substr(0, plain.size() - 1),
       "truncated GRIB1 file in.grib1: message 1 at byte " + std::to_string(first_length) + " declares end byte " +
           std::to_string(plain.size()) + ", file has " + std::to_string(plain.size() - 1) + " bytes"},
      {file_text((dir.path() / "jcons.grib1").string()),
       "GRIB1 j-consecutive scanning is unsupported; " + ctx + " carries scan mode 0x20"},
      {file_text((dir.path() / "month.grib1").string()), "unsupported GRIB1 forecast time unit 3"},
      // A message of a hundred bytes declaring 100M points: refused before
      // the grid's coordinates are allocated.
      {file_text(test_support::source_path("libs/grib/tests/data/fuzz_grib1_grid_beyond_message.grib1").string()),
       "GRIB1 grid coordinates for in.grib1 could not be generated: Unpack error: GRIB1 grid has 100000000 points, "
       "but its BDS holds 32 usable bits, room for only 4 values of 8 bits"},
      // The same for a data section that cannot hold exactly the values of
      // its 9984 x 10000 grid.
      {file_text(test_support::source_path("libs/grib/tests/data/grib1_constant_beyond_message.grib1").string()),
       "GRIB1 grid coordinates for in.grib1 could not be generated: Unpack error: BDS packed payload has 32 usable "
       "bits, but 99840000 values x 0 bits require 0"},
      {file_text(test_support::source_path("libs/grib/tests/data/grib1_bitmap_beyond_message.grib1").string()),
       "GRIB1 grid coordinates for in.grib1 could not be generated: Unpack error: BDS packed payload has 32 usable "
       "bits, but 64 values x 8 bits require 512"},
  };
  for (const auto& [bytes, want] : cases) {
    auto r = decode_grib1_source(as_bytes(bytes), p);
    ASSERT_FALSE(r.has_value()) << want;
    // Envelope, grid and time unit refusals share this class, so only the message tells them
    // apart.
    EXPECT_EQ(r.error().class_text, "decode_failed");
    EXPECT_EQ(r.error().message, want);
  }
  // The program reads GRIB1 inputs through the same path.
  const auto mapping =
      dir.write(
             "g1.json",
             R"({"schema":"sk-duv.mapping.v1","format":"grib1","name":"g1","coordinates":{"vertical":{"kind":"isobaric"}},)"
             R"("fields":{"air_temperature":{"source_axes":["vertical","y","x"],"target_axes":["vertical","y","x"],)"
             R"("units":{"target":"K"},"location":"cell_center","missing":{"kind":"none"},)"
             R"("selectors":[{"parameter":11,"level_type":100}]}},"target":{"required_fields":[]}})")
          .string();
  // north.grib1 has a bitmap: one point missing in each of its two messages gives the "missing":2
  // expected below.
  const auto list = dir.write("g1.txt", (dir.path() / "north.grib1").string() + "\n").string();
  const std::string cmd = std::string(MAPPED_ENGINE_EXE) + " inspect --mapping " + mapping + " --input-list " + list +
                          " > " + (dir.path() / "g1.out").string();
  // The program exits with zero although the report's status calls the decode incomplete.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto report = lines_of(file_text((dir.path() / "g1.out").string()));
  ASSERT_EQ(report.size(), 2u);
  EXPECT_NE(report[0].find(R"("event":"inventory","messages":2,)"), std::string::npos) << report[0];
  EXPECT_NE(report[1].find(R"("decoded_direct_fields":["air_temperature"])"), std::string::npos) << report[1];
  EXPECT_NE(report[1].find(R"("missing":2,)"), std::string::npos) << report[1];
  EXPECT_NE(report[1].find(R"("status":"DECODED_INCOMPLETE_NOT_STOCK_WRF_CERTIFIED")"), std::string::npos);
  // Cut and flipped files are refused or decoded, never read past their end.
  for (std::size_t n = 0; n < plain.size(); n += 5) (void)decode_grib1_source(as_bytes(plain.substr(0, n)), p);
  // Each pass starts from a fresh copy, so one byte is wrong at a time, and XOR with 0xa5 always
  // changes it. The results are dropped because either outcome is allowed.
  for (std::size_t i = 0; i < plain.size(); ++i) {
    std::string flipped = plain;
    flipped[i] = static_cast<char>(flipped[i] ^ 0xa5);
    (void)decode_grib1_source(as_bytes(flipped), p);
  }
  // As a double, 0.1 + 0.2 is 0.30000000000000004, and rounding gives exactly 0.3. The maker's
  // '%.15f' drops the same noise, which lets the axis texts above be compared exactly. 40.25 has
  // none and stays.
  std::vector<double> axis = {0.1 + 0.2, 40.25, -0.30000000000000004};
  round_axis_values(axis);
  EXPECT_EQ(axis, (std::vector<double>{0.3, 40.25, -0.3}));
}

// Messages of the grid's size but laid out otherwise (first point or
// scanning direction) do not take the grid-defining message's axes: they
// are passed over, as a message of another size is.
TEST(Grib1Source, SameSizeOnAnotherGridIsPassedOver) {
  TempDir dir;
  ASSERT_EQ(lines_of(run_python(dir, kGrib1Maker, dir.path().string())).size(), 11u);
  const auto file = [&](const char* name) { return file_text((dir.path() / name).string()); };
  // records is how many of the joined file's four messages are kept: 4 when both files share a
  // grid, otherwise 2.
  struct Case {
    std::string first, last;
    std::size_t records;
  };
  // The grid-defining message is the last of the largest: the second file's.
  const std::vector<Case> cases = {
      {"plain.grib1", "plain.grib1", 4},
      {"plain.grib1", "north.grib1", 2},
      {"plain.grib1", "west.grib1", 2},
      {"north.grib1", "plain.grib1", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " + " + c.last);
    // GRIB messages carry their own length, so two files joined end to end read as one file of 2 +
    // 2 messages.
    const auto bytes = file(c.first.c_str()) + file(c.last.c_str());
    auto decoded = decode_grib1_source(as_bytes(bytes), "in.grib1");
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    // first counts the messages passed over too, while second holds only the kept records.
    EXPECT_EQ(decoded->first, 4u);
    ASSERT_EQ(decoded->second.size(), c.records);
    // The records kept carry their own values under the axes they came with.
    const auto values = file((c.last + ".values").c_str());
    // The last record is the second message of the second file, so its values start 96 bytes into
    // that file's .values.
    const auto& tail = decoded->second.back();
    EXPECT_EQ(std::memcmp(values.data() + 96, tail.values.data(), 96), 0);
    // The index is the position in the whole file: still 3 when only two records are kept.
    EXPECT_EQ(tail.identity.index, 3u);
  }
}

// The error is built from its context and reason without any decoding; 11 values fall one short of
// 3 x 4 = 12.
TEST(Grib1Source, ArrayShapeRefusalNamesTheMessageAndTheReason) {
  const auto r = refuse_grib1_array_shape("GRIB1 message 2 in in.grib1", "11 values cannot take the shape (3, 4)");
  EXPECT_EQ(r.class_text, "decode_failed");
  EXPECT_EQ(r.message, "GRIB1 message 2 in in.grib1 does not fill its grid: 11 values cannot take the shape (3, 4)");
  EXPECT_EQ(r.remedy,
            "the supplied bytes did not decode; re-fetch the object and compare its checksum against the acquisition "
            "manifest");
}

}  // namespace
}  // namespace mapped_engine

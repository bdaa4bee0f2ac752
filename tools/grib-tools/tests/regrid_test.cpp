// gdt101_regrid: command line, source records, target, stencils against
// scipy's cKDTree, the plan file, jobs and outputs read back with ecCodes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "base/fs.hpp"
#include "gdt101/regrid.hpp"
#include "packel/unpack.hpp"
#include "tool_test_util.hpp"

namespace gdt101 {
namespace {

using namespace gdt101::test;

// status has no initial value, so a Run is meaningful only after run() has filled it.
struct Run {
  int status;
  std::string out, err;
};

// Calls the command line entry point inside the test process, so args starts at the first operand
// and holds no program name. Both text streams come back through reference parameters, which lets
// a test compare the whole output exactly.
Run run(std::vector<std::string> args) {
  Run r;
  r.status = run_gdt101_regrid(args, r.out, r.err);
  return r;
}

// Returns the error text, and checks on the way that it agrees with the exit status: 2 with any
// error text, 0 with none. Comparing the result with "" is therefore a full success check. The
// check is an EXPECT, so the text is still returned to the caller when the status is wrong.
std::string fail_text(std::vector<std::string> args) {
  auto r = run(std::move(args));
  EXPECT_EQ(r.status, r.err.empty() ? 0 : 2);
  return r.err;
}

// Selector order is discipline, category, parameter, first level type and value, second level type
// and value. The latitude and longitude selectors differ in the parameter number alone, so
// swapping them would ask each file for the other coordinate.
const std::string kLat = "0,191,1,1,0,255,0";
const std::string kLon = "0,191,2,1,0,255,0";
const std::string kLand = "2,0,0,1,0,255,0";

// Builds the verb and its eleven operands in the order the usage text gives. The parameters follow
// what tests vary most, not the operand order: cycle is passed to the command before cells and
// centre, but comes last here.
std::vector<std::string> plan_args(const std::string& plan, const std::string& cells = "5000",
                                   const std::string& centre = "98", const std::string& cycle = "2024050112") {
  return {"plan", data_path("mesh_lat.grib2"),
          kLat,   data_path("mesh_lon.grib2"),
          kLon,   data_path("mesh_land.grib2"),
          kLand,  data_path("target.txt"),
          plan,   cycle,
          cells,  centre};
}

TEST(RegridCli, ContractAndUsage) {
  auto c = run({"--contract"});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "tessor.gdt101-regional-remap.v1\n");
  const std::string usage =
      "gdt101_regrid: tessor.gdt101-regional-remap.v1\nusage: gdt101_regrid plan LATITUDE LAT_SELECTOR LONGITUDE "
      "LON_SELECTOR LAND_FRACTION LAND_SELECTOR TARGET PLAN CYCLE CELLS CENTRE\n       gdt101_regrid apply PLAN "
      "JOBS\n       a SELECTOR is "
      "discipline,category,parameter,first_level_type,first_level_value,second_level_type,second_level_value\n";
  // The bare usage text answers an extra word after --contract, no words at all and an unknown
  // verb. Verbs are case-sensitive, so "Plan" is unknown.
  EXPECT_EQ(fail_text({"--contract", "x"}), usage);
  EXPECT_EQ(fail_text({}), usage);
  EXPECT_EQ(fail_text({"Plan"}), usage);
  // Ten operands are one short of eleven. A known verb with the wrong operand count gets its own
  // message instead of the usage text.
  EXPECT_EQ(fail_text({"plan", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}),
            "gdt101_regrid: plan requires LATITUDE LAT_SELECTOR LONGITUDE LON_SELECTOR LAND_FRACTION LAND_SELECTOR "
            "TARGET.txt PLAN.bin CYCLE CELLS CENTRE\n");
  EXPECT_EQ(fail_text({"apply", "PLAN"}), "gdt101_regrid: apply requires PLAN.bin JOBS.tsv\n");
}

// Pins the order of the checks as well as their limits. "abc" with centre 65536 has two faults and
// reports the count, so the count is parsed before the centre. Four is the smallest count let
// through, which matches the four donors in each stencil, and 65535 is the largest centre because
// it must fit 16 bits.
TEST(RegridCli, CountAndCentreValues) {
  TempDir d;
  const struct {
    std::string cells, centre, text;
  } cases[] = {
      {"-42", "98", "invalid mesh cell count in remap job"},
      {" 42", "98", "invalid mesh cell count in remap job"},
      {"", "98", "invalid mesh cell count in remap job"},
      {"4.0", "98", "invalid mesh cell count in remap job"},
      {"3", "98", "declared mesh cell count is outside the supported envelope"},
      {"20000001", "98", "declared mesh cell count is outside the supported envelope"},
      {"5000", "65536", "invalid originating centre in remap job"},
      {"abc", "65536", "invalid mesh cell count in remap job"},
      // +42 and 4 pass these checks and fail later at the mesh size.
      {"+42", "98", "expected a GDT 101 unstructured mesh of 42 cells"},
      {"4", "65535", "expected a GDT 101 unstructured mesh of 4 cells"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fail_text(plan_args(d / "p.bin", c.cells, c.centre)), "gdt101_regrid: " + c.text + "\n") << c.cells;
  }
  // None of the refused runs may leave a plan behind. A leftover would also make a later run on
  // the same path fail with "File exists".
  EXPECT_FALSE(std::filesystem::exists(d / "p.bin"));
}

// A null error marks text that must parse. Integers may carry a plus sign and level values may use
// an exponent, but a space is refused, and a trailing comma counts as an eighth, empty value.
TEST(RegridSources, SelectorTable) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"0,0,0,1,0,255,0", nullptr},
      {"+7,0,0,1,1e5,255,0", nullptr},
      {"0,0,0,1,0,255",
       "a selector is seven values: discipline, category, parameter, first level type, first level "
       "value, second level type, second level value"},
      {"0,0,0,1,0,255,0,",
       "a selector is seven values: discipline, category, parameter, first level type, first "
       "level value, second level type, second level value"},
      {"256,0,0,1,0,255,0", "invalid discipline in remap job"},
      {"0,0,0,-1,0,255,0", "invalid first level type in remap job"},
      {"0,0,0,1,x,255,0", "invalid first level value in remap job"},
      {"0,0,0,1,0,255, 0", "invalid second level value in remap job"},
  };
  for (const auto& c : cases) {
    auto s = split_selector_text(c.text);
    if (c.error) {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error(), c.error);
    } else {
      EXPECT_TRUE(s) << c.text;
    }
  }
  // Acceptance alone would not show that the sign and exponent were understood, so the parsed
  // numbers are checked: "+7" gives 7 and "1e5" gives 100000.
  EXPECT_EQ(split_selector_text("+7,0,0,1,1e5,255,0")->discipline, 7);
  EXPECT_EQ(split_selector_text("+7,0,0,1,1e5,255,0")->first_level_value, 100000.0);
}

TEST(RegridSources, EnvelopeChecks) {
  const auto good = read_file(data_path("t2.grib2"));
  EXPECT_TRUE(check_grib2_envelope(good));
  // Two complete messages back to back are refused, because the total length in the first header
  // covers only half of the bytes.
  auto two = good;
  two.insert(two.end(), good.begin(), good.end());
  EXPECT_EQ(check_grib2_envelope(two).error(), "not one complete GRIB2 envelope");
  std::vector<std::uint8_t> tiny(good.begin(), good.begin() + 10);
  EXPECT_EQ(check_grib2_envelope(tiny).error(), "not one complete GRIB2 envelope");
  // Sections 1, 3 (35), 4 ...: make Section 3 claim to be Section 1 again.
  auto repeated = good;
  // Section 0 takes 16 octets and Section 1 takes 21, so Section 3 starts at index 37. A section's
  // number is its fifth octet, hence the extra 4.
  repeated[16 + 21 + 4] = 1;
  EXPECT_EQ(check_grib2_envelope(repeated).error(), "invalid, repeated or out-of-order GRIB2 section");
  // Drop Section 6 by renumbering it as an unknown... rebuild without it.
  std::vector<std::uint8_t> no6;
  // Walks the sections from the end of the 16-octet Section 0 and copies all but Section 6. The
  // loop stops four bytes before the end because the closing 7777 has no length field; reading it
  // as one would run far past the buffer.
  std::size_t pos = 16;
  no6.insert(no6.end(), good.begin(), good.begin() + 16);
  while (pos < good.size() - 4) {
    // Section lengths are four octets, most significant first, and count the whole section
    // including the length itself. Adding len to pos therefore lands on the next section.
    const std::uint32_t len = (good[pos] << 24) | (good[pos + 1] << 16) | (good[pos + 2] << 8) | good[pos + 3];
    if (good[pos + 4] != 6) no6.insert(no6.end(), good.begin() + pos, good.begin() + pos + len);
    pos += len;
  }
  for (char c : {'7', '7', '7', '7'}) no6.push_back(static_cast<std::uint8_t>(c));
  // Rewrites the 64-bit big-endian total length in octets 9 to 16. With the old length the message
  // would disagree with its own size, and the test would not reach the missing-section check it is
  // for.
  for (int i = 0; i < 8; ++i) no6[8 + i] = static_cast<std::uint8_t>(no6.size() >> (8 * (7 - i)));
  EXPECT_EQ(check_grib2_envelope(no6).error(), "missing or short GRIB2 section 6");
  // A header followed directly by the end marker: 16 + 4 = 20 bytes, which is what the length
  // field says. Length, edition and markers all agree, so the absent Section 1 is the fault that
  // gets reported.
  std::vector<std::uint8_t> empty = {'G', 'R', 'I', 'B', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 20, '7', '7', '7', '7'};
  EXPECT_EQ(check_grib2_envelope(empty).error(), "missing or short GRIB2 section 1");
}

// Starts from one call that succeeds, then changes a single argument per row, so each message can
// be traced to the check that raised it. The lead of 10800 seconds is three hours.
TEST(RegridSources, NativeFieldChecks) {
  RemapSelector t2{0, 0, 0, 103, 2, 255, 0};
  auto ok = read_native_source_field(data_path("t2.grib2"), 5000, 98, t2, "2024050112", 10800);
  ASSERT_TRUE(ok) << ok.error();
  // The grid identity is the whole 35-octet Section 3, not just the mesh UUID. It is later
  // compared byte for byte between records.
  EXPECT_EQ(ok->grid_identity.size(), 35u);
  EXPECT_EQ(ok->values.size(), 5000u);
  const struct {
    std::string path;
    std::uint64_t cells;
    std::uint16_t centre;
    RemapSelector sel;
    std::string cycle;
    std::uint64_t lead;
    std::string text;
  } cases[] = {
      {data_path("t2.grib2"), 4999, 98, t2, "2024050112", 10800, "expected a GDT 101 unstructured mesh of 4999 cells"},
      {data_path("t2.grib2"), 5000, 7, t2, "2024050112", 10800,
       "not a deterministic centre-7 product on the declared 5000-cell mesh"},
      {data_path("t2.grib2"), 5000, 98, t2, "2024050106", 10800,
       "reference-time mismatch in " + data_path("t2.grib2").string()},
      {data_path("t2.grib2"), 5000, 98, t2, "202405011", 10800, "cycle must be YYYYMMDDHH, not \"202405011\""},
      {data_path("t2.grib2"), 5000, 98, t2, "2024050112", 3600,
       "forecast lead mismatch in " + data_path("t2.grib2").string()},
      {data_path("t2.grib2"),
       5000,
       98,
       {0, 0, 1, 103, 2, 255, 0},
       "2024050112",
       10800,
       "field or vertical-level metadata disagrees with the requested object: " + data_path("t2.grib2").string()},
      {data_path("t2.grib2"),
       5000,
       98,
       {0, 0, 0, 103, 2.1, 255, 0},
       "2024050112",
       10800,
       "field or vertical-level metadata disagrees with the requested object: " + data_path("t2.grib2").string()},
      {data_path("missing.grib2"), 5000, 98, t2, "2024050112", 10800,
       data_path("missing.grib2").string() + ": No such file or directory (os error 2)"},
      {data_path("target.txt"), 5000, 98, t2, "2024050112", 10800, "not one complete GRIB2 envelope"},
      {data_path("lister_input.grib2"), 5000, 98, t2, "2024050112", 10800, "not one complete GRIB2 envelope"},
  };
  for (const auto& c : cases) {
    auto r = read_native_source_field(c.path, c.cells, c.centre, c.sel, c.cycle, c.lead);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
  // Level 85000 matches 85000.00005 but not 85000.1.
  RemapSelector t850{0, 0, 0, 100, 85000.00005, 255, 0};
  EXPECT_TRUE(read_native_source_field(data_path("t850.grib2"), 5000, 98, t850, "2024050112", 3600));
  // The difference of 0.00005 accepted above is rounding noise; 0.1 is a different level. The 2.1
  // against 2 row in the table shows that the same gap is refused at a small level value too.
  t850.first_level_value = 85000.1;
  EXPECT_FALSE(read_native_source_field(data_path("t850.grib2"), 5000, 98, t850, "2024050112", 3600));
  // Level type 1 with no second surface: values are not compared.
  RemapSelector ice{10, 2, 0, 1, 12345, 255, 0};
  EXPECT_TRUE(read_native_source_field(data_path("ice.grib2"), 5000, 98, ice, "2024050112", 0));
  // The third number is seconds into the day, so 12 * 3600 is 12:00. Adding 1800 gives 12:30,
  // which shares the hour with the cycle and must still not match. A mismatch is a false value,
  // not an error, which is why the result is dereferenced.
  EXPECT_EQ(*check_cycle_reference_time(2024, 5, 1, 12 * 3600, "2024050112"), true);
  EXPECT_EQ(*check_cycle_reference_time(2024, 5, 1, 12 * 3600 + 1800, "2024050112"), false);
}

TEST(RegridSources, TimeUnitsAndDegrees) {
  TempDir d;
  auto bytes = read_file(data_path("t2.grib2"));
  // Offsets add up the sections before it: 16 for Section 0, 21 for Section 1 and 35 for Section
  // 3. Index 17 is then the eighteenth octet of Section 4.
  const std::size_t unit_at = 16 + 21 + 35 + 17;  // Section 4 octet 18
  // Confirms that the offset really points at the time unit, here 1 for hours, before the byte is
  // overwritten. If the test data changed its section sizes, the edits below would otherwise
  // corrupt some other field.
  ASSERT_EQ(bytes[unit_at], 1);
  const RemapSelector t2{0, 0, 0, 103, 2, 255, 0};
  // Unit 10 means steps of three hours. The stored forecast time of 3 was 3 * 3600 = 10800 seconds
  // in hours, and now reads as 3 * 10800 = 32400 seconds.
  bytes[unit_at] = 10;
  write_file(d / "u10.grib2", std::string(bytes.begin(), bytes.end()));
  EXPECT_TRUE(read_native_source_field(d / "u10.grib2", 5000, 98, t2, "2024050112", 32400));
  bytes[unit_at] = 14;
  write_file(d / "u14.grib2", std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(read_native_source_field(d / "u14.grib2", 5000, 98, t2, "2024050112", 32400).error(),
            "unsupported forecast time unit 14");

  NativeSourceField lat, lon, land;
  // Short made-up identities are enough here, since the three records are compared with each other
  // and not with a real mesh.
  lat.grid_identity = lon.grid_identity = land.grid_identity = {1, 2, 3};
  // A missing latitude among good ones does not fail this check; the accepted set reaches 50
  // degrees despite the NaN.
  lat.values = {40, 45, std::nan(""), 50};
  lon.values = {-5, 0, 5, 10};
  EXPECT_TRUE(check_coordinate_records(lat, lon, land));
  NativeSourceField radians = lat;
  // Latitudes in radians stay tiny, here at most 0.85, and would otherwise pass as degrees close
  // to the equator. Only the latitudes change, so one suspicious coordinate record is enough for a
  // refusal.
  radians.values = {0.7, 0.75, 0.8, 0.85};
  EXPECT_EQ(check_coordinate_records(radians, lon, land).error(),
            "the coordinate records are not geographical degrees reaching past the radian band");
  // Only the last byte differs, which shows that the whole identity is compared. Latitude and
  // longitude still agree, so the land record alone causes the error.
  land.grid_identity = {1, 2, 4};
  EXPECT_EQ(check_coordinate_records(lat, lon, land).error(),
            "the coordinate and land-fraction records have different full GDT-101 identities/UUIDs");
}

TEST(RegridSources, SizeBound) {
  TempDir d;
  const RemapSelector t2{0, 0, 0, 103, 2, 255, 0};
  write_file(d / "big.grib2", "");
  // Growing the file fills it with zeros without writing 256 MiB of test data. At exactly
  // 268,435,456 bytes it passes the size check and fails as a message; one byte more changes the
  // error to the size bound.
  std::filesystem::resize_file(d / "big.grib2", 268'435'456);
  EXPECT_EQ(read_native_source_field(d / "big.grib2", 5000, 98, t2, "2024050112", 0).error(),
            "not one complete GRIB2 envelope");
  std::filesystem::resize_file(d / "big.grib2", 268'435'457);
  EXPECT_EQ(read_native_source_field(d / "big.grib2", 5000, 98, t2, "2024050112", 0).error(),
            "native source object exceeds the expansion bound");
  // An empty source has nothing to copy and is no envelope.
  write_file(d / "empty.grib2", "");
  EXPECT_EQ(read_native_source_field(d / "empty.grib2", 5000, 98, t2, "2024050112", 0).error(),
            "not one complete GRIB2 envelope");
}

TEST(RegridTarget, ParseAndEnvelope) {
  // Spaces, tabs, line feeds and carriage returns all separate values, and the last value needs no
  // line end.
  auto t = parse_target_grid("-10 40\n0.25\t0.25\r\n41 21");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->nx, 41u);
  // Most rows sit on a limit or just past it. 2000 * 1000 = 2,000,000 points pass and 2000 * 1001
  // do not. West may be -180 but not 180. Latitude may reach 88 on either side: 87 + 2 * 0.5 = 88
  // is accepted. A grid starting at 179.5 may run across the date line.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"-10 40 0.25 0.25 41", "target must be west south dx dy nx ny"},
      {"-10 40 0.25 0.25 41 21 1", "target must be west south dx dy nx ny"},
      {"-10 40 0.25 0.25 41 -3", "bad ny"},
      {"w 40 0.25 0.25 41 3", "bad west"},
      {"-10 40 0.25 0.25 4.1 3", "bad nx"},
      {"nan 40 0.25 0.25 41 3", "nonfinite target geometry"},
      {"-10 40 1 1 2 2", nullptr},
      {"-10 40 1.0000001 1 2 2", "target must be at least 2x2 at a positive spacing no coarser than one degree"},
      {"-10 40 0.5 0.5 1 2", "target must be at least 2x2 at a positive spacing no coarser than one degree"},
      {"-10 0 0.0001 0.0001 2000 1000", nullptr},
      {"-10 0 0.0001 0.0001 2000 1001", "target exceeds the regional, non-polar or memory envelope"},
      {"180 0 0.5 0.5 2 2", "target exceeds the regional, non-polar or memory envelope"},
      {"-180 0 0.5 0.5 2 2", nullptr},
      {"0 -88 0.5 0.5 2 2", nullptr},
      {"0 -88.01 0.5 0.5 2 2", "target exceeds the regional, non-polar or memory envelope"},
      {"0 87 0.5 0.5 2 3", nullptr},
      {"179.5 0 1 1 3 2", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_target_grid(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    }
  }
  // target_point takes the column and then the row, and returns latitude first and longitude
  // second. Longitudes past 180 wrap: 179.5 + 1 = 180.5 becomes -179.5, and 181.5 becomes -178.5.
  const TargetGrid wrap{179.5, 0, 1, 1, 3, 2};
  EXPECT_EQ(target_point(wrap, 0, 0).second, 179.5);
  EXPECT_EQ(target_point(wrap, 1, 0).second, -179.5);
  EXPECT_EQ(target_point(wrap, 2, 0).second, -178.5);
}

// Takes a real Section 3 and replaces its number of data points, so small hand-made meshes have an
// identity that agrees with their cell count. Plan checks compare the two and refuse any
// difference.
std::vector<std::uint8_t> identity(std::uint32_t cells) {
  auto id = read_file(data_path("mesh_lat.grib2"));
  std::vector<std::uint8_t> s3(id.begin() + 16 + 21, id.begin() + 16 + 21 + 35);
  // Octets 7 to 10 of Section 3 hold the point count, most significant byte first.
  s3[6] = static_cast<std::uint8_t>(cells >> 24), s3[7] = static_cast<std::uint8_t>(cells >> 16);
  s3[8] = static_cast<std::uint8_t>(cells >> 8), s3[9] = static_cast<std::uint8_t>(cells);
  return s3;
}

TEST(RegridStencils, SmallMeshCases) {
  // Targets run west to east, then south to north: stencil 0 is at 0,0, stencil 1 at longitude
  // 0.5, stencil 2 at latitude 0.5 and stencil 3 at both. Cells 0 to 3 lie on them in that order,
  // cell 4 is in the middle and cell 5 repeats cell 0.
  const TargetGrid t{0, 0, 0.5, 0.5, 2, 2};
  // Cells at the target points and one more; the first target lies on cell 0.
  std::vector<double> lat = {0, 0, 0.5, 0.5, 0.25, 0};
  std::vector<double> lon = {0, 0.5, 0, 0.5, 0.25, 0};
  std::vector<double> land = {1, 0, 0.5, 0.49, 0, 1};
  // Half a degree is about 55.6 km here and the diagonal of the square about 79 km, so 80000 m
  // reaches every cell from each target.
  auto plan = build_remap_stencils(lat, lon, land, identity(6), 98, t, 80000);
  ASSERT_TRUE(plan) << plan.error();
  const auto& s0 = plan->stencils[0];
  // A donor at distance zero takes the whole weight, as an inverse distance would not be finite.
  // The other three donors are still recorded, with weight 0.
  EXPECT_EQ(s0.weights, (std::array<double, 4>{1, 0, 0, 0}));
  // Cells 0 and 5 share a position: the smaller index comes first.
  EXPECT_EQ(s0.donors[0], 0u);
  EXPECT_EQ(s0.donors[1], 5u);
  // Bit k of the mask is the land class of donor k, so bit 0 belongs to the nearest donor.
  EXPECT_EQ(s0.land_mask & 1, 1);
  // Land fraction exactly 0.5 is land.
  EXPECT_EQ(plan->stencils[2].donors[0], 2u);
  EXPECT_EQ(plan->stencils[2].land_mask & 1, 1);
  EXPECT_EQ(plan->stencils[3].land_mask & 1, 0);
  auto bad_land = land;
  // The range has no tolerance: a fraction barely above 1 is refused, just like a missing one.
  bad_land[1] = 1.0000001;
  EXPECT_EQ(build_remap_stencils(lat, lon, bad_land, identity(6), 98, t, 80000).error(),
            "native land fractions are missing or outside [0,1]");
  bad_land[1] = std::nan("");
  EXPECT_EQ(build_remap_stencils(lat, lon, bad_land, identity(6), 98, t, 80000).error(),
            "native land fractions are missing or outside [0,1]");
  auto bad_lat = lat;
  bad_lat[2] = 91;
  EXPECT_EQ(build_remap_stencils(bad_lat, lon, land, identity(6), 98, t, 80000).error(),
            "source coordinates must be finite geographical degrees");
  EXPECT_EQ(build_remap_stencils(lat, lon, land, identity(6), 98, t, 0).error(),
            "invalid source array lengths or search radius");
  // Only cells 0 and 5 lie within 10 km of the first target, two of the four donors needed. The
  // search fails there instead of building a shorter stencil.
  EXPECT_EQ(build_remap_stencils(lat, lon, land, identity(6), 98, t, 10000).error(),
            "four native donors do not reach target i=0, j=0 within 10000 m");
}

TEST(RegridStencils, InventoryChecks) {
  RemapPlan p;
  p.grid_identity = identity(10);
  p.source_cell_count = 10;
  p.target = {0, 0, 0.5, 0.5, 2, 2};
  // A valid base plan: four stencils for a 2 by 2 target, weights adding up to 1 and donors below
  // the cell count of 10. Every case below copies it and breaks one rule.
  p.stencils.assign(4, RemapStencil{{0.25, 0.25, 0.25, 0.25}, {0, 1, 2, 3}, 0});
  EXPECT_TRUE(check_plan_inventory(p));
  auto dup = p;
  // The repeated 5 is not in neighbouring places, so a check that compared only adjacent donors
  // would miss it.
  dup.stencils[1].donors = {5, 9, 5, 7};
  EXPECT_EQ(check_plan_inventory(dup).error(), "duplicate donor in plan");
  auto heavy = p;
  // The sum is off by 2e-12. Weights must be normalized to within a tolerance smaller than that,
  // not merely close to 1.
  heavy.stencils[0].weights = {0.25, 0.25, 0.25, 0.25 + 2e-12};
  EXPECT_EQ(check_plan_inventory(heavy).error(), "invalid donor index, class or normalized weight");
  auto mask = p;
  // Four donors use bits 0 to 3, so 15 is the largest mask and 16 sets a bit that has no donor.
  mask.stencils[0].land_mask = 16;
  EXPECT_EQ(check_plan_inventory(mask).error(), "invalid donor index, class or normalized weight");
  auto donor = p;
  // Indices start at 0, so with ten cells 10 is the first one out of range.
  donor.stencils[0].donors[3] = 10;
  EXPECT_EQ(check_plan_inventory(donor).error(), "invalid donor index, class or normalized weight");
  auto count = p;
  // The identity now says 11 cells while the plan still says 10; the two counts must agree.
  count.grid_identity = identity(11);
  EXPECT_EQ(check_plan_inventory(count).error(), "invalid plan source grid, count or stencil inventory");
}

TEST(RegridApply, MethodCases) {
  RemapPlan p;
  p.grid_identity = identity(8);
  p.source_cell_count = 8;
  p.target = {0, 0, 0.5, 0.5, 2, 2};
  // Coast point: donors land, water, land, water.
  p.stencils.assign(4, RemapStencil{{0.4, 0.3, 0.2, 0.1}, {0, 1, 2, 3}, 0b0101});
  // The last target has water donors only. Its third donor, cell 6, is missing in the field but
  // has weight 0, so it must not spoil the result.
  p.stencils[3] = RemapStencil{{0.4, 0.3, 0.0, 0.3}, {4, 5, 6, 7}, 0b0000};
  std::vector<double> v = {10, 20, 30, 40, 0.5, 0.25, std::nan(""), 0.75};
  auto idw = apply_remap_stencils(p, v, RemapMethod::Idw4);
  ASSERT_TRUE(idw) << idw.error();
  // The expected value repeats the sums from left to right, so that rounding follows the same
  // order. In round numbers it is (4 + 6 + 6 + 4) / 1 = 20.
  EXPECT_DOUBLE_EQ((*idw)[0], (((10 * 0.4 + 20 * 0.3) + 30 * 0.2) + 40 * 0.1) / (((0.4 + 0.3) + 0.2) + 0.1));
  EXPECT_DOUBLE_EQ((*idw)[3], ((0.5 * 0.4 + 0.25 * 0.3) + 0.75 * 0.3) / ((0.4 + 0.3) + 0.3));
  auto surface = apply_remap_stencils(p, v, RemapMethod::SurfaceIdw4);
  // The nearest donor is land, so just the land donors 0 and 2 count and their weights are
  // normalized again: (4 + 6) / 0.6, about 16.67.
  EXPECT_DOUBLE_EQ((*surface)[0], (10 * 0.4 + 30 * 0.2) / (0.4 + 0.2));
  auto soil = apply_remap_stencils(p, v, RemapMethod::SoilNearest);
  // Soil values come from land donors only. The coast point takes cell 0, while the all-water
  // point has no land donor and becomes missing without an error.
  EXPECT_EQ((*soil)[0], 10);
  EXPECT_TRUE(std::isnan((*soil)[3]));
  auto ice = apply_remap_stencils(p, v, RemapMethod::SeaiceNearest);
  // A point whose nearest donor is land gets no ice, whatever the field holds there. Its donor
  // values of 10 to 40 are no valid fractions, yet raise no range error; the water point below
  // with 1.5 does.
  EXPECT_EQ((*ice)[0], 0.0);
  EXPECT_EQ((*ice)[3], 0.5);
  EXPECT_EQ(apply_remap_stencils(p, v, RemapMethod::SeaiceNearest) ? "" : "x", "");
  auto bad_ice = v;
  bad_ice[4] = 1.5;
  EXPECT_EQ(apply_remap_stencils(p, bad_ice, RemapMethod::SeaiceNearest).error(), "sea ice fraction outside [0,1]");
  auto missing = v;
  // Cell 2 has weight 0.2 at target 0, so its missing value is an error. It is not dropped the way
  // the weight-0 donor was.
  missing[2] = std::nan("");
  EXPECT_EQ(apply_remap_stencils(p, missing, RemapMethod::Idw4).error(), "missing positive-weight donor at target 0");
  missing = v;
  // Cell 4 is the nearest donor of target 3. Targets 0 to 2 use cell 0 and succeed first, so the
  // message names target 3.
  missing[4] = std::nan("");
  EXPECT_EQ(apply_remap_stencils(p, missing, RemapMethod::Nearest).error(), "missing nearest donor at target 3");
  EXPECT_EQ(apply_remap_stencils(p, {1, 2}, RemapMethod::Nearest).error(), "field/plan point-count mismatch");
  EXPECT_EQ(parse_remap_method("IDW4").error(), "unknown interpolation method \"IDW4\"");
}

TEST(RegridOutput, MessageLayout) {
  const auto source = read_file(data_path("t2.grib2"));
  const TargetGrid t{-10, -5.5, 0.5, 0.5, 3, 2};
  // The source message serves as the template for the output; the target and values replace its
  // grid and data. Reading the result back with packel checks the layout through separate parsing
  // code.
  auto full = encode_regional_grib2(source, t, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(full) << full.error();
  auto msgs = packel::parse_grib2_messages(*full);
  ASSERT_TRUE(msgs) << msgs.error().message();
  const auto& m = msgs->front();
  EXPECT_EQ(m.grid.gdt, 0);
  EXPECT_DOUBLE_EQ(m.grid.lat1, -5.5);
  // West is given as -10 but stored as 350, since the message keeps longitudes from 0 upwards.
  EXPECT_DOUBLE_EQ(m.grid.lon1, 350.0);
  EXPECT_EQ(m.data_representation.drt, 4);
  EXPECT_FALSE(m.bitmap.has_value());
  EXPECT_EQ(*packel::unpack_grib2_values(m), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // Section 3 octets 47-50 hold the sign bit and 5,500,000.
  const std::size_t s3 = 16 + 21;
  EXPECT_EQ(std::vector<std::uint8_t>(full->begin() + s3 + 46, full->begin() + s3 + 50),
            (std::vector<std::uint8_t>{0x80, 0x53, 0xEC, 0x60}));
  const TargetGrid wrap{179.5, 0, 1, 1, 3, 2};
  auto w = packel::parse_grib2_messages(*encode_regional_grib2(source, wrap, std::vector<double>(6, 1)));
  // The last longitude is 179.5 + 2 * 1 = 181.5 and is not wrapped, so it stays east of the first
  // one.
  EXPECT_DOUBLE_EQ(w->front().grid.lon2, 181.5);
  const double nan = std::nan("");
  // With every point missing there is nothing to store: the representation falls back to template
  // 0 with zero values and no data bytes.
  auto none = encode_regional_grib2(source, t, std::vector<double>(6, nan));
  auto n = packel::parse_grib2_messages(*none);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->front().data_representation.drt, 0);
  EXPECT_EQ(n->front().data_representation.number_of_values, 0u);
  EXPECT_TRUE(n->front().data.empty());
  auto some = encode_regional_grib2(source, t, {1, nan, 3, nan, 5, 6});
  auto s = packel::unpack_grib2_values(packel::parse_grib2_messages(*some)->front());
  // Gaps come back as NaN in their own places. The last value is still 6 after two gaps, so the
  // stored values are spread out again correctly.
  EXPECT_TRUE(std::isnan((*s)[1]));
  EXPECT_EQ((*s)[5], 6.0);
  // The largest finite 32-bit float is about 3.4028e38, so 3.4e38 fits and 3.5e38 does not.
  EXPECT_TRUE(encode_regional_grib2(source, t, {3.4e38, 1, 1, 1, 1, 1}));
  EXPECT_EQ(encode_regional_grib2(source, t, {3.5e38, 1, 1, 1, 1, 1}).error(),
            "field overflows finite IEEE f32 encoding");
  EXPECT_EQ(encode_regional_grib2(source, t, {1, 2}).error(), "output field/target count mismatch");
}

TEST(RegridEndToEnd, PlanMatchesKdTreeAndApplyReadsBackWithEcCodes) {
  TempDir d;
  const std::string plan = d / "plan.bin";
  ASSERT_EQ(fail_text(plan_args(plan)), "");
  const auto bytes = read_file(plan);
  // The plan has 60 fixed bytes, the 35-byte identity and one 49-byte record for each of the 41 *
  // 21 = 861 targets. A record is four 4-byte donors, four 8-byte weights and one mask byte: 16 +
  // 32 + 1.
  ASSERT_EQ(bytes.size(), 60u + 35u + 49u * 861u);
  // Stencils against scipy's cKDTree: same donors and land classes, weights
  // within rounding of the unit vectors.
  const auto expected = read_file(data_path("expected_stencils.bin"));
  ASSERT_EQ(expected.size(), 49u * 861u);
  const std::size_t base = 60 + 35;
  for (std::size_t t = 0; t < 861; ++t) {
    const std::uint8_t* a = bytes.data() + base + 49 * t;
    const std::uint8_t* b = expected.data() + 49 * t;
    // Donors and masks are integers and must match exactly. Weights come from separately computed
    // distances, so they may differ by rounding.
    ASSERT_EQ(std::memcmp(a, b, 16), 0) << "donors of target " << t;
    ASSERT_EQ(a[48], b[48]) << "land mask of target " << t;
    for (int k = 0; k < 4; ++k) {
      double wa, wb;
      // Copied out with memcpy because 49-byte records leave the weights unaligned for a double.
      std::memcpy(&wa, a + 16 + 8 * k, 8);
      std::memcpy(&wb, b + 16 + 8 * k, 8);
      ASSERT_NEAR(wa, wb, 1e-12) << "weight of target " << t;
    }
  }
  // A second plan run refuses to replace the file, after reading every input.
  EXPECT_EQ(fail_text(plan_args(plan)), "gdt101_regrid: File exists (os error 17)\n");
  EXPECT_EQ(read_file(plan), bytes);

  // Plan file refusals.
  auto variant = [&](auto edit) {
    // Each edit starts from a fresh copy of the good plan. The job list written below is itself
    // invalid, so getting the plan's error shows that the plan is checked before any row is
    // parsed.
    auto b = bytes;
    edit(b);
    const std::string p = d / "variant.bin";
    std::filesystem::remove(p);
    write_file(p, std::string(b.begin(), b.end()));
    write_file(d / "one.tsv", "x\n");
    return fail_text({"apply", p, d / "one.tsv"});
  };
  EXPECT_EQ(variant([](auto& b) { b[0] ^= 1; }), "gdt101_regrid: unknown remap plan version\n");
  EXPECT_EQ(variant([](auto& b) { b.push_back(0); }), "gdt101_regrid: trailing bytes after the remap plan\n");
  EXPECT_EQ(variant([](auto& b) { b.pop_back(); }), "gdt101_regrid: failed to fill whole buffer\n");
  // Integers in the plan are little-endian. Three cells is one fewer than a stencil needs.
  EXPECT_EQ(variant([](auto& b) { b[8] = 3, b[9] = 0, b[10] = 0, b[11] = 0; }),
            "gdt101_regrid: invalid plan source count\n");
  // Setting the third byte makes the centre 65536, one more than 16 bits can hold.
  EXPECT_EQ(variant([](auto& b) { b[12] = 0, b[13] = 0, b[14] = 1, b[15] = 0; }),
            "gdt101_regrid: invalid plan originating centre\n");
  EXPECT_EQ(variant([](auto& b) { b[16] = 29; }), "gdt101_regrid: invalid plan grid identity length\n");
  // The two low bytes 1 and 1 make a length of 257. Together with 29 above, this tries a length on
  // each side of the real 35.
  EXPECT_EQ(variant([](auto& b) { b[16] = 1, b[17] = 1; }), "gdt101_regrid: invalid plan grid identity length\n");
  // Twenty bytes of header, the 35-byte identity and four doubles come before the column count,
  // which drops here from 41 to 1.
  EXPECT_EQ(variant([](auto& b) { b[20 + 35 + 32] = 1, b[20 + 35 + 33] = 0; }),
            "gdt101_regrid: target must be at least 2x2 at a positive spacing no coarser than one degree\n");
  // Changes the lowest byte of the point count inside the identity, so 5000 becomes 5001 while the
  // header still says 5000.
  EXPECT_EQ(variant([](auto& b) { b[20 + 9] ^= 1; }),
            "gdt101_regrid: invalid plan source grid, count or stencil inventory\n");
  // Records start at 95, and byte 48 of a record is its land mask.
  EXPECT_EQ(variant([](auto& b) { b[95 + 48] = 16; }),
            "gdt101_regrid: invalid donor index, class or normalized weight\n");

  // Jobs: every method, outputs read back with ecCodes.
  std::ostringstream jobs;
  std::istringstream list(read_text(data_path("jobs.txt")));
  std::string line;
  std::vector<std::string> names;
  while (std::getline(list, line)) {
    std::istringstream cols(line);
    std::string name, rest;
    std::getline(cols, name, '\t');
    std::vector<std::string> c;
    while (std::getline(cols, rest, '\t')) c.push_back(rest);
    // A row of the list holds the file name, then seven selector values, the method and the lead.
    // The cycle is not in the list and is put in before the lead when the job row is written.
    ASSERT_EQ(c.size(), 9u);
    jobs << data_path(name).string() << '\t' << (d / (name + ".out")).string();
    for (int k = 0; k < 8; ++k) jobs << '\t' << c[static_cast<std::size_t>(k)];
    jobs << "\t2024050112\t" << c[8] << "\r\n";
    names.push_back(name);
  }
  std::string job_text = jobs.str();
  // Two bytes go because the rows end in a carriage return and a line feed. Removing only the line
  // feed would leave the carriage return as part of the lead seconds, and the row would be
  // refused.
  job_text.pop_back();
  job_text.pop_back();  // the last row lacks its line end
  write_file(d / "jobs.tsv", job_text);
  ASSERT_EQ(fail_text({"apply", plan, d / "jobs.tsv"}), "");
  for (const auto& name : names) {
    const std::string out = d / (name + ".out");
    // Removes the six characters of ".grib2" from the name to find the expected values.
    const auto want = read_f64(data_path(name.substr(0, name.size() - 6) + ".expected.f64"));
    ASSERT_EQ(want.size(), 861u);
    // ecCodes reads the file: values in target order, missing as NaN.
    const std::string text = capture("grib_get_data -m nan -F '%.9g' '" + out + "' 2>&1");
    std::istringstream in(text);
    std::string header;
    std::getline(in, header);
    // Error output is merged into the text, so if the tool fails its own message is shown here
    // instead of a header.
    ASSERT_EQ(header.rfind("Latitude", 0), 0u) << text;
    std::size_t k = 0;
    std::string la, lo, val;
    while (in >> la >> lo >> val) {
      // Stops before reading past the expected values if the output has too many points. Too few
      // are caught by the count after the loop.
      ASSERT_LT(k, want.size());
      // Column is k % 41 and row is k / 41, since points run west to east and then north. The grid
      // must match target.txt.
      const auto [tlat, tlon] = target_point({-5, 40, 0.25, 0.25, 41, 21}, k % 41, k / 41);
      EXPECT_NEAR(std::stod(la), tlat, 1e-6);
      // ecCodes may print 355 where the target says -5. The remainder by 360 turns that difference
      // of 360 into 0.
      EXPECT_NEAR(std::remainder(std::stod(lo) - tlon, 360.0), 0.0, 1e-6);
      if (std::isnan(want[k])) {
        EXPECT_EQ(val, "nan") << name << " point " << k;
      } else {
        // The file stores 32-bit floats and nine significant digits restore one exactly, so after
        // rounding both sides to float the values can be compared for equality.
        EXPECT_EQ(static_cast<float>(std::stod(val)), static_cast<float>(want[k])) << name << " point " << k;
      }
      ++k;
    }
    EXPECT_EQ(k, want.size()) << name;
  }
  // Rerunning fails at the first output, which already exists; the
  // operating system's text is the whole message.
  EXPECT_EQ(fail_text({"apply", plan, d / "jobs.tsv"}), "gdt101_regrid: File exists (os error 17)\n");
}

// The plan and every job's output are created new in a folder that is
// already there: a missing folder, or a file where it goes, fails with the
// operating system's text as the whole message, and nothing is made.
TEST(RegridEndToEnd, FilesAreCreatedOnlyInFoldersThatExist) {
  TempDir d;
  const std::string plan = d / "plan.bin";
  ASSERT_EQ(fail_text(plan_args(plan)), "");
  write_file(d / "afile", "x");
  const std::string t2 = data_path("t2.grib2");
  const std::string sel = "0\t0\t0\t103\t2\t255\t0";
  const struct {
    std::string file;
    int code;
  } places[] = {{d / "pl" / "miss" / "f.bin", ENOENT}, {d / "afile" / "f.bin", ENOTDIR}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.file);
    const std::string want = "gdt101_regrid: " + base::fs::os_error_text(p.code) + "\n";
    EXPECT_EQ(fail_text(plan_args(p.file)), want);
    // The row is valid in every other way and uses a good plan, so the output path is the only
    // thing that can fail.
    write_file(d / "jobs.tsv", t2 + "\t" + p.file + "\t" + sel + "\tidw4\t2024050112\t10800\n");
    EXPECT_EQ(fail_text({"apply", plan, d / "jobs.tsv"}), want);
    // Neither command may create the missing parent folders, not even the upper one, or touch the
    // file that blocks the path.
    EXPECT_FALSE(std::filesystem::exists(d / "pl"));
    EXPECT_EQ(read_text(d / "afile"), "x");
  }
}

TEST(RegridEndToEnd, JobListRefusals) {
  TempDir d;
  const std::string plan = d / "plan.bin";
  ASSERT_EQ(fail_text(plan_args(plan)), "");
  const std::string t2 = data_path("t2.grib2");
  auto row = [&](const std::string& out, const std::string& sel, const std::string& method,
                 const std::string& lead = "10800") {
    // The row has no line end, so each case can add its own: a blank line, an extra tab or
    // nothing.
    return t2 + "\t" + (d / out).string() + "\t" + sel + "\t" + method + "\t2024050112\t" + lead;
  };
  const std::string sel = "0\t0\t0\t103\t2\t255\t0";
  const struct {
    std::string jobs;
    std::string text;
  } cases[] = {
      {"", "empty remap job list"},
      {row("a1", sel, "idw4") + "\n\n", "blank remap job row"},
      {row("a2", sel, "idw4") + "\t\n",
       "a remap job must have input, output, seven selector values, method, cycle and lead seconds"},
      {row("a3", sel, "IDW4") + "\n", "unknown interpolation method \"IDW4\""},
      {row("a4", "0\t0\t0\t100\t85000\t255\t0", "surface-idw4") + "\n",
       "remap method surface-idw4 cannot be used on level type 100: an isobaric surface has no land/water class to "
       "restrict donors by; declare a method the level admits"},
      {row("a5", "2\t0\t2\t106\t0\t255\t0", "nearest") + "\n",
       "remap method nearest cannot be used on level type 106: a depth below the land surface is published on land "
       "only; declare a method the level admits"},
      {row("a6", sel, "idw4", "3600.0") + "\n", "invalid forecast seconds in remap job"},
      {row("a7", sel, "idw4", "-1") + "\n", "invalid forecast seconds in remap job"},
      {"\t" + (d / "a8").string() + "\t" + sel + "\tidw4\t2024050112\t10800\n",
       ": No such file or directory (os error 2)"},
      // A folder as the input: the system's reason for reading one.
      {d.path().string() + "\t" + (d / "a9").string() + "\t" + sel + "\tidw4\t2024050112\t10800\n",
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    // Each case names its own output. Outputs must be new, so a shared name would let a file left
    // by one case turn the next error into "File exists".
    write_file(d / "jobs.tsv", c.jobs);
    EXPECT_EQ(fail_text({"apply", plan, d / "jobs.tsv"}), "gdt101_regrid: " + c.text + "\n") << c.jobs;
  }
  EXPECT_TRUE(std::filesystem::exists(d / "a1"));  // the row before the blank one ran
  // A folder as the plan or the job list is a directory too.
  EXPECT_EQ(fail_text({"apply", d.path().string(), d / "jobs.tsv"}), "gdt101_regrid: Is a directory (os error 21)\n");
  EXPECT_EQ(fail_text({"apply", plan, d.path().string()}), "gdt101_regrid: Is a directory (os error 21)\n");
  // An output that exists fails that job; earlier outputs stay.
  write_file(d / "taken", "x");
  // Also shows that a lead with a plus sign is accepted: the first row runs and its output stays,
  // though the second row fails.
  write_file(d / "jobs.tsv", row("b1", sel, "idw4", "+10800") + "\n" + row("taken", sel, "nearest") + "\n");
  EXPECT_EQ(fail_text({"apply", plan, d / "jobs.tsv"}), "gdt101_regrid: File exists (os error 17)\n");
  EXPECT_TRUE(std::filesystem::exists(d / "b1"));
  EXPECT_EQ(read_text(d / "taken"), "x");
  // Size limits: a plan of exactly 128 MiB passes the size check (and then
  // fails as a plan); one byte more fails before it is read.
  std::filesystem::resize_file(plan, 134'217'728);
  EXPECT_EQ(fail_text({"apply", plan, d / "jobs.tsv"}), "gdt101_regrid: trailing bytes after the remap plan\n");
  std::filesystem::resize_file(plan, 134'217'729);
  EXPECT_EQ(fail_text({"apply", plan, d / "jobs.tsv"}), "gdt101_regrid: oversized remap plan file\n");
}

// The job limit counts jobs, not lines: a row that would be one job too
// many is refused before its input is read or its output written, and a
// row that is no job reports its own fault. Shown with a limit of 2; apply
// runs with 10,000.
TEST(RegridEndToEnd, JobLimitCountsJobsNotLines) {
  TempDir d;
  const std::string plan_path = d / "plan.bin";
  ASSERT_EQ(fail_text(plan_args(plan_path)), "");
  // The limit is a parameter of run_remap_jobs, not of the command, so the plan is decoded here
  // and the function called directly.
  const auto plan = decode_remap_plan(read_file(plan_path));
  ASSERT_TRUE(plan) << plan.error();
  const std::string t2 = data_path("t2.grib2");
  auto row = [&](const std::string& out) {
    // Unlike the row helper in the previous test, this one includes the line feed, which the last
    // case cuts off to choose its own ending.
    return t2 + "\t" + (d / out).string() + "\t0\t0\t0\t103\t2\t255\t0\tidw4\t2024050112\t10800\n";
  };
  const struct {
    std::string name;
    std::string jobs;
    std::string error;  // empty: success
    int outputs;        // outputs written, named NAME0, NAME1, ...
  } cases[] = {
      {"a", row("a0") + row("a1"), "", 2},
      {"b", row("b0") + row("b1") + "\n", "blank remap job row", 2},
      {"c", row("c0") + row("c1") + row("c2"), "too many remap jobs", 2},
      {"e", row("e0") + row("e1") + "x\ty\n",
       "a remap job must have input, output, seven selector values, method, cycle and lead seconds", 2},
      {"f", "\n" + row("f0"), "blank remap job row", 0},
      {"g", "", "empty remap job list", 0},
      // A carriage return is dropped before a line feed only: one that ends
      // a last row without a line feed is part of its lead seconds.
      {"h", row("h0").substr(0, row("h0").size() - 1) + "\r\n" + row("h1").substr(0, row("h1").size() - 1) + "\r",
       "invalid forecast seconds in remap job", 1},
  };
  for (const auto& c : cases) {
    // With a limit of 2, a third valid row is refused as too many, whereas a blank or malformed
    // third line reports its own error. Rows before the failing one have already run and keep
    // their outputs.
    const auto r = run_remap_jobs(*plan, c.jobs, 2);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.name;
    // Looks at one index beyond the limit, so an output written for the refused third job would be
    // noticed.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(std::filesystem::exists(d / (c.name + std::to_string(i))), i < c.outputs) << c.name << i;
    }
  }
}

}  // namespace
}  // namespace gdt101

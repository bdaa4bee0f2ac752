// The inventory and the dump on real files written by WPS and WRF, beside
// what netCDF4-python reads from the same files. The files are not part of
// the project: each case is skipped when its file is not there.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "sk_netcdf/files.hpp"
#include "test_support/files.hpp"

namespace sk_netcdf {
namespace {

namespace fs = std::filesystem;

// One file's expected inventory and dump. Some members are compared whole (dimensions, counts),
// others as a prefix or as pieces of text (first_variables, global_attributes, dump_entry), so a
// case can name just part of what a large file holds.
struct RealFile {
  const char* path;  // below the folder of real files
  std::vector<std::pair<std::string, std::uint64_t>> dimensions;
  std::size_t variable_count;
  std::vector<std::string> first_variables;    // in file (creation) order
  std::vector<std::string> global_attributes;  // member texts of "global_attributes"
  const char* dump_variable;
  // Matched as exact text, so it tells a member that is null from one that is absent: HGT_M's cf
  // holds "fill_value":null, while T2's has no fill_value at all.
  std::string dump_entry;  // its entry in metadata.json
  std::size_t value_count;
  // Indices count through the flattened array, last dimension fastest: in T2's 48 by 48 grid, 825
  // = 17 * 48 + 9 is row 17, column 9. The hexadecimal literals state each double exactly.
  std::vector<std::pair<std::size_t, double>> values;  // index, value (bit for bit)
};

// The expected numbers and texts are what netCDF4-python reads from each file.
const std::vector<RealFile>& real_files() {
  // Built on the first call and kept until the program ends, so a case may hold a reference into
  // it.
  static const std::vector<RealFile> files = {
      {"wps/geo_em_d01_polarstereo.nc",
       {{"Time", 1}, {"string19", 19}, {"south_north", 199}, {"west_east", 199}},
       4,
       {"Times", "XLAT_M", "XLONG_M", "HGT_M"},
       {R"("TITLE":"OUTPUT FROM GEOGRID V3.8.1")", R"("MAP_PROJ":2.0)", R"("TRUELAT1":76.0)",
        R"("CEN_LAT":75.99998474121094)", R"("POLE_LAT":90.0)",
        R"("corner_lons":[-101.36027526855469,176.30636596679688,47.69361877441406,-34.63971710205078,)"
        R"(-101.49298095703125,176.4189453125,47.58104705810547,-34.50701141357422,-101.2729721069336,)"
        R"(176.0718536376953,47.928138732910156,-34.72701644897461,-101.40550231933594,176.1851806640625,)"
        R"(47.81481170654297,-34.594482421875])"},
       "HGT_M",
       R"({"name":"HGT_M","filename":"0000.f64","shape":[1,199,199],"dimensions":["Time","south_north","west_east"],)"
       R"("dtype":"<f8","units":"meters MSL","cf":{"fill_value":null,"missing_count":0,"applied":true}})",
       39601,
       {{0, 0x1.9e58fep+9}, {1, 0x1.6f9978p+9}, {12345, 0x1.24a68p+9}, {39600, 0x1.299976p+7}}},
      {"wrf/wrf_v381_mercator_t0.nc",
       {{"Time", 1},
        {"DateStrLen", 19},
        {"west_east", 48},
        {"south_north", 48},
        {"bottom_top", 14},
        {"bottom_top_stag", 15},
        {"soil_layers_stag", 4},
        {"west_east_stag", 49},
        {"south_north_stag", 49}},
       32,
       {"Times", "XLAT", "XLONG", "U", "V", "W", "PH", "PHB", "T"},
       {R"("TITLE":" OUTPUT FROM WRF V3.8.1 MODEL")", R"("START_DATE":"2005-08-28_00:00:00")", R"("MAP_PROJ":3.0)",
        R"("DX":10000.0)", R"("CEN_LAT":25.713247299194336)", R"("TRUELAT1":0.0)"},
       "T2",
       R"({"name":"T2","filename":"0000.f64","shape":[1,48,48],"dimensions":["Time","south_north","west_east"],)"
       R"("dtype":"<f8","units":"K","cf":{"missing_count":0,"applied":true}})",
       2304,
       {{0, 0x1.2d8546p+8}, {1, 0x1.2d8754p+8}, {825, 0x1.2da1cap+8}, {2303, 0x1.2e4392p+8}}},
  };
  return files;
}

class RealFiles : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Must stay declared before dir, which is initialized from it; members are initialized in
  // declaration order.
  test_support::TempDir tmp{"sk_netcdf_real"};
  const fs::path& dir = tmp.path();
};

TEST_P(RealFiles, InventoryAndDumpMatchNetcdf4Python) {
  const RealFile& c = real_files()[GetParam()];
  const auto path = test_support::realdata_path(c.path);
  if (!path) GTEST_SKIP() << c.path << " is not beside the project";
  const std::string file = path->string();

  std::string out;
  ASSERT_EQ(run_netcdf_inventory(file, out), std::nullopt);
  ASSERT_TRUE(out.ends_with("\n"));
  // The final newline is cut off first, so the parser gets the JSON document alone.
  auto doc = json::parse_value(out.substr(0, out.size() - 1));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc->find("format")->as_string(), "Nc4");
  EXPECT_NE(out.find(R"("metadata":{"mode":"strict","dimension_lengths_ambiguous":false})"), std::string::npos);

  std::vector<std::pair<std::string, std::uint64_t>> dims;
  for (const auto& d : *doc->find("dimensions")->as_array()) {
    // Time has length 1 in both files and is a fixed dimension there, so no entry may be flagged
    // unlimited.
    EXPECT_FALSE(*d.find("unlimited")->as_bool());
    dims.emplace_back(*d.find("name")->as_string(), *d.find("len")->as_u64());
  }
  // Vector equality also checks the order in which the dimensions are listed.
  EXPECT_EQ(dims, c.dimensions);

  // The bare dimensions of the file are no variables and are not brought back.
  const auto& vars = *doc->find("variables")->as_array();
  // Has to stop the test on a mismatch: the loop below indexes vars by the length of
  // first_variables, which is 4 of 4 variables in one file and 9 of 32 in the other.
  ASSERT_EQ(vars.size(), c.variable_count);
  std::vector<std::string> first;
  for (std::size_t i = 0; i < c.first_variables.size(); ++i) first.push_back(*vars[i].find("name")->as_string());
  EXPECT_EQ(first, c.first_variables);

  const std::string globals = "\"global_attributes\":{";
  const auto from = out.find(globals);
  ASSERT_NE(from, std::string::npos);
  // Cuts out the text between the opening of the global attributes and the variables list, so an
  // attribute of the same name and value on a variable cannot satisfy the search.
  const std::string global_text = out.substr(from, out.find("},\"variables\":", from) - from);
  for (const auto& a : c.global_attributes) EXPECT_NE(global_text.find(a), std::string::npos) << a;

  DumpOptions o;
  o.file = file;
  o.output_dir = dir.string();
  o.variables = {c.dump_variable};
  ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
  const std::string metadata = test_support::read_text(dir / "metadata.json");
  EXPECT_NE(metadata.find(c.dump_entry), std::string::npos) << metadata;
  const auto values = test_support::read_f64(dir / "0000.f64");
  // Stops the test before the indexed reads below. The counts are the products of the shapes, 1 *
  // 199 * 199 = 39601 and 1 * 48 * 48 = 2304, and the largest index in each case is the last
  // element.
  ASSERT_EQ(values.size(), c.value_count);
  for (const auto& [index, want] : c.values) {
    // Comparing bits is stricter than comparing doubles, which would take 0.0 and -0.0 as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(values[index]), std::bit_cast<std::uint64_t>(want)) << index;
  }
}

// The parameters are indices into real_files(), which the test reads without a bounds check; an
// entry added there runs only once its index is listed here too.
INSTANTIATE_TEST_SUITE_P(WpsAndWrf, RealFiles, ::testing::Values(std::size_t{0}, std::size_t{1}));

}  // namespace
}  // namespace sk_netcdf

// The inventory and the dump of NetCDF-4 files as netCDF-C lays out names
// and coordinates, written by netCDF4-python at test time and compared with
// what it reads: a variable x(y, x) that is not x's coordinate (stored as
// "_nc4_non_coord_x" beside the dataset "x" of the dimension alone), a
// dimension with no variable, a packed coordinate variable and coordinate
// variables with fewer records than their unlimited dimension.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "sk_netcdf/files.hpp"
#include "test_support/files.hpp"

namespace sk_netcdf::nc4_layout {
namespace {

// The file's generator (also the NetCDF reader's); it prints what
// netCDF4-python reads in each mode.
const std::filesystem::path kGenerator =
    std::filesystem::path(TESSOR_SOURCE_DIR) / "libs/netcdf/tests/data/nc4_layout.py";

struct Read {
  std::string name, mode;
  std::vector<std::string> dimensions;
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> bits;  // masked values as the dump writes them
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& v : *list.as_array()) out.push_back(*v.as_string());
  return out;
}

std::vector<std::uint64_t> numbers(const json::Value& list) {
  std::vector<std::uint64_t> out;
  for (const auto& v : *list.as_array()) out.push_back(*v.as_u64());
  return out;
}

TEST(Nc4Layout, InventoryAndDumpAgreeWithNetcdf4Python) {
  test_support::TempDir dir("sk-netcdf-nc4-layout");
  const auto path = (dir / "layout.nc").string();
  const auto made = test_support::run_command("/usr/bin/python3 " + kGenerator.string() + " " + path + " modes");
  if (made.status == 77) GTEST_SKIP() << "netCDF4-python is not installed";
  ASSERT_EQ(made.status, 0);
  std::vector<Read> reads;
  for (const auto& line : split(made.out, '\n')) {
    std::istringstream in(line);
    Read r;
    std::string dims, shape, word;
    in >> r.name >> r.mode >> dims >> shape;
    r.dimensions = split(dims, ',');
    for (const auto& n : split(shape, ',')) r.shape.push_back(std::stoull(n));
    while (in >> word) r.bits.push_back(word == "masked" ? 0x7FF8000000000000ull : std::stoull(word, nullptr, 16));
    reads.push_back(std::move(r));
  }
  ASSERT_EQ(reads.size(), 20u) << made.out;

  // The inventory lists every variable netCDF4 lists, under its name, along
  // its dimensions and with its shape, and nothing else.
  std::string out;
  ASSERT_FALSE(run_netcdf_inventory(path, out).has_value());
  auto doc = json::parse_value(out.substr(0, out.size() - 1));
  ASSERT_TRUE(doc.has_value()) << out;
  std::map<std::string, const json::Value*> listed;
  for (const auto& v : *doc->find("variables")->as_array()) listed[*v.find("name")->as_string()] = &v;
  std::set<std::string> names;
  for (const auto& r : reads) names.insert(r.name);
  EXPECT_EQ(listed.size(), names.size()) << out;
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(listed.contains(r.name)) << out;
    EXPECT_EQ(texts(*listed.at(r.name)->find("dimensions")), r.dimensions);
    EXPECT_EQ(numbers(*listed.at(r.name)->find("shape")), r.shape);
  }

  // The dump writes every value netCDF4 reads, in every mode, bit for bit.
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name + " " + r.mode);
    DumpOptions o;
    o.file = path;
    o.output_dir = (dir / ("out_" + r.name + "_" + r.mode)).string();
    o.variables = {r.name};
    o.mask = r.mode == "default";
    o.unpack = r.mode != "raw";
    ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
    const auto values = test_support::read_f64(std::filesystem::path(o.output_dir) / "0000.f64");
    std::vector<std::uint64_t> bits;
    for (double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
    EXPECT_EQ(bits, r.bits);
    auto meta = json::parse_value(test_support::read_text(std::filesystem::path(o.output_dir) / "metadata.json"));
    ASSERT_TRUE(meta.has_value());
    const auto& entry = (*meta->find("variables")->as_array())[0];
    EXPECT_EQ(numbers(*entry.find("shape")), r.shape);
  }

  // The packed coordinate variable's record names the packing it applied.
  DumpOptions o;
  o.file = path;
  o.output_dir = (dir / "lat").string();
  o.variables = {"lat"};
  ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
  const std::string meta = test_support::read_text(std::filesystem::path(o.output_dir) / "metadata.json");
  EXPECT_NE(meta.find(R"("units":"degrees_north","cf":{"scale_factor":0.5,"add_offset":10.0,"fill_value":-999.0,)"
                      R"("missing_count":1,"applied":true})"),
            std::string::npos)
      << meta;

  // A dimension alone is no variable.
  o.output_dir = (dir / "bare").string();
  o.variables = {"bare"};
  EXPECT_EQ(run_netcdf_dump(o), "variable not found in " + path + ": bare");
  EXPECT_FALSE(std::filesystem::exists(dir / "bare" / "0000.f64"));
}

}  // namespace
}  // namespace sk_netcdf::nc4_layout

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

// Writes the file, then prints, per variable netCDF4-python lists and per
// dump mode, a line: name, mode, dimensions, shape and the values it reads
// as float64 bits ("masked" for a masked value). The default mode of t is
// left out: netCDF4 masks the type's default fill where t has no
// _FillValue, which the dump (as for every variable) does not. Exit
// status 77 when netCDF4 is missing.
constexpr const char* kSource = R"PY(
import sys
try:
    import numpy as np
    import netCDF4
except ImportError:
    sys.exit(77)
path = sys.argv[1]
ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
ds.createDimension('t', None)
ds.createDimension('r', None)
ds.createDimension('y', 4)
ds.createDimension('x', 3)
ds.createDimension('lat', 3)
ds.createDimension('bare', 6)
lat = ds.createVariable('lat', 'i2', ('lat',), fill_value=np.int16(-999))
lat.scale_factor = 0.5
lat.add_offset = 10.0
lat.units = 'degrees_north'
lat.set_auto_maskandscale(False)
lat[:] = np.array([0, 2, -999], 'i2')
t = ds.createVariable('t', 'f8', ('t',))
t[0:3] = [0.0, 1.0, 2.0]
v = ds.createVariable('v', 'f4', ('t', 'x'))
v[0:4] = np.arange(12, dtype='f4').reshape(4, 3)
r = ds.createVariable('r', 'f4', ('r',), fill_value=np.float32(-1))
r[0:2] = [0.5, 1.5]
q = ds.createVariable('q', 'i2', ('r',))
q[0:3] = [7, 8, 9]
x = ds.createVariable('x', 'f8', ('y', 'x'))
x[:] = np.arange(12).reshape(4, 3) + 0.25
w = ds.createVariable('w', 'i4', ('bare',))
w[:] = np.arange(6)
ds.close()
ds = netCDF4.Dataset(path)
for name, var in ds.variables.items():
    for mode in ('default', 'no-mask', 'raw'):
        if name == 't' and mode == 'default':
            continue
        var.set_auto_mask(mode == 'default')
        var.set_auto_scale(mode != 'raw')
        a = np.ma.masked_array(var[:]).astype('<f8')
        bits = np.ascontiguousarray(a.data).view('<u8').ravel()
        mask = np.ma.getmaskarray(a).ravel()
        words = ['masked' if m else '%x' % b for b, m in zip(bits, mask)]
        print(name, mode, ','.join(var.dimensions), ','.join(str(n) for n in var.shape), ' '.join(words))
)PY";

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
  const auto script = dir / "make.py";
  test_support::write_text(script, kSource);
  const auto made = test_support::run_command("/usr/bin/python3 " + script.string() + " " + path);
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

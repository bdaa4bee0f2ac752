// NetCDF-4 files as netCDF-C lays out names and coordinates, written by
// netCDF4-python at test time and read back by both: a variable x(y, x) that
// is not x's coordinate (netCDF-C stores it as "_nc4_non_coord_x" beside the
// dataset "x" that stands for the dimension alone), a dimension with no
// variable, a packed coordinate variable and a coordinate variable with
// fewer records than its unlimited dimension.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/files.hpp"
#include "velloq/velloq.hpp"

namespace nc4_layout {

using E = velloq::NcSliceInfoElem;

// The file's generator; it prints what netCDF4-python stores.
const std::filesystem::path kGenerator =
    std::filesystem::path(TESSOR_SOURCE_DIR) / "libs/netcdf/tests/data/nc4_layout.py";

struct Listed {
  std::vector<std::string> dimensions;
  std::vector<std::size_t> shape;
  std::vector<std::uint64_t> bits;
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

TEST(Nc4Layout, NamesAndCoordinatesReadAsNetcdf4PythonReadsThem) {
  test_support::TempDir dir("velloq-nc4-layout");
  const auto path = dir / "layout.nc";
  const auto made =
      test_support::run_command("/usr/bin/python3 " + kGenerator.string() + " " + path.string() + " stored");
  if (made.status == 77) GTEST_SKIP() << "netCDF4-python is not installed";
  ASSERT_EQ(made.status, 0);
  std::map<std::string, Listed> reference;
  for (const auto& line : split(made.out, '\n')) {
    std::istringstream in(line);
    std::string name, dims, shape, word;
    in >> name >> dims >> shape;
    Listed l;
    l.dimensions = split(dims, ',');
    for (const auto& n : split(shape, ',')) l.shape.push_back(std::stoull(n));
    while (in >> word) l.bits.push_back(std::stoull(word, nullptr, 16));
    reference[name] = std::move(l);
  }
  ASSERT_EQ(reference.size(), 7u) << made.out;

  auto file = velloq::open(path);
  ASSERT_TRUE(file) << file.error().message();
  // The NetCDF view lists the variables that are no coordinate variable,
  // each under its own name and along netCDF4's dimensions.
  auto variables = file->variables();
  ASSERT_TRUE(variables) << variables.error().message();
  std::set<std::string> names;
  for (const auto& v : *variables) {
    SCOPED_TRACE(v.name());
    names.insert(v.name());
    ASSERT_TRUE(reference.contains(v.name()));
    std::vector<std::string> dims;
    for (const auto& d : v.dimensions()) dims.push_back(d.name());
    EXPECT_EQ(dims, reference.at(v.name()).dimensions);
    EXPECT_EQ(v.shape(), reference.at(v.name()).shape);
  }
  EXPECT_EQ(names, (std::set<std::string>{"q", "v", "w", "x"}));
  EXPECT_FALSE(file->variable("_nc4_non_coord_x"));

  // Every variable netCDF4 lists, coordinate variables included, reads its
  // values bit for bit, whole and as a slice along its first axis.
  for (const auto& [name, want] : reference) {
    SCOPED_TRACE(name);
    auto whole = file->read_array_f64(name);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->shape(), want.shape);
    EXPECT_EQ(bits_of(whole->values()), want.bits);
    velloq::NcSliceInfo tail{{E::range(1, varlume::kSliceToEnd)}};
    for (std::size_t i = 1; i < want.shape.size(); ++i) tail.selections.push_back(E::all());
    auto part = file->read_array_f64_slice(name, tail);
    ASSERT_TRUE(part) << part.error().message();
    const std::size_t row = want.bits.size() / want.shape[0];
    EXPECT_EQ(bits_of(part->values()), std::vector<std::uint64_t>(want.bits.begin() + row, want.bits.end()));
    // The last record alone, a record never written included.
    velloq::NcSliceInfo last{{E::at(want.shape[0] - 1)}};
    for (std::size_t i = 1; i < want.shape.size(); ++i) last.selections.push_back(E::all());
    auto record = file->read_array_f64_slice(name, last);
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(bits_of(record->values()), std::vector<std::uint64_t>(want.bits.end() - row, want.bits.end()));
  }

  // The root datasets netCDF4 lists as coordinate variables take its
  // dimensions and shape.
  auto dims = file->dimensions();
  ASSERT_TRUE(dims) << dims.error().message();
  auto datasets = file->hdf5_root_datasets();
  ASSERT_TRUE(datasets) << datasets.error().message();
  std::set<std::string> coordinates;
  for (const auto& d : *datasets) {
    if (!file->is_coordinate_variable(d.name())) continue;
    SCOPED_TRACE(d.name());
    coordinates.insert(d.name());
    const auto axes = file->root_dataset_axes(d, *dims);
    EXPECT_EQ(axes.dimensions, reference.at(d.name()).dimensions);
    EXPECT_EQ(std::vector<std::size_t>(axes.shape.begin(), axes.shape.end()), reference.at(d.name()).shape);
  }
  EXPECT_EQ(coordinates, (std::set<std::string>{"lat", "r", "t"}));

  // A dimension alone is no variable: its name reads nothing.
  EXPECT_TRUE(file->has_hdf5_dataset("bare"));
  EXPECT_FALSE(file->has_hdf5_values("bare"));
  EXPECT_TRUE(file->has_hdf5_values("lat"));
  EXPECT_FALSE(reference.contains("bare"));
  auto bare = file->read_array_f64("bare");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "NetCDF read error: variable not found: bare");
  auto record = file->read_array_f64_record_or_all("bare", 0);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message(), "variable not found: bare");
}

}  // namespace nc4_layout

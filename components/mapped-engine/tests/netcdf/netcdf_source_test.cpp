// NetCDF inputs: classic and NetCDF-4 files made by ncgen, netCDF4-python
// and h5py, their source variables and CF-unpacked values against
// netCDF4-python, the open refusals, slabs and the axis predicates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "mapped_engine/netcdf/source.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// One file with the cases that unpacking must tell apart. In t2m both the fill value and the
// missing value occur, at flat indices 1, 14 and 4. offset_only has an offset without a scale and
// a text fill value on a numeric variable, and label is a character variable.
constexpr const char* kPackedCdl = R"(netcdf packed {
dimensions:
  time = UNLIMITED ;
  lat = 3 ;
  lon = 4 ;
  nchar = 5 ;
variables:
  double time(time) ;
    time:units = "hours since 2024-05-01 00:00:00" ;
  float lat(lat) ;
    lat:standard_name = "latitude" ;
  float lon(lon) ;
  short t2m(time, lat, lon) ;
    t2m:scale_factor = 0.01 ;
    t2m:add_offset = 273.15 ;
    t2m:_FillValue = -32767s ;
    t2m:missing_value = -32766s ;
    t2m:standard_name = "air_temperature" ;
  short offset_only(lat) ;
    offset_only:add_offset = 10. ;
    offset_only:_FillValue = "x" ;
  char label(nchar) ;
data:
  time = 0, 6 ;
  lat = 40, 41, 42 ;
  lon = 10, 11, 12, 13 ;
  t2m = 100, -32767, 250, 3, -32766, 7, 8, 9, 10, 11, 12, 13,
        -100, 200, -32767, 1, 2, 3, 4, 5, 6, 7, 8, 32000 ;
  offset_only = 100, 1, 2 ;
  label = "abcde" ;
}
)";

// Compiles the same CDL into the format that `kind` names for ncgen and returns the path. The kind
// is part of the file name, so several formats can sit in one directory. A failed run is only
// recorded, since a function returning a value cannot use a fatal assertion.
std::string make_netcdf(const TempDir& dir, const std::string& kind) {
  const auto cdl = dir.write("packed.cdl", kPackedCdl).string();
  const auto out = (dir.path() / ("packed-" + kind + ".nc")).string();
  const std::string cmd = "/usr/bin/ncgen -k " + kind + " -o " + out + " " + cdl;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

// Returns a pointer into the caller's list, valid only while that list lives and is not changed,
// or null when the name is absent. Callers that dereference it directly rely on the name being
// there.
const NetcdfSourceVariable* find_variable(const std::vector<NetcdfSourceVariable>& list, const std::string& name) {
  for (const auto& v : list)
    if (v.name == name) return &v;
  return nullptr;
}

// Writes the unpacked values as raw little-endian doubles and not as text, so the test can compare
// memory without rounding. Masked points become NaN.
constexpr const char* kUnpackOracle = R"PY(
import sys
import numpy as np
import netCDF4
path = open(sys.argv[1]).read().strip()
ds = netCDF4.Dataset(path)
v = ds['t2m'][:]
a = np.ma.filled(v.astype('f8'), np.nan)
sys.stdout.buffer.write(a.astype('<f8').tobytes())
)PY";

TEST(NetcdfSource, ClassicAndNetcdf4FilesAgreeWithNetcdf4Python) {
  for (const std::string kind : {"nc3", "nc6", "nc5", "nc4"}) {
    TempDir dir;
    const auto path = make_netcdf(dir, kind);
    auto vars = open_netcdf_input(path);
    ASSERT_TRUE(vars.has_value()) << kind << vars.error().message;
    // The reader's listing order differs between the classic and HDF5
    // layouts; the names and dimensions do not.
    std::set<std::string> names;
    // Builds one string per variable, such as "t2m(time lat lon )", with a space after each
    // dimension. Dimension order is thus checked while the order of the variables is not.
    for (const auto& v : *vars) {
      std::string n = v.name + "(";
      for (const auto& d : v.dimensions) n += d + " ";
      names.insert(n + ")");
    }
    EXPECT_EQ(names, (std::set<std::string>{"label(nchar )", "lat(lat )", "lon(lon )", "offset_only(lat )",
                                            "t2m(time lat lon )", "time(time )"}))
        << kind;
    const auto* t2m = find_variable(*vars, "t2m");
    auto values = read_variable_values(*t2m);
    ASSERT_TRUE(values.has_value()) << values.error().message;
    EXPECT_EQ(values->shape, (std::vector<std::uint64_t>{2, 3, 4}));
    const std::string want = run_python(dir, kUnpackOracle, path);
    // The size has to be settled first: memcmp below reads want.size() bytes from both sides, here
    // 24 values of 8 bytes.
    ASSERT_EQ(want.size(), values->values.size() * 8) << kind;
    EXPECT_EQ(std::memcmp(want.data(), values->values.data(), want.size()), 0) << kind;
    // True at flat indices 1 and 14 for the fill value and at 4 for the missing value, so both
    // attributes must count as missing.
    const std::vector<bool> flags = {false, true,  false, false, true,  false, false, false,
                                     false, false, false, false, false, false, true,  false,
                                     false, false, false, false, false, false, false, false};
    EXPECT_EQ(values->missing, flags) << kind;
    // Compared exactly: the scale is applied first and the offset second, in double precision.
    // Working in float would change the last digits.
    EXPECT_EQ(values->values[0], 100 * 0.01 + 273.15);
    auto offset_only = read_variable_values(*find_variable(*vars, "offset_only"));
    ASSERT_TRUE(offset_only.has_value());
    EXPECT_EQ(offset_only->values, (std::vector<double>{110, 11, 12}));  // a text _FillValue counts as absent
    EXPECT_EQ(variable_text_attribute(*t2m, "standard_name"), std::optional<std::string>("air_temperature"));
    // scale_factor does exist on t2m, but as a number; the text accessor answers only for text
    // attributes.
    EXPECT_EQ(variable_text_attribute(*t2m, "scale_factor"), std::nullopt);
    auto label = read_variable_values(*find_variable(*vars, "label"));
    ASSERT_FALSE(label.has_value());
    EXPECT_EQ(label.error().class_text, "decode_failed");
    EXPECT_EQ(label.error().message,
              "NetCDF variable 'label' is a Char variable; this engine decodes numeric variables only, because the "
              "vendored velloq reader promotes to f64 and exposes no character read. Select a numeric variable, or "
              "read this one another way.");
    // The unmasked read must give the same bytes, NaN at the missing points included; what it
    // leaves out is the separate list of flags.
    auto unmasked = read_variable_values_unmasked(*t2m);
    ASSERT_TRUE(unmasked.has_value());
    EXPECT_EQ(std::memcmp(unmasked->second.data(), values->values.data(), want.size()), 0);
  }
}

// h5py adds root datasets after netCDF4 has closed the file, so they have no dimension lists
// attached. The lengths are chosen for the name guess: 10 and 20 each belong to one dimension,
// while 5 belongs to both z and level and is therefore ambiguous.
constexpr const char* kExtraDatasets = R"PY(
import sys
import numpy as np
import netCDF4, h5py
path = open(sys.argv[1]).read().strip()
ds = netCDF4.Dataset(path, 'w')
ds.createDimension('x', 10)
ds.createDimension('y', 20)
ds.createDimension('z', 5)
ds.createDimension('level', 5)
ds.createVariable('T', 'f8', ('x', 'y'))[:] = np.arange(200.0).reshape(10, 20)
ds.createVariable('lat', 'f8', ('x',))[:] = np.arange(10.0)
ds.close()
with h5py.File(path, 'a') as f:
    p = f.create_dataset('P', data=np.arange(200.0).reshape(10, 20) * 2)
    p.attrs['units'] = 'Pa'
    p.attrs['grid_mapping'] = 'crs'
    f.create_dataset('Q', data=np.zeros((10, 10)))
    z = f.create_dataset('zz', data=np.arange(5.0))
    f.create_dataset('W', data=np.zeros((5,)))
print('ok')
)PY";

TEST(NetcdfSource, ExtraHdf5RootDatasets) {
  TempDir dir;
  const auto path = (dir.path() / "extra.nc").string();
  // "ok" is printed last, so this also proves that the script ran to its end and the added
  // datasets were written.
  ASSERT_EQ(run_python(dir, kExtraDatasets, path), "ok\n");
  // The reader lists the datasets without dimension lists as variables of
  // its own; with only T and lat declared, the rest become extra datasets.
  varlume::NcOpenOptions lenient;
  lenient.lenient = true;
  auto file = velloq::File::open_with_options(path, lenient);
  ASSERT_TRUE(file.has_value());
  // The file is held by a shared pointer because it is handed to the collecting function here and
  // still used for listing its variables.
  auto shared = std::make_shared<const velloq::File>(std::move(*file));
  auto listed = shared->variables();
  ASSERT_TRUE(listed.has_value());
  std::vector<velloq::Variable> declared;
  for (auto& v : *listed)
    if (v.name() == "T" || v.name() == "lat") declared.push_back(std::move(v));
  // Sorting makes the first two names predictable whatever order the reader lists them in.
  // Capitals sort before small letters, so T comes ahead of lat.
  std::sort(declared.begin(), declared.end(), [](const auto& a, const auto& b) { return a.name() < b.name(); });
  const auto vars = std::optional(collect_source_variables(shared, std::move(declared)));
  std::vector<std::string> names;
  for (const auto& v : *vars) {
    names.push_back(v.name + "(");
    for (const auto& d : v.dimensions) names.back() += d + " ";
    names.back() += ")";
  }
  // The declared variables first, then the extra datasets in the file's
  // listing order: P names x and y by their lengths, Q is x twice; W and zz
  // have length 5, which z and level share: no names. The dimension scales
  // are skipped.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "T(x y )");
  // The extra datasets are compared as a set, so their order among themselves is left open, while
  // the declared variables are checked by position.
  EXPECT_EQ(names[1], "lat(x )");
  EXPECT_EQ(std::set<std::string>(names.begin() + 2, names.end()),
            (std::set<std::string>{"P(x y )", "Q(x x )", "W()", "zz()"}));
  // The ordinary open must offer P as well, without the hand-made split into declared and extra
  // variables used above.
  auto opened = open_netcdf_input(path);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_NE(find_variable(*opened, "P"), nullptr);
  const auto* p = find_variable(*vars, "P");
  EXPECT_EQ(variable_text_attribute(*p, "units"), std::optional<std::string>("Pa"));
  // The script stores both attributes on P as text, yet only units is reported for this extra
  // dataset; grid_mapping must come back as absent.
  EXPECT_EQ(variable_text_attribute(*p, "grid_mapping"), std::nullopt);
  auto values = read_variable_values(*p);
  ASSERT_TRUE(values.has_value()) << values.error().message;
  EXPECT_EQ(values->shape, (std::vector<std::uint64_t>{10, 20}));
  // The last element of arange(200) is 199, and the script doubles it.
  EXPECT_EQ(values->values[199], 398.0);
}

// A refusal "cannot open NetCDF PATH: STRICT (and size-inferred metadata
// also failed: LENIENT)" says each distinct reason once: the second part
// stands only where the size-inferred attempt failed for another reason.
void expect_each_reason_once(const std::string& m, const std::string& path) {
  const std::string joint = " (and size-inferred metadata also failed: ";
  // The wording depends on which step failed, so the expected opening is chosen by the message's
  // own first words.
  const std::string head =
      (m.starts_with("cannot read ") ? "cannot read NetCDF " : "cannot open NetCDF ") + path + ": ";
  ASSERT_TRUE(m.starts_with(head)) << m;
  const auto cut = m.find(joint);
  // Without the joint only one reason is given, so there is nothing to compare.
  if (cut == std::string::npos) return;
  ASSERT_TRUE(m.ends_with(")")) << m;
  // Cuts out the text between the opening and the joint, and the text after the joint without its
  // closing parenthesis. For "HEAD: A (and size-inferred metadata also failed: B)" it compares A
  // with B, which must differ.
  EXPECT_NE(m.substr(head.size(), cut - head.size()), m.substr(cut + joint.size(), m.size() - cut - joint.size() - 1))
      << m;
}

TEST(NetcdfSource, OpenRefusals) {
  TempDir dir;
  const auto missing = (dir.path() / "none.nc").string();
  auto r = open_netcdf_input(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().class_text, "missing_input");
  const auto& m = r.error().message;
  // Both attempts fail to open the file for the same reason: it is said once.
  EXPECT_TRUE(m.starts_with("cannot open NetCDF " + missing + ": NetCDF read error: ")) << m;
  EXPECT_EQ(m.find(" (and size-inferred metadata also failed: "), std::string::npos) << m;
  // Truncated and byte-flipped headers never crash and are refused.
  const auto good = make_netcdf(dir, "nc3");
  const std::string bytes = test_support::read_text(good);
  // Cuts the file at 0, 7, 14 and so on, up to 196 bytes, starting with an empty file. A cut that
  // still opens is accepted; where it is refused, the message must keep to the rule above.
  for (std::size_t n = 0; n < 200 && n < bytes.size(); n += 7) {
    const auto path = dir.write("cut.nc", bytes.substr(0, n)).string();
    auto cut_result = open_netcdf_input(path);
    if (!cut_result) expect_each_reason_once(cut_result.error().message, path);
  }
  for (std::size_t i = 0; i < 200 && i < bytes.size(); ++i) {
    std::string flipped = bytes;
    // XOR with a nonzero constant changes the byte whatever it was, so each round differs from the
    // good file in exactly one place.
    flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    const auto path = dir.write("flip.nc", flipped).string();
    auto flip_result = open_netcdf_input(path);
    // Some flips leave a header that still parses but may describe other sizes or types. Reading
    // each variable drives the value path with such a header; the results are dropped, since only
    // surviving the read matters.
    if (flip_result)
      for (const auto& v : *flip_result) (void)read_variable_values(v);
  }
}

TEST(NetcdfSource, SlabsAndPredicates) {
  std::vector<double> values(24);
  // Each value equals its flat index i * 12 + j * 4 + k, so the expected lists below show directly
  // which cells were taken.
  for (std::size_t i = 0; i < 24; ++i) values[i] = static_cast<double>(i);
  const std::vector<std::uint64_t> shape = {2, 3, 4};
  // The rows are out of order on purpose: row 2 of the first block starts at 8 and row 0 at 0,
  // then the second block adds 12 to each. An implementation that sorted the indices would give 0
  // first.
  const std::uint64_t rows[] = {2, 0};
  auto [s, v] = take_along_axis(shape, values, 1, rows);
  EXPECT_EQ(s, (std::vector<std::uint64_t>{2, 2, 4}));
  EXPECT_EQ(v, (std::vector<double>{8, 9, 10, 11, 0, 1, 2, 3, 20, 21, 22, 23, 12, 13, 14, 15}));
  // Taking a single index removes the axis, so 2 x 3 x 4 becomes 2 x 4, whereas a list of rows
  // keeps it.
  auto [fs, fv] = flat_index_axis(shape, values, 1, 2);
  EXPECT_EQ(fs, (std::vector<std::uint64_t>{2, 4}));
  EXPECT_EQ(fv, (std::vector<double>{8, 9, 10, 11, 20, 21, 22, 23}));
  // Along the first axis index 1 is the contiguous second half, 12 to 23.
  const auto slab = index_axis_owned(FieldArray{{2, 3, 4}, values}, 0, 1);
  EXPECT_EQ(slab.shape, (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(slab.data.front(), 12.0);
  EXPECT_EQ(slab.data.back(), 23.0);

  const std::vector<std::string> axes = {"time", "vertical", "y", "x"};
  EXPECT_EQ(vertical_axis_position(axes), std::optional<std::size_t>(1));
  // The axis name is matched whole and with its case, so neither a capital letter nor a longer
  // word counts as vertical.
  EXPECT_FALSE(has_vertical_axis(std::vector<std::string>{"Vertical", "verticals"}));
  EXPECT_FALSE(has_vertical_axis({}));
  // The largest double, the smallest subnormal and negative zero are all finite and must not be
  // reported.
  const double big = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_FALSE(contains_non_finite(std::vector<double>{-0.0, big, tiny}));
  EXPECT_TRUE(contains_non_finite(std::vector<double>{1, -std::numeric_limits<double>::infinity()}));
  EXPECT_TRUE(contains_non_finite(std::vector<double>{std::numeric_limits<double>::quiet_NaN()}));
  EXPECT_FALSE(contains_non_finite({}));
}

}  // namespace
}  // namespace mapped_engine

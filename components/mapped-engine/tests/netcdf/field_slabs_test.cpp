// Mapped NetCDF fields read one valid time at a time: the plain cases take
// the slab reads and agree bit for bit with netCDF4-python's masked arrays;
// the cases whose refusals the whole-variable path owns decline.
#include <gtest/gtest.h>

#include <cstring>

#include "mapped_engine/mapping/mapping.hpp"
#include "mapped_engine/netcdf/field_slabs.hpp"
#include "mapped_engine/netcdf/selectors.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Two times of packed temperature on two levels with fill values, and a
// soil variable on three layers; prints, per case and time, the SHA-256 of
// the float64 array the field must hold.
constexpr const char* kSlabSource = R"PY(
import hashlib, sys
import numpy as np
import netCDF4
path = open(sys.argv[1]).read().strip()
ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
for name, n in (('time', 2), ('lev', 2), ('layer', 3), ('lat', 5), ('lon', 6)):
    ds.createDimension(name, n)
ds.createVariable('time', 'f8', ('time',))[:] = [0, 6]
lev = ds.createVariable('lev', 'f8', ('lev',)); lev[:] = [500, 850]; lev.units = 'hPa'
layer = ds.createVariable('layer', 'f8', ('layer',)); layer[:] = [0.1, 0.4, 1.0]; layer.units = 'm'
ds.createVariable('lat', 'f8', ('lat',))[:] = np.arange(5) + 40.0
ds.createVariable('lon', 'f8', ('lon',))[:] = np.arange(6) + 10.0
raw = (np.arange(2 * 2 * 5 * 6) * 37 % 1000 - 500).astype('i2').reshape(2, 2, 5, 6)
raw[0, 1, 2, 3] = -1
raw[1, 0, 4, 5] = -1
t = ds.createVariable('t', 'i2', ('time', 'lev', 'lat', 'lon'), zlib=True, chunksizes=(1, 1, 5, 6), fill_value=-1)
t.set_auto_maskandscale(False)
t[:] = raw
t.units = 'K'; t.scale_factor = 0.01; t.add_offset = 250.0
sm = ds.createVariable('sm', 'f4', ('time', 'layer', 'lat', 'lon'), zlib=True, chunksizes=(1, 3, 5, 6))
sm[:] = (np.arange(2 * 3 * 5 * 6) % 17 / 16.0).reshape(2, 3, 5, 6)
sm.units = 'm3 m-3'
ds.createVariable('orog', 'f4', ('lat', 'lon'))[:] = np.ones((5, 6))
ds['orog'].units = 'm'
ds.close()
ds = netCDF4.Dataset(path)
def h(a):
    return hashlib.sha256(np.ascontiguousarray(a, dtype='<f8').tobytes()).hexdigest()
for i in range(2):
    t = np.ma.filled(ds['t'][i].astype('f8'), np.nan)
    print('plain', i, h(t))
    print('value', i, h(np.where(np.isnan(t), -999.0, t)))
    print('levels', i, h(t[::-1]))
    sm = ds['sm'][i].astype('f8')
    print('stacked', i, h(np.stack([sm[0], sm[2]], axis=0)))
)PY";

// Hashes the doubles' own bytes in memory order, so two arrays match only when each value agrees
// to the bit, NaN patterns and signed zeros included. The script hashes '<f8' bytes, so the
// digests are comparable on a little-endian host. The shape does not enter the digest, which is
// why the test checks the axis names separately.
std::string array_sha(const FieldArray& a) {
  std::string bytes(a.data.size() * sizeof(double), '\0');
  std::memcpy(bytes.data(), a.data.data(), bytes.size());
  return base::sha256::hex(bytes);
}

TEST(NetcdfFieldSlabs, PlainFieldsReadBySlabsAgreeWithNetcdf4Python) {
  TempDir dir;
  const auto path = (dir.path() / "src.nc").string();
  // The script both writes the NetCDF file and prints the expected digests, so it has to run
  // before the file is opened below. It prints four labels for each of two times, hence eight
  // lines.
  const auto oracle = lines_of(run_python(dir, kSlabSource, path));
  ASSERT_EQ(oracle.size(), 8u);
  auto variables = open_netcdf_input(path);
  ASSERT_TRUE(variables.has_value()) << variables.error().message;
  NetcdfFileCoordinates file;
  file.path = path;
  file.variables = std::move(*variables);
  file.latitude_dimension = "lat";
  file.longitude_dimension = "lon";
  // The coordinates are filled in by hand to mirror what the script wrote, so nothing here depends
  // on decoding coordinate variables. The number of valid times has to equal the length of the
  // time dimension, 2, which is also the count passed to the slab reader.
  file.vertical = std::vector<double>{500, 850};
  file.vertical_dimension = "lev";
  file.time_dimension = "time";
  file.valid_times = {base::time::Instant{0, 0}, base::time::Instant{21600, 0}};

  // Begins with a comma because it is the tail of a JSON object: each case supplies the opening
  // brace with its axes and missing rule, and this closes it.
  const std::string t_field = R"(,"units":{"source":"K"},"selectors":[{"name":"t"}]})";
  // Picks layers 0.1 and 1.0 out of 0.1, 0.4 and 1.0, that is indices 0 and 2, which is what the
  // script stacks as sm[0] and sm[2]. Skipping the middle layer shows that layers are found by
  // value and not by counting.
  const std::string soil_field =
      R"({"source_axes":["time","soil","y","x"],"selector_stack_axis":"soil","units":{"source":"m3 m-3"},)"
      R"("missing":{"kind":"none"},"selectors":[)"
      R"({"name":"sm","layer_dimension":"layer","layer_value":0.1,"layer_units":"m"},)"
      R"({"name":"sm","layer_dimension":"layer","layer_value":1.0,"layer_units":"m"}]})";
  struct Case {
    std::string label;  // the oracle's case, or empty when the field must decline
    std::string field;
    // When set, level_positions becomes {1, 0}, so the levels come out in the order of the
    // script's t[::-1].
    bool reversed_levels = false;
    // The axes that remain in each array once time has been taken out; left empty for the cases
    // that must decline.
    std::vector<std::string> axes_left;
  };
  // Raw value -1 is planted once in each time, so both slabs of the first three cases carry one
  // missing point: NaN under "none", -999 under "value". Unpacked data lie between 245 and 255, so
  // -999 cannot be mistaken for a reading. The last case declines because it declares degC while
  // the file says K.
  const std::vector<Case> cases = {
      {"plain",
       R"({"source_axes":["time","vertical","y","x"],"missing":{"kind":"none"})" + t_field,
       false,
       {"vertical", "y", "x"}},
      {"value",
       R"({"source_axes":["time","vertical","y","x"],"missing":{"kind":"value","value":-999})" + t_field,
       false,
       {"vertical", "y", "x"}},
      {"levels",
       R"({"source_axes":["time","vertical","y","x"],"missing":{"kind":"none"})" + t_field,
       true,
       {"vertical", "y", "x"}},
      {"stacked", soil_field, false, {"soil", "y", "x"}},
      // A fill value under "reject" is the whole path's refusal to give.
      {"", R"({"source_axes":["time","vertical","y","x"],"missing":{"kind":"reject"})" + t_field, false, {}},
      // Static and mis-ranked fields are the whole path's too.
      {"",
       R"({"source_axes":["y","x"],"units":{"source":"m"},"missing":{"kind":"none"},"selectors":[{"name":"orog"}]})",
       false,
       {}},
      {"", R"({"source_axes":["time","y","x"],"missing":{"kind":"none"})" + t_field, false, {}},
      {"",
       R"({"source_axes":["time","vertical","y","x"],"missing":{"kind":"none"},"units":{"source":"degC"},)"
       R"("selectors":[{"name":"t"}]})",
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto object = parse_json_document(c.field);
    ASSERT_TRUE(object.has_value()) << object.error();
    // The field keeps a pointer to the parsed object, so the object must stay alive for the whole
    // iteration.
    const MappingField field{"f", &*object};
    std::vector<FieldMatch> matches;
    // Matches are gathered in selector order. For the soil field that puts layer 0.1 ahead of 1.0,
    // the order in which the expected stack was built.
    for (const auto* selector : field_selectors(field))
      for (const auto& candidate : find_selector_candidates(file.variables, *selector))
        matches.push_back({candidate.variable, selector});
    // Without this, a case meant to decline could pass merely because its selector found no
    // variable.
    ASSERT_FALSE(matches.empty());
    auto source_axes = field_axis_names(field, "source_axes");
    ASSERT_TRUE(source_axes.has_value());
    const auto stack_axis = field_selector_stack_axis(field);
    // The axes of a single variable, before stacking: for soil, time, soil, y, x becomes time, y,
    // x, which fits sm once its layer is fixed. Without a stack axis the list equals the source
    // axes.
    std::vector<std::string> working;
    for (const auto& a : *source_axes)
      if (!stack_axis || a != *stack_axis) working.push_back(a);
    // The coordinates are shared by all cases, so the positions are cleared each time; otherwise
    // the reversed order would leak into the cases that follow.
    file.level_positions.reset();
    if (c.reversed_levels) file.level_positions = std::vector<std::uint64_t>{1, 0};
    const auto slabs =
        read_field_time_slabs(field, "f", file, matches, *source_axes, working, stack_axis, std::int64_t{2});
    if (c.label.empty()) {
      EXPECT_FALSE(slabs.has_value());
      continue;
    }
    ASSERT_TRUE(slabs.has_value());
    EXPECT_EQ(slabs->axes, c.axes_left);
    ASSERT_EQ(slabs->arrays.size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
      // The trailing space ends the prefix exactly after the time index, as in "plain 0 " followed
      // by the digest. The same prefix is then joined to the computed digest and compared with the
      // whole line.
      const auto want = c.label + " " + std::to_string(t) + " ";
      const auto line = std::find_if(oracle.begin(), oracle.end(), [&](const auto& l) { return l.starts_with(want); });
      ASSERT_NE(line, oracle.end()) << want;
      EXPECT_EQ(want + array_sha(slabs->arrays[t]), *line);
    }
  }
}

}  // namespace
}  // namespace mapped_engine

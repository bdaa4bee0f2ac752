// decode end to end on NetCDF inputs made by ncgen (classic 64-bit offset
// and NetCDF-4): packed values with fill over several times and files,
// checked against netCDF4-python and numpy, and the source-level refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "../support/frame_fixtures.hpp"
#include "mapped_engine/netcdf/decode.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Builds the CDL text for one input file. The number of times is taken from first_hour and not
// from the list: 0 means two times, anything else one, so the caller's `times` must hold that many
// entries or the data arrays will not fit the time dimension.
std::string netcdf_cdl(const std::string& times, int first_hour) {
  std::string t =
      "netcdf src {\ndimensions:\n time = UNLIMITED ; level = 2 ; lat = 3 ; lon = 4 ;\nvariables:\n"
      " double time(time) ; time:units = \"hours since 2024-05-01 00:00:00\" ;\n"
      " double level(level) ; level:units = \"hPa\" ;\n"
      " double lat(lat) ; lat:units = \"degrees_north\" ;\n"
      " double lon(lon) ; lon:units = \"degrees_east\" ;\n"
      " short t(time, level, lat, lon) ; t:units = \"K\" ; t:scale_factor = 0.01 ; t:add_offset = 250. ;\n"
      " short snow(time, lat, lon) ; snow:units = \"m\" ; snow:scale_factor = 0.5 ; snow:_FillValue = -1s ;\n"
      " float orog(time, lat, lon) ; orog:units = \"m\" ;\n"
      "data:\n time = " +
      times + " ;\n level = 500, 850 ;\n lat = 40, 41, 42 ;\n lon = 10, 11, 12, 13 ;\n t = ";
  const int n = first_hour == 0 ? 2 : 1;
  // Each time holds 2 x 3 x 4 = 24 raw values. At hour 0 they run from -500, which unpacks to 245,
  // up to 1239; at hour 12 they start at 700 and end at 1551, all within a short. The shift by
  // hour makes the files differ, so frames taken from the wrong file would not match.
  for (int k = 0; k < n * 24; ++k) t += (k ? ", " : "") + std::to_string(100 * first_hour + 37 * k - 500);
  t += " ;\n snow = ";
  // Indices with remainder 2 modulo 5 hold the fill value. Among the first twelve these are 2 and
  // 7, among the next twelve 12, 17 and 22, which gives the missing counts 2 and 3 that the decode
  // test expects.
  for (int k = 0; k < n * 12; ++k) t += (k ? ", " : "") + std::string(k % 5 == 2 ? "-1" : std::to_string(k));
  t += " ;\n orog = ";
  for (int k = 0; k < n * 12; ++k) t += (k ? ", " : "") + std::to_string(100 + 10 * k);
  return t + " ;\n}\n";
}

// Turns the shared GRIB2 mapping into a NetCDF one by replacing exact pieces of its text. The
// pieces must match to the last space and line break, so reformatting kWrfMapping means changing
// them here as well.
std::string netcdf_mapping() {
  std::string text = kWrfMapping;
  const auto replace = [&](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // A fatal assertion leaves only the lambda: the failure is recorded, but the remaining
    // replacements still run and the text is returned without this edit.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace(R"("format":"grib2")", R"("format":"netcdf")");
  // NetCDF needs its coordinate variables named, so the selectors point at lat, lon, level and
  // time of the generated file. The time units repeat the file's attribute letter for letter,
  // since a differing text is refused even when it denotes the same moment.
  replace(R"("coordinates":{"vertical":{"kind":"isobaric","units":"Pa","positive":"up"}})",
          R"("coordinates":{"horizontal":{"latitude":{"name":"lat"},"longitude":{"name":"lon"}},)"
          R"("vertical":{"kind":"isobaric","units":"hPa","selector":{"name":"level"}},)"
          R"("time":{"selector":{"name":"time"},"units":"hours since 2024-05-01 00:00:00"}})");
  // The source axes must name one axis per dimension of the variable, and t is stored as time,
  // level, lat, lon. The same reason puts time in front for orography below.
  replace(R"("air_temperature":{"source_axes":["vertical","y","x"])",
          R"("air_temperature":{"source_axes":["time","vertical","y","x"])");
  // Adds the source units, which are compared with the variable's own units attribute. The scale
  // of 1.5 and offset of -0.1 stay, and the Python check applies them in the same order,
  // multiplying first.
  replace(R"("units":{"target":"K","scale":1.5,"offset":-0.1})",
          R"("units":{"source":"K","target":"K","scale":1.5,"offset":-0.1})");
  replace(R"("selectors":[{"discipline":0,"category":0,"parameter":0,"level_type":100}])",
          R"("selectors":[{"name":"t"}])");
  replace(R"("orography":{"source_axes":["y","x"])", R"("orography":{"source_axes":["time","y","x"])");
  // Drops the cycle-invariant binding, as orog has a time dimension here, and appends a snow_depth
  // field. Its first selector asks for a standard_name that no variable in the file carries, so
  // the field is found only if the second selector, by name, is tried as well.
  replace(R"("units":{"target":"m"},"location":"cell_center",
    "missing":{"kind":"none"},"time_binding":"cycle_invariant",
    "selectors":[{"discipline":0,"category":3,"parameter":5}]})",
          R"("units":{"source":"m","target":"m"},"location":"cell_center","missing":{"kind":"none"},)"
          R"("selectors":[{"name":"orog"}]},)"
          R"("snow_depth":{"source_axes":["time","y","x"],"target_axes":["y","x"],"units":{"source":"m","target":"m"},)"
          R"("location":"cell_center","missing":{"kind":"none"},"selectors":[{"standard_name":"x"},{"name":"snow"}]})");
  return text;
}

// Runs the real executable and returns its exit status with stdout and stderr joined. The mapping,
// the list and the captured output have fixed names in `dir`, so each call overwrites those of the
// one before. The inputs are listed one path per line, in the order given.
std::pair<int, std::string> run_netcdf_decode(const TempDir& dir, const std::vector<std::string>& inputs,
                                              const std::string& mapping_text, const std::string& output) {
  const auto mapping = dir.write("m.json", mapping_text).string();
  std::string list_text;
  for (const auto& i : inputs) list_text += i + "\n";
  const auto list = dir.write("list.txt", list_text).string();
  const auto out = (dir.path() / "stdout.txt").string();
  const std::string cmd = std::string(MAPPED_ENGINE_EXE) + " decode --mapping " + mapping + " --input-list " + list +
                          " --output " + output + " > " + out + " 2>&1";
  const int rc = std::system(cmd.c_str());
  // A process ended by a signal yields -1, so a crash can match neither the 0 of a success nor the
  // 2 of a refusal.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, test_support::read_text(out)};
}

// Rebuilds the expected frames from the source files, in file order and then time order.
// Temperature is turned from level, lat, lon to lat, lon, level before scaling, and missing points
// become NaN. Arrays are compared as bytes, because NaN never equals NaN by value. The frame count
// is printed on its own line since zip stops quietly at the shorter list. The first line checks
// that frames.json is laid out exactly as json.dumps would write it with sorted keys.
constexpr const char* kNetcdfOracle = R"PY(
import hashlib, json, sys
import numpy as np
import netCDF4
args = open(sys.argv[1]).read().split()
folder, files = args[0], args[1:]
text = open(folder + '/frames.json', encoding='utf-8').read()
h = json.loads(text)
print('layout', text == json.dumps(h, indent=2, sort_keys=True, ensure_ascii=False))
want = []
for path in files:
    ds = netCDF4.Dataset(path)
    for i in range(len(ds['time'])):
        t = np.ma.filled(ds['t'][i].astype('f8'), np.nan)
        s = np.ma.filled(ds['snow'][i].astype('f8'), np.nan)
        want.append((np.transpose(t, (1, 2, 0)) * 1.5 + -0.1, s * 1.0 + 0.0))
print('frames', len(h['frames']) == len(want))
for frame, (t, s) in zip(h['frames'], want):
    got = {}
    for e in frame['fields']:
        got[e['name']] = (np.fromfile(folder + '/frames.f64', dtype='<f8', count=e['length'] // 8, offset=e['offset']).reshape(e['shape']), e)
    a, _ = got['air_temperature']
    b, e = got['snow_depth']
    print(frame['valid_time'], a.tobytes() == t.tobytes(), b.tobytes() == s.tobytes(), e['missing_count'], e['source_references'][0].split(':')[-1])
)PY";

TEST(NetcdfDecode, FramesAgreeWithNetcdf4Python) {
  // Each file kind gets a fresh directory, so no output of the first round can satisfy the checks
  // of the second.
  for (const std::string kind : {"nc6", "nc4"}) {
    TempDir dir;
    std::vector<std::string> inputs;
    // The first file carries two times and the second one, so three frames must come out of two
    // files.
    for (const auto& [name, times, hour] : {std::tuple{"a", "0, 6", 0}, std::tuple{"b", "12", 12}}) {
      const auto cdl = dir.write(std::string(name) + ".cdl", netcdf_cdl(times, hour)).string();
      inputs.push_back((dir.path() / (std::string(name) + ".nc")).string());
      ASSERT_EQ(std::system(("/usr/bin/ncgen -k " + kind + " -o " + inputs.back() + " " + cdl).c_str()), 0);
    }
    const auto output = (dir.path() / "out").string();
    const auto [status, out] = run_netcdf_decode(dir, inputs, netcdf_mapping(), output);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(R"({"event":"decode_netcdf","files":2,)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("event":"receipt","frames":3,)"), std::string::npos) << out;
    std::string args = output;
    for (const auto& i : inputs) args += " " + i;
    const auto checks = lines_of(run_python(dir, kNetcdfOracle, args));
    // The number before the variable name is the missing count of snow_depth: 2 for indices 2 and
    // 7, 3 for 12, 17 and 22, then 2 again, as the second file restarts its index at 0.
    const std::vector<std::string> expected = {"layout True", "frames True", "2024-05-01T00:00:00 True True 2 snow",
                                               "2024-05-01T06:00:00 True True 3 snow",
                                               "2024-05-01T12:00:00 True True 2 snow"};
    EXPECT_EQ(checks, expected) << kind;
  }
}

// Each case breaks one thing in a mapping or input set that otherwise decodes, then expects exit
// status 2 and a certain piece of the error output. As only one thing differs, the message can be
// tied to it.
TEST(NetcdfDecode, SourceRefusals) {
  TempDir dir;
  const auto cdl = dir.write("a.cdl", netcdf_cdl("0, 6", 0)).string();
  const auto a = (dir.path() / "a.nc").string();
  ASSERT_EQ(std::system(("/usr/bin/ncgen -k nc4 -o " + a + " " + cdl).c_str()), 0);
  const auto b = (dir.path() / "b.nc").string();
  // An exact copy has the same valid times under another path, which is what makes the duplicate
  // field case fail on its first shared time, 00:00.
  std::filesystem::copy_file(a, b);
  // Keeps the classic magic but follows it with a version byte of 9, the number quoted in the
  // expected message. The space after the escape ends it; a hexadecimal digit there would be read
  // as part of the byte.
  const auto junk = dir.write("junk.nc", "CDF\x09 not a header").string();
  const auto base = netcdf_mapping();
  // Edits a copy, so `base` stays whole for the other cases. A fatal assertion cannot be used in a
  // lambda that returns a value, hence the non-fatal check and the guard around the replacement.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = base;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    std::string mapping;
    std::vector<std::string> inputs;
    // Searched for as a substring of the output, so it may be any fragment of the JSON error line.
    std::string want;
  };
  // The comparisons are strict: "hours since 2024-05-01" is refused although it names the same
  // origin, and "Gregorian" is refused with a capital letter. The rank case gives two axes to
  // orog, which has three dimensions, and the reject case trips over the -1 fill values in snow.
  const std::vector<Case> cases = {
      {with(R"("units":"hours since 2024-05-01 00:00:00")", R"("units":"hours since 2024-05-01")"),
       {a},
       R"("class":"mapping_invalid","message":"NetCDF time units differ from mapping")"},
      {with(R"("time":{"selector")", R"("time":{"calendar":"noleap","selector")"),
       {a},
       R"("message":"calendar 'noleap' is not supported for WRF initialization")"},
      {with(R"("time":{"selector")", R"("time":{"calendar":"Gregorian","selector")"),
       {a},
       R"("message":"calendar 'Gregorian' is not supported for WRF initialization")"},
      {with(R"("selectors":[{"name":"t"}])", R"("selectors":[{"name":"t_missing"}])"),
       {a},
       R"("class":"selector_unmatched","message":"mapped field(s) ['air_temperature'] have no matching variable in )"
       R"(any of the 1 supplied NetCDF file(s): )" +
           a + "\""},
      {base, {a, b}, R"("message":"duplicate mapped field air_temperature at 2024-05-01 00:00:00")"},
      {with(R"("units":{"source":"K")", R"("units":{"source":"degC")"),
       {a},
       R"("message":"air_temperature source units 'K' differ from mapping 'degC'")"},
      {with(R"("orography":{"source_axes":["time","y","x"])", R"("orography":{"source_axes":["y","x"])"),
       {a},
       R"("message":"orography source_axes rank differs from NetCDF variable orog")"},
      {with(R"("missing":{"kind":"none"},"selectors":[{"standard_name":"x"},{"name":"snow"}])",
            R"("missing":{"kind":"reject"},"selectors":[{"standard_name":"x"},{"name":"snow"}])"),
       {a},
       R"("message":"snow_depth contains missing/non-finite source values")"},
      {with(R"("coordinates":{"horizontal")", R"("coordinates":{"horizonta")"),
       {a},
       R"("message":"mapping.coordinates.horizontal is required")"},
      // Neither metadata attempt reads the header: the one reason, once.
      {base,
       {junk},
       R"("class":"missing_input","message":"cannot open NetCDF )" + junk +
           R"(: NetCDF read error: unsupported NetCDF format version 9")"},
  };
  for (const auto& c : cases) {
    const auto [status, out] = run_netcdf_decode(dir, c.inputs, c.mapping, (dir.path() / "out").string());
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(c.want), std::string::npos) << c.want << "\n" << out;
  }
}

// NetCDF-4 coordinate variables written by netCDF4-python, with their fill
// value, missing value and packing; `variant` picks the coordinate that
// carries them.
constexpr const char* kCoordinateMaker = R"PY(
import sys
import numpy as np
import netCDF4
path, variant = sys.argv[1], sys.argv[2]
ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
ds.createDimension('time', None)
ds.createDimension('level', 2)
ds.createDimension('lat', 3)
ds.createDimension('lon', 4)
def coord(name, units, values, dtype='f8', **attrs):
    fill = attrs.pop('_FillValue', None)
    v = ds.createVariable(name, dtype, (name,), fill_value=fill)
    v.set_auto_maskandscale(False)
    v.units = units
    for k, a in attrs.items():
        v.setncattr(k, a)
    v[:] = np.array(values, dtype=dtype)
t = ds.createVariable('time', 'f8', ('time',))
t.units = 'hours since 2024-05-01 00:00:00'
t[:] = [0, 6]
lat = dict(plain=([40, 41, 42], 'f8', {}),
           lat_fill=([-999, 41, 42], 'f8', {'_FillValue': -999.0}),
           lat_missing=([40, -999, 42], 'f8', {'missing_value': -999.0}),
           lat_packed=([4000, 4100, 4200], 'i2', {'scale_factor': 0.01}),
           lat_offset=([0, 1, 2], 'i2', {'add_offset': 40.0}))
level = dict(level_fill=([-999, 850], 'f8', {'_FillValue': -999.0}))
lv, lt, la = lat.get(variant, lat['plain'])
coord('lat', 'degrees_north', lv, lt, **la)
lv, lt, la = level.get(variant, ([500, 850], 'f8', {}))
coord('level', 'hPa', lv, lt, **la)
coord('lon', 'degrees_east', [10, 11, 12, 13])
v = ds.createVariable('t', 'i2', ('time', 'level', 'lat', 'lon'))
v.set_auto_maskandscale(False)
v.units = 'K'; v.scale_factor = 0.01; v.add_offset = 250.0
v[:] = (np.arange(48).reshape(2, 2, 3, 4) * 37 - 500).astype('i2')
s = ds.createVariable('snow', 'i2', ('time', 'lat', 'lon'), fill_value=-1)
s.set_auto_maskandscale(False)
s.units = 'm'; s.scale_factor = 0.5
s[:] = np.arange(24).reshape(2, 3, 4).astype('i2')
o = ds.createVariable('orog', 'f4', ('time', 'lat', 'lon'))
o.units = 'm'
o[:] = (100 + 10 * np.arange(24)).reshape(2, 3, 4)
ds.close()
)PY";

// Recomputes the grid fingerprint as SHA-256 over lat, lon and level, in that order, as
// little-endian doubles after unpacking. Another order, or hashing the packed integers, would give
// a different digest. The frame count is printed too, because all() over an empty list is True.
constexpr const char* kFingerprintOracle = R"PY(
import hashlib, json, sys
import numpy as np
import netCDF4
folder, path = open(sys.argv[1]).read().split()
ds = netCDF4.Dataset(path)
h = hashlib.sha256()
for name in ('lat', 'lon', 'level'):
    h.update(np.ma.filled(ds[name][:].astype('f8'), np.nan).astype('<f8').tobytes())
frames = json.load(open(folder + '/frames.json'))['frames']
print(all(f['grid_fingerprint'] == h.hexdigest() for f in frames), len(frames))
)PY";

// Packed coordinates must be unpacked before use, and a missing coordinate value must stop the
// decode instead of entering the grid as a number.
TEST(NetcdfDecode, Netcdf4CoordinatesKeepTheirFillValueAndPacking) {
  struct Case {
    std::string variant;
    std::string refusal;  // empty: the decode succeeds
  };
  // The packed variants describe the plain grid: 4000 x 0.01 gives 40, and 0 + 40 gives 40. The
  // fill variants put -999 in the first place and the missing_value variant in the second, so
  // detection cannot rest on one position. The vertical refusal is matched to its closing quote,
  // so nothing may follow the reason.
  const std::vector<Case> cases = {
      {"plain", ""},
      {"lat_packed", ""},
      {"lat_offset", ""},
      {"lat_fill", R"("class":"frame_invalid","message":"latitude coordinate contains missing values")"},
      {"lat_missing", R"("class":"frame_invalid","message":"latitude coordinate contains missing values")"},
      {"level_fill", "has no readable vertical coordinate: vertical coordinate contains missing values\""},
  };
  TempDir dir;
  // This script takes the path and the variant as plain arguments, while the ones started through
  // run_python read theirs from a file, so it is written once and launched directly.
  const auto maker = dir.write("make.py", kCoordinateMaker).string();
  for (const auto& c : cases) {
    const auto path = (dir.path() / (c.variant + ".nc")).string();
    ASSERT_EQ(std::system(("/usr/bin/python3 " + maker + " " + path + " " + c.variant).c_str()), 0) << c.variant;
    // All variants share one directory, so both the input and the output carry the variant's name
    // to keep them apart.
    const auto output = (dir.path() / ("out-" + c.variant)).string();
    const auto [status, out] = run_netcdf_decode(dir, {path}, netcdf_mapping(), output);
    if (c.refusal.empty()) {
      EXPECT_EQ(status, 0) << c.variant << "\n" << out;
      // After a failed decode there may be no frames.json to read, so the fingerprint check is
      // skipped and the status failure above stands alone.
      if (status == 0) {
        EXPECT_EQ(run_python(dir, kFingerprintOracle, output + " " + path), "True 2\n") << c.variant;
      }
    } else {
      EXPECT_EQ(status, 2) << c.variant << "\n" << out;
      EXPECT_NE(out.find(c.refusal), std::string::npos) << c.variant << "\n" << out;
    }
  }
}

}  // namespace
}  // namespace mapped_engine

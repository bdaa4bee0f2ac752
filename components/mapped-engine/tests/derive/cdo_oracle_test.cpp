// decode's full-level pressure and hydrostatic height on a hybrid NetCDF
// source, against Climate Data Operators reading the same file
// (pressure_fl and gheight).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>

#include "../support/frame_fixtures.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// One time, three hybrid levels on 2 x 3 cells; the interface and midpoint
// coefficients and the ECHAM codes let cdo find the ladder, T, q, surface
// pressure and surface geopotential (geosp = zs * 9.80665).
constexpr const char* kHybridCdl = R"CDL(netcdf h {
dimensions:
 time = UNLIMITED ; lev = 3 ; ilev = 4 ; lat = 2 ; lon = 3 ;
variables:
 double time(time) ; time:units = "hours since 2024-05-01 00:00:00" ; time:calendar = "standard" ;
 double lev(lev) ; lev:standard_name = "hybrid_sigma_pressure" ;
  lev:long_name = "hybrid level at layer midpoints" ; lev:formula = "hyam hybm (mlev=hyam+hybm*aps)" ;
  lev:formula_terms = "ap: hyam b: hybm ps: aps" ; lev:units = "level" ; lev:positive = "down" ;
 double ilev(ilev) ; ilev:standard_name = "hybrid_sigma_pressure" ;
  ilev:long_name = "hybrid level at layer interfaces" ; ilev:formula = "hyai hybi (ilev=hyai+hybi*aps)" ;
  ilev:formula_terms = "ap: hyai b: hybi ps: aps" ; ilev:units = "level" ; ilev:positive = "down" ;
 double hyam(lev) ; double hybm(lev) ; double hyai(ilev) ; double hybi(ilev) ;
 double lat(lat) ; lat:units = "degrees_north" ; lat:standard_name = "latitude" ;
 double lon(lon) ; lon:units = "degrees_east" ; lon:standard_name = "longitude" ;
 double t(time, lev, lat, lon) ; t:units = "K" ; t:code = 130 ; t:table = 128 ;
 double q(time, lev, lat, lon) ; q:units = "kg kg-1" ; q:code = 133 ; q:table = 128 ;
 double aps(time, lat, lon) ; aps:units = "Pa" ; aps:code = 134 ; aps:table = 128 ;
 double geosp(time, lat, lon) ; geosp:units = "m2 s-2" ; geosp:code = 129 ; geosp:table = 128 ;
 double zs(time, lat, lon) ; zs:units = "m" ;
data:
 time = 0 ;
 lev = 1, 2, 3 ; ilev = 1, 2, 3, 4 ;
 hyai = 0, 5000, 3000, 0 ; hybi = 0, 0.2, 0.6, 1 ;
 hyam = 2500, 4000, 1500 ; hybm = 0.1, 0.4, 0.8 ;
 lat = 40, 41 ; lon = 10, 11, 12 ;
 t = 220, 221, 222, 223, 224, 225, 250, 251, 252, 253, 254, 255, 280, 282, 284, 286, 288, 290 ;
 q = 1e-5, 2e-5, 3e-5, 4e-5, 5e-5, 6e-5, 1e-3, 2e-3, 3e-3, 1e-3, 2e-3, 3e-3, 0.01, 0.012, 0.014, 0.005, 0.006, 0.007 ;
 aps = 100000, 99000, 98000, 97000, 96000, 95000 ;
 geosp = 0, 980.665, 1961.33, 4903.325, 9806.65, 19613.3 ;
 zs = 0, 100, 200, 500, 1000, 2000 ;
}
)CDL";

// hybrid_mapping searches for this exact text and cuts as many characters as it holds, so a change
// to the quoting or axis order here must follow kWrfMapping. The text put in its place names the
// axes level first and so no longer contains this string, which is what lets the search loop there
// come to an end.
constexpr const char* kCopyAxes = R"("derivation":"t_copy","source_axes":["y","x","vertical"])";

// Turns the GRIB2 mapping text into one for the hybrid NetCDF file by literal substitution, not by
// editing parsed JSON. Each pattern therefore has to match kWrfMapping to the character, line
// breaks and indentation included. Substitutions run in order on the same string, so a later
// pattern must still be present after the earlier ones.
std::string hybrid_mapping() {
  std::string text = kWrfMapping;
  // Replaces the first occurrence and no other. The lambda returns void, as ASSERT_NE requires, so
  // a pattern that is not found leaves the lambda but not hybrid_mapping: the failure is recorded
  // with the pattern's text and the remaining substitutions still run.
  const auto replace = [&](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace(R"("format":"grib2")", R"("format":"netcdf")");
  // The A and B lists repeat hyai and hybi of the CDL: four interfaces around three levels, and
  // the two places must change together. At the first cell, with 100000 Pa at the surface, the
  // interfaces are 0, 5000 + 0.2 * 100000 = 25000, 63000 and 100000 Pa, so the full levels lie at
  // 12500, 44000 and 81500 Pa, the same as hyam + hybm * aps gives.
  replace(R"("coordinates":{"vertical":{"kind":"isobaric","units":"Pa","positive":"up"}})",
          R"("coordinates":{"horizontal":{"latitude":{"name":"lat"},"longitude":{"name":"lon"}},)"
          R"("vertical":{"kind":"hybrid_sigma_pressure","units":"level","selector":{"name":"lev"},)"
          R"("surface_pressure_field":"surface_pressure","hybrid_a":[0,5000,3000,0],"hybrid_b":[0,0.2,0.6,1]},)"
          R"("time":{"selector":{"name":"time"},"units":"hours since 2024-05-01 00:00:00"}})");
  // The scale of 1.5 and the offset of -0.1 go away here, so the temperature that enters the
  // hydrostatic sum is the t variable cdo reads, unchanged. The target layout becomes level first,
  // which the hydrostatic derivation demands of its temperature.
  replace(R"("air_temperature":{"source_axes":["vertical","y","x"],"target_axes":["y","x","vertical"],
    "units":{"target":"K","scale":1.5,"offset":-0.1})",
          R"("air_temperature":{"source_axes":["time","vertical","y","x"],"target_axes":["vertical","y","x"],)"
          R"("units":{"source":"K","target":"K"})");
  replace(R"("selectors":[{"discipline":0,"category":0,"parameter":0,"level_type":100}])",
          R"("selectors":[{"name":"t"}])");
  replace(R"("orography":{"source_axes":["y","x"])", R"("orography":{"source_axes":["time","y","x"])");
  // Orography is read in metres from zs, while cdo takes the surface height from geosp. The two
  // agree because geosp is zs times 9.80665, for example 100 m and 980.665 m2 s-2 in the second
  // cell.
  replace(R"("units":{"target":"m"},"location":"cell_center",
    "missing":{"kind":"none"},"time_binding":"cycle_invariant",
    "selectors":[{"discipline":0,"category":3,"parameter":5}]})",
          R"("units":{"source":"m","target":"m"},"location":"cell_center","missing":{"kind":"none"},)"
          R"("selectors":[{"name":"zs"}]})");
  replace(
      R"("geopotential_height":{"derivation":"height","source_axes":["y","x","vertical"],"target_axes":["y","x","vertical"])",
      R"("geopotential_height":{"derivation":"height","source_axes":["vertical","y","x"],"target_axes":["vertical","y","x"])");
  // Humidity stops being a scaled copy of the temperature and becomes a variable read from q,
  // since the virtual temperature needs the same moisture that cdo uses.
  replace(
      R"("specific_humidity":{"derivation":"t_copy","source_axes":["y","x","vertical"],"target_axes":["y","x","vertical"],
    "units":{"target":"kg kg-1","scale":1e-5})",
      R"("specific_humidity":{"source_axes":["time","vertical","y","x"],"target_axes":["vertical","y","x"],)"
      R"("units":{"source":"kg kg-1","target":"kg kg-1"},"selectors":[{"name":"q"}])");
  // The derivation named here, "pressure", is not in the mapping until the later substitution that
  // adds its record beside "height".
  replace(
      R"("air_pressure":{"derivation":"t_copy","source_axes":["y","x","vertical"],"target_axes":["vertical","y","x"],
    "units":{"target":"Pa","scale":100})",
      R"("air_pressure":{"derivation":"pressure","source_axes":["vertical","y","x"],"target_axes":["vertical","y","x"],)"
      R"("units":{"target":"Pa"})");
  // This is the field that surface_pressure_field in the vertical coordinate points to, so its
  // name ties the A/B ladder to aps. Dropping the 90000 offset keeps the pressure as the file
  // gives it.
  replace(R"("surface_pressure":{"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],
    "units":{"target":"Pa","offset":90000})",
          R"("surface_pressure":{"source_axes":["time","y","x"],"target_axes":["y","x"],)"
          R"("units":{"source":"Pa","target":"Pa"},"selectors":[{"name":"aps"}])");
  // One record is swapped for two: the hydrostatic height with its three named inputs, and the
  // pressure derivation that air_pressure refers to.
  replace(R"({"name":"height","operation":"geopotential_height","geopotential":"air_temperature","gravity_m_s2":9.81})",
          R"({"name":"height","operation":"geopotential_height_hydrostatic","temperature":"air_temperature",)"
          R"("specific_humidity":"specific_humidity","surface_geopotential_height":"orography"},)"
          R"({"name":"pressure","operation":"pressure_from_vertical_coordinate"})");
  // The copies of the temperature follow its level-first layout.
  for (auto at = text.find(kCopyAxes); at != std::string::npos; at = text.find(kCopyAxes))
    text.replace(at, std::string(kCopyAxes).size(), R"("derivation":"t_copy","source_axes":["vertical","y","x"])");
  return text;
}

// Compares decode's frame with cdo's output; prints the largest absolute
// pressure difference and the largest relative height difference.
constexpr const char* kCdoCompare = R"PY(
import json, sys
import numpy as np
import netCDF4
folder, pfl, gh = open(sys.argv[1]).read().split()
h = json.load(open(folder + '/frames.json', encoding='utf-8'))
got = {}
for e in h['frames'][0]['fields']:
    got[e['name']] = np.fromfile(folder + '/frames.f64', dtype='<f8', count=e['length'] // 8, offset=e['offset']).reshape(e['shape'])
p = netCDF4.Dataset(pfl)['pressure'][0].astype('f8')
z = netCDF4.Dataset(gh)['zh'][0].astype('f8')
print('shapes', got['air_pressure'].shape == p.shape, got['geopotential_height'].shape == z.shape)
print('pressure', np.max(np.abs(got['air_pressure'] - p)) <= 1e-12 * np.max(np.abs(p)))
print('height', np.max(np.abs(got['geopotential_height'] - z) / np.abs(z)) <= 1e-3)
)PY";

TEST(CdoOracle, HybridPressureAndHeightAgreeWithCdo) {
  if (!std::filesystem::exists("/usr/bin/cdo")) GTEST_SKIP() << "cdo is not installed";
  TempDir dir;
  const auto cdl = dir.write("h.cdl", kHybridCdl).string();
  const auto nc = (dir.path() / "h.nc").string();
  // Building the NetCDF file from text keeps the input readable in the test, and both programs
  // then read the very same file. A failure here stops the test before anything is compared.
  ASSERT_EQ(std::system(("/usr/bin/ncgen -k nc6 -o " + nc + " " + cdl).c_str()), 0);
  const auto pfl = (dir.path() / "pfl.nc").string(), gh = (dir.path() / "gh.nc").string();
  // With -b F64 cdo writes doubles. Single precision output would carry a relative rounding error
  // near 6e-8, far above the 1e-12 allowed for pressure in the comparison.
  ASSERT_EQ(std::system(("/usr/bin/cdo -s -b F64 pressure_fl " + nc + " " + pfl + " > /dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("/usr/bin/cdo -s -b F64 gheight " + nc + " " + gh + " > /dev/null 2>&1").c_str()), 0);
  const auto mapping = dir.write("m.json", hybrid_mapping()).string();
  const auto list = dir.write("list.txt", nc + "\n").string();
  const auto output = (dir.path() / "out").string();
  const auto log = (dir.path() / "log.txt").string();
  // Both output streams go to the log, which is read before the status is asserted, so a refusal
  // by decode shows up in the failure message.
  const int rc = std::system((std::string(MAPPED_ENGINE_EXE) + " decode --mapping " + mapping + " --input-list " +
                              list + " --output " + output + " > " + log + " 2>&1")
                                 .c_str());
  const std::string out = test_support::read_text(log);
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
  // The script splits its argument on white space into the frame folder, the pressure file and the
  // height file, in that order. Pressure may differ by 1e-12 of the largest value, height by one
  // part in a thousand at each cell. The shapes line tells a layout mismatch from a numerical one.
  const auto checks = lines_of(run_python(dir, kCdoCompare, output + " " + pfl + " " + gh));
  EXPECT_EQ(checks, (std::vector<std::string>{"shapes True True", "pressure True", "height True"}));
}

}  // namespace
}  // namespace mapped_engine

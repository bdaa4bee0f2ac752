/*
 * Runs small NetCDF files through push_canonical_surface_fields and compares which fields come
 * out, in what order, with what values and with what error. Each call of run_suite opens one file,
 * pushes into a fresh field set on a two-point grid and returns a plain copy of the result, so the
 * cases share no state. A second test pins the text form of a SHA-256 digest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "sk_reruraro/import/local_import.hpp"
#include "../support/test_helpers.hpp"

namespace sk = sk_reruraro;

namespace {

struct SuiteRun {
  // Keeps the order in which fields were pushed, which the map below loses because it sorts by
  // name.
  std::vector<std::string> names;
  std::map<std::string, std::vector<float>> values;
  // Stays empty when the push succeeds.
  std::optional<std::string> error;
};

SuiteRun run_suite(const char* file) {
  auto nc = velloq::open(sk_reruraro_test::data_path(file));
  EXPECT_TRUE(nc) << file;
  auto grid = skarvel::LatLonGrid::create(*skarvel::GridShape::create(2, 1), {40.0f, 40.0f}, {-100.0f, -99.0f});
  sk::CanonicalFields out;
  auto r = sk::push_canonical_surface_fields(out, sk::PlaneSource::velloq_only(*nc, 0), *grid, sk::wrf_projection(*nc));
  SuiteRun run;
  // The fields are copied before the result is checked, so a run that fails part way still shows
  // what it pushed up to then.
  for (auto& [name, field] : out) {
    run.names.push_back(name);
    run.values[name] = field.values;
  }
  if (!r) run.error = r.error().message();
  return run;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(wrf_import_surface, SuiteRowsByFile) {
  EXPECT_EQ(run_suite("surf_t2_only.nc").names, Names{"temperature_2m"});
  EXPECT_EQ(run_suite("surf_wspdmax.nc").names, Names{});
  EXPECT_EQ(run_suite("surf_u10_only.nc").names, Names{});
  EXPECT_EQ(run_suite("surf_lcc_winds.nc").names, Names{"wind_speed_10m"});
  EXPECT_EQ(run_suite("surf_sin_only.nc").names, Names{"wind_speed_10m"});
  EXPECT_EQ(run_suite("surf_all_bad_angles.nc").names, Names{"wind_speed_10m"});

  auto geo = run_suite("surf_geo_winds.nc");
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(geo.names, (Names{"u_10m", "v_10m", "wind_speed_10m"}));
  EXPECT_EQ(geo.values["u_10m"], (std::vector<float>{2, 4}));
  EXPECT_EQ(geo.values["v_10m"], (std::vector<float>{3, 5}));

  // A Mercator grid runs along the meridians: its winds need no rotation.
  auto merc = run_suite("surf_merc_winds.nc");
  EXPECT_EQ(merc.names, (Names{"u_10m", "v_10m", "wind_speed_10m"}));
  EXPECT_EQ(merc.values["u_10m"], (std::vector<float>{2, 4}));
  EXPECT_EQ(merc.values["v_10m"], (std::vector<float>{3, 5}));

  auto rot = run_suite("surf_angles.nc");
  // At point 0, (-3, 2) is the wind (2, 3) turned a quarter turn counterclockwise; point 1 keeps
  // (4, 5). The speeds are the same before and after the turn: sqrt(4 + 9) and sqrt(16 + 25).
  EXPECT_EQ(rot.values["u_10m"], (std::vector<float>{-3, 4}));
  EXPECT_EQ(rot.values["v_10m"], (std::vector<float>{2, 5}));
  EXPECT_EQ(rot.values["wind_speed_10m"], (std::vector<float>{std::sqrt(13.0f), std::sqrt(41.0f)}));

  auto bad = run_suite("surf_bad_angle.nc");
  // One unusable angle blanks that point alone: point 1 keeps its value. NaN compares unequal to
  // itself, so isnan is needed here.
  EXPECT_TRUE(std::isnan(bad.values["u_10m"][0]));
  EXPECT_TRUE(std::isnan(bad.values["v_10m"][0]));
  EXPECT_EQ(bad.values["u_10m"][1], 4.0f);

  EXPECT_EQ(run_suite("surf_slp_nounits.nc").values["mslp"], (std::vector<float>{101325.0f, 100000.0f}));
  EXPECT_EQ(run_suite("surf_slp_hecto.nc").values["mslp"], (std::vector<float>{101325.0f, 100000.0f}));
  // The expected value repeats the float multiplication, since its rounding need not give exactly
  // 101325.0f.
  EXPECT_EQ(run_suite("surf_slp_kpa.nc").values["mslp"], (std::vector<float>{101.325f * 1000.0f, 100000.0f}));

  auto psi = run_suite("surf_psi.nc");
  // The three fields pushed ahead of the failing pressure stay in the output, beside the error.
  EXPECT_EQ(psi.names, (Names{"temperature_2m", "surface_pressure", "orography"}));
  EXPECT_EQ(psi.error, "cannot map SLP to canonical pressure: unsupported units \"psi\"");

  auto rain = run_suite("surf_rain.nc");
  EXPECT_EQ(rain.names, Names{"apcp"});
  EXPECT_EQ(rain.values["apcp"][0], 3.75f);
  EXPECT_TRUE(std::isnan(rain.values["apcp"][1]));
}

TEST(wrf_import_digest, Sha256HexIsTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(sk::sha256_hex(base::sha256::digest(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  base::sha256::Digest d{};
  // The small first byte shows that the leading zero is kept (0x0f gives "0f", not "f"), and the
  // last byte shows that the order runs from byte 0 to byte 31: 32 bytes give 64 digits.
  d[0] = 0x0f;
  d[31] = 0xa0;
  const std::string text = sk::sha256_hex(d);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 4), "0f00");
  EXPECT_EQ(text.substr(60), "00a0");
}

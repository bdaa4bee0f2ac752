// The approximate severe suite of a post-processed archive holding the
// Weisman-Klemp sounding, read back from the store it was written into.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../support/publish_helpers.hpp"
#include "sk_reruraro/process/run.hpp"
#include "sk_store/hour_reader.hpp"

namespace severe_sounding_test {

// Every surface plane of the run's single hour, by name.
inline std::map<std::string, std::vector<float>> stored_planes(const std::filesystem::path& run_dir) {
  // Planes are keyed by name alone, so with more than one hour in the directory a later file would
  // replace planes of the same name.
  std::map<std::string, std::vector<float>> out;
  for (const auto& entry : std::filesystem::directory_iterator(run_dir)) {
    if (entry.path().extension() != ".sks") continue;
    auto reader = sk_store::HourReader::open(entry.path());
    // EXPECT with an explicit return is used because a fatal gtest assertion cannot be placed in a
    // function that returns a value.
    EXPECT_TRUE(reader) << reader.error().message();
    if (!reader) return out;
    for (const auto& var : reader->meta().variables)
      if (var.kind == "surface2d") {
        auto plane = reader->read_full_2d(var.name);
        EXPECT_TRUE(plane) << var.name;
        // An unreadable plane is left out. The caller's lookup then creates an empty vector for
        // it, and the size check reports the name.
        if (plane) out[var.name] = std::move(*plane);
      }
  }
  return out;
}

}  // namespace severe_sounding_test

// Builds the archive with the sample script, processes it with default options, and checks the
// stored CAPE against a known range and the composites against their own ingredients.
TEST(postproc_severe_store, WeismanKlempSoundingAndStoredComposites) {
  if (std::system("/usr/bin/python3 -c 'import netCDF4' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-netcdf4 is not available";
  publish_test::ScratchDir src;
  publish_test::ScratchDir store;
  const auto archive = src.path() / "wrf3d_d01_2024-05-01_13_00_00.nc";
  const std::string cmd = std::string("/usr/bin/python3 ") + TESSOR_SOURCE_DIR + "/samples/make_samples.py wrf3d '" +
                          archive.string() + "' --wk";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  auto done = sk_reruraro::process_paths_with_target({archive}, store.path(), {}, tx, std::nullopt);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->hours_written, 1u);
  auto planes = severe_sounding_test::stored_planes(store.path() / "wrf" / done->run);
  for (const char* name : {"approx_sbcape", "approx_mucape", "approx_lcl", "approx_srh_0_1km", "approx_srh_0_3km",
                           "approx_bulk_shear_0_6km", "approx_stp", "approx_scp", "approx_ehi_0_1km"})
    ASSERT_EQ(planes[name].size(), 24u) << name;

  // Surface-based CAPE of the analytic sounding: 2000 to 2300 J/kg, 15 %
  // either side for the parcel and integration choices.
  for (float cape : planes["approx_sbcape"]) {
    // The accepted range works out to 1700 to 2645 J/kg.
    EXPECT_GE(cape, 2000.0F * 0.85F);
    EXPECT_LE(cape, 2300.0F * 1.15F);
  }

  // The composites are the products of their ingredients: the stored planes
  // give them back to within the rounding of those planes to 32 bits.
  const auto nz = [](double v) { return std::isnan(v) ? 0.0 : std::max(v, 0.0); };
  for (std::size_t c = 0; c < 24; ++c) {
    const double sbcape = planes["approx_sbcape"][c], mucape = planes["approx_mucape"][c];
    const double lcl = planes["approx_lcl"][c], srh1 = planes["approx_srh_0_1km"][c];
    const double srh3 = planes["approx_srh_0_3km"][c], shear6 = planes["approx_bulk_shear_0_6km"][c];
    // An LCL of 1200 m gives 0.8; at 2000 m or higher the term is 0, and at the ground it reaches
    // the cap of 2. With the constant first, std::max also turns a NaN LCL into 0.
    const double lcl_term = std::min(2.0, std::max(0.0, (2000.0 - lcl) / 1000.0));
    const double shear_term = std::max(std::min(shear6 / 20.0, 1.5), 0.0);
    // With CAPE 2250, helicity 150, an LCL at 1000 m and 20 m/s of shear the factors are 1.5, 1, 1
    // and 1, so STP is 1.5.
    const double stp = ((lcl_term * nz(sbcape / 1500.0)) * nz(srh1 / 150.0)) * shear_term;
    // Below 10 m/s the factor is 0, at 15 it is 0.75, and above 20 it stays at 1.
    const double scp_shear = shear6 > 20.0 ? 1.0 : (shear6 < 10.0 ? 0.0 : shear6 / 20.0);
    const double scp = nz(srh3 / 50.0) * nz(mucape / 1000.0) * scp_shear;
    // Unlike the other two, EHI is not clamped, so negative helicity would give a negative index.
    const double ehi = sbcape * srh1 / 160000.0;
    // A positive STP shows that the comparison is not merely 0 against 0.
    EXPECT_GT(stp, 0.0);
    // The tolerance is relative above 1 and absolute below, wide enough for several 32-bit
    // roundings multiplied together.
    const auto near = [](double v) { return 1e-6 * std::max(1.0, std::fabs(v)); };
    EXPECT_NEAR(planes["approx_stp"][c], stp, near(stp)) << c;
    EXPECT_NEAR(planes["approx_scp"][c], scp, near(scp)) << c;
    EXPECT_NEAR(planes["approx_ehi_0_1km"][c], ehi, near(ehi)) << c;
  }
  // Prints the first cell's values for the test log; nothing is checked here.
  std::printf("SB CAPE %.1f J/kg, MU CAPE %.1f J/kg, STP %.4f, SCP %.4f, EHI %.4f\n",
              static_cast<double>(planes["approx_sbcape"][0]), static_cast<double>(planes["approx_mucape"][0]),
              static_cast<double>(planes["approx_stp"][0]), static_cast<double>(planes["approx_scp"][0]),
              static_cast<double>(planes["approx_ehi_0_1km"][0]));
}

// The basemap loading beside the import: inputs that are not a WRF run with
// coordinates leave nothing to load, and the thread ends quietly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sk_reruraro/cli/basemap_warm_up.hpp"
#include "test_support/files.hpp"

namespace sk_reruraro {
namespace {

TEST(BasemapWarmUp, NoInputStartsNothing) { EXPECT_FALSE(start_basemap_warm_up({}).has_value()); }

TEST(BasemapWarmUp, InputsWithoutCoordinatesEndQuietly) {
  test_support::TempDir dir("warm-up");
  const auto text = dir.path() / "notes.nc";
  std::ofstream(text) << "not a netCDF file";
  const auto empty = dir.path() / "empty.nc";
  std::ofstream{empty};
  const auto hdf5_like = dir.path() / "truncated.nc";
  std::ofstream(hdf5_like, std::ios::binary) << std::string("\x89HDF\r\n\x1a\n", 8) << std::string(40, '\xff');
  for (const auto& input : {dir.path() / "missing.nc", text, empty, hdf5_like, dir.path()}) {
    auto thread = start_basemap_warm_up({input});
    ASSERT_TRUE(thread.has_value()) << input;
    thread->join();
  }
}

}  // namespace
}  // namespace sk_reruraro

// The format found by the signature agrees with `ncdump -k` for files that
// `ncgen` writes in each of its five kinds.
#include <gtest/gtest.h>

#include <string>

#include "test_support/files.hpp"
#include "varlume/file.hpp"

namespace {

// Writes one small CDL text, has ncgen build a file from it for each row of the table, and then
// asks both ncdump and the library's opener for the kind of that file.
TEST(FormatKind, SignatureAgreesWithNcdump) {
  // The shell prints ok just when both tools are found, so a missing one skips the test instead of
  // failing it.
  if (test_support::run_command("command -v ncgen >/dev/null && command -v ncdump >/dev/null && echo ok").out != "ok\n")
    GTEST_SKIP() << "netcdf-bin is not installed";
  test_support::TempDir dir("varlume-kind");
  test_support::write_text(dir / "t.cdl",
                           "netcdf t {\ndimensions:\n  x = 3 ;\nvariables:\n  float v(x) ;\n    v:units = \"m\" ;\n"
                           "data:\n  v = 1, 2, 3 ;\n}\n");
  struct Row {
    const char* ncgen_kind;
    const char* ncdump_kind;
    varlume::NcFormat format;
  };
  const Row rows[] = {{"classic", "classic", varlume::NcFormat::Classic},
                      {"64-bit offset", "64-bit offset", varlume::NcFormat::Offset64},
                      {"cdf5", "cdf5", varlume::NcFormat::Cdf5},
                      {"netCDF-4", "netCDF-4", varlume::NcFormat::Nc4},
                      {"netCDF-4 classic model", "netCDF-4 classic model", varlume::NcFormat::Nc4Classic}};
  int n = 0;
  for (const auto& r : rows) {
    // The counter gives each row its own file, k0.nc to k4.nc.
    const auto out = dir / ("k" + std::to_string(n++) + ".nc");
    // The quotes keep a kind such as "64-bit offset" one argument.
    const std::string gen =
        "ncgen -k '" + std::string(r.ncgen_kind) + "' -o '" + out.string() + "' '" + (dir / "t.cdl").string() + "'";
    ASSERT_EQ(test_support::run_command(gen).status, 0) << gen;
    // ncdump ends its answer with a newline.
    EXPECT_EQ(test_support::run_command("ncdump -k '" + out.string() + "'").out, std::string(r.ncdump_kind) + "\n");
    auto f = varlume::open_netcdf_by_magic(out);
    ASSERT_TRUE(f) << r.ncgen_kind;
    EXPECT_EQ(f->format(), r.format) << r.ncgen_kind;
  }
}

}  // namespace

// The stored hours of a processed wrfout compared with NCAR's NCL: the
// pressure-level volumes through wrf_user_vert_interp, the surface
// diagnostics and the most-unstable CAPE of wrf_cape_2d. The column-by-column
// CAPE transcriptions the comparison also uses depend on the sample alone;
// they come from tests/data/ncl_mucape_columns.nc (made by ncl_compare.py
// --make-columns, which the script checks against the sample's SHA-256).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/publish_helpers.hpp"
#include "sk_reruraro/process/run.hpp"
#include "sk_store/hour_reader.hpp"
#include "../support/test_helpers.hpp"

namespace ncl_compare_test {

inline void dump_f32(const std::filesystem::path& p, const std::vector<float>& v) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

// Every variable of every hour of a run as raw little-endian f32 files, with
// a manifest line "hour\tname\tkind\tunits\tlevels\tfile" each.
inline void dump_run(const std::filesystem::path& run_dir, const std::filesystem::path& out) {
  std::ofstream manifest(out / "manifest.tsv");
  for (const auto& entry : std::filesystem::directory_iterator(run_dir)) {
    if (entry.path().extension() != ".sks") continue;
    auto reader = sk_store::HourReader::open(entry.path());
    ASSERT_TRUE(reader) << reader.error().message();
    const auto& meta = reader->meta();
    for (const auto& var : meta.variables) {
      const std::string file = std::to_string(meta.forecast_hour) + "_" + var.name + ".f32";
      std::string levels;
      std::expected<std::vector<float>, sk_store::SkStoreError> values;
      if (var.kind == "surface2d") {
        values = reader->read_full_2d(var.name);
      } else {
        values = reader->read_full_3d(var.name);
        for (auto hpa : var.levels_hpa) levels += (levels.empty() ? "" : ",") + std::to_string(hpa);
      }
      ASSERT_TRUE(values) << var.name << ": " << values.error().message();
      dump_f32(out / file, *values);
      manifest << meta.forecast_hour << '\t' << var.name << '\t' << var.kind << '\t' << var.units << '\t' << levels
               << '\t' << file << '\n';
    }
  }
}

}  // namespace ncl_compare_test

TEST(wrf_process_ncl, StoredHoursAgreeWithNcl) {
  if (std::system("command -v ncl >/dev/null 2>&1") != 0) GTEST_SKIP() << "NCL (ncl-ncarg) is not installed";
  if (std::system("/usr/bin/python3 -c 'import netCDF4, numpy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with netCDF4 and numpy is not available";
  publish_test::ScratchDir store;
  publish_test::ScratchDir dump;
  const auto sample = std::filesystem::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_ncl.nc";
  auto [tx, rx] = sk_reruraro::wrf_process_channel();
  auto done = sk_reruraro::process_paths_with_target({sample}, store.path(), {}, tx, std::nullopt);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->hours_written, 2u);
  ncl_compare_test::dump_run(store.path() / "wrf" / done->run, dump.path());
  if (const char* keep = std::getenv("SK_NCL_KEEP")) std::filesystem::copy(dump.path(), keep);
  const std::string cmd = std::string("/usr/bin/python3 ") + TESSOR_SOURCE_DIR +
                          "/components/sk-reruraro/tests/process/ncl_compare.py '" + sample.string() + "' '" +
                          dump.path().string() + "' '" + TESSOR_SOURCE_DIR +
                          "/components/sk-reruraro/tests/data/ncl_mucape_columns.nc'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

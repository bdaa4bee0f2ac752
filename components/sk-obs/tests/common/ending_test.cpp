// The observation tools' local commands run as their callers may run them:
// with a standard stream closed, under a file-size limit, or ended by a
// signal at any point of writing their pack or record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "grib_fixtures.hpp"
#include "test_support/ending_table.hpp"
#include "test_support/files.hpp"

namespace obs_ending {
namespace {

namespace fs = std::filesystem;

const fs::path kStage4Object = obs_test::grib_fixture("stage4/ST4.2024052112.06h.grib");

test_support::WritingRun tool_run(std::string name, std::string program, std::vector<std::string> args) {
  test_support::WritingRun w;
  w.name = std::move(name);
  w.program = std::move(program);
  w.args = std::move(args);
  return w;
}

std::vector<test_support::WritingRun> runs() {
  const std::string asos = test_support::data_path("asos").string();
  std::vector<test_support::WritingRun> out;
  out.push_back(
      tool_run("sk_stage4 decode", SK_STAGE4_EXE, {"decode", "--file", "ST4.2024052112.06h.grib", "--out", "p.pack"}));
  out.push_back(
      tool_run("sk_stage4 grid", SK_STAGE4_EXE, {"grid", "--file", "ST4.2024052112.06h.grib", "--out", "hrap"}));
  for (auto* w : {&out[0], &out[1]})
    w->prepare = [](const fs::path& work) { fs::copy_file(kStage4Object, work / kStage4Object.filename()); };
  out.push_back(tool_run(
      "sk_mrms decode", SK_MRMS_EXE,
      {"decode", "--file",
       obs_test::grib_fixture("mrms/simple/MRMS_MergedReflectivityQCComposite_00.50_20240501-120038.grib2").string(),
       "--out", "m.pack"}));
  out.push_back(tool_run(
      "sk_opera decode", SK_OPERA_EXE,
      {"decode", "--file", (fs::path(TESSOR_BINARY_DIR) / "components/sk-obs/opera-fixtures/frame_f4.h5").string(),
       "--out", "o.pack"}));
  out.push_back(tool_run("sk_asos decode", SK_ASOS_EXE,
                         {"decode", "--stations", asos + "/stations.json", "--obs", asos + "/window.csv", "--out",
                          "s.json", "--start", "2026-08-04T06:00:00", "--end", "2026-08-04T07:00:00"}));
  for (auto& w : out) w.max_points = 4;
  return out;
}

}  // namespace

TEST(ObsEnding, RunWithAStandardStreamClosed) {
  for (const auto& w : runs()) {
    test_support::expect_plain_run(w);
    test_support::expect_closed_streams(w);
  }
}

TEST(ObsEnding, WritesPastTheFileSizeLimitFailWithTheSystemsError) {
  for (const auto& w : runs()) test_support::expect_file_size_limit(w, 1024);
}

TEST(ObsEnding, SignalsLeaveNoTemporaryFile) {
  for (const auto& w : runs()) EXPECT_GE(test_support::expect_signal_points(w, SIGNAL_AT_LIBRARY), 3) << w.name;
}

}  // namespace obs_ending

// grib2_lister and gdt101_regrid run as their callers may run them: with a
// standard stream closed, under a file-size limit, or ended by a signal at
// any point of their writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/ending_table.hpp"
#include "test_support/files.hpp"

namespace gdt101_ending {
namespace {

namespace fs = std::filesystem;
using test_support::data_path;

// The lister's folder is there with metadata.tsv naming every field file,
// or not there at all.
std::string lister_set(const fs::path& out) {
  // An empty result means the set is sound; any other text describes what is wrong with it.
  std::error_code ec;
  if (!fs::exists(out, ec)) return "";
  const auto table = test_support::read_text(out / "metadata.tsv");
  if (!fs::exists(out / "metadata.tsv")) return "field files without metadata.tsv in " + out.string();
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    // The file name is the last column, so matching it between a tab and a newline keeps a name
    // from passing as part of a longer one.
    if (name != "metadata.tsv" && table.find("\t" + name + "\n") == std::string::npos)
      return "metadata.tsv does not name " + name;
  }
  return "";
}

// The output folder is given as a relative name, and check_set looks for it under the run's
// working folder, so the two must agree.
test_support::WritingRun lister_run() {
  test_support::WritingRun w;
  w.name = "grib2_lister";
  w.program = GRIB2_LISTER_EXE;
  w.args = {data_path("lister_input.grib2").string(), "out", "0", "3", "12", "14", "16"};
  w.check_set = [](const fs::path& work, const test_support::ProgramRun&) { return lister_set(work / "out"); };
  return w;
}

// Shared by plan_run and by the preparation of apply_run, so the plan that is applied comes from
// the same command that is tested on its own.
const std::vector<std::string> kPlanArgs = {"plan",
                                            data_path("mesh_lat.grib2").string(),
                                            "0,191,1,1,0,255,0",
                                            data_path("mesh_lon.grib2").string(),
                                            "0,191,2,1,0,255,0",
                                            data_path("mesh_land.grib2").string(),
                                            "2,0,0,1,0,255,0",
                                            data_path("target.txt").string(),
                                            "plan.bin",
                                            "2024050112",
                                            "5000",
                                            "98"};

test_support::WritingRun plan_run() {
  test_support::WritingRun w;
  w.name = "gdt101_regrid plan";
  w.program = GDT101_REGRID_EXE;
  w.args = kPlanArgs;
  return w;
}

// Every row of jobs.txt, its output in the working folder.
std::string jobs_table() {
  std::ostringstream jobs;
  std::istringstream list(test_support::read_text(data_path("jobs.txt")));
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream cols(line);
    std::string name, rest;
    std::getline(cols, name, '\t');
    std::vector<std::string> c;
    while (std::getline(cols, rest, '\t')) c.push_back(rest);
    // The job's input stays in the data folder, while its output is a bare relative name.
    jobs << data_path(name).string() << '\t' << name << ".out";
    // at() throws on a row with too few columns, so a damaged table cannot turn into a malformed
    // job. Columns 0 to 7 are copied in order and column 8 goes after the fixed 2024050112, which
    // is also the value in kPlanArgs.
    for (int k = 0; k < 8; ++k) jobs << '\t' << c.at(static_cast<std::size_t>(k));
    jobs << "\t2024050112\t" << c.at(8) << "\n";
  }
  return jobs.str();
}

test_support::WritingRun apply_run() {
  test_support::WritingRun w;
  w.name = "gdt101_regrid apply";
  w.program = GDT101_REGRID_EXE;
  w.args = {"apply", "plan.bin", "jobs.tsv"};
  // Apply reads plan.bin and jobs.tsv, so both must be in the working folder before it starts.
  w.prepare = [](const fs::path& work) {
    test_support::ProgramSetup setup;
    setup.cwd = work;
    const auto r = test_support::run_program(GDT101_REGRID_EXE, kPlanArgs, setup);
    // A fatal assertion returns from this lambda alone, so jobs.tsv is not written when planning
    // fails.
    ASSERT_EQ(r.ending(), "exit 0") << r.err;
    test_support::write_text(work / "jobs.tsv", jobs_table());
  };
  return w;
}

}  // namespace

TEST(GribToolsEnding, RunWithAStandardStreamClosed) {
  // The plan and apply runs set no check_set; the lister's run is the one that brings its own
  // check of the output folder.
  for (const auto& w : {lister_run(), plan_run(), apply_run()}) {
    test_support::expect_plain_run(w);
    test_support::expect_closed_streams(w);
  }
}

TEST(GribToolsEnding, WritesPastTheFileSizeLimitFailWithTheSystemsError) {
  for (const auto& w : {lister_run(), plan_run(), apply_run()}) test_support::expect_file_size_limit(w, 1024);
}

TEST(GribToolsEnding, SignalsLeaveNoTemporaryAndNoFieldFileWithoutMetadata) {
  // The returned number must exceed a floor, so the test cannot pass by having exercised next to
  // nothing. The floor for plan is lower than for the two runs that write several files.
  EXPECT_GT(test_support::expect_signal_points(lister_run(), SIGNAL_AT_LIBRARY), 10);
  EXPECT_GT(test_support::expect_signal_points(plan_run(), SIGNAL_AT_LIBRARY), 2);
  EXPECT_GT(test_support::expect_signal_points(apply_run(), SIGNAL_AT_LIBRARY), 10);
}

}  // namespace gdt101_ending

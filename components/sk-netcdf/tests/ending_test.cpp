// sk_netcdf run as its callers may run it: with a standard stream closed,
// under a file-size limit, or ended by a signal at any point of a dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "test_support/ending_table.hpp"

namespace sk_netcdf_ending {
namespace {

namespace fs = std::filesystem;

std::string fixture(std::string_view name) { return std::string(TESSOR_TEST_DATA_DIR) + "/" + std::string(name); }

// A dump folder holds either no value file or metadata.json naming exactly
// the value files there.
std::string dump_set(const fs::path& out) {
  std::vector<std::string> values;
  bool metadata = false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    if (name == "metadata.json") {
      metadata = true;
    } else if (e.path().extension() == ".f64") {
      values.push_back(name);
    }
  }
  if (!metadata) return values.empty() ? "" : "value files without metadata.json in " + out.string();
  const auto text = base::fs::read_bounded_text(out / "metadata.json", 1 << 20);
  if (!text) return "unreadable metadata.json";
  std::size_t named = 0;
  for (std::size_t at = text->find("\"filename\""); at != std::string::npos; at = text->find("\"filename\"", at + 1))
    ++named;
  if (named != values.size())
    return "metadata.json names " + std::to_string(named) + " of " + std::to_string(values.size()) + " value files";
  for (const auto& v : values)
    if (text->find("\"" + v + "\"") == std::string::npos) return "metadata.json does not name " + v;
  return "";
}

test_support::WritingRun dump_run() {
  test_support::WritingRun w;
  w.name = "sk_netcdf dump";
  w.program = SK_NETCDF_EXE;
  w.args = {"dump", fixture("banded.nc"), "out", "temp", "packed", "plain", "flags"};
  w.check_set = [](const fs::path& work, const test_support::ProgramRun&) { return dump_set(work / "out"); };
  return w;
}

// The same over the dump of an earlier run, whose metadata.json goes first.
test_support::WritingRun redump_run() {
  test_support::WritingRun w = dump_run();
  w.name = "sk_netcdf dump over an earlier dump";
  w.prepare = [](const fs::path& work) {
    const auto r =
        test_support::run_program(SK_NETCDF_EXE, {"dump", fixture("banded.nc"), (work / "out").string(), "temp"});
    ASSERT_EQ(r.ending(), "exit 0") << r.err;
  };
  return w;
}

}  // namespace

TEST(SkNetcdfEnding, RunsWithAStandardStreamClosed) {
  test_support::expect_plain_run(dump_run());
  test_support::expect_closed_streams(dump_run());
}

TEST(SkNetcdfEnding, WritesPastTheFileSizeLimitFailWithTheSystemsError) {
  test_support::expect_file_size_limit(dump_run(), 4096);
  test_support::expect_file_size_limit(redump_run(), 4096);
}

TEST(SkNetcdfEnding, SignalsLeaveNoTemporaryAndNoValueFileWithoutMetadata) {
  EXPECT_GT(test_support::expect_signal_points(dump_run(), SIGNAL_AT_LIBRARY), 8);
  EXPECT_GT(test_support::expect_signal_points(redump_run(), SIGNAL_AT_LIBRARY), 8);
}

}  // namespace sk_netcdf_ending

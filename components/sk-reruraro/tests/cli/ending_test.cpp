// The batch run as its callers may run it: with a standard stream closed,
// under a file-size limit, or ended by a signal at any point of its import
// or of its maps' writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/ending_table.hpp"
#include "test_support/files.hpp"

namespace sk_reruraro_ending {
namespace {

namespace fs = std::filesystem;

const fs::path kSample = fs::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc";

// The paths named by the RENDERED lines of standard output.
std::set<std::string> rendered_paths(const std::string& out) {
  std::set<std::string> paths;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("RENDERED ")) continue;
    paths.insert(line.substr(line.rfind(' ') + 1));
  }
  return paths;
}

// What a batch leaves: PNG files whole, each reported by its RENDERED line
// (when standard output was there to carry it) and named in
// render-georef.json when that is written; the store's lock files hold
// nothing (no record line went into one).
std::string batch_set(const fs::path& work, const test_support::ProgramRun& r) {
  std::error_code ec;
  const auto reported = rendered_paths(r.out);
  const bool georef = fs::exists(work / "out" / "render-georef.json", ec);
  const std::string georef_text = georef ? test_support::read_text(work / "out" / "render-georef.json") : "";
  for (const auto& e : fs::directory_iterator(work / "out", ec)) {
    if (e.path().extension() != ".png") continue;
    const std::string name = e.path().filename().string();
    if (test_support::read_text(e.path()).substr(0, 8) != "\x89PNG\r\n\x1a\n") return name + " is not a whole PNG";
    if (r.closed_fd != 1 && !reported.contains("out/" + name)) return name + " was published without its RENDERED line";
    if (georef && georef_text.find(name) == std::string::npos) return name + " is missing from render-georef.json";
  }
  for (fs::recursive_directory_iterator it(work / "st", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == ".sk-lock" && fs::file_size(it->path(), ec) != 0)
      return it->path().string() + " holds bytes";
  }
  return "";
}

test_support::WritingRun batch_run() {
  test_support::WritingRun w;
  w.name = "sk_reruraro batch";
  w.program = SK_RERURARO_EXE;
  w.args = {"--store-root", "st",  "--out-dir", "out", "--products",    "2m_dewpoint,1km_reflectivity", "--frames", "0",
            "--width",      "400", "--height",  "300", kSample.string()};
  w.env = {"SKARVEL_BATCH_RENDER_THREADS=2"};
  w.check_set = batch_set;
  return w;
}

// Signals while the maps are written.
test_support::WritingRun batch_render_run() {
  test_support::WritingRun w = batch_run();
  w.name = "sk_reruraro batch while its maps are written";
  w.signal_text = ".png";
  // A map is written in one call: its flush stands for its writing.
  w.signal_points = {"create", "fsync", "rename"};
  return w;
}

// Signals while the run is imported into the store: what a signal leaves
// there is an interrupted publication, which the next run over the same
// store recovers before it imports.
test_support::WritingRun batch_import_run() {
  test_support::WritingRun w = batch_run();
  w.name = "sk_reruraro batch while it imports";
  w.signal_text = ".sks";
  w.signal_points = {"create", "fsync", "rename"};
  w.max_points = 2;
  w.check_set = [](const fs::path& work, const test_support::ProgramRun& r) {
    if (auto wrong = batch_set(work, r); !wrong.empty()) return wrong;
    test_support::ProgramSetup setup;
    setup.cwd = work;
    const auto again = test_support::run_program(SK_RERURARO_EXE, batch_run().args, setup);
    if (again.ending() != "exit 0") return "the next run over the store ends with " + again.ending() + ": " + again.err;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work / "st" / ".sk-staging", ec))
      if (e.path().filename().string().starts_with("txn-")) return "the next run left " + e.path().string();
    return batch_set(work, again);
  };
  return w;
}

}  // namespace

TEST(BatchEnding, RunsWithAStandardStreamClosed) {
  test_support::expect_plain_run(batch_run());
  test_support::expect_closed_streams(batch_run());
}

TEST(BatchEnding, WritesPastTheFileSizeLimitFailWithTheSystemsError) {
  test_support::expect_file_size_limit(batch_run(), 4096);
}

// The maps already published are reported, with render-georef.json, and
// the program exits with 128 + the signal.
TEST(BatchEnding, SignalsWhileTheMapsAreWrittenReportEveryPublishedMap) {
  EXPECT_GE(test_support::expect_signal_points(batch_render_run(), SIGNAL_AT_LIBRARY), 6);
}

TEST(BatchEnding, SignalsWhileTheRunIsImportedLeaveWhatTheNextRunRecovers) {
  EXPECT_GE(test_support::expect_signal_points(batch_import_run(), SIGNAL_AT_LIBRARY), 6);
}

}  // namespace sk_reruraro_ending

// sk_zarr extract and dump-record run as their callers may run them: with a
// standard stream closed, under a file-size limit, or ended by a signal at
// any point of writing their NetCDF file or record files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/ending_table.hpp"
#include "test_support/files.hpp"

namespace zarr_ending {
namespace {

namespace fs = std::filesystem;

// A small store written by zarr-python (tests/forcing_store.py), once per
// test program; empty when the reference implementation is not installed.
fs::path forcing_store() {
  // dir is defined before store because the initialiser of store works inside it. Being static,
  // both are set up on the first call and reused by later tests.
  static const test_support::TempDir dir("sk-zarr-ending");
  static const fs::path store = [] {
    const fs::path tests = fs::path(TESSOR_SOURCE_DIR) / "tools/zarr-extract/tests";
    // The paths stand inside single quotes for the shell, so neither may contain one. The Python
    // code uses double quotes for its own strings for the same reason.
    const std::string cmd = "cd '" + dir.path().string() +
                            "' && /usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" + tests.string() +
                            "\"); import forcing_store; forcing_store.write_v2(\"v2.zarr\")' 2>/dev/null";
    // Any failure of the command, whether a missing interpreter, a missing module or an error in
    // the script, gives the empty path on which the tests skip.
    return std::system(cmd.c_str()) == 0 ? dir.path() / "v2.zarr" : fs::path();
  }();
  return store;
}

// The two times differ in form, one without a zone and one with Z, so both parsing routes are
// used. The area runs from 340 east to 30 east and so crosses the zero meridian with a span of 50
// degrees. The store path is inserted without JSON escaping.
std::string request_text(const fs::path& store) {
  return R"({"store": ")" + store.string() +
         R"(", "times": ["2024-01-01T01:00:00", "2024-01-01T04:00:00Z"], "area": [-25.0, 340.0, 35.0, 30.0],
  "fields": [{"source": "t", "output": "t", "units": "K", "pressure": true},
             {"source": "t2m", "output": "t2m", "units": "K", "pressure": false},
             {"source": "sp", "output": "sp", "units": "Pa", "pressure": false}],
  "expected_levels_hpa": [1000, 850, 500], "derived": []})";
}

// The file names in args are relative, so the command depends on running in the directory that
// prepare fills.
test_support::WritingRun extract_run() {
  test_support::WritingRun w;
  w.name = "sk_zarr extract";
  w.program = SK_ZARR_EXE;
  w.args = {"extract", "request.json", "out.nc"};
  w.prepare = [](const fs::path& work) {
    test_support::write_text(work / "request.json", request_text(forcing_store()));
  };
  w.max_points = 6;
  return w;
}

// The input of dump-record is itself produced by extract during preparation, so a broken extract
// shows up here as a failed setup.
test_support::WritingRun dump_record_run() {
  test_support::WritingRun w;
  w.name = "sk_zarr dump-record";
  w.program = SK_ZARR_EXE;
  w.args = {"dump-record", "in.nc", "1", "records", "t", "t2m", "sp"};
  w.prepare = [](const fs::path& work) {
    test_support::write_text(work / "request.json", request_text(forcing_store()));
    test_support::ProgramSetup setup;
    setup.cwd = work;
    const auto r = test_support::run_program(SK_ZARR_EXE, {"extract", "request.json", "in.nc"}, setup);
    // A failed ASSERT_EQ returns from this lambda alone: the records directory is then not
    // created, but the code that called prepare goes on.
    ASSERT_EQ(r.ending(), "exit 0") << r.err;
    fs::create_directory(work / "records");
  };
  w.max_points = 6;
  return w;
}

}  // namespace

// The skip comes first because without a store the request would name an empty path. Each command
// is run normally before the closed-stream run, so an ordinary failure is reported as such.
TEST(ZarrEnding, RunsWithAStandardStreamClosed) {
  if (forcing_store().empty()) GTEST_SKIP() << "zarr-python is not installed";
  for (const auto& w : {extract_run(), dump_record_run()}) {
    test_support::expect_plain_run(w);
    test_support::expect_closed_streams(w);
  }
}

TEST(ZarrEnding, WritesPastTheFileSizeLimitFailWithTheSystemsError) {
  if (forcing_store().empty()) GTEST_SKIP() << "zarr-python is not installed";
  // The limit has an effect only if each command writes more than it allows, so the requested data
  // must not shrink below that.
  for (const auto& w : {extract_run(), dump_record_run()}) test_support::expect_file_size_limit(w, 1024);
}

TEST(ZarrEnding, SignalsLeaveNoTemporaryFile) {
  if (forcing_store().empty()) GTEST_SKIP() << "zarr-python is not installed";
  // Requiring a result of at least 3 keeps the test from passing when hardly any signal point was
  // reached. EXPECT_GE lets the second command run even if the first falls short, and w.name tells
  // them apart.
  for (const auto& w : {extract_run(), dump_record_run()})
    EXPECT_GE(test_support::expect_signal_points(w, SIGNAL_AT_LIBRARY), 3) << w.name;
}

}  // namespace zarr_ending

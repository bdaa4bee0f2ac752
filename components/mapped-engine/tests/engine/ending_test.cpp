// The engine run as its callers may run it: with a standard stream closed,
// under a file-size limit, or ended by a signal at any point of writing a
// frameset (decode) or a composed frameset with its composition.json
// (compose).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../compose/compose_fixtures.hpp"
#include "../support/frame_fixtures.hpp"
#include "../support/test_support.hpp"
#include "base/hash/sha256.hpp"
#include "test_support/ending_table.hpp"

namespace mapped_engine {
namespace {

namespace fs = std::filesystem;

// frames.json and frames.f64 are both there, the header naming the
// stream's digest (and composition.json beside them for a composition), or
// none of them is.
std::string frameset_set(const fs::path& out, bool composed) {
  // The error_code overloads do not throw, so a path that cannot be examined counts as absent, and
  // a missing out directory gives the empty, passing answer.
  std::error_code ec;
  const bool stream = fs::exists(out / "frames.f64", ec), header = fs::exists(out / "frames.json", ec);
  const bool evidence = fs::exists(out / "composition.json", ec);
  if (!stream && !header && !evidence) return "";
  // Reached with at least one of the three present, so a lone composition.json is reported here
  // too, under the same message.
  if (!stream || !header) return "frames.f64 or frames.json alone in " + out.string();
  if (composed && !evidence) return "a composed frameset without composition.json in " + out.string();
  const auto digest = base::sha256::file_hex(out / "frames.f64", 65536);
  if (!digest) return "unreadable frames.f64";
  // The header is searched as plain text, not parsed: the digest counts as named wherever its hex
  // digits stand in frames.json.
  if (test_support::read_text(out / "frames.json").find(*digest) == std::string::npos)
    return "frames.json does not describe frames.f64";
  return "";
}

test_support::WritingRun decode_run() {
  test_support::WritingRun w;
  w.name = "nimbra_mapped_engine decode";
  w.program = MAPPED_ENGINE_EXE;
  // The file names are relative, so the run has to start in the work directory that prepare fills
  // and check_set inspects.
  w.args = {"decode", "--mapping", "m.json", "--input-list", "list.txt", "--output", "out"};
  w.env = {"NIMBRA_MAPPED_ENGINE_THREADS=2"};
  w.prepare = [](const fs::path& work) {
    test_support::write_text(work / "m.json", kWrfMapping);
    test_support::write_text(work / "list.txt",
                             data_path("decode_a.grib2").string() + "\n" + data_path("decode_b.grib2").string() + "\n");
  };
  w.check_set = [](const fs::path& work, const test_support::ProgramRun&) { return frameset_set(work / "out", false); };
  return w;
}

// A decode over the frameset of an earlier one.
test_support::WritingRun redecode_run() {
  test_support::WritingRun w = decode_run();
  w.name = "nimbra_mapped_engine decode over an earlier frameset";
  // Copied out before w.prepare is replaced below; the new lambda could not reach the old one
  // otherwise.
  const auto first = w.prepare;
  // Runs the copied preparation first, because the extra decode needs the m.json it writes. That
  // decode reads one input while the run under test reads two from list.txt, so where the streams
  // differ, a header left from the first beside a stream from the second fails the digest search
  // in frameset_set.
  w.prepare = [first](const fs::path& work) {
    first(work);
    test_support::write_text(work / "one.txt", data_path("decode_a.grib2").string() + "\n");
    test_support::ProgramSetup setup;
    setup.cwd = work;
    const auto r = test_support::run_program(
        MAPPED_ENGINE_EXE, {"decode", "--mapping", "m.json", "--input-list", "one.txt", "--output", "out"}, setup);
    ASSERT_EQ(r.ending(), "exit 0") << r.err;
  };
  return w;
}

test_support::WritingRun compose_run() {
  test_support::WritingRun w;
  w.name = "nimbra_mapped_engine compose";
  w.program = MAPPED_ENGINE_EXE;
  w.args = {"compose",
            "--mapping",
            "primary.json",
            "--input-list",
            "list.txt",
            "--output",
            "out",
            "--composition",
            "comp.json",
            "--supplement",
            "land_data=d.nc",
            "--provenance",
            "land_prov=prov.json",
            "--contributing-mapping",
            "land_mapping=donor.json"};
  w.prepare = [](const fs::path& work) {
    // Function-local statics stage the inputs once per process, on the first call, and each run
    // copies them into its own directory. staged is declared before made because the initializer
    // of made fills it.
    static const TempDir staged;
    static const bool made = [] {
      stage_compose(staged, "10", "0,6", "valid_time_exact");
      return true;
    }();
    (void)made;
    for (const auto& e : fs::directory_iterator(staged.path())) fs::copy_file(e.path(), work / e.path().filename());
  };
  w.check_set = [](const fs::path& work, const test_support::ProgramRun&) { return frameset_set(work / "out", true); };
  return w;
}

}  // namespace

TEST(EngineEnding, RunsWithAStandardStreamClosed) {
  for (const auto& w : {decode_run(), compose_run()}) {
    // The undisturbed run comes first, so a failure with ordinary streams is reported apart from
    // one caused by closing them.
    test_support::expect_plain_run(w);
    test_support::expect_closed_streams(w);
  }
}

TEST(EngineEnding, WritesPastTheFileSizeLimitFailWithTheSystemsError) {
  for (const auto& w : {decode_run(), redecode_run(), compose_run()}) test_support::expect_file_size_limit(w, 20000);
}

TEST(EngineEnding, SignalsLeaveNoTemporaryAndNoStreamWithoutItsHeader) {
  // The returned figure has to exceed 4, so a sweep that reached hardly any signal points fails
  // instead of passing with little exercised.
  EXPECT_GT(test_support::expect_signal_points(decode_run(), SIGNAL_AT_LIBRARY), 4);
  EXPECT_GT(test_support::expect_signal_points(redecode_run(), SIGNAL_AT_LIBRARY), 4);
  EXPECT_GT(test_support::expect_signal_points(compose_run(), SIGNAL_AT_LIBRARY), 4);
}

}  // namespace mapped_engine

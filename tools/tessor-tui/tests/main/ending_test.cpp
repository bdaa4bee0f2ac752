// The controller's snapshot export run as its callers may run it: with a
// standard stream closed, under a file-size limit, or sent a signal at any
// point of writing the page and its cells document.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/ending_table.hpp"
#include "test_support/files.hpp"

namespace tessor_tui_ending {
namespace {

namespace fs = std::filesystem;

// The screen an HTML page or a cells document names, empty without one.
std::string page_screen(const fs::path& html) {
  const std::string text = test_support::read_text(html);
  const auto at = text.find("<title>Tessor \xE2\x80\x94 ");
  if (at == std::string::npos) return "";
  const auto from = at + std::string("<title>Tessor \xE2\x80\x94 ").size();
  return text.substr(from, text.find('<', from) - from);
}
std::string cells_screen(const fs::path& cells) {
  const std::string text = test_support::read_text(cells);
  const std::string key = "\"screen\": \"";
  const auto at = text.find(key);
  if (at == std::string::npos) return "";
  return text.substr(at + key.size(), text.find('"', at + key.size()) - at - key.size());
}

// The page and its cells document are there together and show one screen,
// or neither is there.
std::string snapshot_set(const fs::path& work) {
  const bool page = fs::exists(work / "s.html"), cells = fs::exists(work / "s.cells.json");
  if (!page && !cells) return "";
  if (page != cells) return "s.html or s.cells.json alone";
  if (page_screen(work / "s.html") != cells_screen(work / "s.cells.json"))
    return "s.html shows " + page_screen(work / "s.html") + ", s.cells.json " + cells_screen(work / "s.cells.json");
  return "";
}

test_support::WritingRun snapshot_run() {
  test_support::WritingRun w;
  w.name = "tessor_tui --snapshot";
  w.program = TESSOR_TUI_PROGRAM;
  w.args = {"--snapshot", "s.html"};
  w.check_set = [](const fs::path& work, const test_support::ProgramRun&) { return snapshot_set(work); };
  w.max_points = 4;
  return w;
}

// Over the pair of an earlier snapshot of another screen.
test_support::WritingRun resnapshot_run() {
  test_support::WritingRun w = snapshot_run();
  w.name = "tessor_tui --snapshot over an earlier one";
  w.prepare = [](const fs::path& work) {
    test_support::ProgramSetup setup;
    setup.cwd = work;
    const auto r =
        test_support::run_program(TESSOR_TUI_PROGRAM, {"--snapshot", "s.html", "--snapshot-screen", "help"}, setup);
    ASSERT_EQ(r.ending(), "exit 0") << r.err;
  };
  return w;
}

}  // namespace

TEST(ControllerEnding, SnapshotsWithAStandardStreamClosed) {
  test_support::expect_plain_run(snapshot_run());
  test_support::expect_closed_streams(snapshot_run());
}

// A limit the page fits under but its cells document does not: neither is
// published, and an earlier pair stays whole.
TEST(ControllerEnding, SnapshotsPastTheFileSizeLimitPublishNoHalfPair) {
  for (const auto& w : {snapshot_run(), resnapshot_run()}) test_support::expect_file_size_limit(w, 1000000);
}

TEST(ControllerEnding, SignalsEndTheSnapshotWithAWholePair) {
  EXPECT_GE(test_support::expect_signal_points(snapshot_run(), SIGNAL_AT_LIBRARY), 4);
  EXPECT_GE(test_support::expect_signal_points(resnapshot_run(), SIGNAL_AT_LIBRARY), 4);
}

}  // namespace tessor_tui_ending

// Clipboard through OSC 52, the saved log reader, saved forecast jobs and
// the console check.
#include "tessor_tui/main/services/desktop_services.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "base/fs.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

// Everything written to a pipe while `write` runs.
template <class Write>
std::string captured(Write write) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::string got;
  // The pipe is drained while the writer runs. A pipe holds only a limited amount, and the
  // clipboard test sends over 22 million bytes, so writing first and reading later would block
  // forever.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  write(fds[1]);
  ::close(fds[1]);
  // The write end has to be closed before this join: only then does read return 0 and the loop
  // end. The text is used after the join, so the two threads never touch it at once.
  reader.join();
  ::close(fds[0]);
  return got;
}

TEST(Clipboard, Osc52AndLimits) {
  // The é takes two bytes in UTF-8, so six bytes are encoded, giving eight Base64 characters and
  // no padding.
  EXPECT_EQ(captured([](int fd) { EXPECT_TRUE(copy_to_clipboard("héllo", fd).has_value()); }),
            "\x1b]52;c;aMOpbGxv\x07");
  // Empty text is not an error; the sequence is sent with an empty payload.
  EXPECT_EQ(captured([](int fd) { EXPECT_TRUE(copy_to_clipboard("", fd).has_value()); }), "\x1b]52;c;\x07");

  std::string limit(kClipboardLimit, 'a');
  const std::string sent = captured([&](int fd) { EXPECT_TRUE(copy_to_clipboard(limit, fd).has_value()); });
  // Seven bytes of prefix, four characters for every full group of three bytes, four more for the
  // padded remainder, and the closing BEL. 16 MiB leaves a remainder of one byte, hence the extra
  // group.
  EXPECT_EQ(sent.size(), 7 + kClipboardLimit / 3 * 4 + 4 + 1);
  limit.push_back('a');
  // The descriptor is invalid, yet the size error is reported, so the limit is checked before any
  // write is tried.
  EXPECT_EQ(copy_to_clipboard(limit, -1).error(),
            "Text exceeds the 16 MiB clipboard limit. Open the saved log instead.");
  // The length is given because a string built from the literal alone would end at the NUL.
  EXPECT_EQ(copy_to_clipboard(std::string("a\0b", 3)).error(),
            "Text contains a NUL character. Open the saved log instead.");
  // Acceptable text gets as far as the write, which fails on the invalid descriptor and brings the
  // system's error into the message.
  const auto failed = copy_to_clipboard("x", -1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Cannot set terminal clipboard: ")) << failed.error();
  EXPECT_NE(failed.error().find(" (os error "), std::string::npos) << failed.error();
  EXPECT_TRUE(failed.error().ends_with(". Retry Copy or open the saved log (Home).")) << failed.error();
}

TEST(SavedLog, SizeAndEncoding) {
  test_support::TempDir dir("tessor-log");
  // The limit is inclusive: a log of exactly this size loads, and one byte more is refused.
  const auto exact = dir.write("exact.log", std::string(kSavedLogLimit, 'x'));
  EXPECT_EQ(load_saved_log_text(exact)->size(), kSavedLogLimit);
  const auto over = dir.write("over.log", std::string(kSavedLogLimit + 1, 'x'));
  EXPECT_EQ(load_saved_log_text(over).error(),
            "Saved log exceeds 16 MiB. Copy details, or open the saved file (Home shows its path).");
  // The byte 0xFF cannot occur in UTF-8, so one such byte refuses the whole log.
  EXPECT_EQ(load_saved_log_text(dir.write("bad.log", "ok\xFF")).error(),
            "Saved log is not UTF-8 text. Open the saved file; Home shows its path.");
  EXPECT_EQ(load_saved_log_text(dir / "missing.log").error(),
            "Cannot read saved log: No such file or directory (os error 2). Press Home for its path.");
  EXPECT_EQ(load_saved_log_text(dir.write("ok.log", "line é\n")), "line é\n");
}

// A saved log that cannot be read names the system's error in its standard
// form between the fixed words.
TEST(SavedLog, UnreadableLogsGiveTheSystemsError) {
  test_support::TempDir dir("tessor-log");
  for (const auto& c : test_support::unopenable_paths(dir.path(), "x.log")) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load_saved_log_text(c.path).error(),
              "Cannot read saved log: " + base::fs::os_error_text(c.code) + ". Press Home for its path.");
  }
}

TEST(SavedJobs, ForecastRunsAndQueries) {
  test_support::TempDir dir("tessor-jobs");
  struct Case {
    const char* job_json;  // nullptr: no job.json
    bool forecast;
  };
  // A missing or unparsable job.json counts as a forecast run, but a readable one without a
  // command list does not. The first three strings are the interpreter, "-m" and the module, so
  // the fourth is the subcommand. Options match exactly: "--dry-run" makes a run a query, while
  // "--Help" and "--help=1" change nothing.
  const std::vector<Case> cases = {
      {nullptr, true},
      {"not json", true},
      {R"({"command": ["py", "-m", "nimbra.cli", "run", "c.toml", "--dry-run"]})", false},
      {R"({"command": ["py", "-m", "nimbra.cli", "resume", "c.toml"]})", true},
      {R"({"command": ["py", "-m", "nimbra.cli", "run-plan"]})", true},
      {R"({"command": ["py", "-m", "nimbra.cli"]})", false},
      {R"({"command": ["py", "-m", "nimbra.cli", "domain", "c.toml"]})", false},
      {R"({"command": ["py", 3, "-m", "nimbra.cli", "go"]})", true},  // strings only are counted
      {R"({"command": ["py", "-m", "nimbra.cli", "go", "--Help", "--help=1", "-h"]})", true},
      {R"({"command": "py -m nimbra.cli go"})", false},
      {R"({"other": 1})", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every case has its own folder, so the cases with no job.json cannot pick up one written
    // earlier.
    const auto folder = dir / ("job" + std::to_string(n++));
    std::filesystem::create_directories(folder);
    if (c.job_json) dir.write(folder.filename().string() + "/job.json", c.job_json);
    EXPECT_EQ(is_forecast_run_job(folder), c.forecast) << (c.job_json ? c.job_json : "(none)");
  }
  // A job.json over 128 KiB cannot be read: counted as a forecast run.
  const auto big = dir / "big";
  std::filesystem::create_directories(big);
  // The "domain" subcommand would give false if the document were read, so the expected true can
  // only come from the size limit.
  dir.write("big/job.json",
            R"({"command": ["a","b","c","domain"], "pad": ")" + std::string(kJobDocumentLimit, 'x') + "\"}");
  EXPECT_TRUE(is_forecast_run_job(big));

  EXPECT_FALSE(is_query_command(std::vector<std::string>{}));
  EXPECT_TRUE(is_query_command(std::vector<std::string>{"go", "x", "--physics-profiles"}));
}

TEST(ConsoleWindow, AlwaysRefusedHere) {
  EXPECT_EQ(check_console_window().error(), "no console window is attached to this process");
  EXPECT_FALSE(reveal_window(0));
  // No window of a process is listed, and none is brought forward.
  EXPECT_EQ(find_process_window(::getpid()), std::nullopt);
  EXPECT_FALSE(bring_window_forward(0));
  // Of the values tried, 0 and 1 are accepted, and 2 and 5 are refused.
  EXPECT_TRUE(ignore_console_interrupts(0));
  EXPECT_TRUE(ignore_console_interrupts(1));
  EXPECT_FALSE(ignore_console_interrupts(2));
  EXPECT_FALSE(ignore_console_interrupts(5));
}

}  // namespace
}  // namespace tessor_tui::main

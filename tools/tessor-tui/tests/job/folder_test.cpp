/*
 * Checks how a job folder is laid out and which of its files can be created once only. The job
 * record and the start marker refuse a second creation; the launcher's result is written under its
 * own name and copied to result.json only where the worker left none. The log is tested from two
 * sides: notes are appended to it, and its tail is compared with a small Python reader.
 */
#include "tessor_tui/job/folder.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "test_support/files.hpp"

namespace {

namespace job = tessor_tui::job;

TEST(JobFolder, LayoutAndToken) {
  EXPECT_EQ(job::job_token(1712345678901234567ULL, 4242), "1712345678901234567-4242");
  EXPECT_EQ(job::job_folder_path("/out", "1-2"), std::filesystem::path("/out/.tessor-tui/1-2"));
  const auto token = job::new_job_token();
  EXPECT_TRUE(token.ends_with(fmt::format("-{}", ::getpid()))) << token;
}

TEST(JobFolder, JobRecordIsExclusiveAndSorted) {
  test_support::TempDir dir("tessor-job");
  // The expected text fixes the format byte for byte: two-space indent, keys in alphabetical order
  // and a final newline.
  const job::JobRecord record{"go", {"/usr/bin/python3", "-m", "nimbra.cli", "go"}, "/work/cases"};
  ASSERT_TRUE(job::write_job_record(dir.path(), record));
  EXPECT_EQ(test_support::read_text(dir / "job.json"),
            "{\n  \"action\": \"go\",\n  \"command\": [\n    \"/usr/bin/python3\",\n    \"-m\",\n    \"nimbra.cli\",\n"
            "    \"go\"\n  ],\n  \"cwd\": \"/work/cases\",\n  \"schema\": \"nimbra-tui-job-v1\"\n}\n");
  // The second record differs in action and folder, so finding "go" afterwards shows that the
  // first file survived the failed write.
  const auto again = job::write_job_record(dir.path(), job::JobRecord{"sim", {}, "/x"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_NE(test_support::read_text(dir / "job.json").find("\"go\""), std::string::npos);
}

TEST(JobFolder, MarkersAndLauncherResult) {
  test_support::TempDir dir("tessor-job");
  EXPECT_FALSE(job::ready_marker_present(dir.path()));
  std::filesystem::create_directory(dir / "ready");
  EXPECT_FALSE(job::ready_marker_present(dir.path()));  // a folder does not count
  std::filesystem::remove(dir / "ready");
  dir.write("real-ready", "");
  std::filesystem::create_symlink(dir / "real-ready", dir / "ready");
  EXPECT_TRUE(job::ready_marker_present(dir.path()));

  EXPECT_FALSE(job::start_marker_present(dir.path()));
  ASSERT_TRUE(job::create_start_marker(dir.path()));
  EXPECT_TRUE(job::start_marker_present(dir.path()));
  EXPECT_FALSE(job::create_start_marker(dir.path()));

  // The log ends without a newline here, so the note must first close that line; otherwise it
  // would run on from "worker output".
  dir.write("job.log", "worker output");
  ASSERT_TRUE(job::append_launcher_note(dir.path(), "Job stopped by the operator."));
  EXPECT_EQ(test_support::read_text(dir / "job.log"), "worker output\n[TUI launcher] Job stopped by the operator.\n");

  ASSERT_TRUE(
      job::publish_launcher_result(dir.path(), job::LauncherResult{130, "Job stopped by the operator.", 130, true}));
  const auto text = test_support::read_text(dir / "launcher-result.json");
  EXPECT_EQ(text,
            "{\n  \"exit_code\": 130,\n  \"message\": \"Job stopped by the operator.\",\n  \"os_exit_code\": 130,\n"
            "  \"schema\": \"nimbra-tui-launcher-result-v1\",\n  \"status\": \"stopped\",\n"
            "  \"worker_receipt_valid\": false\n}\n");
  EXPECT_EQ(test_support::read_text(dir / "result.json"), text);
  EXPECT_FALSE(std::filesystem::exists(dir / "launcher-result.tmp"));

  // A receipt the worker left is never replaced by the launcher's copy.
  test_support::TempDir other("tessor-job");
  other.write("result.json", "{\"schema\": \"nimbra-tui-result-v1\"}");
  ASSERT_TRUE(job::publish_launcher_result(other.path(), job::LauncherResult{1, "exit 0 without receipt", 0, false}));
  EXPECT_EQ(test_support::read_text(other / "result.json"), "{\"schema\": \"nimbra-tui-result-v1\"}");
}

// The launcher's result goes through a temporary of a name no other process
// knows beforehand: a hard or symbolic link planted at launcher-result.tmp
// neither stops the recording nor is written through, and stays.
TEST(JobFolder, LauncherResultIsNeverWrittenThroughAPlantedLink) {
  for (bool hard : {true, false}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    test_support::TempDir dir("tessor-job"), outside("tessor-job-outside");
    // A hard link shares the file's data, so writing to launcher-result.tmp in place would change
    // victim through either kind of link.
    outside.write("victim", "precious");
    if (hard) {
      std::filesystem::create_hard_link(outside / "victim", dir / "launcher-result.tmp");
    } else {
      std::filesystem::create_symlink(outside / "victim", dir / "launcher-result.tmp");
    }
    auto published = job::publish_launcher_result(dir.path(), job::LauncherResult{1, "failed", 1, false});
    ASSERT_TRUE(published) << published.error().located();
    EXPECT_NE(test_support::read_text(dir / "launcher-result.json").find("\"failed\""), std::string::npos);
    EXPECT_EQ(test_support::read_text(outside / "victim"), "precious");
    std::size_t names = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      ++names;
      EXPECT_TRUE(e.path().filename() != "launcher-result.tmp" || e.is_symlink() || hard) << e.path();
    }
    EXPECT_EQ(names, 3u);  // the planted link, launcher-result.json and result.json
  }
}

// The reference splits like a line reader: at "\n", a "\r" before it dropped.
std::string python_tail(const std::filesystem::path& log, std::size_t lines) {
  // Works on the last 131072 bytes: invalid UTF-8 is replaced, the empty piece after a final
  // newline is dropped, and a "\r" is kept on an unfinished last line. The count must be at least
  // 1, because Python's ls[-0:] is the whole list.
  const auto r = test_support::run_command(
      fmt::format("/usr/bin/python3 -c 'import sys\n"
                  "d=open(sys.argv[1],\"rb\").read()[-131072:].decode(\"utf-8\",\"replace\")\n"
                  "ls=d.split(\"\\n\")\n"
                  "ls=ls[:-1] if ls and ls[-1]==\"\" else ls\n"
                  "ls=[l[:-1] if l.endswith(\"\\r\") and i<len(ls)-1 or (l.endswith(\"\\r\") and d.endswith(\"\\n\")) "
                  "else l for i,l in "
                  "enumerate(ls)]\n"
                  "sys.stdout.write(\"\\n\".join(ls[-{}:]))' {}",
                  lines, log.string()));
  return r.out;
}

TEST(JobLogTail, AgreesWithALineReaderOverTheLastWindow) {
  test_support::TempDir dir("tessor-tail");
  std::string big;
  // 300 KiB is more than twice the 128 KiB window, yet the last 1000 lines of about 29 bytes fit
  // well inside it: here the line count sets the limit. Joined lines have one newline fewer than
  // lines, hence 999.
  for (int i = 0; big.size() < 300 * 1024; ++i) big += fmt::format("line {} of the worker log\n", i);
  const auto log = dir.write("big.log", big);
  const auto tail = job::read_log_tail(log, 1000);
  EXPECT_EQ(tail, python_tail(log, 1000));
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 999);

  const auto mixed = dir.write("mixed.log", "a\r\nb\rc\n\xff\xfe tail\r\n\nlast");
  EXPECT_EQ(job::read_log_tail(mixed, 10), python_tail(mixed, 10));
  // The lines are a, b\rc, the tail with its invalid bytes replaced, an empty one and last; a lone
  // "\r" does not split. The final two are the empty line and last, joined as "\nlast".
  EXPECT_EQ(job::read_log_tail(mixed, 2), "\nlast");

  // The first line inside the window stays, partial as it is.
  const auto window = dir.write("window.log", std::string(131'072 + 5, 'x') + "\nend\n");
  // The file has 131082 bytes, so the window skips its first 10: 131077 - 10 = 131067 x remain,
  // which is 131072 - 5.
  const auto w = job::read_log_tail(window, 5);
  EXPECT_EQ(w, std::string(131'072 - 5, 'x') + "\nend");

  // Asking for no lines gives an empty text even without a file; for more, the read error is
  // returned as the text of the tail.
  EXPECT_EQ(job::read_log_tail(dir / "none.log", 0), "");
  EXPECT_EQ(job::read_log_tail(dir / "none.log", 3), "Could not read job log: No such file or directory (os error 2)");
}

}  // namespace

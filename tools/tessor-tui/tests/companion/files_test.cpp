/*
 * Checks the companion file helpers against real files, folders and processes in temporary
 * directories. The JSON writer is compared byte for byte with Python's json module, and its
 * failure paths must leave nothing behind. Session lookup is driven by hand-made status files
 * whose heartbeats are measured from a fixed "now", so the age limits are exact. The remaining
 * tests cover readers that meet a FIFO, the process probe through the life of a forked child, and
 * path comparison through a symlink.
 */
#include "tessor_tui/companion/files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/local_progress/metadata.hpp"
#include "test_support/files.hpp"

namespace {

namespace companion = tessor_tui::companion;

std::size_t entries(const std::filesystem::path& dir) {
  // Counts direct children only, but includes dot names, so a leftover temporary such as
  // ".doc0.json-..." would raise the count.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(WriteJsonAtomic, MatchesPythonsIndentedSortedDump) {
  test_support::TempDir dir("tessor-jsonw");
  const char* docs[] = {
      R"({"b": [1, -2, 1.5, true, null, [], {}], "a": "caf\u00e9 \"q\" \\ \n\t\u0001\u007f/", "B": {"z": {"y": [[]]}}})",
      R"([])",
      R"({"k": 18446744073709551615, "n": -9223372036854775808, "f": 0.25, "e": ""})",
  };
  int i = 0;
  for (const char* text : docs) {
    const auto target = dir / fmt::format("doc{}.json", i++);
    ASSERT_TRUE(companion::write_json_atomic(target, *json::parse_value(text)));
    // Python's input lives in a folder of its own, so that the entry count at the end sees only
    // what the writer put in dir.
    test_support::TempDir in("tessor-jsonw-in");
    const auto src = in.write("in.json", text);
    const auto py = test_support::run_command(
        "/usr/bin/python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), indent=2, "
        "sort_keys=True, ensure_ascii=False)+\"\\n\")' " +
        src.string());
    ASSERT_EQ(py.status, 0);
    EXPECT_EQ(test_support::read_text(target), py.out) << text;
  }
  // Only the targets remain: no temporary file is left behind.
  EXPECT_EQ(entries(dir.path()), 3U);
}

TEST(WriteJsonAtomic, TemporaryNamesAndFailures) {
  test_support::TempDir dir("tessor-jsonw");
  const auto target = dir / "status.json";
  const auto a = companion::json_temp_path(target, 1000);
  // Both calls get the same instant and the same process, so only the random part can make the
  // names differ.
  const auto b = companion::json_temp_path(target, 1000);
  // The pid, the instant, then 16 random hexadecimal digits: two names of
  // one instant differ, and none is known to another process beforehand.
  const std::string head = fmt::format(".status.json-{}-1000-", ::getpid());
  EXPECT_TRUE(a.filename().string().starts_with(head)) << a;
  EXPECT_TRUE(a.filename().string().ends_with(".tmp")) << a;
  // 16 random digits plus the four characters of ".tmp".
  EXPECT_EQ(a.filename().string().size(), head.size() + 16 + 4) << a;
  EXPECT_NE(a, b);
  // The temporary must be a sibling of its target: rename cannot move a file across file systems.
  EXPECT_EQ(a.parent_path(), dir.path());

  // The writer does not create parent folders; it reports the system's error code and leaves the
  // tree as it was.
  const auto missing = companion::write_json_atomic(dir / "absent/x.json", json::Value(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));

  // A target that is a folder fails at the rename; the temporary is removed.
  std::filesystem::create_directories(dir / "busy.json/inner");
  ASSERT_FALSE(companion::write_json_atomic(dir / "busy.json", json::Value(1)));
  // The one entry is busy.json itself, still a folder with its content.
  EXPECT_EQ(entries(dir.path()), 1U);
}

// Callers do not create the session folder first; root.write has to make it along with the file.
void write_status(const test_support::TempDir& root, const std::string& folder, const std::string& body) {
  root.write(folder + "/status.json", body);
}

// Doubled braces are fmt's escape for literal ones. The text in extra is pasted in unchanged after
// the heartbeat, so it must begin with a comma, as in ', "read_only": true'; sid is not escaped
// either.
std::string status(const std::string& sid, std::uint64_t heartbeat, const std::string& extra = "") {
  return fmt::format(R"({{"schema": "tessor.companion-status.v1", "session_id": "{}", "heartbeat_unix_ms": {}{}}})",
                     sid, heartbeat, extra);
}

TEST(LiveSession, OnlyFreshOpenWritableSessionsCount) {
  const std::uint64_t now = 1'700'000'000'000;
  struct Case {
    const char* name;
    std::string folder;
    std::string body;
    bool live;
  };
  // Freshness is a strict limit: an age of 29'999 ms is live and 30'000 ms is not. A heartbeat 60
  // s ahead also counts as live, although a plain unsigned now - heartbeat would wrap to a huge
  // age. Only a JSON true makes a session read only, not the text "true". The session id must
  // equal the folder name after "companion-", which even holds for the empty id.
  const Case cases[] = {
      {"fresh", "companion-a", status("a", now - 29'999), true},
      {"exactly 30 s", "companion-a", status("a", now - 30'000), false},
      {"future heartbeat", "companion-a", status("a", now + 60'000), true},
      {"read only", "companion-a", status("a", now, R"(, "read_only": true)"), false},
      {"read only as text", "companion-a", status("a", now, R"(, "read_only": "true")"), true},
      {"closed", "companion-a", status("a", now, R"(, "state": "closed")"), false},
      {"other session id", "companion-a", status("b", now), false},
      {"empty id", "companion-", status("", now), true},
      {"empty folder id, named status", "companion-", status("x", now), false},
      {"wrong schema", "companion-a", R"({"schema": "x", "session_id": "a", "heartbeat_unix_ms": 1})", false},
      {"negative heartbeat", "companion-a",
       R"({"schema": "tessor.companion-status.v1", "session_id": "a", "heartbeat_unix_ms": -1})", false},
      {"trailing blank", "companion-a", status("a", now) + " ", true},
      {"not an object", "companion-a", "[1]", false},
      {"not JSON", "companion-a", "{", false},
      {"other prefix", "session-a", status("a", now), false},
  };
  for (const auto& c : cases) {
    // A new root for each case keeps one row's session from being found by the next.
    test_support::TempDir root("tessor-live");
    write_status(root, c.folder, c.body);
    const auto found = companion::find_live_companion_session(root.path(), now);
    EXPECT_EQ(found.has_value(), c.live) << c.name;
    if (found) {
      EXPECT_EQ(found->folder, root / c.folder) << c.name;
      // The returned id and folder must agree, because callers build paths from one and fill
      // requests from the other.
      EXPECT_EQ("companion-" + found->session_id, c.folder) << c.name;
    }
  }
}

TEST(LiveSession, FreshestWinsAndOversizeStatusIsIgnored) {
  const std::uint64_t now = 1'700'000'000'000;
  test_support::TempDir root("tessor-live");
  write_status(root, "companion-old", status("old", now - 5'000));
  write_status(root, "companion-new", status("new", now - 1'000));
  // This session has the newest heartbeat and would win if it were read. Trailing blanks alone are
  // accepted, as the table above shows, so it is the size, one MiB of padding on top of the
  // document, that rules it out.
  write_status(root, "companion-big", status("big", now) + std::string(1'048'576, ' '));
  const auto found = companion::find_live_companion_session(root.path(), now);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->session_id, "new");
  EXPECT_FALSE(companion::find_live_companion_session(root / "missing", now));
}

// A FIFO where a document belongs (a session's status, a job's records, a
// run's metadata) is refused at once: opening one would wait for a writer
// and hold the controller's loop until one came.
TEST(PlacedFifos, ReadersRefuseThemAtOnce) {
  const std::uint64_t now = 1'700'000'000'000;
  test_support::TempDir root("tessor-fifo");
  // Nothing ever opens these FIFOs for writing, so a reader that opened one in blocking mode would
  // hang the test instead of failing it. Each name may be used once, since mkfifo fails on an
  // existing path.
  const auto fifo = [&](std::string_view name) {
    const auto p = root / name;
    std::filesystem::create_directories(p.parent_path());
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
    return p;
  };
  namespace lp = tessor_tui::local_progress;
  // A read that succeeds becomes "(read)", which matches no expected text, so the failure message
  // shows what happened.
  const auto error_of = [](const auto& result) { return result ? std::string("(read)") : result.error(); };
  struct Case {
    std::string name;
    std::function<std::string(const std::filesystem::path&)> read;
    std::string expected;  // {} stands for the FIFO's path
  };
  // The readers differ in signature and in whether their error names the path, so each row wraps
  // its call into one that returns text. The log reader has no separate error and returns the
  // message as its content.
  const std::vector<Case> cases{
      {"doc.json", [&](const auto& p) { return error_of(json::read_json_document(p, 65'536)); },
       "Cannot read {}: not a regular file"},
      {"run/latest-run.txt", [&](const auto& p) { return error_of(lp::read_metadata_text(p, 4096)); },
       "{}: not a regular file"},
      {"run/events.jsonl", [&](const auto& p) { return error_of(lp::read_native_events(p, true)); },
       "not a regular file"},
      {"run/events-full.jsonl", [&](const auto& p) { return error_of(lp::read_native_events(p, false)); },
       "not a regular file"},
      {"job/job.log", [](const auto& p) { return tessor_tui::job::read_log_tail(p, 10); },
       "Could not read job log: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = fifo(c.name);
    // The pattern comes from the table, hence fmt::runtime; patterns without {} simply ignore the
    // path argument.
    EXPECT_EQ(c.read(p), fmt::format(fmt::runtime(c.expected), p.string()));
  }

  // A live session beside one whose status is a FIFO is still found.
  fifo("out/companion-stuck/status.json");
  write_status(root, "out/companion-live", status("live", now - 1'000));
  const auto found = companion::find_live_companion_session(root / "out", now);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->session_id, "live");
}

TEST(ProcessProbe, TruthTable) {
  // Converted to pid_t, 0 and 0xFFFFFFFF become 0 and -1, which kill takes as the caller's group
  // and as every process it may signal, not as one process. The probe answers true for both, the
  // cautious reply when nothing proves a process gone.
  EXPECT_TRUE(companion::process_may_be_alive(0));
  EXPECT_TRUE(companion::process_may_be_alive(1));  // exists; kill answers EPERM
  EXPECT_TRUE(companion::process_may_be_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(companion::process_may_be_alive(0xFFFF'FFFFU));

  // The child only sleeps until it is killed, and would leave through _exit so that it never goes
  // on to run the parent's tests.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(companion::process_may_be_alive(static_cast<std::uint32_t>(child)));
  ::kill(child, SIGKILL);
  // A zombie still exists until it is reaped.
  siginfo_t info{};
  // WNOWAIT waits for the death but leaves the zombie in place; without it the child would be
  // reaped here and the next check would see no process.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(companion::process_may_be_alive(static_cast<std::uint32_t>(child)));
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  // Only after waitpid has reaped the child is its pid free, and only then may the probe say no.
  EXPECT_FALSE(companion::process_may_be_alive(static_cast<std::uint32_t>(child)));
}

TEST(SamePath, TextAndCanonicalRules) {
  test_support::TempDir dir("tessor-same");
  std::filesystem::create_directories(dir / "runs/a");
  std::filesystem::create_directory_symlink(dir / "runs", dir / "link");
  const std::string base = dir.path().string();
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"/no/such/x", "/no/such/x", true},
      {"/no/such/x/", "/no/such/x//", true},
      {"/no/such/X", "/no/such/x", false},
      {base + "/runs/a", base + "/link/a", true},
      {base + "/runs/./a", base + "/runs/a/", true},
      {base + "/runs/a", base + "/runs", false},
      {base + "/runs/a", base + "/missing", false},
      {"\\\\?\\" + base + "/runs/a", base + "/runs/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(companion::same_path_text(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace

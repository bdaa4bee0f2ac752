// The case browser against the catalog stand-in: listing, showing,
// previewing and the creation command; the line protocol's limits; stale
// replies; the search delay and the time-out on a moved clock; and every
// misbehaviour of the worker, with no child left behind.
#include <cerrno>

#include "base/fs.hpp"
#include "browser_fixture.hpp"

namespace cases_test {
namespace {

using tessor_tui::term::Key;
using tessor_tui::term::KeyCode;

json::Value wj(std::string_view text) { return *json::parse_value(text); }

// The stand-in's catalog digest: "ab" 32 times.
std::string abab_digest() {
  // The result has 64 characters, the length of a SHA-256 digest in hexadecimal.
  std::string s;
  for (int i = 0; i < 32; ++i) s += "ab";
  return s;
}

TEST_F(CaseBrowserTest, ListShowPreviewAndTheCreationCommand) {
  // A file holds the plain name and a folder holds the -2 name. Either kind of entry counts as
  // taken, so the proposed output further down must be C1-recommended-3.toml.
  test_support::write_text(dir / "C1-recommended.toml", "");
  std::filesystem::create_directory(dir / "C1-recommended-2.toml");
  auto b = open();
  // Must be read before settle, since the reply replaces this text.
  EXPECT_EQ(b.status, "Loading cases... Esc cancels.");
  settle(b);
  EXPECT_EQ(b.status, "2 matches. Type to search; Enter opens the selected case. PgUp/PgDn changes catalog pages.");
  ASSERT_EQ(b.cases.size(), 2u);

  cases::handle_case_browser_key(b, Key::of(KeyCode::Enter));
  EXPECT_EQ(b.status, "Opening case... Esc cancels.");
  settle(b);
  EXPECT_EQ(b.phase, cases::CaseBrowserPhase::CaseDetails);
  EXPECT_EQ(b.source_option, 0u);  // the recommended option
  EXPECT_EQ(b.output_path, (dir / "C1-recommended-3.toml").string());

  // F3 only sends the preview request; the Review phase is reached once settle has brought the
  // reply.
  cases::handle_case_browser_key(b, Key::function(3));
  settle(b);
  EXPECT_EQ(b.phase, cases::CaseBrowserPhase::Review);
  // Enter in the review hands back a command for the caller to run. get_if gives null for any
  // other result, so the assertion has to stand before the first dereference.
  const auto result = cases::handle_case_browser_key(b, Key::of(KeyCode::Enter));
  const auto* command = std::get_if<tessor_tui::guide::GuideCommand>(&result);
  ASSERT_NE(command, nullptr) << b.status;
  EXPECT_EQ(command->subcommand, "case-catalog");
  const std::string out = (dir / "C1-recommended-3.toml").string();
  EXPECT_EQ(command->arguments,
            (std::vector<std::string>{"create", "C1", "--tier", "recommended", "--source-option", "era5-00",
                                      "--catalog", "", "--out", out, "--expected-catalog-sha256", abab_digest(),
                                      "--geometry-only", "--json"}));
  EXPECT_EQ(command->configuration_path, std::filesystem::path(out));
  EXPECT_EQ(command->title, "Create editable configuration from reviewed case");

  // What reached the worker: one line per request, one worker for all.
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(*sent[0].find("request"), wj(R"(["list","--query","","--offset","0","--limit","100","--json"])"));
  EXPECT_EQ(*sent[1].find("request"), wj(R"(["show","C1","--json"])"));
  EXPECT_EQ(*sent[2].find("request"),
            wj(R"(["preview","C1","--tier","recommended","--source-option","era5-00","--json"])"));
  EXPECT_EQ(*sent[0].find("env"), wj(R"({"NIMBRA_NO_LOCAL_GPU":"1","PYTHONDONTWRITEBYTECODE":"1"})"));
  // A process normally reports its working folder with symbolic links resolved, so the scratch
  // path is resolved too before comparing.
  EXPECT_EQ(*sent[0].find("cwd")->as_string(), std::filesystem::canonical(dir.path()).string());
}

TEST_F(CaseBrowserTest, MisbehavingWorkersAreStoppedWithTheirMessage) {
  struct Case {
    std::string_view section;
    std::string_view status;  // exact, or a prefix ending in "…"
    // True where the browser still has a worker after the reply. An error value or a flood on
    // standard error leaves it in place; a broken, oversized or unparsable reply ends it.
    bool worker_kept;
  };
  // The two "huge" rows differ in size only: with huge_bytes at 16777216 the reply is accepted as
  // an empty list, while without that setting it is refused as too large.
  const Case cases_[] = {
      {R"({"misbehave": {"list": "exit"}})", "Catalog worker stopped. Retry to reopen the catalog.", false},
      {R"({"misbehave": {"list": "truncate"}})", "Catalog worker response was incomplete or too large.", false},
      {R"({"misbehave": {"list": "huge"}})", "Catalog worker response was incomplete or too large.", false},
      {R"({"misbehave": {"list": "invalid"}})", "Catalog returned invalid JSON: …", false},
      {R"({"misbehave": {"list": "error_value"}})", "Catalog: ", true},
      {R"({"misbehave": {"list": "stderr_flood"}})",
       "2 matches. Type to search; Enter opens the selected case. PgUp/PgDn changes catalog pages.", true},
      {R"({"misbehave": {"list": "huge"}, "huge_bytes": 16777216})",
       "0 matches. Type to search; Enter opens the selected case. PgUp/PgDn changes catalog pages.", true},
  };
  for (const Case& c : cases_) {
    scenario(c.section);
    auto b = open();
    ASSERT_TRUE(b.worker);
    // Copied now because settle may empty b.worker, and the pid is needed afterwards to look for
    // the process.
    const long pid = b.worker->child.pid();
    settle(b);
    if (c.status.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so dropping 3 leaves "Catalog returned invalid
      // JSON: " as the prefix. The parser's own wording after it is not pinned.
      EXPECT_TRUE(b.status.starts_with(c.status.substr(0, c.status.size() - 3))) << b.status;
    } else {
      EXPECT_EQ(b.status, c.status) << c.section;
    }
    EXPECT_EQ(b.worker.has_value(), c.worker_kept) << c.section;
    if (!c.worker_kept) {
      EXPECT_FALSE(test_support::proc_stat(pid)) << c.section;
    }
    // The next query starts a new worker.
    if (!c.worker_kept) {
      scenario("{}");
      cases::run_case_list_query(b);
      settle(b);
      EXPECT_EQ(b.cases.size(), 2u) << c.section;
    }
  }
}

// A Python that cannot be started gives the system's text alone after the
// fixed words, and no worker.
TEST_F(CaseBrowserTest, APythonThatCannotStartIsTheSystemsText) {
  // A regular file used as a folder in a path gives ENOTDIR. The other two rows give ENOENT for a
  // name that does not exist and EACCES for trying to execute a folder.
  dir.write("a-file", "");
  const struct {
    std::filesystem::path python;
    int code;
  } cases_[] = {
      {dir / "missing-python", ENOENT},
      {dir.path(), EACCES},
      {dir / "a-file" / "python3", ENOTDIR},
  };
  for (const auto& c : cases_) {
    SCOPED_TRACE(c.python.string());
    auto b = cases::new_case_browser(c.python.string(), dir.path(), "");
    EXPECT_FALSE(b.worker);
    EXPECT_EQ(b.status, "Could not read catalog: " + base::fs::os_error_text(c.code));
    // Pins the shape of the text apart from os_error_text itself: for ENOENT, which is 2 on Linux,
    // it ends in " (os error 2)".
    EXPECT_TRUE(b.status.ends_with(" (os error " + std::to_string(c.code) + ")")) << b.status;
  }
}

TEST_F(CaseBrowserTest, AStaleReplyIsDroppedAndTheNewRequestWaitsForIt) {
  auto b = open();
  settle(b);
  cases::handle_case_browser_key(b, Key::of(KeyCode::Enter));
  // The cancel must come after the line has gone out; only then does the worker still owe a reply
  // that can turn stale.
  turn_until(b, [&] { return b.request_sent; });
  cases::handle_case_browser_key(b, Key::of(KeyCode::Esc));  // cancels "Opening case..."
  EXPECT_EQ(b.phase, cases::CaseBrowserPhase::CatalogPath);
  cases::handle_case_browser_key(b, Key::function(4));  // a new list query
  ASSERT_TRUE(b.pending_request);
  // The new query is queued but held back, because the next line from the worker will answer the
  // cancelled show request.
  EXPECT_FALSE(b.request_sent);
  settle(b);
  EXPECT_EQ(b.phase, cases::CaseBrowserPhase::CaseList);
  // Still null, so the late show reply was read and thrown away instead of being stored.
  EXPECT_EQ(b.show_reply, json::Value());
  // The first list, the cancelled show and the new list.
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(CaseBrowserTest, TypingRunsOneSearchAfterTheDelay) {
  auto b = open(true);
  settle(b);
  const std::uint64_t before = b.request_counter;
  // Types "der" and then 997 times x. The clock moves 3 * 100 + 997 * 1 = 1297 ms in all, far
  // beyond the 180 ms delay, so the search stays unsent only if every character restarts the wait.
  for (int i = 0; i < 1000; ++i) {
    cases::handle_case_browser_key(b, Key::character(i < 3 ? U"der"[i] : U'x'));
    if (i == 2) {
      EXPECT_EQ(b.status, "Updating search...");
    }
    fake_now += i < 3 ? 100ms : 1ms;
    cases::poll_case_catalog_query(b);
  }
  EXPECT_EQ(b.request_counter, before);
  // The loop already added 1 ms after the last character, so this makes 179 ms, one short of the
  // delay.
  fake_now += 178ms;
  cases::poll_case_catalog_query(b);
  EXPECT_EQ(b.request_counter, before);
  fake_now += 1ms;  // 180 ms after the last character
  cases::poll_case_catalog_query(b);
  EXPECT_EQ(b.request_counter, before + 1);
  ASSERT_TRUE(b.pending_request);
  // Index 2 is the value after --query and index 4 the value after --offset.
  EXPECT_EQ((*b.pending_request)[2], "der" + std::string(997, 'x'));
  EXPECT_EQ((*b.pending_request)[4], "0");
  // Enter does nothing while a search is still due.
  cases::handle_case_browser_key(b, Key::character('y'));
  const std::uint64_t counter = b.request_counter;
  cases::handle_case_browser_key(b, Key::of(KeyCode::Enter));
  EXPECT_EQ(b.request_counter, counter);
}

TEST_F(CaseBrowserTest, TheTimeOutCountsWholeSeconds) {
  scenario(R"({"misbehave": {"show": "stall"}})");
  auto b = open(true);
  settle(b);
  cases::handle_case_browser_key(b, Key::of(KeyCode::Enter));
  turn_until(b, [&] { return b.request_sent; });
  const long pid = b.worker->child.pid();
  // 59.9 s still counts as 59 whole seconds, so the request stays pending; at exactly 60 s it is
  // given up and the worker with it.
  fake_now = b.request_started + 59'900ms;
  cases::poll_case_catalog_query(b);
  EXPECT_TRUE(b.pending_request);
  fake_now = b.request_started + 60s;
  cases::poll_case_catalog_query(b);
  EXPECT_FALSE(b.pending_request);
  EXPECT_FALSE(b.worker);
  EXPECT_EQ(b.status, "Catalog query timed out. Your selections are preserved; retry or choose another catalog.");
  EXPECT_EQ(b.cases.size(), 2u);
  EXPECT_FALSE(test_support::proc_stat(pid));
}

TEST_F(CaseBrowserTest, RequestLinesUpTo64KiBAreWritten) {
  auto b = open(true);
  settle(b);
  // The list request line without a search text, its line feed included.
  const std::size_t overhead =
      std::string(R"(["list","--query","","--offset","0","--limit","100","--json"])").size() + 1;
  // Fills the line to exactly kCaseRequestLimit bytes. The letter q needs no escaping in JSON, so
  // each one adds a single byte.
  b.search_text = std::string(cases::kCaseRequestLimit - overhead, 'q');
  cases::run_case_list_query(b);
  settle(b);
  EXPECT_EQ(b.status, "0 matches. Type to search; Enter opens the selected case. PgUp/PgDn changes catalog pages.");
  const long pid = b.worker->child.pid();
  // One byte over the limit: the request is refused and the worker is stopped too.
  b.search_text += 'q';
  cases::run_case_list_query(b);
  settle(b);
  EXPECT_EQ(b.status, "Catalog request is too long; shorten the search or path.");
  EXPECT_FALSE(b.worker);
  EXPECT_FALSE(test_support::proc_stat(pid));
}

TEST_F(CaseBrowserTest, DroppingTheBrowserStopsItsWorker) {
  scenario(R"({"misbehave": {"list": "stall"}})");
  long pid = 0;
  {
    auto b = open();
    // Waits until the worker holds a request it will not answer, so the browser is destroyed at
    // the end of this block in the middle of a query.
    turn_until(b, [&] { return b.request_sent; });
    pid = b.worker->child.pid();
  }
  EXPECT_FALSE(test_support::proc_stat(pid));
  // The pid also serves as the process group number, so this covers processes the worker itself
  // may have started.
  EXPECT_TRUE(test_support::group_members(pid).empty());
}

}  // namespace
}  // namespace cases_test

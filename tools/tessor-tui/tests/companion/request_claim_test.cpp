/*
 * Checks the queue by which a controller takes requests from files: each request is claimed once,
 * then either accepted and returned to the caller or refused with a response file. A pass reads
 * "requests", records ownership in "claimed" and writes refusals to "responses", all under the
 * session's control folder. Single-process tests fix the limits, the error texts and the exact
 * bytes. The last test runs real controller processes against a Python writer and kills one
 * midway, to show that ownership rests on the files and not on memory.
 */
#include "tessor_tui/companion/request_claim.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unordered_set>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
using tessor_tui::companion::claim_companion_request;
using tessor_tui::companion::ClaimPassContext;
using tessor_tui::companion::CompanionSession;

// Opens a real session, so its queue folders exist before the first pass. The context, with its
// settled set and log, lives as long as the test, so consecutive passes behave like those of one
// running controller.
class ClaimPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = tessor_tui::companion::open_companion_session(dir_.path(), false);
    ASSERT_TRUE(opened) << opened.error();
    session_ = std::move(*opened);
    // A fixed time makes the claim documents comparable byte for byte, since it appears in them as
    // claimed_unix_ms.
    context_.now_unix_ms = 1'700'000'000'123;
    context_.settled = &settled_;
    // The line arrives as a view, so it is copied into a string that outlives the call.
    context_.log = [this](std::string_view line) { log_.emplace_back(line); };
  }

  fs::path requests() const { return session_.control_folder / "requests"; }
  fs::path claimed(std::string_view id) const {
    return session_.control_folder / "claimed" / (std::string(id) + ".json");
  }
  fs::path response(std::string_view id) const {
    return session_.control_folder / "responses" / (std::string(id) + ".json");
  }

  // A valid request as the workspace writes it.
  std::string valid(std::string_view id, std::string_view action = "focus_nodes") const {
    // The closing brace is the last character, and tests rely on it: they cut it off or insert in
    // front of it to add fields.
    return R"({"action": ")" + std::string(action) + R"(", "id": ")" + std::string(id) +
           R"(", "schema": )"
           R"("tessor.companion-request.v1", "session_id": ")" +
           session_.session_id + "\"}";
  }
  void put(std::string_view name, std::string_view text) const { test_support::write_text(requests() / name, text); }

  // Runs one pass and returns the ids it accepted, in order. Refused requests do not appear here;
  // they show only in their response files.
  std::vector<std::string> pass() {
    std::vector<std::string> ids;
    for (const auto& r : claim_companion_request(session_, context_)) ids.push_back(r.id);
    return ids;
  }

  // Also checks that the response says ok is false, so it is meant for refusals only.
  std::string message_of(std::string_view id) const {
    const auto doc = json::read_json_document(response(id), 65536);
    if (!doc) return "<no response>";
    EXPECT_EQ(*doc->find("ok")->as_bool(), false);
    return *doc->find("message")->as_string();
  }

  test_support::TempDir dir_{"tessor-claims"};
  CompanionSession session_;
  ClaimPassContext context_;
  std::unordered_set<std::string> settled_;
  std::vector<std::string> log_;
};

TEST_F(ClaimPassTest, EightPerPassInNameOrderEachClaimedOnce) {
  // Nine files written in mixed order: the first pass must take the eight lowest names and leave
  // "i" for the second.
  for (const char* id : {"i", "c", "a", "h", "b", "g", "d", "f", "e"}) put(std::string(id) + ".json", valid(id));
  EXPECT_EQ(pass(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
  EXPECT_EQ(pass(), (std::vector<std::string>{"i"}));
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(fs::exists(claimed("i")));
  // Accepted requests wait for their caller's answer.
  EXPECT_FALSE(fs::exists(response("a")));
  // A request answered meanwhile is not claimed.
  put("j.json", valid("j"));
  // The answer exists before any pass has seen the request, and that alone is enough to keep it
  // from being claimed.
  test_support::write_text(response("j"), "{}");
  EXPECT_TRUE(pass().empty());
  EXPECT_FALSE(fs::exists(claimed("j")));
}

TEST_F(ClaimPassTest, OtherNamesFoldersAndLinksAreNeverTouched) {
  // Names that are not an id of allowed characters and length followed by exactly ".json" are
  // skipped. That covers temporaries still being written, the upper-case ending, the extra dot and
  // the 81-character id.
  put("x.json.tmp", valid("x"));
  put("x.JSON", valid("x"));
  put("a.b.json", valid("a.b"));
  put(".hidden-1.json.tmp", valid("hidden"));
  put(std::string(81, 'n') + ".json", valid(std::string(81, 'n')));
  fs::create_directories(requests() / "d.json");
  test_support::write_text(dir_ / "outside.json", valid("l"));
  // The link points to a valid request, so it is skipped for being a link and not for its content.
  fs::create_symlink(dir_ / "outside.json", requests() / "l.json");
  EXPECT_TRUE(pass().empty());
  // These entries are ignored, not refused: a refusal would have left a claim and a response.
  EXPECT_TRUE(fs::is_empty(session_.control_folder / "claimed"));
  EXPECT_TRUE(fs::is_empty(session_.control_folder / "responses"));
}

TEST_F(ClaimPassTest, BadDocumentsAreRefusedUnderTheFileId) {
  // The final brace is cut off and a 70000-character field added, which takes the document over
  // the limit of 65536 bytes.
  put("big.json", valid("big").substr(0, valid("big").size() - 1) + ",\"pad\":\"" + std::string(70000, 'x') + "\"}");
  std::string exact = valid("exact");
  // The first insert puts an empty pad field before the final brace; the second fills it, as
  // size() - 2 is the position of its closing quote. The result is exactly 65536 bytes, which is
  // still read: it is refused for the unknown field and not for its size.
  exact.insert(exact.size() - 1, ",\"pad\":\"\"");
  exact.insert(exact.size() - 2, std::string(65536 - exact.size(), 'x'));
  ASSERT_EQ(exact.size(), 65536U);
  put("exact.json", exact);
  put("bom.json", "\xEF\xBB\xBF" + valid("bom"));
  put("nan.json", valid("nan").substr(0, valid("nan").size() - 1) + ",\"v\":NaN}");
  // 127 arrays inside the outer object make 128 levels, which the parser refuses. The next
  // document has 126 arrays, thus 127 levels, and is parsed, so it fails only on the unknown
  // field.
  put("deep.json", valid("deep").substr(0, valid("deep").size() - 1) + ",\"v\":" + std::string(127, '[') +
                       std::string(127, ']') + "}");
  put("shallow.json", valid("shallow").substr(0, valid("shallow").size() - 1) + ",\"v\":" + std::string(126, '[') +
                          std::string(126, ']') + "}");
  // Valid in itself, but the id inside differs from the file name. The refusal goes to the file's
  // id, since that is the name the claim is made under.
  put("other.json", valid("another"));
  put("nullid.json", R"({"action":"focus_nodes","id":null,"schema":"tessor.companion-request.v1","session_id":")" +
                         session_.session_id + "\"}");
  put("fine.json", valid("fine", "reset_setup"));
  // One pass deals with all nine files, so refusals do not use up the limit of eight, and a bad
  // document does not stop the valid one.
  EXPECT_EQ(pass(), (std::vector<std::string>{"fine"}));

  EXPECT_EQ(message_of("big"), "JSON document is too large.");
  EXPECT_EQ(message_of("exact"), "Unknown field in companion request.");
  EXPECT_EQ(message_of("bom"), "Invalid JSON document.");
  EXPECT_EQ(message_of("nan"), "Invalid JSON document.");
  EXPECT_EQ(message_of("deep"), "Invalid JSON document.");
  EXPECT_EQ(message_of("shallow"), "Unknown field in companion request.");
  EXPECT_EQ(message_of("other"), "Request schema, session or ID does not match this control queue.");
  EXPECT_EQ(message_of("nullid"), "Request schema, session or ID does not match this control queue.");
  // An unreadable request has no action label and a null copy in its claim.
  const auto big = *json::read_json_document(response("big"), 65536);
  EXPECT_EQ(*big.find("action")->as_string(), "unknown");
  EXPECT_EQ(*big.find("job_id"), json::Value());
  EXPECT_EQ(test_support::read_text(claimed("big")), R"({"claimed_unix_ms":1700000000123,"id":"big","request":null})");
  // This document could be parsed, so its response keeps the action it asked for.
  EXPECT_EQ(*json::read_json_document(response("other"), 65536)->find("action")->as_string(), "focus_nodes");
}

// The claim document and the response of a refusal, byte for byte as
// Python's json module writes them.
TEST_F(ClaimPassTest, ClaimAndResponseBytesMatchPython) {
  const fs::path script = dir_ / "oracle.py";
  // Python writes both the request and the two expected files. The unknown "note" field forces a
  // refusal, which makes the pass write a claim and a response at once. Its values test number
  // formatting and raw non-ASCII text, including U+2028. The claim is compact, while the response
  // is indented and ends in a newline.
  test_support::write_text(script, R"(import json, sys
folder, session = sys.argv[1], sys.argv[2]
req = {"schema": "tessor.companion-request.v1", "session_id": session, "id": "req-7", "action": "open_config",
       "config_path": "/data/Björk/a b.toml", "note": [1.5, -2, 1e300, "\u00e9\u2028"]}
with open(folder + "/requests/.tmp-req-7", "w", encoding="utf-8") as f:
    json.dump(req, f, ensure_ascii=False)
import os
os.rename(folder + "/requests/.tmp-req-7", folder + "/requests/req-7.json")
claim = {"claimed_unix_ms": 1700000000123, "id": "req-7", "request": req}
resp = {"schema": "tessor.companion-response.v1", "session_id": session, "id": "req-7", "action": "open_config",
        "ok": False, "message": "Unknown field in companion request.", "job_id": None, "job_dir": None,
        "tui_version": "2.7.5"}
with open(folder + "/expected-claim", "w", encoding="utf-8") as f:
    f.write(json.dumps(claim, separators=(",", ":"), sort_keys=True, ensure_ascii=False))
with open(folder + "/expected-response", "w", encoding="utf-8") as f:
    f.write(json.dumps(resp, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
)");
  const auto run = test_support::run_command("/usr/bin/python3 '" + script.string() + "' '" +
                                             session_.control_folder.string() + "' '" + session_.session_id + "'");
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(test_support::read_text(claimed("req-7")),
            test_support::read_text(session_.control_folder / "expected-claim"));
  EXPECT_EQ(test_support::read_text(response("req-7")),
            test_support::read_text(session_.control_folder / "expected-response"));
}

// The failure to write a refusal is logged and otherwise ignored: the
// request stays claimed and unanswered, and later passes leave it alone.
TEST_F(ClaimPassTest, AnUnwrittenRefusalIsLoggedAndLeftClaimed) {
  put("a.json", "not json");
  const fs::path responses = session_.control_folder / "responses";
  // Moving the folder away makes the response impossible to write, while the claim still succeeds.
  fs::rename(responses, session_.control_folder / "responses-away");
  EXPECT_TRUE(pass().empty());
  ASSERT_EQ(log_.size(), 1U);
  EXPECT_NE(log_[0].find("a (unknown)"), std::string::npos) << log_[0];
  fs::rename(session_.control_folder / "responses-away", responses);
  // The folder is back, yet the refusal is not tried again: the claim already marks the request as
  // taken. Repeating it would add a second log line.
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(log_.size(), 1U);
  EXPECT_TRUE(fs::exists(claimed("a")));
  EXPECT_FALSE(fs::exists(response("a")));
}

// Two controllers on one control folder, passing in turns: every request is
// claimed by exactly one of them and answered or accepted exactly once.
TEST_F(ClaimPassTest, TwoControllersNeverShareARequest) {
  CompanionSession other = session_;
  for (int i = 0; i < 60; ++i) {
    const std::string id = "r" + std::to_string(100 + i);
    // Every third request is a broken document, so 20 are refused and 40 accepted.
    put(id + ".json", i % 3 == 0 ? std::string("{") : valid(id));
  }
  // A multiset keeps duplicates, so an id accepted twice makes it larger than the set built from
  // it below.
  std::multiset<std::string> accepted;
  // The 40 valid requests need at least five passes of eight; twenty turns leave ample room.
  for (int turn = 0; turn < 20; ++turn) {
    for (const auto& r : claim_companion_request(turn % 2 == 0 ? session_ : other, context_)) accepted.insert(r.id);
  }
  std::set<std::string> unique(accepted.begin(), accepted.end());
  EXPECT_EQ(unique.size(), accepted.size());
  EXPECT_EQ(accepted.size(), 40U);
  for (int i = 0; i < 60; ++i) {
    const std::string id = "r" + std::to_string(100 + i);
    EXPECT_TRUE(fs::exists(claimed(id))) << id;
    // Only the broken requests have a response, because accepted ones are left for the caller to
    // answer and this test does not.
    EXPECT_EQ(fs::exists(response(id)), i % 3 == 0) << id;
  }
}

// An unchanged, quiet folder is not listed again; any change to it is seen
// by the next pass, and the first pass over a busy folder is never trusted.
TEST_F(ClaimPassTest, AnUnchangedFolderIsNotListedAgainButEveryChangeIsSeen) {
  tessor_tui::companion::ClaimListing listing;
  context_.listing = &listing;
  // Moves the folder's time ten seconds back, so that it looks quiet without the test having to
  // wait.
  const auto age_folder = [&] {
    const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(10);
    fs::last_write_time(requests(), old);
  };
  put("a.json", valid("a"));
  EXPECT_EQ(pass(), std::vector<std::string>{"a"});
  EXPECT_FALSE(listing.complete);  // just changed: not trusted
  age_folder();
  EXPECT_TRUE(pass().empty());
  // The folder had been quiet when this pass listed it and nothing was left over, so the listing
  // may now stand in for a new one.
  EXPECT_TRUE(listing.complete);
  // A request written now changes the folder's time: the next pass lists it.
  put("b.json", valid("b"));
  EXPECT_EQ(pass(), std::vector<std::string>{"b"});
  // More than a pass accepts: the rest is left for the next pass, which lists again.
  for (int i = 0; i < 10; ++i) put("c" + std::to_string(i) + ".json", valid("c" + std::to_string(i)));
  age_folder();
  EXPECT_EQ(pass().size(), 8u);
  // The folder looks quiet, but two of the ten requests are still waiting. If this listing were
  // trusted, the unchanged time would make the next pass skip them for good.
  EXPECT_FALSE(listing.complete);
  EXPECT_EQ(pass().size(), 2u);
}

TEST_F(ClaimPassTest, AnswerCarriesTheJobFolderInBothDetails) {
  // An answer can be written without a claim or a request file for the id; the caller supplies the
  // action label itself.
  ASSERT_TRUE(tessor_tui::companion::answer_companion_request(session_, "q", "stop_job", {true, "Stop requested."},
                                                              fs::path("/out/job-1")));
  const auto doc = *json::read_json_document(response("q"), 65536);
  EXPECT_EQ(*doc.find("job_id")->as_string(), "/out/job-1");
  EXPECT_EQ(*doc.find("job_dir")->as_string(), "/out/job-1");
  EXPECT_TRUE(*doc.find("ok")->as_bool());
}

}  // namespace

namespace {

// A controller process: claim passes over the session until `stop` exists
// and a pass finds nothing; each accepted id is appended to `log` in one
// write.
[[noreturn]] void run_controller(const CompanionSession& session, const fs::path& log, const fs::path& stop) {
  // O_APPEND makes every write land at the current end of the file, so the controllers sharing
  // this log do not overwrite each other's lines.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ClaimPassContext context;
  // Each process begins with an empty set, so a restarted controller knows nothing of earlier
  // claims except what the files tell it.
  std::unordered_set<std::string> settled;
  context.settled = &settled;
  for (;;) {
    // The stop file is looked for before the pass, not after it. A request that was in place
    // before the stop file is therefore seen by a pass that starts later, and the process cannot
    // leave with it unclaimed.
    const bool stopping = fs::exists(stop);
    const auto accepted = claim_companion_request(session, context);
    for (const auto& r : accepted) {
      const std::string line = r.id + "\n";
      // Exit code 3 reaches the parent's check of the exit status, so a lost log line cannot pass
      // unnoticed.
      if (::write(fd, line.data(), line.size()) < 0) ::_exit(3);
    }
    if (accepted.empty()) {
      // Leaving through _exit keeps the child from returning into the test runner or running the
      // fixture's destructors on the shared folder.
      if (stopping) ::_exit(0);
      ::usleep(1000);
    }
  }
}

pid_t start_controller(const CompanionSession& session, const fs::path& log, const fs::path& stop) {
  const pid_t pid = ::fork();
  // The child never returns from this call, so only the parent reaches the return; a failed fork
  // gives it -1, which the test checks.
  if (pid == 0) run_controller(session, log, stop);
  return pid;
}

}  // namespace

// The workspace stand-in writes 500 mixed requests (temporary name, then a
// rename) while two controllers claim them; one is killed and another
// starts. No request is ever claimed, accepted or answered twice, and only
// the killed controller's last pass may leave requests claimed but
// unanswered.
TEST_F(ClaimPassTest, ExactlyOnceWhileControllersAreKilledAndRestarted) {
  const fs::path writer = dir_ / "writer.py";
  // Five kinds in rotation, 100 of each: 0 and 2 are valid, 1 names another session, 3 has an
  // unknown field and 4 is broken JSON. The rename within one folder means that a controller sees
  // a ".json" name only once its content is complete.
  test_support::write_text(writer, R"(import json, os, sys
folder, session = sys.argv[1], sys.argv[2]
for i in range(500):
    rid = "q%03d" % i
    kind = i % 5
    doc = {"schema": "tessor.companion-request.v1", "session_id": session, "id": rid, "action": "focus_nodes"}
    if kind == 1: doc["session_id"] = "other"
    if kind == 2: doc["action"] = "reset_setup"
    if kind == 3: doc["colour"] = "red"
    text = "{" if kind == 4 else json.dumps(doc)
    tmp = os.path.join(folder, ".%s.json.tmp" % rid)
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, os.path.join(folder, rid + ".json"))
)");
  const fs::path log = dir_ / "accepted.log";
  const fs::path stop = dir_ / "stop";
  const pid_t first = start_controller(session_, log, stop);
  const pid_t second = start_controller(session_, log, stop);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  const auto run = test_support::run_command("/usr/bin/python3 '" + writer.string() + "' '" + requests().string() +
                                             "' '" + session_.session_id + "'");
  ASSERT_EQ(run.status, 0);
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  // Started only after the first controller has been killed and reaped, so it must cope with
  // whatever that one left half done.
  const pid_t third = start_controller(session_, log, stop);
  // All 500 requests are in place by now, because the writer has finished; only then may the
  // controllers stop on an empty pass.
  test_support::write_text(stop, "");
  int status = 0;
  ::waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::waitpid(third, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One more pass, by the parent, must find nothing left to accept. An accepted id would create
  // the file "late".
  for (const auto& r : claim_companion_request(session_, context_)) test_support::write_text(dir_ / "late", r.id);
  EXPECT_FALSE(fs::exists(dir_ / "late"));

  std::multiset<std::string> accepted;
  std::istringstream lines(test_support::read_text(log));
  for (std::string id; std::getline(lines, id);) accepted.insert(id);
  EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()).size(), accepted.size());
  int unanswered = 0;
  for (int i = 0; i < 500; ++i) {
    // Holds "q499" and its terminating zero with room to spare.
    char id[8];
    std::snprintf(id, sizeof id, "q%03d", i);
    const bool valid = i % 5 == 0 || i % 5 == 2;
    ASSERT_TRUE(fs::exists(claimed(id))) << id;
    const bool answered = fs::exists(response(id));
    const bool taken = accepted.count(id) == 1;
    // The controllers here log what they accept and never answer it, so a request with both a log
    // line and a response would have been handled twice.
    EXPECT_FALSE(answered && taken) << id;
    // Claimed, but neither logged nor answered: the killed controller had taken it and did not get
    // as far as recording the outcome.
    if (!answered && !taken) {
      ++unanswered;
      continue;
    }
    // Whatever was finished must have the right outcome: valid kinds accepted, the others refused.
    EXPECT_EQ(taken, valid) << id;
  }
  // Ids are logged only after a pass returns, so a kill can lose at most the eight that one pass
  // accepts.
  EXPECT_LE(unanswered, 8);
}

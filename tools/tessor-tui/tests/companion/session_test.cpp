/*
 * Tests the life of a companion session folder under .tessor-tui: opening it, writing its status,
 * answering claims that a stale session left, sweeping leftover folders, and removing or closing a
 * folder. Most cases build the folder tree by hand with status_doc, write_doc and set_age, then
 * pass the same now to the function under test, so ages in the documents are exact to the
 * millisecond. Recovery and sweeping follow different rules: recovery writes answers into a stale
 * session's folder, while sweeping deletes folders and therefore asks for more proof.
 */
#include "tessor_tui/companion/session.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/time.hpp"
#include "tessor_tui/companion/files.hpp"
#include "test_support/files.hpp"

namespace {

namespace companion = tessor_tui::companion;
namespace sfs = std::filesystem;

// A process id that certainly belonged to a process which has ended.
std::uint32_t reaped_pid() {
  const pid_t child = ::fork();
  // _exit leaves the child at once, without running exit handlers or flushing buffers copied from
  // the test process.
  if (child == 0) ::_exit(0);
  // The wait is needed for the id to disappear. A child that has ended but was not waited for
  // remains as a zombie, and its id still counts as existing.
  int st = 0;
  ::waitpid(child, &st, 0);
  return static_cast<std::uint32_t>(child);
}

// Call this after the last entry was created in a folder, since creating one sets the folder's
// modification time to the present again. A link itself is changed, not its target.
void set_age(const sfs::path& p, std::uint64_t now_ms, std::uint64_t age_ms) {
  const std::uint64_t t = now_ms - age_ms;
  // Splits milliseconds into seconds and nanoseconds: 1234567 ms becomes 1234 s and 567000000 ns.
  // Access and modification time get the same value.
  const timespec times[2] = {{static_cast<time_t>(t / 1000), static_cast<long>(t % 1000) * 1'000'000},
                             {static_cast<time_t>(t / 1000), static_cast<long>(t % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void write_doc(const sfs::path& p, const json::Value& v) {
  sfs::create_directories(p.parent_path());
  ASSERT_TRUE(companion::write_json_atomic(p, v));
}

json::Value status_doc(std::string_view session_id, std::optional<std::uint64_t> heartbeat,
                       std::optional<std::uint64_t> pid, std::optional<bool> read_only, std::string_view state) {
  json::Value::Object o;
  o["schema"] = companion::kCompanionStatusSchema;
  o["session_id"] = session_id;
  o["state"] = state;
  // A value that is not given leaves its key out. Tests need this to tell a missing read_only from
  // one that is false, and a missing heartbeat from an old one.
  if (heartbeat) o["heartbeat_unix_ms"] = *heartbeat;
  if (pid) o["tui_pid"] = *pid;
  if (read_only) o["read_only"] = *read_only;
  return json::Value(std::move(o));
}

TEST(CompanionSessionOpen, CreatesDistinctSessionFoldersAndReportsCreationErrors) {
  test_support::TempDir dir("tessor-cs-open");
  // The out folder does not exist yet, so opening has to create the whole path.
  auto a = companion::open_companion_session(dir / "out", false);
  auto b = companion::open_companion_session(dir / "out", true);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(a->session_id, b->session_id);
  // The id starts with the process id and a dash. Sweeping depends on this form, because for a
  // folder without a status the name is the only hint to its owner.
  EXPECT_TRUE(a->session_id.starts_with(fmt::format("{}-", ::getpid())));
  // The session stores the resolved path, so the expected one is resolved as well; otherwise a
  // temporary folder reached through a link would not compare equal.
  EXPECT_EQ(a->control_folder, sfs::canonical(dir / "out/.tessor-tui" / ("companion-" + a->session_id)));
  EXPECT_EQ(a->handoff_path, a->control_folder / "handoff.json");
  for (const char* sub : {"requests", "responses", "claimed"}) EXPECT_TRUE(sfs::is_directory(a->control_folder / sub));
  // It stays null until the first status has been written.
  EXPECT_TRUE(a->last_status.is_null());
  EXPECT_FALSE(a->read_only);
  EXPECT_TRUE(b->read_only);

  // The controller folder exists as a file.
  dir.write("file-root/.tessor-tui", "x");
  auto bad = companion::open_companion_session(dir / "file-root", false);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("(os error "), std::string::npos) << bad.error();
}

TEST(CompanionSessionStatus, CompletesThrottlesAndKeepsTheLastDocumentOnFailure) {
  test_support::TempDir dir("tessor-cs-status");
  auto s = companion::open_companion_session(dir.path(), true);
  ASSERT_TRUE(s);
  json::Value::Object st;
  st["state"] = "viewing";
  // The caller's schema must lose against the fixed one, while its state is kept.
  st["schema"] = "someone else's";
  const std::uint64_t before = base::time::now_unix_ms();
  ASSERT_TRUE(companion::write_companion_status(*s, st, false));
  auto doc = json::read_json_document(s->control_folder / "status.json", 1 << 20);
  ASSERT_TRUE(doc);
  // The session remembers the completed document exactly as it is on disk, not the members the
  // caller passed.
  EXPECT_EQ(*doc, s->last_status);
  EXPECT_EQ(*doc->find("schema")->as_string(), "tessor.companion-status.v1");
  EXPECT_EQ(*doc->find("session_id")->as_string(), s->session_id);
  EXPECT_EQ(doc->find("tui_pid")->as_u64(), static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(*doc->find("tui_version")->as_string(), "2.7.5");
  EXPECT_EQ(*doc->find("state")->as_string(), "viewing");
  EXPECT_EQ(*doc->find("read_only")->as_bool(), true);
  EXPECT_GE(*doc->find("heartbeat_unix_ms")->as_u64(), before);

  // Within 0.5 s: unforced is dropped (and succeeds), forced is written.
  st["state"] = "second";
  ASSERT_TRUE(companion::write_companion_status(*s, st, false));
  // The unforced call reported success without writing, so success does not mean that the new
  // state is on disk. A state that must be seen has to be forced.
  EXPECT_EQ(*s->last_status.find("state")->as_string(), "viewing");
  ASSERT_TRUE(companion::write_companion_status(*s, st, true));
  EXPECT_EQ(*s->last_status.find("state")->as_string(), "second");

  // A failed write keeps the last status and its time, so the next try is not held back.
  const auto written_at = s->last_status_write;
  // With the folder gone the next write fails. It is forced, since otherwise the time limit could
  // drop it and report success.
  sfs::remove_all(s->control_folder);
  st["state"] = "third";
  auto failed = companion::write_companion_status(*s, st, true);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
  EXPECT_EQ(*s->last_status.find("state")->as_string(), "second");
  // Had the time moved forward, an unforced retry within half a second would be dropped as if the
  // status had been written.
  EXPECT_EQ(s->last_status_write, written_at);

  // A writable session's status has no read_only member.
  auto w = companion::open_companion_session(dir.path(), false);
  ASSERT_TRUE(w);
  // The time limit applies per session: this new one has written nothing, so even an unforced
  // empty status goes out.
  ASSERT_TRUE(companion::write_companion_status(*w, {}, false));
  EXPECT_EQ(w->last_status.find("read_only"), nullptr);
}

// A dead session with claims of various kinds; recovery answers only the
// abandoned ones.
TEST(CompanionSessionRecovery, AnswersOnlyStaleUnansweredClaimsOfStaleSessions) {
  test_support::TempDir dir("tessor-cs-recover");
  const auto root = dir / ".tessor-tui";
  const std::uint64_t now = base::time::now_unix_ms();
  const auto dead = root / "companion-77-1";
  // The last heartbeat is 60 s old, twice the limit, so the session counts as stale and the
  // outcome depends on each claim.
  write_doc(dead / "status.json", status_doc("77-1", now - 60'000, 77, std::nullopt, "running"));
  sfs::create_directories(dead / "responses");
  auto claim = [&](std::string_view name, std::optional<std::uint64_t> claimed, json::Value request) {
    json::Value::Object o;
    if (claimed) o["claimed_unix_ms"] = *claimed;
    if (!request.is_null()) o["request"] = std::move(request);
    write_doc(dead / "claimed" / std::string(name), json::Value(std::move(o)));
  };
  json::Value::Object plan_request;
  plan_request["action"] = "review_plan";
  // The pair marks the limit: a claim of 29,999 ms is left alone and one of exactly 30,000 ms is
  // answered.
  claim("fresh.json", now - 29'999, json::Value(plan_request));
  claim("stale.json", now - 30'000, json::Value(plan_request));
  // The action contains a space and an exclamation mark, so it is not a valid token and the answer
  // names "unknown" instead.
  claim("noaction.json", now - 30'000, json::Value(json::Value::Object{{"action", json::Value("bad action!")}}));
  // This claim and the next are old enough but have unusable names: one has an upper-case
  // extension, the other an id of 81 characters where 80 is the most.
  claim("upper.JSON", now - 60'000, json::Value(plan_request));
  claim(std::string(81, 'a') + ".json", now - 60'000, json::Value(plan_request));
  claim("answered.json", now - 60'000, json::Value(plan_request));
  // This is a bare string and not a real response, so any rewrite of the file would show.
  write_doc(dead / "responses/answered.json", json::Value("kept"));
  // Unreadable claims fall back to the file's age.
  dir.write(".tessor-tui/companion-77-1/claimed/broken-old.json", "{");
  // The claim cannot be parsed, so it has no claimed time and its file time of 31 s counts. The
  // other broken file was written just now and has to wait.
  set_age(dead / "claimed/broken-old.json", now, 31'000);
  dir.write(".tessor-tui/companion-77-1/claimed/broken-new.json", "{");

  // No folder here has the name given as the second argument, so the results do not depend on it.
  companion::recover_stale_claims(root, "companion-own", now);

  auto response = [&](std::string_view id) {
    return json::read_json_document(dead / "responses" / (std::string(id) + ".json"), 1 << 16);
  };
  for (const char* left : {"fresh", "upper", "broken-new"}) EXPECT_FALSE(response(left)) << left;
  EXPECT_FALSE(sfs::exists(dead / "responses" / (std::string(81, 'a') + ".json")));
  EXPECT_EQ(*response("answered"), json::Value("kept"));
  struct Answered {
    const char* id;
    const char* action;
  };
  for (const Answered& a :
       {Answered{"stale", "review_plan"}, Answered{"noaction", "unknown"}, Answered{"broken-old", "unknown"}}) {
    auto r = response(a.id);
    ASSERT_TRUE(r) << a.id;
    // The answer carries the dead session's id, not that of the session doing the recovery.
    EXPECT_EQ(*r->find("session_id")->as_string(), "77-1");
    EXPECT_EQ(*r->find("id")->as_string(), a.id);
    EXPECT_EQ(*r->find("action")->as_string(), a.action) << a.id;
    EXPECT_EQ(*r->find("ok")->as_bool(), false);
    EXPECT_EQ(*r->find("message")->as_string(), companion::kAbandonedClaimMessage);
  }
}

TEST(CompanionSessionRecovery, DecidesStalenessFromStatusOrFolderAge) {
  const std::uint64_t now = base::time::now_unix_ms();
  struct Case {
    const char* name;
    std::optional<json::Value> status;  // none: no status.json
    std::uint64_t folder_age_ms;
    bool answered;
  };
  // With a status the heartbeat decides, unless the state is "closed", which makes the session
  // stale at once. A heartbeat ahead of now has to count as fresh; an unsigned subtraction would
  // turn it into a huge age. A status without a heartbeat is stale even in a new folder: the
  // folder's age is used only when there is no status. Process 1 is running, yet its session with
  // a heartbeat 30 s old is answered, so recovery does not go by the process.
  const Case cases[] = {
      {"heartbeat in the future", status_doc("1-1", now + 600'000, 1, std::nullopt, "running"), 0, false},
      {"fresh heartbeat", status_doc("1-1", now - 29'999, 1, std::nullopt, "running"), 0, false},
      {"heartbeat 30 s old", status_doc("1-1", now - 30'000, 1, std::nullopt, "running"), 0, true},
      {"closed with a fresh heartbeat", status_doc("1-1", now, 1, std::nullopt, "closed"), 0, true},
      {"no usable heartbeat", status_doc("1-1", std::nullopt, 1, std::nullopt, "running"), 0, true},
      {"no status, young folder", std::nullopt, 29'000, false},
      {"no status, old folder", std::nullopt, 31'000, true},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir("tessor-cs-stale");
    const auto folder = dir / ".tessor-tui/companion-1-1";
    if (c.status) write_doc(folder / "status.json", *c.status);
    // The claim is an hour old in each case, so only the state of the session can hold back the
    // answer.
    write_doc(folder / "claimed/r1.json",
              json::Value(json::Value::Object{{"claimed_unix_ms", json::Value(now - 3'600'000)}}));
    sfs::create_directories(folder / "responses");
    // This comes last because the writes above renewed the folder's modification time.
    set_age(folder, now, c.folder_age_ms);
    companion::recover_stale_claims(dir / ".tessor-tui", "companion-own", now);
    EXPECT_EQ(sfs::exists(folder / "responses/r1.json"), c.answered) << c.name;
  }
}

TEST(CompanionSessionSweep, RemovesOnlyEndedReadOnlyAndOrphanFolders) {
  const std::uint64_t now = base::time::now_unix_ms();
  const std::uint64_t dead = reaped_pid();
  // The test's own id stands for a process that is certainly running.
  const std::uint64_t own = static_cast<std::uint64_t>(::getpid());
  struct Case {
    const char* name;
    std::string folder;                 // under .tessor-tui
    std::optional<json::Value> status;  // none: no status.json
    bool with_requests = false;
    std::uint64_t folder_age_ms = 0;
    bool removed = false;
  };
  const std::string d = std::to_string(dead);
  // A closed read-only session goes at once, even with a running process. One that is not closed
  // needs both an ended process and a heartbeat of at least 30 s; a running process protects it
  // for hours. Writable sessions stay, and so do those whose read_only is missing or whose id
  // differs from the folder name. Without a status the folder must be empty, old enough and named
  // with a process id and a dash. Our own id does not protect such a folder, and "+" before the
  // digits is accepted but not alone.
  const Case cases[] = {
      {"closed read-only", "companion-9-1", status_doc("9-1", now, own, true, "closed"), false, 0, true},
      {"dead read-only, old heartbeat", "companion-9-1", status_doc("9-1", now - 30'000, dead, true, "viewing"), false,
       0, true},
      {"dead read-only, fresh heartbeat", "companion-9-1", status_doc("9-1", now - 29'999, dead, true, "viewing"),
       false, 0, false},
      {"live read-only, hours old", "companion-9-1", status_doc("9-1", now - 7'200'000, own, true, "viewing"), false, 0,
       false},
      {"read-only without tui_pid", "companion-9-1", status_doc("9-1", 1, std::nullopt, true, "viewing"), false, 0,
       false},
      {"writable, closed", "companion-9-1", status_doc("9-1", 1, dead, false, "closed"), false, 0, false},
      {"read_only missing", "companion-9-1", status_doc("9-1", 1, dead, std::nullopt, "closed"), false, 0, false},
      {"session id differs", "companion-9-2", status_doc("9-1", 1, dead, true, "closed"), false, 0, false},
      {"own session", "companion-own-1", status_doc("own-1", 1, dead, true, "closed"), false, 0, false},
      {"empty orphan of a dead pid", "companion-" + d + "-456", std::nullopt, false, 31'000, true},
      {"empty orphan of our pid", fmt::format("companion-{}-456", own), std::nullopt, false, 31'000, true},
      {"empty orphan with a plus", "companion-+" + d + "-456", std::nullopt, false, 31'000, true},
      {"young orphan", "companion-" + d + "-456", std::nullopt, false, 29'000, false},
      {"orphan with requests", "companion-" + d + "-456", std::nullopt, true, 31'000, false},
      {"orphan of a live pid", "companion-1-456", std::nullopt, false, 31'000, false},
      {"orphan id without a dash", "companion-" + d, std::nullopt, false, 31'000, false},
      {"orphan id with a lone plus", "companion-+-456", std::nullopt, false, 31'000, false},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir("tessor-cs-sweep");
    const auto root = dir / ".tessor-tui";
    const auto folder = root / c.folder;
    sfs::create_directories(folder);
    if (c.status) write_doc(folder / "status.json", *c.status);
    if (c.with_requests) sfs::create_directories(folder / "requests");
    set_age(folder, now, c.folder_age_ms);
    // Here the second argument is the session id without the "companion-" prefix. It protects
    // companion-own-1, which otherwise meets the conditions for removal.
    companion::sweep_stale_companion_folders_at(root, "own-1", now);
    EXPECT_EQ(!sfs::exists(folder), c.removed) << c.name;
  }
}

TEST(CompanionSessionSweep, NeverFollowsALinkedSessionFolder) {
  test_support::TempDir dir("tessor-cs-link");
  const std::uint64_t now = base::time::now_unix_ms();
  // The status is closed, read-only and matches the link's name, so only the link itself can keep
  // the sweep from treating this as a folder to delete.
  write_doc(dir / "elsewhere/status.json", status_doc("5-5", now, 0, true, "closed"));
  dir.write("elsewhere/precious.txt", "keep");
  sfs::create_directories(dir / ".tessor-tui");
  sfs::create_directory_symlink(dir / "elsewhere", dir / ".tessor-tui/companion-5-5");
  companion::sweep_stale_companion_folders_at(dir / ".tessor-tui", "own-1", now);
  // What counts is that the target keeps its files; whether the link remains is left open.
  EXPECT_TRUE(sfs::exists(dir / "elsewhere/precious.txt"));
}

TEST(CompanionSessionRemove, EmptiesTheFolderButNotWhatLinksPointTo) {
  test_support::TempDir dir("tessor-cs-remove");
  const auto folder = dir / "companion-1-2";
  write_doc(folder / "status.json", json::Value(json::Value::Object{}));
  dir.write("companion-1-2/requests/a.json", "{}");
  dir.write("companion-1-2/reviews/x/y.json", "{}");
  dir.write("outside/keep.txt", "keep");
  // The link lies inside the folder being deleted. Removal must take away the link and not descend
  // into the folder behind it.
  sfs::create_directory_symlink(dir / "outside", folder / "linked");
  EXPECT_TRUE(companion::remove_companion_folder(folder, json::Value()));
  EXPECT_FALSE(sfs::exists(folder));
  EXPECT_TRUE(sfs::exists(dir / "outside/keep.txt"));
  // A folder that is already gone counts as removed.
  EXPECT_TRUE(companion::remove_companion_folder(folder, json::Value()));
}

// A file that cannot be removed (here: immutable) keeps the folder, which
// gets its status.json back so that a later sweep still knows it.
TEST(CompanionSessionRemove, AFolderThatStaysKeepsItsStatus) {
  test_support::TempDir dir("tessor-cs-stuck");
  const auto folder = dir / "companion-1-2";
  const auto stuck = dir.write("companion-1-2/requests/held.json", "{}");
  const int fd = ::open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The flags are read first so that only one bit is added to them. Setting it needs a special
  // privilege and a file system that supports it, so the test is skipped where either is lacking.
  const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    ::close(fd);
    GTEST_SKIP() << "cannot make a file immutable here";
  }
  // The folder has no status.json at this point, so the document found afterwards can only come
  // from this argument.
  const json::Value last = status_doc("1-2", 5, 1, true, "closed");
  const bool removed = companion::remove_companion_folder(folder, last);
  // The flag is cleared before the checks, so that the temporary folder can be deleted whatever
  // they find.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  // The result reports that the folder is still there; the held file is what keeps it.
  EXPECT_FALSE(removed);
  EXPECT_TRUE(sfs::exists(stuck));
  auto status = json::read_json_document(folder / "status.json", 1 << 20);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, last);
}

TEST(CompanionSessionClose, ReadOnlyFolderGoesWritableFolderStaysClosed) {
  test_support::TempDir dir("tessor-cs-close");
  auto ro = companion::open_companion_session(dir.path(), true);
  auto rw = companion::open_companion_session(dir.path(), false);
  ASSERT_TRUE(ro);
  ASSERT_TRUE(rw);
  // Both sessions get a status first, so that closing has a last document to work from.
  ASSERT_TRUE(companion::write_companion_status(*ro, {{"state", json::Value("viewing")}}, true));
  ASSERT_TRUE(companion::write_companion_status(*rw, {{"state", json::Value("ready")}}, true));
  companion::close_companion_session(*ro);
  companion::close_companion_session(*rw);
  // Nothing of a read-only session needs to outlive it, so closing deletes its folder directly
  // instead of leaving it to a later sweep.
  EXPECT_FALSE(sfs::exists(ro->control_folder));
  auto status = json::read_json_document(rw->control_folder / "status.json", 1 << 20);
  ASSERT_TRUE(status);
  // The writable folder stays, and its new state lets recovery treat the session as stale without
  // waiting for the heartbeat to age.
  EXPECT_EQ(*status->find("state")->as_string(), "closed");
}

}  // namespace

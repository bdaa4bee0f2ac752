/*
 * Tests the engine at three depths: functions called directly, mapped_engine_main run in process
 * with lambdas as its streams and at times its subcommands, and the built program run through a
 * shell. The in-process and shell helpers both return the exit status with the two output texts,
 * so the same expected strings serve for both. Tests that build a pool, or must find none, run in
 * child processes, because the worker count comes from an environment variable; the helpers for
 * these report through exit codes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "mapped_engine/engine/engine.hpp"
#include "mapped_engine/frameset/writer.hpp"
#include "mapped_engine/common/pool.hpp"
#include "../support/test_support.hpp"
#include "base/threads/thread_name.hpp"
#include "test_support/threadless_child.hpp"

namespace mapped_engine {
namespace {

// What one run left behind. status stays -1 when a program did not end by a normal exit, so it
// cannot be mistaken for an exit code.
struct Captured {
  int status = -1;
  std::string out, err;
};

Captured run_main(const std::vector<std::string>& args, const Subcommands& subs = engine_subcommands()) {
  Captured c;
  EngineStreams streams{[&](std::string_view t) {
                          c.out += t;
                          return WriteStatus{};
                        },
                        [&](std::string_view t) {
                          c.err += t;
                          return true;
                        }};
  c.status = mapped_engine_main(args, streams, subs);
  return c;
}

// The exact line, key order and final newline included. Both the in-process and the program test
// compare against it, so a change to the engine's capabilities has to be made here too.
const std::string kCapabilities =
    R"({"engine":{"name":"nimbra_mapped_engine","version":"0.1.0"},"features":{"atmospheric_window":"nimbra-mapped-atmospheric-window-v1"},"frameset_schema":"nimbra-mapped-frameset-v1","schema":"nimbra-mapped-engine-capabilities-v1","subcommands":{"compose":["grib1","grib2","netcdf"],"decode":["grib1","grib2","netcdf"],"inspect":["grib1","grib2","netcdf"],"inventory":["grib2"]}})"
    "\n";

TEST(EngineArgs, UsageFaults) {
  // Where several faults are present, the text pins which one is reported: a bare decode lacks
  // --mapping, --input-list and --output, and --mapping is named. An empty --mapping value counts
  // as missing. An option takes the next argument whatever it looks like, so in the last case
  // --output swallows --mapping and the mapping is then absent.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "unknown or missing subcommand"},
      {{"--mapping", "m"}, "unknown subcommand '--mapping'"},
      {{"Decode"}, "unknown subcommand 'Decode'"},
      {{"decode", "--input-list", "l", "--mapping"}, "--mapping needs a value"},
      {{"decode", "decode"}, "unknown option 'decode'"},
      {{"decode", "--mapping=m"}, "unknown option '--mapping=m'"},
      {{"inventory", "--input-list", "l", "--mapping", "m"},
       "inventory reads raw record identity and takes no --mapping"},
      {{"inventory"}, "--input-list is required"},
      {{"decode"}, "--mapping is required"},
      {{"decode", "--mapping", "", "--input-list", "l", "--output", "o"}, "--mapping is required"},
      {{"decode", "--mapping", "m", "--input-list", "l"}, "--output is required for decode and compose"},
      {{"compose", "--mapping", "m", "--input-list", "l"}, "--output is required for decode and compose"},
      {{"inspect", "--mapping", "m", "--input-list", "l", "--input-manifest-sha256", "ab"},
       "--input-manifest and --input-manifest-sha256 are an atomic pair"},
      {{"inspect", "--mapping", "m", "--input-list", "l", "--supplement", "terrain"},
       "--supplement takes ROLE=PATH; got 'terrain'"},
      {{"inspect", "--mapping", "m", "--input-list", "l", "--atmospheric-window", "STDIO"},
       "--atmospheric-window requires stdio"},
      {{"decode", "--input-list", "l", "--output", "--mapping"}, "--mapping is required"},
  };
  for (const auto& [args, message] : cases) {
    auto r = parse_engine_args(args);
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ(r.error().class_text, "usage");
    // The same arguments go through the whole main function, to show that the parser's refusal
    // becomes status 2, an empty standard output, and the usage help followed by the refusal on
    // standard error.
    const auto c = run_main(args);
    EXPECT_EQ(c.status, 2);
    EXPECT_TRUE(c.out.empty());
    EXPECT_EQ(c.err, usage_help_text() + build_refusal_report(r.error()) + "\n");
  }
}

TEST(EngineArgs, Accepted) {
  auto caps = parse_engine_args({"capabilities", "--bogus", "stray"});
  ASSERT_TRUE(caps.has_value());
  // A repeated --mapping keeps the last value. Pairs split at the first equals sign, so =p gives
  // an empty role with path p, and r=p=q gives r with p=q. An empty --composition is kept as a
  // present, empty value, unlike an empty --mapping, which is refused.
  auto r = parse_engine_args({"inspect", "--mapping", "a", "--mapping", "b", "--input-list", "l", "--supplement", "=p",
                              "--provenance", "r=p=q", "--atmospheric-window", "stdio", "--composition", ""});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->mapping, "b");
  EXPECT_EQ(r->supplements, (std::vector<std::pair<std::string, std::string>>{{"", "p"}}));
  EXPECT_EQ(r->provenance, (std::vector<std::pair<std::string, std::string>>{{"r", "p=q"}}));
  EXPECT_TRUE(r->atmospheric_window_stdio);
  EXPECT_EQ(r->composition, std::optional<std::string>(""));
  EXPECT_FALSE(r->output.has_value());
  auto o = parse_engine_args({"decode", "--input-list", "l", "--output", "--mapping", "--mapping", "m"});
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->output, std::optional<std::string>("--mapping"));
}

TEST(EngineArgs, UsageHelpLines) {
  const auto help = usage_help_text();
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 5);
  EXPECT_NE(help.find("\nnimbra-mapped-engine-abi frameset=nimbra-mapped-frameset-v1 "
                      "grib2-drt=0,2,3,4,40,41,42,50,51,61,200\n"),
            std::string::npos);
  EXPECT_NE(help.find("writes nimbra-mapped-frameset-v1; progress nimbra-mapped-engine-progress-v1; refusals "
                      "nimbra-mapped-refusal-v1\n"),
            std::string::npos);
}

TEST(EngineMain, CapabilitiesAndProgress) {
  const auto c = run_main({"capabilities", "--x"});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, kCapabilities);
  EXPECT_TRUE(c.err.empty());

  Subcommands subs;
  // This event carries no schema, so the main function must add the progress schema; the returned
  // receipt has its own schema, which must come out unchanged.
  subs.decode = [](const EngineRequest&, const ProgressSink& sink) -> Outcome<json::Value> {
    sink(json::Value(json::Value::Object{{"event", json::Value("inventory")}}));
    return json::Value(
        json::Value::Object{{"schema", json::Value("nimbra-mapped-frameset-v1")}, {"event", json::Value("receipt")}});
  };
  subs.inspect = [](const EngineRequest&, const ProgressSink& sink) -> Outcome<json::Value> {
    // A progress value that is not an object: the number 5 is dropped and the line holds the
    // schema alone.
    sink(json::Value(std::int64_t{5}));
    return std::unexpected(refuse_selector_unmatched("nothing"));
  };
  auto d = run_main({"decode", "--mapping", "m", "--input-list", "l", "--output", "o"}, subs);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out,
            "{\"event\":\"inventory\",\"schema\":\"nimbra-mapped-engine-progress-v1\"}\n"
            "{\"event\":\"receipt\",\"schema\":\"nimbra-mapped-frameset-v1\"}\n");
  auto i = run_main({"inspect", "--mapping", "m", "--input-list", "l"}, subs);
  EXPECT_EQ(i.status, 2);
  EXPECT_EQ(i.out, "{\"schema\":\"nimbra-mapped-engine-progress-v1\"}\n");
  EXPECT_EQ(i.err, build_refusal_report(refuse_selector_unmatched("nothing")) + "\n");
}

TEST(EngineMain, StdoutFailureIsARefusal) {
  std::string err;
  // Output writes fail with EIO while the error stream still works. The expected refusal has a
  // fixed text that does not name the system error.
  EngineStreams streams{[](std::string_view) { return WriteStatus(std::unexpected(EIO)); },
                        [&](std::string_view t) {
                          err += t;
                          return true;
                        }};
  EXPECT_EQ(mapped_engine_main({"capabilities"}, streams, engine_subcommands()), 2);
  EXPECT_EQ(err,
            "{\"class\":\"missing_input\",\"message\":\"cannot write the standard output stream\",\"remedy\":"
            "\"supply the file at the path named in the input list\",\"schema\":\"nimbra-mapped-refusal-v1\"}\n");
}

// The request line of the window exchange goes out among the progress lines;
// when its own write fails, the run ends with the system's account of it.
TEST(EngineMain, AFailedWindowRequestNamesTheSystemError) {
  std::string out, err;
  EngineStreams streams{[&](std::string_view t) -> WriteStatus {
                          // Fails by content, not by position: the progress line before the
                          // request is kept, and the request text is dropped before it reaches
                          // out.
                          if (t.find("atmospheric_window_request") != std::string_view::npos)
                            return std::unexpected(EPIPE);
                          out += t;
                          return {};
                        },
                        [&](std::string_view t) {
                          err += t;
                          return true;
                        }};
  Subcommands subs;
  subs.decode = [](const EngineRequest&, const ProgressSink& sink) -> Outcome<json::Value> {
    sink(json::Value(json::Value::Object{{"event", json::Value("assemble")}}));
    const json::Value record(
        json::Value::Object{{"count", json::Value(std::uint64_t{1})}, {"sha256", json::Value("d")}});
    const std::vector<std::string> fields = {"air_temperature"};
    TESSOR_TRY(request_atmospheric_window(stdio_window_channel(sink), record, record, json::Value(nullptr), fields, 0,
                                          "fp", {1, 1}));
    return json::Value(json::Value::Object{{"event", json::Value("receipt")}});
  };
  EXPECT_EQ(mapped_engine_main({"decode", "--mapping", "m", "--input-list", "l", "--output", "o"}, streams, subs), 2);
  EXPECT_EQ(out, "{\"event\":\"assemble\",\"schema\":\"nimbra-mapped-engine-progress-v1\"}\n");
  EXPECT_EQ(err, build_refusal_report(
                     refuse_frame_invalid("cannot request atmospheric support: " + base::fs::os_error_text(EPIPE))) +
                     "\n");
}

// Runs the built program through the shell with its output streams redirected to files. args is
// pasted in unquoted, so callers must pass text the shell splits as intended. With out_target
// given, standard output goes there instead, and c.out holds none of it.
Captured run_program(const std::string& args, const std::string& out_target = "") {
  Captured c;
  TempDir dir;
  const std::string cmd = std::string(MAPPED_ENGINE_EXE) + " " + args + " >" +
                          (out_target.empty() ? (dir.path() / "out").string() : out_target) + " 2>" +
                          (dir.path() / "err").string();
  // system returns a wait status, not the exit code, so it has to be unpacked. The files are then
  // read before dir goes out of scope.
  const int rc = std::system(cmd.c_str());
  c.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  auto slurp = [](const std::filesystem::path& p) { return test_support::read_text(p); };
  c.out = slurp(dir.path() / "out");
  c.err = slurp(dir.path() / "err");
  return c;
}

TEST(EngineProgram, NoArgumentsAndCapabilities) {
  const auto none = run_program("");
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_EQ(none.err, usage_help_text() +
                          build_refusal_report(refuse(RefusalClass::Usage, "unknown or missing subcommand")) + "\n");
  const auto caps = run_program("capabilities");
  EXPECT_EQ(caps.status, 0);
  EXPECT_EQ(caps.out, kCapabilities);
  // /dev/full opens normally and fails writes with ENOSPC, so the failure shows up at writing or
  // flushing, not at opening.
  const auto full = run_program("capabilities", "/dev/full");
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err,
            "{\"class\":\"missing_input\",\"message\":\"cannot write the standard output stream\",\"remedy\":"
            "\"supply the file at the path named in the input list\",\"schema\":\"" +
                std::string(kRefusalSchema) + "\"}\n");
}

TEST(EngineProgram, CarriesMarkers) {
  // Searches the raw bytes of the executable, so the marker must be stored there as one unbroken
  // string and can be found without running the program.
  const std::string image = test_support::read_text(MAPPED_ENGINE_EXE);
  EXPECT_NE(
      image.find("nimbra-mapped-engine-abi frameset=nimbra-mapped-frameset-v1 grib2-drt=0,2,3,4,40,41,42,50,51,61,200"),
      std::string::npos);
  EXPECT_NE(image.find("NIMBRA_BRIDGE_SOURCE_REV="), std::string::npos);
}

TEST(InputList, Cases) {
  TempDir dir;
  const std::string a = dir.write("a.grib2", "x").string();
  const std::string b = dir.write("b.grib2", "y").string();
  std::filesystem::create_directory(dir.path() / "sub");
  struct Case {
    std::string text;
    std::string klass;
    std::string message;  // empty: accepted
    std::vector<std::string> paths;
  };
  const std::string L = (dir.path() / "list.txt").string();
  // A carriage return is dropped at a line end, but one in mid-line stays in the path. Lines of
  // white space alone are skipped, but a space before a path is kept as part of the name. The case
  // with /missing shows the duplicate check coming before the existence check, since the repeated
  // path is reported and not the absent one.
  const std::vector<Case> cases = {
      {"\n\n  \r\n", "missing_input", "input list " + L + " names no files", {}},
      {"\xe2\x80\x83\n\xc2\xa0\n", "missing_input", "input list " + L + " names no files", {}},
      {a + "\r\n" + b, "", "", {a, b}},
      {a + "\r\n" + b + "\n", "", "", {a, b}},
      {" " + a, "missing_input", "no such input file:  " + a, {}},
      {"/missing\n" + a + "\n" + a + "\n", "usage", "mapped source input list contains duplicates: " + a, {}},
      {(dir.path() / "sub").string(), "missing_input", "no such input file: " + (dir.path() / "sub").string(), {}},
      {"\xEF\xBB\xBF" + a, "missing_input", "no such input file: \xEF\xBB\xBF" + a, {}},
      {a + "\rx", "missing_input", "no such input file: " + a + "\rx", {}},
  };
  for (const auto& c : cases) {
    dir.write("list.txt", c.text);
    auto r = read_input_list(L);
    if (c.message.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.paths);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().class_text, c.klass);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  dir.write("list.txt", "\xff\xfe" + a);
  EXPECT_EQ(read_input_list(L).error().message.rfind("cannot read input list " + L + ": ", 0), 0u);
  EXPECT_EQ(read_input_list("/nonexistent/list").error().message,
            "cannot read input list /nonexistent/list: No such file or directory (os error 2)");
  test_support::write_text(L, std::string((64u << 20) + 1, 'a'));
  EXPECT_EQ(read_input_list(L).error().class_text, "missing_input");
}

TEST(InputDigestsTest, HashAndRefuse) {
  TempDir dir;
  const std::string a = dir.write("a", "abc").string();
  auto d = digest_inputs_by_path({a});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->at(a), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two of the three paths cannot be hashed, and the error names the earlier in the list: the
  // directory, not the missing file.
  auto bad = digest_inputs_by_path({a, dir.path().string(), "/nonexistent/x"});
  EXPECT_EQ(bad.error().message, "cannot hash " + dir.path().string() + ": Is a directory (os error 21)");
}

TEST(EnginePool, WorkerCount) {
  // The machine count passed beside each value is 32, so a fallback gives min(32, 8) = 8.
  // Surrounding white space and a plus sign are accepted; zero, negative, empty and non-numeric
  // text fall back. A valid number is not capped by the machine: 100000 is kept, as is
  // 18446744073709551615, the largest 64-bit value, while one more overflows and falls back to 8.
  const std::pair<std::optional<std::string>, std::size_t> cases[] = {
      {"3", 3},
      {"+3", 3},
      {" 3 ", 3},
      {"\xe3\x80\x80"
       "3",
       3},
      {"0", 8},
      {"-2", 8},
      {"x", 8},
      {"", 8},
      {"100000", 100000},
      {"18446744073709551615", 18446744073709551615u},
      {std::nullopt, 8},
      {"32", 32},
      {"18446744073709551616", 8},
  };
  for (const auto& [value, want] : cases)
    EXPECT_EQ(engine_worker_count_from(value, 32), want) << value.value_or("<unset>");
  EXPECT_EQ(engine_worker_count_from(std::nullopt, 0), 1u);
  EXPECT_EQ(engine_worker_count_from(std::nullopt, 3), 3u);
  EXPECT_EQ(engine_thread_name(2), "mapped-engine-2");
}

// Runs tasks on the engine pool of `threads` workers, each task held until
// that many distinct threads have run one (a safety bound only; nothing is
// timed), and exits 0 when every task ran on a worker whose recorded name is
// engine_thread_name of its index, all of 0 to threads - 1 taking part, and
// none on the calling thread; otherwise prints what it saw and exits 1.
// A count of 0 leaves the variable unset: the machine's count, at most 8.
[[noreturn]] void run_on_named_engine_workers(std::size_t threads) {
  if (threads == 0) {
    unsetenv("NIMBRA_MAPPED_ENGINE_THREADS");
    threads = std::min<std::size_t>(par::available_parallelism(), 8);
  } else {
    setenv("NIMBRA_MAPPED_ENGINE_THREADS", std::to_string(threads).c_str(), 1);
  }
  par::Pool* pool = engine_worker_pool();
  // Exit code 2 tells a missing or wrongly sized pool from wrong names, which end with 1. _Exit
  // skips destructors and exit handlers, so the workers need not be stopped first.
  if (pool == nullptr || pool->width() != threads) std::_Exit(2);
  std::mutex m;
  std::condition_variable cv;
  std::set<std::thread::id> ids;
  std::set<std::string> names;
  pool->for_each_index(64, [&](std::size_t) {
    std::unique_lock lock(m);
    ids.insert(std::this_thread::get_id());
    names.insert(base::thread_name::current());
    cv.notify_all();
    // The wait releases m, letting the next worker in. With three workers the first two tasks stay
    // blocked until a third thread adds its id, so one quick worker cannot take all 64. A timeout
    // is not examined here; the comparison of the sets below reports it.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return ids.size() >= threads; });
  });
  std::set<std::string> want;
  for (std::size_t i = 0; i < threads; ++i) want.insert(engine_thread_name(i));
  // names and ids are both compared because a set merges equal names: two threads sharing one name
  // would give fewer names than ids.
  const bool ok = names == want && ids.size() == threads && !ids.contains(std::this_thread::get_id());
  if (!ok) {
    for (const auto& n : names) std::fprintf(stderr, "task ran on a thread named '%s'\n", n.c_str());
    std::fprintf(stderr, "%zu threads, the caller %s\n", ids.size(),
                 ids.contains(std::this_thread::get_id()) ? "among them" : "not among them");
  }
  std::_Exit(ok ? 0 : 1);
}

TEST(EnginePool, EveryWorkerCarriesAnEngineThreadName) {
  // The threadsafe style starts the test binary afresh for each child instead of only forking, so
  // the child inherits no running threads or pool from the parent, and each count is tried on a
  // new pool.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t threads : {1, 3, 0, 4, 12}) {
    EXPECT_EXIT(run_on_named_engine_workers(threads), testing::ExitedWithCode(0), "") << threads;
  }
}

// A worker count the system cannot start leaves the engine pool absent; the
// sites then run on the runtime's default pool, one thread per processor,
// and give the same results.
[[noreturn]] void run_without_the_engine_pool() {
  // The largest 64-bit value is a valid count, as the WorkerCount cases show, so the failure comes
  // from building the pool, not from reading the variable.
  setenv("NIMBRA_MAPPED_ENGINE_THREADS", "18446744073709551615", 1);
  if (engine_worker_pool() != nullptr) std::_Exit(2);
  par::Pool* site = engine_site_pool();
  if (site == nullptr || site->width() != par::available_parallelism()) std::_Exit(3);
  // At most 2, and 1 on a single-processor machine, where waiting for a second thread would run
  // into the timeout.
  const std::size_t want = std::min<std::size_t>(site->width(), 2);
  std::mutex m;
  std::condition_variable cv;
  std::set<std::thread::id> ids;
  const auto squares = engine_pool_map<std::size_t>(64, [&](std::size_t i) {
    std::unique_lock lock(m);
    ids.insert(std::this_thread::get_id());
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return ids.size() >= want; });
    return i * i;
  });
  for (std::size_t i = 0; i < squares.size(); ++i)
    if (squares[i] != i * i) std::_Exit(4);
  std::_Exit(ids.size() >= want ? 0 : 1);
}

TEST(EnginePool, SitesRunOnTheDefaultPoolWhenTheEnginePoolCannotBeBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_without_the_engine_pool(), testing::ExitedWithCode(0), "");
}

// Where the engine's threads cannot start (one may, beside the caller), the
// engine pool is absent, and every site runs on the default pool with the
// same results.
TEST(EnginePool, ThreadsThatCannotStartLeaveTheSitesOnTheDefaultPool) {
  // In an ordinary run this test skips itself; ThreadsThatCannotStartInAChild starts it again
  // under a limit. The second skip covers a user the process limit does not bind, for whom the
  // threads could start after all.
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in the threadless child";
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the process limit does not bind this user";
  setenv("NIMBRA_MAPPED_ENGINE_THREADS", "3", 1);
  EXPECT_EQ(engine_worker_pool(), nullptr);
  ASSERT_NE(engine_site_pool(), nullptr);
  const auto squares = engine_pool_map<std::size_t>(300, [](std::size_t i) { return i * i; });
  ASSERT_EQ(squares.size(), 300u);
  for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
  // Five elements beyond three times kEngineBlockAlign leave a remainder to be covered as well.
  // The increments take no lock and rely on the blocks being disjoint. An index visited twice
  // shows as 2 and a missed one as 0, and both lower the count of ones.
  std::vector<int> hits(3 * kEngineBlockAlign + 5, 0);
  engine_pool_blocks(hits.size(), 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) ++hits[i];
  });
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<std::ptrdiff_t>(hits.size()));
}

TEST(EnginePool, ThreadsThatCannotStartInAChild) {
  // The same test runs under two different limits, since starting a thread can be refused for want
  // of a process slot or of memory for its stack.
  EXPECT_TRUE(test_support::threadless_run_passed("EnginePool.ThreadsThatCannotStartLeaveTheSitesOnTheDefaultPool", 1));
  // Held to an address space with no room for a thread's stack.
  EXPECT_TRUE(test_support::limited_run_passed("EnginePool.ThreadsThatCannotStartLeaveTheSitesOnTheDefaultPool",
                                               test_support::ChildLimit{0, std::size_t{3900} << 10}));
}

}  // namespace
}  // namespace mapped_engine

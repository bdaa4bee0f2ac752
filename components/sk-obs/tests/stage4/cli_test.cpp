// sk_stage4 as a user runs it: the first-argument shortcuts, the option
// refusals, list and fetch against IEM-style day index pages and objects on
// a loopback TLS stand-in, and decode, grid and verify on an ecCodes-made
// object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "../common/grib_fixtures.hpp"
#include "../common/program_run.hpp"
#include "net_testing/https_server.hpp"
#include "sk_obs/mrms/decode.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;

using CliRun = obs_test::ProgramRun;
using obs_test::sh_quoted;

// The environment text is written as shell assignments, where an unquoted blank in a temporary
// path would end the value early.
std::string quoted(const std::string& s) { return sh_quoted(s); }

// Runs sk_stage4 with the arguments (and environment assignments before it).
CliRun stage4(const std::vector<std::string>& args, const std::string& env = "",
              const fs::path& cwd = fs::temp_directory_path()) {
  // Relative paths in the arguments, and the default cache folder, resolve against this working
  // directory. Tests that write files pass a folder of their own in place of the shared temporary
  // directory.
  return obs_test::run_program(SK_STAGE4_EXE, args, env, cwd);
}

// Counts newline characters, so a last line without one would not be included.
std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(Stage4Cli, FirstArgumentShortcuts) {
  const CliRun none = stage4({});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(lines(none.out), 34u);
  EXPECT_TRUE(none.out.starts_with("usage: sk_stage4 <list|fetch|decode|grid|verify> [OPTIONS]\n"));
  // The three spellings are compared with the output of a run without arguments, which makes all
  // four the same text.
  for (const char* word : {"--help", "-h", "help"}) {
    const CliRun r = stage4({word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, none.out) << word;
    EXPECT_EQ(r.err, "");
  }
  for (const char* word : {"--version", "-V"}) EXPECT_EQ(stage4({word}).out, "sk_stage4 0.1.0\n");
  const CliRun abi = stage4({"--abi"});
  EXPECT_EQ(abi.out,
            "nimbra-obs.stage4-fetch.v1\taccumulation\twindow\tarchive\tfiles\tbytes\tsha256\tnimbra-obs.obs-grid.v1\t"
            "precipitation_accumulation\tmm\n");
  // Line 11 names the default archive root; the environment moves it.
  const CliRun moved = stage4({"--help"}, "NIMBRA_OBS_IEM_ARCHIVE=https://127.0.0.1:9/iem/");
  EXPECT_NE(moved.out.find("\n  --archive URL           default: https://127.0.0.1:9/iem\n"), std::string::npos);
  EXPECT_NE(none.out.find("default: https://mesonet.agron.iastate.edu/archive/data\n"), std::string::npos);
  // fetch reads no --out, and the usage names only the pack file.
  EXPECT_NE(none.out.find("\n  --out PATH              decode/grid: the pack file\n"), std::string::npos) << none.out;
}

TEST(Stage4Cli, OptionRefusals) {
  // This test starts no server. Nearly all the rows must be refused before any request is made,
  // and the one row that does reach the network expects the failed connection as its message.
  const std::string env = "NIMBRA_OBS_IEM_ARCHIVE=https://127.0.0.1:9";
  // The usage names the archive root in force, so it has to be captured under the same environment
  // as the cases; otherwise the refusals that quote it would differ in that line.
  const std::string usage = stage4({}, env).out;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Refusals that quote the usage end with one extra newline. "--limit +7" passes as a count, so
  // verify goes on to ask for its pack. With "yesterday" and "x" both unreadable, the start is the
  // one reported. A fetch with a limit of 0 gives the same text as a window without a whole hour,
  // and it does so without a connection failure, hence before any download.
  const Case cases[] = {
      {{"list", "--help"}, "sk_stage4: unknown option --help\n\n" + usage + "\n"},
      {{"bogus"}, "sk_stage4: unknown subcommand bogus\n\n" + usage + "\n"},
      {{"bogus", "--nope"}, "sk_stage4: unknown option --nope\n\n" + usage + "\n"},
      {{"list", "stray"}, "sk_stage4: unknown option stray\n\n" + usage + "\n"},
      {{"list", "--start"}, "sk_stage4: --start needs a value\n"},
      {{"list", "--limit", "-1"}, "sk_stage4: --limit expects a count, got -1\n"},
      {{"list", "--limit", "1.5"}, "sk_stage4: --limit expects a count, got 1.5\n"},
      {{"list", "--limit", ""}, "sk_stage4: --limit expects a count, got \n"},
      {{"list", "--limit", "18446744073709551616"}, "sk_stage4: --limit expects a count, got 18446744073709551616\n"},
      {{"verify", "--limit", "+7"}, "sk_stage4: verify needs the pack path in --pack (or --file/--out)\n"},
      {{"list", "--end", "2024-05-21T00:00:00Z"}, "sk_stage4: --start is required\n"},
      {{"fetch", "--start", "20240521T000000"}, "sk_stage4: --end is required\n"},
      {{"list", "--start", "yesterday", "--end", "x"},
       "sk_stage4: unparseable time \"yesterday\": expected 2023-05-20T20:00:00Z or 20230520T200000\n"},
      {{"list", "--start", "2024-05-21T02:00:00Z", "--end", "2024-05-21T01:00:00Z"},
       "sk_stage4: --end 2024-05-21T01:00:00 precedes --start 2024-05-21T02:00:00\n"},
      {{"fetch", "--start", "2024-05-21T00:00:00Z", "--end", "2024-05-21T01:00:00Z", "--accumulation", "6h"},
       "sk_stage4: --accumulation 6h is not one the archive publishes; expected one of 01h, 06h, 24h\n"},
      // A window of 1603 days is read from its first day on.
      {{"list", "--start", "2020-01-01T00:00:00Z", "--end", "2024-05-21T01:00:00Z"},
       "sk_stage4: Stage-IV day index: GET https://127.0.0.1:9/2020/01/01/stage4/ failed: connection failed\n"},
      {{"fetch", "--start", "2024-05-21T00:10:00", "--end", "2024-05-21T00:50:00"},
       "sk_stage4: no 01h Stage-IV instant lies in 2024-05-21T00:10:00 .. 2024-05-21T00:50:00\n"},
      {{"fetch", "--start", "2024-05-21T00:00:00", "--end", "2024-05-21T05:00:00", "--limit", "0"},
       "sk_stage4: no 01h Stage-IV instant lies in 2024-05-21T00:00:00 .. 2024-05-21T05:00:00\n"},
  };
  for (const auto& c : cases) {
    const CliRun r = stage4(c.args, env);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    // A refused run writes nothing to standard output, so a script reading the record never sees
    // part of one.
    EXPECT_EQ(r.out, "");
  }
}

// The archive of the stand-in: day folders of 2024-05-20 and 2024-05-21.
class Stage4Archive : public ::testing::Test {
 protected:
  // Each period gets a different pattern: one 24h object per day at hour 12, a full day of 06h
  // objects, and 01h objects with a gap at hour 02. The tests below derive their expected counts
  // from these files. A body such as "six 18" is six bytes long, which fixes the byte totals.
  void SetUp() override {
    const fs::path day20 = root_ / "archive/2024/05/20/stage4", day21 = root_ / "archive/2024/05/21/stage4";
    fs::create_directories(day20);
    fs::create_directories(day21);
    test_support::write_text(day20 / "ST4.2024052012.24h.grib", "day 20");
    test_support::write_text(day21 / "ST4.2024052112.24h.grib", "day 21");
    for (const char* h : {"00", "06", "12", "18"})
      test_support::write_text(day21 / ("ST4.20240521" + std::string(h) + ".06h.grib"), std::string("six ") + h);
    for (const char* h : {"00", "01", "03"})
      test_support::write_text(day21 / ("ST4.20240521" + std::string(h) + ".01h.grib"), std::string("one ") + h);
    // Names that are not objects of the archive.
    for (const char* decoy : {"ST4.2024052102.01h.grib.gz", "st4.2024052104.01h.grib", "ST4.2024052105.1h.grib"})
      test_support::write_text(day21 / decoy, "decoy");
    server_ = std::make_unique<net_testing::HttpsServer>(root_.path(), work_.path());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without checking it again.
    ASSERT_TRUE(server_->running());
  }

  std::string env(const std::string& suffix = "") const {
    return "NIMBRA_HTTPS_CA_FILE=" + quoted(server_->ca_file().string()) +
           " NIMBRA_OBS_IEM_ARCHIVE=" + quoted(server_->origin() + "/archive" + suffix);
  }
  // Counts the requests since the server started, not since the last run. Within one test the
  // expected numbers therefore add up over the runs.
  std::size_t gets() const { return server_->requests().size(); }

  // These folders are declared before server_. Members are destroyed in reverse order, so the
  // server goes away while the folders it was given still exist.
  test_support::TempDir root_{"tessor-stage4-root"}, work_{"tessor-stage4-work"}, cwd_{"tessor-stage4-cwd"};
  std::unique_ptr<net_testing::HttpsServer> server_;
};

// Takes the raw text after the first occurrence of the key, up to the next comma or newline. A
// string keeps its quotes, which is why the callers compare with "\"READY\"". A value that itself
// contains a comma would be cut there, so lists are checked on the whole record.
std::string field(const std::string& record, const std::string& key) {
  const std::string needle = "\"" + key + "\": ";
  const auto at = record.find(needle);
  if (at == std::string::npos) return "<absent>";
  return record.substr(at + needle.size(), record.find_first_of(",\n", at + needle.size()) - at - needle.size());
}

TEST_F(Stage4Archive, ListReadsOneDayIndexPerDate) {
  const std::string origin = server_->origin();
  CliRun r = stage4(
      {"list", "--start", "2024-05-20T00:00:00Z", "--end", "2024-05-21T23:00:00", "--accumulation", "24h"}, env("///"));
  ASSERT_EQ(r.status, 0) << r.err;
  // One request per date of the window and none for the objects: list works from the index pages
  // alone.
  EXPECT_EQ(gets(), 2u);
  // The three slashes added to the root are gone from the record, and the addresses built from it
  // carry none of them.
  EXPECT_EQ(field(r.out, "archive"), "\"" + origin + "/archive\"");
  EXPECT_EQ(field(r.out, "expected_objects"), "2");
  EXPECT_EQ(field(r.out, "matched_objects"), "2");
  EXPECT_NE(r.out.find("  \"day_indexes\": [\n    \"" + origin + "/archive/2024/05/20/stage4/\",\n    \"" + origin +
                       "/archive/2024/05/21/stage4/\"\n  ],\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"url\": \"" + origin + "/archive/2024/05/21/stage4/ST4.2024052112.24h.grib\""),
            std::string::npos);

  struct Case {
    std::vector<std::string> extra;
    std::string status, expected, matched, objects;
  };
  // The limit shortens the listed objects but not the counts. With 06h and a limit of 2, four are
  // expected, four matched and two listed. With a limit of 0 the status becomes EMPTY although
  // four objects match. The last row gives no period and so shows the default, 01h.
  const Case cases[] = {
      {{"--accumulation", "06h"}, "\"READY\"", "4", "4", "4"},
      {{"--accumulation", "06h", "--limit", "2"}, "\"READY\"", "4", "4", "2"},
      {{"--accumulation", "06h", "--limit", "0"}, "\"EMPTY\"", "4", "4", "0"},
      // Hours 00, 01 and 03 exist; 02 only as a decoy.
      {{}, "\"READY\"", "24", "3", "3"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"list", "--start", "2024-05-21T00:00:00", "--end", "2024-05-21T23:00:00"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    r = stage4(args, env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "status"), c.status);
    EXPECT_EQ(field(r.out, "expected_objects"), c.expected);
    EXPECT_EQ(field(r.out, "matched_objects"), c.matched);
    // Each listed object has one "filename" key, so counting the key gives the length of the list
    // without parsing the record.
    std::size_t n = 0;
    for (std::size_t at = r.out.find("\"filename\""); at != std::string::npos; at = r.out.find("\"filename\"", at + 1))
      ++n;
    EXPECT_EQ(std::to_string(n), c.objects);
  }
  // A window between whole hours still reads its day; links repeated count once.
  r = stage4({"list", "--start", "2024-05-21T00:10:00", "--end", "2024-05-21T00:50:00"}, env());
  EXPECT_EQ(field(r.out, "status"), "\"EMPTY\"");
  EXPECT_EQ(field(r.out, "expected_objects"), "0");
  r = stage4({"list", "--start", "2024-05-21T00:00:00", "--end", "2024-05-21T00:00:00"}, env("/fault/twice"));
  EXPECT_EQ(field(r.out, "matched_objects"), "1") << r.out << r.err;
}

TEST_F(Stage4Archive, ListFailsOnADayIndexItCannotRead) {
  const std::string origin = server_->origin();
  struct Case {
    std::string fault, err;
  };
  // A page that cannot be used has to fail the command. Reported as an empty list, it would look
  // the same as a day for which nothing was published.
  const Case cases[] = {
      {"/fault/status-500", "sk_stage4: Stage-IV day index: GET " + origin +
                                "/archive/fault/status-500/2024/05/21/stage4/ failed: http status: 500\n"},
      {"/fault/empty-page", "sk_stage4: Stage-IV day index: " + origin +
                                "/archive/fault/empty-page/2024/05/21/stage4/ answered with an "
                                "empty body\n"},
  };
  for (const auto& c : cases) {
    const CliRun r = stage4({"list", "--start", "2024-05-21T00:00:00", "--end", "2024-05-21T01:00:00"}, env(c.fault));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  const CliRun bad =
      stage4({"list", "--start", "2024-05-21T00:00:00", "--end", "2024-05-21T01:00:00"}, env("/fault/not-utf8"));
  EXPECT_TRUE(bad.err.starts_with("sk_stage4: Stage-IV day index: " + origin +
                                  "/archive/fault/not-utf8/2024/05/21/stage4/ is not UTF-8: "))
      << bad.err;
}

TEST_F(Stage4Archive, FetchFillsAndReusesTheCache) {
  // The window covers the four 06h objects of the day. The --out pair is there to show that fetch
  // accepts the option and creates nothing at that path.
  const std::vector<std::string> window{
      "fetch", "--start", "2024-05-21T00:00:00", "--end", "2024-05-21T23:00:00", "--accumulation", "06h",
      "--out", "ignored"};
  CliRun r = stage4(window, env(), cwd_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Four requests for four objects: fetch builds the names from the times and reads no day index.
  EXPECT_EQ(gets(), 4u);
  EXPECT_EQ(field(r.out, "cache_dir"), "\".sk-obs-cache\"");
  EXPECT_EQ(field(r.out, "cache_hits"), "0");
  // Four bodies of six bytes each, such as "six 00", make 24.
  EXPECT_EQ(field(r.out, "total_bytes"), "24");
  const fs::path cached = cwd_ / ".sk-obs-cache/stage4/ST4.2024052118.06h.grib";
  EXPECT_EQ(test_support::read_text(cached), "six 18");
  EXPECT_NE(r.out.find("\"path\": \".sk-obs-cache/stage4/ST4.2024052100.06h.grib\""), std::string::npos);
  EXPECT_LT(r.out.find("ST4.2024052100.06h.grib"), r.out.find("ST4.2024052106.06h.grib"));
  EXPECT_FALSE(fs::exists(cwd_ / "ignored"));
  // The second run downloads nothing.
  r = stage4(window, env(), cwd_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(gets(), 4u);
  EXPECT_EQ(field(r.out, "cache_hits"), "4");
  // --no-cache downloads again and replaces the cached files.
  test_support::write_text(cached, "stale");
  auto again = window;
  again.push_back("--no-cache");
  r = stage4(again, env(), cwd_.path());
  // Four requests from the first run, none from the second and four from this one.
  EXPECT_EQ(gets(), 8u);
  EXPECT_EQ(field(r.out, "cache_hits"), "0");
  EXPECT_EQ(test_support::read_text(cached), "six 18");
  // With --limit 2 only the first two; 01h hour 02 is absent: the fetch
  // stops there, the objects before it stay.
  auto limited = window;
  limited.insert(limited.end(), {"--limit", "2", "--cache", "c2"});
  r = stage4(limited, env(), cwd_.path());
  // A new cache folder starts empty, so this run has no hits although the default cache is already
  // filled.
  EXPECT_EQ(field(r.out, "cache_hits"), "0");
  EXPECT_EQ(r.out.find("ST4.2024052112.06h.grib"), std::string::npos);
  r = stage4({"fetch", "--start", "2024-05-21T00:00:00", "--end", "2024-05-21T03:00:00", "--cache", "c3"}, env(),
             cwd_.path());
  // Hours 00 to 03 are wanted and 02 is absent. The objects are fetched in time order, so 01 is
  // already stored when the 404 arrives and 03 is not attempted.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sk_stage4: Stage-IV object: GET " + server_->origin() +
                       "/archive/2024/05/21/stage4/ST4.2024052102.01h.grib failed: http status: 404\n");
  EXPECT_TRUE(fs::exists(cwd_ / "c3/stage4/ST4.2024052101.01h.grib"));
  EXPECT_FALSE(fs::exists(cwd_ / "c3/stage4/ST4.2024052103.01h.grib"));
  // A folder standing at an object's path is no cache hit, and cannot be replaced.
  fs::create_directories(cwd_ / "c4/stage4/ST4.2024052100.01h.grib");
  r = stage4({"fetch", "--start", "2024-05-21T00:00:00", "--end", "2024-05-21T00:00:00", "--cache", "c4"}, env(),
             cwd_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sk_stage4: Is a directory (os error 21)\n");
}

TEST(Stage4Cli, DecodeGridAndVerifyAFile) {
  test_support::TempDir dir("tessor-stage4-cli");
  const auto object = dir / "ST4.2024052112.06h.grib";
  fs::copy_file(obs_test::grib_fixture("stage4/ST4.2024052112.06h.grib"), object);
  CliRun r = stage4({"decode", "--file", object.string(), "--out", "p.pack"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The record repeats the path as it was given, relative to the working directory, and does not
  // make it absolute.
  EXPECT_EQ(field(r.out, "pack_path"), "\"p.pack\"");
  r = stage4({"grid", "--file", object.string(), "--out", "hrap"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(field(r.out, "lov_deg"), "-105.0");
  // Both kinds of pack, the decoded values and the geolocation alone, go through the same verify
  // command.
  for (const char* pack : {"p.pack", "hrap"}) {
    r = stage4({"verify", "--pack", pack}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "status"), "\"PASS\"");
  }
  // An MRMS grid pack is a sound pack without the Stage IV members: its grid
  // (read before the end of the document) lacks the first of them.
  sk_obs::mrms::MrmsOptions m;
  m.file = obs_test::grib_fixture("mrms/png/MRMS_MergedReflectivityQCComposite_00.50_20240501-120038.grib2.gz");
  m.out = dir / "mrms.pack";
  // The MRMS pack is written by calling the library directly, so this test needs only the
  // sk_stage4 program to run.
  ASSERT_TRUE(sk_obs::mrms::run_mrms_decode(m).has_value());
  r = stage4({"verify", "--file", "mrms.pack"}, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sk_stage4: missing field `lat1_deg`\n");
}

// A folder or a missing file given where one object on disk belongs is
// named with the reason the system gives: the folder is a directory, not an
// invalid argument.
TEST(ObsToolsCli, AFolderGivenAsTheFileIsCalledADirectory) {
  test_support::TempDir dir("tessor-obs-folder");
  fs::create_directories(dir / "frames");
  // The tool name is kept apart from the program path because the error line starts with the short
  // name, wherever the executable lies.
  struct Case {
    std::string program;
    const char* tool;
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases;
  const std::pair<std::string, const char*> tools[] = {
      {SK_STAGE4_EXE, "sk_stage4"}, {SK_MRMS_EXE, "sk_mrms"}, {SK_OPERA_EXE, "sk_opera"}};
  // Three tools with two folder cases and one missing-file case each give nine runs. The shared
  // expected texts hold the programs to the same wording.
  for (const auto& [program, tool] : tools) {
    for (const char* command : {"decode", "grid"}) {
      cases.push_back({program,
                       tool,
                       {command, "--file", "frames", "--out", "p.pack"},
                       "cannot read frames: Is a directory (os error 21)"});
    }
    cases.push_back({program,
                     tool,
                     {"decode", "--file", "gone", "--out", "p.pack"},
                     "cannot read gone: No such file or directory (os error 2)"});
  }
  for (const auto& c : cases) {
    const CliRun r = obs_test::run_program(c.program, c.args, "", dir.path());
    EXPECT_EQ(r.status, 1) << c.tool << " " << c.args[0];
    EXPECT_EQ(r.err, std::string(c.tool) + ": " + c.err + "\n") << c.args[0];
    EXPECT_EQ(r.out, "");
    // A failed read must not leave a pack behind, not even an empty one, since its presence could
    // be taken for a result.
    EXPECT_FALSE(fs::exists(dir / "p.pack"));
  }
}

}  // namespace

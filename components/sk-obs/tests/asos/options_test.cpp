// The sk_asos command line: fixed texts, the option loop and its refusals,
// the window and --out services, and the dispatch order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sk_obs/asos/archive.hpp"
#include "sk_obs/asos/commands.hpp"
#include "sk_obs/asos/options.hpp"
#include "test_support/files.hpp"

namespace asos_options_test {

namespace a = sk_obs::asos;

// Feeds argument lists to the sk_asos entry point and compares exit status, standard output and
// standard error exactly. Two levels are exercised: the whole command through run, and the option
// parser alone through parse_error, which turns a result into a string so that accepted and
// refused cases share one table. The last test skips parsing and hands filled option structs to
// the window and output-path helpers. No case gets as far as a working subcommand; each ends at a
// fixed text, a refusal or a parsed struct.
a::AsosOutcome run(std::vector<std::string> args) { return a::asos_main(args); }

// An accepted list comes back as the empty string, so "" in the case table means no refusal. The
// parsed values are dropped here and need their own check.
std::string parse_error(std::vector<std::string> args) {
  auto r = a::parse_asos_options(args);
  return r ? "" : r.error().text;
}

TEST(AsosCli, UsageVersionAndInterface) {
  const std::string usage = a::usage_text();
  // The count pins the length of the text, so adding or removing a usage line must change this
  // number too.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 41);
  EXPECT_TRUE(
      usage.starts_with("usage: sk_asos <stations|fetch|decode|verify> [OPTIONS]\n"
                        "       sk_asos --version | --help | --abi\n\n"));
  EXPECT_NE(usage.find("\n  --archive URL          default: " + a::archive_default() + "\n"), std::string::npos);
  EXPECT_TRUE(usage.ends_with("verify options\n  --file FILE            the decoded record to re-prove\n"));
  // In the last list --bogus would be refused if it were read, so status 0 shows that nothing
  // after --help is examined.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"-h"}, {"help"}, {"--help"}, {"--help", "--bogus", "x"}}) {
    const auto o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, usage);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(run({"-V"}).out, "sk_asos 0.1.0\n");
  // A step of 0 is refused elsewhere, so success here shows that the version word is answered
  // before the options are read. The --abi case below does the same with an --out that lacks its
  // value.
  EXPECT_EQ(run({"--version", "--step-hours", "0"}).out, "sk_asos 0.1.0\n");
  EXPECT_EQ(run({"--abi", "--out"}).out,
            "nimbra-obs.asos-surface.v1\tstations\treports\tprovenance\ttemperature_2m\tdewpoint_2m\t"
            "wind_speed_10m\tmslp\tK\tm s-1\tPa\n");
}

TEST(AsosCli, DispatchFailuresCarryTheUsageAndPrintNothing) {
  const std::string usage = a::usage_text();
  // Errors about the shape of the line (unknown word or option) append the usage after a blank
  // line; errors about a value or a missing option stay on one line. In "--out x fetch" the first
  // word is taken as the command, so "x" is the first option read and is refused before "--out" is
  // judged as a command.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      // Options are checked before the command word, whatever it is.
      {{"frobnicate", "--step-hours", "0"}, "--step-hours must lie in [1, 24]"},
      {{"stations", "--step-hours", "0"}, "--step-hours must lie in [1, 24]"},
      {{"frobnicate"}, "unknown subcommand \"frobnicate\"\n\n" + usage},
      {{""}, "unknown subcommand \"\"\n\n" + usage},
      {{"fetch", "--help"}, "unknown option \"--help\"\n\n" + usage},
      {{"--out", "x", "fetch"}, "unknown option \"x\"\n\n" + usage},
      {{"fetch", "--out=x"}, "unknown option \"--out=x\"\n\n" + usage},
      {{"fetch", "--out"}, "--out needs a value"},
      {{"fetch", "--stations", "s.json", "--end"}, "--end needs a value"},
      {{"verify"}, "verify needs the record path in --file"},
      {{"decode"}, "--stations is required"},
      {{"fetch"}, "--stations is required (a table from `sk_asos stations`)"},
      {{"stations"}, "--networks is required, e.g. --networks IA_ASOS,IL_ASOS"},
      {{"stations", "\xff"}, "argument \"\xEF\xBF\xBD\" is not valid UTF-8 text"},
  };
  for (const auto& [args, message] : cases) {
    const auto o = run(args);
    // Indexing args[0] needs at least one word in each case; the empty list belongs to the usage
    // test above.
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.out, "");
    // The prefix and the final newline are added here, so a message that carries the usage ends in
    // two newlines: the usage's own and this one.
    EXPECT_EQ(o.err, "sk_asos: " + message + "\n") << args[0];
  }
}

TEST(AsosCli, OptionConversionsAndRefusals) {
  // Form and range are separate refusals. 25 converts and fails the range, while -1, a leading
  // blank and 4294967296 (2^32, one past 32 unsigned bits) fail the conversion. The pairs around
  // 2^64 and 2^63 pin the widths of the other two counts; --match-seconds is signed, so -5
  // converts and is then refused as not positive.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--step-hours", "24"}, ""},
      {{"--step-hours", "+3"}, ""},
      {{"--step-hours", "25"}, "--step-hours must lie in [1, 24]"},
      {{"--step-hours", "0"}, "--step-hours must lie in [1, 24]"},
      {{"--step-hours", "-1"}, "--step-hours expects a count, got \"-1\""},
      {{"--step-hours", "4294967296"}, "--step-hours expects a count, got \"4294967296\""},
      {{"--step-hours", " 3"}, "--step-hours expects a count, got \" 3\""},
      {{"--stations-per-request", "0"}, "--stations-per-request must be positive"},
      {{"--stations-per-request", "18446744073709551615"}, ""},
      {{"--stations-per-request", "18446744073709551616"},
       "--stations-per-request expects a count, got \"18446744073709551616\""},
      {{"--stations-per-request", "+"}, "--stations-per-request expects a count, got \"+\""},
      {{"--request-pause-ms", "0"}, ""},
      {{"--request-pause-ms", "1e3"}, "--request-pause-ms expects milliseconds, got \"1e3\""},
      {{"--request-pause-ms", ""}, "--request-pause-ms expects milliseconds, got \"\""},
      {{"--match-seconds", "-5"}, "--match-seconds must be positive"},
      {{"--match-seconds", "-0"}, "--match-seconds must be positive"},
      {{"--match-seconds", "1.5"}, "--match-seconds expects a count, got \"1.5\""},
      {{"--match-seconds", "9223372036854775807"}, ""},
      {{"--match-seconds", "9223372036854775808"}, "--match-seconds expects a count, got \"9223372036854775808\""},
      {{"--min-report-rate", "0"}, ""},
      {{"--min-report-rate", "1"}, ""},
      {{"--min-report-rate", ".5"}, ""},
      {{"--min-report-rate", "5e-1"}, ""},
      {{"--min-report-rate", "1.0001"}, "--min-report-rate must lie in [0, 1], got \"1.0001\""},
      {{"--min-report-rate", "nan"}, "--min-report-rate must lie in [0, 1], got \"nan\""},
      {{"--max-screen-rate", "-inf"}, "--max-screen-rate must lie in [0, 1], got \"-inf\""},
      {{"--max-screen-rate", "-0.0"}, ""},
      {{"--max-screen-rate", " 0.5"}, "--max-screen-rate expects a fraction, got \" 0.5\""},
      {{"--max-screen-rate", "0,5"}, "--max-screen-rate expects a fraction, got \"0,5\""},
      {{"--bbox", " -97 , 40,-90 ,44 "}, ""},
      {{"--bbox", "1e2,-1e2,2e2,1e3"}, ""},
      {{"--bbox", "1,2,3"}, "--bbox expects W,S,E,N, got \"1,2,3\""},
      {{"--bbox", "1,2,3,4,5"}, "--bbox expects W,S,E,N, got \"1,2,3,4,5\""},
      {{"--bbox", "1,2,3,4,"}, "--bbox expects W,S,E,N, got \"1,2,3,4,\""},
      {{"--bbox", "1,x\t,3,4"}, "--bbox component \"x\" is not a number"},
      {{"--bbox", "1,2,inf,4"}, "--bbox components must be finite"},
      {{"--bbox", "1,nan,3,y"}, "--bbox components must be finite"},
      {{"--bbox", "3,2,3,4"}, "--bbox must be W<E and S<N"},
      {{"--bbox", "1,4,3,4"}, "--bbox must be W<E and S<N"},
      // The last occurrence wins, and each occurrence is checked.
      {{"--bbox", "x", "--bbox", "1,2,3,4"}, "--bbox expects W,S,E,N, got \"x\""},
      {{"--bbox", "1,2,3,4", "--bbox", "1,2"}, "--bbox expects W,S,E,N, got \"1,2\""},
      // A value may look like an option.
      {{"--out", "--bbox"}, ""},
      {{"--start", "garbage"}, ""},
      {{"--archive", "not a url"}, ""},
  };
  // For --bbox the number of components is checked first, then the components from left to right,
  // then the W<E and S<N order. So "1,nan,3,y" is refused for the nan before y is looked at, and
  // equal edges are refused.
  for (const auto& [args, message] : cases) EXPECT_EQ(parse_error(args), message) << args[0] << " " << args[1];

  // Reads the stored values back from one list. The word after --out is taken as its value unseen,
  // so the first "--bbox" there is a path and the second one is the option that replaces the
  // earlier box.
  const auto o = a::parse_asos_options(
      std::vector<std::string>{"--step-hours", "+3", "--bbox", " -97 , 40,-90 ,44 ", "--out", "--bbox", "--bbox",
                               "1,2,3,4", "--min-report-rate", "5e-1", "--stations", "", "--match-seconds", "+60"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->step_hours, 3u);
  EXPECT_EQ(o->out, "--bbox");
  ASSERT_TRUE(o->bbox);
  EXPECT_EQ(o->bbox->west, 1.0);
  EXPECT_EQ(o->bbox->north, 4.0);
  EXPECT_EQ(o->min_report_rate, 0.5);
  // An empty value counts as given, unlike networks below, which is never named and stays unset.
  EXPECT_EQ(o->stations, "");
  EXPECT_EQ(o->match_seconds, 60);
  EXPECT_FALSE(o->networks);
}

TEST(AsosCli, WindowAndOutServices) {
  // Renders both instants again, so a passing case shows the normalised times and a failing one
  // the error text.
  const auto window = [](std::optional<std::string> s, std::optional<std::string> e) {
    a::AsosOptions o;
    o.start = std::move(s);
    o.end = std::move(e);
    auto w = a::parse_window_options(o);
    return w ? sk_obs::format_utc_naive(w->start) + " " + sk_obs::format_utc_naive(w->end) : w.error().text;
  };
  EXPECT_EQ(window(std::nullopt, std::nullopt), "--start is required");
  // The start is parsed before the end is looked for, so a bad start is reported even when the end
  // is missing as well.
  EXPECT_EQ(window("x", std::nullopt), "unparseable time \"x\": expected 2023-05-20T20:00:00Z or 20230520T200000");
  EXPECT_EQ(window("20260804T000000", std::nullopt), "--end is required");
  // Surrounding blanks and a trailing Z are accepted. Equal ends form a window of one instant; an
  // end one second earlier is refused.
  EXPECT_EQ(window(" 2026-08-04T06:30:00Z ", "2026-08-04T06:30:00"), "2026-08-04T06:30:00 2026-08-04T06:30:00");
  EXPECT_EQ(window("2026-08-04T06:30:00", "2026-08-04T06:29:59"),
            "--end 2026-08-04T06:29:59 precedes --start 2026-08-04T06:30:00");

  test_support::TempDir dir("asos-out");
  const auto out = [](std::optional<std::string> p) {
    a::AsosOptions o;
    o.out = std::move(p);
    auto r = a::required_out_path(o);
    return r ? "ok " + *r : r.error().text;
  };
  EXPECT_EQ(out(std::nullopt), "--out is required");
  EXPECT_EQ(out(dir.path().string()), "--out " + dir.path().string() + " is a directory; give the file path");
  // Only an absent path and an existing directory are refused at this step. A missing parent is
  // not looked into, and the path comes back unchanged.
  EXPECT_EQ(out((dir / "missing/x.json").string()), "ok " + (dir / "missing/x.json").string());
  EXPECT_EQ(out(""), "ok ");
}

}  // namespace asos_options_test

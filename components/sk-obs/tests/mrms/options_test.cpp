// The sk_mrms command line: fixed texts, the option loop and its refusals,
// and the dispatch order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sk_obs/mrms/commands.hpp"
#include "sk_obs/mrms/options.hpp"

namespace m = sk_obs::mrms;

namespace {

// Runs the whole command in process. The arguments start after the program name, and the outcome
// holds the exit status and both output texts, so nothing is printed and no child process is
// needed.
m::MrmsOutcome mrms_run(std::vector<std::string> args) { return m::mrms_main(args); }

// An accepted command line gives the empty string, which is why an empty expected text in the
// tables below means "no refusal".
std::string mrms_parse_error(std::vector<std::string> args) {
  auto r = m::parse_mrms_options(args);
  return r ? "" : r.error().text;
}

}  // namespace

TEST(MrmsCli, UsageVersionAndInterface) {
  const std::string& usage = m::usage_text();
  // The line count is fixed, so adding or removing a line of the help text has to be matched here.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 36);
  EXPECT_EQ(usage.find('\t'), std::string::npos);
  EXPECT_NE(usage.find("  --bucket NAME           default: noaa-mrms-pds (anonymous list+get, probed\n"),
            std::string::npos);
  // An empty command line counts as a request for help and succeeds with status 0. Words after a
  // help request are not looked at: "--bogus" would be refused anywhere else.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-h"}, {"help", "--bogus"}, {"--help", "x"}}) {
    const auto o = mrms_run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, usage);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(mrms_run({"-V"}).out, "sk_mrms 0.1.0\n");
  // The version request is answered before the options are parsed, so the bad --limit value goes
  // unnoticed.
  EXPECT_EQ(mrms_run({"--version", "--limit", "x"}).out, "sk_mrms 0.1.0\n");
  // The adjacent literals form one tab-separated line, so a field that is dropped, renamed or
  // moved fails the comparison.
  EXPECT_EQ(mrms_run({"--abi"}).out,
            "nimbra-obs.mrms-fetch.v1\tproduct\twindow\tbucket\tfiles\tbytes\tsha256\tnimbra-obs.obs-grid.v1\t"
            "composite_reflectivity\tdBZ\n");
  // Options are checked before the command word.
  const auto bad_limit = mrms_run({"frobnicate", "--limit", "x"});
  EXPECT_EQ(bad_limit.status, 1);
  EXPECT_EQ(bad_limit.out, "");
  EXPECT_EQ(bad_limit.err, "sk_mrms: --limit expects a count, got x\n");
  // With no options to refuse, the command word is judged next, and the message carries the full
  // usage text after it.
  EXPECT_EQ(mrms_run({"frobnicate"}).err, "sk_mrms: unknown subcommand frobnicate\n\n" + usage + "\n");
  // Help is recognised only as the first word. After a command it goes through the option loop
  // like any other unknown option.
  EXPECT_EQ(mrms_run({"list", "--help"}).err, "sk_mrms: unknown option --help\n\n" + usage + "\n");
  // The byte ff can't occur in UTF-8. The message shows the replacement character U+FFFD, encoded
  // as EF BF BD, in its place, so the error text itself stays valid.
  EXPECT_EQ(mrms_run({"list", "\xff"}).err, "sk_mrms: argument \"\xEF\xBF\xBD\" is not valid UTF-8 text\n");
  // --out is missing as well, but the unreadable file is reported first.
  EXPECT_EQ(mrms_run({"decode", "--file", "x"}).err,
            "sk_mrms: cannot read x: No such file or directory (os error 2)\n");
}

TEST(MrmsCli, OptionRefusals) {
  const std::string antimeridian =
      "; a box that crosses the antimeridian is not supported, and silently wrapping one would score the wrong "
      "hemisphere";
  // Limits worth knowing: 18446744073709551616 is 2^64, one past the largest 64-bit count, while
  // 2^63 - 1 is still a valid window. A window of -5 parses and is refused for its sign, whereas
  // 5s does not parse at all. The no-echo bound includes both ends; inf and NaN parse as numbers
  // and fail the range. For a box, -180 is allowed and 180 is not, and equal west and east are
  // refused along with reversed ones.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--limit", "+5"}, ""},
      {{"--limit", "-1"}, "--limit expects a count, got -1"},
      {{"--limit", " 5"}, "--limit expects a count, got  5"},
      {{"--limit", ""}, "--limit expects a count, got "},
      {{"--limit", "18446744073709551616"}, "--limit expects a count, got 18446744073709551616"},
      {{"--window-seconds", "0"}, "--window-seconds must be positive"},
      {{"--window-seconds", "-5"}, "--window-seconds must be positive"},
      {{"--window-seconds", "5s"}, "--window-seconds expects a count, got 5s"},
      {{"--window-seconds", "+9223372036854775807"}, ""},
      {{"--no-echo-dbz", "-40"}, ""},
      {{"--no-echo-dbz", "100"}, ""},
      {{"--no-echo-dbz", "-40.5"}, "--no-echo-dbz -40.5 is outside the seam's [-40, 100] dBZ bound"},
      {{"--no-echo-dbz", "100.5"}, "--no-echo-dbz 100.5 is outside the seam's [-40, 100] dBZ bound"},
      {{"--no-echo-dbz", "inf"}, "--no-echo-dbz inf is outside the seam's [-40, 100] dBZ bound"},
      {{"--no-echo-dbz", "NaN"}, "--no-echo-dbz NaN is outside the seam's [-40, 100] dBZ bound"},
      {{"--no-echo-dbz", "-35dBZ"}, "--no-echo-dbz expects a number, got -35dBZ"},
      {{"--bbox", " -100 , 30,-90 ,\t40 "}, ""},
      {{"--bbox", "-100,30,-90"}, "--bbox expects W,S,E,N, got -100,30,-90"},
      {{"--bbox", "-100,x y ,z,40"}, "--bbox component x y is not a number"},
      {{"--bbox", "-100,inf,-90,40"}, "--bbox components must be finite"},
      // Each piece is held to be finite as it is read, west first.
      {{"--bbox", "inf,x,1,2"}, "--bbox components must be finite"},
      {{"--bbox", "-80,45,-90,40"}, "--bbox south 45 is not below north 40"},
      {{"--bbox", "170,30,-170,40"}, "--bbox west 170 is not west of east -170" + antimeridian},
      {{"--bbox", "-97.25,30,-97.25,40"}, "--bbox west -97.25 is not west of east -97.25" + antimeridian},
      {{"--bbox", "-180,30,-90,40"}, ""},
      {{"--bbox", "-100,30,180,40"}, "--bbox longitudes must lie inside [-180, 180)"},
      {{"--bbox", "-100,-95,-90,40"}, "--bbox latitudes must lie inside [-90, 90]"},
      {{"--start"}, "--start needs a value"},
      {{"--no-cache", "--no-cache", "--pack", "p"}, ""},
      {{"list"}, "unknown option list\n\n" + m::usage_text()},
  };
  for (const auto& [args, text] : cases) {
    // The trace names the option and its value. The size tests are needed because --start stands
    // alone in one case and has no second element.
    SCOPED_TRACE(args.empty() ? "" : args[0] + " " + (args.size() > 1 ? args[1] : ""));
    EXPECT_EQ(mrms_parse_error(args), text);
  }
  // Values are taken whatever they look like; the last occurrence wins.
  auto o = m::parse_mrms_options(std::vector<std::string>{"--start", "--end", "--region", "A", "--region", "B"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->start, "--end");
  EXPECT_EQ(o->region, "B");
  // A forgotten value therefore shows up only later, when the swallowed "--end" is read as a time.
  EXPECT_EQ(mrms_run({"list", "--start", "--end"}).err,
            "sk_mrms: unparseable time \"--end\": expected 2023-05-20T20:00:00Z or 20230520T200000\n");
  auto box = m::parse_mrms_options(std::vector<std::string>{"--bbox", " -100 , 30,-90 ,\t40 "});
  // The first and last pieces are the ones with a space or tab at the outer edge, so these two
  // show that the blanks are trimmed before the number is read.
  EXPECT_EQ(box->bbox->west, -100);
  EXPECT_EQ(box->bbox->north, 40);
}

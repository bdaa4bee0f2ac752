// The entry of sk_goes: informational switches, dispatch and the option
// checks, as tables of arguments and outcomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sk_goes/main/entry.hpp"
#include "sk_goes/main/options.hpp"
#include "test_support/expected.hpp"

using namespace sk_goes;
using test_support::FailedWithText;

namespace {

// The entry returns its status and both output texts as values, so a whole run can be compared
// without starting a process. The arguments exclude the program name.
GoesOutcome run(std::vector<std::string> args) { return goes_tool_main(args); }

}  // namespace

TEST(GoesEntry, SwitchesAndDispatch) {
  const std::string& usage = goes_usage_text();
  EXPECT_TRUE(
      usage.starts_with("usage: sk_goes <list|fetch|cwp|cloud-top|verify> [OPTIONS]\n"
                        "       sk_goes --version | --help | --abi\n\n"));
  EXPECT_TRUE(usage.ends_with("\n"));
  // One heading for each section of the usage text. The cloud-top heading contains a line break,
  // so rewrapping the text there fails this check.
  for (const auto& heading :
       {"two packs per scan, deliberately", "acquisition options (list, fetch)", "fetch options",
        "reading the DQF plane: index it over the WHOLE pack", "pairing a WINDOWED pack (nested campaigns)",
        "per-pixel DQF planes (schema v2, 2026-08-06)",
        "cwp options (planes: cwp, phase, cod, cps, lat, lon, then the _dqf planes)",
        "cloud-top options (planes: cloud_top_height_m, cloud_top_pressure_hpa, lat,\nlon, then the _dqf planes)",
        "DQF gating (both pack subcommands)", "verify options"}) {
    EXPECT_NE(usage.find(heading), std::string::npos) << heading;
  }
  // Status, output and error text are compared in full, so a case also proves that nothing extra
  // was printed on the other stream.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Informational switches count only as the first argument and then ignore the rest: "-h list
  // --bogus" succeeds, "list --help" is an unknown option. Options are parsed before the
  // subcommand is looked up, so "frob --bogus" complains about the option. Unknown words bring the
  // usage text along, while missing or unusable values give one line. In the cwp case --out takes
  // the next word, "--cod", as its value, which leaves the granule missing.
  const std::vector<Case> cases{
      {{}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"-h", "list", "--bogus"}, 0, usage, ""},
      {{"help"}, 0, usage, ""},
      {{"-V", "anything"}, 0, "sk_goes 0.1.0\n", ""},
      {{"--version"}, 0, "sk_goes 0.1.0\n", ""},
      {{"--abi"}, 0, "nimbra-obs.goes-fetch.v1\tnimbra-obs.goes-cwp.v2\tnimbra-obs.goes-cloudtop.v2\n", ""},
      {{"list", "--help"}, 1, "", "sk_goes: unknown option \"--help\"\n\n" + usage + "\n"},
      {{"frob"}, 1, "", "sk_goes: unknown subcommand \"frob\"\n\n" + usage + "\n"},
      {{"frob", "--bogus"}, 1, "", "sk_goes: unknown option \"--bogus\"\n\n" + usage + "\n"},
      {{"LIST"}, 1, "", "sk_goes: unknown subcommand \"LIST\"\n\n" + usage + "\n"},
      {{"cwp", "--out"}, 1, "", "sk_goes: --out needs a value\n"},
      {{"cwp", "--cps", "a", "--actp", "b", "--out", "--cod"},
       1,
       "",
       "sk_goes: --cod is required (the cloud optical depth granule)\n"},
      {{"verify"}, 1, "", "sk_goes: verify needs the pack path in --pack (or --out)\n"},
      {{"list", "--satellite", "G19", "--out", "x", "--window", "0,1,0,1"},
       1,
       "",
       "sk_goes: --sector is required (C, F, M1, M2)\n"},
  };
  for (const auto& c : cases) {
    const auto o = run(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(o.status, c.status) << shown;
    EXPECT_EQ(o.out, c.out) << shown;
    EXPECT_EQ(o.err, c.err) << shown;
  }
}

TEST(GoesOptions, ValueChecks) {
  auto parse = [](std::vector<std::string> args) { return parse_goes_options(args); };
  struct Refusal {
    std::vector<std::string> args;
    std::string text;
  };
  // Limits are tested one step outside: 256 is past an 8-bit mode, and 18446744073709551616 is
  // 2^64, one more than a 64-bit count holds. Window fields are counted between commas, so a
  // trailing comma makes a fifth, empty field and an empty text counts as one. The first bad value
  // ends parsing; a later valid --mode does not rescue it.
  const std::vector<Refusal> refusals{
      {{"--mode", "256"}, "--mode expects an ABI scan mode token, got \"256\""},
      {{"--mode", "-1"}, "--mode expects an ABI scan mode token, got \"-1\""},
      {{"--mode", " 6"}, "--mode expects an ABI scan mode token, got \" 6\""},
      {{"--mode", "+"}, "--mode expects an ABI scan mode token, got \"+\""},
      {{"--mode", "x", "--mode", "6"}, "--mode expects an ABI scan mode token, got \"x\""},
      {{"--limit-scans", "18446744073709551616"}, "--limit-scans expects a count, got \"18446744073709551616\""},
      {{"--limit-scans", "0"}, "--limit-scans must be at least 1; zero scans is not a fetch"},
      {{"--window", "1,2,3"}, "--window expects X_START,X_COUNT,Y_START,Y_COUNT, got \"1,2,3\" (3 field(s), not 4)"},
      {{"--window", "1,2,3,4,"},
       "--window expects X_START,X_COUNT,Y_START,Y_COUNT, got \"1,2,3,4,\" (5 field(s), not 4)"},
      {{"--window", ""}, "--window expects X_START,X_COUNT,Y_START,Y_COUNT, got \"\" (1 field(s), not 4)"},
      {{"--window", "1,-2,3,4"}, "--window component \"-2\" is not a non-negative whole number"},
      {{"--window", "5,0,5,9"}, "--window \"5,0,5,9\" selects no pixels: X_COUNT=0 Y_COUNT=9"},
      {{"--sector"}, "--sector needs a value"},
      {{"--out=x"}, "unknown option \"--out=x\"\n\n" + goes_usage_text()},
  };
  for (const auto& r : refusals) EXPECT_THAT(parse(r.args), FailedWithText(r.text)) << r.args[0];

  // Accepted spellings: a leading plus sign, and spaces around window components, though not
  // before a mode. A repeated option keeps its last value, so G19 wins over G18, and a repeated
  // switch is harmless. --out takes whatever word follows, even one that looks like an option.
  auto ok = parse({"--mode", "+6", "--limit-scans", "+3", "--window", " 10 , 20 ,30,40", "--satellite", "G18",
                   "--satellite", "G19", "--no-cache", "--no-cache", "--complete-only", "--out", "--cod"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->mode, 6);
  EXPECT_EQ(ok->limit_scans, 3U);
  EXPECT_EQ(ok->window, (std::array<std::uint64_t, 4>{10, 20, 30, 40}));
  EXPECT_EQ(ok->satellite, "G19");
  EXPECT_TRUE(ok->no_cache && ok->complete_only);
  EXPECT_EQ(ok->out, "--cod");
  // A leading zero does not change the base or the value.
  EXPECT_EQ(parse({"--mode", "06"})->mode, 6);
  // The smallest window that is accepted: a count of 1 on each axis selects one pixel.
  EXPECT_EQ(parse({"--window", "0,1,0,1"})->window, (std::array<std::uint64_t, 4>{0, 1, 0, 1}));
}

// The command line: informational requests, option values and their
// refusals, dispatch, and the cache root.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "sk_nexrad/cli/main.hpp"
#include "sk_nexrad/cli/options.hpp"
#include "sk_nexrad/cli/usage.hpp"
#include "test_support/expected.hpp"

namespace {

using sk_nexrad::run_nexrad;
using sk_nexrad::usage_text;

sk_nexrad::NexradRun run(std::vector<std::string> args) { return run_nexrad(args); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(NexradUsage, KeepsItsColumnsAndWidth) {
  const std::string& u = usage_text();
  ASSERT_FALSE(u.empty());
  EXPECT_EQ(u.back(), '\n');
  EXPECT_NE(u[u.size() - 2], '\n');
  const auto lines = lines_of(u);
  EXPECT_EQ(lines[0], "usage: sk_nexrad <list|fetch|live-list|live-fetch|decode|verify|sites> [OPTIONS]");
  EXPECT_EQ(lines[12], "  --site ID               four-character radar id, e.g. KTLX (data, not a gate)");
  EXPECT_EQ(lines.back(), "  --site ID               print just this site (exit 1 if unknown)");
  // The archive --bucket paragraph: wrapped at 78 columns, continuation
  // lines indented by 26 blanks, the words in order.
  std::size_t first = 0;
  while (lines[first].rfind("  --bucket NAME", 0) != 0) ++first;
  std::string joined = lines[first].substr(26);
  std::size_t k = first + 1;
  for (; lines[k].rfind(std::string(26, ' '), 0) == 0; ++k) {
    EXPECT_LE(lines[k].size(), 78u) << lines[k];
    EXPECT_NE(lines[k][26], ' ');
    joined += " " + lines[k].substr(26);
  }
  EXPECT_LE(lines[first].size(), 78u);
  EXPECT_EQ(lines[k].substr(0, 26), "  --start TIME            ");
  EXPECT_EQ(joined.substr(0, 42), "S3 bucket. Default: unidata-nexrad-level2,");
  EXPECT_NE(joined.find("probed 2026-07-30, noaa-nexrad-level2 -- nominally the archive of record"), std::string::npos);
  EXPECT_NE(joined.find("Pass --bucket noaa-nexrad-level2 to use the archive of record"), std::string::npos);
  EXPECT_EQ(joined.substr(joined.size() - 27), "and are read transparently.");
  // Every option line puts its description at column 26, except the one
  // option that reaches it.
  for (const auto& line : lines) {
    if (line.rfind("  --", 0) != 0) continue;
    if (line == "  --site-latlon LAT,LON,ALT_M") continue;
    EXPECT_EQ(line[25], ' ') << line;
    EXPECT_NE(line[26], ' ') << line;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  --bucket NAME           chunk bucket. Live default: unidata-nexrad-level2-chunks,"),
            lines.end());
}

TEST(NexradUsage, WrapsGreedily) {
  EXPECT_EQ(sk_nexrad::wrap_paragraph("ab ", "cd ef gh", 3, 8), "ab cd ef\n   gh\n");
  EXPECT_EQ(sk_nexrad::wrap_paragraph("", "one", 4, 10), "one\n");
}

TEST(NexradMain, InformationalRequests) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string abi =
      "nimbra-obs.nexrad-fetch.v1\tsite\twindow\tbucket\tvolumes\tbytes\tcache_hits\tsha256\t"
      "nimbra-obs.radar-sweeps.v1\tnimbra-obs.nexrad-live-fetch.v1\tfeed\tvolume_id\tchunks\tcomplete\t"
      "lag_seconds\n";
  const std::vector<Case> cases = {
      {{}, usage_text()},
      {{"--help"}, usage_text()},
      {{"-h", "whatever"}, usage_text()},
      {{"help"}, usage_text()},
      {{"--version"}, "sk_nexrad 0.1.0\n"},
      {{"-V"}, "sk_nexrad 0.1.0\n"},
      {{"--abi"}, abi},
      {{"--abi", "extra"}, abi},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(std::count(abi.begin(), abi.end(), '\t'), 14);
}

TEST(NexradMain, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // after "sk_nexrad: ", before the final newline
  };
  const std::string u = usage_text();
  const std::vector<Case> cases = {
      {{"list", "--help"}, "unknown option \"--help\"\n\n" + u},
      {{"nosuch"}, "unknown subcommand \"nosuch\"\n\n" + u},
      {{"nosuch", "--site"}, "--site needs a value"},
      {{"sites", "--site=KTLX"}, "unknown option \"--site=KTLX\"\n\n" + u},
      {{"--site", "KTLX", "list"}, "unknown option \"KTLX\"\n\n" + u},
      {{"list", "--limit", "-3"}, "--limit expects a count, got \"-3\""},
      {{"list", "--limit", "3.0"}, "--limit expects a count, got \"3.0\""},
      {{"list", "--limit", "+"}, "--limit expects a count, got \"+\""},
      {{"list", "--limit", ""}, "--limit expects a count, got \"\""},
      {{"list", "--limit", "18446744073709551616"}, "--limit expects a count, got \"18446744073709551616\""},
      {{"live-list", "--volumes", "0"}, "--volumes must be at least 1"},
      {{"live-list", "--volumes", "x"}, "--volumes expects a count, got \"x\""},
      {{"live-list", "--min-chunks", "0"},
       "--min-chunks must be at least 1; a zero-chunk assembly is an empty file, not a volume"},
      {{"live-list", "--min-chunks", " 2"}, "--min-chunks expects a count, got \" 2\""},
      {{"live-list", "--volume-id", "4294967296"},
       "--volume-id expects a real-time volume directory number, got \"4294967296\""},
      {{"decode", "--max-range-km", "abc"}, "--max-range-km expects a number, got \"abc\""},
      {{"decode", "--max-range-km", "0"}, "--max-range-km must be finite and positive, got \"0\""},
      {{"decode", "--max-range-km", "-5"}, "--max-range-km must be finite and positive, got \"-5\""},
      {{"decode", "--max-range-km", "inf"}, "--max-range-km must be finite and positive, got \"inf\""},
      {{"decode", "--max-elevation-deg", "NaN"}, "--max-elevation-deg must be finite and positive, got \"NaN\""},
      {{"decode", "--max-elevation-deg", " 5"}, "--max-elevation-deg expects a number, got \" 5\""},
      {{"decode", "--site-latlon", "35,-97"}, "--site-latlon expects LAT,LON,ALT_M, got \"35,-97\""},
      {{"decode", "--site-latlon", "1,2,3,"}, "--site-latlon expects LAT,LON,ALT_M, got \"1,2,3,\""},
      {{"decode", "--site-latlon", "x,inf,1"}, "--site-latlon component \"x\" is not a number"},
      {{"decode", "--site-latlon", "inf,x,1"}, "--site-latlon components must be finite"},
      {{"decode", "--site-latlon", "1,2,\t"}, "--site-latlon component \"\" is not a number"},
      {{"decode", "--out"}, "--out needs a value"},
      {{"sites", "--site", "KXYZ"}, "site \"KXYZ\" is not in the vendored operational NEXRAD table"},
      {{"sites", "--site", "KTLX1"}, "radar site id must be four alphanumeric characters, got \"KTLX1\""},
      {{"sites", "--site", "\x1b"}, "radar site id must be four alphanumeric characters, got \"\\u{1b}\""},
      {{"list", "\xff"}, "argument \"\xef\xbf\xbd\" is not valid UTF-8 text; every sk_nexrad argument is text"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sk_nexrad: " + c.err + "\n");
  }
  // The usage refusal ends with an empty line.
  const auto r = run({"nosuch"});
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n");
}

TEST(NexradMain, OptionValuesAreKeptAndChecked) {
  const std::vector<std::string> args = {"--site",         "KTLX",   "--site",        "KFWS",
                                         "--limit",        "+3",     "--volume-id",   "0",
                                         "--max-range-km", "1e-300", "--site-latlon", " 35.33 , -97.28 , 370 ",
                                         "--censor-flags", "--out",  "--site",        "--no-cache"};
  const auto o = sk_nexrad::parse_nexrad_options(args);
  ASSERT_THAT(o, test_support::Succeeded());
  EXPECT_EQ(o->site, "KFWS");
  EXPECT_EQ(o->limit, 3u);
  EXPECT_EQ(o->volume_id, 0u);
  EXPECT_EQ(o->max_range_km, 1e-300);
  ASSERT_TRUE(o->site_latlon);
  EXPECT_EQ((*o->site_latlon)[0], 35.33);
  EXPECT_EQ((*o->site_latlon)[1], -97.28);
  EXPECT_EQ((*o->site_latlon)[2], 370.0);
  EXPECT_TRUE(o->censor_flags);
  EXPECT_EQ(o->out, std::filesystem::path("--site"));  // a value is taken whatever it looks like
  EXPECT_TRUE(o->no_cache);
  EXPECT_FALSE(o->allow_partial);
  // "--limit 0" is a count; "--site-latlon" checks no range.
  const std::vector<std::string> more = {"--limit", "0", "--site-latlon", "-200,500,-9"};
  const auto m = sk_nexrad::parse_nexrad_options(more);
  ASSERT_THAT(m, test_support::Succeeded());
  EXPECT_EQ(m->limit, 0u);
  EXPECT_EQ((*m->site_latlon)[1], 500.0);
}

TEST(NexradMain, OptionsASubcommandDoesNotReadAreIgnored) {
  const auto r = run({"sites", "--moments", "REF", "--site", " ktlx "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"count\": 1,"), std::string::npos);
}

// The acquisition commands check their options in order, and refuse a bad
// one before anything reaches the network (no object store is reachable
// here: any request would fail with another text).
TEST(NexradMain, AcquisitionRefusalsComeBeforeTheNetwork) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"list"}, "--site is required"},
      {{"fetch", "--start", "x"}, "--site is required"},
      {{"live-list"}, "--site is required"},
      {{"live-fetch", "--volumes", "3"}, "--site is required"},
      {{"list", "--site", "KTL", "--end", "x"}, "radar site id must be four alphanumeric characters, got \"KTL\""},
      {{"live-fetch", "--site", "K TL"}, "radar site id must be four alphanumeric characters, got \"K TL\""},
      {{"list", "--site", " ktlx "}, "--start is required"},
      {{"fetch", "--site", "KTLX", "--start", "2024-05-20 20:00"},
       "unparseable time \"2024-05-20 20:00\": expected 2023-05-20T20:00:00Z or 20230520T200000"},
      {{"list", "--site", "KTLX", "--start", "20240520T200000"}, "--end is required"},
      {{"list", "--site", "KTLX", "--start", "20240520T200000", "--end", "2024-05-20T19:59:59"},
       "--end 2024-05-20T19:59:59Z precedes --start 2024-05-20T20:00:00Z"},
      {{"list", "--site", "KTLX", "--start", "20240520T200000", "--end", "20240520T200000", "--bucket", "a_b"},
       "malformed S3 bucket name \"a_b\""},
      {{"fetch", "--site", "KTLX", "--start", "20240520T200000", "--end", "20240520T200000", "--bucket", ""},
       "malformed S3 bucket name \"\""},
      {{"live-list", "--site", "KTLX", "--bucket", "ab"}, "malformed S3 bucket name \"ab\""},
      {{"live-fetch", "--site", "KTLX", "--bucket", std::string(64, 'b')},
       "malformed S3 bucket name \"" + std::string(64, 'b') + "\""},
      {{"list", "--site", "KTLX", "--start", "2024-01-01T00:00:00Z", "--end", "2025-05-14T00:00:00Z"},
       "time window touches 500 UTC days; at most 401 are listed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.err);
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sk_nexrad: " + c.err + "\n");
  }
}

TEST(NexradCacheRoot, CacheThenOutThenDefault) {
  sk_nexrad::NexradOptions o;
  EXPECT_EQ(sk_nexrad::nexrad_cache_root(o), std::filesystem::path(".sk-nexrad-cache"));
  o.out = "D";
  EXPECT_EQ(sk_nexrad::nexrad_cache_root(o), std::filesystem::path("D/.cache"));
  o.cache = "C";
  EXPECT_EQ(sk_nexrad::nexrad_cache_root(o), std::filesystem::path("C"));
}

}  // namespace

// The sk_opera command line (fixed texts, option refusals in order, the
// dispatch) and the coverage document and query, without any request.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "sk_obs/opera/coverage.hpp"
#include "sk_obs/opera/opera_main.hpp"
#include "sk_obs/opera/options.hpp"

namespace op = sk_obs::opera;

namespace {

// Calls the program's entry point inside the test process, so the exit status, the output text and
// the error text come back as plain values. The by-value vector lets a caller pass a braced list
// of arguments.
op::OperaOutcome run(std::vector<std::string> args) { return op::opera_main(args); }

// Gives the refusal text, or an empty string when the options are accepted. The case table below
// relies on this: an expected text of "" means the arguments must be read without an error. Only
// the option reader runs here, so neither a command word nor the options a command requires are
// asked for.
std::string parse_error(std::vector<std::string> args) {
  auto r = op::parse_opera_options(args);
  return r ? "" : r.error().text;
}

}  // namespace

TEST(OperaCli, RequestsAndDispatch) {
  const std::string& usage = op::opera_usage_text();
  // The two checks after this one pin only the first and last lines; the newline count makes a
  // line added or lost between them show up here as well.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 30);
  EXPECT_TRUE(usage.starts_with("usage: sk_opera <coverage|nearest|fetch|decode|grid|verify> [OPTIONS]\n"));
  EXPECT_TRUE(usage.ends_with("  --pack FILE             the pack to re-prove (--file and --out accepted too)\n"));
  // The first argument alone selects the usage text. After "help" the word "--bogus" is never read
  // as an option, whereas the first row of the failure table shows "--help" itself refused once a
  // command word precedes it.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-h"}, {"help", "--bogus"}, {"--help", "x"}}) {
    const auto o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, usage);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(run({"-V"}).out, "sk_opera 0.1.0\n");
  // "x" is not a count, so the option reader would refuse "--limit x". The version still prints
  // because this shortcut is taken before the options are read.
  EXPECT_EQ(run({"--version", "--limit", "x"}).out, "sk_opera 0.1.0\n");
  const std::string abi = run({"--abi", "anything"}).out;
  EXPECT_EQ(abi,
            "nimbra-obs.opera-fetch.v1\tcollection\twindow\tlinks\tbytes\tsha256\tnimbra-obs.obs-grid.v1\t"
            "composite_reflectivity\tdBZ\tno_coverage\tno_echo\tcorner_check\n");
  // Eleven tabs separate twelve fields. A caller that splits the line on tabs depends on both the
  // number and the order of the fields.
  EXPECT_EQ(std::count(abi.begin(), abi.end(), '\t'), 11);

  // The expected texts omit the "sk_opera: " prefix and the closing newline, which the loop adds.
  // An unknown option or command word is followed by a blank line and the usage; a bad or absent
  // value is not. The window of 9223372036854775807 seconds is the largest signed 64-bit number,
  // so it is read as a count and fails only when applied to the valid time. In the fetch row start
  // equals end, which passes the order check and leaves the absent --out to be reported.
  const std::vector<std::pair<std::vector<std::string>, std::string>> failures{
      {{"coverage", "--help"}, "unknown option \"--help\"\n\n" + usage},
      // Options are read before the command word.
      {{"frobnicate", "--bogus"}, "unknown option \"--bogus\"\n\n" + usage},
      {{"frobnicate"}, "unknown subcommand \"frobnicate\"\n\n" + usage},
      {{"Coverage"}, "unknown subcommand \"Coverage\"\n\n" + usage},
      // Every argument is checked as UTF-8 before the options are read.
      {{"coverage", "--start", "\xff"}, "argument \"\xEF\xBF\xBD\" is not valid UTF-8 text"},
      {{"coverage", "--start"}, "--start needs a value"},
      {{"coverage", "--start=2026-08-12T19:00:00Z"}, "unknown option \"--start=2026-08-12T19:00:00Z\"\n\n" + usage},
      {{"coverage"}, "--start is required"},
      {{"coverage", "--start", "2026-08-12T19:00:00Z"}, "--end is required"},
      {{"coverage", "--start", "2026-08-12T19:00:00Z", "--end", "2026-08-12T18:59:59"},
       "--end 2026-08-12T18:59:59 precedes --start 2026-08-12T19:00:00"},
      {{"nearest"}, "--valid-time is required"},
      {{"nearest", "--valid-time", "noon"},
       "unparseable time \"noon\": expected 2023-05-20T20:00:00Z or 20230520T200000"},
      {{"nearest", "--valid-time", "20260812T190000", "--window-seconds", "9223372036854775807"},
       "--window-seconds 9223372036854775807 around 2026-08-12T19:00:00 reaches past the calendar's range"},
      {{"fetch", "--start", "20260812T190000", "--end", "20260812T190000"},
       "--out is required (a directory for the downloaded frames)"},
      {{"decode"}, "--file is required (one ODIM frame on disk)"},
  };
  // Each row holds at least one argument, which the args[0] and args.back() in the failure
  // messages need.
  for (const auto& [args, text] : failures) {
    const auto o = run(args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "sk_opera: " + text + "\n") << args.back();
  }
}

TEST(OperaCli, OptionValuesAndRefusals) {
  // Both refusals of a west edge that is not below the east edge end with this text, so it is kept
  // once for the table.
  const std::string antimeridian =
      "; a box that crosses the antimeridian is not supported, and silently wrapping one would score the wrong "
      "hemisphere";
  // Several rows break two rules at once to fix the order of the box checks. "inf,x,1,2" names
  // "x", so the four parts are read as numbers before finiteness is tested. "5,50,5,40" reports
  // south and north before the equal west and east. "2.5,40,-1e3,50" reports west and east before
  // the longitude range, and "-181,45,200,95" reports latitudes before longitudes.
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit count holds.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--limit", "+3"}, ""},
      {{"--limit", "0"}, ""},
      {{"--limit", "-1"}, "--limit expects a count, got \"-1\""},
      {{"--limit", "+"}, "--limit expects a count, got \"+\""},
      {{"--limit", " 5"}, "--limit expects a count, got \" 5\""},
      {{"--limit", "18446744073709551616"}, "--limit expects a count, got \"18446744073709551616\""},
      {{"--window-seconds", "+300"}, ""},
      {{"--window-seconds", "0"}, "--window-seconds must be positive"},
      {{"--window-seconds", "-5"}, "--window-seconds must be positive"},
      {{"--window-seconds", "5s"}, "--window-seconds expects a count, got \"5s\""},
      {{"--no-echo-dbz", "-40"}, ""},
      {{"--no-echo-dbz", "100"}, ""},
      {{"--no-echo-dbz", "1e1"}, ""},
      {{"--no-echo-dbz", "100.5"}, "--no-echo-dbz \"100.5\" is outside the seam's [-40, 100] dBZ bound"},
      {{"--no-echo-dbz", "nan"}, "--no-echo-dbz \"nan\" is outside the seam's [-40, 100] dBZ bound"},
      {{"--no-echo-dbz", "-inf"}, "--no-echo-dbz \"-inf\" is outside the seam's [-40, 100] dBZ bound"},
      {{"--no-echo-dbz", "dry"}, "--no-echo-dbz expects a number, got \"dry\""},
      {{"--bbox", "-180,-90,179.5,90"}, ""},
      {{"--bbox", "1,2,3"}, "--bbox expects W,S,E,N, got \"1,2,3\""},
      {{"--bbox", "1,2,3,4,5"}, "--bbox expects W,S,E,N, got \"1,2,3,4,5\""},
      // No blanks are trimmed.
      {{"--bbox", "1, 2,3,4"}, "--bbox component \" 2\" is not a number"},
      {{"--bbox", "1,inf,3,4"}, "--bbox components must be finite"},
      {{"--bbox", "inf,x,1,2"}, "--bbox component \"x\" is not a number"},
      {{"--bbox", "nan,1,2,y"}, "--bbox component \"y\" is not a number"},
      {{"--bbox", "-inf,1,nan,2"}, "--bbox components must be finite"},
      {{"--bbox", "5,50,5,40"}, "--bbox south 50 is not below north 40"},
      {{"--bbox", "5,40,5,50"}, "--bbox west 5 is not west of east 5" + antimeridian},
      {{"--bbox", "2.5,40,-1e3,50"}, "--bbox west 2.5 is not west of east -1000" + antimeridian},
      {{"--bbox", "0,-91,15,55"}, "--bbox latitudes must lie inside [-90, 90]"},
      {{"--bbox", "0,45,180,55"}, "--bbox longitudes must lie inside [-180, 180)"},
      {{"--bbox", "-181,45,200,95"}, "--bbox latitudes must lie inside [-90, 90]"},
      {{"--out", "--limit"}, ""},
      {{"--out"}, "--out needs a value"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(parse_error(args), text) << args[0] << " " << args.back();

  // The first "--limit" is consumed as the value of "--out", and the second is read as the option
  // with the value 3. The later "--out b" then replaces the earlier path, so for a repeated option
  // the last value stands.
  auto o = op::parse_opera_options(std::vector<std::string>{"--out", "--limit", "--limit", "+3", "--out", "b", "--bbox",
                                                            "0,45,15,55", "--window-seconds", "+300"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->out->native(), "b");
  EXPECT_EQ(*o->limit, 3u);
  EXPECT_EQ(*o->window_seconds, 300);
  EXPECT_EQ(o->bbox->west, 0);
  EXPECT_EQ(o->bbox->north, 55);
  // The grid command takes the name of the limit option as its out path.
  auto g = op::parse_opera_options(std::vector<std::string>{"--out", "--limit"});
  EXPECT_EQ(g->out->native(), "--limit");
  // An option that was not given stays empty, which is distinct from a limit of 0, a value the
  // table above accepts.
  EXPECT_FALSE(g->limit);
}

TEST(OperaCoverage, QueryAndDocument) {
  // The interval's colons and slash must reach the query percent-encoded: "19:00:00Z/2026" becomes
  // "19%3A00%3A00Z%2F2026".
  auto q = op::build_opera_coverage_query("2026-08-12T19:00:00Z/2026-08-12T19:10:00Z");
  ASSERT_TRUE(q);
  // Only the end of the address is compared, which leaves the host part open.
  EXPECT_TRUE(
      q->ends_with("/eu-eumetnet-weather-radar/collections/observations/locations/0-20010-0-OPERA"
                   "?datetime=2026-08-12T19%3A00%3A00Z%2F2026-08-12T19%3A10%3A00Z&f=CoverageJSON"
                   "&standard_name=DBZH&format=ODIM&method=comp"))
      << *q;
  // An empty range, a blank, a plus sign and an ampersand are refused instead of being encoded.
  // Left raw, the ampersand would end the datetime value and begin another query parameter.
  for (const std::string bad : {"", "2026 08", "a+b", "x&y"})
    EXPECT_EQ(op::build_opera_coverage_query(bad).error().text,
              "download client error: invalid EUMETNET datetime range '" + bad + "'");

  // The numbers mix integer and decimal spellings on purpose: xscale is 1000, yscale is 1000.0 and
  // LR_lat is 32. The fields read as floating point take either form, while the sizes must be
  // written as unsigned integers.
  const std::string meta =
      R"("metocean:radar_meta":{"projdef":"+proj=laea","xsize":3800,"ysize":4400,"xscale":1000,"yscale":1000.0,)"
      R"("LL_lon":-10.4,"LL_lat":31.7,"UL_lon":-39.5,"UL_lat":67.0,"UR_lon":57.8,"UR_lat":67.6,"LR_lon":29.4,"LR_lat":32})";
  // Of these seven entries three are kept: the first and "d.h5", which state no type but end in
  // ".h5", and "b/x", which has the ODIM type without that ending. The HTML page, the numeric
  // href, the entry without an href and the bare string are passed over without failing the
  // document.
  const std::string links = R"("links":[{"href":"a/OPERA@20260812T1900@0.h5","length":12},)"
                            R"({"href":"b/x","type":"application/x-odim","title":"t","length":12.5},)"
                            R"({"href":"c.html","type":"text/html"},{"href":7,"type":"application/x-odim"},)"
                            R"({"type":"application/x-odim"},{"href":"d.h5","length":-1},"e.h5"])";
  // White space after the closing brace is accepted here, while the text "{} x" further down is
  // refused.
  auto doc = op::read_coverage_document("{" + links + "," + meta + "}\r\n\t ");
  ASSERT_TRUE(doc) << doc.error().text;
  // The size must hold before the links are indexed, so a mismatch ends the test at this point.
  ASSERT_EQ(doc->links.size(), 3u);
  EXPECT_EQ(doc->links[0].href, "a/OPERA@20260812T1900@0.h5");
  EXPECT_EQ(doc->links[0].length, 12u);
  EXPECT_EQ(doc->links[1].href, "b/x");
  EXPECT_EQ(doc->links[1].title, "t");
  // Lengths of 12.5 and -1 are not unsigned counts. The link is kept and its length is left empty,
  // not rounded or set to zero.
  EXPECT_FALSE(doc->links[1].length);
  EXPECT_FALSE(doc->links[2].length);
  ASSERT_TRUE(doc->radar_meta);
  EXPECT_EQ(doc->radar_meta->xsize, 3800u);
  EXPECT_EQ(doc->radar_meta->xscale, 1000.0);
  EXPECT_EQ(doc->radar_meta->LR_lat, 32.0);

  // Valid JSON that is not an object gives an empty document, not an error.
  auto empty = op::read_coverage_document("[1,2]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->links.empty());
  EXPECT_FALSE(empty->radar_meta);
  // The radar metadata is optional as a whole. Once the member is present, though, the refusals
  // below show that an incomplete one fails the document.
  auto no_meta = op::read_coverage_document("{" + links + "}");
  ASSERT_TRUE(no_meta);
  EXPECT_EQ(no_meta->links.size(), 3u);
  EXPECT_FALSE(no_meta->radar_meta);

  // Builds a full document with one piece of the metadata exchanged. If the piece is not found,
  // std::string::replace throws for the position npos, so a mistyped pattern cannot pass as an
  // unchanged document.
  const auto replaced = [&](std::string from, std::string to) {
    std::string m = meta;
    m.replace(m.find(from), from.size(), to);
    return "{" + links + "," + m + "}";
  };
  // A size written as 3800.0 is refused although its value is whole, because the field must be an
  // unsigned integer in the text. An empty object and an array in place of the metadata both
  // report projdef.
  const std::vector<std::pair<std::string, std::string>> refusals{
      {replaced(R"(,"LR_lat":32)", ""), "missing numeric JSON field LR_lat"},
      {replaced(R"("xsize":3800)", R"("xsize":3800.0)"), "missing unsigned JSON field xsize"},
      {replaced(R"("ysize":4400)", R"("ysize":-1)"), "missing unsigned JSON field ysize"},
      {replaced(R"("projdef":"+proj=laea")", R"("projdef":1)"), "missing string JSON field projdef"},
      {replaced(R"("UL_lon":-39.5)", R"("UL_lon":"-39.5")"), "missing numeric JSON field UL_lon"},
      {R"({"metocean:radar_meta":{}})", "missing string JSON field projdef"},
      {R"({"metocean:radar_meta":[]})", "missing string JSON field projdef"},
  };
  for (const auto& [text, message] : refusals)
    EXPECT_EQ(op::read_coverage_document(text).error().text, "ODIM HDF5 error: " + message);
  // The four inputs are text after the document, a document cut short, no text at all, and a byte
  // that is not UTF-8. Only the start of the message is compared, since the reason that follows
  // differs from case to case.
  for (const std::string bad : {"{} x", "{\"links\":[", "", "\xff"}) {
    auto r = op::read_coverage_document(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text.starts_with("ODIM HDF5 error: invalid EUMETNET CoverageJSON: ")) << r.error().text;
  }
}

TEST(OperaCoverage, FrameUrlsOutsideTheStoreAreRefusedWithoutARequest) {
  const std::string prefix = op::opera_objects_prefix();
  // The first address lies under the prefix but has the wrong ending. The third drops the prefix's
  // last character and goes on with "-other", so it would pass a comparison that left that
  // character out.
  for (const std::string& url :
       {prefix + "OPERA@20260812T1900@0.h5.tmp", std::string("https://elsewhere.example/OPERA@x.h5"),
        prefix.substr(0, prefix.size() - 1) + "-other/OPERA@20260812T1900@0.h5"}) {
    EXPECT_EQ(op::parse_opera_frame_url(url).error().text,
              "download client error: invalid EUMETNET OPERA ODIM URL '" + url + "'");
  }
  // A dot segment of the path, however written, is refused before the prefix
  // test; dots inside a name, in the query or in the fragment are not
  // segments.
  const struct {
    std::string url;
    // The expected answer of url_path_has_dot_segment, which judges the path alone. A false here
    // does not say that the address is a valid frame.
    bool dot_segment;
  } paths[] = {
      {prefix + "../secret/OPERA@20260812T1900@0.h5", true},
      {prefix + "a/./OPERA@20260812T1900@0.h5", true},
      {prefix + "%2e%2E/OPERA@20260812T1900@0.h5", true},
      {prefix + "%2E/OPERA@20260812T1900@0.h5", true},
      {prefix + "x%2F..%2fOPERA@20260812T1900@0.h5", true},
      {prefix + "x\\..\\OPERA@20260812T1900@0.h5", true},
      {prefix + "..", true},
      {prefix + ".../OPERA@20260812T1900@0.h5", false},
      {prefix + "..a/OPERA@20260812T1900@0.h5", false},
      {prefix + "%2e%2ea/OPERA@20260812T1900@0.h5", false},
      {prefix + "OPERA@20260812T1900@0.h5?x=/../y", false},
      {prefix + "OPERA@20260812T1900@0.h5#/../y", false},
      {prefix + "%2/OPERA@20260812T1900@0.h5", false},
  };
  for (const auto& p : paths) {
    // Percent escapes are decoded before the path is split, and an escaped slash or a backslash
    // separates segments too: "x%2F..%2fOPERA" contains the segment "..". By contrast "%2e%2ea"
    // decodes to the name "..a", and the incomplete escape "%2" forms no dot.
    EXPECT_EQ(op::url_path_has_dot_segment(p.url), p.dot_segment) << p.url;
    // The row that is just the prefix and ".." has no ".h5" ending, so it is checked through the
    // predicate alone.
    if (p.dot_segment && p.url.ends_with(".h5")) {
      // The refused address is printed in escaped form, so the expected text passes through the
      // same function; the row with backslashes needs this.
      EXPECT_EQ(op::parse_opera_frame_url(p.url).error().text,
                "download client error: invalid EUMETNET OPERA ODIM URL '" + base::debug_escape(p.url) + "'");
    }
  }
  // Control characters of a refused link never reach the terminal raw.
  EXPECT_EQ(op::parse_opera_frame_url("https://elsewhere.example/\x1b[2J.h5").error().text,
            "download client error: invalid EUMETNET OPERA ODIM URL 'https://elsewhere.example/\\u{1b}[2J.h5'");
}

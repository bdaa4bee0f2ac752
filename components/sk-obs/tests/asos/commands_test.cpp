// The four commands of sk_asos in process: stations and fetch against the
// loopback stand-in of the IEM archive (plain HTTP), decode and verify on
// files, with every message of theirs.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "json/value.hpp"
#include "net_testing/https_server.hpp"
#include "sk_obs/asos/archive.hpp"
#include "sk_obs/asos/commands.hpp"
#include "sk_obs/asos/station_table.hpp"
#include "sk_obs/asos/surface_record.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"

namespace asos_commands_test {

namespace a = sk_obs::asos;
namespace fs = std::filesystem;

// Runs one command in process and returns the stream that matters: output on status 0, error text
// otherwise. The other stream must be empty, so a success that also writes a warning fails the
// test.
std::string run(const std::vector<std::string>& args) {
  const auto o = a::asos_main(args);
  EXPECT_TRUE(o.status == 0 ? o.err.empty() : o.out.empty()) << args[0];
  return o.status == 0 ? o.out : o.err;
}

// The full error text as the command prints it, with the program name in front and a line feed
// behind.
std::string failure(const std::string& message) { return "sk_asos: " + message + "\n"; }

// A text that does not parse marks the test as failed and yields an empty value, so the lookups
// that follow still run.
json::Value record(const std::string& out) {
  auto v = json::parse_value(out);
  EXPECT_TRUE(v) << out;
  return v ? std::move(*v) : json::Value();
}

// An absent key and a member that is not a string both give "", so comparing with "" does not
// prove that the key is there.
std::string str(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : "";
}

// Gives 0 for an absent key or a member that is not an unsigned number, so an expected 0 does not
// prove the key is there either.
std::uint64_t num(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->as_u64() ? *m->as_u64() : 0;
}

// Gives each test its own server and folder. The server is declared after the folder it works in,
// so it is destroyed first, while that folder still exists.
class AsosArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a proxy set in the environment the client could send the loopback requests there, and
    // the server would not see them.
    for (const char* v : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      ::unsetenv(v);
    server_ = std::make_unique<net_testing::HttpsServer>(test_support::data_path("asos"), dir_ / "server", true);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a
    // server that is not up.
    ASSERT_TRUE(server_->running());
  }
  std::vector<std::string> iem_requests() const {
    std::vector<std::string> out;
    // Cuts the last word off each logged line and keeps the request target. A line without a space
    // is kept whole, as substr then gets npos.
    for (auto& line : server_->requests()) out.push_back(line.substr(0, line.rfind(' ')));
    return out;
  }
  std::string origin() const { return server_->origin(); }

  test_support::TempDir dir_{"asos-cmd"};
  std::unique_ptr<net_testing::HttpsServer> server_;
};

TEST_F(AsosArchive, StationsFreezesTheNetworks) {
  const std::string out = (dir_ / "t.json").string();
  // The list mixes lower case, blanks, a tab, an empty entry and a repeated network. It must come
  // down to two requests in the order first named, and the slashes at the end of the archive URL
  // must go.
  const auto rec = record(
      run({"stations", "--networks", "ia_asos, IA_ASOS \t,,il_asos", "--archive", origin() + "///", "--out", out}));
  EXPECT_EQ(iem_requests(),
            (std::vector<std::string>{"/geojson/network/IA_ASOS.geojson", "/geojson/network/IL_ASOS.geojson"}));
  const auto table = a::read_station_table(out);
  ASSERT_TRUE(table) << table.error().text;
  EXPECT_EQ(table->archive, origin());
  EXPECT_EQ(table->networks, (std::vector<std::string>{"IA_ASOS", "IL_ASOS"}));
  std::vector<std::string> ids;
  for (const auto& s : table->stations)
    ids.push_back(s.station_id + " " + s.network + " " + std::to_string(s.longitude));
  // The order is by station identifier across networks: KWRP of Iowa comes after the two Illinois
  // stations. std::to_string prints six decimals, which is why -95.05 shows as -95.050000.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"K0CO IA_ASOS -95.050000", "KAMW IA_ASOS -93.621700", "KCID IA_ASOS -91.710800",
                                      "KDAT IA_ASOS -180.000000", "KDSM IA_ASOS -93.653100", "KMDW IL_ASOS -87.752400",
                                      "KORD IL_ASOS -87.932200", "KWRP IA_ASOS -170.000000"}));
  // A quote, a backslash and a tab in a name have to survive being written to the table and read
  // back.
  EXPECT_EQ(table->stations[1].name, "AMES \"MUNI\" \\ A\tB");
  EXPECT_EQ(table->stations[3].state, "");
  EXPECT_EQ(str(rec, "schema"), "nimbra-obs.asos-stations.v1");
  EXPECT_EQ(str(rec, "path"), out);
  EXPECT_EQ(num(rec, "stations"), 8u);
  // The printed digest must be the one stored in the table, as later commands check the table
  // against it.
  EXPECT_EQ(str(rec, "content_sha256"), table->content_sha256);
  const std::string text = test_support::read_text(out);
  EXPECT_TRUE(text.ends_with("\n}\n"));

  // The box keeps its edges and does not wrap: 180 is stored as -180.
  const auto boxed = [&](const std::string& box) {
    const auto r =
        record(run({"stations", "--networks", "IA_ASOS", "--archive", origin(), "--bbox", box, "--out", out}));
    std::string ids;
    const auto frozen = a::read_station_table(out);
    for (const auto& s : frozen->stations) ids += s.station_id + " ";
    return ids;
  };
  // KDAT at -180 and KWRP at -170 lie on the west and east edges, so both must be kept.
  EXPECT_EQ(boxed("-180,-17.75,-170,-16.5"), "KDAT KWRP ");
  // K0CO at -95.05 and KAMW at -93.6217 lie on the edges and KDSM lies between them, while KCID at
  // -91.7108 is outside.
  EXPECT_EQ(boxed("-95.05,40.1,-93.6217,41.99"), "K0CO KAMW KDSM ");
}

TEST_F(AsosArchive, StationsRefusals) {
  const std::string out = (dir_ / "t.json").string();
  const std::string root = origin();
  // Extra arguments go to the end, so a test can repeat an option; the --out case below relies on
  // the last one given being used.
  const auto stations = [&](const std::string& networks, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"stations", "--networks", networks, "--archive", root, "--out", out};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  };
  EXPECT_EQ(stations(",,"), failure("--networks named no network"));
  // The first name is good and the second is not. The request check below shows that all names are
  // tested before the first one is fetched.
  EXPECT_EQ(
      stations("IA_ASOS,IA-ASOS"),
      failure("network \"IA-ASOS\" may carry only letters, digits and '_'; it is concatenated into an archive URL"));
  EXPECT_EQ(stations("IA_ASOS", {"--out", dir_.path().string()}),
            failure("--out " + dir_.path().string() + " is a directory; give the file path"));
  EXPECT_EQ(run({"stations", "--networks", "IA_ASOS"}), failure("--out is required"));
  // None of the refusals so far may have reached the archive.
  EXPECT_TRUE(iem_requests().empty());
  EXPECT_EQ(stations("BROKEN_ASOS"),
            failure("BROKEN_ASOS metadata is not JSON: EOF while parsing a list at line 2 column 0"));
  EXPECT_EQ(stations("NOFEAT_ASOS"), failure("NOFEAT_ASOS metadata carries no feature list"));
  EXPECT_EQ(stations("XX_ASOS"),
            failure("IEM network metadata: GET " + root + "/geojson/network/XX_ASOS.geojson failed: http status: 404"));
  // An empty network and a box that excludes every station end in the same refusal, since both
  // leave no rows.
  const std::string nothing = failure(
      "no station survived; a frozen table with no stations would score every arm on nothing and report a "
      "clean zero");
  EXPECT_EQ(stations("EMPTY_ASOS"), nothing);
  EXPECT_EQ(stations("IA_ASOS", {"--bbox", "0,0,1,1"}), nothing);
  EXPECT_FALSE(fs::exists(out));
  // A failure of the second network stops the command: no table.
  EXPECT_EQ(stations("IA_ASOS,XX_ASOS").substr(0, 40), failure("IEM network metadata: GET " + root).substr(0, 40));
  EXPECT_FALSE(fs::exists(out));
  // A path under /iem-fault/ makes the server answer with the named fault. The command sees an
  // ordinary archive root and appends its usual path to it.
  EXPECT_EQ(run({"stations", "--networks", "IA_ASOS", "--archive", root + "/iem-fault/non-utf8", "--out", out}),
            failure("IEM network metadata: " + root +
                    "/iem-fault/non-utf8/geojson/network/IA_ASOS.geojson is not UTF-8: invalid utf-8 sequence of 1 "
                    "bytes from index 7"));
}

// A table of the listed stations as `stations` would freeze it.
std::string write_table(const test_support::TempDir& dir, const std::vector<std::string>& ids) {
  // Filled by position. The digest stays empty until the rows are in place, because it is computed
  // from them.
  a::StationTable t{std::string(a::kStationsSchema), "READY", "x", {"IA_ASOS"}, "2026-08-04T00:00:00", "", {}};
  for (const auto& id : ids) t.stations.push_back(a::Station{id, "", 41, -93, 300, "IA_ASOS", "IA"});
  // fetch and decode read this table back, and a digest that does not match its rows is refused as
  // an edited table.
  t.content_sha256 = a::hash_station_rows(t.stations);
  // The file name comes from the number of stations, so two tables of equal length in one folder
  // would overwrite each other; the tests here use different lengths.
  return dir.write("table-" + std::to_string(ids.size()) + ".json", a::render_station_table(t) + "\n").string();
}

TEST_F(AsosArchive, FetchJoinsTheChunks) {
  const std::string table = write_table(dir_, {"K0CO", "KAMW", "KCID", "KDAT", "KDSM", "KMDW", "KORD", "KWRP"});
  const std::string out = (dir_ / "w.csv").string();
  // Gives the start in compact form and the end with dashes and a Z, so both spellings are
  // covered. A pause of 0 keeps the test from waiting between requests.
  const auto fetch = [&](const std::string& archive, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"fetch", "--stations",           table,   "--start", "20260804T000000",
                                  "--end", "2026-08-04T23:59:30Z", "--out", out,       "--archive",
                                  archive, "--request-pause-ms",   "0"};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  };
  // Eight stations at three per request make chunks of 3, 3 and 2, hence the three requests
  // expected below.
  const auto rec = record(fetch(origin(), {"--stations-per-request", "3"}));
  const std::string csv = test_support::read_text(out);
  const std::string archive = test_support::read_text(test_support::data_path("asos/iem/asos.csv"));
  // Equal sizes also show that the header was kept once and not repeated for each chunk.
  EXPECT_EQ(csv.size(), archive.size());  // every row of the archive, grouped by chunk
  EXPECT_EQ(num(rec, "requests"), 3u);
  EXPECT_EQ(num(rec, "stations_requested"), 8u);
  EXPECT_EQ(num(rec, "stations_per_request"), 3u);
  EXPECT_EQ(num(rec, "rows"), 450u);
  EXPECT_EQ(num(rec, "bytes"), csv.size());
  // The digest must be that of the joined file as it stands on disk, not of any single answer.
  EXPECT_EQ(str(rec, "sha256"), base::sha256::hex(csv));
  EXPECT_EQ(str(rec, "start"), "2026-08-04T00:00:00");
  EXPECT_EQ(str(rec, "end"), "2026-08-04T23:59:30");
  EXPECT_EQ(str(rec, "url"), *(*rec.find("request_urls")->as_array())[0].as_string());
  // The url member is the first of the request URLs, so it names the first three stations only.
  // The end goes out as 23:59, although the record keeps its 30 seconds.
  EXPECT_EQ(str(rec, "url"),
            origin() +
                "/cgi-bin/request/asos.py?station=K0CO&station=KAMW&station=KCID&data=tmpf&data=dwpf&data=drct&"
                "data=sknt&data=gust&data=alti&data=mslp&data=p01i&year1=2026&month1=8&day1=4&hour1=0&minute1=0&"
                "year2=2026&month2=8&day2=4&hour2=23&minute2=59&tz=Etc%2FUTC&format=onlycomma&latlon=yes&elev=yes&"
                "missing=empty&trace=T&report_type=3&report_type=4");
  // CR LF ends, blank lines and no final line feed give the same file.
  const auto crlf = record(fetch(origin() + "/iem-fault/crlf", {"--stations-per-request", "3"}));
  // The file is rewritten by the second fetch, so this compares the normalised text with the one
  // read earlier.
  EXPECT_EQ(test_support::read_text(out), csv);
  EXPECT_EQ(str(crlf, "sha256"), str(rec, "sha256"));
  // One request when the chunk is larger than the table.
  const auto one = record(fetch(origin(), {"--stations-per-request", "400"}));
  // A chunk size of 400 for eight stations must give one full request and no empty ones.
  EXPECT_EQ(num(one, "requests"), 1u);
  EXPECT_EQ(rec.find("request_urls")->as_array()->size(), 3u);

  // Identifiers are percent-encoded; the seconds of the end are not sent.
  const std::string odd = write_table(dir_, {"A B+/%\xC3\xA9"});
  // Start and end are the same instant, which is accepted: the answer has no rows.
  const auto r = record(run({"fetch", "--stations", odd, "--start", "2026-08-04T20:00:30", "--end",
                             "2026-08-04T20:00:30", "--out", out, "--archive", origin(), "--request-pause-ms", "0"}));
  EXPECT_NE(str(r, "url").find("?station=A%20B%2B%2F%25%C3%A9&data=tmpf&"), std::string::npos);
  EXPECT_NE(str(r, "url").find("&year1=2026&month1=8&day1=4&hour1=20&minute1=0&year2=2026&month2=8&day2=4&hour2=20&"
                               "minute2=0&tz="),
            std::string::npos);
  EXPECT_EQ(num(r, "rows"), 0u);
  // With no rows the file still holds the header line and its line feed.
  EXPECT_EQ(test_support::read_text(out), archive.substr(0, archive.find('\n') + 1));
}

TEST_F(AsosArchive, FetchRefusals) {
  const std::string table = write_table(dir_, {"K0CO", "KAMW", "KCID", "KDAT", "KDSM"});
  const std::string out = (dir_ / "w.csv").string();
  // A marker that must still be there at the end: a refused fetch may not touch an earlier file.
  test_support::write_text(out, "previous\n");
  // The fault name becomes part of the archive root, and the chunk size decides how many requests
  // are made before a fault can strike.
  const auto fetch = [&](const std::string& faults, std::string chunk = "1") {
    return run({"fetch", "--stations", table, "--start", "2026-08-04T00:00:00", "--end", "2026-08-04T01:00:00", "--out",
                out, "--archive", origin() + "/iem-fault/" + faults, "--request-pause-ms", "0",
                "--stations-per-request", chunk});
  };
  // Builds the URL that an error message must quote. The stations argument brings its own trailing
  // ampersand, so it can name any chunk.
  const auto url = [&](const std::string& faults, const std::string& stations) {
    return origin() + "/iem-fault/" + faults + "/cgi-bin/request/asos.py?" + stations +
           "data=tmpf&data=dwpf&data=drct&data=sknt&data=gust&data=alti&data=mslp&data=p01i&year1=2026&month1=8&"
           "day1=4&hour1=0&minute1=0&year2=2026&month2=8&day2=4&hour2=1&minute2=0&tz=Etc%2FUTC&format=onlycomma&"
           "latlon=yes&elev=yes&missing=empty&trace=T&report_type=3&report_type=4";
  };
  const std::string w = "IEM ASOS window: ";
  // All five stations, as they appear when the chunk size is 5 and a single request is made.
  const std::string first = "station=K0CO&station=KAMW&station=KCID&station=KDAT&station=KDSM&";
  // Each pair is a fault and the exact message. Failures of the transfer or the body quote the
  // URL, while an answer that is no ASOS CSV quotes its first line instead, with a byte order mark
  // shown escaped.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"status-414", w + "GET " + url("status-414", first) + " failed: http status: 414"},
      {"status-429", w + "GET " + url("status-429", first) + " failed: http status: 429"},
      {"status-404", w + "GET " + url("status-404", first) + " failed: http status: 404"},
      {"status-204", w + url("status-204", first) + " answered with an empty body"},
      {"status-302", w + "GET " + url("status-302", first) + " answered HTTP 302"},
      {"redirect-loop", w + "GET " + url("redirect-loop", first) + " failed: too many redirects"},
      {"empty", w + url("empty", first) + " answered with an empty body"},
      {"non-utf8", w + url("non-utf8", first) + " is not UTF-8: invalid utf-8 sequence of 1 bytes from index 7"},
      {"oversize",
       w + "reading " + url("oversize", first) + " failed: the response body is larger than request limit: 268435456"},
      {"html",
       "the archive did not answer with an ASOS CSV: its first line is \"<html><body><h1>Service "
       "Unavailable</h1></body></html>\""},
      {"bom",
       "the archive did not answer with an ASOS CSV: its first line is \"\\u{feff}station,valid,lon,lat,"
       "elevation,tmpf,dwpf,drct,sknt,gust,alti,mslp,p01i\""},
  };
  // A chunk size of 5 puts the whole table in one request, so the messages name all stations and
  // the fault strikes at once.
  for (const auto& [faults, message] : cases) EXPECT_EQ(fetch(faults, "5"), failure(message)) << faults;
  // Later chunks: their header must equal the first byte for byte.
  const std::string header = "station,valid,lon,lat,elevation,tmpf,dwpf,drct,sknt,gust,alti,mslp,p01i";
  // Five stations at two per request make three chunks. The fault starts with the second, so the
  // first header is good and becomes the one to compare with.
  EXPECT_EQ(fetch("from-2+header-extra", "2"),
            failure("the archive answered chunk 2 with a different CSV header (\"" + header +
                    ",extra\"); concatenating columns that do not line up would shift every field"));
  // A single blank at the end of the header is enough for a refusal; nothing is trimmed before the
  // comparison.
  EXPECT_EQ(fetch("from-2+header-space", "2"),
            failure("the archive answered chunk 2 with a different CSV header (\"" + header +
                    " \"); concatenating columns that do not line up would shift every field"));
  // Only the first 50 characters are compared, which covers the chunk number but not the quoted
  // header.
  EXPECT_EQ(fetch("from-2+data-reordered", "2").substr(0, 50),
            failure("the archive answered chunk 2 with a different CSV header").substr(0, 50));
  // A failure in chunk 3 of 5: nothing is written.
  EXPECT_EQ(fetch("from-3+status-500", "1"),
            failure(w + "GET " + url("from-3+status-500", "station=KCID&") + " failed: http status: 500"));
  // Two chunks had arrived when the third failed, so this shows that the rows are not written as
  // they come in.
  EXPECT_EQ(test_support::read_text(out), "previous\n");

  const std::string empty = write_table(dir_, {});
  // Taken before the call so that the comparison below can show that an empty table causes no
  // request.
  const auto before = server_->requests().size();
  EXPECT_EQ(run({"fetch", "--stations", empty, "--start", "2026-08-04T00:00:00", "--end", "2026-08-04T00:00:00",
                 "--out", out, "--archive", origin()}),
            failure("the frozen station table is empty; there is no bounded window to request"));
  EXPECT_EQ(server_->requests().size(), before);
  // The table is empty here too, yet the missing option is what gets reported: required options
  // are checked first.
  EXPECT_EQ(run({"fetch", "--stations", empty, "--start", "2026-08-04T00:00:00", "--out", out}),
            failure("--end is required"));
  EXPECT_EQ(run({"fetch", "--stations", empty, "--start", "2026-08-04T00:00:00", "--end", "2026-08-04T00:00:00"}),
            failure("--out is required"));
  EXPECT_EQ(test_support::read_text(out), "previous\n");

  // A missing parent directory of --out is not created.
  const std::string nodir = (dir_ / "nodir" / "e.csv").string();
  // The archive answers normally here, so the refusal comes from writing the file.
  EXPECT_EQ(run({"fetch", "--stations", table, "--start", "2026-08-04T00:00:00", "--end", "2026-08-04T01:00:00",
                 "--out", nodir, "--archive", origin(), "--request-pause-ms", "0"}),
            failure("cannot write " + nodir + ": No such file or directory (os error 2)"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nodir"));
}

// Every command writes its file into a folder that is already there: a
// missing folder, or a file where the folder goes, refuses the write with
// "cannot write PATH: " and the system's reason, and nothing is made.
TEST_F(AsosArchive, OutputsAreNeverGivenNewFolders) {
  const std::string table = write_table(dir_, {"KAMW", "KCID", "KDSM"});
  const std::string blocker = dir_.write("afile", "x").string();
  // Builds a command line that would succeed with a good --out, so the destination is the one
  // thing that can fail.
  const auto command = [&](const std::string& name, const std::string& out) -> std::vector<std::string> {
    if (name == "stations") return {"stations", "--networks", "IA_ASOS", "--archive", origin(), "--out", out};
    if (name == "fetch")
      return {"fetch", "--stations", table,       "--start", "2026-08-04T00:00:00", "--end", "2026-08-04T01:00:00",
              "--out", out,          "--archive", origin(),  "--request-pause-ms",  "0"};
    return {"decode",
            "--stations",
            test_support::data_path("asos/stations.json").string(),
            "--obs",
            test_support::data_path("asos/window.csv").string(),
            "--out",
            out,
            "--start",
            "2026-08-04T06:00:00",
            "--end",
            "2026-08-04T07:00:00"};
  };
  // One missing folder, two missing levels, and a plain file used as a folder. The last gives a
  // different system reason, so the code is kept next to the path.
  const struct {
    std::string out;
    int code;
  } places[] = {{(dir_ / "nodir" / "x.json").string(), ENOENT},
                {(dir_ / "nodir" / "deeper" / "x.json").string(), ENOENT},
                {blocker + "/x.json", ENOTDIR}};
  // Three commands and three places make nine runs, each named in the trace if it fails.
  for (const std::string name : {"stations", "fetch", "decode"}) {
    for (const auto& p : places) {
      SCOPED_TRACE(name + " --out " + p.out);
      EXPECT_EQ(run(command(name, p.out)), failure("cannot write " + p.out + ": " + base::fs::os_error_text(p.code)));
      EXPECT_FALSE(fs::exists(dir_ / "nodir"));
      // The file in the way must keep its content and not be replaced by a folder.
      EXPECT_EQ(test_support::read_text(blocker), "x");
    }
  }
}

// ------------------------------------------------------------------ decode
// ------------------------------------------------------------------ decode

class AsosFiles : public ::testing::Test {
 protected:
  std::string table_ = test_support::data_path("asos/stations.json").string();
  std::string csv_ = test_support::data_path("asos/window.csv").string();
  test_support::TempDir dir_{"asos-files"};
  // Built from dir_, so it has to be declared after it: members are initialised in the order of
  // declaration.
  std::string out_ = (dir_ / "surface.json").string();

  // Runs a decode that succeeds as it stands. Extra arguments follow the defaults, so a test can
  // override one, such as --end or --out, by giving it again.
  std::string decode(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"decode",
                                  "--stations",
                                  table_,
                                  "--obs",
                                  csv_,
                                  "--out",
                                  out_,
                                  "--start",
                                  "2026-08-04T06:00:00",
                                  "--end",
                                  "2026-08-04T07:00:00",
                                  "--min-report-rate",
                                  "0.5"};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
};

// Reads the written file back and holds it against the printed record, the source CSV and the
// station table, so the three must agree.
TEST_F(AsosFiles, DecodeWritesTheRecordItDescribes) {
  const auto rec = record(decode());
  const std::string text = test_support::read_text(out_);
  ASSERT_TRUE(text.ends_with("}\n"));
  const auto file = a::parse_surface_record(text);
  ASSERT_TRUE(file) << file.error().message();
  // The record names its source by absolute path, which lets verify find it later from any working
  // directory.
  EXPECT_EQ(file->provenance.uri, fs::canonical(csv_).string());
  EXPECT_EQ(file->provenance.sha256, base::sha256::hex(test_support::read_text(csv_)));  // CR LF included
  // Ties the record to the exact station table it was decoded with.
  EXPECT_EQ(file->station_table_sha256, a::read_station_table(table_)->content_sha256);
  // 600 and 0.05 were not given on the command line, so they are defaults; 0.5 is the value that
  // the helper passes.
  EXPECT_EQ(file->match_seconds, 600);
  EXPECT_EQ(file->max_screen_rate, 0.05);
  EXPECT_EQ(file->min_report_rate, 0.5);
  EXPECT_EQ(num(rec, "valid_times"), file->valid_times.size());
  EXPECT_EQ(num(rec, "stations"), file->stations.size());
  EXPECT_EQ(num(rec, "reports"), file->reports.size());
  EXPECT_EQ(str(*rec.find("provenance"), "sha256"), file->provenance.sha256);
  EXPECT_EQ(str(rec, "path"), out_);
  EXPECT_EQ(file->reports.size(), 4u);
  EXPECT_EQ(file->stations.size(), 3u);  // KAMW, KCID and KDSM; K0CO never reported
  // Twice: the files differ only in fetched_at.
  auto again = a::parse_surface_record(test_support::read_text(out_));
  (void)decode();
  auto second = a::parse_surface_record(test_support::read_text(out_));
  // The fetch time is copied across so that the whole-record comparison below covers all the other
  // fields.
  again->provenance.fetched_at = second->provenance.fetched_at;
  EXPECT_EQ(*again, *second);
  // Defaults, and a relative --obs made absolute.
  const auto rel = fs::relative(csv_, fs::current_path()).string();
  (void)run({"decode", "--stations", table_, "--obs", rel, "--out", out_, "--start", "2026-08-04T06:00:00", "--end",
             "2026-08-04T07:00:00", "--min-report-rate", "0"});
  // This run leaves out the matching and screening options, and the record must state the values
  // used all the same.
  const auto defaults = a::parse_surface_record(test_support::read_text(out_));
  EXPECT_EQ(defaults->provenance.uri, fs::canonical(csv_).string());
  EXPECT_EQ(defaults->match_seconds, 600);
  EXPECT_EQ(defaults->max_screen_rate, 0.05);
}

TEST_F(AsosFiles, DecodeRefusals) {
  // A marker, as in the fetch test: the refusals below must leave it in place.
  test_support::write_text(out_, "previous\n");
  std::string edited = test_support::read_text(table_);
  // Changes one latitude but not the digest stored in the table, which is what an edit by hand
  // looks like. The new text has the same length, so the rest of the file stays as it was.
  edited.replace(edited.find("40.1"), 4, "40.2");
  const std::string bad_table = dir_.write("edited.json", edited).string();
  const std::string digest = a::read_station_table(table_)->content_sha256;
  // The cases add one option at a time and so fix the order of the checks: station table, its
  // digest, --obs, --out, then --start. In the last case the start is "x" too, yet the directory
  // is reported, so the destination is checked before the time is parsed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"decode"}, "--stations is required"},
      {{"decode", "--obs", csv_}, "--stations is required"},
      {{"decode", "--stations", bad_table},
       "station table " + bad_table + " has been edited since it was frozen: it states " + digest +
           ", its rows hash to " +
           a::hash_station_rows(std::vector{a::Station{"K0CO", "", 40.2, -95.05, 320, "", ""},
                                            a::Station{"KAMW", "", 41.99, -93.62, 291, "", ""},
                                            a::Station{"KCID", "", 41.8847, -91.7108, 264.6, "", ""},
                                            a::Station{"KDSM", "", 41.534, -93.6531, 291.7, "", ""}})},
      {{"decode", "--stations", table_}, "--obs is required (the CSV from `sk_asos fetch`)"},
      {{"decode", "--stations", table_, "--obs", csv_}, "--out is required"},
      {{"decode", "--stations", table_, "--obs", csv_, "--out", out_}, "--start is required"},
      {{"decode", "--stations", table_, "--obs", csv_, "--out", dir_.path().string(), "--start", "x"},
       "--out " + dir_.path().string() + " is a directory; give the file path"},
  };
  // The argument count is printed on a mismatch, as it tells most of the cases apart.
  for (const auto& [args, message] : cases) EXPECT_EQ(run(args), failure(message)) << args.size();
  const std::string missing = (dir_ / "missing.csv").string();
  const auto with_obs = [&](const std::string& obs) {
    return run({"decode", "--stations", table_, "--obs", obs, "--out", out_, "--start", "2026-08-04T06:00:00", "--end",
                "2026-08-04T07:00:00"});
  };
  EXPECT_EQ(with_obs(missing), failure("cannot read " + missing + ": No such file or directory (os error 2)"));
  const auto latin1 = test_support::data_path("asos/latin1.csv").string();
  EXPECT_EQ(with_obs(latin1), failure("cannot read " + latin1 + ": stream did not contain valid UTF-8"));
  EXPECT_EQ(with_obs(test_support::data_path("asos/bom.csv").string()),
            failure("the ASOS CSV header does not begin with 'station,': \"\\u{feff}\""));
  // A file of one blank and a line feed counts as empty, not as a bad header.
  EXPECT_EQ(with_obs(dir_.write("empty.csv", " \n").string()), failure("the ASOS CSV is empty"));
  // The comparison stops inside the first time, so the end of the window and whatever follows it
  // are not checked.
  EXPECT_EQ(decode({"--min-report-rate", "1", "--end", "2026-08-04T08:00:00"}).substr(0, 60),
            failure("no station cleared the screens for 2026-08-04T06:00:00 .. 2026-08-04T08:00:00").substr(0, 60));
  // A value whose seam conversion is not finite would be written as null,
  // which the record's reader refuses: the decode is refused instead, naming
  // the value, and the destination keeps what it held.
  const std::string header = "station,valid,lon,lat,tmpf,dwpf,sknt,mslp\n";
  const struct {
    std::string row;
    std::string named;
  } unwritable[] = {
      {"KDSM,2026-08-04 06:00,-93.6,41.5,70,-1e308,5,1012",
       "report of KDSM at 2026-08-04T06:00:00 holds dewpoint_2m -inf"},
      {"KDSM,2026-08-04 06:00,-93.6,41.5,70,60,5,1e307", "report of KDSM at 2026-08-04T06:00:00 holds mslp inf"},
  };
  // The report rate is set to 0 so that no station is screened out before the value test is
  // reached.
  for (const auto& c : unwritable) {
    const std::string obs = dir_.write("huge.csv", header + c.row + "\n").string();
    EXPECT_EQ(run({"decode", "--stations", table_, "--obs", obs, "--out", out_, "--start", "2026-08-04T06:00:00",
                   "--end", "2026-08-04T06:00:00", "--min-report-rate", "0"}),
              failure("the surface record's " + c.named +
                      "; a surface record cannot hold a value that is not finite, so it is not written"))
        << c.row;
  }
  // A refused decode leaves the destination as it was.
  EXPECT_EQ(test_support::read_text(out_), "previous\n");
  // The file empty.csv was written further up and now stands where a folder would have to be.
  const std::string blocked = (dir_ / "empty.csv" / "x.json").string();
  EXPECT_TRUE(
      decode({"--out", blocked}).starts_with("sk_asos: cannot write " + blocked + ": Not a directory (os error 20)"));
}

// Decodes files with very long lines under a memory limit far below their size, and checks that
// the outcome is still right.
TEST_F(AsosFiles, DecodeHoldsNoMoreOfALongLineThanAPiece) {
  // The file is read 4 MiB at a time and a line is held whole only up to
  // 65536 bytes: a longer one is checked as UTF-8 as it passes and dropped
  // at its end, however far that is, and the rows after it are read. Lines
  // of commas once held 16 bytes a comma.
  constexpr std::uint64_t kBound = 24 * test_support::kMiB;
  // Must equal the decoder's read size, or the cases below no longer put their bytes across a
  // piece's end.
  constexpr std::size_t kPiece = 4 << 20;
  const std::string head = "station,valid,tmpf\nKDSM,2026-08-04 06:53,70\n";
  // The four letters are taken off the count so that the line is exactly 64 MiB long.
  const std::string commas = "KDSM" + std::string((64 << 20) - 4, ',');
  // A euro sign (three bytes) across the first piece's end, then an invalid byte.
  std::string straddling = head + "KDSM," + std::string(kPiece - head.size() - 6, 'x') + "\xE2\x82\xAC";
  // The text before the euro sign is kPiece - 1 bytes: the head, five for "KDSM," and the filler.
  // So its first byte ends one piece and the other two begin the next. Another 4 MiB then keep the
  // line going through a second boundary.
  straddling += std::string(kPiece, 'x') + "\n";
  std::string invalid = straddling;
  // This lies 4096 bytes into the second piece, in the middle of a line that is already too long
  // to keep. It must be refused all the same.
  invalid[kPiece + 4096] = '\xFF';
  // A line of 65536 bytes across the first piece's end is read.
  const std::string row = "KDSM,2026-08-04 06:00,71,";
  // Line feeds fill the file up to 1000 bytes before the piece's end, so the row starts in one
  // piece and finishes in the next.
  std::string at_limit = head + std::string(kPiece - head.size() - 1000, '\n') + row;
  // Exactly 65536 bytes without the line feed, the longest line that is still held whole.
  at_limit += std::string(65536 - row.size(), 'x') + "\n";
  // The second case ends in the middle of its long line, with no line feed, so the end of the file
  // has to close that line.
  const struct {
    const char* name;
    std::string bytes;
    std::string outcome;  // a refusal, or empty for a record
  } cases[] = {
      {"commas.csv", head + commas + "\nKDSM,2026-08-04 06:00,71\n", ""},
      {"commas_at_end.csv", head + "KDSM,2026-08-04 06:00,71\n" + commas, ""},
      {"straddling.csv", straddling + "KDSM,2026-08-04 06:00,71\n", ""},
      {"invalid.csv", invalid, "stream did not contain valid UTF-8"},
      {"at_limit.csv", at_limit, ""},
  };
  for (const auto& c : cases) {
    const std::string obs = dir_.write(c.name, c.bytes).string();
    std::string got;
    // The decode runs inside the measurement, while the file is written before it, so the test's
    // own large strings are not part of the work measured.
    const auto held = test_support::measure_held(kBound, [&] {
      got = run({"decode", "--stations", table_, "--obs", obs, "--out", out_, "--start", "2026-08-04T06:00:00", "--end",
                 "2026-08-04T06:00:00", "--min-report-rate", "0"});
    });
    // A refused request means that the decoder asked for more than the limit, even if it then
    // recovered; the peak below covers the memory it did get.
    EXPECT_EQ(held.refused, 0u) << c.name << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << c.name;
    std::printf("%s (%zu bytes): peak held %llu bytes\n", c.name, c.bytes.size(),
                static_cast<unsigned long long>(held.peak));
    // An empty outcome expects a printed record. The UTF-8 refusal comes from reading and carries
    // the path in front, while any other message would stand alone.
    if (c.outcome.empty()) {
      EXPECT_TRUE(got.starts_with("{")) << c.name << ": " << got.substr(0, 300);
    } else if (c.outcome.starts_with("stream")) {
      EXPECT_EQ(got, failure("cannot read " + obs + ": " + c.outcome)) << c.name;
    } else {
      EXPECT_EQ(got, failure(c.outcome)) << c.name;
    }
  }
}

// ------------------------------------------------------------------ verify

TEST_F(AsosFiles, VerifyReprovesTheSource) {
  // Works on a copy, because the source is changed and then deleted further down.
  const std::string csv = dir_.write("w.csv", test_support::read_text(csv_)).string();
  (void)run({"decode", "--stations", table_, "--obs", csv, "--out", out_, "--start", "2026-08-04T06:00:00", "--end",
             "2026-08-04T07:00:00", "--min-report-rate", "0.5"});
  const auto pass = record(run({"verify", "--out", out_}));
  EXPECT_EQ(str(pass, "schema"), "nimbra-obs.asos-verify.v1");
  EXPECT_EQ(str(pass, "status"), "PASS");
  EXPECT_EQ(str(pass, "path"), out_);
  EXPECT_EQ(str(pass, "source"), fs::canonical(csv).string());
  EXPECT_EQ(str(pass, "source_sha256"), base::sha256::hex(test_support::read_text(csv)));
  EXPECT_EQ(num(pass, "stations"), 3u);
  EXPECT_EQ(num(pass, "reports"), 4u);
  EXPECT_EQ(num(pass, "valid_times"), 2u);
  // With both options given, --file is the one that is read.
  EXPECT_EQ(str(record(run({"verify", "--out", "elsewhere", "--file", out_})), "path"), out_);

  const a::SurfaceRecord good = *a::parse_surface_record(test_support::read_text(out_));
  const std::string p = (dir_ / "r.json").string();
  // Writes a changed record out again and verifies it, so each case below differs from a good
  // record in the fields it sets. The tail goes after the final line feed.
  const auto verify = [&](const a::SurfaceRecord& r, std::string tail = "") {
    test_support::write_text(p, a::render_surface_record(r) + "\n" + tail);
    return run({"verify", "--file", p});
  };
  const std::string source = good.provenance.uri;
  auto r = good;
  r.status = "DRAFT";
  // The printed status is the result of the verification, not the status stored in the record.
  EXPECT_EQ(str(record(verify(r)), "status"), "PASS");
  // White space after the record is allowed; the next case shows that a letter is not.
  EXPECT_EQ(str(record(verify(good, " \r\n\t")), "status"), "PASS");
  const std::string good_text = a::render_surface_record(good);
  EXPECT_EQ(verify(good, "x"),
            failure(p + " is not a surface record: trailing characters at line " +
                    std::to_string(std::count(good_text.begin(), good_text.end(), '\n') + 2) + " column 1"));
  r = good;
  // The schema of another kind of file must be named in the refusal, next to the expected one.
  r.schema = "nimbra-obs.asos-stations.v1";
  EXPECT_EQ(verify(r),
            failure(p + " declares schema nimbra-obs.asos-stations.v1, expected nimbra-obs.asos-surface.v1"));
  r = good;
  std::string upper = r.provenance.sha256;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r.provenance.sha256 = upper;
  r.stations.clear();  // fails the station test too: the digest is reported
  // The digests are compared as text, so capitals alone count as a change, and the stated digest
  // is quoted as written.
  EXPECT_EQ(verify(r), failure("the source " + source + " has changed since it was decoded: the record states " +
                               upper + ", the bytes hash to " + good.provenance.sha256));
  r = good;
  r.stations.clear();
  // The reports are still there, and the first of them names a station that the record no longer
  // lists.
  EXPECT_EQ(verify(r), failure("the record carries a report for KAMW, which is not in its own station set"));
  r.reports.clear();
  EXPECT_EQ(num(record(verify(r)), "stations"), 0u);
  r = good;
  // A repeated station is accepted and counted twice, 3 + 1 = 4.
  r.stations.push_back(r.stations[0]);
  EXPECT_EQ(num(record(verify(r)), "stations"), 4u);

  EXPECT_EQ(run({"verify"}), failure("verify needs the record path in --file"));
  // An empty file is a parse error at column 0, not a reading error.
  test_support::write_text(p, "");
  EXPECT_EQ(run({"verify", "--file", p}),
            failure(p + " is not a surface record: EOF while parsing a value at line 1 column 0"));
  // Bytes that are not UTF-8 are refused while reading, before any JSON is parsed.
  test_support::write_text(p, "{\"schema\": \"\xE9\"}");
  EXPECT_EQ(run({"verify", "--file", p}), failure("cannot read " + p + ": stream did not contain valid UTF-8"));
  // A station table is valid JSON but lacks the record's fields. Just the start of the message is
  // compared, with the length of the path added to the count.
  EXPECT_EQ(run({"verify", "--file", table_}).substr(0, 50 + table_.size()),
            failure(table_ + " is not a surface record: missing field `provenance`").substr(0, 50 + table_.size()));
  const std::string gone = (dir_ / "gone.json").string();
  EXPECT_EQ(run({"verify", "--file", gone}),
            failure("cannot read " + gone + ": No such file or directory (os error 2)"));
  // The source changed by one byte, then moved away.
  std::string bytes = test_support::read_text(csv);
  // Flips one bit and keeps the size, so the change can be found by the digest but not by the
  // length.
  bytes[bytes.size() / 2] ^= 1;
  test_support::write_text(csv, bytes);
  EXPECT_EQ(run({"verify", "--file", out_}),
            failure("the source " + source + " has changed since it was decoded: the record states " +
                    good.provenance.sha256 + ", the bytes hash to " + base::sha256::hex(bytes)));
  // Now the source is gone, which must read differently from a changed source and name the path
  // and the system's reason.
  fs::remove(csv);
  EXPECT_EQ(run({"verify", "--file", out_}), failure("cannot re-read the source this record was built from (" + source +
                                                     "): No such file or directory (os error 2)"));
  r = good;
  // Built with an explicit length, because a literal would end at the NUL. The system would cut
  // the path there as well and look for a different file, so the refusal must name the byte.
  r.provenance.uri = source + std::string(1, '\0') + "x";
  // The NUL of the record's path reaches the terminal escaped.
  EXPECT_EQ(verify(r), failure("cannot re-read the source this record was built from (" + source +
                               "\\u{0}x): the path holds a NUL byte"));
}

}  // namespace asos_commands_test

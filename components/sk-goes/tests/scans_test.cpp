// Times of --start and --end, the hours of a window, and scan listings
// against the S3 stand-in: prefixes, window edges, slots and generations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net_testing/https_server.hpp"
#include "sk_goes/main/scans.hpp"
#include "test_support/expected.hpp"
#include "test_support/files.hpp"

using namespace sk_goes;
using test_support::FailedWithText;

namespace fs = std::filesystem;

TEST(GoesTimes, ElevenForms) {
  struct Case {
    std::string text;
    std::string utc;  // empty: refused
  };
  // A time without a zone is taken as UTC, and an offset is converted: 20:00 at +02:00 is 18:00Z.
  // Fractions print as milliseconds, .25 as .250, and are left out when zero. Surrounding blanks
  // are trimmed, including the Unicode em space written here as three bytes. A day that the
  // calendar lacks, such as 30 February, is refused.
  const std::vector<Case> cases{
      {"2026-08-04T18:00:00Z", "2026-08-04T18:00:00Z"},
      {"2026-08-04t18:00:00.25z", "2026-08-04T18:00:00.250Z"},
      {"2026-08-04T20:00:00+02:00", "2026-08-04T18:00:00Z"},
      {"2026-08-04T18:00:00", "2026-08-04T18:00:00Z"},
      {"2026-08-04 18:00:00", "2026-08-04T18:00:00Z"},
      {"2026-08-04T18:00Z", "2026-08-04T18:00:00Z"},
      {"2026-08-04T18:00", "2026-08-04T18:00:00Z"},
      {"20260804T180000Z", "2026-08-04T18:00:00Z"},
      {"20260804T180000", "2026-08-04T18:00:00Z"},
      {"20260804T1800Z", "2026-08-04T18:00:00Z"},
      {"20260804T1800", "2026-08-04T18:00:00Z"},
      {"202608041800", "2026-08-04T18:00:00Z"},
      {" \t2026-08-04T18:00:00Z\xe2\x80\x83", "2026-08-04T18:00:00Z"},
      {"2026/08/04", ""},
      {"2026-02-30T00:00:00Z", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto t = parse_goes_time(c.text);
    if (c.utc.empty()) {
      EXPECT_THAT(t, FailedWithText("cannot read " + quote_text(c.text) +
                                    " as a UTC time; try 2026-08-04T18:00:00Z or 20260804T180000"));
    } else {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(sk_sat::utc_time_text(*t), c.utc) << c.text;
    }
  }
  // Dereferences without a check, so it is meant only for texts known to parse.
  auto at = [](const char* s) { return *parse_goes_time(s); };
  const auto texts = [](const std::vector<Instant>& hours) {
    std::vector<std::string> out;
    for (const auto h : hours) out.push_back(sk_sat::utc_time_text(h));
    return out;
  };
  // The start is rounded down to its hour, and the end hour is included even when the window stops
  // exactly on it, since a scan may begin at that instant.
  EXPECT_EQ(texts(window_hour_starts(at("2026-08-04T18:30:00Z"), at("2026-08-04T20:00:00Z"))),
            (std::vector<std::string>{"2026-08-04T18:00:00Z", "2026-08-04T19:00:00Z", "2026-08-04T20:00:00Z"}));
  // An empty window still needs the one hour that contains it.
  EXPECT_EQ(window_hour_starts(at("2026-08-04T18:00:00Z"), at("2026-08-04T18:00:00Z")).size(), 1U);
  // One second is enough to need two hours when it crosses the boundary.
  EXPECT_EQ(window_hour_starts(at("2026-08-04T18:59:59Z"), at("2026-08-04T19:00:00Z")).size(), 2U);
  EXPECT_EQ(object_file_name("a/b/c.nc"), "c.nc");
  EXPECT_EQ(object_file_name("c.nc"), "c.nc");
  // A key that ends in a slash has no file name, so the result is empty.
  EXPECT_EQ(object_file_name("a/"), "");
}

TEST(GoesScans, ListingAgainstTheStandin) {
  test_support::TempDir dir("sk-goes-scans");
  // The bucket is a folder under the server's root and the key is the path below it. Each object
  // holds its own key as content.
  auto put = [&](const std::string& key) {
    const auto p = dir / ("root/noaa-goes19/" + key);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << key;
  };
  // The stamps run year, day of year, hour, minute, second and tenth: 20262161801171 is day 216 of
  // 2026, 4 August, at 18:01:17.1.
  auto name = [](const std::string& pid, const std::string& start, const std::string& created) {
    return "OR_ABI-L2-" + pid + "-M6_G19_s" + start + "_e20262161803544_c" + created + ".nc";
  };
  // Hour 18: a scan at 18:01:17.1 with two COD generations and all three
  // products; one at 18:29:59.9 (before the window) and one at 18:31:17.1
  // without CPS. Hour 20: a scan at exactly 20:00:00.0 (the window's end).
  for (const std::string created : {"20262161804337", "20262161809591"})
    put("ABI-L2-CODC/2026/216/18/" + name("CODC", "20262161801171", created));
  put("ABI-L2-CPSC/2026/216/18/" + name("CPSC", "20262161801171", "20262161804337"));
  put("ABI-L2-ACTPC/2026/216/18/" + name("ACTPC", "20262161801171", "20262161804337"));
  put("ABI-L2-CODC/2026/216/18/" + name("CODC", "20262161829599", "20262161804337"));
  put("ABI-L2-CODC/2026/216/18/" + name("CODC", "20262161831171", "20262161804337"));
  put("ABI-L2-ACTPC/2026/216/18/" + name("ACTPC", "20262161831171", "20262161804337"));
  // The name is cut off inside the start stamp. It matches the listing prefix but cannot be read
  // as a granule, which accounts for 11 listed objects against 10 matched.
  put("ABI-L2-CODC/2026/216/18/OR_ABI-L2-CODC-M6_G19_s2026216180117");
  for (const std::string pid : {"CODC", "CPSC", "ACTPC"})
    put("ABI-L2-" + pid + "/2026/216/20/" + name(pid, "20262162000000", "20262162004337"));
  net_testing::HttpsServer server(dir / "root", dir / "work");
  ASSERT_TRUE(server.running());
  net::AgentConfig c;
  // The agent has to trust the test server's own certificate authority for its HTTPS requests to
  // succeed.
  c.ca_file = server.ca_file().string();
  net::Agent agent(c);
  const auto store = net::endpoints::object_store_from(server.origin());

  ScanRequest r;
  r.satellite = sk_sat::parse_goes_satellite("G19");
  r.sector = sk_sat::AbiSector::Conus;
  r.products = {sk_sat::CloudProduct::Cod, sk_sat::CloudProduct::Cps, sk_sat::CloudProduct::Actp};
  r.bucket = "noaa-goes19";
  r.start = *parse_goes_time("2026-08-04T18:30:00Z");
  r.end = *parse_goes_time("2026-08-04T20:00:00Z");
  // Moves the start back from 18:30:00 by 29 minutes, so the first listing also covers the scans
  // at 18:01:17.1 and 18:29:59.9.
  r.start.unix_s -= 29 * 60;  // 18:01:00
  auto l = list_goes_scans(r, agent, store);
  ASSERT_TRUE(l) << l.error();
  // Three hours times three products. Hour 19 holds no objects but is still asked for. The hours
  // form the outer loop, so the first three prefixes all belong to hour 18.
  ASSERT_EQ(l->prefixes.size(), 9U);
  EXPECT_EQ(l->prefixes[0], "ABI-L2-CODC/2026/216/18/OR_ABI-L2-CODC-M6_G19_");
  EXPECT_EQ(l->prefixes[1], "ABI-L2-CPSC/2026/216/18/OR_ABI-L2-CPSC-M6_G19_");
  EXPECT_EQ(l->prefixes[8], "ABI-L2-ACTPC/2026/216/20/OR_ABI-L2-ACTPC-M6_G19_");
  EXPECT_EQ(l->listed_objects, 11U);
  EXPECT_EQ(l->matched_granules, 10U);
  ASSERT_EQ(l->scans.size(), 4U);
  EXPECT_TRUE(l->scans[0].complete());
  // Slots follow the order of the requested products, so slot 0 is COD. Of its two generations the
  // one created later is kept.
  EXPECT_TRUE(l->scans[0].slots[0]->key.ends_with("_c20262161809591.nc"));
  EXPECT_EQ(sk_sat::utc_time_text(l->scans[1].start), "2026-08-04T18:29:59.900Z");
  EXPECT_FALSE(l->scans[2].complete());
  // Slot 1 is CPS, which this scan lacks. The scan is still listed, only as incomplete.
  EXPECT_FALSE(l->scans[2].slots[1]);
  EXPECT_TRUE(l->scans[3].complete());

  // The window starting at 18:30 leaves out 18:29:59.9 and 18:01:17.1.
  r.start = *parse_goes_time("2026-08-04T18:30:00Z");
  // The hours and prefixes are the same as before, because 18:30 also rounds down to 18:00. The
  // scans are dropped by their start times.
  auto later = list_goes_scans(r, agent, store);
  ASSERT_TRUE(later);
  ASSERT_EQ(later->scans.size(), 2U);
  EXPECT_EQ(sk_sat::utc_time_text(later->scans[0].start), "2026-08-04T18:31:17.100Z");

  // A mesoscale request naming COD is refused before any request.
  const auto before = server.requests().size();
  r.sector = sk_sat::AbiSector::Meso1;
  EXPECT_THAT(list_goes_scans(r, agent, store), FailedWithText(testing::StartsWith("NOAA publishes no COD product")));
  // An unchanged request count shows that the refusal happened without contacting the server.
  EXPECT_EQ(server.requests().size(), before);
  r.products = {sk_sat::CloudProduct::Acha, sk_sat::CloudProduct::Actp};
  auto meso = list_goes_scans(r, agent, store);
  ASSERT_TRUE(meso);
  // The folder carries only the sector letter M, while the file name also carries the number of
  // the mesoscale sector. No such objects exist here, and an empty listing is not an error.
  EXPECT_EQ(meso->prefixes[0], "ABI-L2-ACHAM/2026/216/18/OR_ABI-L2-ACHAM1-M6_G19_");
}

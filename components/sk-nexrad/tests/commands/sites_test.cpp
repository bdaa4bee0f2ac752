// The sites command and its record.
#include <gtest/gtest.h>

#include <string>

#include "sk_nexrad/cli/main.hpp"

namespace {

// Calls the command's entry function directly, so a test reads the status, output and error text
// from the returned record instead of from a child process.
sk_nexrad::NexradRun run_sites(std::vector<std::string> args) { return sk_nexrad::run_nexrad(args); }

TEST(SitesCommand, TheWholeTable) {
  const auto r = run_sites({"sites"});
  ASSERT_EQ(r.status, 0) << r.err;
  // These lines pin the key order, the indentation and KABR as the first site. The counts must
  // agree with the scan at the end of the test: 141 sites less 130 without elevation leaves 11
  // known.
  const std::string head =
      "{\n"
      "  \"schema\": \"nimbra-obs.nexrad-sites.v1\",\n"
      "  \"status\": \"READY\",\n"
      "  \"source\": \"beamly-site-table\",\n"
      "  \"count\": 141,\n"
      "  \"sites_without_elevation\": 130,\n"
      "  \"sites\": [\n"
      "    {\n"
      "      \"id\": \"KABR\",\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_NE(r.out.find("      \"id\": \"KTLX\",\n"
                       "      \"name\": \"Oklahoma City, OK\",\n"
                       "      \"lat_deg\": 35.3331,\n"
                       "      \"lon_deg\": -97.2778,\n"
                       "      \"alt_m\": 370.0,\n"
                       "      \"elevation_known\": true\n"
                       "    },\n"),
            std::string::npos);
  // An unknown height is still written as 0.0, so a reader needs elevation_known to tell it from a
  // site at sea level.
  const std::string tail = "      \"alt_m\": 0.0,\n      \"elevation_known\": false\n    }\n  ]\n}\n";
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  std::size_t known = 0;
  // Stepping one past each match start keeps find from returning the same match forever.
  for (std::size_t at = 0; (at = r.out.find("\"elevation_known\": true", at)) != std::string::npos; ++at) ++known;
  EXPECT_EQ(known, 11u);
}

TEST(SitesCommand, OneSite) {
  struct Case {
    const char* site;
    const char* text;
  };
  // Lower case and surrounding blanks or tabs are accepted, and the record shows the upper-case
  // id.
  for (const Case& c : {Case{"ktlx", "KTLX"}, Case{" KTLX\t", "KTLX"}, Case{"KABR", "KABR"}}) {
    const auto r = run_sites({"sites", "--site", c.site});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  \"count\": 1,\n"), std::string::npos);
    EXPECT_NE(r.out.find(std::string("\"id\": \"") + c.text + "\""), std::string::npos);
    // The counter describes the selection, not the table: KABR has no known elevation and gives 1,
    // KTLX gives 0.
    const bool abr = std::string(c.text) == "KABR";
    EXPECT_NE(r.out.find(abr ? "\"sites_without_elevation\": 1," : "\"sites_without_elevation\": 0,"),
              std::string::npos);
  }
  const auto r = run_sites({"sites", "--site", "KTLX"});
  EXPECT_EQ(r.out,
            "{\n  \"schema\": \"nimbra-obs.nexrad-sites.v1\",\n  \"status\": \"READY\",\n  \"source\": "
            "\"beamly-site-table\",\n  \"count\": 1,\n  \"sites_without_elevation\": 0,\n  \"sites\": [\n    {\n      "
            "\"id\": \"KTLX\",\n      \"name\": \"Oklahoma City, OK\",\n      \"lat_deg\": 35.3331,\n      "
            "\"lon_deg\": -97.2778,\n      \"alt_m\": 370.0,\n      \"elevation_known\": true\n    }\n  ]\n}\n");
}

}  // namespace

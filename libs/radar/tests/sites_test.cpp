// The built-in NEXRAD site table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "beamly/sites.hpp"
#include "test_support/files.hpp"

namespace {

TEST(SiteTable, HoldsTheOperationalKSitesInIdOrder) {
  const auto sites = beamly::nexrad_sites();
  ASSERT_EQ(sites.size(), 141u);
  EXPECT_TRUE(std::is_sorted(sites.begin(), sites.end(), [](auto& a, auto& b) { return a.id < b.id; }));
  EXPECT_EQ(std::adjacent_find(sites.begin(), sites.end(), [](auto& a, auto& b) { return a.id == b.id; }), sites.end());
  std::size_t without = 0;
  for (const auto& s : sites) {
    EXPECT_EQ(s.id.size(), 4u);
    EXPECT_EQ(s.id[0], 'K');
    EXPECT_TRUE(std::all_of(s.id.begin(), s.id.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << s.id;
    EXPECT_FALSE(s.name.empty()) << s.id;
    EXPECT_TRUE(s.lat_deg > 17.0 && s.lat_deg < 50.0 && s.lon_deg > -125.0 && s.lon_deg < -66.0) << s.id;
    // At most four decimals.
    EXPECT_EQ(std::round(s.lat_deg * 1e4) / 1e4, s.lat_deg) << s.id;
    EXPECT_EQ(std::round(s.lon_deg * 1e4) / 1e4, s.lon_deg) << s.id;
    if (s.alt_m == 0.0) ++without;
  }
  EXPECT_EQ(without, 130u);
}

TEST(SiteTable, TheRowsWithElevationAndTheReferenceRows) {
  struct Row {
    const char* id;
    const char* name;
    double lat, lon, alt;
  };
  const Row rows[] = {
      {"KAMX", "Miami, FL", 25.6111, -80.4128, 4},
      {"KATX", "Seattle, WA", 48.1944, -122.496, 151},
      {"KFFC", "Atlanta, GA", 33.3636, -84.5658, 262},
      {"KFWS", "Dallas/Fort Worth, TX", 32.5731, -97.3028, 208},
      {"KLIX", "New Orleans, LA", 30.3367, -89.8256, 8},
      {"KLOT", "Chicago, IL", 41.6044, -88.0847, 202},
      {"KLSX", "St. Louis, MO", 38.6986, -90.6828, 185},
      {"KOKX", "New York City, NY", 40.8656, -72.8639, 26},
      {"KPUX", "Pueblo, CO", 38.4594, -104.181, 1600},
      {"KSOX", "Santa Ana Mtns, CA", 33.8178, -117.636, 923},
      {"KTLX", "Oklahoma City, OK", 35.3331, -97.2778, 370},
      {"KABR", "Aberdeen, SD", 45.4558, -98.4131, 0},
      {"KYUX", "Yuma, AZ", 32.4953, -114.657, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    const auto s = beamly::lookup_site(r.id);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, r.name);
    EXPECT_EQ(s->lat_deg, r.lat);
    EXPECT_EQ(s->lon_deg, r.lon);
    EXPECT_EQ(s->alt_m, r.alt);
  }
}

// A latitude or longitude of the station list: "35-20N", "108-36-22W".
double station_angle(const std::string& text) {
  const char hemisphere = text.back();
  std::vector<double> parts;
  std::stringstream in(text.substr(0, text.size() - 1));
  for (std::string piece; std::getline(in, piece, '-');) parts.push_back(std::stod(piece));
  double deg = parts.at(0) + parts.at(1) / 60.0 + (parts.size() > 2 ? parts[2] / 3600.0 : 0.0);
  return hemisphere == 'S' || hemisphere == 'W' ? -deg : deg;
}

// Every radar of the ICAO station list that ecCodes ships (wmo_radar_stations.txt,
// 42 of the sites) is in the table, at the list's position. The list gives
// most positions in whole minutes, not always rounded the same way, so those
// agree within a minute and a half; positions given to the second agree
// within ten seconds (tower and site surveys differ by a few). Elevations are
// compared only where the table carries one: the list gives the station's
// height, which lies above the ground by up to the tower's height.
TEST(SiteTable, AgreesWithTheIcaoStationList) {
  // Rows where the list itself is wrong: KMTX's decimal degrees 41.26 and
  // -112.45 were written as degrees and minutes ("41-26N", "112-45W"), and
  // KOHX at Old Hickory lies at 36 deg 15 min north, not 36-45N (north of
  // the Kentucky line).
  const std::map<std::string, std::string> list_errors = {{"KMTX", "decimals read as minutes"},
                                                          {"KOHX", "latitude digit slip"}};
  std::ifstream in(test_support::data_path("wmo_radar_stations.txt"));
  ASSERT_TRUE(in);
  std::size_t rows = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string piece; std::getline(fields, piece, '|');) f.push_back(piece);
    ASSERT_GE(f.size(), 12u) << line;
    ++rows;
    SCOPED_TRACE(line);
    const auto site = beamly::lookup_site(f[0]);
    ASSERT_TRUE(site);
    EXPECT_EQ(site->name.substr(site->name.size() - 2), f[4] == "MD" ? "VA" : f[4]);  // KLWX is at Sterling, VA
    if (list_errors.contains(f[0])) continue;
    const double tol = std::count(f[7].begin(), f[7].end(), '-') == 2 ? 10.0 / 3600.0 : 1.5 / 60.0;
    EXPECT_NEAR(site->lat_deg, station_angle(f[7]), tol);
    EXPECT_NEAR(site->lon_deg, station_angle(f[8]), tol);
    if (site->alt_m != 0.0) {
      EXPECT_NEAR(site->alt_m, std::stod(f[11]), 40.0);
    }
  }
  EXPECT_EQ(rows, 42u);
}

TEST(SiteTable, LookupUpperCasesButTrimsNothing) {
  EXPECT_EQ(beamly::lookup_site("ktlx")->id, "KTLX");
  EXPECT_EQ(beamly::lookup_site("kTlX")->id, "KTLX");
  EXPECT_FALSE(beamly::lookup_site(" KTLX"));
  EXPECT_FALSE(beamly::lookup_site("KTLX1"));
  EXPECT_FALSE(beamly::lookup_site("KXYZ"));
  EXPECT_FALSE(beamly::lookup_site(""));
}

}  // namespace

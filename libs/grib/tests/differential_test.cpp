// Differential checks against messages written and decoded by ecCodes
// (fixtures made by tests/data/make_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "packel/grib1.hpp"
#include "packel/unpack.hpp"
#include "test_util.hpp"

namespace packel {
namespace {

using test::data_path;

// One tab-separated row of cases.tsv. `name` is the stem of the expected-value files, `kind` picks
// the branch of the test below, and `file` is the message to decode.
struct Case {
  std::string name, kind, file;
};

// Reads one case per line, in file order. A table that cannot be opened yields an empty vector,
// not an error, so the caller has to check the count.
std::vector<Case> load_cases() {
  std::vector<Case> out;
  std::ifstream f(data_path("cases.tsv"));
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Case c;
    std::getline(s, c.name, '\t');
    std::getline(s, c.kind, '\t');
    std::getline(s, c.file, '\t');
    out.push_back(c);
  }
  return out;
}

// Compares decoded values with the doubles stored in `name`.f64. The size assertion comes first
// because the loop indexes both vectors by `got`; when it fails, it leaves only this helper, and
// the caller carries on.
void expect_values(const std::string& name, const std::vector<double>& got) {
  const auto want = test::read_f64(data_path(name + ".f64"));
  ASSERT_EQ(got.size(), want.size()) << name;
  std::size_t bad = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // A difference of one unit in the last place is accepted, so this is not a bit-for-bit
    // comparison.
    if (test::ulp_distance(got[i], want[i]) > 1) {
      // The counter rises on every mismatch but only the first four are printed, which keeps a
      // wholly wrong field from flooding the log; the total is reported after the loop.
      if (++bad < 5) ADD_FAILURE() << name << " value " << i << ": " << got[i] << " vs ecCodes " << want[i];
    }
  }
  EXPECT_EQ(bad, 0u) << name;
}

// Looks up a grid member by the name used in a .keys.txt file. A new key needs an entry in the map
// if the member is a double, or a line of its own below if it has another type, since the map's
// pointers to members fit doubles only.
double grid_field(const Grib2Grid& g, const std::string& f) {
  static const std::map<std::string, double Grib2Grid::*> doubles = {{"lat1", &Grib2Grid::lat1},
                                                                     {"lon1", &Grib2Grid::lon1},
                                                                     {"lat2", &Grib2Grid::lat2},
                                                                     {"lon2", &Grib2Grid::lon2},
                                                                     {"dx", &Grib2Grid::dx},
                                                                     {"dy", &Grib2Grid::dy},
                                                                     {"lad", &Grib2Grid::lad},
                                                                     {"lov", &Grib2Grid::lov},
                                                                     {"latin1", &Grib2Grid::latin1},
                                                                     {"latin2", &Grib2Grid::latin2},
                                                                     {"south_pole_lat", &Grib2Grid::south_pole_lat},
                                                                     {"south_pole_lon", &Grib2Grid::south_pole_lon},
                                                                     {"rotation_angle", &Grib2Grid::rotation_angle}};
  if (auto it = doubles.find(f); it != doubles.end()) return g.*(it->second);
  if (f == "nx") return g.nx;
  if (f == "ny") return g.ny;
  if (f == "scan_mode") return g.scan_mode;
  if (f == "projection_centre") return g.projection_centre;
  if (f == "gaussian_parallels") return g.gaussian_parallels;
  ADD_FAILURE() << "unknown field " << f;
  // NaN is within no tolerance, so the caller's EXPECT_NEAR fails for an unknown name as well.
  return NAN;
}

TEST(Differential, EveryFixtureMatchesEcCodes) {
  const auto cases = load_cases();
  // Without this floor, a missing or truncated table would let the loop pass with little or
  // nothing checked.
  ASSERT_GT(cases.size(), 60u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " (" + c.kind + ")");
    const auto bytes = test_support::read_u8(data_path(c.file));
    if (c.kind == "values2" || c.kind == "grid2") {
      auto msgs = parse_grib2_messages(bytes);
      // An ASSERT in this body ends the whole test, so the fixtures after a message that fails to
      // parse are not run.
      ASSERT_TRUE(msgs) << msgs.error().message();
      ASSERT_EQ(msgs->size(), 1u);
      auto values = unpack_grib2_values(msgs->front());
      ASSERT_TRUE(values) << values.error().message();
      expect_values(c.name, *values);
      // A grid2 case goes through the same value check as values2, then also has its grid members
      // compared.
      if (c.kind == "grid2") {
        std::ifstream keys(data_path(c.name + ".keys.txt"));
        std::string field;
        double want = 0;
        while (keys >> field >> want) {
          const double got = grid_field(msgs->front().grid, field);
          // The tolerance is relative above 1 and absolute below: a wanted 250 allows 2.5e-7, a
          // wanted 0 allows 1e-9.
          EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << field;
        }
      }
    } else if (c.kind == "values1") {
      auto msgs = parse_grib1_message(bytes, bytes.size());
      ASSERT_TRUE(msgs) << msgs.error().message();
      ASSERT_EQ(msgs->size(), 1u);
      auto values = unpack_grib1_values(msgs->front());
      ASSERT_TRUE(values) << values.error().message();
      expect_values(c.name, *values);
    } else if (c.kind == "coords1") {
      auto msgs = parse_grib1_message(bytes, bytes.size());
      ASSERT_TRUE(msgs);
      auto coords = grib1_grid_coordinates(msgs->front());
      ASSERT_TRUE(coords) << coords.error().message();
      const auto lat = test::read_f64(data_path(c.name + ".lat.f64"));
      const auto lon = test::read_f64(data_path(c.name + ".lon.f64"));
      ASSERT_EQ(coords->size(), lat.size());
      const bool projected = std::holds_alternative<Grib1Lambert>(msgs->front().gds->grid_template) ||
                             std::holds_alternative<Grib1Polar>(msgs->front().gds->grid_template);
      // Degrees: Lambert and polar points get a hundred times the slack of the other grids.
      const double tol = projected ? 1e-4 : 1e-6;
      std::size_t bad = 0;
      for (std::size_t i = 0; i < lat.size(); ++i) {
        // Longitudes are compared around the circle: 359.9999999 against 0 gives about -1e-7, not
        // nearly 360.
        const double dlon = std::remainder((*coords)[i].second - lon[i], 360.0);
        if (std::fabs((*coords)[i].first - lat[i]) > tol || std::fabs(dlon) > tol) {
          if (++bad < 5) {
            ADD_FAILURE() << "point " << i << ": (" << (*coords)[i].first << ", " << (*coords)[i].second
                          << ") vs ecCodes (" << lat[i] << ", " << lon[i] << ")";
          }
        }
      }
      EXPECT_EQ(bad, 0u);
    } else {
      // A misspelt kind in the table fails here instead of being skipped silently.
      ADD_FAILURE() << "unknown kind";
    }
  }
}

}  // namespace
}  // namespace packel

// The engine against contourpy (fixture made by data/make_contour_oracle.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "skarvel_contour/engine.hpp"

namespace skarvel::contour {

namespace {

// One reference case. For kind "rect", x and y are the axes; otherwise they hold one coordinate
// per grid point. Segments are keyed by level index, and band_area follows the order of the bands
// in the file.
struct OracleCase {
  std::string name, kind;
  std::uint64_t nx = 0, ny = 0;
  std::vector<double> x, y, z, levels, thresholds;
  std::map<std::size_t, std::vector<std::array<double, 4>>> lines;
  unsigned extend = 0;
  std::vector<double> band_area;
};

// Goes through strtod because stream extraction into a double does not portably accept "nan" or
// "inf". A failed read leaves the token empty and yields 0.
double read_num(std::istream& in) {
  std::string t;
  in >> t;
  return std::strtod(t.c_str(), nullptr);
}

std::vector<double> read_list(std::istream& in, std::size_t n) {
  std::vector<double> v(n);
  for (auto& x : v) x = read_num(in);
  return v;
}

// Reads whitespace-separated tokens. The labels before x, y, z and the levels are read past
// without being compared, so the order of those sections is fixed; the sections after them are
// chosen by tag until "end". A file that cannot be opened gives an empty list.
std::vector<OracleCase> load_oracle() {
  std::ifstream in(std::string(tessor_test_data_dir) + "/contour_oracle.txt");
  std::vector<OracleCase> cases;
  std::string tag;
  while (in >> tag) {
    OracleCase c;
    in >> c.name >> c.kind >> c.nx >> c.ny;
    const bool rect = c.kind == "rect";
    in >> tag;
    c.x = read_list(in, rect ? c.nx : c.nx * c.ny);
    in >> tag;
    c.y = read_list(in, rect ? c.ny : c.nx * c.ny);
    in >> tag;
    c.z = read_list(in, c.nx * c.ny);
    std::size_t k = 0;
    in >> tag >> k;
    c.levels = read_list(in, k);
    while (in >> tag && tag != "end") {
      if (tag == "lines") {
        std::size_t li = 0, n = 0;
        in >> li >> n;
        // Creates the entry even when n is 0, so a level listed without segments can still be
        // found by at() in the line test.
        auto& segs = c.lines[li];
        for (std::size_t i = 0; i < n; ++i) {
          std::array<double, 4> s{};
          for (auto& v : s) v = read_num(in);
          segs.push_back(s);
        }
      } else if (tag == "bins") {
        std::size_t n = 0;
        in >> c.extend >> n;
        c.thresholds = read_list(in, n);
      } else if (tag == "band") {
        std::size_t bi = 0;
        in >> bi;
        // Areas are appended in file order and later compared by band number, so the file must
        // list bands from 0 upwards.
        c.band_area.push_back(read_num(in));
      }
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

GridField make_field(const OracleCase& c) {
  if (c.kind == "rect") {
    auto g = new_rectilinear_grid(c.x, c.y);
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // GridField cannot do.
    EXPECT_TRUE(g);
    return *new_grid_field(std::move(*g), c.z);
  }
  std::vector<Point> pts;
  for (std::size_t i = 0; i < c.x.size(); ++i) pts.push_back({c.x[i], c.y[i]});
  auto g = new_projected_grid(c.nx, c.ny, std::move(pts));
  EXPECT_TRUE(g);
  return *new_grid_field(std::move(*g), c.z);
}

// Endpoints in lexicographic order, so direction does not matter.
std::array<double, 4> canonical(std::array<double, 4> s) {
  // The segment (1, 0) to (0, 0) becomes (0, 0) to (1, 0).
  if (std::tie(s[2], s[3]) < std::tie(s[0], s[1])) return {s[2], s[3], s[0], s[1]};
  return s;
}

}  // namespace

TEST(ContourOracle, LinesMatchContourpySegmentForSegment) {
  const auto cases = load_oracle();
  ASSERT_EQ(cases.size(), 3u);
  for (const auto& c : cases) {
    const GridField f = make_field(c);
    const auto lines = contour_lines(f, c.levels);
    ASSERT_EQ(lines.size(), c.levels.size());
    for (std::size_t li = 0; li < lines.size(); ++li) {
      std::vector<std::array<double, 4>> theirs;
      for (const auto& s : c.lines.at(li)) theirs.push_back(canonical(s));
      std::sort(theirs.begin(), theirs.end());
      // Marks reference segments already matched, so a duplicate cannot satisfy two of ours.
      // Together with the equal counts, finding a partner for each of our segments means that none
      // of theirs is left over.
      std::vector<char> used(theirs.size(), 0);
      ASSERT_EQ(lines[li].segments.size(), theirs.size()) << c.name << " level " << li;
      for (const auto& seg : lines[li].segments) {
        const auto ours = canonical({seg.start.x, seg.start.y, seg.end.x, seg.end.y});
        // Starts at the first reference segment whose leading x is within 1e-9 below ours; the
        // hugely negative second value keeps y from skipping a candidate. This relies on the sort
        // above. The loop stops once the leading x exceeds ours by more than 1e-9, so only a
        // narrow window is compared.
        auto it = std::lower_bound(theirs.begin(), theirs.end(), std::array<double, 4>{ours[0] - 1e-9, -1e300, 0, 0});
        bool found = false;
        for (; it != theirs.end() && (*it)[0] <= ours[0] + 1e-9; ++it) {
          const auto i = static_cast<std::size_t>(it - theirs.begin());
          if (used[i]) continue;
          bool same = true;
          for (int k = 0; k < 4; ++k) same = same && std::fabs((*it)[k] - ours[k]) <= 1e-9;
          if (same) {
            used[i] = 1;
            found = true;
            break;
          }
        }
        EXPECT_TRUE(found) << c.name << " level " << li << " segment " << ours[0] << "," << ours[1] << " - " << ours[2]
                           << "," << ours[3];
      }
    }
  }
}

TEST(ContourOracle, FilledBandAreasMatchContourpy) {
  for (const auto& c : load_oracle()) {
    const GridField f = make_field(c);
    // The number in the file is cast straight to Extend, so it must agree with the enumerator
    // values.
    auto bins = validate_contour_bins(c.thresholds, static_cast<Extend>(c.extend));
    ASSERT_TRUE(bins);
    const FilledContours filled = filled_contours(f, *bins);
    // Equal sizes are required before the last loop indexes both lists with the same b.
    ASSERT_EQ(filled.bands.size(), c.band_area.size());
    std::vector<double> area(filled.bands.size(), 0.0);
    for (const auto& p : filled.polygons) {
      EXPECT_TRUE(p.polygon.holes.empty());
      EXPECT_GE(p.polygon.exterior.size(), 3u);
      // A cell's piece of a band is its own polygon, so the pieces are summed. The absolute value
      // keeps the winding direction from cancelling areas.
      area[p.band] += std::fabs(ring_area(p.polygon.exterior));
    }
    for (std::size_t b = 0; b < area.size(); ++b) {
      // The tolerance is relative for areas above 1 and absolute below: an area of 200 may differ
      // by 2e-7, an area of 0.5 by 1e-9.
      EXPECT_NEAR(area[b], c.band_area[b], 1e-9 * std::max(1.0, c.band_area[b])) << c.name << " band " << b;
    }
  }
}

}  // namespace skarvel::contour

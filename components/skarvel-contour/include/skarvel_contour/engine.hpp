// Isoline segments and filled-band polygons by a per-cell walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "skarvel_contour/field.hpp"
#include "skarvel_contour/grid.hpp"
#include "skarvel_contour/levels.hpp"

namespace skarvel::contour {

struct ContourSegment {
  Point start;
  Point end;
  std::uint64_t column = 0;
  std::uint64_t row = 0;
};

struct ContourLevelLines {
  double level = 0.0;
  std::vector<ContourSegment> segments;
};

// A ring does not repeat its first point; holes are always empty here.
struct ContourPolygon {
  std::vector<Point> exterior;
  std::vector<std::vector<Point>> holes;
};

struct FilledCellPolygon {
  ContourPolygon polygon;
  std::uint64_t band = 0;
  std::uint64_t column = 0;
  std::uint64_t row = 0;
};

struct FilledContours {
  std::vector<double> thresholds;
  std::vector<ContourBand> bands;
  Extend extend = Extend::Neither;
  std::vector<FilledCellPolygon> polygons;
};

// Corners in order (col,row), (col+1,row), (col+1,row+1), (col,row+1); the
// centre is the mean of the corners (sum * 0.25).
struct ContourCell {
  std::array<Point, 4> corner;
  std::array<double, 4> value{};
  Point centre;
  double centre_value = 0.0;
};

// A vertex carrying its field value, for clipping by value.
struct ValuePoint {
  double x = 0.0;
  double y = 0.0;
  double value = 0.0;
};

enum class ClipSide : std::uint8_t { AtOrAbove, Below, AtOrBelow };

// One list per level, in the given order; levels are not validated here.
std::vector<ContourLevelLines> contour_lines(const GridField& field, const std::vector<double>& levels);
FilledContours filled_contours(const GridField& field, const ContourBins& bins);

// Inner steps, exposed for tests.
ContourCell make_contour_cell(const std::array<Point, 4>& corners, const std::array<double, 4>& values);
// Appends up to two segments (start, end) of the cell at level t.
void marching_squares_cell(const ContourCell& cell, double t, std::vector<std::array<Point, 2>>& out);
std::optional<std::uint64_t> uniform_cell_band(const ContourCell& cell, const ContourBins& bins);
std::optional<ContourPolygon> cell_ring_polygon(const ContourCell& cell);
std::vector<std::vector<Point>> fill_band_cell(const ContourCell& cell, const ContourBand& band);
std::vector<ValuePoint> clip_ring_by_value(const std::vector<ValuePoint>& ring, double t, ClipSide side);
std::vector<Point> clean_ring(const std::vector<Point>& ring);
double ring_area(const std::vector<Point>& ring);
std::vector<ContourPolygon> build_contour_topology(const std::vector<std::vector<Point>>& rings);

// Fixed-capacity forms of the cell steps, for the per-cell walk: the same
// rules as the list forms above, in storage the caller provides and reuses,
// so nothing is allocated per cell.
template <class P, std::size_t N>
struct FixedRing {
  std::array<P, N> p;
  std::size_t n = 0;
  static constexpr std::size_t capacity = N;
  std::size_t size() const noexcept { return n; }
  bool empty() const noexcept { return n == 0; }
  void clear() noexcept { n = 0; }
  void push_back(const P& v) noexcept { p[n++] = v; }
  void truncate(std::size_t k) noexcept { n = k; }
  P& operator[](std::size_t i) noexcept { return p[i]; }
  const P& operator[](std::size_t i) const noexcept { return p[i]; }
  const P& back() const noexcept { return p[n - 1]; }
  const P* begin() const noexcept { return p.data(); }
  const P* end() const noexcept { return p.data() + n; }
};

// A triangle of a cell clipped by a band's two edges keeps at most five
// vertices; a cell gives at most four such rings.
using CellRing = FixedRing<Point, 8>;
using CellValueRing = FixedRing<ValuePoint, 8>;
// A ring walked by the dissolve of one cell and band.
using TopologyRing = FixedRing<Point, 40>;
struct CellBandRings {
  std::array<CellRing, 4> ring;
  std::size_t count = 0;
};

// The integer key of an endpoint in the dissolve.
struct PointKey {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const PointKey&, const PointKey&) = default;
  friend auto operator<=>(const PointKey&, const PointKey&) = default;
};

struct TopologyEdge {
  Point a, b;
  PointKey ka, kb;
};

// Working storage of the dissolve of one cell and band, kept across cells.
// Four rings of at most eight points give at most 32 edges; a walk appends at
// most one point per edge, and a kept ring takes at least two edges.
struct TopologyScratch {
  FixedRing<TopologyEdge, 32> edges;
  std::array<std::array<std::int64_t, 4>, 32> undirected;
  FixedRing<std::size_t, 32> kept;
  std::array<char, 32> walked;
  FixedRing<PointKey, 8> keys;
  std::array<TopologyRing, 16> polygons;
  std::size_t polygon_count = 0;
};

void clip_ring_by_value(const CellValueRing& ring, double t, ClipSide side, CellValueRing& out);
// Cleans in place.
void clean_ring(CellRing& ring);
void clean_ring(TopologyRing& ring);
// The whole cell as one ring into `ring`; false when nothing is kept.
bool cell_ring_polygon(const ContourCell& cell, CellRing& ring);
// The kept rings of the band into `rings`; returns their count.
std::size_t fill_band_cell(const ContourCell& cell, const ContourBand& band, CellBandRings& rings);
// Dissolves the rings (cleaned in place) into scratch.polygons; returns the
// number of exteriors written there.
std::size_t build_contour_topology(CellBandRings& rings, TopologyScratch& scratch);

}  // namespace skarvel::contour

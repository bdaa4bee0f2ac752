// Isoline segments and filled-band polygons by a per-cell walk.
#pragma once

#include <array>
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

}  // namespace skarvel::contour

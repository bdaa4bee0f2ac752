// Isolines of a section grid with halos and value labels, and the wind barb.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "skarvel_contour/error.hpp"
#include "skarvel_cross_section/canvas.hpp"
#include "skarvel_cross_section/section.hpp"

namespace skarvel::section {

struct SectionContourSegment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint64_t column = 0;
  std::uint64_t row = 0;
};

struct LevelContour {
  double level = 0.0;
  std::vector<SectionContourSegment> segments;
};

struct ContourTimings {
  std::uint64_t build_ms = 0;
  std::uint64_t draw_ms = 0;
};

struct BarbStyle {
  float staff_length = 22.0f;
  float staff_min_length = 18.0f;
  float barb_length = 8.0f;
  std::int32_t line_width = 1;
  Color color = rgba(0x14, 0x18, 0x1d);
};

void clean_contour_levels(std::vector<float>& levels);
// The isolines of a section grid by the contour engine's line walk; axes
// that are not finite and strictly monotonic refuse the grid.
std::expected<std::vector<LevelContour>, skarvel::contour::ContourError> section_contour_segments(
    const std::vector<double>& levels, const std::vector<double>& x, const std::vector<double>& y,
    const std::vector<double>& values);
ContourTimings draw_section_contours(SectionCanvas& canvas, const PlotRect& plot, const ScalarSection& contoured,
                                     const ScalarSection& geometry, const std::vector<float>& levels,
                                     std::optional<float> zero_line, Color line_color, Color zero_color,
                                     std::optional<std::string_view> units);
void draw_wind_barb(SectionCanvas& canvas, double x, double y, float c, float d, float speed, const BarbStyle& style,
                    const PlotRect& clip);

}  // namespace skarvel::section

// Axis ticks, axis positions and the short texts of the section image.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skarvel_cross_section/section.hpp"

namespace skarvel::section {

std::vector<double> distance_ticks(double lo, double hi, double step);
std::vector<double> vertical_ticks(const VerticalAxis& axis);
// 0 at the top of the plot, 1 at the bottom; none outside the axis.
std::optional<double> axis_fraction(const VerticalAxis& axis, double value);
std::string format_value_label(float value);
// The spacing of the regular ticks of a colour bar: the widest gap between
// neighbouring ticks (an end added to the ticks lies nearer its neighbour),
// to three significant digits, so that ticks kept as floats give back the
// step they were made with. 0 with fewer than two ticks.
double colorbar_tick_step(std::span<const float> ticks);
// The text of a colour-bar tick on a bar whose ticks are `step` apart: with
// the decimals the step needs when it needs two or more, as the map colour
// bar writes them (one more for an end of the range that lies between two
// regular ticks), otherwise format_value_label.
std::string colorbar_value_label(float value, double step);
std::string format_contour_label(float value, std::optional<std::string_view> unit);
std::string normalize_unit_label(std::string_view unit);
std::string title_with_units(std::string_view title, std::optional<std::string_view> unit);
std::string humanize_timestamps(std::string_view text);
// 1, 2, 2.5, 5 or 10 times a power of ten, the smallest not below x.
double nice_step(double x);

}  // namespace skarvel::section

// The colour bar: the scalar map's legend of banded or continuous colours,
// framed, divided at the band edges, with ticks, tick labels and the units.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "skarvel_render/panel/chrome_layout.hpp"
#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/color/color.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

// The colour at a fraction t of the stop range, blended between neighbours;
// transparent black for a degenerate range or no colours.
Rgba sample_color_ramp(const std::vector<double>& stops, const std::vector<Rgba>& colors, double t);

// Tick values between the first and last stop: from the step when one is
// given (a step that is not positive and finite, or more than 1000 ticks,
// falls back to the automatic 1-2-5 step), else automatic.
std::vector<double> colorbar_ticks(double first, double last, std::optional<double> step);
// The label of a tick on a scale whose ticks are `step` apart when the step
// needs two or more decimals: the value with those decimals, trailing zeros
// and point removed, -0 as "0". None when whole numbers and tenths will do
// (or the value or step is not finite, or the step not positive).
std::optional<std::string> fine_tick_label(double value, double step);
// The label of a tick on a bar whose ticks are `step` apart: the axis label
// (whole numbers, tenths) unless the step needs more decimals.
std::string colorbar_tick_label(double value, double step);

// Draws the bar of a render into the canvas (nothing when the render's
// colour bar is off).
void draw_colorbar(Canvas& canvas, const ChromeLayout& layout, const PreparedRender& request,
                   const std::optional<DataFrameRect>& data_frame);

}  // namespace skarvel::render

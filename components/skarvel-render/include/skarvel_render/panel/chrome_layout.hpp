// The chrome around a map scaled to the canvas: the map rectangle, the
// colour-bar rectangle, the title rows and the text sizes of one render.
#pragma once

#include <cstdint>

#include "skarvel_render/color/color.hpp"
#include "skarvel_render/request/request.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::render {

// The chrome scale factor of a canvas: area mode from the canvas area
// against the base area, clamped to the mode's limits; fixed mode clamped to
// [0.5, 4].
float chrome_scale_factor(std::uint32_t width, std::uint32_t height, const ChromeScale& scale);

// Whether the metrics put the colour bar beside the map (at its right).
bool vertical_colorbar(const ChromeMetrics& metrics);

ChromeLayout scale_chrome_layout(std::uint32_t width, std::uint32_t height, bool colorbar, bool titles,
                                 const ChromeMetrics& metrics, const ChromeScale& scale);

// The map rectangle's aspect (width / height) and height on a canvas for
// chrome type 0 in area mode 1200 x 900, 1.0 to 3.0, with the plot style of
// the environment.
std::pair<double, double> chrome_layout_for_canvas(std::uint32_t width, std::uint32_t height, bool colorbar,
                                                   bool titles);
// The same for a chrome type and chrome scale, keeping room for the colour
// bar's labels under the map when asked.
std::pair<double, double> chrome_layout_with_override(std::uint8_t chrome_type, std::uint32_t width,
                                                      std::uint32_t height, bool colorbar, bool titles,
                                                      bool keep_label_room, const ChromeScale& scale);
// Width / height of the map rectangle with both flags set.
double map_aspect_for_canvas(std::uint32_t width, std::uint32_t height, bool colorbar, bool titles);

}  // namespace skarvel::render

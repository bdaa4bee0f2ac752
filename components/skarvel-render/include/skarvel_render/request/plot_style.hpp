// Plot style, chrome metrics, surface fills, linework styles and the
// renderer's environment switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::render {

// The style a name selects (trimmed, ASCII lower-cased, "-" read as "_");
// an empty name gives Default, an unknown one none.
std::optional<PlotStyle> plot_style_from_name(std::string_view name);
// SKARVEL_PLOT_STYLE: unset, not valid text or unknown gives
// OperationalFast; empty or blank gives Default.
PlotStyle plot_style_from_env();

// Styles 2, 3, 4, 6, 7 and 8 refine a map's colour levels: the map's
// subdivision becomes max(value, 16), its minimum level count min(value, 5)
// and its colour samples max(value, 16). The colour bar's settings are never
// touched; the other styles leave the settings as they are.
bool refines_map_levels(PlotStyle style) noexcept;
DiscretizeSettings refined_for_plot_style(PlotStyle style, DiscretizeSettings settings) noexcept;

// The chrome record of a chrome type (0 to 5; larger values read as 0) and
// style, with the installed theme applied.
ChromeMetrics chrome_base_metrics(std::uint8_t chrome_type, PlotStyle style);
// The same before any theme: the built-in values only.
ChromeMetrics chrome_builtin_metrics(std::uint8_t chrome_type, PlotStyle style);

// Surface part: 0 ocean, 1 land, 2 lake. The fallback is returned when the
// style and chrome type give no fill of their own.
std::optional<Rgba> surface_fill_color(const ChromeMetrics& m, std::uint8_t part, std::optional<Rgba> fallback);
LineworkStyle resolve_linework_style(const ChromeMetrics& m, LineworkKind kind, Rgba base_color,
                                     std::uint32_t base_width);

// The environment switches (read on every call).
bool trim_vertical_whitespace_enabled();
bool basemap_graticule_enabled();
// SKARVEL_COUNTY_LINEWORK: true for on, false for off, none otherwise.
std::optional<bool> county_linework_setting();
// SKARVEL_LINEWORK_WIDTH_BOOST: "+"? digits as u32, else 0 (not capped here).
std::uint32_t linework_width_boost();
// SKARVEL_LINEWORK_ALPHA_SCALE clamped to [0.25, 2.0]; 1.0 when absent or bad.
float linework_alpha_scale();

// The parsers behind the switches, on a given value.
bool parse_env_switch(std::optional<std::string_view> value);
std::optional<bool> parse_county_setting(std::optional<std::string_view> value);
std::uint32_t parse_width_boost(std::optional<std::string_view> value);
float parse_alpha_scale(std::optional<std::string_view> value);

}  // namespace skarvel::render

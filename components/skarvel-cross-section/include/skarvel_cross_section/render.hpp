// render_section: one ScalarSection as an RGBA image (fill, grid, contours,
// overlays, wind barbs, terrain, axes, title line, legend, colour bar).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "skarvel_cross_section/canvas.hpp"
#include "skarvel_cross_section/contours.hpp"
#include "skarvel_cross_section/error.hpp"
#include "skarvel_cross_section/products.hpp"
#include "skarvel_cross_section/section.hpp"

namespace skarvel::section {

struct SectionOverlay {
  ScalarSection section;
  std::vector<float> isotherm_levels;
  std::optional<std::string> label;
  std::optional<std::string> units;
  std::optional<float> zero_line;
  Color contour_color = rgba(0x14, 0x18, 0x1d, 205);
  Color zero_line_color = rgba(0xe4, 0x1a, 0x1c);
};

struct SectionWindOverlay {
  std::vector<float> dir_x, dir_y, speed;
  std::uint64_t rows = 0, columns = 0;
  std::uint64_t column_stride = 1, level_stride = 1;
  std::uint64_t max_columns = 0;
  float min_speed = 0.0f;
  BarbStyle barbs;
};

struct SectionRenderOptions {
  std::uint32_t width = 960, height = 560;
  std::optional<float> scale;
  std::uint32_t margin_left = 82, margin_right = 128, margin_top = 64, margin_bottom = 86;
  std::vector<Color> colors;
  std::vector<float> tick_levels;
  std::vector<float> isotherm_levels;
  std::optional<float> zero_line;
  std::optional<std::pair<float, float>> value_range;
  std::optional<std::string> colorbar_label;
  std::optional<std::string> source_label;
  std::vector<SectionOverlay> overlays;
  std::optional<SectionWindOverlay> wind;
  Color background_top = 0xFFFFFFFFu, background_bottom = 0xFFFFFFFFu;
  Color plot_top = rgba(0xf8, 0xfa, 0xfc), plot_bottom = rgba(0xf8, 0xfa, 0xfc);
  Color frame_color = rgba(0x12, 0x16, 0x1b);
  Color tick_color = rgba(0x26, 0x2d, 0x35);
  Color text_color = rgba(0x14, 0x18, 0x1d);
  Color grid_major_color = rgba(0, 0, 0, 50);
  Color grid_minor_color = rgba(0, 0, 0, 22);
  Color terrain_top = rgba(0x96, 0x84, 0x6c, 236), terrain_bottom = rgba(0x68, 0x5c, 0x4c, 248);
  Color terrain_edge = rgba(0x48, 0x3c, 0x2e);
  Color contour_color = rgba(0x14, 0x18, 0x1d, 205);
  Color zero_line_color = rgba(0xe4, 0x1a, 0x1c);
  bool draw_axes = true, draw_grid = true, draw_colorbar = true;
};

struct SectionRenderTimings {
  std::uint64_t layout_ms = 0, mask_ms = 0, style_ms = 0, background_ms = 0, fill_ms = 0, grid_ms = 0,
                contour_extract_ms = 0, contour_draw_ms = 0, wind_ms = 0, terrain_ms = 0, axes_ms = 0,
                annotation_ms = 0, distance_labels_ms = 0, colorbar_ms = 0, total_ms = 0;
};

struct RenderedSection {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
  SectionRenderTimings timings;
};

struct SectionStyle {
  SectionProduct product = kNoProduct;
  std::vector<Color> colors;
  float value_min = 0.0f, value_max = 0.0f;
  std::vector<float> tick_levels;
  std::vector<float> isotherm_levels;
  std::optional<float> zero_line;
  std::optional<std::string> units;
  std::string short_title;
  std::string colorbar_label;
};

SectionRenderOptions default_section_render_options();
void set_section_colors(SectionRenderOptions& options, std::vector<Color> colors);
void set_section_overlays(SectionRenderOptions& options, std::vector<SectionOverlay> overlays);
std::expected<SectionStyle, CrossSectionError> resolve_section_style(const SectionRenderOptions& options,
                                                                     const ScalarSection& working);
// Layout: the chrome scale and plot area of an image, or variant 11 / 12.
struct SectionLayout {
  float scale = 1.0f;
  PlotRect plot;
};
std::expected<SectionLayout, CrossSectionError> section_layout(const SectionRenderOptions& options);
// The title line: the title on the left at size class 2 (1 when the canvas is
// narrower than the title at class 2 plus a 28-pixel gap), the source and then
// the run times right-aligned on the plot's right edge, on the title's band.
// The right-hand texts are placed without regard to the title; the title is
// shortened with "..." to end 28 pixels (scaled) left of them.
struct SectionTitleLayout {
  std::string title;  // the title as drawn
  std::uint32_t title_class = 2;
  std::int64_t title_y = 0;
  std::int64_t right_y = 0;    // top of the run times and the source
  bool source_shown = false;   // a source text was given and is drawn
  std::int64_t title_end = 0;  // x just right of the title
  std::int64_t right_x = 0;    // x of the leftmost right-hand text
};
SectionTitleLayout section_title_layout(std::string_view title, std::string_view source, std::string_view run,
                                        const PlotRect& plot, std::uint32_t canvas_width, float scale);
std::expected<RenderedSection, CrossSectionError> render_section(const ScalarSection& section,
                                                                 const SectionRenderOptions& options);

}  // namespace skarvel::section

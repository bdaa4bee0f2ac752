// Everything around and on the edge of a scalar map that is not the field:
// the title strip, the map border, the plot frame, the domain outline and
// the colour bar.
#pragma once

#include <optional>
#include <span>

#include "skarvel_render/panel/chrome_layout.hpp"
#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

struct ChromeTimings {
  u128 titles_ms = 0;
  u128 colorbar_ms = 0;
};

// The chrome switches a plot style carries, read from its chrome record.
struct PanelChromeStyle {
  std::uint8_t layout_variant = 0;
  Rgba title_color;
  Rgba subtitle_color;
  bool title_left = false;
  bool map_border = false;
  Rgba map_border_color;
  std::optional<Rgba> frame_color_override;
  std::optional<Rgba> domain_outline;
  std::uint32_t domain_outline_width = 1;
};
PanelChromeStyle panel_chrome_style(const ChromeMetrics& metrics);

ChromeTimings draw_panel_chrome(Canvas& canvas, const ChromeLayout& layout, const PreparedRender& request,
                                std::span<const ProjectedPixel> pixels, const std::optional<DataFrameRect>& data_frame,
                                const std::optional<DataFrameRect>& data_rect, bool layer_flag);

}  // namespace skarvel::render

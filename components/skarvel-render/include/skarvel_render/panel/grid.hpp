// Several map panels composed into one image on a grid of equal cells with
// margins and gaps.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "skarvel_render/color/color.hpp"
#include "skarvel_render/request/render_error.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

struct PanelLayout {
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  std::uint32_t left = 0;
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t panel_width = 0;
  std::uint32_t panel_height = 0;
  std::uint32_t column_gap = 0;
  std::uint32_t row_gap = 0;
  Rgba background;
};

// The composed canvas size; an empty grid or a size past 32 bits fails with
// PanelLayoutOverflow.
std::expected<std::pair<std::uint32_t, std::uint32_t>, RenderError> panel_canvas_size(const PanelLayout& layout);
// Top-left pixel of panel `index` (row by row); TooManyPanels past the
// capacity (actual = index + 1), PanelLayoutOverflow past 32 bits.
std::expected<std::pair<std::uint32_t, std::uint32_t>, RenderError> panel_origin(const PanelLayout& layout,
                                                                                 std::uint64_t index);
// The panels copied (not blended) onto a canvas of the layout's background.
std::expected<RgbaImage, RenderError> compose_panels(const PanelLayout& layout, std::span<const RgbaImage> panels);

}  // namespace skarvel::render

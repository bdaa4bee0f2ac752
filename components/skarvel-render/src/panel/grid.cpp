/*
 * Lays equally sized panels out in a grid with margins and gaps, and joins their images into one
 * canvas. The composer first takes the canvas size from the layout, then asks for the origin of
 * each panel by its index, so both follow the same margins and gaps. Sizes and positions are
 * worked out in 64 bits and refused when they do not fit in 32. Any failure is returned as an
 * error and no partial canvas comes back.
 */
#include <algorithm>
#include <optional>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "skarvel_render/panel/grid.hpp"

namespace skarvel::render {
namespace {

RenderError overflow() { return RenderError{PanelLayoutOverflow{}}; }

// Two 32-bit factors cannot overflow the 64-bit product.
std::uint64_t capacity(const PanelLayout& l) { return std::uint64_t{l.rows} * l.columns; }

// a + n * b + (n - 1) * gap + c within 32 bits.
std::optional<std::uint32_t> span_of(std::uint32_t a, std::uint32_t n, std::uint32_t b, std::uint32_t gap,
                                     std::uint32_t c) {
  // Zero panels have no span; the early return also keeps n - 1 from wrapping. With a = 10, n = 3,
  // b = 100, gap = 5 and c = 10 the sum is 10 + 300 + 10 + 10 = 330.
  if (n == 0) return std::nullopt;
  const std::uint64_t v = std::uint64_t{a} + std::uint64_t{n} * b + std::uint64_t{n - 1} * gap + c;
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::expected<std::pair<std::uint32_t, std::uint32_t>, RenderError> panel_canvas_size(const PanelLayout& l) {
  const auto w = span_of(l.left, l.columns, l.panel_width, l.column_gap, l.right);
  const auto h = span_of(l.top, l.rows, l.panel_height, l.row_gap, l.bottom);
  if (!w || !h) return std::unexpected(overflow());
  return std::pair{*w, *h};
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, RenderError> panel_origin(const PanelLayout& l,
                                                                                 std::uint64_t index) {
  // This test also guards the divisions below: with zero columns the capacity is 0, so every index
  // is turned away here.
  if (index >= capacity(l)) return std::unexpected(RenderError{TooManyPanels{index + 1, capacity(l)}});
  // Panels fill row by row. With 3 columns, index 4 lands in column 1, row 1; a left margin of 10,
  // width 100 and gap 5 then give x = 10 + 1 * 105 = 115.
  const std::uint64_t column = index % l.columns;
  const std::uint64_t row = index / l.columns;
  const std::uint64_t x = l.left + column * (std::uint64_t{l.panel_width} + l.column_gap);
  const std::uint64_t y = l.top + row * (std::uint64_t{l.panel_height} + l.row_gap);
  if (x > UINT32_MAX || y > UINT32_MAX) return std::unexpected(overflow());
  return std::pair{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

std::expected<RgbaImage, RenderError> compose_panels(const PanelLayout& l, std::span<const RgbaImage> panels) {
  if (panels.size() > capacity(l)) return std::unexpected(RenderError{TooManyPanels{panels.size(), capacity(l)}});
  TESSOR_ASSIGN_OR_RETURN(auto size, panel_canvas_size(l));
  const auto [w, h] = size;
  RgbaImage canvas{w, h, {}};
  canvas.pixels.resize(std::size_t{w} * h * 4);
  // The whole canvas gets the background first, so margins, gaps and cells without a panel show
  // it.
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    canvas.pixels[i * 4] = l.background.r;
    canvas.pixels[i * 4 + 1] = l.background.g;
    canvas.pixels[i * 4 + 2] = l.background.b;
    canvas.pixels[i * 4 + 3] = l.background.a;
  }
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const RgbaImage& p = panels[i];
    // The layout has one cell size, so a panel of another size is an error and is not scaled.
    if (p.width != l.panel_width || p.height != l.panel_height) {
      return std::unexpected(RenderError{PanelSizeMismatch{i, l.panel_width, l.panel_height, p.width, p.height}});
    }
    TESSOR_ASSIGN_OR_RETURN(auto origin, panel_origin(l, i));
    const auto [x0, y0] = origin;
    // The copy below uses raw pointers, so the target box and the length of the source buffer must
    // both be proven first.
    if (std::uint64_t{x0} + p.width > w || std::uint64_t{y0} + p.height > h ||
        p.pixels.size() != std::size_t{p.width} * p.height * 4) {
      return std::unexpected(RenderError{ComposePanel{i, "Image index out of bounds"}});
    }
    for (std::uint32_t y = 0; y < p.height; ++y) {
      const auto* from = p.pixels.data() + std::size_t{y} * p.width * 4;
      // Rows are copied one at a time because the canvas row is usually longer than the panel row.
      // Pixels replace the background, alpha included; nothing is blended.
      std::copy(from, from + std::size_t{p.width} * 4, canvas.pixels.data() + (std::size_t{y0 + y} * w + x0) * 4);
    }
  }
  return canvas;
}

}  // namespace skarvel::render

// The error of the map renderer and its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace skarvel::render {

struct LayerShapeMismatch {
  std::string layer;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
};
struct DegenerateProjectedGrid {};
struct InvalidProjectedGrid {};
// Carries the contour engine's error text.
struct ContourTopology {
  std::string text;
};
struct InvalidPanelLayout {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t panel_width = 0;
  std::uint32_t panel_height = 0;
};
struct PanelLayoutOverflow {};
struct TooManyPanels {
  std::uint64_t actual = 0;
  std::uint64_t capacity = 0;
};
struct PanelSizeMismatch {
  std::uint64_t index = 0;
  std::uint32_t expected_width = 0;
  std::uint32_t expected_height = 0;
  std::uint32_t actual_width = 0;
  std::uint32_t actual_height = 0;
};
// `source` is the image library's error text.
struct ComposePanel {
  std::uint64_t index = 0;
  std::string source;
};
// `source` is the operating system's error text.
struct WriteFile {
  std::string path;
  std::string source;
};

// A canvas of zero size, or one whose supersampled size passes the pixel
// ceiling (checked without overflow), refused before anything is drawn.
struct InvalidCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t factor = 1;
};

// The largest canvas a render paints, in pixels (after supersampling).
inline constexpr std::uint64_t kMaxCanvasPixels = 268435456;

using RenderErrorValue =
    std::variant<LayerShapeMismatch, DegenerateProjectedGrid, InvalidProjectedGrid, ContourTopology, InvalidPanelLayout,
                 PanelLayoutOverflow, TooManyPanels, PanelSizeMismatch, ComposePanel, WriteFile, InvalidCanvas>;

// One kind per alternative of RenderErrorValue, in the same order.
enum class RenderErrorKind : std::uint8_t {
  LayerShapeMismatch,
  DegenerateProjectedGrid,
  InvalidProjectedGrid,
  ContourTopology,
  InvalidPanelLayout,
  PanelLayoutOverflow,
  TooManyPanels,
  PanelSizeMismatch,
  ComposePanel,
  WriteFile,
  InvalidCanvas,
};
static_assert(std::variant_size_v<RenderErrorValue> == static_cast<std::size_t>(RenderErrorKind::InvalidCanvas) + 1);

struct RenderError {
  RenderErrorKind kind;
  RenderErrorValue value;

  // The kind is that of the alternative held.
  RenderError(RenderErrorValue v) : kind(static_cast<RenderErrorKind>(v.index())), value(std::move(v)) {}

  // The text of the error, fmt_render_error's.
  [[nodiscard]] std::string message() const;
};

// The display text of a render error; numbers in plain decimal, a nested
// error with its own text.
std::string fmt_render_error(const RenderError& e);

}  // namespace skarvel::render

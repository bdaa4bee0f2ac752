// Projected overlays of the content pass: linework cut to the data and the
// plot frame, point markers and text annotations with tiers, anchors and
// halos. Geometry is in projected units, mapped through the projected extent
// into the map area.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skarvel_render/rasterize/raster.hpp"

namespace skarvel::render {

struct LineworkPath {
  std::vector<std::pair<double, double>> points;
  Rgba color;
  std::uint32_t width = 1;
  LineworkKind kind = LineworkKind::Other;
};

struct OverlayMarker {
  double x = 0.0, y = 0.0;
  Rgba color;
  std::uint32_t radius = 1;
  std::uint32_t width = 1;
  std::uint8_t shape = 0;  // 0 ring, 1 plus, 2 cross
};

struct MapAnnotation {
  std::optional<std::string> text;
  double x = 0.0, y = 0.0;
  std::uint32_t marker_radius = 0;
  Rgba marker_color;
  Rgba marker_outline_color;
  std::uint32_t marker_outline_width = 0;
  Rgba text_color{0, 0, 0, 255};
  Rgba halo_color{255, 255, 255, 255};
  std::uint32_t halo_radius = 0;
  std::uint32_t text_scale = 1;
  std::int32_t offset_x = 0, offset_y = 0;
  std::uint8_t anchor = 0;  // 0 centre .. 8 top-left corner
  bool bold = false;
  std::uint8_t tier = 0;  // 0, 1, 2
};

// Mapping of projected points into a map area.
struct OverlayFrame {
  std::array<double, 4> extent{};  // x_min, x_max, y_min, y_max
  PixelRect map;
};

// Every segment is drawn only inside the plot frame (inclusive canvas pixels
// x0, x1, y0, y1), the map area when none is given: a segment that crosses
// it stops at it, and one with an end beyond the [-0.1, 1.1] window is cut
// at it rather than dropped.
void draw_linework(Canvas& canvas, const OverlayFrame& frame, const std::vector<LineworkPath>& paths,
                   const ChromeMetrics& chrome, const LayerImage* clip,
                   std::optional<std::array<std::int64_t, 4>> plot_frame = std::nullopt);
void draw_point_markers(Canvas& canvas, const OverlayFrame& frame, const std::vector<OverlayMarker>& markers,
                        const LayerImage* clip);
// The text region is the map area, or the frame rectangle (inclusive canvas
// pixels x0, x1, y0, y1) when one is given.
void draw_annotations(Canvas& canvas, const OverlayFrame& frame, const std::vector<MapAnnotation>& annotations,
                      const LayerImage* clip, std::optional<std::array<std::int64_t, 4>> region = std::nullopt);

}  // namespace skarvel::render

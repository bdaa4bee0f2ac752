// Canvas drawing primitives: the one colour-blending rule every painter
// shares, anti-aliased segments, polylines, dashes, discs, rings, wind barbs,
// even-odd polygon fills and the basemap polygon fill. Primitives report
// nothing: undrawable input (non-finite coordinates, a transparent colour,
// a zero-length dash) draws nothing, and every pixel loop is first cut to the
// canvas, so huge coordinates cost no more than the canvas itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "skarvel_render/color/color.hpp"
#include "skarvel_render/request/request.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::render {

// The RGBA raster every map is painted into: width x height pixels of r, g,
// b, a, row-major, top row first.
using Canvas = RgbaImage;

// A canvas of the given size filled with one colour (transparent by default).
Canvas make_canvas(std::uint32_t width, std::uint32_t height, Rgba fill = {});

// An inclusive pixel rectangle.
struct PixelClipRect {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
};

// The data-space rectangle mapped onto the map rectangle.
struct DataBounds {
  double x_min = 0.0;
  double x_max = 0.0;
  double y_min = 0.0;
  double y_max = 0.0;
};

using PointList = std::vector<std::pair<double, double>>;

// The blend rule: alpha 0 leaves the pixel, 255 writes the colour, anything
// between mixes r, g, b (rounded half away from zero); the pixel ends opaque.
// Pixels outside the canvas are ignored.
void blend_pixel(Canvas& canvas, std::int64_t x, std::int64_t y, Rgba color, std::uint8_t alpha);
// blend_pixel of every pixel of `layer` with alpha not 0 at (x + column,
// y + row): its colour taken as opaque, its alpha as the weight. With a
// mask, only where the mask's pixel at that column and row has alpha not 0
// (nothing beyond the mask's size).
void blend_layer(Canvas& canvas, std::int64_t x, std::int64_t y, const RgbaImage& layer, const RgbaImage* mask);
// Coverage in [0, 1] times the colour's alpha, rounded and clamped.
std::uint8_t coverage_alpha(double coverage, std::uint8_t color_alpha);
// Float to pixel index: saturating to the signed 32-bit range, NaN gives 0.
std::int32_t saturate_i32(double v);

void draw_line_aa(Canvas& canvas, double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width);
// The same segment, writing only the canvas pixels of the inclusive box
// (left, top, right, bottom): the anti-aliased fringe never leaves it.
void draw_line_aa_within(Canvas& canvas, double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width,
                         std::array<std::int64_t, 4> box);
void draw_polyline(Canvas& canvas, const PointList& points, Rgba color, std::uint32_t width);
// The blends a run of anti-aliased segments makes on a canvas of one size,
// kept in drawing order: applying the plan gives the canvas the very bytes
// drawing the segments would, without the geometry. The blends do not depend
// on the canvas's pixels, so one plan serves every canvas of its size. A plan
// that would pass `limit` blends gives up (overflowed) and keeps nothing.
struct BlendPlan {
  struct Run {
    Rgba color;
    std::size_t first = 0;  // index of the run's first blend
  };
  std::uint32_t canvas_width = 0, canvas_height = 0;
  std::size_t limit = std::size_t{1} << 26;
  std::vector<Run> runs;
  std::vector<std::uint32_t> pixels;  // y * width + x
  std::vector<std::uint8_t> alphas;
  bool overflowed = false;
  // Once in pixel order (by_pixel): no runs, and each blend names its colour
  // in the palette instead.
  bool by_pixel = false;
  std::vector<Rgba> palette;
  std::vector<std::uint16_t> colors;
  // Records what draw_line_aa_within would blend; false once overflowed.
  bool add_line_aa_within(double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width,
                          std::array<std::int64_t, 4> box);
  // Sorts the blends by pixel, each pixel's own kept in drawing order, so
  // that applying them is one pass along the canvas that reads and writes
  // each pixel once: the same bytes. A plan of more colours than an index
  // holds is left in drawing order.
  void order_by_pixel();
  // Blends the recorded pixels into a canvas of the plan's size.
  void apply(Canvas& canvas) const;
};
void draw_dashed_line(Canvas& canvas, double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width,
                      bool dashed);
void fill_circle_aa(Canvas& canvas, double cx, double cy, double radius, Rgba color);
void draw_ring_aa(Canvas& canvas, double cx, double cy, double radius, Rgba color, std::uint32_t width);
// One wind barb at the station point; u and v in the unit whose steps are
// 5 (half barb), 10 (full barb) and 50 (pennant); length in pixels.
void draw_wind_barb(Canvas& canvas, double x, double y, double u, double v, Rgba color, double length,
                    std::uint32_t width);
// Even-odd fill of all rings together, sampled at row centres; a pixel is
// filled when its left edge lies inside a span.
void fill_polygon_rings(Canvas& canvas, const std::vector<PointList>& rings, Rgba color,
                        std::optional<PixelClipRect> clip = std::nullopt);
// Maps every polygon from data space onto the map rectangle (data y up) and
// fills those the chrome gives a surface colour.
void fill_basemap_polygons(Canvas& canvas, PixelRect map_rect, DataBounds bounds,
                           const std::vector<BasemapPolygon>& polygons, const ChromeMetrics& chrome,
                           std::optional<PixelClipRect> clip = std::nullopt);

}  // namespace skarvel::render

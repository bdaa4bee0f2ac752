// Pixel-level helpers of the map content pass: the domain coverage mask,
// triangle fillers, the edge softener, mask queries, the isoline cell walk
// with segment drawing and label placement, streamline tracing, the
// per-axis pixel-to-cell map and the screen-point fingerprint.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/canvas/draw.hpp"

namespace skarvel::render {

using LayerImage = RgbaImage;

struct PointF {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

// Triangle fillers: pixels whose centre has all barycentric weights >= -1e-6
// are written (not blended); degenerate triangles draw nothing.
void fill_triangle_mask(LayerImage& mask, PointF a, PointF b, PointF c);
void fill_triangle_colormapped(LayerImage& img, PointF a, PointF b, PointF c, double va, double vb, double vc,
                               const DiscreteColormap& cmap);
// The same through a cursor the caller keeps across the triangles of one raster.
void fill_triangle_colormapped(LayerImage& img, PointF a, PointF b, PointF c, double va, double vb, double vc,
                               ColormapCursor& lookup);
void fill_triangle_gouraud(LayerImage& img, PointF a, PointF b, PointF c, Rgba ca, Rgba cb, Rgba cc);
// Every coloured pixel next to a transparent pixel or the border gets alpha
// at most 216 (decided on a snapshot).
void soften_layer_edges(LayerImage& img);

LayerImage domain_coverage_mask(std::uint64_t ny, std::uint64_t nx, std::span<const ProjectedPixel> pixels,
                                std::uint32_t width, std::uint32_t height);
// The rows [row_begin, row_end) of that mask, written into a mask of the
// map's size: the rows of one mask may be filled apart, in any order.
void fill_domain_coverage_rows(LayerImage& mask, std::uint64_t ny, std::uint64_t nx,
                               std::span<const ProjectedPixel> pixels, std::uint32_t row_begin, std::uint32_t row_end);
bool mask_covers_point(const LayerImage& mask, double x, double y);
// Cuts the segment to the rectangle [x0, x1] x [y0, y1]; false when nothing
// of it remains.
bool clip_segment(double& ax, double& ay, double& bx, double& by, double x0, double x1, double y0, double y1);
void fill_outside_domain(Canvas& canvas, PixelRect map, const LayerImage& mask, Rgba color);

// Side lengths s0 .. s3 (c0-c1, c1-c2, c2-c3, c3-c0): a cell with a side
// that is not finite is refused, and so is a stretched one, whose longest
// side is over 128 px and more than 10 times the smaller of max(s0, s2) and
// max(s1, s3).
bool cell_shape_ok(const std::array<PointF, 4>& corners);
// Marching-squares crossings of one cell (map-relative); 0, 2, 3 or 4 points.
// With projected pixels the cell must pass cell_shape_ok.
std::vector<PointF> cell_level_crossings(PixelRect map, std::span<const double> values, std::uint64_t nx,
                                         std::uint64_t ny, std::span<const ProjectedPixel> pixels, std::uint64_t start,
                                         std::uint64_t step, double level);
// The crossings of one isoline cell of the map content pass: as above, but
// with projected pixels a cell is refused when a side is not finite, or when
// its longest side is over 128 px and more than 10 times its shortest side
// (taken as at least 1e-6).
std::vector<PointF> contour_cell_crossings(PixelRect map, std::span<const double> values, std::uint64_t nx,
                                           std::uint64_t ny, std::span<const ProjectedPixel> pixels,
                                           std::uint64_t start, std::uint64_t step, double level);

// For each level, the first corners (row-major start index) of the cells of
// a `step`-strided walk that the level may cross, in walk order: a cell is
// listed when the least of its finite corner values is below the level and
// the greatest is at or above it. Every cell for which cell_level_crossings
// or contour_cell_crossings gives points is listed. Ascending levels are looked up per cell by binary
// search; other levels are tested against every cell.
std::vector<std::vector<std::uint64_t>> isoline_candidate_cells(std::span<const double> values, std::uint64_t nx,
                                                                std::uint64_t ny, std::uint64_t step,
                                                                std::span<const double> levels);

struct IsolineStyle {
  std::optional<std::uint64_t> label_every;
  std::optional<std::uint32_t> major_width;
  Rgba color;
  std::uint32_t width = 1;
  bool dashed = false;
};

struct LabelPlacement {
  bool enabled = true;
  std::uint64_t max_labels = 0;
  double min_spacing_sq = 0.0;
  std::vector<PointF> anchors;
};

struct LabelBox {
  std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

struct QueuedLabel {
  std::string text;
  std::int32_t left = 0;
  std::int32_t top = 0;
  Rgba color;
  Rgba halo_color;
  std::uint32_t halo_width = 1;
  std::uint8_t size_class = 1;
  float scale = 1.0f;
  bool halo = true;
};

std::uint32_t isoline_width(const IsolineStyle& style, std::uint64_t level_index);
// Queues a label for the segment p-q when every placement rule allows it
// (the label centred on the midpoint rounded half away from zero);
// reports whether it did.
bool place_isoline_label(PixelRect map, const IsolineStyle& style, std::uint64_t level_index, double level, PointF p,
                         PointF q, LabelPlacement& placement, std::vector<LabelBox>& boxes,
                         std::vector<QueuedLabel>& labels, Rgba halo);
// True when the mask is set at one of the points at fractions 0, 0.25, 0.5,
// 0.75 and 1 of the segment p-q.
bool segment_on_mask(const LayerImage& mask, PointF p, PointF q);

void draw_isoline_segments(Canvas& canvas, PixelRect map, const IsolineStyle& style, std::uint64_t level_index,
                           double level, const std::vector<PointF>& crossings, LabelPlacement& placement,
                           std::vector<LabelBox>& boxes, std::vector<QueuedLabel>& labels, Rgba halo);
// The same for the segments that touch the domain mask (segment_on_mask).
void draw_isoline_segments_clipped(Canvas& canvas, PixelRect map, const IsolineStyle& style, std::uint64_t level_index,
                                   double level, const std::vector<PointF>& crossings, LabelPlacement& placement,
                                   std::vector<LabelBox>& boxes, std::vector<QueuedLabel>& labels, Rgba halo,
                                   const LayerImage& mask);
// Draws queued labels: a halo ring of the halo width, then the text.
void draw_queued_labels(Canvas& canvas, const std::vector<QueuedLabel>& labels);

std::optional<PointF> grid_point_pixel(double x, double y, std::uint64_t nx, std::uint64_t ny, PixelRect map,
                                       std::span<const ProjectedPixel> pixels);

struct StreamlineField {
  std::span<const double> u;
  std::span<const double> v;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint32_t max_steps = 0;
  double step = 0.5;
  double min_speed = 0.0;
  Rgba color;
  std::uint32_t width = 1;
};

// The drawable stretches of one streamline traced from grid position
// (gx, gy) in one direction (+1 along the wind, -1 against it), as canvas
// points; a step leaving the map area or the mask breaks the line.
std::vector<PointList> trace_streamline_runs(PixelRect map, const StreamlineField& field,
                                             std::span<const ProjectedPixel> pixels, const LayerImage* mask, double gx,
                                             double gy, double direction);
// Traces one direction and draws every drawable step as one anti-aliased
// segment (draw_line_aa) in the field's colour and width.
void trace_streamline(Canvas& canvas, PixelRect map, const StreamlineField& field,
                      std::span<const ProjectedPixel> pixels, const LayerImage* mask, double gx, double gy,
                      double direction);
// The steps of traced runs, each drawn as trace_streamline draws it.
void draw_streamline_runs(Canvas& canvas, const std::vector<PointList>& runs, Rgba color, std::uint32_t width);
// The rectangle's four sides, top, right, bottom and left, each as
// draw_line_aa draws it, or as draw_line_aa_within does with `within`
// (left, top, right, bottom, inclusive); false, and nothing drawn, when a
// corner is not finite.
bool draw_rect_outline(Canvas& canvas, double x0, double x1, double y0, double y1, Rgba color, std::uint32_t width,
                       const std::optional<std::array<std::int64_t, 4>>& within = std::nullopt);

// One pixel's position between two grid cells along one axis.
struct AxisSample {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  double frac = 0.0;
  friend bool operator==(const AxisSample&, const AxisSample&) = default;
};
std::vector<std::optional<AxisSample>> axis_sample_map(double origin, double step, std::uint64_t cells,
                                                       std::uint32_t pixels);

// SipHash-1-3 with a 128-bit key (k0, k1) over a byte string.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);
// Zero-key SipHash-1-3 over column count, row count, the x and y counts and
// the bit patterns of every x then every y, as little-endian 64-bit words.
std::uint64_t projected_grid_fingerprint(std::span<const double> x, std::span<const double> y, std::uint64_t ny,
                                         std::uint64_t nx);

}  // namespace skarvel::render

// The map content pass of one panel: the field raster (grid stretch,
// separable bilinear, cell triangles, RGBA grids), the clip mask and the
// compositing of the field onto the canvas, streamlines, isolines with their
// labels, wind barbs, and the fill and outline outside the data. It never
// fails: a stage whose inputs are missing or do not fit draws nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/num.hpp"
#include "skarvel_render/canvas/contour_fill.hpp"
#include "skarvel_render/rasterize/inverse_raster.hpp"
#include "skarvel_render/rasterize/overlays.hpp"
#include "skarvel_render/rasterize/raster.hpp"

namespace skarvel::render {

// The map rectangle on the canvas with the marker text scale and the halo
// colour of marker and label texts.
struct MapArea {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t marker_scale = 1;
  Rgba halo_color{255, 255, 255, 255};
};

struct ContourLayer {
  std::vector<double> values;  // ny x nx
  std::vector<double> levels;
  std::uint64_t ny = 0;
  std::uint64_t nx = 0;
  bool emphasize_major = false;
  std::uint64_t major_every = 0;
  std::optional<std::uint32_t> major_width;
  Rgba color;
  std::uint32_t width = 1;
  bool labels = false;
  bool extrema = false;
  bool dashed = false;
};

struct BarbLayer {
  std::vector<float> u;
  std::vector<float> v;
  std::uint64_t ny = 0;
  std::uint64_t nx = 0;
  std::uint64_t column_stride = 1;
  std::uint64_t row_stride = 1;
  double min_spacing_px = 0.0;
  double length_px = 25.0;
  Rgba color;
  Rgba halo_color;
  std::uint32_t halo_width = 0;
  std::uint32_t width = 1;
};

struct ContentStreamlineLayer {
  std::vector<double> u;
  std::vector<double> v;
  std::uint64_t ny = 0;
  std::uint64_t nx = 0;
  std::uint64_t column_stride = 1;
  std::uint64_t row_stride = 1;
  std::uint32_t max_steps = 0;
  double step_cells = 0.5;
  double min_speed = 0.0;
  Rgba color;
  std::uint32_t width = 1;
};

// One filled contour polygon in projected units. Its colour is its band
// value's colour under the pass's colour scale when it has a band value,
// else its own colour when it carries one, else the fill style's colour.
struct FillPolygon {
  std::optional<double> band_value;
  std::vector<std::pair<double, double>> points;
  std::optional<Rgba> color;
};

// What the pass reads of a prepared render.
struct ContentRequest {
  DiscreteColormap colormap;
  std::optional<std::vector<Rgba>> rgba_colors;  // an RGBA grid instead of a scalar field
  // A regular latitude-longitude field sampled through the inverse
  // projection over the projected extent.
  struct Inverse {
    ProjectionTransform transform;
    std::array<double, 4> extent{};
    InverseRasterRecord record;
    std::vector<double> lat;
    std::vector<double> lon;
  };
  std::optional<Inverse> inverse;
  bool nearest_sampling = false;
  std::vector<ContourLayer> contour_layers;
  std::vector<BarbLayer> barb_layers;
  std::vector<ContentStreamlineLayer> streamline_layers;
  // Basemap linework over the field, in projected units, mapped through the
  // projected extent (xmin, xmax, ymin, ymax).
  std::vector<LineLayer> basemap_over;
  std::optional<std::array<double, 4>> extent;
  // Projected overlays (drawn only with an extent): basemap polygons and
  // filled contour rings under the field, linework, point markers and
  // annotations over it.
  SharedBasemapPolygons basemap_polygons;
  std::vector<FillPolygon> contour_fill_polygons;
  // The outline of the filled contour polygons; its colour also fills a
  // polygon that has neither a band value nor a colour of its own.
  OutlineStyle contour_fill_style;
  // The polygon fills under the field draw nothing outside this rectangle
  // (canvas pixels, inclusive).
  std::optional<PixelClipRect> polygon_clip;
  std::vector<LineworkPath> linework;
  // Cells of an unstructured mesh, filled into the field's layer (drawn
  // only with an extent) with the theme's edge and empty-cell settings.
  std::optional<PreparedMesh> mesh;
  std::vector<OverlayMarker> point_markers;
  std::vector<MapAnnotation> annotations;
  ChromeMetrics chrome;
  // Pixels added around the data's box when it frames the map.
  std::uint32_t frame_inset = 0;
  // The data frame and its masks. frame_from_data 1 derives the frame from
  // the data's footprint; any other value takes the caller's content
  // rectangle (x0, x1, y0, y1, map-area pixels, inclusive).
  std::uint8_t frame_from_data = 1;
  // Overlays are clipped to the frame and the map outside it is painted.
  bool clip_to_frame = true;
  // 2: no domain styling (no domain mask, no derived frame, no styled
  // outline); any other value enables it.
  std::uint8_t outline_mode = 0;
  // Shrinks the footprint's box on each side; negative gives no frame.
  std::int32_t frame_pad_px = 0;
  std::optional<std::array<std::uint32_t, 4>> content_rect;
  // The plot frame the map content is cut to (x0, x1, y0, y1, map-area
  // pixels, inclusive): nothing drawn in the map area stays outside it, and
  // the content rectangle is cut to it.
  std::optional<std::array<std::uint32_t, 4>> frame_cut;
  // The outline of classic plots; styled plots use their own ink.
  Rgba outline_color{0x12, 0x18, 0x20, 0xEB};
  std::uint32_t outline_width = 1;
  // A one-pixel outline drawn when outline_mode is 2.
  bool plain_outline = false;
  Rgba plain_outline_color{};
  // Where the domain mask is taken from (borrowed for the pass); none:
  // built for this pass alone.
  CoverageMaskCache* coverage_masks = nullptr;
  // Where the streamline strokes are kept (borrowed for the pass); none:
  // traced for this pass alone.
  StreamlineStrokeCache* streamline_strokes = nullptr;
  // Where the basemap linework blends are kept (borrowed for the pass);
  // none: the render thread's own.
  LinePlanCache* line_plans = nullptr;
};

struct MapContentReport {
  base::num::u128 contour_index_ms = 0;
  base::num::u128 extrema_ms = 0;
  base::num::u128 contour_labels_ms = 0;
  std::uint64_t contour_segments = 0;
  base::num::u128 raster_ms = 0;
  base::num::u128 composite_ms = 0;
  base::num::u128 overlays_ms = 0;
  base::num::u128 contours_ms = 0;
  base::num::u128 vectors_ms = 0;
  base::num::u128 finish_ms = 0;
  bool has_coverage_mask = false;
  // The rectangle framing the data (x0, x1, y0, y1, map-area pixels,
  // inclusive): the box of the footprint (or of the field's pixels) with
  // alpha of at least 128, grown by the frame inset and cut to the area.
  std::optional<std::array<std::uint32_t, 4>> content_rect;
  // The rectangle of the frame mask actually built (x0, x1, y0, y1).
  std::optional<std::array<std::uint32_t, 4>> frame_rect;
  // The raster path taken: 0 none, 1 grid stretch, 2 separable, 3 triangles,
  // 4 RGBA grid, 5 inverse raster.
  std::uint8_t raster_path = 0;
};

// The field raster of stage 2: a layer image of map-area size.
LayerImage rasterize_values(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                            const ContentRequest& request, std::uint32_t width, std::uint32_t height,
                            std::span<const ProjectedPixel> screen, std::uint8_t* path = nullptr);
// Mesh cells into the layer image (map-area pixels through the extent):
// each cell is filled by its value's colour (the empty colour when it holds
// none; a transparent value colour leaves it empty), then the cell edges are
// drawn when asked. A pixel belongs to a cell when its centre (column + 0.5,
// row + 0.5) lies inside the cell's outline (even-odd rule).
void draw_mesh_cells(LayerImage& layer, const PreparedMesh& mesh, const std::array<double, 4>& extent,
                     const DiscreteColormap& colormap);
// Fills one ring (map-area pixels) into the image by the same rule.
void fill_ring_centres(LayerImage& image, const PointList& ring, Rgba color);
// Whether screen points form an axis-aligned grid (0.08 px at nine probes).
bool screen_points_axis_aligned(std::span<const ProjectedPixel> screen, std::uint64_t ny, std::uint64_t nx);
// A mask of the coloured pixels, or nothing when none or all are coloured.
std::optional<LayerImage> layer_coverage_mask(const LayerImage& image);
void draw_mask_outline(Canvas& canvas, std::int64_t x, std::int64_t y, const LayerImage& mask, Rgba color,
                       std::uint32_t width);
// A read-only layer image held by reference, or none: copies share the one
// image (a batch's domain mask serves every map of the batch without a copy).
class SharedLayer {
 public:
  SharedLayer() = default;
  SharedLayer(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  SharedLayer(LayerImage image)   // NOLINT(google-explicit-constructor)
      : image_(std::make_shared<const LayerImage>(std::move(image))) {}
  SharedLayer(std::optional<LayerImage> image) {  // NOLINT(google-explicit-constructor)
    if (image) image_ = std::make_shared<const LayerImage>(std::move(*image));
  }
  SharedLayer(std::shared_ptr<const LayerImage> image)  // NOLINT(google-explicit-constructor)
      : image_(std::move(image)) {}
  [[nodiscard]] bool has_value() const noexcept { return image_ != nullptr; }
  explicit operator bool() const noexcept { return image_ != nullptr; }
  const LayerImage& operator*() const noexcept { return *image_; }
  const LayerImage* operator->() const noexcept { return image_.get(); }
  // The image, or null when there is none.
  [[nodiscard]] const LayerImage* get() const noexcept { return image_.get(); }

 private:
  std::shared_ptr<const LayerImage> image_;
};
// The masks of one pass: the field's coverage, the domain footprint, the
// content rectangle and the frame rectangle, and the clip mask every overlay
// consults (none: overlays go everywhere in the map area).
struct DataMasks {
  std::optional<LayerImage> coverage;
  SharedLayer domain;
  std::optional<std::array<std::uint32_t, 4>> content_rect;
  std::optional<std::array<std::uint32_t, 4>> frame_rect;
  SharedLayer clip;
  bool clip_is_intersection = false;
};
// The box (x0, x1, y0, y1) of the pixels whose alpha is at least min_alpha.
std::optional<std::array<std::uint32_t, 4>> alpha_box(const LayerImage& image, std::uint8_t min_alpha);
// A mask of the given size with the inclusive rectangle set (cut to it).
LayerImage rect_mask(std::uint32_t width, std::uint32_t height, const std::array<std::uint32_t, 4>& rect);
DataMasks build_data_masks(const LayerImage& layer, const ContentRequest& request,
                           std::span<const ProjectedPixel> screen, std::uint64_t ny, std::uint64_t nx,
                           std::uint32_t width, std::uint32_t height);
// Paints the map area outside the data with the outside colour and draws
// the data's outline, by the masks' rules.
void finish_outside_data(Canvas& canvas, const PixelRect& map, const DataMasks& masks, const ContentRequest& request,
                         Rgba outside);
// The rectangle (x0, x1, y0, y1, map-area pixels, inclusive) outside which
// finish_outside_data paints the whole map area, or none.
std::optional<std::array<std::uint32_t, 4>> painted_frame(const DataMasks& masks, const ContentRequest& request);
// Offers the segment p-q (map-area pixels) of level `level_index` for a value
// label: refused off the major levels of a layer that emphasises them, for
// segments of 2 px or less, for unlabelled layers, when the level has its
// labels or one lies closer than its spacing; else the text is centred on
// the midpoint (truncated to whole canvas pixels), kept 2 and 3 px inside the
// map area and 4 px away from every taken box, and queued.
void offer_contour_label(const MapArea& area, const ContourLayer& layer, std::uint64_t level_index, double level,
                         PointF p, PointF q, LabelPlacement& placement, std::vector<LabelBox>& boxes,
                         std::vector<QueuedLabel>& labels);
// Draws the segments of one cell's crossings (0-1, and 2-3 with four points)
// in the layer's colour, the level's width and the layer's dash, and offers
// each to offer_contour_label.
void draw_contour_cell(Canvas& canvas, const MapArea& area, const ContourLayer& layer, std::uint64_t level_index,
                       double level, std::span<const PointF> crossings, LabelPlacement& placement,
                       std::vector<LabelBox>& boxes, std::vector<QueuedLabel>& labels);
// The same for the segments that touch the clip mask (segment_on_mask).
void draw_contour_cell_clipped(Canvas& canvas, const MapArea& area, const ContourLayer& layer,
                               std::uint64_t level_index, double level, std::span<const PointF> crossings,
                               LabelPlacement& placement, std::vector<LabelBox>& boxes,
                               std::vector<QueuedLabel>& labels, const LayerImage& mask);
// SKARVEL_CONTOUR_CELL_STEP: 1 to 8, 1 when unset or malformed.
std::uint64_t contour_cell_step();

void rasterize_field_layer(MapContentReport& report, Canvas& canvas, std::span<const double> values, std::uint64_t ny,
                           std::uint64_t nx, const ContentRequest& request, const MapArea& area,
                           std::optional<std::span<const ProjectedPixel>> screen, Rgba outside_color);

}  // namespace skarvel::render

#include "skarvel_render/request/types.hpp"

namespace skarvel::render {

// The prepared render's layers in the form the content pass reads, on a
// field of ny x nx: contour layers take major_every = trunc(label interval)
// and emphasise majors when it is at least 1; widths are rounded and
// saturated to 32 bits; the extrema switch is the layer's flag byte.
ContentRequest content_request_from_prepared(const PreparedRender& prepared, std::uint64_t ny, std::uint64_t nx,
                                             const ChromeLayout& layout);

struct FieldLayerResult {
  std::optional<DataFrameRect> data_frame;                // a replacement data frame
  std::optional<std::array<std::uint32_t, 4>> data_rect;  // x0, x1, y0, y1 of the data, map-relative
  bool colorbar = true;
  MapContentReport report;
};

// The content pass as the panel renderer calls it: the prepared render, the
// chrome layout's map rectangle and halo, the screen points (or none), the
// caller's data frame, the edge margin, the clip rectangle and the page fill
// painted outside the data. The basemap lines over the field are drawn
// after the field and before the overlays.
FieldLayerResult rasterize_field_layer(Canvas& canvas, std::span<const double> values, std::uint64_t ny,
                                       std::uint64_t nx, const PreparedRender& prepared, const ChromeLayout& layout,
                                       const ProjectedPixel* pixels, std::size_t pixel_count,
                                       std::optional<DataFrameRect> data_frame, std::uint32_t edge_margin,
                                       ClipRect clip, Rgba page_fill);

// Basemap polylines in projected units, mapped through the extent (xmin,
// xmax, ymin, ymax) into the map rectangle and cut to it (and to the clip
// rectangle when given). The blends come from `plans` (none: the calling
// thread's own cache).
void draw_basemap_lines(Canvas& canvas, const ChromeLayout& layout, std::array<double, 4> extent,
                        const std::vector<LineLayer>& layers, const ChromeMetrics& metrics,
                        std::optional<ClipRect> clip, LinePlanCache* plans = nullptr);

}  // namespace skarvel::render

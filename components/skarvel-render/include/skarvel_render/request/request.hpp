// The render request, the working record the drawing stages read, the panel
// geometry records and the rendered result with its stage durations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/num.hpp"
#include "skarvel/grid.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/request/types.hpp"
#include "skarvel_render/color/weather.hpp"

namespace skarvel::render {

// Declared in the rasterizer (rasterize/coverage_cache.hpp).
class CoverageMaskCache;
class LinePlanCache;
class StreamlineStrokeCache;

using u128 = base::num::u128;

// Whole milliseconds, truncated; sums saturate.
u128 saturating_add(u128 a, u128 b) noexcept;

// The base field: nx * ny row-major values (non-finite is missing data).
struct MapField {
  std::string name;
  std::string units;
  LatLonGrid grid;
  std::vector<float> values;
};

// An explicit scale or a named one, resolved when the render starts.
using ColorScaleSource = std::variant<ColorScale, NamedScale>;

// Chrome growth by canvas area against a base size, between two factors.
struct AreaChromeScale {
  std::uint32_t base_width = 1200;
  std::uint32_t base_height = 900;
  float min_scale = 1.0f;
  float max_scale = 3.0f;
  friend bool operator==(const AreaChromeScale&, const AreaChromeScale&) = default;
};
struct FixedChromeScale {
  float scale = 1.0f;
  friend bool operator==(const FixedChromeScale&, const FixedChromeScale&) = default;
};
using ChromeScale = std::variant<AreaChromeScale, FixedChromeScale>;

enum class FrameMode : std::uint8_t { Domain = 0, None = 1, Fixed = 2 };

struct FrameSpec {
  FrameMode frame_mode = FrameMode::Domain;
  std::int32_t frame_inset_px = 0;
  bool frame_clip = false;
  Rgba frame_color;
  std::uint32_t frame_width_px = 0;
  bool frame_colorbar = false;
  bool frame_titles = false;
};

struct RenderRequest {
  MapField field;
  ColorScaleSource color_scale = ColorScale{};
  DiscretizeSettings discretize;
  std::optional<double> colorbar_tick_step;
  bool show_colorbar = true;
  bool continuous_colorbar = false;
  std::optional<std::string> title;
  std::optional<std::string> subtitle_left;
  std::optional<std::string> subtitle_center;
  std::optional<std::string> subtitle_right;
  std::uint32_t canvas_width = 1100;
  std::uint32_t canvas_height = 850;
  // Opaque white stands for the plot style's own page and map colours.
  Rgba background = {255, 255, 255, 255};
  std::uint8_t chrome_preset = 0;
  ChromeScale chrome_scale = AreaChromeScale{};
  std::optional<FrameSpec> frame;
  // 0 counts as 1.
  std::uint32_t supersample = 1;
  bool sharpen = true;
  bool nearest_sampling = false;
  std::optional<ProjectionSpec> projection;
  std::optional<ProjectedDomain> projected_domain;
  // A regular latitude-longitude field on a projected map may be drawn by
  // inverse projection of the map pixels instead of by its projected cells
  // (read only with a projected domain).
  std::optional<InverseRasterSpec> inverse_raster;
  std::optional<RgbaGrid> rgba_grid;
  std::vector<LineLayer> basemap_under;
  std::vector<LineLayer> basemap_over;
  // The frame's land, ocean and lake layers in projected units, filled under
  // everything else in the chrome's surface colours (none: no fill).
  SharedBasemapPolygons basemap_polygons;
  // Product polygons in projected units (terrain below a pressure level,
  // projected contour-fill bands), filled in order under the field.
  std::vector<ProductPolygon> polygons;
  std::vector<Polyline> polylines;
  std::vector<TextAnnotation> annotations;
  std::vector<PointMarker> markers;
  std::vector<IsolineLayer> isolines;
  std::vector<WindBarbLayer> wind_barbs;
  std::vector<StreamlineLayer> streamlines;
  std::optional<std::vector<MeshCell>> mesh_cells;
  // Published with the georeference by the writing wrapper only.
  std::optional<std::array<double, 4>> geographic_bounds;
  std::optional<ResolvedProjection> published_projection;
  // Carried for the product builders; not read by the render.
  std::optional<CaptionBlock> caption;
  std::optional<std::string> label_text;
  bool experimental = false;
  // The batch's coverage masks, shared by its maps; none: each map builds
  // its own once.
  std::shared_ptr<CoverageMaskCache> coverage_masks;
  // The batch's streamline strokes, shared by its maps; none: each map
  // traces its own.
  std::shared_ptr<StreamlineStrokeCache> streamline_strokes;
  // The batch's basemap linework blends, shared by its maps; none: each
  // render thread keeps its own.
  std::shared_ptr<LinePlanCache> line_plans;
};

// ---------------------------------------------------------------- geometry

// One per grid point, relative to the map rectangle's top-left corner;
// the position is meaningless when valid is 0.
struct ProjectedPixel {
  std::uint32_t valid = 0;
  float x = 0.0f;
  float y = 0.0f;
};

// Inclusive bounds relative to the map rectangle's top-left corner.
struct DataFrameRect {
  std::uint32_t x0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t y1 = 0;
  friend bool operator==(const DataFrameRect&, const DataFrameRect&) = default;
};

// Inclusive canvas pixels where map content may be drawn.
struct ClipRect {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// An RGBA raster: 8 bits a channel, row-major, R G B A, sRGB.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct MapAreaResult {
  RgbaImage canvas;
  PixelRect map_rect;
  std::optional<DataFrameRect> data_frame;
  // x0, x1, y0, y1 as the layer stage reports it.
  std::optional<std::array<std::uint32_t, 4>> data_rect;
  u128 layout_ms = 0;
  u128 projection_ms = 0;
  u128 background_ms = 0;
  u128 basemap_under_ms = 0;
  u128 layers_ms = 0;
  u128 chrome_ms = 0;
  u128 finish_a_ms = 0;
  u128 finish_b_ms = 0;
  u128 total_ms = 0;
  bool had_projected_map = false;
  bool had_projection = false;
  bool layer_colorbar_flag = false;
};

// The projection block of a prepared render.
struct PreparedProjection {
  std::optional<std::array<double, 4>> geographic_box;
  ResolvedProjection projection;
  std::vector<double> lat;
  std::vector<double> lon;
};

// An isoline layer in the form the drawing stages read.
struct PreparedIsoline {
  std::vector<double> values;
  std::vector<double> levels;
  std::optional<double> label_interval;
  std::optional<float> major_width;
  Rgba color;
  float width = 1.0f;
  bool labels = false;
  std::uint8_t flags = 0;
  bool dashed = false;
};

struct PreparedStreamline {
  std::vector<double> u;
  std::vector<double> v;
  std::uint64_t seed_stride_x = 1;
  std::uint64_t seed_stride_y = 1;
  double step_cells = 0.5;
  std::uint32_t max_steps = 0;
  Rgba color;
  float width = 1.0f;
};

// The inverse raster of a prepared render: the request's choice with the
// grid latitudes and longitudes widened to 64-bit floats.
struct PreparedInverseRaster {
  InverseRasterSpec spec;
  std::vector<double> lat;
  std::vector<double> lon;
};

struct PreparedMesh {
  std::vector<MeshCell> cells;
  Rgba edge;
  double edge_width = 1.0;
  Rgba empty;
  bool edges = true;
};

// The working record the drawing stages read; built and owned by one render.
struct PreparedRender {
  DiscreteColormap colormap;
  std::optional<double> colorbar_tick_step;
  std::optional<std::array<double, 4>> extent;  // xmin, xmax, ymin, ymax
  std::optional<PreparedProjection> projection;
  std::vector<LineLayer> basemap_under;
  std::vector<LineLayer> basemap_over;
  SharedBasemapPolygons basemap_polygons;
  std::vector<ProductPolygon> polygons;
  std::vector<TextAnnotation> annotations;
  std::vector<PointMarker> markers;
  std::vector<Polyline> polylines;
  std::vector<PreparedIsoline> isolines;
  std::vector<WindBarbLayer> wind_barbs;
  std::vector<PreparedStreamline> streamlines;
  std::string units;
  std::optional<std::string> title;
  std::optional<std::string> subtitle_left;
  std::optional<std::string> subtitle_center;
  std::optional<std::string> subtitle_right;
  std::optional<ProjectedMap> projected_map;
  std::optional<PreparedInverseRaster> inverse_raster;
  std::optional<std::vector<Rgba>> rgba_pixels;
  std::optional<PreparedMesh> mesh;
  std::optional<FrameSpec> frame;
  ChromeScale chrome_scale = AreaChromeScale{};
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  Rgba background;
  bool show_colorbar = true;
  bool continuous_colorbar = false;
  bool nearest_sampling = false;
  ChromeMetrics metrics;
  std::uint32_t supersample = 1;
  bool sharpen = false;
  // The coverage masks this render reads and fills; none: built each time.
  std::shared_ptr<CoverageMaskCache> coverage_masks;
  // The streamline strokes this render reads and fills; none: traced each time.
  std::shared_ptr<StreamlineStrokeCache> streamline_strokes;
  // The basemap linework blends this render reads and fills; none: the
  // render thread's own.
  std::shared_ptr<LinePlanCache> line_plans;
};

struct RenderTimings {
  u128 validate_ms = 0;
  u128 values_ms = 0;
  u128 domain_ms = 0;
  u128 polylines_ms = 0;
  u128 linework_ms = 0;
  u128 isolines_ms = 0;
  u128 winds_ms = 0;
  u128 prepare_ms = 0;
  u128 map_ms = 0;
  u128 encode_ms = 0;
  u128 write_ms = 0;
  u128 total_ms = 0;
};

struct RenderedPanel {
  std::vector<std::uint8_t> png;
  RenderTimings timings;
  // The map-area report without its canvas.
  MapAreaResult map_area;
  std::uint32_t png_width = 0;
  std::uint32_t png_height = 0;
  std::uint32_t map_x = 0;
  std::uint32_t map_y = 0;
  std::uint32_t map_width = 0;
  std::uint32_t map_height = 0;
  std::int64_t offset_x = 0;
  std::int64_t offset_y = 0;
  bool map_rect_valid = false;
};

}  // namespace skarvel::render

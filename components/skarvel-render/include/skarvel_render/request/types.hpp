// Types shared by both halves of the map renderer: plot style, chrome
// metrics and layout, the projection records, the projected map and the
// layer records of a render request.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skarvel_render/color/color.hpp"

namespace skarvel::render {

// ---------------------------------------------------------------- plot style

// Nine chrome and quality styles; 1 to 8 are the modern styles, 5 to 8 the
// operational family, 6 the default.
enum class PlotStyle : std::uint8_t {
  Default = 0,
  Clean = 1,
  Fast = 2,
  Quality = 3,
  Combined = 4,
  Operational = 5,
  OperationalFast = 6,
  OperationalQuality = 7,
  OperationalBest = 8,
};

inline constexpr bool is_modern_style(PlotStyle s) noexcept { return static_cast<std::uint8_t>(s) >= 1; }
inline constexpr bool is_operational_style(PlotStyle s) noexcept { return static_cast<std::uint8_t>(s) >= 5; }

// The part of a theme that the chrome carries, taken over whole when a theme
// applies. Scales are thousandths, 0 meaning not set.
struct ThemeMapStyle {
  std::uint16_t title_scale = 0;
  std::uint16_t label_scale = 0;
  std::optional<bool> county_visible;
  std::optional<Rgba> ocean;
  std::optional<Rgba> land;
  std::optional<Rgba> lake;
  std::optional<Rgba> coast;
  std::optional<Rgba> state;
  std::optional<Rgba> international;
  std::optional<Rgba> county;
  std::optional<Rgba> lake_line;
  std::optional<Rgba> frame;
  std::optional<Rgba> contour;
  std::optional<Rgba> halo;
  bool styled = false;
  friend bool operator==(const ThemeMapStyle&, const ThemeMapStyle&) = default;
};

// frame_mode value: no frame colour (the theme's frame colour is not taken).
inline constexpr std::uint8_t FRAME_MODE_NONE = 2;

// The chrome record of one render: base band sizes and colours of the frame
// around the map, per chrome type (0 to 5) and plot style, with the installed
// theme's overrides.
struct ChromeMetrics {
  // margin, least header height, bottom band, colour-bar thickness, gap
  // between map and colour bar, colour-bar end inset.
  std::array<std::uint32_t, 6> bands{};
  Rgba canvas_color;
  Rgba map_color;
  Rgba frame_color;
  std::uint8_t frame_mode = FRAME_MODE_NONE;
  // Margin of the rectangle the content pass draws round the data's bounds
  // when frame_mode is 1.
  std::uint32_t frame_margin_px = 0;
  // The domain outline's ink; it replaces the default outline colour only
  // when use_outline_ink is set as well.
  std::optional<Rgba> outline_ink;
  bool use_outline_ink = false;
  // The override block, copied from the installed theme; `styled` is the
  // theme_overrides switch.
  ThemeMapStyle overrides;
  PlotStyle plot_style = PlotStyle::OperationalFast;
  std::uint8_t chrome_type = 0;
  // Layout switch of the chrome layout scaler.
  std::uint8_t style_flag = 0;
  // The four inks: colour-bar frame, divider, tick and label.
  Rgba bar_frame_ink;
  Rgba bar_divider_ink;
  Rgba bar_tick_ink;
  Rgba bar_label_ink;
  std::uint8_t ink_flag = 1;
  std::optional<Rgba> ink_extra;
  // Title and subtitle colours.
  Rgba title_color;
  Rgba subtitle_color;
};

// The chrome around a map scaled to the canvas: the map rectangle, the
// colour-bar rectangle, the title rows and the text sizes of one render.
struct ChromeLayout {
  std::uint32_t map_x = 0;
  std::uint32_t map_y = 0;
  std::uint32_t map_width = 1;
  std::uint32_t map_height = 1;
  std::uint32_t bar_x = 0;
  std::uint32_t bar_y = 0;
  std::uint32_t bar_width = 0;
  std::uint32_t bar_height = 0;
  std::uint32_t title_y = 0;
  std::uint32_t subtitle_y = 0;
  std::uint32_t text_step = 3;
  std::uint32_t label_line_height = 12;
  Rgba halo{255, 255, 255, 255};
  float title_scale = 1.0f;
  float label_scale = 1.0f;
};

// Basemap line kinds of the linework styles.
enum class LineworkKind : std::uint8_t { Coast = 0, Lake = 1, International = 2, State = 3, County = 4, Other = 5 };

struct LineworkStyle {
  Rgba color;
  std::uint32_t width = 1;
  bool visible = true;
  friend bool operator==(const LineworkStyle&, const LineworkStyle&) = default;
};

// ---------------------------------------------------------------- projection

// Template kinds: 0 geographic, 1 robinson, 2 albers_equal_area,
// 3 lambert_conformal, 4 polar_stereographic (flag: south pole on the
// projection plane), 5 mercator, 6 unsupported; 7 asks for an automatic
// choice where options allow it.
enum class ProjectionKind : std::uint8_t {
  Geographic = 0,
  Robinson = 1,
  AlbersEqualArea = 2,
  LambertConformal = 3,
  PolarStereographic = 4,
  Mercator = 5,
  Unsupported = 6,
  Automatic = 7,
};

// What a caller asks for: a kind, a flag byte and four parameters in the
// kind's slot order.
struct ProjectionTemplate {
  std::uint8_t kind = 0;
  std::uint8_t flag = 0;
  std::array<double, 4> params{};
  friend bool operator==(const ProjectionTemplate&, const ProjectionTemplate&) = default;
};

// The published form of a resolved projection, same layout as the template
// with the final parameters.
struct ResolvedProjection {
  std::uint8_t kind = 0;
  std::uint8_t flag = 0;
  std::array<double, 4> params{};
  friend bool operator==(const ResolvedProjection&, const ResolvedProjection&) = default;
};

// west, east, south, north in degrees; east < west crosses the antimeridian.
struct GeoBounds {
  double west = 0.0;
  double east = 0.0;
  double south = 0.0;
  double north = 0.0;
  friend bool operator==(const GeoBounds&, const GeoBounds&) = default;
};

// A resolved projection with the constants project_lat_lon needs.
struct ProjectionTransform {
  ProjectionKind kind = ProjectionKind::Geographic;
  double central_meridian = 0.0;  // degrees
  // Albers: n, C, rho0; Lambert: n, F, rho0.
  double n = 0.0, c_or_f = 0.0, rho0 = 0.0;
  double k = 1.0;      // polar k0, Mercator k
  bool south = false;  // polar stereographic on the south pole
  // Published parameters: the parallels (true latitude, latitude of true
  // scale) and the reference latitude as the constants above were built
  // from them, after adjustment, so that a reader of the georeference
  // reproduces the drawn map: a Mercator asked for true scale at 0 degrees
  // is drawn, and published, with true scale at 10 degrees.
  double param1 = 0.0, param2 = 0.0, param4 = 0.0;
};

// Pixels outside the bounds stay empty when geo_clip is set.
struct InverseRasterRecord {
  bool geo_clip = false;
  GeoBounds bounds;
};

// A regular latitude-longitude field drawn by taking every map pixel back
// to latitude and longitude and sampling the grid there: the projection the
// map's projected domain was built with, and the geographic clip.
struct InverseRasterSpec {
  InverseRasterRecord record;
  ProjectionTransform transform;
};

// Projected x and y of every grid point (row-major, non-finite kept) with
// the grid shape and the framed extent.
struct ProjectedMap {
  std::vector<double> x;
  std::vector<double> y;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  double x_min = 0.0;
  double x_max = 0.0;
  double y_min = 0.0;
  double y_max = 0.0;
};

// ---------------------------------------------------------------- layers

struct XY {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const XY&, const XY&) = default;
};

// Projected x and y of every grid point and the projected extent.
struct ProjectedDomain {
  std::vector<double> x;
  std::vector<double> y;
  double xmin = 0.0;
  double xmax = 0.0;
  double ymin = 0.0;
  double ymax = 0.0;
};

struct ProjectionSpec {
  std::optional<std::array<double, 4>> geographic_box;
  std::optional<double> center_lat;
  std::optional<double> center_lon;
  ProjectionTemplate projection;
};

// An RGBA image on the field's grid; the coordinate lists are carried for the
// layer stage only.
struct RgbaGrid {
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::vector<Rgba> pixels;
  std::vector<double> lat;
  std::vector<double> lon;
};

struct LineLayer {
  std::vector<std::vector<XY>> lines;
  Rgba color;
  std::uint8_t width_px = 1;
};

struct Polyline {
  std::vector<XY> points;
  float width = 1.0f;
  Rgba color;
  bool closed = false;
};

struct TextAnnotation {
  std::optional<std::string> text;
  double x = 0.0;
  double y = 0.0;
  double marker_radius = 0.0;
  double marker_outline_width = 0.0;
  std::int32_t halo_width = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  // The text scale (0 counts as 1).
  std::uint8_t size_class = 0;
  bool bold = false;
  Rgba halo_color;
  // Style bytes read by the layer stage only.
  Rgba color;  // the text's
  Rgba marker_color;
  Rgba marker_outline_color;
  std::uint8_t anchor = 0;
  std::uint8_t marker_shape = 0;
  // The display class, 0 to 2, by which the layer stage scales the text,
  // the marker, the halo and their alpha.
  std::uint8_t tier = 0;
};

struct PointMarker {
  double x = 0.0;
  double y = 0.0;
  double radius = 0.0;
  double outline_width = 0.0;
  Rgba color;
  std::uint8_t shape = 0;
  Rgba outline_color;
};

struct IsolineLayer {
  std::vector<float> values;
  std::vector<double> levels;
  std::optional<double> label_interval;
  std::optional<float> major_width;
  Rgba color;
  float width = 1.0f;
  bool labels = false;
  std::uint8_t flags = 0;
  bool dashed = false;
};

struct WindBarbLayer {
  std::vector<float> u;
  std::vector<float> v;
  // Sampling members of the layer stage.
  std::uint32_t stride_x = 1;
  std::uint32_t stride_y = 1;
  double target_spacing_px = 0.0;
  double barb_length = 0.0;
  std::uint32_t line_width = 1;
  std::int32_t halo_width = 0;
  Rgba color;
  Rgba halo_color;
};

struct StreamlineLayer {
  std::vector<float> u;
  std::vector<float> v;
  // Seeding and step members of the layer stage: grid cells between seeds
  // along a row and a column (0 counts as 1) and the integration step in
  // grid cells (0 or not finite counts as 0.5).
  std::uint64_t seed_stride_x = 1;
  std::uint64_t seed_stride_y = 1;
  double step_cells = 0.5;
  std::uint32_t max_steps = 0;
  Rgba color;
  float width = 1.0f;
};

// One polygon of a product, filled under the field on projected maps: its
// rings of projected points, its colour and a style byte (3: terrain below a
// pressure level; drawn like any other product polygon). A band of a traced
// contour fill also carries a value inside the band: the map then fills it
// with that value's colour under its own colour scale.
struct ProductPolygon {
  std::vector<std::vector<XY>> rings;
  Rgba color;
  std::uint8_t style = 0;
  std::optional<double> band_value;
};

// One land or water layer of the basemap in projected units: its rings
// (outer rings and holes alike, filled together by the even-odd rule), its
// own colour and its kind (0 ocean, 1 land, 2 lake), which picks the chrome's
// surface colour before its own.
struct BasemapPolygon {
  std::vector<std::vector<std::pair<double, double>>> rings;
  Rgba color;
  std::uint8_t kind = 0;
};
// The land and water layers of one projected frame, built once with the
// frame and shared read-only by every map drawn on it.
using SharedBasemapPolygons = std::shared_ptr<const std::vector<BasemapPolygon>>;

// One cell of an unstructured mesh: its value, whether it holds one
// (weight 0: the cell is drawn in the theme's empty colour) and its outline
// in projected units.
struct MeshCell {
  double value = 0.0;
  double weight = 0.0;
  std::vector<XY> polygon;
};

struct CaptionBlock {
  std::string main;
  std::optional<std::string> line1;
  std::optional<std::string> line2;
  std::optional<std::string> line3;
  std::optional<std::string> line4;
};

}  // namespace skarvel::render

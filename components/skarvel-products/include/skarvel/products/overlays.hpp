// Operator geography over every map (lines, markers, labels, range rings)
// and panel text annotations: the two documents, their readers, and their
// application to a render request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/products/map_frame.hpp"
#include "skarvel/products/projection_choice.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::products {

inline constexpr std::uint64_t kOverlayFileLimit = 16u * 1024u * 1024u;
// Vertices of one ring, and positions of a whole document, at most.
inline constexpr std::uint64_t kMaxRingSegments = 100000;
inline constexpr std::uint64_t kMaxOverlayPoints = 10000000;

std::string default_overlay_color();

struct LineSpec {
  std::vector<std::pair<double, double>> points;
  std::string color = default_overlay_color();
  std::uint32_t width = 2;
  bool closed = false;
};
struct PointSpec {
  double lat = 0.0;
  double lon = 0.0;
  std::string color = default_overlay_color();
  std::uint32_t radius_px = 6;
  std::uint32_t width_px = 2;
  std::string shape;
};
struct LabelSpec {
  double lat = 0.0;
  double lon = 0.0;
  std::string text;
};
struct RingSpec {
  double lat = 0.0;
  double lon = 0.0;
  std::vector<double> radii_km;
  std::string color = default_overlay_color();
  std::uint32_t width = 0;
  std::uint64_t segments = 180;
};
struct MapOverlays {
  std::vector<LineSpec> lines;
  std::vector<PointSpec> points;
  std::vector<LabelSpec> labels;
  std::vector<RingSpec> rings;
};
struct PanelAnnotations {
  std::optional<std::string> title;
  std::optional<std::string> title_suffix;
  std::optional<std::string> subtitle_left;
  std::optional<std::string> subtitle_center;
  std::optional<std::string> subtitle_right;
};

const json::Record<LineSpec>& json_record(json::Tag<LineSpec>);
const json::Record<PointSpec>& json_record(json::Tag<PointSpec>);
const json::Record<LabelSpec>& json_record(json::Tag<LabelSpec>);
const json::Record<RingSpec>& json_record(json::Tag<RingSpec>);
const json::Record<MapOverlays>& json_record(json::Tag<MapOverlays>);
const json::Record<PanelAnnotations>& json_record(json::Tag<PanelAnnotations>);

// "read overlays {path}: {reason}" / "parse overlays {path}: {reason}".
std::expected<MapOverlays, std::string> parse_map_overlays(const std::filesystem::path& path);
std::expected<PanelAnnotations, std::string> parse_panel_annotations(const std::filesystem::path& path);
// The same from bytes already read; `path` only names the document.
std::expected<MapOverlays, std::string> parse_map_overlays_text(std::string_view bytes, std::string_view path);
std::expected<PanelAnnotations, std::string> parse_panel_annotations_text(std::string_view bytes,
                                                                          std::string_view path);

render::Rgba parse_overlay_color(std::string_view text);

// The n = max(segments, 8) great-circle destinations around a centre, as
// (latitude, longitude) degrees, longitudes in (-180, 180].
std::vector<std::pair<double, double>> range_ring_points(double lat, double lon, double radius_km,
                                                         std::uint64_t segments);

// Appends the overlays to the request, projected with the frame the product
// itself chooses for the grid, bounds and map aspect.
std::expected<void, std::string> draw_map_overlays(const MapOverlays& overlays, render::RenderRequest& request,
                                                   std::span<const float> grid_lat, std::span<const float> grid_lon,
                                                   const std::optional<GridProjection>& projection,
                                                   const GeoBounds& bounds, double aspect);
// The same with the frame settings the panel is drawn in, for a product whose
// frame is not that choice (the presented box of rrfs-a).
std::expected<void, std::string> draw_map_overlays(const MapOverlays& overlays, render::RenderRequest& request,
                                                   std::span<const float> grid_lat, std::span<const float> grid_lon,
                                                   const FrameSettingsChoice& frame);

void apply_panel_annotations(const PanelAnnotations& annotations, render::RenderRequest& request);

}  // namespace skarvel::products

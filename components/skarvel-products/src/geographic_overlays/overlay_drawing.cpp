// Drawing the overlays: colour text, range-ring positions and the items
// appended to a render request, projected with the product's own frame.
#include <cmath>
#include <numbers>

#include "skarvel/products/map_frame.hpp"
#include "skarvel/products/overlays.hpp"
#include "skarvel_render/map/projection.hpp"

namespace skarvel::products {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The range covers the five control characters from tab to carriage return, independent of locale.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Never reports an error: text that can't be read becomes opaque black. Outer blanks go first,
// then each leading '#', so " ##FF000080" gives 255, 0, 0, 128 and "#101418" gives 16, 20, 24 with
// alpha 255. A blank after the '#' stays and makes the text invalid.
render::Rgba parse_overlay_color(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const render::Rgba black{0, 0, 0, 255};
  if (text.size() != 6 && text.size() != 8) return black;
  std::uint8_t c[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return black;
    c[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return render::Rgba{c[0], c[1], c[2], c[3]};
}

// Walks the great-circle destination formula around the centre on a sphere of radius 6371 km,
// starting due north and turning clockwise. Pairs are latitude then longitude in degrees, and the
// ring is left open. Around 0, 0 with radius 111.19 km, delta is about 1 degree; with 8 segments,
// point 0 is near (1, 0) and point 2 near (0, 1).
std::vector<std::pair<double, double>> range_ring_points(double lat, double lon, double radius_km,
                                                         std::uint64_t segments) {
  const std::uint64_t n = std::max<std::uint64_t>(segments, 8);
  constexpr double rad = std::numbers::pi / 180.0;
  const double phi1 = lat * rad, lam1 = lon * rad;
  const double delta = radius_km * 1000.0 / 6371000.0;
  std::vector<std::pair<double, double>> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    const double theta = static_cast<double>(i) * 2.0 * std::numbers::pi / static_cast<double>(n);
    const double s = std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta);
    // Rounding can push s just past 1 near a pole, where asin would return NaN.
    const double phi = std::asin(std::clamp(s, -1.0, 1.0));
    const double lam =
        lam1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1), std::cos(delta) - s * std::sin(phi1));
    double lon_deg = lam / rad;
    // Wraps into the range above -180 up to and including 180: 190 becomes -170 and -180 becomes
    // 180. A NaN or infinite longitude passes through unchanged.
    if (std::isfinite(lon_deg)) {
      lon_deg = std::fmod(lon_deg, 360.0);
      if (lon_deg > 180.0) lon_deg -= 360.0;
      if (lon_deg <= -180.0) lon_deg += 360.0;
    }
    out.emplace_back(phi / rad, lon_deg);
  }
  return out;
}

std::expected<void, std::string> draw_map_overlays(const MapOverlays& o, render::RenderRequest& request,
                                                   std::span<const float> grid_lat, std::span<const float> grid_lon,
                                                   const std::optional<GridProjection>& projection,
                                                   const GeoBounds& bounds, double aspect) {
  // Tested before the frame settings are worked out, so an empty document skips that work; the
  // other overload tests again because it can be called directly.
  if (o.lines.empty() && o.points.empty() && o.labels.empty() && o.rings.empty()) return {};
  return draw_map_overlays(o, request, grid_lat, grid_lon,
                           domain_frame_settings(grid_lat, grid_lon, projection, bounds, aspect));
}

std::expected<void, std::string> draw_map_overlays(const MapOverlays& o, render::RenderRequest& request,
                                                   std::span<const float> grid_lat, std::span<const float> grid_lon,
                                                   const FrameSettingsChoice& frame) {
  if (o.lines.empty() && o.points.empty() && o.labels.empty() && o.rings.empty()) return {};
  // Positions are gathered in the order lines, points, labels, rings and projected in one call.
  // The drawing loops below must consume them in exactly this order, or items would take each
  // other's places.
  std::vector<std::pair<double, double>> pos;
  for (const LineSpec& l : o.lines) pos.insert(pos.end(), l.points.begin(), l.points.end());
  for (const PointSpec& p : o.points) pos.emplace_back(p.lat, p.lon);
  for (const LabelSpec& l : o.labels) pos.emplace_back(l.lat, l.lon);
  for (const RingSpec& r : o.rings)
    for (double radius : r.radii_km) {
      auto ring = range_ring_points(r.lat, r.lon, radius, r.segments);
      pos.insert(pos.end(), ring.begin(), ring.end());
    }
  // The request is still untouched here, so a failed projection adds nothing to it.
  auto xy = render::projected_map_with_extent(grid_lat, grid_lon, projected_map_options(frame), pos);
  if (!xy) return std::unexpected("project overlay points: " + xy.error());
  std::size_t at = 0;
  // The braces matter: they fix left-to-right evaluation, so at is read for first before it is
  // advanced with second. One projected entry per gathered position is assumed.
  auto next = [&]() { return render::XY{(*xy)[at].first, (*xy)[at++].second}; };
  for (const LineSpec& l : o.lines) {
    render::Polyline line;
    for (std::size_t i = 0; i < l.points.size(); ++i) line.points.push_back(next());
    // With two points, closing would only retrace the same segment.
    if (l.closed && line.points.size() > 2) line.points.push_back(line.points.front());
    line.color = parse_overlay_color(l.color);
    line.width = static_cast<float>(std::max<std::uint32_t>(l.width, 1));
    request.polylines.push_back(std::move(line));
  }
  for (const PointSpec& p : o.points) {
    const render::XY q = next();
    std::string shape;
    for (char c : p.shape) shape += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    std::string_view s(shape);
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    render::PointMarker m;
    m.x = q.x;
    m.y = q.y;
    m.color = parse_overlay_color(p.color);
    m.outline_color = m.color;
    m.radius = std::max<std::uint32_t>(p.radius_px, 1);
    m.outline_width = std::max<std::uint32_t>(p.width_px, 1);
    // An empty or unknown shape falls to 1; the names match in either letter case because shape
    // was lower-cased above.
    m.shape = s == "circle" ? 0 : s == "cross" ? 2 : 1;
    request.markers.push_back(m);
  }
  for (const LabelSpec& l : o.labels) {
    const render::XY q = next();
    render::TextAnnotation a;
    a.text = l.text;
    a.x = q.x;
    a.y = q.y;
    a.marker_radius = 3;
    a.marker_outline_width = 1;
    a.marker_color = render::Rgba{255, 255, 255, 235};
    a.marker_outline_color = render::Rgba{0x18, 0x1c, 0x22, 240};
    a.color = render::Rgba{0x18, 0x1c, 0x22, 255};
    a.halo_color = render::Rgba{255, 255, 255, 235};
    a.halo_width = 2;
    a.offset_x = 6;
    a.offset_y = -2;
    a.anchor = 6;
    a.size_class = 1;
    request.annotations.push_back(std::move(a));
  }
  for (const RingSpec& r : o.rings) {
    for (std::size_t k = 0; k < r.radii_km.size(); ++k) {
      // Must equal the count range_ring_points uses. A different floor would make next() run into
      // the following ring's positions.
      const std::uint64_t n = std::max<std::uint64_t>(r.segments, 8);
      render::Polyline line;
      for (std::uint64_t i = 0; i < n; ++i) line.points.push_back(next());
      line.points.push_back(line.points.front());
      line.color = parse_overlay_color(r.color);
      line.width = static_cast<float>(std::max<std::uint32_t>(r.width, 1));
      request.polylines.push_back(std::move(line));
    }
  }
  return {};
}

}  // namespace skarvel::products

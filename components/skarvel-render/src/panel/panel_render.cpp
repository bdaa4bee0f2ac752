/*
 * Holds the steps around a panel's drawing: checking that the layers of a request fit its grid,
 * describing where the finished map lies in the image, and turning a field on a projected grid
 * into coloured polygons and contour lines. The contour path builds a grid from the coordinates,
 * joins it with the values into a field, and traces both fills and lines from that one field. The
 * colour scale supplies the band edges as well as the colours, so the two agree. Failures come
 * back as values: a RenderError, or for the georeference a sentence giving the reason.
 */
#include "skarvel_render/panel/panel_render.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "skarvel_contour/engine.hpp"
#include "skarvel_contour/field.hpp"
#include "skarvel_render/color/weather.hpp"
#include "elapsed.hpp"

namespace skarvel::render {

namespace {

using Clock = std::chrono::steady_clock;

// The layer name goes into the error so that the caller can tell which list had the wrong length.
RenderError mismatch(std::string layer, std::uint64_t expected, std::uint64_t actual) {
  return RenderError{LayerShapeMismatch{std::move(layer), expected, actual}};
}

// The filled band polygons of a field's contour topology, each ring in
// projected units with the colour the scale gives a value inside its band;
// none when there are no bands.
std::vector<ColoredRing> build_filled_contour_polygons(const contour::GridField& topology,
                                                       const DiscreteColormap& scale,
                                                       const contour::ContourBins& bands) {
  std::vector<ColoredRing> out;
  const auto filled = contour::filled_contours(topology, bands);
  for (const auto& poly : filled.polygons) {
    // A polygon whose band index lies past the band list is skipped, which keeps the lookup below
    // in range.
    if (poly.band >= filled.bands.size()) continue;
    const auto& band = filled.bands[poly.band];
    // The band's colour: the lookup of a value inside it.
    double probe = 0.0;
    // A band from 10 to 20 is probed at 15. A band open at the top is probed one unit above its
    // lower edge, and one open at the bottom one unit below its upper edge, so a band ending at 10
    // is probed at 9. Probing inside the band avoids the question of which side an edge belongs
    // to.
    if (band.lower && band.upper)
      probe = (*band.lower + *band.upper) / 2.0;
    else if (band.lower)
      probe = *band.lower + 1.0;
    else if (band.upper)
      probe = *band.upper - 1.0;
    ColoredRing ring;
    ring.color = colormap_lookup(scale, probe);
    ring.band_value = probe;
    for (const auto& p : poly.polygon.exterior) ring.points.emplace_back(p.x, p.y);
    out.push_back(std::move(ring));
  }
  return out;
}

}  // namespace

// Compares the length of each layer's list with the cell count and stops at the first mismatch, so
// one error is reported even when several layers are wrong. Layers the request does not carry are
// not checked.
std::expected<void, RenderError> check_render_layers(const RenderRequest& r) {
  const std::uint64_t nx = r.field.grid.shape.nx, ny = r.field.grid.shape.ny;
  const std::uint64_t cells = nx * ny;  // the grid constructor bounds nx x ny
  if (r.rgba_grid) {
    const auto& g = *r.rgba_grid;
    // A grid of the wrong shape names the cell count and the pixel count,
    // also when only nx and ny are swapped.
    if (g.nx != nx || g.ny != ny || g.pixels.size() != cells)
      return std::unexpected(mismatch("rgba_grid", cells, g.pixels.size()));
  }
  if (r.projected_domain) {
    // At least two points are needed in each direction to form a grid cell.
    if (nx < 2 || ny < 2) return std::unexpected(RenderError{DegenerateProjectedGrid{}});
    // x and y are compared with each other first; after that, checking x against the cell count
    // covers y too.
    if (r.projected_domain->x.size() != r.projected_domain->y.size()) {
      return std::unexpected(RenderError{InvalidProjectedGrid{}});
    }
    if (r.projected_domain->x.size() != cells) {
      return std::unexpected(mismatch("projected_domain", cells, r.projected_domain->x.size()));
    }
  }
  for (const auto& c : r.isolines) {
    if (c.values.size() != cells) return std::unexpected(mismatch("contour", cells, c.values.size()));
  }
  for (const auto& w : r.wind_barbs) {
    if (w.u.size() != cells) return std::unexpected(mismatch("wind_barb_u", cells, w.u.size()));
    if (w.v.size() != cells) return std::unexpected(mismatch("wind_barb_v", cells, w.v.size()));
  }
  for (const auto& s : r.streamlines) {
    if (s.u.size() != cells) return std::unexpected(mismatch("wind_streamline_u", cells, s.u.size()));
    if (s.v.size() != cells) return std::unexpected(mismatch("wind_streamline_v", cells, s.v.size()));
  }
  return {};
}

// Returns either the georeference or a sentence saying why there is none. The tests run in a fixed
// order and the first that fails supplies the sentence. They also make the dereferences further
// down valid.
PanelGeoreferenceOutcome panel_georeference(const RenderRequest& r, const RenderedPanel& p) {
  if (!r.published_projection) {
    return std::string(
        "the render request carried no resolved projection; the caller did not publish which projection the "
        "projected domain was built in");
  }
  if (!r.projected_domain) {
    return std::string(
        "the render request carried no projected domain, so no projected extent exists to map pixels through");
  }
  if (!r.geographic_bounds) {
    return std::string(
        "the render request carried no geographic bounds; publishing a transform with fabricated bounds would be "
        "worse than publishing none");
  }
  if (!p.map_rect_valid) {
    return std::string(
        "a post-render pass (map-viewport crop, horizontal recentre, or vertical trim) moved the map in a way its "
        "reported offset cannot describe -- the adjusted plot rectangle would fall outside the written PNG");
  }
  if (p.map_width == 0 || p.map_height == 0) return std::string("the layout reported a zero-size map rectangle");
  PanelGeoreference g;
  g.projection = *r.published_projection;
  g.plot_rect_px = {p.map_x, p.map_y, p.map_width, p.map_height};
  const auto& d = *r.projected_domain;
  // The order here is both x limits and then both y limits, unlike the pixel rectangle above,
  // which is origin and then size.
  g.extent = {d.xmin, d.xmax, d.ymin, d.ymax};
  const auto& b = *r.geographic_bounds;
  g.geographic_bounds = {b[0], b[1], b[2], b[3]};
  // The size of the written image wins over the requested canvas. If either side is 0, both fall
  // back to the request, so width and height always come from the same source.
  if (p.png_width != 0 && p.png_height != 0) {
    g.image_width_px = p.png_width;
    g.image_height_px = p.png_height;
  } else {
    g.image_width_px = r.canvas_width;
    g.image_height_px = r.canvas_height;
  }
  return g;
}

// Runs grid, bins, field, fills and lines in that order, since each step takes the result of an
// earlier one. Slots 0 to 5 of stage_ms hold the time of each stage and slot 6 the total. An error
// at any stage drops what was built before it.
std::expected<ContourFillLayers, RenderError> render_projected_contour_fill(
    std::span<const float> values, std::uint64_t nx, std::uint64_t ny, std::span<const double> x,
    std::span<const double> y, const ColorScaleSource& scale_source, const DiscretizeSettings& settings,
    const std::vector<double>& line_levels, Rgba line_color, std::uint32_t line_width) {
  const auto total0 = Clock::now();
  ContourFillLayers out;
  std::uint64_t cells = 0;
  // On overflow the count becomes the largest 64-bit value, so the two length tests below fail
  // instead of matching a wrapped product.
  if (__builtin_mul_overflow(nx, ny, &cells)) cells = UINT64_MAX;  // no list can match
  if (x.size() != cells) return std::unexpected(mismatch("projected_contour_fill_x", cells, x.size()));
  if (y.size() != cells) return std::unexpected(mismatch("projected_contour_fill_y", cells, y.size()));
  auto topology_error = [](const contour::ContourError& e) {
    return RenderError{ContourTopology{contour::fmt_contour_error(e)}};
  };

  auto t0 = Clock::now();
  std::vector<contour::Point> pts;
  pts.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) pts.push_back({x[i], y[i]});
  auto grid = contour::new_projected_grid(nx, ny, std::move(pts));
  if (!grid) return std::unexpected(topology_error(grid.error()));
  out.stage_ms[0] = elapsed_ms(t0);

  t0 = Clock::now();
  std::vector<double> wide(values.begin(), values.end());
  const DiscreteColormap cmap = build_color_scale(scale_source, settings);
  // The bins are made from the colour scale's own levels and extend setting, so each band traced
  // later has its colour in that scale.
  auto bins = contour::validate_contour_bins(cmap.levels, cmap.extend);
  if (!bins) return std::unexpected(topology_error(bins.error()));
  out.stage_ms[1] = elapsed_ms(t0);

  t0 = Clock::now();
  // Grid and widened values are moved into the field; neither may be used after this line.
  auto field = contour::new_grid_field(std::move(*grid), std::move(wide));
  if (!field) return std::unexpected(topology_error(field.error()));
  out.stage_ms[2] = elapsed_ms(t0);

  t0 = Clock::now();
  out.fill_polygons = build_filled_contour_polygons(*field, cmap, *bins);
  out.stage_ms[3] = elapsed_ms(t0);

  // Without line levels the stage is skipped, and slots 4 and 5 of stage_ms are left untouched.
  if (!line_levels.empty()) {
    t0 = Clock::now();
    auto levels = contour::validate_contour_levels(line_levels);
    if (!levels) return std::unexpected(topology_error(levels.error()));
    const auto lines = contour::contour_lines(*field, *levels);
    out.stage_ms[4] = elapsed_ms(t0);
    t0 = Clock::now();
    for (const auto& level : lines) {
      for (const auto& s : level.segments) {
        // Each segment becomes a line of its own with two points; segments are not joined into
        // longer paths. A width of 0 is raised to 1.
        out.contour_lines.push_back(
            {{{s.start.x, s.start.y}, {s.end.x, s.end.y}}, line_color, std::max<std::uint32_t>(line_width, 1), 5});
      }
    }
    out.stage_ms[5] = elapsed_ms(t0);
  }
  out.stage_ms[6] = elapsed_ms(total0);
  return out;
}

}  // namespace skarvel::render

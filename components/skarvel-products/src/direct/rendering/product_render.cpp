// One direct product as one render request: display field, colour scale,
// level subdivision, frame style, chrome, frame, contour overlays, wind
// layers, below-ground blanking and the projected contour fill.
#include <cmath>

#include "skarvel/products/below_ground.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/map_presentation.hpp"
#include "skarvel/products/presentation_settings.hpp"
#include "skarvel/products/spread_scale.hpp"
#include "skarvel_render/product/product_request.hpp"

namespace skarvel::products {

namespace {

// Everything of the frame but the projected grid.
void attach_frame_rest(render::RenderRequest& request, const ProjectedMapFrame& frame) {
  // A regular lat/lon grid is drawn by inverse projection of the map pixels
  // through the projection the frame was built with, clipped as chosen. The
  // choice names its projection; a frame drawn in another kind keeps the
  // projected cells, since its pixels cannot be taken back through it.
  request.inverse_raster.reset();
  if (const auto& inv = frame.inverse_raster;
      inv && inv->projection.kind == static_cast<std::uint8_t>(frame.frame.transform.kind)) {
    render::InverseRasterSpec spec;
    spec.record.geo_clip = inv->geo_clip.has_value();
    if (inv->geo_clip) spec.record.bounds = *inv->geo_clip;
    spec.transform = frame.frame.transform;
    request.inverse_raster = spec;
  }
  request.basemap_polygons = frame.frame.polygons;
  request.basemap_over.clear();
  for (const auto& line : frame.frame.linework) {
    if (line.points.size() < 2) continue;
    render::LineLayer layer;
    layer.color = line.color;
    layer.width_px = static_cast<std::uint8_t>(std::min<std::uint32_t>(std::max<std::uint32_t>(line.width, 1), 255));
    std::vector<render::XY> pts;
    pts.reserve(line.points.size());
    for (const auto& [x, y] : line.points) pts.push_back({x, y});
    layer.lines.push_back(std::move(pts));
    // Consecutive lines of one colour and width share a layer.
    if (!request.basemap_over.empty() && request.basemap_over.back().color == layer.color &&
        request.basemap_over.back().width_px == layer.width_px) {
      request.basemap_over.back().lines.push_back(std::move(layer.lines.front()));
    } else {
      request.basemap_over.push_back(std::move(layer));
    }
  }
}

}  // namespace

void attach_frame(render::RenderRequest& request, ProjectedMapFrame&& frame) {
  render::ProjectedMap& d = frame.frame.domain;
  request.projected_domain =
      render::ProjectedDomain{std::move(d.x), std::move(d.y), d.x_min, d.x_max, d.y_min, d.y_max};
  attach_frame_rest(request, frame);
}

void attach_frame(render::RenderRequest& request, const ProjectedMapFrame& frame) {
  const render::ProjectedMap& d = frame.frame.domain;
  request.projected_domain = render::ProjectedDomain{d.x, d.y, d.x_min, d.x_max, d.y_min, d.y_max};
  attach_frame_rest(request, frame);
}

void append_contour_fill(render::RenderRequest& request, render::ContourFillLayers&& layers) {
  for (render::ColoredRing& ring : layers.fill_polygons) {
    render::ProductPolygon poly;
    poly.color = ring.color;
    poly.band_value = ring.band_value;
    std::vector<render::XY> pts;
    pts.reserve(ring.points.size());
    for (const auto& [x, y] : ring.points) pts.push_back({x, y});
    poly.rings.push_back(std::move(pts));
    request.polygons.push_back(std::move(poly));
  }
  for (render::BasemapPolyline& line : layers.contour_lines) {
    if (line.points.size() < 2) continue;
    render::LineLayer layer;
    layer.color = line.color;
    layer.width_px = static_cast<std::uint8_t>(std::min<std::uint32_t>(std::max<std::uint32_t>(line.width, 1), 255));
    std::vector<render::XY> pts;
    for (const auto& [x, y] : line.points) pts.push_back({x, y});
    layer.lines.push_back(std::move(pts));
    request.basemap_over.push_back(std::move(layer));
  }
}

namespace {

bool contour_only(const models::PlotRecipe& recipe, const FieldSelector& fill) {
  return fill.field == CanonicalField::GeopotentialHeight && fill.vertical.kind != VerticalKind::Surface &&
         !recipe.contour.has_value();
}

render::MapField to_map_field(GridField2D&& f) {
  return render::MapField{std::move(f.name), std::move(f.units), std::move(f.grid), std::move(f.values)};
}

}  // namespace

std::expected<DirectRenderPlan, DirectError> build_direct_product_render(
    const models::PlotRecipe& recipe, const SelectedField2D& fill, const LoadedFields& fields,
    const ProjectedMapFrame& frame, const GeoBounds& bounds, std::uint32_t width, std::uint32_t height,
    ContourOverlayCache& contour_cache, BarbLayerCache& barb_cache, StreamlineLayerCache& streamline_cache,
    BarbStrideCache& stride_cache, std::uint8_t render_mode, std::uint64_t fill_refinement) {
  const std::uint64_t entry = monotonic_ns();
  DirectRenderPlan plan;
  // 1. Display field.
  GridField2D field;
  if (auto wind = wind_speed_fill_field(recipe, fields)) {
    if (!*wind) return std::unexpected(DirectError{DirectErrorKind::Failed, wind->error().message()});
    field = std::move(**wind);
  } else {
    field = display_field(fill, recipe.style);
  }
  plan.field_ms = elapsed_ms_since(entry);
  // 3. Chrome kind.
  const FieldSelector& sel = fill.selector;
  const bool from_fill = contour_only(recipe, sel);
  const ChromeKind chrome = chrome_kind_for_product(recipe, sel, from_fill);
  // 4. Base request.
  render::RenderRequest& req = plan.request;
  if (from_fill) {
    req = render::product_panel_request(to_map_field(std::move(field)));
    const std::uint64_t t = monotonic_ns();
    if (auto o = contour_overlay_for_field(sel, fill.values, fill.grid.shape.nx, fill.grid.shape.ny, contour_cache))
      req.isolines.push_back(std::move(*o));
    plan.contour_ms += elapsed_ms_since(t);
  } else {
    ColorScale scale;
    if (sel.product.kind == ProductKind::EnsembleStandardDeviation || sel.product.kind == ProductKind::EnsembleSpread) {
      scale = spread_color_scale(field.values);
    } else {
      scale = derived_product_color_scale(recipe, sel, (bounds.south + bounds.north) / 2.0 < 0.0);
    }
    req = render::product_panel_request(to_map_field(std::move(field)));
    req.color_scale = std::move(scale);
    req.show_colorbar = true;
  }
  // 5, 6. Level subdivision and frame style.
  apply_map_presentation(MapPresentation{bounds, static_cast<std::uint8_t>(chrome), from_fill}, req);
  // 7. Step value by style.
  const bool two_m = sel.vertical.kind == VerticalKind::HeightAboveGroundMeters && sel.vertical.value == 2;
  if (recipe.style == models::WeatherStyle::Rh && two_m) {
    req.colorbar_tick_step = 25.0;
    req.continuous_colorbar = false;
  } else if (recipe.style == models::WeatherStyle::Dewpoint) {
    if (two_m) req.colorbar_tick_step = 10.0;
    req.continuous_colorbar = false;
  }
  // 8. Chrome.
  req.title = title_with_suffix(recipe.title);
  req.chrome_scale = render::FixedChromeScale{chrome_scale_from_env()};
  req.canvas_width = width;
  req.canvas_height = height;
  req.supersample = supersample_factor_from_env();
  req.sharpen = supersample_sharpen_from_env();
  req.chrome_preset = static_cast<std::uint8_t>(chrome);
  // 9. Frame.
  attach_frame(req, frame);
  // 10. Recipe contours.
  {
    const std::uint64_t t = monotonic_ns();
    auto overlays = recipe_contour_overlays(recipe, fields, contour_cache);
    if (from_fill) {
      for (auto& o : overlays) req.isolines.push_back(std::move(o));
    } else {
      req.isolines = std::move(overlays);
    }
    plan.contour_ms += elapsed_ms_since(t);
  }
  // 11. Wind layers.
  {
    const std::uint64_t t = monotonic_ns();
    req.streamlines = streamline_layers_for_product(recipe, fields, bounds, streamline_cache, stride_cache);
    req.wind_barbs = barb_layers_for_product(recipe, fields, bounds, barb_cache, stride_cache);
    plan.wind_ms = elapsed_ms_since(t);
  }
  // 12. Blanking and the projected fill.
  if (!from_fill) {
    const std::uint64_t t = monotonic_ns();
    if (sel.vertical.kind == VerticalKind::IsobaricHpa && req.projected_domain) {
      for (TerrainPolygon& t : below_ground_blanking(req, sel, fields))
        req.polygons.push_back(render::ProductPolygon{{std::move(t.ring)}, t.color, t.style, std::nullopt});
    }
    if (render_mode == 3 && req.projected_domain) {
      auto layers = projected_contour_fill(req, fill_refinement);
      if (!layers) return std::unexpected(DirectError{DirectErrorKind::Failed, layers.error().message()});
      append_contour_fill(req, std::move(*layers));
    }
    plan.contour_ms += elapsed_ms_since(t);
  }
  return plan;
}

}  // namespace skarvel::products

// Product style probes: the derived recipe route and the palette route, with
// the plot style's refinement clamp.
#include <algorithm>

#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/style_probes.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/product/product_request.hpp"

namespace skarvel::products {
namespace {

// Finds a product's style by building a render request for a tiny grid of zeros and reading the
// settings off it. resolve_direct_product does this through a derived recipe,
// resolve_direct_product_style through a palette slug. Both copy the settings with style_of and
// then apply the plot style, and both give none for a slug they do not know.
LatLonGrid probe_grid() {
  return *LatLonGrid::create(*GridShape::create(2, 2), {35.0f, 35.0f, 36.0f, 36.0f},
                             {-100.0f, -99.0f, -100.0f, -99.0f});
}

ProductStyle style_of(const render::RenderRequest& r, std::string title, std::string_view units) {
  ProductStyle s;
  s.color_scale = r.color_scale;
  s.title = std::move(title);
  s.units = std::string(units);
  s.map_subdivisions = r.discretize.map_subdivisions;
  s.map_min_levels = r.discretize.map_min_levels;
  s.palette_samples = r.discretize.palette_samples;
  s.bar_subdivisions = r.discretize.bar_subdivisions;
  s.bar_min_levels = r.discretize.bar_min_levels;
  s.continuous_colorbar = r.continuous_colorbar;
  s.show_colorbar = r.show_colorbar;
  s.tick_step = r.colorbar_tick_step;
  // The units label comes from the caller and no conversion is worked out here, so both routes
  // hand on code 0.
  s.conversion = 0;
  return s;
}

// The refinement the renderer itself applies under the plot style.
void clamp_to_plot_style(ProductStyle& s) {
  const render::DiscretizeSettings d = render::refined_for_plot_style(
      render::plot_style_from_env(),
      {s.map_subdivisions, s.map_min_levels, s.palette_samples, s.bar_subdivisions, s.bar_min_levels});
  // The bar settings go into the refinement, but their refined values are not taken back; only
  // these three fields change.
  s.map_subdivisions = d.map_subdivisions;
  s.map_min_levels = d.map_min_levels;
  s.palette_samples = d.palette_samples;
}

}  // namespace

GridField2D build_style_probe_field() {
  return *new_grid_field("style-probe", "probe", probe_grid(), std::vector<float>(4, 0.0f));
}

std::optional<ProductStyle> resolve_direct_product(std::string_view slug, std::string_view units) {
  auto recipe = parse_derived_recipe(slug);
  if (!recipe) return std::nullopt;
  const LatLonGrid grid = probe_grid();
  ProjectedMapFrame frame;
  {
    // The box matches the corners of the probe grid, and the aspect ratio matches the 320 by 240
    // size used for the requests below.
    GeoBounds box{-100.0, -99.0, 35.0, 36.0};
    auto built = build_map_frame(grid.lat_deg, grid.lon_deg, std::nullopt, box, 320.0 / 240.0);
    if (!built) return std::nullopt;
    frame = std::move(*built);
  }
  std::optional<ProductStyle> style;
  // Heavy recipes get a grid that is already filled, so nothing is computed; the others run the
  // real field computation on zero planes.
  if (is_heavy_recipe(*recipe)) {
    auto kind = heavy_recipe_panel_field(*recipe);
    if (!kind) return std::nullopt;
    SevereGrid probe = new_severe_grid(*kind, "probe", std::vector<double>(4, 0.0));
    auto req = build_direct_render_request(grid, frame, probe, 320, 240, "", "");
    if (!req) return std::nullopt;
    style = style_of(*req, std::string(derived_recipe_title(*recipe)), units);
  } else {
    const std::vector<double> plane(4, 0.0);
    auto inputs = derived_recipe_inputs(plane, *recipe);
    if (!inputs) return std::nullopt;
    ComputedDerivedSlots& slots = *inputs;
    // This recipe also needs the 10 m wind components. slots refers to the inputs themselves, so
    // the planes added here reach the computation.
    if (*recipe == DerivedRecipe::ThetaE2m10mWinds) {
      slots.slots[SLOT_SURFACE_U10] = plane;
      slots.slots[SLOT_SURFACE_V10] = plane;
    }
    DerivedPanelInputs in;
    in.recipe = *recipe;
    // The panel inputs hold pointers to locals, which must stay alive until compute_derived_fields
    // returns.
    in.grid = &grid;
    in.frame = &frame;
    in.bounds = GeoBounds{-100.0, -99.0, 35.0, 36.0};
    in.cycle_date = "20240101";
    in.width = 320;
    in.height = 240;
    in.slots = &slots;
    auto panel = compute_derived_fields(in);
    if (!panel) return std::nullopt;
    style = style_of(panel->request, std::string(derived_recipe_title(*recipe)), units);
  }
  // Each failure has returned by now, so style is set whichever branch ran.
  clamp_to_plot_style(*style);
  return style;
}

std::optional<ProductStyle> resolve_direct_product_style(std::string_view slug, std::string_view units) {
  auto kind = render::product_palette_by_slug(slug);
  if (!kind) return std::nullopt;
  GridField2D probe = build_style_probe_field();
  render::RenderRequest req = render::product_render_request(
      render::MapField{probe.name, probe.units, std::move(probe.grid), std::move(probe.values)}, *kind);
  // Replaces the request's own settings and must come before style_of reads them: map factor 4
  // from 2 levels on, 4 palette samples, and a bar factor of 1.
  req.discretize = render::DiscretizeSettings{4, 2, 4, 1, render::NO_LEVEL_LIMIT};
  req.continuous_colorbar = true;
  req.show_colorbar = true;
  ProductStyle style = style_of(req, std::string(render::severe_product_title(*kind)), units);
  clamp_to_plot_style(style);
  return style;
}

}  // namespace skarvel::products

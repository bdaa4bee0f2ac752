/*
 * Turns the wind pair of a recipe into streamline and barb layers in knots. Both builders look up
 * u and v, then ask a cache keyed by the two selectors and the map bounds, and only on a miss work
 * out strides, convert the values and store the new layer. Barb settings are read on a miss, so a
 * changed environment does not restyle layers already cached. An empty result means that a
 * component was not found or, for streamlines, that they are switched off.
 */
#include "skarvel/products/wind_layers.hpp"

#include <algorithm>
#include <cmath>

#include "../../shared_context/env_read.hpp"
#include "skarvel/products/map_frame.hpp"
#include "skarvel/products/presentation_settings.hpp"

namespace skarvel::products {
namespace {

// Pointers into the recipe and the loaded fields, not copies, so a value of this type must not
// outlive either of them.
struct Winds {
  const FieldSelector* u_sel = nullptr;
  const FieldSelector* v_sel = nullptr;
  const SelectedField2D* u = nullptr;
  const SelectedField2D* v = nullptr;
};

std::optional<Winds> find_winds(const models::PlotRecipe& recipe, const LoadedFields& fields) {
  // Both components need a selector and a loaded field; with one of them absent there is no vector
  // to draw.
  if (!recipe.barb_u || !recipe.barb_v || !recipe.barb_u->selector || !recipe.barb_v->selector) return std::nullopt;
  auto u = fields.find(*recipe.barb_u->selector);
  auto v = fields.find(*recipe.barb_v->selector);
  if (u == fields.end() || v == fields.end()) return std::nullopt;
  return Winds{&*recipe.barb_u->selector, &*recipe.barb_v->selector, &u->second, &v->second};
}

// Saturates instead of wrapping: 2^32 would otherwise become a stride of 0.
std::uint32_t narrow(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); }

}  // namespace

BarbSettings barb_settings_from_env() {
  BarbSettings s;
  // Zero is a valid spacing, while negative, NaN and infinite values keep the default. 200 is cut
  // to 160.
  if (auto v = detail::env_number("SKARVEL_BARB_SPACING_PX"); v && std::isfinite(*v) && *v >= 0.0)
    s.spacing_px = std::min(*v, 160.0);
  // Zero and negative lengths keep the default, but a small positive one is raised: 3 becomes 6.
  if (auto v = detail::env_number("SKARVEL_BARB_LENGTH_PX"); v && std::isfinite(*v) && *v > 0.0)
    s.length_px = std::clamp(*v, 6.0, 48.0);
  if (auto v = detail::env_unsigned("SKARVEL_BARB_HALO_WIDTH")) s.halo_width = std::min<std::uint32_t>(*v, 8);
  // A line width of 0 is raised to 1, whereas the halo above may be 0.
  if (auto v = detail::env_unsigned("SKARVEL_BARB_WIDTH")) s.line_width = std::clamp<std::uint32_t>(*v, 1, 8);
  return s;
}

// Works on a copy, so the loaded field keeps its own units: 10 m/s becomes about 19.44 kt.
std::vector<float> to_knots(std::span<const float> ms) {
  std::vector<float> out(ms.begin(), ms.end());
  for (float& x : out) x *= 1.9438445f;
  return out;
}

// The override wins, then the environment word, then the grid. An unrecognised word counts as
// unset, and by default only grids that are not regular in latitude and longitude get streamlines.
bool streamlines_enabled(const LatLonGrid& u_grid) {
  switch (wind_streamline_override()) {
    case StreamlineOverride::On:
      return true;
    case StreamlineOverride::Off:
      return false;
    case StreamlineOverride::Unset:
      break;
  }
  if (auto w = detail::env_word("SKARVEL_WIND_STREAMLINES")) {
    for (std::string_view t : {"1", "on", "yes", "true", "force"})
      if (*w == t) return true;
    for (std::string_view t : {"0", "no", "off", "false"})
      if (*w == t) return false;
  }
  return !is_regular_lat_lon_grid(u_grid.lat_deg, u_grid.lon_deg);
}

std::vector<StreamlineLayer> streamline_layers_for_product(const models::PlotRecipe& recipe, const LoadedFields& fields,
                                                           const render::GeoBounds& bounds, StreamlineLayerCache& cache,
                                                           BarbStrideCache& strides) {
  const auto w = find_winds(recipe, fields);
  if (!w || !streamlines_enabled(w->u->grid)) return {};
  // The key holds no wind values, so a cache reused with other fields under the same selectors and
  // bounds returns the earlier winds.
  const WindKey key{*w->u_sel, *w->v_sel, GeoBoundsBits::of(bounds)};
  if (auto hit = cache.find(key)) return *hit;
  auto [sx, sy] = streamline_spacing_for_domain(*w->u_sel, *w->v_sel, w->u->grid, bounds, strides);
  // Keeps the seed strides at 1 or more, even where the spacing comes back as 0.
  sx = std::max<std::uint64_t>(sx, 1);
  sy = std::max<std::uint64_t>(sy, 1);
  StreamlineLayer layer;
  layer.u = to_knots(w->u->values);
  layer.v = to_knots(w->v->values);
  layer.seed_stride_x = sx;
  layer.seed_stride_y = sy;
  layer.step_cells = 0.8;
  layer.max_steps = 14;
  layer.color = render::Rgba{18, 24, 32, 72};
  layer.width = 2.5f;
  std::vector<StreamlineLayer> fresh;
  fresh.push_back(std::move(layer));
  return cache.insert(key, std::move(fresh));
}

std::vector<BarbLayer> barb_layers_for_product(const models::PlotRecipe& recipe, const LoadedFields& fields,
                                               const render::GeoBounds& bounds, BarbLayerCache& cache,
                                               BarbStrideCache& strides) {
  const auto w = find_winds(recipe, fields);
  if (!w) return {};
  const WindKey key{*w->u_sel, *w->v_sel, GeoBoundsBits::of(bounds)};
  if (auto hit = cache.find(key)) return *hit;
  const auto [sx, sy] = barb_stride_for_domain(*w->u_sel, *w->v_sel, w->u->grid, bounds, strides);
  const BarbSettings s = barb_settings_from_env();
  BarbLayer layer;
  layer.u = to_knots(w->u->values);
  layer.v = to_knots(w->v->values);
  layer.stride_x = narrow(sx);
  layer.stride_y = narrow(sy);
  layer.target_spacing_px = s.spacing_px;
  layer.barb_length = s.length_px;
  layer.line_width = s.line_width;
  layer.halo_width = static_cast<std::int32_t>(s.halo_width);
  layer.color = render::Rgba{0, 0, 0, 255};
  layer.halo_color = render::Rgba{255, 255, 255, 255};
  std::vector<BarbLayer> fresh;
  fresh.push_back(std::move(layer));
  return cache.insert(key, std::move(fresh));
}

}  // namespace skarvel::products

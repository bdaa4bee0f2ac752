// The frames of a batch's maps, built before its run is stored.
#include "brindle_weather/batch_render.hpp"

#include "base/result.hpp"
#include "brindle_weather/store_render.hpp"

namespace brindle_weather {

// Repeats the planning of the batch to find its direct items and prepares frames for those alone;
// derived, heavy and generic items get nothing here.
std::expected<void, std::string> prepare_batch_frames(const BatchRenderRequest& request, skarvel::ModelId model,
                                                      const skarvel::LatLonGrid& grid,
                                                      const std::optional<skarvel::GridProjection>& projection,
                                                      const BatchSharedCaches& caches) {
  // Success does not mean that frames were built: with a custom domain, without either cache, or
  // with no direct item in the plan, nothing is prepared and the call still succeeds.
  if (request.custom_domain || !caches.domain_frames || !caches.domain_crops) return {};
  TESSOR_ASSIGN_OR_RETURN(auto plan, plan_batch_work(request.product_selection));
  std::vector<std::string> direct;
  for (const BatchWorkItem& item : plan.items)
    if (item.kind == RenderableKind::Direct) direct.push_back(item.slug);
  if (direct.empty()) return {};
  // The domain comes from the grid's own coordinates, as a custom domain has already returned
  // above.
  TESSOR_ASSIGN_OR_RETURN(auto domain, native_grid_domain(grid.lat_deg, grid.lon_deg));
  BatchRenderSettings settings;
  settings.domain = std::move(domain);
  settings.width = request.width;
  settings.height = request.height;
  settings.model = model;
  // Only the grid of the field is read.
  auto field = skarvel::SelectedField2D::create(skarvel::FieldSelector::surface(skarvel::CanonicalField::Temperature),
                                                "", grid, std::vector<float>(grid.lat_deg.size(), 0.0f));
  if (!field) return std::unexpected(field.error().message());
  // The projection travels on the field, beside its grid, so it has to be attached before the
  // frames are prepared.
  if (projection) field = std::move(*field).with_projection(*projection);
  auto ready = prepare_direct_item_frames(settings, *field, direct, caches);
  if (!ready) return std::unexpected(ready.error().message());
  return {};
}

}  // namespace brindle_weather

// The products of one stored hour drawn to PNG files: direct recipes,
// derived planes and generic stored planes, each a rendered product or a
// blocker with its reason.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/num.hpp"
#include "brindle_weather/batch_request.hpp"
#include "brindle_weather/error.hpp"
#include "brindle_weather/store_field_source.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/models/fetch_plan.hpp"
#include "skarvel/products/direct_domain.hpp"
#include "skarvel/products/direct_render.hpp"
#include "skarvel_render/panel/panel_render.hpp"
#include "skarvel_render/rasterize/coverage_cache.hpp"
#include "skarvel_render/rasterize/line_plan_cache.hpp"
#include "skarvel_render/rasterize/streamline_strokes.hpp"

namespace brindle_weather {

struct RenderedStoreProduct {
  std::filesystem::path path;
  base::num::u128 elapsed_ms = 0;
  std::string product;  // recipe slug or "var:" + plane name
  skarvel::render::PanelGeoreferenceOutcome georeference;
};

struct StoreProductBlocker {
  std::string product;
  std::string reason;
  friend bool operator==(const StoreProductBlocker&, const StoreProductBlocker&) = default;
};

struct StoreRenderOutcome {
  std::vector<RenderedStoreProduct> rendered;
  std::vector<StoreProductBlocker> blockers;
};

struct StoreGridCopy {
  std::vector<float> lat;
  std::vector<float> lon;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
};

using ProgressHook = std::function<void()>;

// What the maps of one batch share across its items and render workers;
// owned by the batch and freed with it. An empty member: each item keeps
// its own.
struct BatchSharedCaches {
  std::shared_ptr<skarvel::render::CoverageMaskCache> coverage_masks;
  // The strokes of streamline layers: the maps of one hour drawing the same
  // winds share them.
  std::shared_ptr<skarvel::render::StreamlineStrokeCache> streamline_strokes;
  // The blends of the basemap linework: every map of the batch drawing the
  // same linework at the same size shares them.
  std::shared_ptr<skarvel::render::LinePlanCache> line_plans;
  // Projected basemap frames, keyed by the grid's coordinates: the hours of
  // one run share them.
  std::shared_ptr<skarvel::products::DomainFrameCache> domain_frames;
  // The crop windows of the stored grid: worked out once per box.
  std::shared_ptr<skarvel::products::DomainCropCache> domain_crops;
};

// A set of the caches above with every member made, for one batch.
BatchSharedCaches make_batch_shared_caches();

// The fields a lane produced and the blockers of its requests.
struct LaneOutcome {
  std::vector<RenderedStoreProduct> rendered;
  std::vector<StoreProductBlocker> blockers;
};

std::expected<StoreRenderOutcome, BrindleError> render_store_products(
    const BatchRenderSettings& settings, const StoreFieldSource& source, std::uint16_t hour,
    const std::vector<std::string>& direct_slugs, const std::vector<std::string>& derived_slugs,
    const std::vector<std::string>& generic_names, const ProgressHook& progress = {},
    const BatchSharedCaches& shared = {});

std::expected<LaneOutcome, BrindleError> render_direct_store_products(
    const BatchRenderSettings& settings, const StoreFieldSource& source, std::uint16_t hour,
    const std::vector<std::string>& slugs, const ProgressHook& progress = {}, const BatchSharedCaches& shared = {});

// The frames and crop windows the direct maps `slugs` (one map an item, as
// the batch draws them) take from `shared`, built there ahead of the items
// for fields on the grid and projection of `grid_field` (its values are
// not read): a map drawn on a field of that grid later finds them made. A
// slug without a plot recipe or a stored field is passed over.
std::expected<void, BrindleError> prepare_direct_item_frames(const BatchRenderSettings& settings,
                                                             const skarvel::SelectedField2D& grid_field,
                                                             const std::vector<std::string>& slugs,
                                                             const BatchSharedCaches& shared);

std::expected<LaneOutcome, BrindleError> render_derived_store_products(const BatchRenderSettings& settings,
                                                                       const StoreFieldSource& source,
                                                                       std::uint16_t hour,
                                                                       const std::vector<std::string>& slugs);

std::expected<skarvel::SelectedField2D, BrindleError> read_store_field(const StoreFieldSource& source,
                                                                       const skarvel::FieldSelector& selector);

StoreGridCopy store_grid_lat_lon(const StoreFieldSource& source);

// One text per requirement this hour cannot satisfy, in request order.
std::vector<std::string> missing_recipe_selectors(const StoreFieldSource& source,
                                                  const std::vector<skarvel::models::RecipeStoreRequirement>& requests);

}  // namespace brindle_weather

// The heavy recipes' store grids of one hour: prepare the volumes, compute
// the ECAPE field set once and claim one grid per heavy recipe slug.
#include <fmt/format.h>

#include "base/result.hpp"
#include "skarvel/products/derived_recipes.hpp"
#include "skarvel/products/heavy_lane.hpp"

namespace skarvel::products {

std::expected<StoreHeavyGrids, std::string> claim_store_heavy_grids(EcapeGridSet set) {
  StoreHeavyGrids out;
  out.ecape_failure_count = set.ecape_failure_count;
  out.ecape_ms = set.ecape_ms;
  out.kinematics_ms = set.kinematics_ms;
  out.parcel_ms = set.parcel_ms;
  out.composite_ms = set.composite_ms;
  std::vector<SevereGrid>& pool = set.grids;
  for (const DerivedRecipe r : all_derived_recipes()) {
    if (!is_heavy_recipe(r)) continue;
    const std::string_view slug = derived_recipe_slug(r);
    std::size_t found = pool.size();
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (severe_grid_slug(pool[i].kind) == slug) {
        found = i;
        break;
      }
    }
    if (found < pool.size()) {
      out.grids.push_back(StoreHeavyGrid{slug, std::move(pool[found].units), std::move(pool[found].values)});
      // The set's last grid takes the claimed one's place.
      if (found + 1 != pool.size()) pool[found] = std::move(pool.back());
      pool.pop_back();
      continue;
    }
    std::string_view layer;
    if (r == DerivedRecipe::SbEcapeNativeCapeRatio) layer = "surface-based (level type 1)";
    if (r == DerivedRecipe::MlEcapeNativeCapeRatio) layer = "0-90 mb mixed layer";
    if (r == DerivedRecipe::MuEcapeNativeCapeRatio) layer = "0-255 mb most-unstable layer";
    if (layer.empty())
      return std::unexpected(fmt::format(
          "heavy recipe '{}' missing from the ECAPE field set; this is a wiring bug, not a degradation", slug));
    out.skipped.push_back(StoreHeavySkip{
        slug, fmt::format("surface inputs carry no native {} CAPE plane (no matching CAPE message in the surface GRIB)",
                          layer)});
  }
  return out;
}

std::expected<StoreHeavyGrids, std::string> compute_store_heavy_grids(const SurfaceFields& surface,
                                                                      const PressureFields& pressure) {
  auto prepared = prepare_heavy_volumes(surface, pressure, false);
  if (!prepared) return std::unexpected(prepared.error().message());
  TESSOR_ASSIGN_OR_RETURN(auto set, compute_ecape_grids(surface, pressure, column_inputs_of(*prepared)));
  return claim_store_heavy_grids(std::move(set));
}

}  // namespace skarvel::products

// The heavy recipes' store grids of one hour: prepare the volumes, compute
// the ECAPE field set once and claim one grid per heavy recipe slug.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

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
  // The three native CAPE ratios, which surface inputs without the matching
  // CAPE plane cannot give, with the layer their skip names.
  static constexpr std::pair<DerivedRecipe, std::string_view> kNativeRatios[] = {
      {DerivedRecipe::SbEcapeNativeCapeRatio, "surface-based (level type 1)"},
      {DerivedRecipe::MlEcapeNativeCapeRatio, "0-90 mb mixed layer"},
      {DerivedRecipe::MuEcapeNativeCapeRatio, "0-255 mb most-unstable layer"},
  };
  for (const std::string& slug : heavy_derived_recipe_slugs()) {
    std::size_t found = pool.size();
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (severe_grid_slug(pool[i].kind) == slug) {
        found = i;
        break;
      }
    }
    if (found < pool.size()) {
      // The grid's own name is the slug, as static text.
      const std::string_view name = severe_grid_slug(pool[found].kind);
      out.grids.push_back(StoreHeavyGrid{name, std::move(pool[found].units), std::move(pool[found].values)});
      // The set's last grid takes the claimed one's place.
      if (found + 1 != pool.size()) pool[found] = std::move(pool.back());
      pool.pop_back();
      continue;
    }
    const auto* native = std::find_if(std::begin(kNativeRatios), std::end(kNativeRatios),
                                      [&](const auto& n) { return derived_recipe_slug(n.first) == slug; });
    if (native == std::end(kNativeRatios))
      return std::unexpected(fmt::format(
          "heavy recipe '{}' missing from the ECAPE field set; this is a wiring bug, not a degradation", slug));
    out.skipped.push_back(StoreHeavySkip{
        derived_recipe_slug(native->first),
        fmt::format("surface inputs carry no native {} CAPE plane (no matching CAPE message in the surface GRIB)",
                    native->second)});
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

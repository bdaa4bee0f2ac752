// Test support: one stored hour of a run, loaded as the fields a list of
// direct plans reads, with the run's settings for the direct lane. It stands
// in for the batch renderer that drives the lane in the product pipeline.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "skarvel/products/derived_render.hpp"
#include "skarvel/products/direct_render.hpp"

namespace skarvel::products::testing {

struct StoredHour {
  ModelId model = ModelId::WrfGdex;
  std::string cycle_date;  // YYYYMMDD
  std::uint8_t cycle_hour = 0;
  std::uint16_t forecast_hour = 0;
  LoadedFields fields;
  GeoBounds grid_bounds;
};

// Every selector the plans (and the members of composite recipes) name, and
// surface pressure; selectors the hour lacks are left out.
std::vector<FieldSelector> direct_plan_selectors(const std::vector<RecipeFetchPlan>& plans);

// The first run of the first model under the store root, hour `forecast_hour`
// (the first stored hour when that one is absent).
std::expected<StoredHour, std::string> load_stored_hour(const std::filesystem::path& store_root,
                                                        const std::vector<FieldSelector>& selectors,
                                                        std::optional<std::uint16_t> forecast_hour);

// One stored hour's derived grids (every recipe plane the hour carries),
// its grid and projection and its 10 m wind planes.
struct StoredDerivedHour {
  ModelId model = ModelId::WrfGdex;
  std::string cycle_date;
  std::uint8_t cycle_hour = 0;
  std::uint16_t forecast_hour = 0;
  LatLonGrid grid;
  std::optional<GridProjection> projection;
  std::vector<StoredRecipeGrid> grids;
  std::optional<std::pair<std::vector<double>, std::vector<double>>> winds_10m;
  GeoBounds grid_bounds;
};

std::expected<StoredDerivedHour, std::string> load_stored_derived_hour(const std::filesystem::path& store_root,
                                                                       std::optional<std::uint16_t> forecast_hour);

}  // namespace skarvel::products::testing

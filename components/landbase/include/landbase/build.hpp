// The static field build from nine DUV GEOG dataset folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "json/record.hpp"
#include "landbase/fields.hpp"
#include "landbase/grid.hpp"

namespace landbase {

struct GeogPaths {
  std::filesystem::path terrain;
  std::filesystem::path landuse;
  std::filesystem::path soil_top;
  std::filesystem::path soil_bottom;
  std::filesystem::path greenfrac;
  std::filesystem::path lai;
  std::filesystem::path albedo;
  std::filesystem::path snow_albedo;
  std::filesystem::path soil_temperature;
};
const json::Record<GeogPaths>& json_record(json::Tag<GeogPaths>);

// Samples the nine datasets onto the grid widened by `halo` cells and
// returns the 14 fields with their 9 coverage receipts.
Result<Fieldset> build_fields(std::shared_ptr<const ModelGrid> grid, const GeogPaths& paths, std::uint32_t halo);
struct GeographySampler;
// The static fields of the sampler's grid from the nine dataset folders, each
// cropped to the interior; the first failure ends the build.
Result<Fieldset> build_geog_fieldset(GeographySampler& sampler, const GeogPaths& paths);

}  // namespace landbase

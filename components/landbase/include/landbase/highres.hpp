// The high-resolution override path: mapped category rasters, the override
// build, the merge into a baseline field set and its audit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "landbase/fields.hpp"
#include "landbase/grid.hpp"
#include "landbase/raster.hpp"
#include "landbase/source.hpp"

namespace landbase {

// ---------------------------------------------------------------- mapped categories

// Source code -> model category.
using CodeTable = std::map<std::int64_t, std::int64_t>;

// Translates the raster's codes through the table (unknown codes refused;
// categories <= 0 leave their pixels out) and warps the categories onto
// the grid: K planes of fractions.
Result<std::vector<double>> map_category_raster(const Raster& raster, const std::string& label, const GridSpec& grid,
                                                const CodeTable& table, std::uint64_t k, std::optional<double> nodata);

// ---------------------------------------------------------------- overrides build

using DepthWeight = std::pair<std::string, double>;
using DepthLayer = std::pair<std::string, std::vector<DepthWeight>>;

std::vector<DepthLayer> default_soil_depth_weights();

struct OverridesRequest {
  std::optional<GridSpec> grid_spec;
  std::optional<std::uint64_t> halo;
  std::uint64_t smooth_passes = 1;
  BoundRasterSpec terrain;
  BoundRasterSpec landcover;
  std::vector<std::pair<std::int64_t, std::int64_t>> landcover_mapping;
  std::map<std::string, BoundRasterSpec> soil_sources;
  std::optional<std::uint64_t> soil_fallback_handle;
  std::int64_t iswater = 17;
  std::int64_t islake = 21;
  std::vector<DepthLayer> depth_weights = default_soil_depth_weights();
};
const json::Record<OverridesRequest>& json_record(json::Tag<OverridesRequest>);

struct OverridesBuild {
  Fieldset fields;
  std::string audit;
};

// One soil layer's SoilGrids rasters, checked and read in the order sand,
// silt, clay and depth by depth: per component its planes in depth order,
// and the first raster's geometry (without values) as the reference that
// every other raster must match.
struct LayerSources {
  std::map<std::string, std::vector<std::vector<double>>> components;
  Raster reference;
};
Result<LayerSources> load_layer_sources(const DepthLayer& layer, const std::map<std::string, BoundRasterSpec>& sources);

Result<OverridesBuild> build_highres_overrides(const GridSpec& grid, const OverridesRequest& request);

// Rows h..h+ny-1 and columns h..h+nx-1 of every plane.
std::vector<double> crop_halo(const std::vector<double>& stack, std::size_t planes, std::size_t rows, std::size_t cols,
                              std::size_t h, std::size_t ny, std::size_t nx);

LandbaseError soilgrids_coverage_error(const std::string& layer, std::uint64_t count, const std::string& field);

// ---------------------------------------------------------------- merge and audit

struct OverrideAudit {
  std::optional<std::uint64_t> terrain_cells_changed;
  std::optional<std::uint64_t> land_water_cells_unchanged;
  std::uint64_t newly_land_nearest_climatology_fallback_cells = 0;
  std::uint64_t newly_water_masked_cells = 0;
  std::optional<std::uint64_t> unchanged_land_water_cells;
  std::optional<std::uint64_t> deep_soil_water_masked_cells;
};
// Compact JSON, keys in declaration order, absent counts left out.
std::string override_audit_json(const OverrideAudit& audit);

struct MergeResult {
  Fieldset fields;
  OverrideAudit audit;
};

// One byte per LANDMASK cell: 1 where the value is greater than 0.5, else 0
// (NaN is water).
std::vector<std::uint8_t> land_mask_bytes(const std::vector<double>& landmask);

Result<MergeResult> merge_terrain_overrides(const Fieldset& baseline, const StaticField& override_hgt);
Result<MergeResult> merge_all_overrides(const Fieldset& baseline, const Fieldset& overrides);

struct DonorMap {
  std::vector<std::int32_t> rows;
  std::vector<std::int32_t> cols;
};
Result<DonorMap> nearest_donor_fill(const std::vector<std::uint8_t>& mask, std::size_t ny, std::size_t nx);

std::vector<std::string> missing_field_names(const Fieldset& set, const std::vector<std::string>& names);
std::string format_name_list(const std::vector<std::string>& names);
Result<StaticField> require_2d_field(const Fieldset& set, const std::string& name);
Result<void> validate_merged_fields(const Fieldset& set, const std::vector<std::uint8_t>& land);
std::string format_significant(double v);

}  // namespace landbase

// The high-resolution override build: terrain, land cover, land mask and
// SoilGrids soil categories on the grid widened by a halo, then cut back.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "json/writer.hpp"
#include "landbase/crs.hpp"
#include "landbase/highres.hpp"
#include "landbase/registry.hpp"
#include "landbase/soil.hpp"
#include "landbase/terrain.hpp"
#include "landbase/warp.hpp"

namespace landbase {

// Each weight is the thickness of its depth interval in centimetres, so 0-5cm counts for 5 of the
// 30 in the top layer. The texture stage divides by the sum of the weights, so only their ratios
// matter. The labels also form the source keys, such as sand_0-5cm.
std::vector<DepthLayer> default_soil_depth_weights() {
  return {{"top_0_30cm", {{"0-5cm", 5.0}, {"5-15cm", 10.0}, {"15-30cm", 15.0}}},
          {"bottom_30_100cm", {{"30-60cm", 30.0}, {"60-100cm", 40.0}}}};
}

const json::Record<OverridesRequest>& json_record(json::Tag<OverridesRequest>) {
  using R = OverridesRequest;
  // Built once, on the first call, and shared by later ones, so the returned reference stays
  // valid.
  static const json::Record<R> r{
      "OverridesRequest",
      {json::field("grid_spec", &R::grid_spec), json::field("halo", &R::halo),
       json::field("smooth_passes", &R::smooth_passes, std::uint64_t{1}), json::field("terrain", &R::terrain),
       json::field("landcover", &R::landcover), json::field("landcover_mapping", &R::landcover_mapping),
       json::field("soil_sources", &R::soil_sources),
       json::field("soil_fallback_handle", &R::soil_fallback_handle, json::Presence::Default),
       json::field("iswater", &R::iswater, std::int64_t{17}), json::field("islake", &R::islake, std::int64_t{21}),
       json::field("depth_weights", &R::depth_weights, default_soil_depth_weights())}};
  return r;
}

// Cuts the ny by nx target window out of every plane. Input and output are both plane after plane,
// row by row, so cell i of plane k sits at k * ny * nx + i in the result.
std::vector<double> crop_halo(const std::vector<double>& stack, std::size_t planes, std::size_t rows, std::size_t cols,
                              std::size_t h, std::size_t ny, std::size_t nx) {
  // A grid without cells gives an empty stack and skips the bounds check.
  if (ny == 0 || nx == 0) return {};
  // Has to pass before any iterator is formed, because one beyond the end of the stack is
  // undefined behaviour.
  if (h + ny > rows || h + nx > cols || stack.size() < planes * rows * cols)
    fatal("halo crop runs past the widened stack");
  std::vector<double> out;
  out.reserve(planes * ny * nx);
  for (std::size_t p = 0; p < planes; ++p)
    for (std::size_t r = 0; r < ny; ++r) {
      // Skips p whole planes, then r + h rows, then h columns. With cols = 10 and h = 3, the first
      // row of plane 0 starts at 3 * 10 + 3 = 33.
      const auto start = static_cast<std::ptrdiff_t>(p * rows * cols + (r + h) * cols + h);
      out.insert(out.end(), stack.begin() + start, stack.begin() + start + static_cast<std::ptrdiff_t>(nx));
    }
  return out;
}

// Shared by the three ways the fallback can fail in the build: no handle given, lookup failed, or
// cells still uncovered after the copy. In the last case the count covers just the remaining
// cells.
LandbaseError soilgrids_coverage_error(const std::string& layer, std::uint64_t count, const std::string& field) {
  return {ErrorKind::InvalidInput, fmt::format("SoilGrids {} lacks coverage over {} target land cells and no {} "
                                               "fallback was supplied",
                                               layer, count, field)};
}

// Loads the planes of each component in the order of the layer's depth list. The caller builds its
// weights from the same list, so plane k and weight k belong to the same depth.
Result<LayerSources> load_layer_sources(const DepthLayer& layer,
                                        const std::map<std::string, BoundRasterSpec>& sources) {
  static const char* const kComponents[3] = {"sand", "silt", "clay"};
  LayerSources out;
  bool have_reference = false;
  for (const char* comp : kComponents) {
    auto& planes = out.components[comp];
    for (const auto& [label, unused_weight] : layer.second) {
      // Keys join component and depth label with an underscore: clay and 5-15cm give clay_5-15cm.
      const auto it = sources.find(std::string(comp) + "_" + label);
      if (it == sources.end()) return invalid(fmt::format("missing SoilGrids sources: [('{}', '{}')]", comp, label));
      TESSOR_ASSIGN_OR_RETURN(auto raster, load_bound_raster(it->second));
      if (!have_reference) {
        // The first raster loaded sets the grid that the others must match. It is copied rather
        // than moved because its pixels are still needed for planes below.
        out.reference = raster;
        out.reference.values.clear();
        have_reference = true;
      } else if (raster.height != out.reference.height || raster.width != out.reference.width ||
                 raster.transform != out.reference.transform || !raster_crs_eq(raster.crs, out.reference.crs)) {
        // The depths are later combined pixel by pixel without resampling, so pixel p must be the
        // same place in every raster. Shape and transform must therefore be exactly equal.
        return invalid("SoilGrids source rasters are not co-registered");
      }
      planes.push_back(std::move(raster.values));
    }
  }
  // With an empty depth list the loops load nothing, and there would be no reference grid to warp
  // from.
  if (!have_reference) return invalid(fmt::format("soil layer {} names no depths", layer.first));
  return out;
}

namespace {

constexpr std::size_t kSoilCategories = 16;
constexpr std::size_t kLandUseCategories = 21;
constexpr std::size_t kWaterSoil = 13;  // plane of category 14

// JSON has no infinity, so an infinite bound becomes null. That happens when a layer has no valid
// source pixel and the bounds keep their starting values.
void write_bound(json::Writer& w, double v) {
  if (std::isinf(v))
    w.null();
  else
    w.f64(v);
}

// The bounds start inverted, maximum at minus infinity and minimum at plus infinity, so the first
// valid total replaces both. The pixel count refers to the source raster, the fallback count to
// target land cells.
struct LayerAudit {
  std::uint64_t fallback_land_cells = 0;
  double total_max = -std::numeric_limits<double>::infinity();
  double total_min = std::numeric_limits<double>::infinity();
  std::uint64_t valid_source_pixels = 0;
};

}  // namespace

// Soil comes last because it needs the land mask, which in turn needs the cropped land cover. The
// first failing step ends the build with its error, and no partial result is returned.
Result<OverridesBuild> build_highres_overrides(const GridSpec& grid, const OverridesRequest& request) {
  const std::uint64_t h = request.halo.value_or(3);
  TESSOR_ASSIGN_OR_RETURN(auto widened, widen_grid(grid, h));
  const GridSpec& wide = widened;
  // There is one cell fewer than the grid extent in each direction, so e_sn = 101 gives 100 rows.
  // The guard keeps extents of 1 or less from turning into a huge unsigned count.
  const std::size_t ny = grid.e_sn > 1 ? static_cast<std::size_t>(grid.e_sn - 1) : 0;
  const std::size_t nx = grid.e_we > 1 ? static_cast<std::size_t>(grid.e_we - 1) : 0;
  const std::size_t m = ny * nx;
  const GridFrame frame = model_grid_as_raster(wide);
  const auto wrows = static_cast<std::size_t>(frame.rows), wcols = static_cast<std::size_t>(frame.cols);
  const auto hs = static_cast<std::size_t>(h);

  // Terrain.
  TESSOR_ASSIGN_OR_RETURN(auto terrain, load_bound_raster(request.terrain));
  // Takes the original grid and the halo width instead of the widened grid, and its result is
  // stored without a crop here.
  TESSOR_ASSIGN_OR_RETURN(auto hgt, resample_terrain_to_grid(grid, terrain, h, request.smooth_passes));
  terrain.values = {};

  // Land cover.
  TESSOR_ASSIGN_OR_RETURN(auto landcover, load_bound_raster_unmasked(request.landcover));
  CodeTable table;
  // If a code is listed twice, the later entry wins.
  for (const auto& [code, category] : request.landcover_mapping) table.insert_or_assign(code, category);
  TESSOR_ASSIGN_OR_RETURN(auto landuse_wide, map_category_raster(landcover.first, request.landcover.path, wide, table,
                                                                 kLandUseCategories, landcover.second));
  landcover.first.values = {};
  std::uint64_t holes = 0;
  // Counts plane values, not cells, and does so before the crop. A gap that lies only in the halo
  // therefore also fails the build.
  for (double v : landuse_wide)
    if (!std::isfinite(v)) ++holes;
  if (holes != 0) return invalid(fmt::format("high-resolution land cover lacks {} target values", holes));
  CategoryStack landuse{crop_halo(landuse_wide, kLandUseCategories, wrows, wcols, hs, ny, nx), kLandUseCategories, ny,
                        nx};
  landuse_wide.clear();

  // Land mask and land use.
  const std::optional<std::int64_t> lake =
      request.islake > 0 ? std::optional<std::int64_t>(request.islake) : std::nullopt;
  // A zero or negative islake leaves lake empty. The mask and the index below get the same water
  // and lake codes, so they must be changed together.
  TESSOR_ASSIGN_OR_RETURN(auto landmask, landmask_from_landuse(landuse, request.iswater, lake));
  TESSOR_ASSIGN_OR_RETURN(auto lu_index, lu_index_from_landuse(landuse, landmask, request.iswater, lake));

  // Soil, layer by layer.
  std::map<std::string, StaticField> soil_fields;
  std::map<std::string, LayerAudit> audits;
  for (const auto& layer : request.depth_weights) {
    TESSOR_ASSIGN_OR_RETURN(auto sources, load_layer_sources(layer, request.soil_sources));
    std::vector<double> weights;
    for (const auto& dw : layer.second) weights.push_back(dw.second);
    // The product is checked for overflow before it is used as the pixel count of every plane.
    const auto pixels = base::checked_mul(sources.reference.height, sources.reference.width);
    if (!pixels) return invalid("SoilGrids source rasters are not co-registered");
    TESSOR_ASSIGN_OR_RETURN(auto classes,
                            build_soil_texture_classes(sources.components, weights, static_cast<std::size_t>(*pixels)));
    // The depth planes are no longer needed: the warp uses only the class codes, the valid flags
    // and the reference grid.
    sources.components.clear();

    LayerAudit audit;
    std::vector<std::int16_t> values(classes.classes.size());
    std::vector<std::uint8_t> valid(classes.classes.size());
    for (std::size_t p = 0; p < values.size(); ++p) {
      values[p] = static_cast<std::int16_t>(classes.classes[p]);
      valid[p] = classes.valid[p] ? 1 : 0;
      // The totals are the raw sums before scaling to 100, so sand 40, silt 40 and clay 18 are
      // audited as 98.
      if (classes.valid[p]) {
        ++audit.valid_source_pixels;
        audit.total_min = std::min(audit.total_min, classes.totals[p]);
        audit.total_max = std::max(audit.total_max, classes.totals[p]);
      }
    }
    TESSOR_ASSIGN_OR_RETURN(auto warped, warp_categories(values, valid, sources.reference, frame.crs, frame.transform,
                                                         frame.rows, frame.cols, kSoilCategories));
    // From here on, s[k * m + i] is the share of category k + 1 in target cell i.
    std::vector<double> s = crop_halo(warped, kSoilCategories, wrows, wcols, hs, ny, nx);

    // Water cells are category 14 alone.
    for (std::size_t i = 0; i < m; ++i) {
      // Zero in the mask means water. All planes are overwritten, missing values included, so a
      // water cell never asks for the fallback.
      if (landmask.values[i] != 0.0) continue;
      for (std::size_t k = 0; k < kSoilCategories; ++k) s[k * m + i] = 0.0;
      s[kWaterSoil * m + i] = 1.0;
    }
    // True if any plane is not finite or the shares do not add up to more than zero. Either would
    // spoil the division in the normalisation below.
    auto uncovered = [&](std::size_t i) {
      double sum = 0;
      for (std::size_t k = 0; k < kSoilCategories; ++k) {
        const double v = s[k * m + i];
        if (!std::isfinite(v)) return true;
        sum += v;
      }
      return !(sum > 0);
    };
    std::vector<std::size_t> need;
    for (std::size_t i = 0; i < m; ++i)
      if (landmask.values[i] != 0.0 && uncovered(i)) need.push_back(i);
    audit.fallback_land_cells = need.size();

    // The name must match exactly; any other layer name is written to the bottom fields.
    const bool top = layer.first == "top_0_30cm";
    const std::string name = top ? "SOILCTOP" : "SOILCBOT";
    const std::string dom_name = top ? "SCT_DOM" : "SCB_DOM";
    if (!need.empty()) {
      // The fallback is consulted only when land cells lack coverage, so a fully covered request
      // needs no handle.
      if (!request.soil_fallback_handle)
        return std::unexpected(soilgrids_coverage_error(layer.first, need.size(), name));
      auto fallback = lookup_fieldset_field(*request.soil_fallback_handle, name);
      if (!fallback) return std::unexpected(soilgrids_coverage_error(layer.first, need.size(), name));
      if (!fallback->three_d) return invalid(name + " fallback is not a category stack");
      // The value count is checked as well as the declared shape, because the copy below indexes
      // by m and the category count alone.
      if (fallback->nz != kSoilCategories || fallback->ny != ny || fallback->nx != nx ||
          fallback->values.size() != kSoilCategories * m)
        return invalid(fmt::format("{} fallback shape ({}, {}, {}) differs from (16, {}, {})", name, fallback->nz,
                                   fallback->ny, fallback->nx, ny, nx));
      // Replaces all 16 shares of the cell, so source and fallback shares are never mixed within
      // one cell.
      for (std::size_t i : need)
        for (std::size_t k = 0; k < kSoilCategories; ++k) s[k * m + i] = fallback->values[k * m + i];
      // A fallback cell without a positive finite total cannot be
      // normalised: it stays uncovered.
      std::uint64_t still = 0;
      for (std::size_t i : need)
        if (uncovered(i)) ++still;
      if (still != 0) return std::unexpected(soilgrids_coverage_error(layer.first, still, name));
    }
    // Every land cell has a positive finite sum by now. Shares of 0.2 and 0.6 become 0.25 and
    // 0.75; water cells already add up to 1.
    for (std::size_t i = 0; i < m; ++i) {
      if (landmask.values[i] == 0.0) continue;
      double sum = 0;
      for (std::size_t k = 0; k < kSoilCategories; ++k) sum += s[k * m + i];
      for (std::size_t k = 0; k < kSoilCategories; ++k) s[k * m + i] /= sum;
    }
    CategoryStack stack{std::move(s), kSoilCategories, ny, nx};
    // Must run before stack.values is moved into the field below.
    TESSOR_ASSIGN_OR_RETURN(auto dom, dominant_category(stack));
    soil_fields.insert_or_assign(dom_name, StaticField::plane(std::move(dom)));
    soil_fields.insert_or_assign(name, StaticField::stack(std::move(stack.values), kSoilCategories, ny, nx));
    audits.insert_or_assign(layer.first, audit);
  }

  OverridesBuild out;
  out.fields.fields.insert_or_assign("HGT_M", StaticField::plane(std::move(hgt)));
  out.fields.fields.insert_or_assign("LANDUSEF",
                                     StaticField::stack(std::move(landuse.values), kLandUseCategories, ny, nx));
  out.fields.fields.insert_or_assign("LANDMASK", StaticField::plane(std::move(landmask)));
  out.fields.fields.insert_or_assign("LU_INDEX", StaticField::plane(std::move(lu_index)));
  for (auto& [name, field] : soil_fields) out.fields.fields.insert_or_assign(name, std::move(field));

  json::Writer w;
  w.begin_object();
  w.key("halo_cells");
  w.u64(h);
  w.key("soil");
  w.begin_object();
  // The map iterates in name order, so the audit text does not depend on the order of layers in
  // the request.
  for (const auto& [name, a] : audits) {
    w.key(name);
    w.begin_object();
    w.key("fallback_land_cells");
    w.u64(a.fallback_land_cells);
    w.key("raw_component_total_percent_max");
    write_bound(w, a.total_max);
    w.key("raw_component_total_percent_min");
    write_bound(w, a.total_min);
    w.key("valid_source_pixels");
    w.u64(a.valid_source_pixels);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  out.audit = w.take();
  return out;
}

}  // namespace landbase

// The static field build: nine datasets sampled onto the halo-padded grid,
// derived land fields, water values and the crop to the interior.
#include "landbase/build.hpp"

#include <map>
#include <tuple>
#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "landbase/sampler.hpp"

namespace landbase {

namespace {

using Seq = std::vector<InterpMethod>;
// The one margin that every window request in this file passes on, so terrain, category and
// multi-plane datasets are all widened around the domain by the same rule.
constexpr std::int64_t kMargin = 3;

// Coverage is checked first, so a window with missing tiles fails before anything is added. On
// success the receipt text is stored in the set under the dataset's key.
Result<void> record_source_coverage(Fieldset& set, const std::string& key, const GeogDataset& ds,
                                    const SourceWindow& w) {
  TESSOR_ASSIGN_OR_RETURN(auto receipt, check_mandatory_coverage(ds, w, key));
  // A repeated key is an error because emplace would otherwise keep the first receipt and silently
  // drop the second.
  if (set.receipts.contains(key)) return invalid(fmt::format("duplicate static source-coverage field '{}'", key));
  set.receipts.emplace(key, std::move(receipt));
  return {};
}

// Planes lie one after another: cell i of plane p is at p * (ny * nx) + i, counted over interior
// cells only.
struct Multiplane {
  std::vector<double> values;
  std::size_t nz = 0;
};

// Samples each plane on the padded grid, crops it to the interior and then overwrites the water
// cells. The two masks differ in extent: `land` covers the padded grid because sampling happens
// there, `water` covers only the interior because it is applied after the crop.
Result<Multiplane> build_multiplane_field(GeographySampler& s, const std::vector<std::uint8_t>& land,
                                          const std::vector<bool>& water, Fieldset& set, const std::string& key,
                                          const std::filesystem::path& folder, const Seq& seq, double fill,
                                          double water_value) {
  TESSOR_ASSIGN_OR_RETURN(auto ds, open_geog_dataset(folder));
  const std::size_t z = ds.planes();
  const std::size_t plane = s.ny * s.nx;
  // The plane count comes from the dataset, so the product is checked for overflow and against the
  // limit before the reserve below relies on it. For example, 12 planes on a 100 x 200 grid need
  // 240000 values.
  const auto total = base::checked_mul<std::uint64_t>(z, plane);
  if (!total || *total > kMaxSourceValues) {
    return invalid(fmt::format("DUV GEOG index {} declares {} planes, too many for a {}x{} grid",
                               base::fs::display_path(folder / "index"), z, s.ny, s.nx));
  }
  Multiplane out;
  out.nz = z;
  out.values.reserve(z * plane);
  // Interpolated planes read tiles, not the window's words.
  const bool words = averages_cells(s, ds, true);
  // The window is loaded for one plane at a time, so the pixels of only one plane are held at
  // once. The bounds do not depend on p.
  for (std::size_t p = 0; p < z; ++p) {
    const SourceBounds b = domain_source_bounds(s, ds, kMargin);
    TESSOR_ASSIGN_OR_RETURN(auto w, load_geog_window(ds, b.x_start, b.x_end, b.y_start, b.y_end, p, 1, words));
    // One receipt stands for the whole dataset. Recording it again for the next plane would fail
    // as a duplicate key.
    if (p == 0) {
      TESSOR_TRY(record_source_coverage(set, key, ds, w));
    }
    TESSOR_ASSIGN_OR_RETURN(auto sampled, sample_geog_source(s, ds, w, p, seq, fill, true, &land));
    const FieldPlane cropped = crop_plane_to_interior(s.shape(), sampled.values);
    out.values.insert(out.values.end(), cropped.values.begin(), cropped.values.end());
  }
  // Water is set last, so it replaces whatever sampling left there, including the fill value. With
  // 20000 interior cells, cell 5 of plane 2 is value 40005.
  for (std::size_t p = 0; p < z; ++p) {
    for (std::size_t i = 0; i < plane; ++i) {
      if (water[i]) out.values[p * plane + i] = water_value;
    }
  }
  return out;
}

// The same fractions twice: with the halo, for deriving the padded land mask, and without it, for
// the stored fields.
struct Categories {
  CategoryStack padded;
  CategoryStack cropped;
};

// Takes either a folder to open or a dataset the caller already holds; when `opened` is given,
// `folder` is not used. The coverage receipt is recorded before any sampling.
Result<Categories> categorical(GeographySampler& s, Fieldset& set, const std::string& key,
                               const std::filesystem::path& folder, bool cell_averaging,
                               const GeogDataset* opened = nullptr) {
  // Declared outside the branch because `opened` may point into it until the function returns.
  std::optional<GeogDataset> own;
  if (!opened) {
    TESSOR_ASSIGN_OR_RETURN(auto ds, open_geog_dataset(folder));
    own = std::move(ds);
    opened = &*own;
  }
  TESSOR_ASSIGN_OR_RETURN(auto w, domain_source_window(s, *opened, kMargin));
  TESSOR_TRY(record_source_coverage(set, key, *opened, w));
  TESSOR_ASSIGN_OR_RETURN(auto stack, sample_category_source(s, *opened, w, cell_averaging));
  Categories out;
  // The crop reads the stack, so it has to come before the move into `padded`.
  out.cropped = crop_stack_to_interior(s.shape(), stack.values, stack.planes);
  out.padded = std::move(stack);
  return out;
}

}  // namespace

const json::Record<GeogPaths>& json_record(json::Tag<GeogPaths>) {
  using F = GeogPaths;
  static const json::Record<F> r{
      "GeogPaths",
      {json::field("terrain", &F::terrain), json::field("landuse", &F::landuse), json::field("soil_top", &F::soil_top),
       json::field("soil_bottom", &F::soil_bottom), json::field("greenfrac", &F::greenfrac),
       json::field("lai", &F::lai), json::field("albedo", &F::albedo), json::field("snow_albedo", &F::snow_albedo),
       json::field("soil_temperature", &F::soil_temperature)}};
  return r;
}

Result<Fieldset> build_fields(std::shared_ptr<const ModelGrid> grid, const GeogPaths& paths, std::uint32_t halo) {
  TESSOR_ASSIGN_OR_RETURN(auto sampler, new_geography_sampler(std::move(grid), halo));
  return build_geog_fieldset(sampler, paths);
}

// The order of the stages matters: the land-use stage yields the masks that the multi-plane fields
// need, and the terrain heights are kept for TMN at the end. Any failure returns at once and the
// partly filled set is discarded.
Result<Fieldset> build_geog_fieldset(GeographySampler& s, const GeogPaths& paths) {
  const PaddedShape shape = s.shape();
  Fieldset set;

  // Terrain.
  FieldPlane hgt;
  {
    TESSOR_ASSIGN_OR_RETURN(auto ds, open_geog_dataset(paths.terrain));
    TESSOR_ASSIGN_OR_RETURN(auto w, domain_source_window(s, ds, kMargin));
    TESSOR_TRY(record_source_coverage(set, "terrain", ds, w));
    // Terrain gets no active mask, so sampling is not limited to land cells.
    TESSOR_ASSIGN_OR_RETURN(
        auto sampled,
        sample_geog_source(s, ds, w, 0, {InterpMethod::Bilinear, InterpMethod::Average4}, 0.0, true, nullptr));
    // Smoothing runs on the padded plane and the crop follows, so that cells at the interior's
    // edge are smoothed with their halo neighbours.
    TESSOR_ASSIGN_OR_RETURN(auto smoothed, smooth_grid_checked(sampled, 1));
    hgt = crop_plane_to_interior(shape, smoothed.values);
  }

  // Land use.
  CategoryStack landusef;
  FieldPlane landmask, lu_index, padded_mask;
  {
    TESSOR_ASSIGN_OR_RETURN(auto ds, open_geog_dataset(paths.landuse));
    // An absent water category and a declared 0 both become 17; any other declared value is used
    // as it stands.
    const std::int64_t iswater = (!ds.index.iswater || *ds.index.iswater == 0) ? 17 : *ds.index.iswater;
    const std::optional<std::int64_t> islake = ds.index.islake;
    if (islake && *islake < 0) return invalid(fmt::format("landuse index declares negative islake={}", *islake));
    TESSOR_ASSIGN_OR_RETURN(auto cats, categorical(s, set, "landuse", paths.landuse, true, &ds));
    // The mask is derived with the halo still on, since later sampling needs it for padded cells;
    // its interior part then serves LU_INDEX and the stored LANDMASK.
    TESSOR_ASSIGN_OR_RETURN(auto mask, landmask_from_landuse(cats.padded, iswater, islake));
    padded_mask = std::move(mask);
    landmask = crop_plane_to_interior(shape, padded_mask.values);
    landusef = std::move(cats.cropped);
    TESSOR_ASSIGN_OR_RETURN(auto lu, lu_index_from_landuse(landusef, landmask, iswater, islake));
    lu_index = std::move(lu);
  }

  // Soil categories.
  std::map<std::string, StaticField> soil;
  // Each row gives the fraction field, the receipt key, the dominant-category field and the
  // folder. Unlike land use, soil is sampled with cell averaging off.
  for (const auto& [field, key, dom, folder] : {std::tuple{"SOILCTOP", "soil_top", "SCT_DOM", &paths.soil_top},
                                                std::tuple{"SOILCBOT", "soil_bottom", "SCB_DOM", &paths.soil_bottom}}) {
    TESSOR_ASSIGN_OR_RETURN(auto cats, categorical(s, set, key, *folder, false));
    TESSOR_ASSIGN_OR_RETURN(auto d, dominant_category(cats.cropped));
    const CategoryStack& c = cats.cropped;
    soil.emplace(field, StaticField::stack(c.values, c.planes, c.ny, c.nx));
    soil.emplace(dom, StaticField::plane(std::move(d)));
  }

  // Masks.
  std::vector<bool> water(landmask.values.size());
  // Mask values are compared exactly: 0.0 is water and everything else is land. This mask is
  // interior-sized, the next one padded.
  for (std::size_t i = 0; i < water.size(); ++i) water[i] = landmask.values[i] == 0.0;
  std::vector<std::uint8_t> land(padded_mask.values.size());
  for (std::size_t i = 0; i < land.size(); ++i) land[i] = padded_mask.values[i] != 0.0 ? 1 : 0;

  const Seq monthly{InterpMethod::Bilinear, InterpMethod::Average4, InterpMethod::Average16,
                    InterpMethod::NearestSearch};
  // The monthly list with SixteenPoint put in front; used for soil temperature only.
  const Seq deep{InterpMethod::SixteenPoint, InterpMethod::Bilinear, InterpMethod::Average4, InterpMethod::Average16,
                 InterpMethod::NearestSearch};
  TESSOR_ASSIGN_OR_RETURN(auto green,
                          build_multiplane_field(s, land, water, set, "greenfrac", paths.greenfrac, monthly, 0.0, 0.0));
  TESSOR_ASSIGN_OR_RETURN(auto lai, build_multiplane_field(s, land, water, set, "lai", paths.lai, monthly, 0.0, 0.0));
  // Albedo alone uses 8.0, both as the fill and over water; the other multi-plane fields use 0.0
  // for both.
  TESSOR_ASSIGN_OR_RETURN(auto albedo,
                          build_multiplane_field(s, land, water, set, "albedo", paths.albedo, monthly, 8.0, 8.0));
  TESSOR_ASSIGN_OR_RETURN(
      auto snow, build_multiplane_field(s, land, water, set, "snow_albedo", paths.snow_albedo, monthly, 0.0, 0.0));
  TESSOR_ASSIGN_OR_RETURN(auto soiltemp, build_multiplane_field(s, land, water, set, "soil_temperature",
                                                                paths.soil_temperature, deep, 0.0, 0.0));

  const std::size_t plane = s.ny * s.nx;
  // The copies below take the first `plane` values by iterator and would run past the end of a
  // shorter vector, such as one from a dataset with no planes.
  if (snow.values.size() < plane || soiltemp.values.size() < plane) fatal("multi-plane field shorter than a plane");
  // SNOALB and SOILTEMP are single planes, so only plane 0 of each result goes into the set.
  FieldPlane snoalb{std::vector<double>(snow.values.begin(), snow.values.begin() + static_cast<std::ptrdiff_t>(plane)),
                    s.ny, s.nx};
  FieldPlane stemp{
      std::vector<double>(soiltemp.values.begin(), soiltemp.values.begin() + static_cast<std::ptrdiff_t>(plane)), s.ny,
      s.nx};
  // Must be computed before the emplace calls below, which move the land mask, soil temperature
  // and terrain values away.
  FieldPlane tmn{deep_soil_temperature_at_terrain(landmask.values, stemp.values, hgt.values), s.ny, s.nx};

  set.fields.emplace("HGT_M", StaticField::plane(std::move(hgt)));
  set.fields.emplace("LANDUSEF", StaticField::stack(std::move(landusef.values), landusef.planes, s.ny, s.nx));
  set.fields.emplace("LANDMASK", StaticField::plane(std::move(landmask)));
  set.fields.emplace("LU_INDEX", StaticField::plane(std::move(lu_index)));
  for (auto& [name, f] : soil) set.fields.emplace(name, std::move(f));
  set.fields.emplace("GREENFRAC", StaticField::stack(std::move(green.values), green.nz, s.ny, s.nx));
  set.fields.emplace("LAI12M", StaticField::stack(std::move(lai.values), lai.nz, s.ny, s.nx));
  set.fields.emplace("ALBEDO12M", StaticField::stack(std::move(albedo.values), albedo.nz, s.ny, s.nx));
  set.fields.emplace("SNOALB", StaticField::plane(std::move(snoalb)));
  set.fields.emplace("SOILTEMP", StaticField::plane(std::move(stemp)));
  set.fields.emplace("TMN", StaticField::plane(std::move(tmn)));
  return set;
}

}  // namespace landbase

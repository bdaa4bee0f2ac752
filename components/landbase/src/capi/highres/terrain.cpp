// nimbra_static_highres_terrain: a checked elevation raster averaged onto a
// model grid as the single field "HGT_M".
#include <optional>
#include <string>

#include "capi/frame.hpp"
#include "json/record.hpp"
#include "landbase/landbase.h"
#include "landbase/registry.hpp"
#include "landbase/source.hpp"
#include "landbase/terrain.hpp"

namespace landbase {
namespace {

struct TerrainRequest {
  // Passed on with the grid handle argument to resolve_request_grid, which returns the one grid to
  // use or an error text.
  std::optional<GridSpec> grid_spec;
  // Stays optional so that an absent value becomes 3 at the resampling call, while an explicit 0
  // is passed on as 0.
  std::optional<std::uint64_t> halo;
  // The same 1 is given to json::field in json_record below, so the two must change together.
  std::uint64_t smooth_passes = 1;
  BoundRasterSpec terrain;
};
const json::Record<TerrainRequest>& json_record(json::Tag<TerrainRequest>) {
  using T = TerrainRequest;
  static const json::Record<T> r{
      "TerrainRequest",
      {json::field("grid_spec", &T::grid_spec), json::field("halo", &T::halo),
       json::field("smooth_passes", &T::smooth_passes, std::uint64_t{1}), json::field("terrain", &T::terrain)}};
  return r;
}

}  // namespace
}  // namespace landbase

int32_t nimbra_static_highres_terrain(uint64_t grid, const uint8_t* request, size_t request_len, uint64_t* out_handle) {
  using landbase::capi::set_last_error_message;
  using landbase::capi::set_last_error_string;
  // Cleared before any work, so a text left by an earlier call cannot be taken for a failure of
  // this one.
  landbase::capi::last_error().clear();
  return landbase::capi::guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    const auto text = landbase::capi::text_in(request, request_len);
    // The comma operator stores the text first and then yields -1 as the return value; the checks
    // below use the same form.
    if (!text) return set_last_error_message("highres request pointer/UTF-8 invalid"), -1;
    auto parsed = json::from_text<landbase::TerrainRequest>(*text);
    if (!parsed) return set_last_error_string("highres terrain JSON: " + parsed.error().message()), -1;
    auto spec = landbase::resolve_request_grid(grid, parsed->grid_spec);
    if (!spec) return set_last_error_string(spec.error()), -1;
    auto raster = landbase::load_bound_raster(parsed->terrain);
    if (!raster) return set_last_error_string(raster.error()), -1;
    auto plane = landbase::resample_terrain_to_grid(*spec, *raster, parsed->halo.value_or(3), parsed->smooth_passes);
    if (!plane) return set_last_error_string(plane.error()), -1;
    // Checked before the field set is registered, so a null pointer never leaves a registered
    // handle that the caller has no number for.
    if (out_handle == nullptr) return set_last_error_message("out_handle is null"), -1;
    landbase::Fieldset set;
    set.fields.insert_or_assign("HGT_M", landbase::StaticField::plane(std::move(*plane)));
    *out_handle = landbase::insert_fieldset_handle(std::move(set));
    return 0;
  });
}

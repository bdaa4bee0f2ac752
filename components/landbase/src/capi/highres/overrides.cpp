// nimbra_static_highres_overrides: the full override set of a model grid
// (terrain, land use, land mask, soil categories) with its build audit.
#include <string>

#include "capi/frame.hpp"
#include "landbase/highres.hpp"
#include "landbase/landbase.h"
#include "landbase/registry.hpp"

// Builds the override field set of a model grid from a JSON request and registers it. The grid
// handle and the request's own grid_spec go together to resolve_request_grid, and the grid it
// returns feeds the build. The fields and the audit are then recorded under one new handle, which
// is written to out_handle as the last step.
int32_t nimbra_static_highres_overrides(uint64_t grid, const uint8_t* request, size_t request_len,
                                        uint64_t* out_handle) {
  using landbase::capi::set_last_error_message;
  using landbase::capi::set_last_error_string;
  landbase::capi::last_error().clear();
  return landbase::capi::guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    const auto text = landbase::capi::text_in(request, request_len);
    if (!text) return set_last_error_message("highres request pointer/UTF-8 invalid"), -1;
    auto parsed = json::from_text<landbase::OverridesRequest>(*text);
    if (!parsed) return set_last_error_string("highres overrides JSON: " + parsed.error().message()), -1;
    auto spec = landbase::resolve_request_grid(grid, parsed->grid_spec);
    if (!spec) return set_last_error_string(spec.error()), -1;
    auto built = landbase::build_highres_overrides(*spec, *parsed);
    if (!built) return set_last_error_string(built.error()), -1;
    // A null out_handle is refused before the insert, so no field set is registered without a
    // handle reaching the caller.
    if (out_handle == nullptr) return set_last_error_message("out_handle is null"), -1;
    const std::uint64_t handle = landbase::insert_fieldset_handle(std::move(built->fields));
    landbase::record_fieldset_audit(handle, std::move(built->audit));
    *out_handle = handle;
    return 0;
  });
}

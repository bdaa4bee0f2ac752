// nimbra_static_highres_merge: overrides merged into a baseline field set,
// registered with the counts of what changed.
#include <string>

#include "capi/frame.hpp"
#include "json/record.hpp"
#include "landbase/highres.hpp"
#include "landbase/landbase.h"
#include "landbase/registry.hpp"

namespace landbase {
namespace {

// The mode is "all" for every override or "terrain" for the height field alone; the merge compares
// it exactly and refuses other text.
struct MergeRequest {
  std::string mode;
};
const json::Record<MergeRequest>& json_record(json::Tag<MergeRequest>) {
  static const json::Record<MergeRequest> r{"MergeRequest", {json::field("mode", &MergeRequest::mode)}};
  return r;
}

}  // namespace
}  // namespace landbase

// Looks up both field sets, merges them as the mode asks and registers the result under a new
// handle. The caller's out_handle is written last, so an error return leaves it as it was.
int32_t nimbra_static_highres_merge(uint64_t baseline, uint64_t overrides, const uint8_t* request, size_t request_len,
                                    uint64_t* out_handle) {
  using landbase::capi::set_last_error_message;
  using landbase::capi::set_last_error_string;
  landbase::capi::last_error().clear();
  return landbase::capi::guarded(std::int32_t{-1}, [&]() -> std::int32_t {
    const auto text = landbase::capi::text_in(request, request_len);
    if (!text) return set_last_error_message("highres request pointer/UTF-8 invalid"), -1;
    auto parsed = json::from_text<landbase::MergeRequest>(*text);
    if (!parsed) return set_last_error_string("highres merge JSON: " + parsed.error().message()), -1;
    auto base = landbase::lookup_fieldset_handle(baseline);
    if (!base) return set_last_error_string("unknown fieldset handle " + std::to_string(baseline)), -1;
    auto over = landbase::lookup_fieldset_handle(overrides);
    if (!over) return set_last_error_string("unknown fieldset handle " + std::to_string(overrides)), -1;
    landbase::Result<landbase::MergeResult> merged;
    if (parsed->mode == "all") {
      merged = landbase::merge_all_overrides(*base, *over);
    } else if (parsed->mode == "terrain") {
      const auto it = over->fields.find("HGT_M");
      // Terrain mode needs HGT_M as a two-dimensional field; a three-dimensional one is reported
      // in the same way as an absent one.
      if (it == over->fields.end() || it->second.three_d)
        return set_last_error_message("terrain-only overrides missing ['HGT_M']"), -1;
      merged = landbase::merge_terrain_overrides(*base, it->second);
    } else {
      return set_last_error_string("unknown merge mode " + parsed->mode + " (terrain|all)"), -1;
    }
    if (!merged) return set_last_error_string(merged.error()), -1;
    // Checked before the insert: otherwise a null pointer would leave a registered field set whose
    // handle the caller never learns.
    if (out_handle == nullptr) return set_last_error_message("out_handle is null"), -1;
    std::string audit = landbase::override_audit_json(merged->audit);
    const std::uint64_t handle = landbase::insert_fieldset_handle(std::move(merged->fields));
    // The audit is stored under the merged set's own handle, where
    // nimbra_static_highres_audit_json looks it up.
    landbase::record_fieldset_audit(handle, std::move(audit));
    *out_handle = handle;
    return 0;
  });
}

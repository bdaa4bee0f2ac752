// Per-element routines of reports, messages and keyed gathers: input rows,
// selector views of GRIB2 records, labels of variables, selectors and grid
// mappings, valid-time texts, canonical member texts, and lookups of stacked
// arrays, rebuilt time keys and planned fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/canonical.hpp"
#include "json/value.hpp"
#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/inputs/request.hpp"
#include "mapped_engine/frames/frames.hpp"
#include "mapped_engine/grib/grib.hpp"
#include "mapped_engine/netcdf/selectors.hpp"

namespace mapped_engine {

// {"bytes", "path", "sha256"}; bytes is 0 when the size cannot be read.
json::Value input_evidence_row(const std::string& path, const InputDigests& digests);
// {"path", "sha256"}.
json::Value input_digest_row(const std::string& path, const InputDigests& digests);
// The file's size; 0 when the file system cannot report it.
// input_file_size (inputs/request.hpp) gives the rows' "bytes".

// grib2_selector_view and observed_value_text serve the GRIB2 selector
// matching and its explanations (grib/grib.hpp).
// netcdf_variable_label, selector_member_text and grid_mapping_usage_label
// serve the NetCDF selector refusals (netcdf/selectors.hpp).
std::string valid_time_text(const ValidTimeKey& key);
// "\"key\":" followed by the canonical text of the member's value; the
// canonical text of an object joins these (json/canonical.hpp).
using json::canonical_member_text;

// stack_vertical_level_arrays and stack_soil_layer_arrays serve the GRIB
// assembly's stacking (assemble/record_sets.hpp).
// The entry under (instant, member text); the old text is dropped.
template <class Value>
std::pair<ValidTimeKey, Value> member_time_entry(const std::pair<const ValidTimeKey, Value>& entry,
                                                 const std::string& member) {
  return {ValidTimeKey{entry.first.valid_time, member}, entry.second};
}
// Rebuilds a time map under the member text; of entries sharing a new key
// the last in the old order wins.
template <class Value>
std::map<ValidTimeKey, Value> rebuild_time_map_for_member(const std::map<ValidTimeKey, Value>& map,
                                                          const std::string& member) {
  std::map<ValidTimeKey, Value> out;
  for (const auto& e : map) {
    auto [key, value] = member_time_entry(e, member);
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}
// (name, the field at the position) for the planned derivations.
std::pair<std::string, const FrameField*> planned_field_ref(const PlannedInput& input,
                                                            const std::map<std::size_t, FrameField>& results);

}  // namespace mapped_engine

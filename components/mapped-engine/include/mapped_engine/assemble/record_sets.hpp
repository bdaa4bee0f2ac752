// The ordered sets of distinct values that the engine's counting decisions
// test: grids, members and cycles of records, time keys and cycles of the
// time binding, forcing steps and canonical names of frames, the soil pair's
// sources and the names of a composition binding.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/ordered.hpp"
#include "json/value.hpp"
#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/grib/grib.hpp"

namespace mapped_engine {

// Records are read strictly through the index list; an index past the
// records is a broken contract and stops the program.
std::set<std::string_view> record_fingerprint_set(std::span<const DecodedField> records,
                                                  std::span<const std::size_t> indices);
std::set<std::optional<std::string>> record_member_set(std::span<const DecodedField> records,
                                                       std::span<const std::size_t> indices);
std::set<base::time::Instant> record_cycle_set(std::span<const DecodedField> records,
                                               std::span<const std::size_t> indices);
// True when some listed record's row or column coordinates differ from the
// reference pair: another length, or an element pair that is not equal
// (a NaN never equals; 0.0 equals -0.0). Stops at the first such record.
bool coordinate_axes_differ(std::span<const DecodedField> records, std::span<const std::size_t> indices,
                            std::span<const double> rows, std::span<const double> columns);

// The value array of the record the map places at the key, in the record's
// shape. The values stay in the record, so stacking copies them once; the
// record list must outlive the result. A key the map lacks, or a position
// past the records, is a broken contract and stops the program.
struct RecordArrayView {
  std::vector<std::size_t> shape;
  std::span<const double> data;
  [[nodiscard]] ArrayView view() const { return {shape, data}; }
};
// Keyed by the level value's bit pattern.
RecordArrayView stack_vertical_level_arrays(std::uint64_t level_key,
                                            const std::map<std::uint64_t, std::size_t>& positions,
                                            std::span<const DecodedField> records);
// Keyed by the layer's ordinal (its position among the ordered soil selectors).
RecordArrayView stack_soil_layer_arrays(std::size_t layer, const std::map<std::size_t, std::size_t>& positions,
                                        std::span<const DecodedField> records);

// The time keys of the fields whose name is not cycle-invariant.
std::set<ValidTimeKey> time_varying_keys(const FieldTable& fields, const std::set<std::string>& cycle_invariant);
// The cycles the map holds for the keys (absent keys and cycles add nothing).
std::set<base::time::Instant> cycles_of_keys(const std::set<ValidTimeKey>& keys,
                                             const std::map<ValidTimeKey, std::optional<base::time::Instant>>& cycles);
// The entries of the cycle map whose key is in the set, in key order.
std::vector<std::tuple<base::time::Instant, std::optional<std::string>, std::optional<base::time::Instant>>>
cycles_for_keys(const std::map<ValidTimeKey, std::optional<base::time::Instant>>& cycles,
                const std::set<ValidTimeKey>& keys);

// later - earlier in whole seconds, the fraction dropped toward zero.
std::int64_t whole_seconds_between(base::time::Instant earlier, base::time::Instant later) noexcept;
// Neighbouring differences in whole seconds, truncated toward zero.
std::set<std::int64_t> valid_time_steps(std::span<const base::time::Instant> times);
// The text canonical_name of every object of the document's "fields" array.
std::set<std::string> present_canonical_names(const json::Value& frame);
// The names of both lists (the first walked completely first) absent from
// the present set.
std::set<std::string> absent_required_names(std::span<const std::string_view> first,
                                            std::span<const std::string_view> second,
                                            const std::set<std::string>& present);

// The sources bound to "soil_temperature" and "volumetric_soil_moisture".
std::set<std::string> soil_pair_sources(const std::map<std::string, std::string>& bindings);
// The keys of the map byte-equal to some name of the list.
std::set<std::string> keys_in_name_list(const std::map<std::string, std::string>& map,
                                        std::span<const std::string> names);
// The same over the names of an ordered set (a map without values).
std::set<std::string> keys_in_name_list(const std::set<std::string>& keys, std::span<const std::string> names);
// text_list_elements, the texts of a JSON array, lives with the mapping
// document's accessors (mapping/mapping.hpp), whose readers use it.

}  // namespace mapped_engine

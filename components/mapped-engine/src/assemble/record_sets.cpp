// Gathering per-record, per-key and per-name values into ordered sets.
#include "mapped_engine/assemble/record_sets.hpp"
#include "mapped_engine/common/lists.hpp"

#include <cstdio>
#include <cstdlib>

namespace mapped_engine {

namespace {

// An index past the end is a programming error, not bad input, so it ends the process instead of
// returning a refusal.
const DecodedField& record_at(std::span<const DecodedField> records, std::size_t i) {
  if (i >= records.size()) std::abort();  // the caller built the list from these records
  return records[i];
}

// The callers check coverage before they gather.
[[noreturn]] void stacked_lookup_broken(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

}  // namespace

// Looks up the record holding one level through positions, which maps a level key to an index into
// records. The caller must have made sure that the level is present; a missing key or an index out
// of range aborts.
RecordArrayView stack_vertical_level_arrays(std::uint64_t level_key,
                                            const std::map<std::uint64_t, std::size_t>& positions,
                                            std::span<const DecodedField> records) {
  const auto it = positions.find(level_key);
  if (it == positions.end() || it->second >= records.size()) stacked_lookup_broken("stacked levels are covered");
  const auto& record = records[it->second];
  return {record_array_shape(record), record.values};
}

// Works like stack_vertical_level_arrays with the soil layer number as the key, and has the same
// precondition.
RecordArrayView stack_soil_layer_arrays(std::size_t layer, const std::map<std::size_t, std::size_t>& positions,
                                        std::span<const DecodedField> records) {
  const auto it = positions.find(layer);
  if (it == positions.end() || it->second >= records.size()) stacked_lookup_broken("stacked soil layers are covered");
  const auto& record = records[it->second];
  return {record_array_shape(record), record.values};
}

// Difference in seconds, truncated toward zero and negative when later precedes earlier. The
// nanosecond parts are used just to correct a count that is one too far from zero.
std::int64_t whole_seconds_between(base::time::Instant earlier, base::time::Instant later) noexcept {
  const std::int64_t seconds = later.unix_s - earlier.unix_s;
  // Widened to signed before subtracting so that the difference can be negative.
  const std::int64_t nanos = static_cast<std::int64_t>(later.nanos) - static_cast<std::int64_t>(earlier.nanos);
  // From 10.9 s to 12.1 s the seconds differ by 2 and the nanos by -800000000, so the result is 1,
  // the whole part of 1.2.
  if (seconds > 0 && nanos < 0) return seconds - 1;
  // The mirror case: from 12.1 s to 10.9 s gives -2 and +800000000, hence -1 for a true difference
  // of -1.2.
  if (seconds < 0 && nanos > 0) return seconds + 1;
  return seconds;
}

// Holds views of the fingerprint text, so that text must outlive the set. More than one element
// means the selected records lie on different grids.
std::set<std::string_view> record_fingerprint_set(std::span<const DecodedField> records,
                                                  std::span<const std::size_t> indices) {
  std::set<std::string_view> out;
  for (const auto i : indices) out.insert(record_at(records, i).grid_fingerprint);
  return out;
}

// A record without a member contributes nullopt as an element of its own, so mixing records with
// and without a member yields at least two elements.
std::set<std::optional<std::string>> record_member_set(std::span<const DecodedField> records,
                                                       std::span<const std::size_t> indices) {
  std::set<std::optional<std::string>> out;
  for (const auto i : indices) out.insert(record_at(records, i).identity.member);
  return out;
}

// Compares each selected record with the given axes and stops at the first mismatch in rows or
// columns. An empty selection reports no difference.
bool coordinate_axes_differ(std::span<const DecodedField> records, std::span<const std::size_t> indices,
                            std::span<const double> rows, std::span<const double> columns) {
  for (const auto i : indices) {
    const auto& record = record_at(records, i);
    if (!equal_double_lists(record.row_coordinates, rows) || !equal_double_lists(record.column_coordinates, columns))
      return true;
  }
  return false;
}

std::set<base::time::Instant> record_cycle_set(std::span<const DecodedField> records,
                                               std::span<const std::size_t> indices) {
  std::set<base::time::Instant> out;
  for (const auto i : indices) out.insert(record_at(records, i).reference_time);
  return out;
}

// Collects the time and member of each field whose name is not declared invariant. An empty result
// means the table is empty or holds nothing but invariant fields.
std::set<ValidTimeKey> time_varying_keys(const FieldTable& fields, const std::set<std::string>& cycle_invariant) {
  std::set<ValidTimeKey> out;
  for (const auto& [key, field] : fields)
    if (!cycle_invariant.contains(key.name)) out.insert(key.time_key());
  return out;
}

// Keys that the map lacks, or whose cycle is unset, add nothing. A single element therefore does
// not prove that every key has a known cycle.
std::set<base::time::Instant> cycles_of_keys(const std::set<ValidTimeKey>& keys,
                                             const std::map<ValidTimeKey, std::optional<base::time::Instant>>& cycles) {
  std::set<base::time::Instant> out;
  for (const auto& k : keys)
    if (const auto it = cycles.find(k); it != cycles.end() && it->second) out.insert(*it->second);
  return out;
}

// Unlike cycles_of_keys, this keeps entries whose cycle is unset. Keys that the map lacks are left
// out, and the order is that of the map.
std::vector<std::tuple<base::time::Instant, std::optional<std::string>, std::optional<base::time::Instant>>>
cycles_for_keys(const std::map<ValidTimeKey, std::optional<base::time::Instant>>& cycles,
                const std::set<ValidTimeKey>& keys) {
  std::vector<std::tuple<base::time::Instant, std::optional<std::string>, std::optional<base::time::Instant>>> out;
  for (const auto& [k, cycle] : cycles)
    if (keys.contains(k)) out.emplace_back(k.valid_time, k.member, cycle);
  return out;
}

// Evenly spaced times give one element: 0, 3600 and 7200 s yield {3600}. Fewer than two times
// yield an empty set. The input is not sorted here, so a step backwards shows up as a negative
// value.
std::set<std::int64_t> valid_time_steps(std::span<const base::time::Instant> times) {
  std::set<std::int64_t> out;
  for (std::size_t i = 1; i < times.size(); ++i) {
    out.insert(whole_seconds_between(times[i - 1], times[i]));
  }
  return out;
}

// Tolerates any JSON shape: a frame that is no object or has no fields array gives an empty set,
// and entries without a string canonical_name are skipped.
std::set<std::string> present_canonical_names(const json::Value& frame) {
  std::set<std::string> out;
  const auto* o = frame.as_object();
  if (!o) return out;
  const auto f = o->find("fields");
  const auto* list = f != o->end() ? f->second.as_array() : nullptr;
  if (!list) return out;
  for (const auto& e : *list) {
    const auto* eo = e.as_object();
    if (!eo) continue;
    const auto n = eo->find("canonical_name");
    if (n == eo->end()) continue;
    if (const auto* s = n->second.as_string()) out.insert(*s);
  }
  return out;
}

// Names from either list that present lacks; one missing from both lists appears once.
std::set<std::string> absent_required_names(std::span<const std::string_view> first,
                                            std::span<const std::string_view> second,
                                            const std::set<std::string>& present) {
  std::set<std::string> out;
  for (const auto list : {first, second})
    for (const auto name : list)
      if (!present.contains(std::string(name))) out.emplace(name);
  return out;
}

// Gives the bound sources of the two soil variables. The set has one element when both are bound
// to the same source, and an unbound variable is skipped.
std::set<std::string> soil_pair_sources(const std::map<std::string, std::string>& bindings) {
  std::set<std::string> out;
  for (const char* name : {"soil_temperature", "volumetric_soil_moisture"})
    if (const auto it = bindings.find(name); it != bindings.end()) out.insert(it->second);
  return out;
}

namespace {

// Shared body of both keys_in_name_list overloads; key_of extracts the string from a map entry or
// a set element. Names without a matching key are ignored, so the result is a subset of the keys.
template <class Keys, class KeyOf>
std::set<std::string> keys_named(const Keys& keys, std::span<const std::string> names, KeyOf key_of) {
  std::set<std::string> out;
  for (const auto& entry : keys) {
    const std::string& key = key_of(entry);
    for (const auto& n : names)
      if (n == key) {
        out.insert(key);
        // One match is enough, even if names repeats the entry.
        break;
      }
  }
  return out;
}

}  // namespace

std::set<std::string> keys_in_name_list(const std::map<std::string, std::string>& map,
                                        std::span<const std::string> names) {
  // The explicit reference return type lets the helper compare the stored key without copying it.
  return keys_named(map, names, [](const auto& entry) -> const std::string& { return entry.first; });
}

std::set<std::string> keys_in_name_list(const std::set<std::string>& keys, std::span<const std::string> names) {
  return keys_named(keys, names, [](const std::string& key) -> const std::string& { return key; });
}

}  // namespace mapped_engine

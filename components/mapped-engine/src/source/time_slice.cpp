// The frames of a fully decoded source, cut out one valid time at a time
// without copying field arrays.
#include "mapped_engine/source/source.hpp"

namespace mapped_engine {

bool time_member_matches(const ValidTimeKey& key, const FieldKey& record) {
  return record.valid_time == key.valid_time && record.member == key.member;
}

// Takes the matching fields out of the whole source, so a second call with the same key returns a
// frame without fields.
AssembledSource select_decoded_time_slice(AssembledSource& whole, const ValidTimeKey& key) {
  AssembledSource out;
  std::vector<FieldKey> keys;
  // Keys are collected first, because extracting entries while iterating would invalidate the
  // iterator in use.
  for (const auto& [k, field] : whole.fields)
    if (time_member_matches(key, k)) keys.push_back(k);
  for (const auto& k : keys) out.fields.insert(whole.fields.extract(k));
  if (const auto it = whole.valid_time_cycles.find(key); it != whole.valid_time_cycles.end())
    out.valid_time_cycles.emplace(key, it->second);
  // Axes and hybrid coefficients are copied, not moved, since later slices need them too.
  out.latitude = whole.latitude;
  out.longitude = whole.longitude;
  out.vertical = whole.vertical;
  out.grid_fingerprint = whole.grid_fingerprint;
  out.hybrid_a = whole.hybrid_a;
  out.hybrid_b = whole.hybrid_b;
  return out;
}

// Wraps a whole decode in the interface of the streaming source. The set gives sorted, distinct
// valid times, and a time without a known cycle gets an empty one.
DecodedSource fully_decoded_source(const MappingDocument& mapping, AssembledSource whole) {
  DecodedSource s;
  s.mapping = &mapping;
  std::set<ValidTimeKey> keys;
  for (const auto& [k, field] : whole.fields) keys.insert(k.time_key());
  s.valid_times.assign(keys.begin(), keys.end());
  for (const auto& k : s.valid_times) {
    const auto it = whole.valid_time_cycles.find(k);
    s.valid_time_cycles.emplace(k, it != whole.valid_time_cycles.end() ? it->second : std::nullopt);
  }
  s.grid_fingerprint = whole.grid_fingerprint;
  s.latitude = whole.latitude;
  s.longitude = whole.longitude;
  s.vertical = whole.vertical;
  s.hybrid_a = whole.hybrid_a;
  s.hybrid_b = whole.hybrid_b;
  // Field names come from the first valid time alone, as in the streaming path.
  if (!s.valid_times.empty())
    for (const auto& [k, field] : whole.fields)
      if (k.time_key() == s.valid_times.front()) s.field_names.insert(k.name);
  // Must come last, because everything above still reads from whole.
  s.decoded_whole = std::move(whole);
  return s;
}

}  // namespace mapped_engine

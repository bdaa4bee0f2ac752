// Report rows, message labels and keyed lookups, one element at a time.
#include "mapped_engine/frames/report_rows.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "json/canonical.hpp"
#include "json/writer.hpp"

namespace mapped_engine {

namespace {

[[noreturn]] void lookup_broken(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

const std::string& digest_of(const std::string& path, const InputDigests& digests) {
  const auto it = digests.find(path);
  if (it == digests.end()) lookup_broken("every input has its digest");
  return it->second;
}

}  // namespace

std::uint64_t input_file_size(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

json::Value input_evidence_row(const std::string& path, const InputDigests& digests) {
  return json::Value::Object{{"bytes", input_file_size(path)}, {"path", path}, {"sha256", digest_of(path, digests)}};
}

json::Value input_digest_row(const std::string& path, const InputDigests& digests) {
  return json::Value::Object{{"path", path}, {"sha256", digest_of(path, digests)}};
}

std::string observed_value_text(std::int64_t value) { return std::to_string(value); }

std::string netcdf_variable_label(std::string_view name, const std::string* standard_name) {
  if (!standard_name) return std::string(name);
  return std::string(name) + " (standard_name=" + *standard_name + ")";
}

std::string selector_member_text(std::string_view key, const json::Ordered& value) {
  std::string text;
  if (value.is_null())
    text = "None";
  else if (const auto* b = value.as_bool())
    text = *b ? "True" : "False";
  else if (const auto* i = value.as_integer())
    text = std::to_string(*i);
  else if (const auto* f = value.as_float())
    text = repr_float(*f);
  else if (const auto* s = value.as_string())
    text = repr_string(*s);
  else
    text = json::to_text(value);
  return std::string(key) + "=" + text;
}

std::string grid_mapping_usage_label(std::string_view name, std::span<const std::string> users) {
  std::vector<std::string> sorted(users.begin(), users.end());
  std::stable_sort(sorted.begin(), sorted.end());
  if (sorted.size() > 6) sorted.resize(6);
  if (sorted.empty()) return repr_string(name);
  std::string list;
  for (const auto& u : sorted) list += (list.empty() ? "" : ", ") + u;
  return repr_string(name) + " (used by " + list + ")";
}

std::string valid_time_text(const ValidTimeKey& key) { return format_utc_timestamp(key.valid_time); }

std::string canonical_member_text(const std::string& key, const json::Value::Object& object) {
  const auto it = object.find(key);
  if (it == object.end()) lookup_broken("member keys come from the object");
  return json::canonical_text(json::Value(key)) + ":" + json::canonical_text(it->second);
}

std::vector<double> stack_vertical_level_arrays(const std::string& level_key,
                                                const std::map<std::string, std::size_t>& positions,
                                                std::span<const DecodedField> records) {
  const auto it = positions.find(level_key);
  if (it == positions.end() || it->second >= records.size()) lookup_broken("stacked levels are covered");
  return records[it->second].values;
}

std::vector<double> stack_soil_layer_arrays(std::pair<double, double> layer,
                                            const std::map<std::pair<double, double>, std::size_t>& positions,
                                            std::span<const DecodedField> records) {
  const auto it = positions.find(layer);
  if (it == positions.end() || it->second >= records.size()) lookup_broken("stacked soil layers are covered");
  return records[it->second].values;
}

std::pair<ValidTimeKey, base::time::Instant> member_time_entry(
    const std::pair<const ValidTimeKey, base::time::Instant>& entry, const std::string& member) {
  return {ValidTimeKey{entry.first.valid_time, member}, entry.second};
}

std::map<ValidTimeKey, base::time::Instant> rebuild_time_map_for_member(
    const std::map<ValidTimeKey, base::time::Instant>& map, const std::string& member) {
  std::vector<std::pair<ValidTimeKey, base::time::Instant>> entries;
  for (const auto& e : map) entries.push_back(member_time_entry(e, member));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<ValidTimeKey, base::time::Instant> out;
  for (auto& [k, v] : entries) out.insert_or_assign(std::move(k), v);
  return out;
}

std::pair<std::string, const FrameField*> planned_field_ref(const PlannedInput& input,
                                                            const std::map<std::size_t, FrameField>& results) {
  const auto it = results.find(input.index);
  if (it == results.end()) lookup_broken("planned inputs are materialized first");
  return {input.name, &it->second};
}

}  // namespace mapped_engine

/*
 * Orders doubles for level lists and medians, compares level sets by exact bits, and shortens
 * input paths inside JSON values. For the paths, portable_path_substitutions builds pairs of full
 * path and bare name, longest path first, and replace_in_json_strings applies them in the order
 * given. That order carries meaning, so the pairs should not be rearranged between the two calls.
 */
#include "mapped_engine/common/orderings.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <set>

#include "mapped_engine/common/lists.hpp"

namespace mapped_engine {

std::int64_t total_float_key(double x) noexcept {
  auto bits = std::bit_cast<std::int64_t>(x);
  if (bits < 0) bits ^= std::numeric_limits<std::int64_t>::max();
  return bits;
}

void sort_total(std::vector<double>& values) { std::stable_sort(values.begin(), values.end(), total_float_less); }

// Sorting puts equal values side by side, so comparing with the last kept one is enough. 0.0 and
// -0.0 merge into one entry, while each NaN stays because it equals nothing.
std::vector<double> distinct_level_values(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  sort_total(sorted);
  std::vector<double> out;
  for (const double v : sorted) {
    if (!out.empty() && out.back() == v) continue;
    out.push_back(v);
  }
  return out;
}

// Compares bit patterns, so 0.0 and -0.0 count as different levels and a NaN matches one with the
// same bits. missing keeps the listed order and repeats; extra holds each value once, in order of
// unsigned bits, which puts negative values after positive ones.
LevelCoverage level_coverage(std::span<const double> listed, std::span<const double> carried) {
  std::set<std::uint64_t> listed_keys, carried_keys;
  for (const double v : listed) listed_keys.insert(std::bit_cast<std::uint64_t>(v));
  for (const double v : carried) carried_keys.insert(std::bit_cast<std::uint64_t>(v));
  LevelCoverage c;
  for (const double v : listed)
    if (!carried_keys.contains(std::bit_cast<std::uint64_t>(v))) c.missing.push_back(v);
  for (const auto k : carried_keys)
    if (!listed_keys.contains(k)) c.extra.push_back(std::bit_cast<double>(k));
  return c;
}

// An even count averages the two middle values: (3, 1, 2, 10) sorts to (1, 2, 3, 10) and gives
// 2.5. An empty input gives NaN.
double chunk_median(std::span<const double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v(values.begin(), values.end());
  sort_total(v);
  const std::size_t mid = v.size() / 2;
  if (v.size() % 2 == 1) return v[mid];
  return (v[mid - 1] + v[mid]) / 2.0;
}

std::optional<std::pair<std::string, std::string>> input_path_replacement(const std::string& path) {
  const std::string name = input_base_names(std::span<const std::string>(&path, 1)).front();
  // There is nothing to replace when the path is already a bare name, and a path ending in a
  // separator has no name to put in its place.
  if (name.empty() || name == path) return std::nullopt;
  return std::pair{path, name};
}

std::vector<std::pair<std::string, std::string>> portable_path_substitutions(std::span<const std::string> paths) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : paths)
    if (auto pair = input_path_replacement(p)) pairs.push_back(std::move(*pair));
  // Longer paths go first because a shorter one may occur inside them. Replacing "in/a.nc" first
  // would turn "/data/in/a.nc" into "/data/a.nc", which the longer pair no longer matches.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return pairs;
}

namespace {

// Each pair works on the result of the one before. Within a pair the search resumes after the
// matched text, so the inserted name is not searched again by that pair.
std::string substitute(std::string text, std::span<const std::pair<std::string, std::string>> pairs) {
  for (const auto& [from, to] : pairs) {
    // An empty search text matches everywhere without moving start forward, so the loop below
    // would never end.
    if (from.empty()) continue;
    std::string out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
      out.append(text, start, at - start);
      out += to;
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
  }
  return text;
}

}  // namespace

// Recurses through arrays and objects and rewrites string values only. Object keys and other kinds
// of value come back unchanged.
json::Value replace_in_json_strings(const json::Value& value,
                                    std::span<const std::pair<std::string, std::string>> pairs) {
  if (const auto* s = value.as_string()) return json::Value(substitute(*s, pairs));
  if (const auto* a = value.as_array()) {
    json::Value::Array out;
    out.reserve(a->size());
    for (const auto& e : *a) out.push_back(replace_in_json_strings(e, pairs));
    return json::Value(std::move(out));
  }
  if (const auto* o = value.as_object()) {
    json::Value::Object out;
    for (const auto& [k, v] : *o) out.emplace(k, replace_in_json_strings(v, pairs));
    return json::Value(std::move(out));
  }
  return value;
}

}  // namespace mapped_engine

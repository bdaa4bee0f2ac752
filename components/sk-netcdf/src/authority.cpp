/*
 * Turns a parsed JSON document into an Authority, or into one fault text for the first problem
 * met. The total-water source has no object of its own: its members sit at the top level beside
 * schema and liquid, so parse_soil_authority sets them aside and reads them last, while liquid is
 * read where it is met. Both sources go through the same member readers, tied together by a field
 * index from 0 to 6. Values are checked for type and shape only; the schema text, units and depths
 * are stored as given.
 */
#include "sk_netcdf/authority.hpp"

#include <array>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"

namespace sk_netcdf {

namespace {

using Fault = std::string;

std::string invalid_type(const json::Value& v, std::string_view expected) {
  return "invalid type: " + json_found_text(v) + ", expected " + std::string(expected);
}

std::optional<Fault> read_text(const json::Value& v, std::string& out) {
  const auto* s = v.as_string();
  if (!s) return invalid_type(v, "a string");
  out = *s;
  return std::nullopt;
}

std::optional<Fault> read_bool(const json::Value& v, bool& out) {
  const auto* b = v.as_bool();
  if (!b) return invalid_type(v, "a boolean");
  out = *b;
  return std::nullopt;
}

// Null means no explicit depths, while an empty array gives a present but empty list. The result
// is built in a local list, so a fault part way leaves out unchanged.
std::optional<Fault> read_depths(const json::Value& v, std::optional<std::vector<double>>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  const auto* a = v.as_array();
  if (!a) return invalid_type(v, "a sequence");
  std::vector<double> list;
  list.reserve(a->size());
  for (const auto& e : *a) {
    auto f = e.as_f64();
    if (!f) return invalid_type(e, "f64");
    list.push_back(*f);
  }
  out = std::move(list);
  return std::nullopt;
}

std::optional<Fault> read_bounds(const json::Value& v, std::vector<std::pair<double, double>>& out,
                                 bool inside_liquid) {
  const auto* a = v.as_array();
  if (!a) return invalid_type(v, "a sequence");
  std::vector<std::pair<double, double>> list;
  list.reserve(a->size());
  for (const auto& e : *a) {
    const auto* pair = e.as_array();
    if (!pair) return invalid_type(e, "an array of length 2");
    // The checks go element by element, so the first fault in reading order is reported: a
    // one-element pair holding a string gives the type fault, and only a valid first number leads
    // to the length 1 fault.
    if (pair->empty()) return Fault("invalid length 0, expected an array of length 2");
    auto top = (*pair)[0].as_f64();
    if (!top) return invalid_type((*pair)[0], "f64");
    if (pair->size() < 2) return Fault("invalid length 1, expected an array of length 2");
    auto bottom = (*pair)[1].as_f64();
    if (!bottom) return invalid_type((*pair)[1], "f64");
    if (pair->size() > 2) {
      return "invalid length " + std::to_string(pair->size()) +
             (inside_liquid ? ", expected fewer elements in array" : ", expected 2 elements in sequence");
    }
    list.emplace_back(*top, *bottom);
  }
  out = std::move(list);
  return std::nullopt;
}

// The seven members in declaration order.
constexpr std::array<std::string_view, 7> kSourceKeys = {
    "source_variable",       "source_depth_variable",      "source_quantity",      "source_units",
    "source_layer_depths_m", "source_depths_from_metgrid", "source_layer_bounds_m"};

// The case numbers are positions in kSourceKeys and also the element positions of the array form,
// so a reordering must change all of them together.
std::optional<Fault> read_member(std::size_t index, const json::Value& v, Source& s, bool inside_liquid) {
  switch (index) {
    case 0:
      return read_text(v, s.source_variable);
    case 1:
      return read_text(v, s.source_depth_variable);
    case 2:
      return read_text(v, s.source_quantity);
    case 3:
      return read_text(v, s.source_units);
    case 4:
      return read_depths(v, s.source_layer_depths_m);
    case 5:
      return read_bool(v, s.source_depths_from_metgrid);
    case 6:
      return read_bounds(v, s.source_layer_bounds_m, inside_liquid);
    default:
      return std::nullopt;
  }
}

std::optional<std::size_t> source_key_index(std::string_view key) {
  for (std::size_t i = 0; i < kSourceKeys.size(); ++i)
    if (kSourceKeys[i] == key) return i;
  return std::nullopt;
}

// Reads a Source from members given in ascending key order.
std::expected<Source, Fault> read_source_members(const json::Value::Object& members, bool inside_liquid) {
  Source s;
  // Marks the fields that were present. Only indices 2, 3 and 6 are required; the others keep the
  // defaults of Source.
  std::array<bool, 7> seen{};
  for (const auto& [key, value] : members) {
    auto index = source_key_index(key);
    // Unknown keys are skipped without a fault.
    if (!index) continue;
    if (auto fault = read_member(*index, value, s, inside_liquid)) return std::unexpected(*fault);
    seen[*index] = true;
  }
  if (!seen[2]) return std::unexpected(Fault("missing field `source_quantity`"));
  if (!seen[3]) return std::unexpected(Fault("missing field `source_units`"));
  if (!seen[6]) return std::unexpected(Fault("missing field `source_layer_bounds_m`"));
  return s;
}

// Reads the positional form of a source, which is accepted for liquid only. Elements follow the
// order of kSourceKeys.
std::expected<Source, Fault> read_source_array(const json::Value::Array& elements) {
  if (elements.size() > 7)
    return std::unexpected("invalid length " + std::to_string(elements.size()) + ", expected fewer elements in array");
  Source s;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (auto fault = read_member(i, elements[i], s, true)) return std::unexpected(*fault);
  }
  if (elements.size() < 7) {
    // Names the first absent field that has no default, not the actual length: 1 element gives 2,
    // 3 elements give 3, and 5 elements give 6 because field 5 has a default. Field 6 is required,
    // so every shorter array fails.
    std::size_t missing = elements.size() <= 2 ? 2 : elements.size() == 3 ? 3 : 6;
    return std::unexpected("invalid length " + std::to_string(missing) + ", expected struct Source with 7 elements");
  }
  return s;
}

}  // namespace

std::string json_found_text(const json::Value& v) {
  using K = json::Value::Kind;
  // Each dereference below relies on the kind just matched, so a case must use the accessor of its
  // own kind.
  switch (v.kind()) {
    case K::Null:
      return "null";
    case K::Bool:
      return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case K::U64:
      return "integer `" + std::to_string(*v.as_u64()) + "`";
    case K::I64:
      return "integer `" + std::to_string(*v.as_i64()) + "`";
    case K::F64:
      return "floating point `" + base::num::json_ryu(*v.as_f64()) + "`";
    case K::String:
      return "string " + base::debug_quote(*v.as_string());
    case K::Array:
      return "sequence";
    case K::Object:
      return "map";
  }
  return "null";
}

std::expected<Authority, std::string> parse_soil_authority(const json::Value& document) {
  const auto* top = document.as_object();
  if (!top) return std::unexpected(invalid_type(document, "struct Authority"));
  Authority a;
  bool have_schema = false;
  // Holds the top-level source members until the loop ends, so a schema or liquid fault is
  // reported before any fault in them.
  json::Value::Object set_aside;
  for (const auto& [key, value] : *top) {
    if (key == "schema") {
      if (auto fault = read_text(value, a.schema)) return std::unexpected(*fault);
      have_schema = true;
    } else if (key == "liquid") {
      // A null liquid counts as an absent one.
      if (value.is_null()) {
        a.liquid.reset();
      } else if (const auto* o = value.as_object()) {
        auto s = read_source_members(*o, true);
        if (!s) return std::unexpected(s.error());
        a.liquid = std::move(*s);
      } else if (const auto* arr = value.as_array()) {
        auto s = read_source_array(*arr);
        if (!s) return std::unexpected(s.error());
        a.liquid = std::move(*s);
      } else {
        return std::unexpected(invalid_type(value, "struct Source"));
      }
    } else if (source_key_index(key)) {
      set_aside.emplace(key, value);
    }
  }
  if (!have_schema) return std::unexpected(Fault("missing field `schema`"));
  auto total = read_source_members(set_aside, false);
  if (!total) return std::unexpected(total.error());
  a.total_water = std::move(*total);
  return a;
}

}  // namespace sk_netcdf

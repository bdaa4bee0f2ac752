// Resolving mapping selectors against NetCDF source variables.
#include "mapped_engine/netcdf/selectors.hpp"
#include "base/result.hpp"

#include <algorithm>
#include <cmath>

#include "base/num.hpp"
#include "mapped_engine/common/lists.hpp"

namespace mapped_engine {

namespace {

// A text or an array of texts; any other value, or an array holding
// anything but texts, gives no names.
std::vector<std::string> selector_names(const OrderedJson& selector) {
  const auto* v = json_object_get(selector, "name");
  auto names = v ? json_string_list(*v) : std::nullopt;
  // An empty result makes the name step of find_selector_candidates match nothing, so the search
  // moves on to standard_name instead of failing here.
  return names ? std::move(*names) : std::vector<std::string>{};
}

// An absent key and a value that isn't text both come back as null, so callers treat the two
// alike.
const std::string* text_of(const OrderedJson& selector, std::string_view key) {
  const auto* v = json_object_get(selector, key);
  return v ? v->as_string() : nullptr;
}

// The optional must stay in a local, because the label function is handed a pointer to the text
// inside it.
std::string variable_label(const NetcdfSourceVariable& v) {
  const auto standard = variable_text_attribute(v, "standard_name");
  return netcdf_variable_label(v.name, standard ? &*standard : nullptr);
}

// Builds the "mapping asked for" text of a refusal. Names and standard name are joined with "or"
// because either can find the variable, while attributes follow "with" because they narrow both.
// Nothing here fails on a malformed selector; parts of the wrong kind are left out or stay blank.
std::string selector_description(const OrderedJson& selector) {
  std::vector<std::string> parts;
  const auto names = selector_names(selector);
  if (names.size() == 1)
    parts.push_back("name=" + repr_string(names[0]));
  else if (names.size() > 1)
    parts.push_back("name in " + repr_string_list(names));
  if (const auto* s = text_of(selector, "standard_name")) parts.push_back("standard_name=" + repr_string(*s));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " or ") + p;
  // This has to run before the attributes are appended, so a selector holding only attributes
  // reads "<empty selector> with ...". Such a selector finds no variable, since attributes filter
  // matches but never start a search.
  if (out.empty()) out = "<empty selector>";
  const auto* attributes = json_object_get(selector, "attributes");
  if (const auto* members = attributes ? attributes->as_object() : nullptr; members && !members->empty()) {
    // Sorting by key makes the message independent of the order in which the mapping lists its
    // attributes. The values are held as pointers into the selector, which outlives this list.
    std::vector<std::pair<std::string, const OrderedJson*>> sorted;
    for (const auto& [k, v] : *members) sorted.emplace_back(k, &v);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string list;
    for (const auto& [k, v] : sorted) list += (list.empty() ? "" : ", ") + selector_member_text(k, *v);
    out += " with " + list;
  }
  if (const auto* layer = json_object_get_present(selector, "layer_value")) {
    const auto* dim = text_of(selector, "layer_dimension");
    const auto* units = text_of(selector, "layer_units");
    std::string value;
    if (const auto* i = layer->as_integer())
      value = std::to_string(*i);
    else if (const auto* f = layer->as_float())
      value = repr_float(*f);
    // For example, dimension lev, value 850 and units hPa give " at lev=850 hPa". A missing
    // dimension or unit leaves its place empty.
    out += " at " + (dim ? *dim : std::string()) + "=" + value + " " + (units ? *units : std::string());
  }
  return out;
}

}  // namespace

// The wanted attributes are combined with "and": the first one that fails rejects the variable. A
// selector without attributes, with an empty object, or with something other than an object there
// accepts every variable.
bool variable_matches_attributes(const NetcdfSourceVariable& variable, const OrderedJson& selector) {
  const auto* attributes = selector.as_object() ? json_object_get(selector, "attributes") : nullptr;
  const auto* members = attributes ? attributes->as_object() : nullptr;
  if (!members || members->empty()) return true;
  for (const auto& [key, want] : *members) {
    // Stays false for a wanted value that is neither text nor number, such as a boolean, null or
    // list, so such a member rejects the variable. Numbers can be compared only when the reader's
    // own variable is present; entries without it carry their attributes as texts.
    bool ok = false;
    if (const auto* text = want.as_string()) {
      const auto have = variable_text_attribute(variable, key);
      ok = have && *have == *text;
    } else if (variable.variable && (want.as_integer() || want.as_float())) {
      // Both sides are compared as doubles, so a wanted integer 2 equals an attribute of 2.0. The
      // comparison is exact, with no tolerance for rounding.
      const double number = want.as_integer() ? static_cast<double>(*want.as_integer()) : *want.as_float();
      const auto* a = variable.variable->attribute(key);
      const auto have = a ? a->as_f64() : std::nullopt;
      ok = have && *have == number;
    }
    if (!ok) return false;
  }
  return true;
}

// Results follow the order of the variables, not of the names, and a name given twice still yields
// its variable once. The pointers refer into the caller's span, which must outlive them.
std::vector<const NetcdfSourceVariable*> variables_matched_by_name(std::span<const NetcdfSourceVariable> variables,
                                                                   std::span<const std::string> names,
                                                                   const OrderedJson& selector) {
  std::vector<const NetcdfSourceVariable*> out;
  for (const auto& v : variables)
    if (std::find(names.begin(), names.end(), v.name) != names.end() && variable_matches_attributes(v, selector))
      out.push_back(&v);
  return out;
}

// Each candidate carries the rule that found it, here "name", next to its pointer.
std::vector<SelectorCandidate> name_match_candidates(std::span<const NetcdfSourceVariable* const> variables) {
  std::vector<SelectorCandidate> out;
  out.reserve(variables.size());
  for (const auto* v : variables) out.push_back({v, "name"});
  return out;
}

// The standard name must be equal character for character, including case. A variable without that
// attribute as text doesn't match, and the selector's attributes must hold as well.
bool variable_matches_standard_name(const NetcdfSourceVariable& variable, std::string_view standard_name,
                                    const OrderedJson& selector) {
  const auto have = variable_text_attribute(variable, "standard_name");
  if (!have || *have != standard_name) return false;
  return variable_matches_attributes(variable, selector);
}

std::vector<SelectorCandidate> variables_matched_by_standard_name(std::span<const NetcdfSourceVariable> variables,
                                                                  std::string_view standard_name,
                                                                  const OrderedJson& selector) {
  std::vector<SelectorCandidate> out;
  for (const auto& v : variables)
    if (variable_matches_standard_name(v, standard_name, selector)) out.push_back({&v, "standard_name"});
  return out;
}

std::vector<std::string> variable_source_labels(std::string_view path,
                                                std::span<const NetcdfSourceVariable* const> variables) {
  std::vector<std::string> out;
  out.reserve(variables.size());
  for (const auto* v : variables) out.push_back(std::string(path) + ":" + v->name);
  return out;
}

// Names take precedence, and standard_name is consulted only if no variable passes both name and
// attributes. A variable with the right name but a wrong attribute therefore still leaves the
// fallback open. Two name matches are both returned; standard_name isn't used to choose between
// them.
std::vector<SelectorCandidate> find_selector_candidates(std::span<const NetcdfSourceVariable> variables,
                                                        const OrderedJson& selector) {
  const auto names = selector_names(selector);
  if (auto by_name = variables_matched_by_name(variables, names, selector); !by_name.empty())
    return name_match_candidates(by_name);
  if (const auto* standard = text_of(selector, "standard_name"))
    return variables_matched_by_standard_name(variables, *standard, selector);
  return {};
}

std::optional<std::size_t> axis_position(std::span<const std::string> axes, std::string_view name) {
  for (std::size_t i = 0; i < axes.size(); ++i)
    if (axes[i] == name) return i;
  return std::nullopt;
}

// Takes its argument by value so that it can edit the copy in place. The remaining axes keep their
// order, and a vertical axis stays: time, lev, lat, lon becomes lev, lat, lon.
std::vector<std::string> spatial_axis_names(std::vector<std::string> axes) {
  std::erase_if(axes, [](const std::string& a) { return a == "time" || a == "member"; });
  return axes;
}

// Succeeds only with exactly one candidate, and the returned pointer refers into the caller's
// variables. With none or several it refuses, and the message lists what was asked for and what
// the file holds.
Outcome<const NetcdfSourceVariable*> select_unique_variable(std::span<const NetcdfSourceVariable> variables,
                                                            const OrderedJson& selector, std::string_view role) {
  const auto candidates = find_selector_candidates(variables, selector);
  if (candidates.size() == 1) return candidates.front().variable;
  std::string message = std::string(role) + " selector resolved " + std::to_string(candidates.size()) +
                        " NetCDF variables; expected exactly one.";
  if (candidates.size() >= 2) {
    std::vector<std::string> names;
    for (const auto& c : candidates) names.push_back(c.variable->name);
    // Names are sorted so that the message doesn't depend on the order of variables in the file.
    std::sort(names.begin(), names.end());
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    message += "\n  ambiguous, all of: " + list;
  }
  message += "\n  mapping asked for: " + selector_description(selector);
  std::vector<std::string> labels;
  for (const auto& v : variables) labels.push_back(variable_label(v));
  std::sort(labels.begin(), labels.end());
  std::string listing;
  // The cut comes after sorting, so the labels shown are the first 40 alphabetically. With 45
  // labels the text ends in ", ... (45 total)"; with exactly 40 no suffix is added.
  for (std::size_t i = 0; i < labels.size() && i < 40; ++i) listing += (i ? ", " : "") + labels[i];
  if (labels.size() > 40) listing += ", ... (" + std::to_string(labels.size()) + " total)";
  message += "\n  file contains: " + listing;
  return std::unexpected(refusal_with_message("selector_unmatched", std::move(message), kSelectorRemedy));
}

// Spells values the Python way. Arrays and objects end up as "None" just like null, so the result
// is meant for messages and can't be parsed back.
std::string repr_json_value(const OrderedJson& value) {
  if (const auto* b = value.as_bool()) return *b ? "True" : "False";
  if (const auto* f = value.as_float()) return repr_float(*f);
  if (const auto* i = value.as_integer()) return std::to_string(*i);
  if (const auto* s = value.as_string()) return repr_string(*s);
  return "None";
}

// Only a null pointer gives the bare name; an empty standard name still gets its parentheses.
std::string netcdf_variable_label(std::string_view name, const std::string* standard_name) {
  if (!standard_name) return std::string(name);
  return std::string(name) + " (standard_name=" + *standard_name + ")";
}

std::string selector_member_text(std::string_view key, const OrderedJson& value) {
  return std::string(key) + "=" + repr_json_value(value);
}

// Works on a sorted copy and shows at most six users, so of eight users the first six
// alphabetically appear. Without users the parentheses are dropped altogether.
std::string grid_mapping_usage_label(std::string_view name, std::span<const std::string> users) {
  std::vector<std::string> sorted(users.begin(), users.end());
  std::stable_sort(sorted.begin(), sorted.end());
  if (sorted.size() > 6) sorted.resize(6);
  if (sorted.empty()) return repr_string(name);
  std::string list;
  for (const auto& u : sorted) list += (list.empty() ? "" : ", ") + u;
  return repr_string(name) + " (used by " + list + ")";
}

// Turns a layer given by value into a pair of axis position and index along that axis. An empty
// pick is a success and means that the selector asks for no layer. With dimensions time, lev, lat,
// lon and lev values reading 1000, 850, 500, a layer_value of 850 gives the pair (1, 1).
Outcome<std::optional<std::pair<std::size_t, std::size_t>>> resolve_layer_index(
    std::span<const NetcdfSourceVariable> variables, const NetcdfSourceVariable& selected, const OrderedJson& selector,
    std::string_view field) {
  using Pick = std::optional<std::pair<std::size_t, std::size_t>>;
  const std::string f(field);
  const auto* layer = json_object_get_present(selector, "layer_value");
  if (!layer) return Pick{};
  if (!layer->as_integer() && !layer->as_float())
    return std::unexpected(refuse_mapping_invalid("fields." + f + " selector layer_value must be a number"));
  const double value = layer->as_integer() ? static_cast<double>(*layer->as_integer()) : *layer->as_float();
  const auto* dimension = text_of(selector, "layer_dimension");
  // From here on layer_value is a number, so the dimension and units become mandatory.
  if (!dimension)
    return std::unexpected(refuse_mapping_invalid("fields." + f + " selector layer_value needs a layer_dimension"));
  const auto at = std::find(selected.dimensions.begin(), selected.dimensions.end(), *dimension);
  if (at == selected.dimensions.end())
    return std::unexpected(refuse_frame_invalid(f + " selector addresses layer dimension '" + *dimension +
                                                "', which variable '" + selected.name + "' does not use (it uses " +
                                                repr_string_list(selected.dimensions) + ")"));
  const auto axis = static_cast<std::size_t>(at - selected.dimensions.begin());
  // The coordinate is the variable that bears the same name as the dimension, following the NetCDF
  // convention.
  const NetcdfSourceVariable* coordinate = nullptr;
  for (const auto& v : variables)
    if (v.name == *dimension) {
      coordinate = &v;
      break;
    }
  if (!coordinate)
    return std::unexpected(refuse_frame_invalid(f + " selector addresses layer dimension '" + *dimension +
                                                "' by value, but that dimension carries no coordinate variable to "
                                                "read the value from"));
  const auto* units = text_of(selector, "layer_units");
  if (!units) return std::unexpected(refuse_mapping_invalid("fields." + f + " selector layer_value needs layer_units"));
  TESSOR_ASSIGN_OR_RETURN(auto values, read_coordinate_values(*coordinate, *units, f + " layer coordinate"));
  // Exactly one hit is required: a value found nowhere and a coordinate that repeats the value are
  // both refused, rather than taking the nearest or first entry.
  const auto hits = positions_equal_to(values, value);
  if (hits.size() != 1)
    return std::unexpected(refuse_frame_invalid(f + " selector layer_value=" + repr_float(value) + " matches " +
                                                std::to_string(hits.size()) + " entries of '" + *dimension + "' (" +
                                                repr_float_list(values) + "); expected exactly one"));
  return Pick{std::pair{axis, hits.front()}};
}

Refusal refuse_units_source_not_text(std::string_view field) {
  return refuse_mapping_invalid("fields." + std::string(field) + ".units.source must be a string");
}

Refusal refuse_stack_axis_not_in_source_axes(std::string_view field, std::string_view axis) {
  return refuse_mapping_invalid(std::string(field) + " selector_stack_axis '" + std::string(axis) +
                                "' is not in source_axes");
}

Refusal refuse_array_shape(std::string_view label, std::string_view error) {
  return refuse(RefusalClass::DecodeFailed, std::string(label) + ": " + std::string(error));
}

std::string format_compact_number(double x) {
  // The bound lies just under 2^53 (about 9.007e15), below which a double holds every whole number
  // exactly and the cast can't overflow. NaN and infinity fail the first test. So 3.0 prints as
  // "3", while 2.5 goes to display_float.
  if (std::fabs(x) < 9e15 && std::trunc(x) == x) return std::to_string(static_cast<std::int64_t>(x));
  return base::num::display_float(x);
}

std::string repr_optional_text(const std::optional<std::string>& text) {
  return text ? repr_string(*text) : std::string("None");
}

}  // namespace mapped_engine

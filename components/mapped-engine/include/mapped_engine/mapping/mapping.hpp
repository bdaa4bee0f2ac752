// The engine's JSON documents and the mapping document "sk-duv.mapping.v1":
// reading into json::Ordered, member lookups, loading with its digest, and
// the accessors of its top-level keys, fields, target, derivations, grid and
// vertical coordinate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/ordered.hpp"
#include "json/value.hpp"
#include "mapped_engine/common/refusal.hpp"

namespace mapped_engine {

using OrderedJson = json::Ordered;

inline constexpr std::string_view kMappingSchema = "sk-duv.mapping.v1";
// Every JSON document and input list the engine reads is bounded.
inline constexpr std::uint64_t kDocumentByteBound = 64ull << 20;

// ---- JSON values
// One document; the error is the reader's text with its position.
std::expected<OrderedJson, std::string> parse_json_document(std::string_view bytes);
// The first member with the key; none when absent or when value is no object.
const OrderedJson* json_object_get(const OrderedJson& value, std::string_view key);
// As json_object_get, but a null member also gives none.
const OrderedJson* json_object_get_present(const OrderedJson& value, std::string_view key);
// Keys in byte order at every depth; non-finite floats become null.
using json::ordered_json_to_value;
// A copy of the object's members with key set (in place when present,
// appended otherwise); a non-object gives a one-member object.
OrderedJson ordered_json_with_key(const OrderedJson& value, std::string_view key, OrderedJson new_value);
// The texts of the array in order; none as soon as an element is not a
// text (the caller then treats the whole value as absent). An empty array
// gives an empty list.
std::optional<std::vector<std::string>> text_list_elements(const OrderedJson::Array& array);
// A text gives one item; an array gives text_list_elements; anything else
// none.
std::optional<std::vector<std::string>> json_string_list(const OrderedJson& value);
// An integer, or a finite float without fraction (saturating).
std::optional<std::int64_t> json_whole_number(const OrderedJson& value);
// An integer (widened) or a float.
std::optional<double> json_number(const OrderedJson& value);

// ---- files
// Reads a regular file of at most `bound` bytes; the error is the system's
// text (as "No such file or directory (os error 2)").
std::expected<std::string, std::string> read_file_text(const std::string& path, std::uint64_t bound);
std::expected<std::vector<std::byte>, std::string> read_file_bytes(const std::string& path, std::uint64_t bound);

// ---- mapping document
struct MappingDocument {
  std::string sha256;
  std::string path;
  OrderedJson root;
};

struct MappingField {
  std::string name;
  const OrderedJson* object = nullptr;
};

Outcome<MappingDocument> load_mapping_document(const std::string& path);
// Checks everything load_mapping_document checks after reading the bytes.
Outcome<MappingDocument> mapping_document_from_bytes(const std::string& path, std::string_view bytes);

Outcome<std::string_view> mapping_required_string(const MappingDocument& doc, std::string_view key);
Outcome<std::vector<std::string>> mapping_fields_object(const MappingDocument& doc);
Outcome<MappingField> mapping_field_object(const MappingDocument& doc, std::string_view name);
Outcome<std::vector<MappingField>> mapping_field_objects(const MappingDocument& doc);
const OrderedJson* mapping_derivations_object(const MappingDocument& doc, std::string_view name);
Outcome<std::optional<std::int64_t>> mapping_target_object(const MappingDocument& doc);
Outcome<const OrderedJson*> mapping_target_section(const MappingDocument& doc);
Outcome<std::vector<std::string>> mapping_required_field_names(const MappingDocument& doc);

Outcome<std::string_view> field_units_target(const MappingField& f);
double field_units_scale(const MappingField& f);
double field_units_offset(const MappingField& f);
Outcome<std::string_view> field_missing_kind(const MappingField& f);
Outcome<double> field_missing_value(const MappingField& f);
Outcome<std::string_view> field_location(const MappingField& f);
Outcome<std::vector<std::string>> field_axis_names(const MappingField& f, std::string_view key);
std::optional<std::string_view> field_derivation(const MappingField& f);
std::optional<std::string_view> field_selector_stack_axis(const MappingField& f);
std::optional<std::string_view> field_provider(const MappingField& f);
std::string_view field_staggering(const MappingField& f);
std::vector<const OrderedJson*> field_selectors(const MappingField& f);

// ---- list elements of documents
Outcome<double> vertical_level_value(const OrderedJson& element);
// key is "hybrid_a" or "hybrid_b".
Outcome<double> hybrid_coefficient_value(const OrderedJson& element, std::string_view key);
Outcome<std::string> required_field_name(const OrderedJson& element);
// (top, bottom) from [top, bottom, ...].
Outcome<std::pair<double, double>> layer_bounds_entry(const OrderedJson& element, std::string_view field_name);
// The (top, bottom) pairs of a derivation's `layer_bounds_m` list, in the
// order given; an absent or non-list parameter gives none. The first entry
// layer_bounds_entry refuses ends the reading with its refusal.
Outcome<std::vector<std::pair<double, double>>> layer_bounds_pairs(const OrderedJson& derivation,
                                                                   std::string_view field_name);
// binding_path is "composition.field_sources." + the binding's name.
Outcome<std::string> field_source_field_name(const OrderedJson& element, std::string_view binding_path);

enum class TimeUnit : std::uint8_t { Seconds, Minutes, Hours, Days };
struct TimeAxisUnits {
  base::time::Instant reference;
  TimeUnit unit = TimeUnit::Seconds;
};
// One stored value of a time coordinate as an instant; decode_failed when
// it is not finite or leaves the representable range.
Outcome<base::time::Instant> time_coordinate_to_instant(double value, const TimeAxisUnits& units);

// ---- grid and vertical coordinate
inline constexpr std::string_view kRegularLatLon = "regular_latitude_longitude";
inline constexpr std::string_view kLambertConformal = "lambert_conformal";

struct LambertParameters {
  double latin1 = 0, latin2 = 0, lov = 0, lat1 = 0, lon1 = 0, dx_m = 0, dy_m = 0;
  std::int64_t nx = 0, ny = 0;
  double earth_radius_m = 0;
  std::int64_t shape_of_earth = 0;
};

struct MappingGrid {
  std::string family = std::string(kRegularLatLon);
  std::string wind_basis = "earth_relative";
  std::optional<LambertParameters> lambert;  // present for lambert_conformal

  [[nodiscard]] bool is_lambert() const noexcept { return lambert.has_value(); }
};

Outcome<MappingGrid> parse_mapping_grid(const MappingDocument& doc);
Outcome<double> grid_parameter_number(const OrderedJson& parameters, std::string_view key);
Outcome<std::int64_t> grid_parameter_integer(const OrderedJson& parameters, std::string_view key);
// (y values, x values) in units of 100 km.
std::pair<std::vector<double>, std::vector<double>> projected_axis_coordinates(const LambertParameters& p);

Outcome<const OrderedJson*> mapping_vertical_object(const MappingDocument& doc);
Outcome<std::string_view> mapping_vertical_kind(const MappingDocument& doc);
Outcome<std::vector<double>> mapping_vertical_levels(const MappingDocument& doc);
Outcome<std::optional<std::pair<std::vector<double>, std::vector<double>>>> mapping_vertical_hybrid_pair(
    const MappingDocument& doc);

}  // namespace mapped_engine

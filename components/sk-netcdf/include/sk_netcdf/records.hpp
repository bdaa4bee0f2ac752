// The two JSON documents that describe files: the inventory and the dump's
// metadata.json, with the conversion of NetCDF attributes to JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "sk_netcdf/cli.hpp"
#include "varlume/model.hpp"

namespace sk_netcdf {

inline constexpr std::string_view kInventorySchema = "nimbra-sk-netcdf-inventory-v1";
inline constexpr std::string_view kDumpSchema = "nimbra-sk-netcdf-dump-v1";

struct MetadataModeRecord {
  std::string mode = "strict";  // "strict" or "size-inferred"
  std::optional<std::string> strict_error;
  bool dimension_lengths_ambiguous = false;
};

struct DimensionEntry {
  std::string name;
  std::uint64_t len = 0;
  bool unlimited = false;
};

struct InventoryVariable {
  std::string name;
  std::vector<std::string> dimensions;
  std::vector<std::uint64_t> shape;
  std::string dtype;
  json::Value attributes = json::Value::Object{};
  bool recovered_dimension_scale = false;
};

struct InventoryDocument {
  std::string format;
  MetadataModeRecord metadata;
  std::vector<DimensionEntry> dimensions;
  json::Value global_attributes = json::Value::Object{};
  std::vector<InventoryVariable> variables;
};

struct CfDecodingRecord {
  std::optional<double> scale_factor;
  std::optional<double> add_offset;
  std::optional<double> fill_value;
  std::optional<double> missing_value;
  std::uint64_t missing_count = 0;
  bool applied = false;
};

struct WaterLayerConversionRecord {
  std::string source_units;
  std::string target_units = "m3 m-3";
  std::string thickness_variable;
  std::string thickness_units;
  std::string layer_dimension;
  double water_density_kg_m3 = 1000.0;
  std::vector<double> thickness_m;
};

struct DumpVariableEntry {
  std::string name;
  std::string filename;
  std::vector<std::uint64_t> shape;
  std::vector<std::string> dimensions;
  std::string dtype;
  std::optional<std::string> units;
  std::optional<std::vector<std::string>> times;
  CfDecodingRecord cf;
  std::optional<UnitTransform> unit_transform;
  std::optional<WaterLayerConversionRecord> water_layer_conversion;
};

struct DumpMetadata {
  MetadataModeRecord metadata;
  std::vector<DumpVariableEntry> variables;
};

// NetCDF attributes as one JSON object, members sorted by name (a later
// attribute of the same name wins).
json::Value attributes_to_json(const std::vector<varlume::NcAttribute>& attributes);
// One attribute's values: a single element alone, otherwise an array; a text
// attribute is one string.
json::Value attribute_value_json(const varlume::NcAttributeValue& value);
// The same object from any list of records with `name` and `value`.
template <class A>
json::Value attributes_object(const std::vector<A>& attributes) {
  json::Value::Object object;
  for (const auto& a : attributes) object.insert_or_assign(a.name, attribute_value_json(a.value));
  return json::Value(std::move(object));
}

// The element-type names of the inventory ("I8", "Char", ..., "VLen").
std::string_view element_type_name(varlume::NcTypeKind kind);

// Compact JSON, members in declared order, no trailing line feed.
std::string write_inventory(const InventoryDocument& doc);
std::string write_dump_metadata(const DumpMetadata& doc);

}  // namespace sk_netcdf

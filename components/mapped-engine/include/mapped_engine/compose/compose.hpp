// compose: the composition document "nimbra-mapped-composition-v2" and its
// pending declaration, the field-source bindings and the terrain supplement
// declaration, the mapping partitions, the joins of terrain and contributing
// (donor) sources onto the primary grid by exact coordinate subsets, and the
// compose command that writes the composed frameset and composition.json.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/inputs/request.hpp"
#include "mapped_engine/inputs/manifest.hpp"
#include "mapped_engine/mapping/mapping.hpp"
#include "mapped_engine/source/source.hpp"

namespace mapped_engine {

inline constexpr std::string_view kCompositionSchema = "nimbra-mapped-composition-v2";
inline constexpr std::string_view kPendingCompositionSchema = "nimbra-cross-source-composition-pending-v1";
inline constexpr std::string_view kCompositionEvidenceSchema = "nimbra-mapped-composition-evidence-v1";
inline constexpr std::string_view kExactSubsetBindingSchema = "nimbra-mapped-exact-subset-binding-v1";
inline constexpr std::string_view kCrossSourceBindingSchema = "nimbra-cross-source-binding-v1";
inline constexpr std::string_view kCompositionEvidenceName = "composition.json";

// ---- composition document
struct FieldSourceBinding {
  std::string name;
  std::string source_id;
  std::string mapping_role;
  std::string mapping_sha256;  // lower case
  std::string data_role;
  std::string provenance_role;
  std::vector<std::string> fields;
  std::string grid_alignment;
  std::string time_alignment;
};

struct SupplementDeclaration {
  std::string data_role;
  std::string provenance_role;
  std::string time_alignment;
};

struct CompositionDocument {
  std::string path;
  std::string sha256;
  std::vector<FieldSourceBinding> field_sources;  // sorted by name
  std::optional<SupplementDeclaration> terrain_supplement;
  OrderedJson document;
};

// True when the text holds some character that is not Unicode white space.
bool is_nonblank_text(std::string_view text);
Outcome<void> check_object_keys(const OrderedJson& value, std::string_view path,
                                std::span<const std::string_view> allowed, std::span<const std::string_view> required);
Outcome<std::string_view> required_nonempty_text(const OrderedJson* value, std::string_view path);
// `field_sources` null or absent both mean no binding.
Outcome<std::vector<FieldSourceBinding>> parse_field_source_bindings(const OrderedJson* field_sources,
                                                                     const MappingDocument& mapping,
                                                                     const std::set<std::string>& composition_bound);
Outcome<SupplementDeclaration> parse_supplement_declarations(const OrderedJson& declaration,
                                                             const MappingDocument& mapping);
// Reads (bounded), hashes and checks the composition against the primary
// mapping; a pending declaration is always refused with its explanation.
Outcome<CompositionDocument> load_composition_document(const std::string& path, const MappingDocument& mapping);
Outcome<CompositionDocument> composition_document_from_bytes(const std::string& path, std::string_view bytes,
                                                             const MappingDocument& mapping);

// ---- mapping partitions
enum class TerrainPartition : std::uint8_t { Primary, Terrain };
Outcome<MappingDocument> partition_terrain_fields(const MappingDocument& mapping, TerrainPartition mode);
Outcome<MappingDocument> partition_donor_fields(const MappingDocument& donor, const std::vector<std::string>& fields,
                                                std::string_view binding_name);
Outcome<MappingDocument> compose_mapping_fields(const MappingDocument& primary,
                                                const std::map<std::string, MappingDocument>& donors,
                                                const std::vector<FieldSourceBinding>& bindings);

// ---- joins
// One source index per primary value; longitudes compare modulo 360.
Outcome<std::vector<std::size_t>> exact_coordinate_subset_indices(std::span<const double> source,
                                                                  std::span<const double> primary,
                                                                  std::string_view axis_name, bool modulo_360);
Outcome<std::size_t> borrowed_axis_position(std::span<const std::string> axes, std::string_view letter);
// The array cut along its "y" axis by the rows, then along "x" by the columns.
Outcome<FieldArray> subset_rows_columns(const FieldArray& array, std::span<const std::string> axes,
                                        std::span<const std::size_t> rows, std::span<const std::size_t> columns);
std::string array_sha256(const FieldArray& array);
// datetime.datetime(2024, 5, 1, 6, 0): the date-time as a scripting
// language shows it (the seconds only when not zero, never a fraction).
std::string repr_datetime(base::time::Instant t);
// (datetime.datetime(2024, 5, 1, 6, 0), None)
std::string repr_frame_key(const ValidTimeKey& key);
std::string repr_frame_key_list(std::span<const ValidTimeKey> keys);
Refusal refuse_mixed_source_cycles(std::string_view label, std::span<const base::time::Instant> cycles);
// "contributing source binding 'n' is cross-grid (inner message); borrowing
// a field across grids requires ...": a frame_invalid refusal.
Refusal refuse_cross_grid(std::string_view binding_name, const Refusal& inner);
// The keys of the list the map lacks, in list order.
template <class V>
std::vector<ValidTimeKey> missing_time_keys(std::span<const ValidTimeKey> keys, const std::map<ValidTimeKey, V>& map) {
  std::vector<ValidTimeKey> out;
  for (const auto& k : keys)
    if (!map.contains(k)) out.push_back(k);
  return out;
}
bool binds_terrain_height(std::span<const std::string> fields);

// Primary frame key to its source cycle (a key without a recorded cycle is
// its own cycle).
using FrameKeyMap = std::map<ValidTimeKey, base::time::Instant>;

struct PrimaryBindingContext {
  std::vector<double> latitude, longitude, vertical;
  FrameKeyMap frame_keys;
  std::set<std::string> covered_fields;
};

struct TerrainFrameEntry {
  std::vector<std::string> axes;
  std::vector<std::string> source_references;
  std::uint64_t missing_count = 0;
  std::optional<base::time::Instant> source_cycle;
};

struct TerrainBinding {
  FieldArray subset;
  std::map<ValidTimeKey, TerrainFrameEntry> frames;
  json::Value record;
};

Outcome<TerrainBinding> bind_terrain_exact_subset(const PrimaryBindingContext& primary,
                                                  const AssembledSource& supplement, std::string_view time_alignment);
Outcome<void> resolve_terrain_binding(const TerrainBinding& binding, AssembledSource& frame, const ValidTimeKey& key);

// (field name, primary valid time) to the donor record that serves it.
using BorrowTable = std::map<std::pair<std::string, base::time::Instant>, FieldKey>;

struct CrossSourceBinding {
  std::vector<std::size_t> latitude_indices, longitude_indices;
  BorrowTable borrow;
  json::Value receipt;
};

Outcome<CrossSourceBinding> bind_contributing_sources(const PrimaryBindingContext& primary,
                                                      const AssembledSource& donor, const FieldSourceBinding& binding);
Outcome<void> check_contributing_source_fields(const CrossSourceBinding& binding, const AssembledSource& donor,
                                               AssembledSource& frame, const ValidTimeKey& key);
// Stamps the bound member over absent product membership.
Outcome<AssembledSource> check_composition_input_manifest(AssembledSource frame, const std::string& member);

// ---- compose command
using RoleTable = std::map<std::string, std::vector<std::string>>;
RoleTable group_role_paths(const std::vector<std::pair<std::string, std::string>>& pairs);
Outcome<std::map<std::string, std::string>> single_document_roles(const RoleTable& table, std::string_view option_word);
Refusal refuse_cannot_write(const std::string& path, const std::string& error);
Outcome<json::Value> run_compose(const EngineRequest& request, const ProgressSink& sink);

}  // namespace mapped_engine

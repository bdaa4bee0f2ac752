// Fields the engine computes from other fields of the same frame: the
// derivation records of the mapping, the names each one reads, the
// evaluation with its finishing steps, and the invariant every field of a
// frame satisfies.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

// The fields a derivation may read, by name.
using DerivationFieldSet = std::map<std::string, const MappedField*, std::less<>>;

struct DerivedArray {
  std::vector<std::string> axes;
  FieldArray values;
  std::vector<std::string> source_references;
};

// The sorted, distinct names the derivation reads; none when a dependency
// key is missing or not a text.
Outcome<std::optional<std::vector<std::string>>> derivation_dependency_names(const OrderedJson& derivation,
                                                                             const OrderedJson& vertical,
                                                                             std::string_view field_name);

// The field the derivation's key names, when the set holds it.
const MappedField* lookup_dependency_field(const OrderedJson& derivation, std::string_view key,
                                           const DerivationFieldSet& fields);

// None when a dependency is not in the set.
Outcome<std::optional<DerivedArray>> compute_derived_field(const OrderedJson& derivation,
                                                           const DerivationFieldSet& fields,
                                                           const AssembledSource& collection, const MappingField& entry,
                                                           std::string_view field_name, const OrderedJson& vertical);

// Rank equals the axis count, no infinity, and the recorded missing count
// equals the NaN count.
Outcome<void> check_field_missing_count(std::string_view name, std::span<const std::string> axes,
                                        const FieldArray& values, std::uint64_t missing_count);
Outcome<MappedField> check_derived_field(MappedField field);

}  // namespace mapped_engine

// Input manifests: the document that pins a run's inputs by size and
// digest, in its mapped-input form (decode, inspect) and its composition
// form (compose).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapped_engine/inputs/request.hpp"
#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

inline constexpr std::string_view kSourceInputsSchema = "nimbra-mapped-source-inputs-v1";
inline constexpr std::string_view kCompositionInputsSchema = "nimbra-mapped-composition-inputs-v1";

struct MemberBinding {
  std::string member;
  std::string member_identity;
  friend bool operator==(const MemberBinding&, const MemberBinding&) = default;
};

// Role name to its paths (supplements) or its one path (provenance).
using SupplementRoles = std::vector<std::pair<std::string, std::vector<std::string>>>;
using ProvenanceRoles = std::vector<std::pair<std::string, std::string>>;

Outcome<void> check_mapped_input_manifest(const std::string& manifest_path, const std::string& expected_sha256,
                                          const std::string& mapping_sha256, const std::vector<std::string>& inputs,
                                          const InputDigests& digests);

Outcome<std::optional<MemberBinding>> check_source_input_manifest(
    const std::string& manifest_path, const std::string& expected_sha256, const std::string& mapping_sha256,
    const std::string& composition_sha256, const std::vector<std::string>& inputs, const SupplementRoles& supplements,
    const ProvenanceRoles& provenance, const InputDigests& digests);

// The file identity rule; label names the entry in the mismatch text.
Outcome<void> check_manifest_entry_identity(const OrderedJson& entry, const std::string& label, const std::string& path,
                                            const InputDigests& digests);

// The member names of the object under `name`, in document order; empty
// when it is absent or no object.
std::vector<std::string> object_member_names(const OrderedJson& value, std::string_view name);

Refusal refuse_cannot_stat(const std::string& path, const std::string& error);
// A requested supplement or provenance role that the manifest does not hold.
Refusal refuse_supplement_absent(const std::string& role);
Refusal refuse_provenance_absent(const std::string& role);

}  // namespace mapped_engine

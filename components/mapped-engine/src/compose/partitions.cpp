// Cut-down copies of mapping documents for the decodes of compose, and the
// composed mapping in which every borrowed field takes its donor definition.
#include "mapped_engine/compose/compose.hpp"

namespace mapped_engine {

namespace {

// Null stands both for a missing "fields" key and for one that is not an object, so callers need a
// single test to refuse. The root is searched without a type check here, which is why callers test
// root.as_object() first.
const OrderedJson::Object* fields_object(const OrderedJson& root) {
  const auto* f = root.find("fields");
  return f ? f->as_object() : nullptr;
}

// Such a definition is left out of both terrain partitions. A definition that is not an object, or
// whose provider is missing or not a string, gives false and so stays eligible.
bool is_composition_bound(const OrderedJson& definition) {
  const auto* p = definition.as_object() ? definition.find("provider") : nullptr;
  const auto* s = p ? p->as_string() : nullptr;
  return s && *s == "composition_bound";
}

// An empty selectors array counts as having none, the same as a missing key or a value of another
// type.
bool has_direct_selectors(const OrderedJson& definition) {
  const auto* s = definition.as_object() ? definition.find("selectors") : nullptr;
  const auto* a = s ? s->as_array() : nullptr;
  return a && !a->empty();
}

// The result keeps the digest and path of the document it was cut from, so sha256 identifies that
// document and not the reduced field list.
MappingDocument with_fields(const MappingDocument& doc, OrderedJson::Object fields) {
  MappingDocument out{doc.sha256, doc.path, ordered_json_with_key(doc.root, "fields", OrderedJson(std::move(fields)))};
  return out;
}

// The first entry with the name wins. The pointer refers into the passed object, so it must not be
// used after that object is changed or destroyed.
const OrderedJson* entry_of(const OrderedJson::Object& fields, std::string_view name) {
  for (const auto& [k, v] : fields)
    if (k == name) return &v;
  return nullptr;
}

Refusal refuse_unmapped(std::string_view binding, std::string_view field) {
  return refuse_mapping_invalid("contributing source binding " + repr_string(binding) + " borrows " +
                                repr_string(field) + " but the contributing mapping does not map it");
}

}  // namespace

// The two modes split one mapping into disjoint parts: with fields t, q and terrain_height,
// Primary keeps t and q and Terrain keeps terrain_height, provided none of them is composition
// bound.
Outcome<MappingDocument> partition_terrain_fields(const MappingDocument& mapping, TerrainPartition mode) {
  const auto* fields = mapping.root.as_object() ? fields_object(mapping.root) : nullptr;
  if (!fields) return std::unexpected(refuse_mapping_invalid("mapping.fields must be an object"));
  OrderedJson::Object kept;
  // A field stays when "is the terrain field" and "terrain is wanted" are both true or both false,
  // so one comparison serves both modes. The mapping's own field order is preserved.
  for (const auto& [name, definition] : *fields)
    if ((name == "terrain_height") == (mode == TerrainPartition::Terrain) && !is_composition_bound(definition))
      kept.emplace_back(name, definition);
  // A mapping that holds nothing but terrain_height, or whose other fields are all composition
  // bound, ends up here in Primary mode.
  if (mode == TerrainPartition::Primary && kept.empty())
    return std::unexpected(refuse_mapping_invalid("mapping has no primary fields after terrain partitioning"));
  // Zero entries means the terrain field is absent or composition bound; more than one means the
  // name occurs twice. Both are refused.
  if (mode == TerrainPartition::Terrain && (kept.size() != 1 || kept.front().first != "terrain_height"))
    return std::unexpected(refuse_mapping_invalid("mapping lacks the direct terrain field"));
  return with_fields(mapping, std::move(kept));
}

// The kept fields follow the order of the request, not the order in the donor. One unusable name
// refuses the whole partition, so a caller does not get a shortened list.
Outcome<MappingDocument> partition_donor_fields(const MappingDocument& donor, const std::vector<std::string>& fields,
                                                std::string_view binding_name) {
  const auto* donor_fields = donor.root.as_object() ? fields_object(donor.root) : nullptr;
  if (!donor_fields) return std::unexpected(refuse_mapping_invalid("mapping.fields must be an object"));
  OrderedJson::Object kept;
  for (const auto& name : fields) {
    const auto* definition = entry_of(*donor_fields, name);
    if (!definition) return std::unexpected(refuse_unmapped(binding_name, name));
    // Being mapped is not enough: the check runs after the lookup so that an absent field and a
    // field without selectors give different refusals.
    if (!has_direct_selectors(*definition))
      return std::unexpected(refuse_mapping_invalid(
          "contributing source binding " + repr_string(binding_name) + " borrows " + repr_string(name) +
          ", which the contributing mapping does not provide with direct selectors; a derived or externally bound "
          "donor field is not decodable in a partitioned donor decode"));
    kept.emplace_back(name, *definition);
  }
  return with_fields(donor, std::move(kept));
}

// Works on a copy of the primary fields and applies the bindings in list order. If two bindings
// borrow the same name, the later one decides the definition.
Outcome<MappingDocument> compose_mapping_fields(const MappingDocument& primary,
                                                const std::map<std::string, MappingDocument>& donors,
                                                const std::vector<FieldSourceBinding>& bindings) {
  const auto* primary_fields = primary.root.as_object() ? fields_object(primary.root) : nullptr;
  if (!primary_fields) return std::unexpected(refuse_mapping_invalid("mapping.fields must be an object"));
  OrderedJson::Object fields = *primary_fields;
  for (const auto& b : bindings) {
    // The donors map must hold an entry for the binding's name, since at() throws
    // std::out_of_range for a missing key instead of returning a refusal.
    const auto& donor = donors.at(b.name);
    const auto* donor_fields = donor.root.as_object() ? fields_object(donor.root) : nullptr;
    if (!donor_fields) return std::unexpected(refuse_mapping_invalid("contributing mapping.fields must be an object"));
    for (const auto& name : b.fields) {
      const auto* definition = entry_of(*donor_fields, name);
      if (!definition) return std::unexpected(refuse_unmapped(b.name, name));
      bool replaced = false;
      // Overwriting in place keeps the field's position, and a name new to the primary goes to the
      // end: t, q with borrowed q, sm gives t, q, sm.
      for (auto& [k, v] : fields)
        if (k == name) {
          v = *definition;
          replaced = true;
          break;
        }
      if (!replaced) fields.emplace_back(name, *definition);
    }
  }
  return with_fields(primary, std::move(fields));
}

}  // namespace mapped_engine

// Eager materialization of every frame for inspection, and the portable
// frame header.
#include "mapped_engine/inspect/inspection.hpp"
#include "base/result.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "json/canonical.hpp"
#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/derive/derive.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/common/orderings.hpp"

namespace mapped_engine {

namespace {

// Builds complete frames from a decoded collection, all held in memory, and digests their headers.
// check_field_inventory_stable gets the contract and calls materialize_inspection_frames for each
// of its keys; that gathers the decoded fields, derives the others in repeated passes, puts them
// in contract order, checks them and builds the header. Fields live in a set keyed by name until
// they are moved into the frame. The portable functions rewrite a copy of a finished header before
// hashing it, so the plain digest is unaffected.
std::string vertical_member_text(const OrderedJson& vertical, std::string_view key) {
  const auto* v = json_object_get(vertical, key);
  return v && v->as_string() ? *v->as_string() : std::string();
}

// The texts are copied into owned strings, so the placement stays valid after the caller's mapping
// entry is gone.
Outcome<FieldPlacement> inspection_placement(const MappingField& entry) {
  TESSOR_ASSIGN_OR_RETURN(auto units, field_units_target(entry));
  TESSOR_ASSIGN_OR_RETURN(auto location, field_location(entry));
  return FieldPlacement{std::string(units), std::string(location), std::string(field_staggering(entry))};
}

// The names of the frame's fields, in their order.
std::vector<std::string> field_inventory(std::span<const FrameField> fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const auto& f : fields) names.push_back(f.field.name);
  return names;
}

}  // namespace

// Hands the shared derivation code a map of pointers into the set. The map is rebuilt on each
// call, so fields derived a moment ago are visible, and its pointers are used only during the
// call.
Outcome<std::optional<DerivedArray>> compute_derived_field_inspect(
    const OrderedJson& derivation, const InspectionFieldSet& fields, const AssembledSource& collection,
    const MappingField& entry, std::string_view field_name, const OrderedJson& vertical) {
  DerivationFieldSet references;
  for (const auto& [n, f] : fields) references.emplace(n, &f.field);
  return compute_derived_field(derivation, references, collection, entry, field_name, vertical);
}

// The pair of valid time and member must be a key of collection.valid_time_cycles, otherwise the
// process aborts further down. Fields that the contract does not name can serve as inputs to
// derivations but do not reach the frame.
Outcome<InspectionFrame> materialize_inspection_frames(const MappingDocument& mapping,
                                                       const DecodedCollection& collection,
                                                       const FrameContract& contract, base::time::Instant valid_time,
                                                       const std::optional<std::string>& member) {
  InspectionFieldSet set;
  for (const auto& [key, decoded] : collection.fields) {
    if (key.valid_time != valid_time || key.member != member) continue;
    TESSOR_ASSIGN_OR_RETURN(auto entry, mapping_field_object(mapping, key.name));
    TESSOR_ASSIGN_OR_RETURN(auto placement, inspection_placement(entry));
    // The decoded field is copied because the collection is const and is read again for the other
    // keys. Its name is then set from the key, so lookups in the set and the frame's inventory
    // agree.
    FrameField f{decoded, std::move(placement)};
    f.field.name = key.name;
    // Checked before the field enters the set, so a refused field cannot feed a derivation.
    TESSOR_TRY(check_field_missing_count(key.name, f.field.axes, f.field.values, f.field.missing_count));
    set.insert_or_assign(key.name, std::move(f));
  }
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  std::set<std::string> pending;
  for (const auto& name : names) {
    TESSOR_ASSIGN_OR_RETURN(auto entry, mapping_field_object(mapping, name));
    if (field_derivation(entry)) pending.insert(name);
  }
  // Repeats until every derived field is done, so the mapping need not list them in dependency
  // order. If a needs b and b needs a decoded c, the first pass skips a and derives b, and the
  // second derives a.
  while (!pending.empty()) {
    // The loop walks a copy because names are erased from pending inside it; erasing the current
    // element of the set being walked would invalidate the iterator.
    const auto pass = pending;
    bool progress = false;
    for (const auto& name : pass) {
      TESSOR_ASSIGN_OR_RETURN(auto entry, mapping_field_object(mapping, name));
      const auto derivation = field_derivation(entry);
      const auto* record = derivation ? mapping_derivations_object(mapping, *derivation) : nullptr;
      if (!record)
        return std::unexpected(refuse_mapping_invalid("field " + name + " names unknown derivation '" +
                                                      std::string(derivation.value_or("")) + "'"));
      TESSOR_ASSIGN_OR_RETURN(auto vertical, mapping_vertical_object(mapping));
      TESSOR_ASSIGN_OR_RETURN(auto derived,
                              compute_derived_field_inspect(*record, set, collection, entry, name, *vertical));
      // An empty result is not an error: the field stays pending and is tried again in the next
      // pass. A real error has already returned above.
      if (!derived) continue;
      FrameField f;
      f.field.name = name;
      f.field.axes = std::move(derived->axes);
      f.field.values = std::move(derived->values);
      f.field.source_references = std::move(derived->source_references);
      // Derived values bring no count of their own, so it is taken from the NaNs in the array
      // before the check below uses it.
      f.field.missing_count = count_nan_values(f.field.values);
      f.field.member = member;
      f.field.valid_time = valid_time;
      auto placement = inspection_placement(entry);
      if (!placement) return std::unexpected(std::move(placement.error()));
      f.placement = std::move(*placement);
      TESSOR_TRY(check_field_missing_count(name, f.field.axes, f.field.values, f.field.missing_count));
      // Visible at once to the names that follow in the same pass. If the inputs also held a field
      // of this name, the derived one replaces it.
      set.insert_or_assign(name, std::move(f));
      pending.erase(name);
      progress = true;
    }
    // A pass that derived nothing left the set unchanged, so another would end the same way and
    // the loop would never finish. The names still pending go into the message in sorted order.
    if (!progress) {
      std::string list;
      for (const auto& n : pending) list += (list.empty() ? "" : ", ") + n;
      return std::unexpected(refuse_frame_invalid("derived fields have missing dependencies or a cycle: " + list));
    }
  }
  InspectionFrame frame;
  // The contract decides the field order, and extract moves each field out without copying its
  // values. A name that is not in the set is skipped here; if it is required, the check below
  // refuses the frame.
  for (const auto& name : contract.field_names) {
    auto node = set.extract(name);
    if (!node.empty()) frame.fields.push_back(std::move(node.mapped()));
  }
  std::set<std::string> held;
  for (const auto& f : frame.fields) held.insert(f.field.name);
  const auto missing = ordered_texts_absent_from_set(contract.required_fields, held);
  if (!missing.empty())
    return std::unexpected(refuse_frame_invalid("mapped frame at " + frame_message_time_text(valid_time) +
                                                " lacks required fields " + repr_string_list(missing)));
  for (const auto& f : frame.fields)
    TESSOR_TRY(check_required_field_finite(f.field, contract.required_fields, valid_time));
  TESSOR_ASSIGN_OR_RETURN(auto soil, mapping_target_object(mapping));
  // With no soil layer count, or a count of zero or less, this check is skipped. Otherwise both
  // soil fields must be in the frame, whether or not the contract lists them as required.
  if (soil && *soil > 0) {
    const auto inventory = field_inventory(frame.fields);
    for (const auto name : {kSoilTemperature, kVolumetricSoilMoisture}) {
      // The search leaves the cursor one past its match, hence the minus one: a match at index 4
      // leaves 5. It restarts at 0 for each name, so the two fields may come in either order.
      std::size_t cursor = 0;
      if (!next_equal_text(inventory, cursor, name)) return std::unexpected(refuse_frame_lacks_field(valid_time, name));
      TESSOR_TRY(check_soil_layer_extent(frame.fields[cursor - 1].field, *soil));
    }
  }
  // The caller takes its keys from a contract made from this same map, so a missing entry is
  // treated as a broken internal rule and aborts instead of returning a refusal about the input.
  const auto cycle = collection.valid_time_cycles.find(FrameKey{valid_time, member});
  if (cycle == collection.valid_time_cycles.end()) {
    std::fputs("internal error: no entry found for key\n", stderr);
    std::abort();
  }
  const auto reference = cycle->second.value_or(valid_time);
  // These pointers refer to elements of frame.fields, which must not grow or shrink while they are
  // in use.
  std::vector<const MappedField*> all;
  for (const auto& f : frame.fields) all.push_back(&f.field);
  // Called for its checks alone: the axes it returns are dropped, but a failure stops the frame
  // before its header is built.
  TESSOR_TRY(frame_axes(collection, all));
  auto header = build_canonical_frame(mapping, valid_time, reference, collection, frame.fields);
  if (!header) return std::unexpected(std::move(header.error()));
  TESSOR_TRY(canonical_field_names(*header));
  TESSOR_ASSIGN_OR_RETURN(auto vertical, mapping_vertical_object(mapping));
  // The coordinates are copied, since each frame carries its own set while the collection serves
  // them all.
  frame.latitude_values = collection.latitude;
  frame.longitude_values = collection.longitude;
  frame.vertical_values = collection.vertical;
  frame.vertical_kind = vertical_member_text(*vertical, "kind");
  frame.vertical_units = vertical_member_text(*vertical, "units");
  frame.member = member;
  frame.header = std::move(*header);
  frame.valid_time = valid_time;
  frame.reference_time = reference;
  return frame;
}

// All frames must hold the same field names in the same order. Inventories [a, b] and [a, b]
// collapse to one set entry and pass, while [a, b] and [a] leave two and are refused. No frame
// keys at all leave zero entries and get the same refusal.
Outcome<std::vector<InspectionFrame>> check_field_inventory_stable(const MappingDocument& mapping,
                                                                   const DecodedCollection& collection) {
  TESSOR_ASSIGN_OR_RETURN(auto contract, check_frame_contract(mapping, collection.valid_time_cycles));
  std::vector<InspectionFrame> frames;
  std::set<std::vector<std::string>> inventories;
  for (const auto& key : contract.frame_keys) {
    TESSOR_ASSIGN_OR_RETURN(auto frame,
                            materialize_inspection_frames(mapping, collection, contract, key.valid_time, key.member));
    // Taken before the move on the next line, which empties the frame.
    inventories.insert(field_inventory(frame.fields));
    frames.push_back(std::move(frame));
  }
  if (inventories.size() != 1)
    return std::unexpected(refuse_frame_invalid("mapped field inventory changes between valid times"));
  return frames;
}

// Collects the names whose data reference is replaced in the portable header. If the field list or
// an entry cannot be read, the result is an empty set and not an error.
std::set<std::string> engine_computed_field_names(const MappingDocument& mapping) {
  std::set<std::string> out;
  auto names = mapping_fields_object(mapping);
  if (!names) return {};
  for (const auto& name : *names) {
    auto entry = mapping_field_object(mapping, name);
    if (!entry) return {};
    if (field_derivation(*entry)) out.insert(name);
  }
  // A grid that fails to parse only leaves out the wind names; the derived names collected so far
  // are kept. Wind names are added only if the mapping declares them.
  auto grid = parse_mapping_grid(mapping);
  if (grid && grid->wind_basis == "grid_relative_with_rotation")
    for (const auto* wind : {"eastward_wind", "northward_wind", "eastward_wind_10m", "northward_wind_10m"})
      if (std::find(names->begin(), names->end(), wind) != names->end()) out.insert(wind);
  return out;
}

// Works on a rewritten copy. A field whose canonical_name is x and is in computed gets the
// data_reference "libm:x", so the portable digest no longer depends on that field's original
// reference.
json::Value portable_frame_header(const json::Value& header, std::span<const std::string> inputs,
                                  const std::set<std::string>& computed) {
  // Paths are replaced first, so the substitutions cannot touch the markers and the rule text
  // added below.
  auto out = replace_in_json_strings(header, portable_path_substitutions(inputs));
  if (auto* o = out.as_object()) {
    if (const auto f = o->find("fields"); f != o->end())
      if (auto* list = f->second.as_array())
        for (auto& e : *list)
          if (auto* eo = e.as_object()) {
            const auto n = eo->find("canonical_name");
            const auto* name = n != eo->end() ? n->second.as_string() : nullptr;
            if (name && computed.contains(*name)) (*eo)["data_reference"] = "libm:" + *name;
          }
    (*o)["portable_rule"] = std::string(kPortableRule);
  }
  return out;
}

// Hashes the canonical JSON text, so headers that serialize to the same text share a digest.
std::string frame_header_digest(const json::Value& header) {
  return bytes_sha256_hex(json::canonical_json_text(header));
}

std::string portable_frame_header_digest(const json::Value& header, std::span<const std::string> inputs,
                                         const std::set<std::string>& computed) {
  return frame_header_digest(portable_frame_header(header, inputs, computed));
}

}  // namespace mapped_engine

// Planning a frame's fields in dependency order, and materializing them
// lazily: direct fields moved out of the collection, derived fields computed
// from their inputs, each released after its last consumer.
#include <cstdlib>
#include <cstdio>

#include "mapped_engine/derive/derive.hpp"
#include "base/result.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/frames/frames.hpp"
#include "mapped_engine/frames/report_rows.hpp"

namespace mapped_engine {

namespace {

// Turns one frame's decoded collection into ordered entries, each either moved out of the
// collection or computed from earlier entries, and produces the fields on demand.
// plan_frame_fields settles order, inputs and consumer counts; run_planned_derivations then fills
// plan.results for one index and whatever it depends on, and release_planned_field drops a result
// once its count reaches zero. The plan carries the state between these calls, so a caller runs an
// index, reads the result, then releases its own claim. Bad input comes back as an error, while a
// broken plan ends the program here.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

Outcome<FieldPlacement> placement_of(const MappingField& entry) {
  TESSOR_ASSIGN_OR_RETURN(auto units, field_units_target(entry));
  TESSOR_ASSIGN_OR_RETURN(auto location, field_location(entry));
  return FieldPlacement{std::string(units), std::string(location), std::string(field_staggering(entry))};
}

}  // namespace

// Direct fields take the first indices, derived ones follow once their inputs are planned, so an
// entry's inputs have smaller indices than the entry itself. The plan keeps a pointer to the
// mapping, which must outlive it, and takes over the collection.
Outcome<FramePlan> plan_frame_fields(const MappingDocument& mapping, DecodedCollection collection,
                                     const FrameContract& contract, const FrameKey& key) {
  FramePlan plan;
  std::map<std::string, std::size_t, std::less<>> planned;
  for (const auto& [k, field] : collection.fields) {
    if (k.valid_time != key.valid_time || k.member != key.member) continue;
    TESSOR_ASSIGN_OR_RETURN(auto entry, mapping_field_object(mapping, k.name));
    // Units and location are looked up only for their errors here, so that a direct field with a
    // bad mapping entry is refused before anything is materialized.
    TESSOR_TRY(field_units_target(entry));
    TESSOR_TRY(field_location(entry));
    TESSOR_TRY(check_field_missing_count(k.name, field.axes, field.values, field.missing_count));
    planned[k.name] = plan.entries.size();
    plan.entries.push_back(PlanEntry{k.name, {}, std::nullopt});
  }
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  std::set<std::string> pending;
  for (const auto& name : names) {
    TESSOR_ASSIGN_OR_RETURN(auto entry, mapping_field_object(mapping, name));
    if (field_derivation(entry)) pending.insert(name);
  }
  while (!pending.empty()) {
    // The pass walks a copy because planned names are erased from pending inside the loop. Say a
    // needs b and b needs the decoded field t: the first pass skips a and plans b, the second
    // plans a. Had the names sorted the other way, one pass would have planned both.
    const auto pass = pending;
    bool progress = false;
    for (const auto& name : pass) {
      TESSOR_ASSIGN_OR_RETURN(auto entry, mapping_field_object(mapping, name));
      const auto derivation = field_derivation(entry);
      if (!derivation) fatal("pending entries are derived");
      const auto* record = mapping_derivations_object(mapping, *derivation);
      if (!record)
        return std::unexpected(
            refuse_mapping_invalid("field " + name + " names unknown derivation '" + std::string(*derivation) + "'"));
      TESSOR_ASSIGN_OR_RETURN(auto vertical, mapping_vertical_object(mapping));
      TESSOR_ASSIGN_OR_RETURN(auto inputs, derivation_dependency_names(*record, *vertical, name));
      // No dependency list leaves the field pending; if that never changes, it is named in the
      // refusal below.
      if (!inputs) continue;
      bool ready = true;
      for (const auto& input : *inputs) ready = ready && planned.contains(input);
      if (!ready) continue;
      PlanEntry e{name, {}, std::string(*derivation)};
      for (const auto& input : *inputs) e.inputs.push_back(PlannedInput{input, planned.at(input)});
      planned[name] = plan.entries.size();
      plan.entries.push_back(std::move(e));
      pending.erase(name);
      progress = true;
    }
    // A pass that plans nothing would repeat forever, since planned no longer changes.
    if (!progress) {
      std::string list;
      for (const auto& n : pending) list += (list.empty() ? "" : ", ") + n;
      return std::unexpected(refuse_frame_invalid("derived fields have missing dependencies or a cycle: " + list));
    }
  }
  std::set<std::string> held;
  for (const auto& [name, _] : planned) held.insert(name);
  const auto missing = ordered_texts_absent_from_set(contract.required_fields, held);
  if (!missing.empty())
    return std::unexpected(refuse_frame_invalid("mapped frame at " + frame_message_time_text(key.valid_time) +
                                                " lacks required fields " + repr_string_list(missing)));
  // Output follows the contract's order of names, not the order of planning. Names that are not
  // planned are skipped, which can only be optional ones after the check above.
  for (const auto& name : contract.field_names)
    if (const auto it = planned.find(name); it != planned.end()) plan.output_order.push_back(it->second);
  // One claim is counted for each use as an input and one for being output. A field that feeds two
  // derivations and is also written starts at 3; an entry with 0 is never asked for by an output.
  plan.consumer_counts.assign(plan.entries.size(), 0);
  for (const auto& e : plan.entries)
    for (const auto& input : e.inputs) ++plan.consumer_counts[input.index];
  for (const auto i : plan.output_order) ++plan.consumer_counts[i];
  plan.collection = std::move(collection);
  plan.frame = key;
  plan.mapping = &mapping;
  return plan;
}

void release_planned_field(FramePlan& plan, std::size_t index) {
  auto& count = plan.consumer_counts.at(index);
  if (count > 0) --count;
  if (count == 0) plan.results.erase(index);
}

// Works depth first and returns at once for a result still held. The recursion ends because inputs
// have smaller indices. An index must not be run again after its last release: a direct field's
// data has by then left the collection.
Outcome<void> run_planned_derivations(FramePlan& plan, std::size_t index) {
  if (plan.results.contains(index)) return {};
  const auto& entry = plan.entries.at(index);
  for (const auto& input : entry.inputs)
    if (auto r = run_planned_derivations(plan, input.index); !r) return r;
  const MappingDocument& mapping = *plan.mapping;
  TESSOR_ASSIGN_OR_RETURN(auto object, mapping_field_object(mapping, entry.name));
  FrameField out;
  if (!entry.derivation) {
    // Extracting the node moves the values without copying them, and leaves the collection without
    // this field.
    auto node = plan.collection.fields.extract(FieldKey{plan.frame.valid_time, plan.frame.member, entry.name});
    if (node.empty()) fatal("planned direct field is moved exactly once");
    auto placement = placement_of(object);
    if (!placement) return std::unexpected(std::move(placement.error()));
    out.field = std::move(node.mapped());
    out.field.name = entry.name;
    out.placement = std::move(*placement);
  } else {
    DerivationFieldSet fields;
    for (const auto& input : entry.inputs) {
      // The set holds pointers into plan.results. They stay valid through the computation because
      // this entry's own claims on its inputs are not released until the end.
      auto [name, field] = planned_field_ref(input, plan.results);
      fields.emplace(std::move(name), &field->field);
    }
    const auto* record = mapping_derivations_object(mapping, *entry.derivation);
    if (!record) fatal("planned derivation exists");
    TESSOR_ASSIGN_OR_RETURN(auto vertical, mapping_vertical_object(mapping));
    TESSOR_ASSIGN_OR_RETURN(auto derived,
                            compute_derived_field(*record, fields, plan.collection, object, entry.name, *vertical));
    if (!derived)
      return std::unexpected(refuse_frame_invalid("planned derivation " + entry.name + " lost its dependencies"));
    auto& d = *derived;
    MappedField f;
    f.name = entry.name;
    f.axes = std::move(d.axes);
    f.source_references = std::move(d.source_references);
    f.member = plan.frame.member;
    f.valid_time = plan.frame.valid_time;
    f.values = std::move(d.values);
    // The count is taken from the computed values themselves, before the field is checked.
    f.missing_count = count_nan_values(f.values);
    auto placement = placement_of(object);
    if (!placement) return std::unexpected(std::move(placement.error()));
    TESSOR_ASSIGN_OR_RETURN(auto checked, check_derived_field(std::move(f)));
    out.field = std::move(checked);
    out.placement = std::move(*placement);
  }
  plan.results.emplace(index, std::move(out));
  // Inputs are released only after the result is stored, one claim for each listed input, matching
  // how they were counted. An early error return leaves the counts as they were for this entry.
  for (const auto& input : entry.inputs) release_planned_field(plan, input.index);
  return {};
}

}  // namespace mapped_engine

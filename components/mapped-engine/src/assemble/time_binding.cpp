// Cycle-invariant fields broadcast over the forcing axis of one cycle.
#include <cstdio>
#include <set>

#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/assemble/record_sets.hpp"
#include "base/result.hpp"

namespace mapped_engine {

// Writes the date and time with no zone suffix, with the given separator between them. Fractions
// are added when nanos is not zero.
std::string naive_datetime_text(base::time::Instant t, char separator) {
  const auto c = base::time::to_civil(t);
  // An instant that has no civil form is still printed, as its raw count of seconds.
  if (!c) return "unix:" + std::to_string(t.unix_s);
  char buf[64];
  const long long year = static_cast<long long>(c->year);
  // Years of up to four digits are zero-padded without a sign. Others carry one, so that 12345
  // prints as +12345 and -44 as -0044.
  if (year >= 0 && year <= 9999)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u%c%02u:%02u:%02u", year, c->month, c->day, separator, c->hour,
                  c->minute, c->second);
  else
    std::snprintf(buf, sizeof buf, "%+05lld-%02u-%02u%c%02u:%02u:%02u", year, c->month, c->day, separator, c->hour,
                  c->minute, c->second);
  std::string out = buf;
  if (t.nanos != 0) {
    // Uses the shortest of three, six or nine digits that loses nothing: 500000000 prints .500,
    // 1500000 prints .001500 and 1 prints .000000001.
    if (t.nanos % 1000000 == 0)
      std::snprintf(buf, sizeof buf, ".%03u", t.nanos / 1000000);
    else if (t.nanos % 1000 == 0)
      std::snprintf(buf, sizeof buf, ".%06u", t.nanos / 1000);
    else
      std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
    out += buf;
  }
  return out;
}

namespace {

// Exact comparison with no tolerance; a NaN equals nothing, not even another NaN in the same cell.
bool same_values(const FieldArray& a, const FieldArray& b) {
  if (a.shape != b.shape || a.data.size() != b.data.size()) return false;
  for (std::size_t i = 0; i < a.data.size(); ++i)
    if (!(a.data[i] == b.data[i])) return false;
  return true;
}

}  // namespace

// Takes the fields declared cycle_invariant out of the table, checks that their copies agree, and
// puts one copy at each time and member that has time-varying data. The cycle map is cut down to
// those same keys.
Outcome<BroadcastResult> broadcast_cycle_invariant_fields(const MappingDocument& mapping, FieldTable fields,
                                                          CycleMap cycles) {
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));
  std::set<std::string> invariant;
  for (const auto& name : names) {
    auto field = mapping_field_object(mapping, name);
    if (!field) return std::unexpected(std::move(field.error()));
    const auto* binding = json_object_get(*field->object, "time_binding");
    const auto* text = binding ? binding->as_string() : nullptr;
    // A missing or non-string time_binding leaves the field time-varying.
    if (text && *text == "cycle_invariant") invariant.insert(name);
  }
  // With nothing to broadcast, fields and cycles pass through untouched, and mixed cycles are not
  // refused here.
  if (invariant.empty()) return BroadcastResult{std::move(fields), std::move(cycles)};

  const std::set<ValidTimeKey> forcing = time_varying_keys(fields, invariant);
  if (forcing.empty())
    return std::unexpected(refuse_frame_invalid(
        "every decoded mapped field is declared time-invariant; there is no time-dependent state to define the "
        "forcing axis"));
  const std::set<base::time::Instant> known = cycles_of_keys(forcing, cycles);
  // Zero known cycles is allowed, since cycles_of_keys leaves out unset ones; two or more are
  // refused.
  if (known.size() >= 2) {
    std::string list = "{";
    for (const auto& c : known) {
      if (list.size() > 1) list += ", ";
      list += naive_datetime_text(c, 'T');
    }
    list += "}";
    return std::unexpected(refuse_frame_invalid("cycle-invariant fields cannot broadcast across mixed source cycles " +
                                                list + "; one broadcast belongs to one cycle"));
  }

  std::map<std::string, std::vector<MappedField>> taken;
  // The value is moved out before its entry is erased, and erase supplies the next iterator, since
  // the old one is no longer valid.
  for (auto it = fields.begin(); it != fields.end();) {
    if (invariant.contains(it->first.name)) {
      taken[it->first.name].push_back(std::move(it->second));
      it = fields.erase(it);
    } else {
      ++it;
    }
  }
  CycleMap trimmed;
  // Times that held nothing but invariant fields drop out of the cycle map here.
  for (auto& [valid_time, member, cycle] : cycles_for_keys(cycles, forcing))
    trimmed.emplace(ValidTimeKey{valid_time, std::move(member)}, cycle);
  // A forcing time the cycle map does not know keeps no source cycle.
  for (const auto& k : forcing) trimmed.try_emplace(k, std::nullopt);
  for (const auto& [name, records] : taken) {
    const auto& first = records.front();
    // Comparing each record with the first is enough because the equality is exact. Records from
    // different members are compared too, not just those from different times.
    for (std::size_t i = 1; i < records.size(); ++i)
      if (!same_values(first.values, records[i].values))
        return std::unexpected(refuse_frame_invalid(
            "cycle-invariant field " + name +
            " changes across its supplied valid times; the declaration promises one array per source cycle"));
  }
  for (const auto& [name, records] : taken) {
    const auto& first = records.front();
    // One record, four forcing times and two members at each time give eight entries. An invariant
    // field supplied at a time outside the forcing set does not return to that time.
    for (const auto& k : forcing) {
      MappedField copy = first;
      // The copy takes its identity from the target key, so it no longer carries the time or
      // member it was decoded with.
      copy.member = k.member;
      copy.valid_time = k.valid_time;
      // The lookup cannot fail, because every forcing key was added to trimmed above, with an
      // unset cycle where none was known.
      copy.reference_time = trimmed.at(k);
      fields.insert_or_assign(FieldKey{k.valid_time, k.member, name}, std::move(copy));
    }
  }
  return BroadcastResult{std::move(fields), std::move(trimmed)};
}

}  // namespace mapped_engine

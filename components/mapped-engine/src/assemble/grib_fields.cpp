// A source's decoded GRIB records turned into its assembled fields.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>

#include "mapped_engine/assemble/record_sets.hpp"
#include "base/result.hpp"
#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/common/orderings.hpp"
#include "mapped_engine/common/pool.hpp"
#include "mapped_engine/common/lists.hpp"

namespace mapped_engine {

namespace {

// Bit patterns let lists of doubles be set elements under exact comparison, with a consistent
// order even for NaN, and they convert back without loss.
std::vector<std::uint64_t> bit_patterns(std::span<const double> values) {
  std::vector<std::uint64_t> out;
  out.reserve(values.size());
  for (const double x : values) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

// Renders a member for refusal texts: None when absent, otherwise quoted with escapes, so a"b
// becomes Some("a\"b"). Bytes from 0x80 up pass through unchanged, which keeps UTF-8 text intact.
std::string member_text(const std::optional<std::string>& member) {
  if (!member) return "None";
  std::string out = "Some(\"";
  for (const char ch : *member) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\")";
}

}  // namespace

// Levels restrict only fields with a vertical source axis, and only when the mapping declares
// some. The match allows 1e-6: for a declared 850, 850.0000005 is accepted and 850.00001 is not. A
// NaN level matches nothing.
Outcome<bool> field_accepts_level(std::span<const double> levels, const MappingField& field, double level) {
  TESSOR_ASSIGN_OR_RETURN(auto axes, field_axis_names(field, "source_axes"));
  if (!has_vertical_axis(axes)) return true;
  if (levels.empty()) return true;
  return std::any_of(levels.begin(), levels.end(), [&](double d) { return std::fabs(d - level) <= 1e-6; });
}

// The caller pairs result k with work[k]. The work items are pointers, so the groups they refer to
// must outlive the call.
std::vector<Outcome<AssembledField>> assemble_fields_parallel(
    const AssemblyContext& context, std::span<const std::pair<const FieldKey*, const std::vector<std::size_t>*>> work) {
  return engine_pool_map<Outcome<AssembledField>>(
      work.size(), [&](std::size_t k) { return assemble_mapped_field(context, *work[k].first, *work[k].second); });
}

// Groups the records by field, checks the selected ones against each other, settles the vertical
// levels, assembles the groups in parallel and then applies the steps that need the whole field
// table. The first failed check ends the run with its refusal.
Outcome<AssembledSource> assemble_grib_fields(const MappingDocument& mapping, std::span<const DecodedField> records) {
  if (records.empty()) return std::unexpected(refuse_selector_unmatched("no mapped GRIB records were decoded"));
  TESSOR_ASSIGN_OR_RETURN(auto format, mapping_required_string(mapping, "format"));
  TESSOR_ASSIGN_OR_RETURN(auto declared, mapping_vertical_levels(mapping));
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(mapping));

  // Each group lists record indices in ascending order, and identities runs parallel to records.
  // One record may join several groups when several fields select it.
  std::map<FieldKey, std::vector<std::size_t>> groups;
  std::vector<GribRecordIdentity> identities;
  identities.reserve(records.size());
  for (const auto& r : records) identities.push_back(identity_of_decoded_field(r));
  for (const auto& name : names) {
    TESSOR_ASSIGN_OR_RETURN(auto field, mapping_field_object(mapping, name));
    // Derived fields and fields without selectors get no group, so they are not assembled from
    // records here.
    if (field_derivation(field)) continue;
    const auto selectors = field_selectors(field);
    if (selectors.empty()) continue;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const bool matched = std::any_of(selectors.begin(), selectors.end(), [&](const OrderedJson* s) {
        return selector_matches_record(*s, identities[i], format);
      });
      if (!matched) continue;
      TESSOR_ASSIGN_OR_RETURN(const bool admitted, field_accepts_level(declared, field, identities[i].level_value));
      if (!admitted) continue;
      // A group is created only together with its first index, so no list is empty; used.front()
      // further down relies on this.
      groups[FieldKey{records[i].valid_time, identities[i].member, name}].push_back(i);
    }
  }
  if (groups.empty()) return std::unexpected(refuse_selector_unmatched("no GRIB messages match the mapping selectors"));

  // The consistency checks look at selected records only, so an unselected message on another grid
  // does not cause a refusal. An index appears twice when two fields share the record.
  std::vector<std::size_t> used;
  for (const auto& [key, list] : groups) used.insert(used.end(), list.begin(), list.end());
  const auto fingerprints = record_fingerprint_set(records, used);
  if (fingerprints.size() != 1)
    return std::unexpected(refuse_frame_invalid("selected GRIB fields do not share one source grid"));

  AssembledSource out;
  out.grid_fingerprint = std::string(*fingerprints.begin());
  out.latitude = records[used.front()].row_coordinates;
  out.longitude = records[used.front()].column_coordinates;
  if (coordinate_axes_differ(records, used, out.latitude, out.longitude))
    return std::unexpected(refuse_frame_invalid("selected GRIB coordinate axes differ"));
  if (record_member_set(records, used).size() != 1)
    return std::unexpected(refuse_frame_invalid("mapped WRF initialization requires exactly one GRIB member"));

  // Process pairs are compared within one valid time and member. Pairs (2, 96) and (2, 97) at the
  // same time are refused, while one at each of two times passes. Records without a generating
  // process are left out.
  std::map<ValidTimeKey, std::set<std::pair<std::uint64_t, std::uint64_t>>> processes;
  for (const auto i : used)
    if (const auto& g = records[i].generating_process)
      processes[ValidTimeKey{records[i].valid_time, identities[i].member}].emplace(g->generating_process,
                                                                                   g->forecast_generating_process_id);
  std::string offending;
  for (const auto& [key, set] : processes)
    if (set.size() >= 2) {
      if (!offending.empty()) offending += ", ";
      offending += "(" + naive_datetime_text(key.valid_time, 'T') + ", " + member_text(key.member) + ")";
    }
  if (!offending.empty())
    return std::unexpected(refuse_frame_invalid(
        "selected GRIB2 fields mix generating-process identities within a valid time: [" + offending + "]"));

  std::vector<std::string> interval;
  // A GRIB1 record needs at least three numbers with the first and third zero, such as [0, 7, 0];
  // otherwise the first number must be 0 or 1. An empty list fails both tests. Offenders are all
  // collected, but the message shows at most eight.
  for (const auto i : used) {
    const auto& pdt = identities[i].product_templates;
    const bool ok = format == "grib1" ? (pdt.size() >= 3 && pdt[0] == 0 && pdt[2] == 0)
                                      : (!pdt.empty() && (pdt[0] == 0 || pdt[0] == 1));
    if (ok) continue;
    std::string list = "[";
    for (std::size_t k = 0; k < pdt.size(); ++k) list += (k ? ", " : "") + std::to_string(pdt[k]);
    interval.push_back("(" + std::to_string(identities[i].index) + ", " + list + "])");
  }
  if (!interval.empty()) {
    std::string text = "[";
    for (std::size_t k = 0; k < interval.size() && k < 8; ++k) text += (k ? ", " : "") + interval[k];
    return std::unexpected(refuse_frame_invalid(
        "selected GRIB fields use interval/derived time semantics that sk-duv.mapping.v1 cannot bind: " + text + "]"));
  }

  // This looks at the target axes, whereas field_accepts_level looks at the source axes.
  const auto has_vertical_target = [&](const std::string& name) -> Outcome<bool> {
    auto field = mapping_field_object(mapping, name);
    if (!field) return std::unexpected(std::move(field.error()));
    TESSOR_ASSIGN_OR_RETURN(auto axes, field_axis_names(*field, "target_axes"));
    return has_vertical_axis(axes);
  };
  // Declared levels are taken in their declared order. Without them, every group with a vertical
  // target must carry the same distinct levels: one field at 1000, 850, 500 and another at 1000,
  // 850 make two inventories and are refused. Having no such group is refused as well.
  if (!declared.empty()) {
    out.vertical = declared;
  } else {
    std::set<std::vector<std::uint64_t>> inventories;
    for (const auto& [key, list] : groups) {
      TESSOR_ASSIGN_OR_RETURN(auto vertical, has_vertical_target(key.name));
      if (!vertical) continue;
      std::vector<double> levels;
      for (const auto i : list) levels.push_back(identities[i].level_value);
      inventories.insert(bit_patterns(distinct_level_values(levels)));
    }
    if (inventories.size() != 1)
      return std::unexpected(
          refuse_frame_invalid("GRIB atmospheric fields do not share one complete vertical inventory"));
    for (const auto bits : *inventories.begin()) out.vertical.push_back(std::bit_cast<double>(bits));
  }

  TESSOR_ASSIGN_OR_RETURN(auto kind, mapping_vertical_kind(mapping));
  if (kind == "hybrid_sigma_pressure") {
    std::set<std::vector<std::uint64_t>> pv_lists;
    std::vector<double> pv;
    for (const auto& [key, list] : groups) {
      TESSOR_ASSIGN_OR_RETURN(auto vertical, has_vertical_target(key.name));
      if (!vertical) continue;
      for (const auto i : list) {
        pv_lists.insert(bit_patterns(records[i].pv));
        if (!records[i].pv.empty()) pv = records[i].pv;
      }
    }
    // Either all lists are empty or all are the same non-empty list; a mixture of empty and
    // non-empty is refused. Once this passes, pv is the shared list, or empty, whichever record
    // set it last.
    const std::size_t non_empty = pv_lists.size() - (pv_lists.contains({}) ? 1 : 0);
    if (non_empty > 1 || (non_empty == 1 && pv_lists.contains({})))
      return std::unexpected(refuse_frame_invalid(
          "selected GRIB records do not share one pv coordinate list; hybrid A/B coefficients must be identical "
          "across the source"));
    // The coefficients depend on the number of levels, so out.vertical must be settled first.
    TESSOR_ASSIGN_OR_RETURN(auto ab, hybrid_coefficients_from_pv(mapping, out.vertical.size(), pv));
    out.hybrid_a = std::move(ab.first);
    out.hybrid_b = std::move(ab.second);
  }

  // These pointers refer to entries of groups, which must stay unchanged until the merge loop
  // below has read the last key.
  std::vector<std::pair<const FieldKey*, const std::vector<std::size_t>*>> work;
  for (const auto& [key, list] : groups) work.emplace_back(&key, &list);
  const AssemblyContext context{&mapping, records, format, out.vertical};
  auto results = assemble_fields_parallel(context, work);
  FieldTable fields;
  CycleMap cycles;
  // Results are merged in key order, so when several fields fail, the refusal returned is that of
  // the first key, not of whichever finished first.
  for (std::size_t k = 0; k < results.size(); ++k) {
    if (!results[k]) return std::unexpected(std::move(results[k].error()));
    auto& assembled = *results[k];
    const FieldKey& key = *work[k].first;
    // Each field already has a single cycle; this check extends the rule to all fields that share
    // a valid time and member.
    const auto [it, inserted] = cycles.emplace(key.time_key(), assembled.source_cycle);
    if (!inserted && it->second != assembled.source_cycle)
      return std::unexpected(
          refuse_frame_invalid("mapped GRIB fields mix source cycles at " + naive_datetime_text(key.valid_time, ' ')));
    it->second = assembled.source_cycle;
    fields.emplace(key, std::move(assembled.field));
  }

  // Only the fields are moved out of bound for the mask step; its cycles stay in place until they
  // are stored at the end.
  TESSOR_ASSIGN_OR_RETURN(auto bound, broadcast_cycle_invariant_fields(mapping, std::move(fields), std::move(cycles)));
  TESSOR_ASSIGN_OR_RETURN(auto masked, apply_landmask_water(mapping, std::move(bound.fields)));
  auto grid = parse_mapping_grid(mapping);
  if (!grid) return std::unexpected(std::move(grid.error()));
  // Rotation takes its projection from grid->lambert, so it runs only when that is present as well
  // as the wind basis asking for it.
  if (grid->wind_basis == "grid_relative_with_rotation" && grid->lambert) {
    TESSOR_ASSIGN_OR_RETURN(auto rotated, rotate_grid_relative_winds(std::move(masked), *grid->lambert));
    out.fields = std::move(rotated);
  } else {
    out.fields = std::move(masked);
  }
  out.valid_time_cycles = std::move(bound.cycles);
  return out;
}

}  // namespace mapped_engine

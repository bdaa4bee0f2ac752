/*
 * Builds the message for a run in which no GRIB message matched the mapping, and tells whether
 * producer identity explains it. Pinned values are gathered from the selectors and compared, key
 * by key, with those observed in the records. The "0 of" count is fixed text that is not verified
 * here, so call it only when nothing matched.
 */
#include "mapped_engine/grib/explain.hpp"
#include "base/result.hpp"

#include <array>
#include <set>

#include "mapped_engine/common/lists.hpp"

namespace mapped_engine {

Outcome<std::string> check_producer_identity(const MappingDocument& mapping,
                                             std::span<const GribRecordIdentity> records,
                                             std::span<const std::string> input_paths, std::uint64_t messages_read) {
  static constexpr std::array<std::string_view, 4> kKeys{"center", "subcenter", "master_table_version",
                                                         "local_table_version"};
  TESSOR_ASSIGN_OR_RETURN(auto fields, mapping_field_objects(mapping));
  // Slot k belongs to kKeys[k]. Sets collapse repeated pins, so their size counts distinct values.
  std::array<std::set<std::int64_t>, 4> pinned;
  for (const auto& field : fields) {
    for (const OrderedJson* selector : field_selectors(field)) {
      if (!selector->as_object()) continue;
      for (std::size_t k = 0; k < kKeys.size(); ++k) {
        const auto* v = json_object_get(*selector, kKeys[k]);
        if (const auto n = v ? json_whole_number(*v) : std::nullopt) pinned[k].insert(*n);
      }
    }
  }
  std::vector<std::string> explanations;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    // No pin, or several distinct ones, gives no single value to blame: {7} is examined, {7, 98}
    // is skipped.
    if (pinned[k].size() != 1) continue;
    const std::int64_t value = *pinned[k].begin();
    const auto observed = observed_identity_values(records, kKeys[k]);
    // Seeing the pinned value even once clears this key as the cause. A pin of 7 against observed
    // 7 and 98 adds nothing; against 98 alone it is reported.
    if (observed.empty() || observed.contains(value)) continue;
    std::string seen;
    for (const auto v : observed) seen += (seen.empty() ? "" : "/") + observed_value_text(v);
    explanations.push_back("every mapping selector pins " + std::string(kKeys[k]) + "=" + std::to_string(value) +
                           " but every supplied message observes " + seen);
  }
  std::string names;
  for (const auto& n : input_base_names(input_paths)) names += (names.empty() ? "" : ", ") + n;
  std::string out =
      "0 of " + std::to_string(messages_read) + " GRIB message(s) in " + names + " match this mapping's selectors";
  // Without an explanation the caller still gets the plain count sentence.
  if (explanations.empty()) return out;
  out += "; the producer-identity octets explain it: ";
  for (std::size_t i = 0; i < explanations.size(); ++i) out += (i ? "; " : "") + explanations[i];
  out +=
      " -- these bytes are a DIFFERENT product line published under the same file naming, and decoding them here "
      "would silently mix model versions; the profile's provenance document names the front door that serves the "
      "pinned identity";
  return out;
}

std::string observed_value_text(std::int64_t value) { return std::to_string(value); }

}  // namespace mapped_engine

// Converters of single list elements of the engine's documents and of
// time coordinates.
#include <cmath>
#include <vector>

#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

// Turns single elements of parsed documents, and single time coordinates, into checked values,
// with a refusal for what does not fit. layer_bounds_pairs walks a derivation's list through
// layer_bounds_entry and stops at the first bad entry. time_coordinate_to_instant scales a number
// to nanoseconds, splits it into seconds and a remainder, and adds the reference time.
Outcome<std::pair<double, double>> layer_bounds_entry(const OrderedJson& element, std::string_view field_name) {
  const auto* a = element.as_array();
  std::optional<double> top, bottom;
  if (a && a->size() >= 2) {
    top = json_number((*a)[0]);
    bottom = json_number((*a)[1]);
  }
  if (!top || !bottom)
    return std::unexpected(
        refuse_mapping_invalid(std::string(field_name) + " layer_bounds_m entries must be [top, bottom] numbers"));
  return std::pair{*top, *bottom};
}

Outcome<std::vector<std::pair<double, double>>> layer_bounds_pairs(const OrderedJson& derivation,
                                                                   std::string_view field_name) {
  std::vector<std::pair<double, double>> pairs;
  const auto* list = json_object_get(derivation, "layer_bounds_m");
  const auto* entries = list ? list->as_array() : nullptr;
  // A missing list, or a value that is not an array, gives an empty result and not a refusal.
  if (!entries) return pairs;
  for (const auto& e : *entries) {
    TESSOR_ASSIGN_OR_RETURN(auto entry, layer_bounds_entry(e, field_name));
    pairs.push_back(entry);
  }
  return pairs;
}

Outcome<std::string> field_source_field_name(const OrderedJson& element, std::string_view binding_path) {
  if (const auto* s = element.as_string()) {
    // One character that is not a space is enough. The text is returned untrimmed, and a string of
    // spaces alone counts as empty.
    for (const char32_t cp : base::utf8::decode(*s))
      if (!base::utf8::is_unicode_space(cp)) return *s;
  }
  return std::unexpected(refuse_mapping_invalid(std::string(binding_path) + ".fields[] must be a non-empty string"));
}

Outcome<base::time::Instant> time_coordinate_to_instant(double value, const TimeAxisUnits& units) {
  const auto fail = [&](const char* what) {
    return std::unexpected(refuse(RefusalClass::DecodeFailed, std::string(what) + base::num::display_float(value)));
  };
  if (!std::isfinite(value)) return fail("time coordinate is not finite: ");
  double s = value;
  switch (units.unit) {
    case TimeUnit::Seconds:
      break;
    case TimeUnit::Minutes:
      s = value * 60.0;
      break;
    case TimeUnit::Hours:
      s = value * 3600.0;
      break;
    case TimeUnit::Days:
      s = value * 86400.0;
      break;
  }
  const double n = s * 1e9;
  // The bound is 2^63, so the cast below stays within int64. A product that overflowed to infinity
  // is refused here too.
  if (!(std::fabs(n) < 9223372036854775808.0)) return fail("time coordinate out of representable range: ");
  const auto nanos = static_cast<std::int64_t>(std::round(n));
  std::int64_t secs = nanos / 1000000000;
  std::int64_t rem = nanos % 1000000000;
  // Integer division truncates toward zero, so a negative remainder borrows a second: -1.5 s
  // splits into -1 and -500000000, which becomes -2 and 500000000.
  if (rem < 0) {
    rem += 1000000000;
    secs -= 1;
  }
  std::int64_t total_nanos = static_cast<std::int64_t>(units.reference.nanos) + rem;
  std::int64_t total_secs = units.reference.unix_s + secs;  // both bounded far below the int64 range
  // Two parts that are each below one second sum to less than two, so a single carry is enough.
  if (total_nanos >= 1000000000) {
    total_nanos -= 1000000000;
    total_secs += 1;
  }
  if (!base::time::is_representable(total_secs)) return fail("time coordinate out of range: ");
  return base::time::Instant{total_secs, static_cast<std::uint32_t>(total_nanos)};
}

}  // namespace mapped_engine

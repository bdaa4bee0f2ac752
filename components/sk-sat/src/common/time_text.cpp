/*
 * Renders an instant as UTC text, showing milliseconds only when the sub-second part reaches
 * 1,000,000 nanoseconds.
 */
#include "sk_sat/common/time_text.hpp"

namespace sk_sat {

std::string utc_time_text(Instant t) {
  const bool fraction = t.nanos >= 1'000'000;
  auto text = base::time::format(t, fraction ? "%Y-%m-%dT%H:%M:%S%.3fZ" : "%Y-%m-%dT%H:%M:%SZ");
  if (!text) return "unix:" + std::to_string(t.unix_s);
  return std::move(*text);
}

}  // namespace sk_sat

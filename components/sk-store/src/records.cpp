/*
 * Reads the optional exact time of store records and turns it into run origins and display text.
 */
#include "sk_store/records.hpp"

namespace sk_store {

// The origin is valid_unix minus lead_seconds: 1714543200 and 21600 give 1714521600. A valid_unix
// at the signed minimum with a lead of 1 yields nullopt.
std::optional<std::int64_t> exact_origin(std::uint64_t lead_seconds, std::int64_t valid_unix) noexcept {
  std::int64_t o = 0;
  // The builtin computes in infinite precision and reports whether the
  // result fits the signed 64-bit range.
  if (__builtin_sub_overflow(valid_unix, lead_seconds, &o)) return std::nullopt;
  return o;
}

std::optional<std::int64_t> SksExactTime::origin_unix() const noexcept {
  return exact_origin(lead_seconds, valid_unix);
}

std::string fmt_exact_time(const SksExactTime& t) {
  return "SksExactTime { lead_seconds: " + std::to_string(t.lead_seconds) +
         ", valid_unix: " + std::to_string(t.valid_unix) + " }";
}

std::string fmt_exact_time(const std::optional<SksExactTime>& t) {
  if (!t) return "None";
  return "Some(" + fmt_exact_time(*t) + ")";
}

std::vector<std::pair<std::uint16_t, SksExactTime>> SksRunManifest::exact_times() const {
  std::vector<std::pair<std::uint16_t, SksExactTime>> out;
  for (const auto& [slot, e] : hours) {
    // Slots with just one of the two times are skipped, as both are needed for an exact time; out
    // keeps the order of hours.
    if (e.lead_seconds && e.valid_unix) out.emplace_back(slot, SksExactTime{*e.lead_seconds, *e.valid_unix});
  }
  return out;
}

std::optional<SksExactTime> SksHourMeta::exact_time() const noexcept {
  if (lead_seconds && valid_unix) return SksExactTime{*lead_seconds, *valid_unix};
  return std::nullopt;
}

}  // namespace sk_store

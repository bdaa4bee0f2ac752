// The time texts of one stored hour: file-name suffix, panel subtitle and
// forecast hour.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "brindle_weather/batch_request.hpp"
#include "sk_store/records.hpp"

namespace brindle_weather {

// Leads at or above this many seconds (65,536 hours) have no label.
inline constexpr std::uint64_t kMaxExactLeadSeconds = 235'929'600;

struct StoreHourLabels {
  std::optional<std::string> file_suffix;
  std::optional<std::string> subtitle;
  std::uint16_t forecast_hour = 0;
  friend bool operator==(const StoreHourLabels&, const StoreHourLabels&) = default;
};

// A UTC calendar date and time (proleptic Gregorian).
struct UtcDateTime {
  std::int64_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};
UtcDateTime utc_from_unix(std::int64_t unix_seconds) noexcept;

std::expected<StoreHourLabels, BrindleError> store_hour_labels(const BatchRenderSettings& settings, std::uint16_t hour,
                                                               const std::optional<sk_store::SksExactTime>& exact);

}  // namespace brindle_weather

// The run summary's two time helpers: whether a progress record's model
// clock passed a duration, and the UTC text of an instant plus an offset.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/value.hpp"

namespace tessor_tui::main {

// True when the record is an object whose `model_seconds` is a finite,
// non-negative number strictly greater than the duration.
bool model_clock_exceeds(const json::Value& progress, double duration_s);

// The UTC text of base + offset (the offset in seconds, rounded to whole
// milliseconds, halves away from zero, saturating); "Forecast UTC overflow"
// when the sum leaves the signed 64-bit range, and "Forecast time is outside
// the supported calendar" from the formatting.
std::expected<std::string, std::string> offset_utc_text(std::int64_t base_unix_ms, double offset_s);

}  // namespace tessor_tui::main

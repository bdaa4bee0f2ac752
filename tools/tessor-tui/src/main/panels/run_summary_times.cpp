// The run summary's model clock check and forecast instants.
#include "tessor_tui/main/panels/run_summary_times.hpp"

#include <cmath>
#include <limits>

#include "base/checked.hpp"
#include "tessor_tui/local_progress/timestamps.hpp"

namespace tessor_tui::main {

namespace {

std::int64_t saturating_millis(double seconds) noexcept {
  const double ms = std::round(seconds * 1000.0);  // halves away from zero
  if (std::isnan(ms)) return 0;
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (ms < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace

bool model_clock_exceeds(const json::Value& progress, double duration_s) {
  if (!progress.as_object()) return false;
  const json::Value* member = progress.find("model_seconds");
  if (!member) return false;
  const std::optional<double> seconds = member->as_f64();
  return seconds && std::isfinite(*seconds) && *seconds >= 0 && *seconds > duration_s;
}

std::expected<std::string, std::string> offset_utc_text(std::int64_t base_unix_ms, double offset_s) {
  const std::optional<std::int64_t> sum = base::checked_add(base_unix_ms, saturating_millis(offset_s));
  if (!sum) return std::unexpected(std::string("Forecast UTC overflow"));
  return local_progress::format_utc_millis(*sum);
}

}  // namespace tessor_tui::main

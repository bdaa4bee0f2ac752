// The progress summary of a local forecast run: the saved configuration's
// timing policy (start, length, checkpoint and output intervals) folded with
// the runtime's native events and run progress record.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/local_progress/progress_event.hpp"

namespace tessor_tui::local_progress {

// A configured domain and its output interval; ascending grid id.
struct DomainTiming {
  std::int64_t grid_id = 0;
  double interval_s = 0.0;
};

// Whether a model clock reading went below the previous accepted one.
bool model_clock_moved_backward(std::optional<double> previous, double current) noexcept;

struct SavedConfigurationInput {
  std::string_view configuration;  // the saved configuration's bytes
  std::string_view configuration_sha256;
  const json::Value* manifest = nullptr;  // the bound run manifest
  std::string_view manifest_text;
  std::span<const ProgressEvent> events;  // oldest first
  const json::Value* progress = nullptr;  // the kept run progress record, or none
  std::filesystem::path run_dir;
};

// The run's progress summary (keys `stage`, `phase`, `phase_updated_unix_ms`,
// `model_elapsed_seconds`, `valid_time`, `error`, `render_summary` when set,
// and always `progress`, a "tessor.forecast-progress.v1" record), or the
// first failure's text.
std::expected<json::Value, std::string> summarize_saved_configuration(const SavedConfigurationInput& in);

}  // namespace tessor_tui::local_progress

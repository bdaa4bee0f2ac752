// The pipeline progress view of one bound run: stage, phase, stage timing,
// acquisition counters and the latest preparation report, folded from the
// runtime's native events ("tessor.pipeline-progress.v1").
#pragma once

#include <cstdint>
#include <span>

#include "json/value.hpp"
#include "tessor_tui/local_progress/progress_event.hpp"

namespace tessor_tui::local_progress {

// Folds the events (oldest first) over the summary's stage and phase. The
// stage clock runs from the latest "stage_started" (else the run start) to
// now, or to the end once the job has ended. Never fails.
json::Value read_local_progress(std::span<const ProgressEvent> events, const json::Value& summary,
                                std::int64_t run_start_ms, bool ended, std::int64_t end_ms);
// As read_local_progress with the given clock reading (Unix milliseconds).
json::Value read_local_progress_at(std::span<const ProgressEvent> events, const json::Value& summary,
                                   std::int64_t run_start_ms, bool ended, std::int64_t end_ms, std::int64_t now_ms);

}  // namespace tessor_tui::local_progress

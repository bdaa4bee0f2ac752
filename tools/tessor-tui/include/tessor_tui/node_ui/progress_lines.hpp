// The progress of a forecast job, local or on a node, written as a few lines
// of plain text from one job snapshot: a header with the state and phase,
// the background frame counters, an error line, then either the forecast
// view (steps, times, speed, simulation bar, output saves, checkpoints,
// valid time) or the input-preparation view (ERA5 acquisition, input files,
// bytes received, boundary times, preparation operations).
//
// Nothing is kept between calls and nothing in the snapshot can fail: a
// missing member, a parent that is not an object or a value of another type
// gives the fallback text or leaves its line out.
#pragma once

#include <optional>
#include <string>

#include "json/value.hpp"

namespace tessor_tui::node_ui {

// The lines joined by single line feeds, none after the last. Compact mode
// halves the simulation bar and folds the per-domain lines into one.
std::string node_progress_lines(const json::Value& snapshot, bool compact);

// A span of seconds as short text: "42s", "1m01s", "1h00m", "1h01m01s";
// the em dash for anything that is not a finite number of at least zero.
// The value is rounded to whole seconds, halves away from zero.
std::string duration_text(const json::Value* value);
inline std::string duration_text(const json::Value& value) { return duration_text(&value); }

// "d01 in 25m00s", "d02 saved 1h00m" or "d03 pending"; none when the entry's
// `grid_id` is not an unsigned integer.
std::optional<std::string> domain_save_text(const json::Value& entry);

// A number with exactly one decimal, rounded to the nearest tenth of its
// exact value with ties away from zero ("0.25" gives "0.3").
std::string one_decimal_text(double value);

}  // namespace tessor_tui::node_ui

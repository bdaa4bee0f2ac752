// Records derived from lists: the per-domain history save schedule of a
// saved run, the candidate evidence folders of a run, and the element checks
// of viewer requests and saved local commands. (The identity list of the
// saved SSH nodes is in node_identities.hpp.)
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace tessor_tui::main {

// What the saved run summary knows of the run's history saves.
struct HistoryScheduleInputs {
  std::map<std::uint64_t, double> intervals;      // grid id -> history interval (s)
  std::map<std::uint64_t, double> model_seconds;  // grid id -> the domain's model time
  std::optional<double> run_model_seconds;        // the whole run's model time
  std::map<std::uint64_t, double> last_saves;     // grid id -> model time of the last save
  double run_end = 0;                             // the run's length in model seconds
};

// One row per domain with an interval, in ascending grid id: grid_id,
// history_interval_s, last_save_model_seconds, model_seconds,
// next_save_in_seconds, next_save_model_seconds (null when unknown, absent
// or not finite).
std::vector<json::Value> history_save_schedule(const HistoryScheduleInputs& inputs);

// Appends the run folder and its "run", "evidence", "chain/run" and
// "chain/run/evidence" folders; nothing without a run folder.
void run_evidence_folders(const std::optional<std::filesystem::path>& run_folder,
                          std::vector<std::filesystem::path>& out);

inline constexpr std::string_view kInvalidViewerProductSlug = "Invalid native viewer product slug.";
inline constexpr std::string_view kNonStringSavedArgument = "Saved local command contains a non-string argument.";
inline constexpr std::string_view kInvalidPrefetchSequence = "Loop prefetch needs positive committed sequences.";

// 1 to 96 bytes of lower-case ASCII letters, digits, "_" or "-".
std::expected<std::string, std::string> viewer_product_slug(const json::Value& value);
// Any JSON string.
std::expected<std::string, std::string> saved_command_argument(const json::Value& value);
// A JSON integer without sign, fraction or exponent, 1 to 2^63 - 1.
std::expected<std::int64_t, std::string> prefetch_sequence(const json::Value& value);

}  // namespace tessor_tui::main

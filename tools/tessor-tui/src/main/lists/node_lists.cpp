// The history save schedule, evidence folders and element checks.
#include "tessor_tui/main/lists/node_lists.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessor_tui::main {

namespace {

// An absent value, a NaN and an infinity all become null, since JSON has no number for them.
json::Value finite_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return json::Value(nullptr);
  return json::Value(*v);
}

}  // namespace

// The grids of in.intervals decide the rows; a grid known only to model_seconds or last_saves gets
// none.
std::vector<json::Value> history_save_schedule(const HistoryScheduleInputs& in) {
  std::vector<json::Value> rows;
  for (const auto& [grid_id, interval] : in.intervals) {
    std::optional<double> model;
    if (auto it = in.model_seconds.find(grid_id); it != in.model_seconds.end()) {
      // A grid's own clock wins. The run's clock stands in only when there is a single grid, as
      // with several it could belong to another one.
      model = it->second;
    } else if (in.intervals.size() == 1 && in.run_model_seconds) {
      model = in.run_model_seconds;
    }
    std::optional<double> next;
    // The interval test also keeps the division below away from zero.
    if (model && interval > 0 && *model < in.run_end) {
      // At model 3600 with interval 900 the quotient is 4, so the next save is 5 * 900 = 4500. The
      // 1e-9 makes a quotient rounded just under 4 count as 4, or the save just reached would be
      // named again.
      const double v = (std::floor(*model / interval + 1e-9) + 1.0) * interval;
      // A save past the run's end is left out: 4500 with run_end 4000 gives null. The 1e-7 keeps
      // one that rounding puts barely beyond the end.
      if (v <= in.run_end + 1e-7) next = v;
    }
    std::optional<double> last;
    if (auto it = in.last_saves.find(grid_id); it != in.last_saves.end()) last = it->second;
    json::Value::Object row;
    row.emplace("grid_id", json::Value(grid_id));
    row.emplace("history_interval_s", finite_or_null(interval));
    row.emplace("last_save_model_seconds", finite_or_null(last));
    row.emplace("model_seconds", finite_or_null(model));
    row.emplace("next_save_in_seconds",
                finite_or_null(next ? std::optional<double>(std::max(*next - *model, 0.0)) : std::nullopt));
    row.emplace("next_save_model_seconds", finite_or_null(next));
    rows.emplace_back(std::move(row));
  }
  return rows;
}

// Appends the run folder, then its subfolders, without clearing out or checking that they exist.
void run_evidence_folders(const std::optional<std::filesystem::path>& run_folder,
                          std::vector<std::filesystem::path>& out) {
  if (!run_folder) return;
  out.push_back(*run_folder);
  for (const char* part : {"run", "evidence", "chain/run", "chain/run/evidence"}) out.push_back(*run_folder / part);
}

// Accepts 1 to 96 bytes of lowercase ASCII letters, digits, underscore and hyphen, so no dot or
// path separator passes.
std::expected<std::string, std::string> viewer_product_slug(const json::Value& value) {
  const std::string* text = value.as_string();
  const bool ok =
      text != nullptr && !text->empty() && text->size() <= 96 && std::all_of(text->begin(), text->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      });
  if (!ok) return std::unexpected(std::string(kInvalidViewerProductSlug));
  return *text;
}

std::expected<std::string, std::string> saved_command_argument(const json::Value& value) {
  if (const std::string* text = value.as_string()) return *text;
  return std::unexpected(std::string(kNonStringSavedArgument));
}

std::expected<std::int64_t, std::string> prefetch_sequence(const json::Value& value) {
  // A parsed integer without sign reads as U64; a negative one as I64 and a
  // fraction or exponent as F64. A value built in memory may hold I64.
  if (value.kind() == json::Value::Kind::U64 || value.kind() == json::Value::Kind::I64) {
    const std::optional<std::int64_t> n = value.as_i64();
    // Zero is refused along with negatives; sequences start at 1.
    if (n && *n >= 1) return *n;
  }
  return std::unexpected(std::string(kInvalidPrefetchSequence));
}

}  // namespace tessor_tui::main

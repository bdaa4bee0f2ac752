// Run summary helpers, panel rows and the fresh session test.
#include "tessor_tui/main/panels/panel_rows.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/local_progress/timestamps.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/plotsettings/products.hpp"

namespace tessor_tui::main {

namespace {

constexpr std::int64_t kFreshSessionMs = 30'000;

std::int64_t saturating_millis(double seconds) noexcept {
  const double ms = std::round(seconds * 1000.0);  // halves away from zero
  if (std::isnan(ms)) return 0;
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (ms < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

ListRow single_line_row(std::string text, RowKind kind, std::size_t index) {
  ListRow row;
  row.lines.emplace_back(std::move(text));
  row.target = RowTarget{kind, index};
  return row;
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

std::vector<ListRow> domain_panel_rows(const std::vector<std::string>& texts, std::size_t split) {
  std::vector<ListRow> rows;
  rows.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rows.push_back(single_line_row(texts[i], i < split ? RowKind::DomainRow : RowKind::DomainStartAction, i));
  }
  return rows;
}

std::vector<ListRow> product_checkbox_items(const std::vector<std::string>& slugs,
                                            const std::vector<std::string>& selected, std::size_t start) {
  std::vector<ListRow> rows;
  rows.reserve(slugs.size());
  for (std::size_t p = 0; p < slugs.size(); ++p) {
    const bool chosen = std::find(selected.begin(), selected.end(), slugs[p]) != selected.end();
    rows.push_back(single_line_row(fmt::format("[{}] {}", chosen ? "x" : " ", plotsettings::product_label(slugs[p])),
                                   RowKind::ProductRow, start + p));
  }
  return rows;
}

std::vector<std::vector<std::string>> selected_product_lines(const std::vector<std::string>& selected,
                                                             const std::map<std::string, std::string>& reasons,
                                                             std::size_t& counter, std::size_t width) {
  std::vector<std::vector<std::string>> groups;
  groups.reserve(selected.size());
  for (const std::string& slug : selected) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{}. {}", counter + 1, plotsettings::product_label(slug)));
    lines.push_back(fmt::format("   {}", slug));
    if (auto it = reasons.find(slug); it != reasons.end()) {
      const std::size_t usable = width < 3 ? 0 : width - 3;
      const std::vector<std::string> pieces =
          wrap_text(fmt::format("not drawn by this install: {}", it->second), std::max<std::size_t>(usable, 24));
      for (std::size_t i = 0; i < pieces.size() && i < 3; ++i) lines.push_back(fmt::format("   {}", pieces[i]));
      if (pieces.size() > 3) lines.emplace_back("   ... (reason continues)");
    }
    ++counter;
    groups.push_back(std::move(lines));
  }
  return groups;
}

SessionScan fresh_companion_session(const std::filesystem::directory_entry* entry, std::int64_t now_unix_ms,
                                    std::size_t& remaining) {
  if (remaining > 0) --remaining;
  bool fresh = false;
  if (entry != nullptr) {
    const std::string name = entry->path().filename().string();
    std::error_code ec;
    struct stat folder {};
    struct stat status_file {};
    if (companion::is_session_folder_name(name) && entry->is_directory(ec) && !ec &&
        ::lstat((entry->path() / "status.json").c_str(), &status_file) != 0 &&
        ::stat(entry->path().c_str(), &folder) == 0 && folder.st_mtim.tv_sec >= 0) {
      const std::int64_t modified_ms =
          static_cast<std::int64_t>(folder.st_mtim.tv_sec) * 1000 + folder.st_mtim.tv_nsec / 1'000'000;
      const std::int64_t age = modified_ms > now_unix_ms ? 0 : now_unix_ms - modified_ms;
      fresh = age < kFreshSessionMs;
    }
  }
  if (fresh) return SessionScan::Found;
  return remaining == 0 ? SessionScan::Stop : SessionScan::NotFound;
}

}  // namespace tessor_tui::main

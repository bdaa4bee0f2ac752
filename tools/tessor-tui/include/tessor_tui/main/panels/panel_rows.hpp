// Small pure helpers of the run summary, the Domains panel, the Plots dialog
// and the companion bridge: the model clock check, forecast instants, the
// rows of the domain and product lists, and the test for a controller
// session another instance is still setting up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/main/rows/rows.hpp"

namespace tessor_tui::main {

// True when the record is an object whose `model_seconds` is a finite,
// non-negative number strictly greater than the duration.
bool model_clock_exceeds(const json::Value& progress, double duration_s);

// The UTC text of base + offset (the offset in seconds, rounded to whole
// milliseconds, saturating); "Forecast UTC overflow" when the sum leaves the
// signed 64-bit range.
std::expected<std::string, std::string> offset_utc_text(std::int64_t base_unix_ms, double offset_s);

// One row per text: a domain row below the split index, a domain start
// action from there on; the target index is the position.
std::vector<ListRow> domain_panel_rows(const std::vector<std::string>& texts, std::size_t split);

// "[x] {label}" or "[ ] {label}" per slug; product rows from `start`.
std::vector<ListRow> product_checkbox_items(const std::vector<std::string>& slugs,
                                            const std::vector<std::string>& selected, std::size_t start);

// Per selected slug: "{n}. {label}", "   {slug}" and, when the install
// cannot draw it, up to three wrapped reason lines (then "   ... (reason
// continues)"). `counter` counts the slugs done.
std::vector<std::vector<std::string>> selected_product_lines(const std::vector<std::string>& selected,
                                                             const std::map<std::string, std::string>& reasons,
                                                             std::size_t& counter, std::size_t width);

enum class SessionScan : std::uint8_t { Found, NotFound, Stop };

// Each scan looks at this many entries at most.
inline constexpr std::size_t kSessionScanEntries = 4096;

// One entry of the `.tessor-tui` listing (null when it could not be read):
// found when it is a "companion-" folder without status.json modified less
// than 30 s before now; otherwise stop once `remaining` (decreased here)
// reaches 0, else not found.
SessionScan fresh_companion_session(const std::filesystem::directory_entry* entry, std::int64_t now_unix_ms,
                                    std::size_t& remaining);

}  // namespace tessor_tui::main

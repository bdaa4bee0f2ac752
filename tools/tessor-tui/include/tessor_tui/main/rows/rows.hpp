// Display rows of the controller's lists: one row per record, with the fixed
// texts for missing values, the folder listing rules and the numbered
// configuration text view.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/term/text.hpp"

namespace tessor_tui::main {

enum class RowKind : std::uint8_t {
  ResearchFamily,
  ResearchRow,
  FieldRow,
  SettingRow,
  TextRow,
  PathRow,
  LineGroupRow,
  DomainRow,
  DomainStartAction,
  ProductRow,
};

struct RowTarget {
  RowKind kind = RowKind::TextRow;
  std::size_t index = 0;
  friend bool operator==(const RowTarget&, const RowTarget&) = default;
};

struct ListRow {
  std::vector<term::Line> lines;
  RowTarget target;
};

struct LabelledValue {
  std::string_view label;
  std::string value;
};

// "label: value" wrapped to width - 2; "(omitted)" for an empty value.
std::vector<ListRow> field_rows(const std::vector<LabelledValue>& fields, std::size_t start, std::size_t width);
// As field_rows with "Default / not entered"; indexes count from start + 1.
std::vector<ListRow> setting_rows(const std::vector<LabelledValue>& settings, std::size_t start, std::size_t width);
// "label: value▏" of the node form; field 5 is always the output parent.
std::vector<std::string> form_field_rows(const std::vector<LabelledValue>& fields, std::size_t first_number,
                                         std::size_t focused, bool editing);
// What a node list row shows of a saved profile.
struct NodeListEntry {
  std::string_view id;
  std::string_view name;
  std::string_view host;
};
// "● name  host" for the active profile, "  name  host" for the others.
std::vector<std::string> node_list_rows(std::span<const NodeListEntry> profiles,
                                        const std::optional<std::string>& active_id);
// The same for any profile record with an id, a name and a host, in order.
template <class Profile>
std::vector<std::string> node_list_rows(const std::vector<Profile>& profiles,
                                        const std::optional<std::string>& active_id) {
  std::vector<NodeListEntry> entries;
  entries.reserve(profiles.size());
  for (const Profile& p : profiles) entries.push_back({p.id, p.name, p.host});
  return node_list_rows(std::span<const NodeListEntry>(entries), active_id);
}
std::vector<std::string> node_job_rows(const std::vector<json::Value>& jobs);

// The research browser's rows: `label` gives the browser's label of (level,
// index). A row wider than `width` columns (0: no limit) ends in "…".
struct ResearchEntry {
  std::uint8_t level = 0;
  std::size_t index = 0;
};
std::vector<ListRow> research_rows(const std::vector<ResearchEntry>& entries,
                                   const std::vector<ResearchEntry>& current_path, std::size_t start,
                                   const std::function<std::string(std::uint8_t, std::size_t)>& label,
                                   std::size_t width = 0);

// The entries of a folder that can be opened: folders, and files ending in
// .toml, .json or .zip (any ASCII case), in listing order.
std::vector<std::filesystem::path> openable_folder_entries(const std::filesystem::path& folder);
// True when the name has one of those extensions.
bool openable_file_name(std::string_view name);
std::vector<ListRow> folder_browser_rows(const std::vector<std::filesystem::path>& entries,
                                         const std::filesystem::path& folder, std::size_t start);
std::vector<std::string> folder_entry_labels(const std::vector<std::filesystem::path>& paths);
std::vector<ListRow> path_rows(const std::vector<std::filesystem::path>& paths, std::size_t start, std::size_t width);

std::vector<ListRow> text_rows(const std::vector<std::string>& texts, std::size_t start);
std::vector<term::Text> clean_text_items(const std::vector<std::string>& texts);
std::vector<ListRow> line_group_rows(const std::vector<std::vector<std::string>>& groups, std::size_t start);
std::vector<term::Text> titled_list_items(const std::vector<std::pair<std::string, std::string>>& items,
                                          bool show_descriptions);
// Labels of the run keys; on a saved node target each becomes its node text.
std::vector<term::Line> key_hint_labels(const std::vector<std::pair<std::string, std::uint8_t>>& labels,
                                        bool node_target);

// Numbered configuration lines, coloured by the first visible character; the
// editor's lines (code points) or the text's lines (UTF-8).
std::vector<term::Line> config_text_rows(const std::vector<std::string>& lines, std::size_t first, std::size_t count,
                                         std::size_t cursor_line, std::size_t column_offset, std::size_t width);
std::vector<term::Line> config_text_rows(std::span<const std::u32string> lines, std::size_t first, std::size_t count,
                                         std::size_t cursor_line, std::size_t column_offset, std::size_t width);

}  // namespace tessor_tui::main

#include "tessor_tui/main/rows/rows.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "fmt/format.h"
#include "tessor_tui/editor/text_editor.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {
namespace {

std::vector<ListRow> labelled_rows(const std::vector<LabelledValue>& items, std::size_t first_index, RowKind kind,
                                   std::string_view missing, std::size_t width) {
  std::vector<ListRow> rows;
  rows.reserve(items.size());
  const std::size_t wrap = width < 2 ? 0 : width - 2;
  for (std::size_t p = 0; p < items.size(); ++p) {
    const std::string value = strip_control_chars(items[p].value.empty() ? missing : items[p].value);
    ListRow row{{}, {kind, first_index + p}};
    for (std::string& piece : wrap_text(fmt::format("{}: {}", items[p].label, value), wrap)) {
      row.lines.emplace_back(std::move(piece));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string file_name_text(const std::filesystem::path& path) { return base::utf8::lossy(path.filename().native()); }

bool names_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The text's lines without their breaks, as spans of one display line.
term::Line joined_line(std::string_view text, term::Style style = {}) {
  term::Line line;
  const term::Text split(text);
  for (const term::Line& part : split.lines) {
    for (const term::Span& span : part.spans) line.spans.emplace_back(span.content, style);
  }
  return line;
}

}  // namespace

std::vector<ListRow> field_rows(const std::vector<LabelledValue>& fields, std::size_t start, std::size_t width) {
  return labelled_rows(fields, start, RowKind::FieldRow, "(omitted)", width);
}

std::vector<ListRow> setting_rows(const std::vector<LabelledValue>& settings, std::size_t start, std::size_t width) {
  return labelled_rows(settings, start + 1, RowKind::SettingRow, "Default / not entered", width);
}

std::vector<std::string> form_field_rows(const std::vector<LabelledValue>& fields, std::size_t first_number,
                                         std::size_t focused, bool editing) {
  std::vector<std::string> rows;
  rows.reserve(fields.size());
  for (std::size_t p = 0; p < fields.size(); ++p) {
    const std::size_t number = first_number + p;
    const std::string_view label = number == 5 ? "Output parent on node (optional)" : fields[p].label;
    const std::string_view value = fields[p].value.empty() ? std::string_view("(empty)") : fields[p].value;
    rows.push_back(fmt::format("{}: {}{}", label, value, number == focused && editing ? " \u258f" : ""));
  }
  return rows;
}

std::vector<std::string> node_list_rows(std::span<const NodeListEntry> profiles,
                                        const std::optional<std::string>& active_id) {
  std::vector<std::string> rows;
  rows.reserve(profiles.size());
  for (const NodeListEntry& profile : profiles) {
    const bool active = active_id && *active_id == profile.id;
    rows.push_back(fmt::format("{}{}  {}", active ? "\u25cf " : "  ", strip_control_chars(profile.name),
                               strip_control_chars(profile.host)));
  }
  return rows;
}

std::vector<std::string> node_job_rows(const std::vector<json::Value>& jobs) {
  const auto member_text = [](const json::Value& job, std::string_view key) {
    const json::Value* value = job.as_object() != nullptr ? job.find(key) : nullptr;
    const std::string* text = value != nullptr ? value->as_string() : nullptr;
    return text != nullptr ? strip_control_chars(*text) : std::string();
  };
  std::vector<std::string> rows;
  rows.reserve(jobs.size());
  for (const json::Value& job : jobs) {
    std::string state = member_text(job, "state");
    const std::size_t columns = term::unicode::text_width(state);
    if (columns < 12) state.append(12 - columns, ' ');
    rows.push_back(fmt::format("{} {}", state, member_text(job, "id")));
  }
  return rows;
}

std::vector<ListRow> research_rows(const std::vector<ResearchEntry>& entries,
                                   const std::vector<ResearchEntry>& current_path, std::size_t start,
                                   const std::function<std::string(std::uint8_t, std::size_t)>& label,
                                   std::size_t width) {
  std::vector<ListRow> rows;
  rows.reserve(entries.size());
  const bool shortcut = !current_path.empty() && current_path.back().level <= 1;
  for (std::size_t p = 0; p < entries.size(); ++p) {
    const ResearchEntry& entry = entries[p];
    std::string text = label ? label(entry.level, entry.index) : std::string();
    if (entry.level == 3 && shortcut) text = fmt::format("Recommended shortcut: {}", text);
    if (width > 0) text = clip_with_ellipsis(text, width);
    const RowTarget target = entry.level == 0 && current_path.empty() ? RowTarget{RowKind::ResearchFamily, entry.index}
                                                                      : RowTarget{RowKind::ResearchRow, start + p};
    rows.push_back({{term::Line(std::move(text))}, target});
  }
  return rows;
}

bool openable_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "toml" || extension == "json" || extension == "zip";
}

std::vector<std::filesystem::path> openable_folder_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    const bool folder_entry = it->is_directory(type_error);
    if (type_error) continue;
    if (folder_entry || openable_file_name(file_name_text(it->path()))) entries.push_back(it->path());
  }
  return entries;
}

std::vector<ListRow> folder_browser_rows(const std::vector<std::filesystem::path>& entries,
                                         const std::filesystem::path& folder, std::size_t start) {
  const std::filesystem::path parent = folder.has_parent_path() ? folder.parent_path() : folder;
  std::vector<ListRow> rows;
  rows.reserve(entries.size());
  for (std::size_t p = 0; p < entries.size(); ++p) {
    const std::filesystem::path& path = entries[p];
    const bool up = path.native() == parent.native() || std::ranges::equal(path, parent);
    const std::string name = up ? std::string("..") : file_name_text(path);
    rows.push_back(
        {{term::Line(fmt::format("{} {}", names_folder(path) ? "+" : " ", name))}, {RowKind::PathRow, start + p}});
  }
  return rows;
}

std::vector<std::string> folder_entry_labels(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> labels;
  labels.reserve(paths.size());
  for (const std::filesystem::path& path : paths) {
    labels.push_back(fmt::format("{}{}", names_folder(path) ? "[folder] " : "", file_name_text(path)));
  }
  return labels;
}

std::vector<ListRow> path_rows(const std::vector<std::filesystem::path>& paths, std::size_t start, std::size_t width) {
  std::vector<ListRow> rows;
  rows.reserve(paths.size());
  const std::size_t columns = width < 4 ? 0 : width - 4;
  for (std::size_t p = 0; p < paths.size(); ++p) {
    rows.push_back(
        {{term::Line(one_line_preview(base::fs::display_path(paths[p]), columns))}, {RowKind::PathRow, start + p}});
  }
  return rows;
}

std::vector<ListRow> text_rows(const std::vector<std::string>& texts, std::size_t start) {
  std::vector<ListRow> rows;
  rows.reserve(texts.size());
  for (std::size_t p = 0; p < texts.size(); ++p)
    rows.push_back({{joined_line(texts[p])}, {RowKind::TextRow, start + p}});
  return rows;
}

std::vector<term::Text> clean_text_items(const std::vector<std::string>& texts) {
  std::vector<term::Text> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.emplace_back(strip_control_chars(text));
  return items;
}

std::vector<ListRow> line_group_rows(const std::vector<std::vector<std::string>>& groups, std::size_t start) {
  std::vector<ListRow> rows;
  rows.reserve(groups.size());
  for (std::size_t p = 0; p < groups.size(); ++p) {
    ListRow row{{}, {RowKind::LineGroupRow, start + p}};
    for (std::size_t i = 0; i < groups[p].size(); ++i) {
      const term::Style style = i == 0 ? term::Style{} : i == 1 ? term::fg(palette::kMuted) : term::fg(palette::kAmber);
      row.lines.emplace_back(groups[p][i], style);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<term::Text> titled_list_items(const std::vector<std::pair<std::string, std::string>>& items,
                                          bool show_descriptions) {
  std::vector<term::Text> out;
  out.reserve(items.size());
  for (const auto& [title, description] : items) {
    std::vector<term::Line> lines{joined_line(title, term::fg(palette::kGreen).add_modifier(term::modifier::kBold))};
    if (show_descriptions) lines.push_back(joined_line(description, term::fg(palette::kMuted)));
    out.emplace_back(std::move(lines));
  }
  return out;
}

std::vector<term::Line> key_hint_labels(const std::vector<std::pair<std::string, std::uint8_t>>& labels,
                                        bool node_target) {
  static constexpr std::array<std::string_view, 5> kNodeTexts{
      "F5  Connect to node", "F6  Review start on node", "F7  Review start on node",
      "F8  Review prepared start on node", "F10 Check local installation"};
  std::vector<term::Line> lines;
  lines.reserve(labels.size());
  for (const auto& [label, number] : labels) {
    lines.emplace_back(node_target && number < kNodeTexts.size() ? std::string(kNodeTexts[number]) : label);
  }
  return lines;
}

namespace {

// One numbered configuration line: the visible part from the column offset
// (the editor's own slice by display width), coloured by its first
// character before cleaning.
term::Line config_text_row(std::u32string_view text, std::size_t i, std::size_t cursor_line, std::size_t column_offset,
                           std::size_t width) {
  const std::u32string visible = editor::editor_visible_slice(text, column_offset, width);
  const term::Color colour = visible.starts_with(U'#')   ? palette::kMuted
                             : visible.starts_with(U'[') ? palette::kIntro
                                                         : palette::kPanelText;
  const std::string shown = base::utf8::encode(visible);
  term::Line line(std::vector<term::Span>{term::Span(fmt::format("{:>5}  ", i + 1), term::fg(palette::kMuted)),
                                          term::Span(strip_control_chars(shown), term::fg(colour))});
  line.style = term::Style{}.with_bg(i == cursor_line ? palette::kHeaderGround : palette::kPanelGround);
  return line;
}

}  // namespace

std::vector<term::Line> config_text_rows(const std::vector<std::string>& lines, std::size_t first, std::size_t count,
                                         std::size_t cursor_line, std::size_t column_offset, std::size_t width) {
  std::vector<term::Line> rows;
  const std::size_t end = first < lines.size() ? first + std::min(count, lines.size() - first) : first;
  rows.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) {
    rows.push_back(config_text_row(base::utf8::decode(lines[i]), i, cursor_line, column_offset, width));
  }
  return rows;
}

std::vector<term::Line> config_text_rows(std::span<const std::u32string> lines, std::size_t first, std::size_t count,
                                         std::size_t cursor_line, std::size_t column_offset, std::size_t width) {
  std::vector<term::Line> rows;
  const std::size_t end = first < lines.size() ? first + std::min(count, lines.size() - first) : first;
  rows.reserve(end - first);
  for (std::size_t i = first; i < end; ++i)
    rows.push_back(config_text_row(lines[i], i, cursor_line, column_offset, width));
  return rows;
}

}  // namespace tessor_tui::main

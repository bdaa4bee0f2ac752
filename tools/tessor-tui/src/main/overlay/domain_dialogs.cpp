// Content and buttons of the domain dialogs (the domain list, a domain's
// settings, a domain form, the removal confirmation) and of the ERA5
// provider chooser.
#include "domain_dialogs.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "tessor_tui/domains/forms.hpp"
#include "tessor_tui/domains/nests.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/panels/panel_rows.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

namespace {

using term::Key;
using term::KeyCode;

ClickData key_press(KeyCode code) { return ClickData::press(Key::of(code)); }
ClickData char_press(char32_t c) { return ClickData::press(Key::character(c)); }

// Wrapped at the area width without trimming leading blanks.
void draw_paragraph(term::Buffer& buf, term::Rect area, std::string text, std::uint16_t scroll = 0) {
  term::Paragraph p{term::Text(std::move(text))};
  p.wrap = term::Wrap{false};
  p.scroll_y = scroll;
  p.render(area, buf);
}

ListEntry list_entry(std::string text, ClickData click) { return ListEntry{term::Text(std::move(text)), click}; }

constexpr std::array<const char*, 6> kDomainSettingsRows{"Edit grid",     "Add child",  "Storm tracking",
                                                         "Start trigger", "Retirement", "Re-arm"};

}  // namespace

std::expected<std::vector<std::string>, std::string> domain_dialog_rows(const ControllerApp& app) {
  const auto text = draft_text(app);
  if (!text) return std::vector<std::string>{};
  return domains::open_domain_editor(*text);
}

void draw_domains_dialog(term::Buffer& buf, ControllerApp& app, const overlay::Domains& o, term::Rect content,
                         term::Rect buttons) {
  const auto parts = term::split_rows(content, {term::Constraint::length(2), term::Constraint::min(1)});
  const auto rows = domain_dialog_rows(app);
  const std::size_t domain_count = rows ? rows->size() : 0;
  draw_paragraph(buf, parts[0], rows ? std::string("Select a domain. Changes stay in your draft.") : rows.error());
  // The domains' labels, then the two start actions.
  std::vector<std::string> texts;
  if (rows) {
    for (const std::string& row : *rows) texts.push_back(strip_control_chars(row));
  }
  texts.emplace_back("New forecast with nested grids");
  texts.emplace_back("Downscale an archived forecast (offline child)");
  std::vector<ListEntry> entries;
  for (ListRow& row : domain_panel_rows(texts, domain_count)) {
    const std::uint8_t kind =
        row.target.kind == RowKind::DomainRow ? click_kind::kDomainRow : click_kind::kListEnter;
    entries.push_back(ListEntry{term::Text(std::move(row.lines)), ClickData::of(kind, row.target.index)});
  }
  draw_clickable_list(buf, app.click_targets, parts[1], std::move(entries), o.row);

  std::vector<ActionButton> b{{"Back", key_press(KeyCode::Esc)}};
  if (o.row < domain_count) {
    b.push_back({"Edit (Enter)", key_press(KeyCode::Enter)});
    b.push_back({"Add child (A)", char_press(U'a')});
    b.push_back({"Remove (Del)", key_press(KeyCode::Delete)});
    b.push_back({"Advanced (M)", char_press(U'm')});
  } else if (o.row < domain_count + 2) {
    b.push_back({"Open (Enter)", key_press(KeyCode::Enter)});
  }
  draw_action_buttons(buf, app.click_targets, buttons, b);
}

void draw_domain_settings_dialog(term::Buffer& buf, ControllerApp& app, const overlay::DomainSettings& o,
                                 term::Rect content, term::Rect buttons) {
  const auto parts = term::split_rows(content, {term::Constraint::length(3), term::Constraint::min(1)});
  auto rows = domain_dialog_rows(app);
  std::string line;
  if (rows) line = take_line(std::move(*rows), o.domain).value_or(std::string());
  draw_paragraph(buf, parts[0], strip_control_chars(line));
  std::vector<ListEntry> entries;
  for (std::size_t i = 0; i < kDomainSettingsRows.size(); ++i) {
    entries.push_back(list_entry(kDomainSettingsRows[i], ClickData::of(click_kind::kListEnter, i)));
  }
  draw_clickable_list(buf, app.click_targets, parts[1], std::move(entries), o.row);
  draw_action_buttons(buf, app.click_targets, buttons,
                      {{"Domains", key_press(KeyCode::Esc)}, {"Edit (Enter)", key_press(KeyCode::Enter)}});
}

bool is_disabled_policy_row(const domains::NestField& row) {
  return row.label == "Policy enabled" && row.text == "false";
}

void draw_domain_form_dialog(term::Buffer& buf, ControllerApp& app, const overlay::DomainForm& o, term::Rect content,
                             term::Rect buttons) {
  const domains::NestForm& form = o.form;
  if (o.editing) {
    const auto parts = term::split_rows(content, {term::Constraint::min(2), term::Constraint::length(2)});
    if (o.field < form.fields.size()) {
      const domains::NestField& row = form.fields[o.field];
      draw_paragraph(buf, parts[0],
                     fmt::format("{}\n> {}\n\n{}\n\nEnter keeps this field. Ctrl+U clears.", row.label,
                                 strip_control_chars(row.text), row.help));
      if (row.kind == domains::NestFieldKind::Choice) {
        std::vector<ActionButton> choices;
        for (std::size_t i = 0; i < row.options.size(); ++i) {
          choices.push_back({row.options[i], ClickData::of(click_kind::kChoice, i)});
        }
        draw_action_buttons(buf, app.click_targets, parts[1], choices);
      }
    }
    draw_action_buttons(buf, app.click_targets, buttons,
                        {{"Back to fields", key_press(KeyCode::Esc)},
                         {"Keep field (Enter)", key_press(KeyCode::Enter)},
                         {"Next field", key_press(KeyCode::Tab)}});
    return;
  }
  const auto parts = term::split_rows(content, {term::Constraint::length(3), term::Constraint::min(1)});
  std::string top;
  if (!form.fields.empty() && is_disabled_policy_row(form.fields.front())) {
    top = "F2 removes this policy and its advanced settings. Esc cancels.";
  } else if (auto problem = domains::validate_domain_tracking(form)) {
    top = std::move(*problem);
  } else {
    top = form.hint;
  }
  draw_paragraph(buf, parts[0], std::move(top));
  std::vector<LabelledValue> fields;
  fields.reserve(form.fields.size());
  for (const domains::NestField& row : form.fields) fields.push_back({row.label, row.text});
  std::vector<ListEntry> entries;
  for (ListRow& row : field_rows(fields, 0, parts[1].width)) {
    entries.push_back(ListEntry{term::Text(std::move(row.lines)), ClickData::of(click_kind::kFormRow, row.target.index)});
  }
  draw_clickable_list(buf, app.click_targets, parts[1], std::move(entries), form.selected_field);
  draw_action_buttons(buf, app.click_targets, buttons,
                      {{"Cancel", key_press(KeyCode::Esc)},
                       {"Edit field", key_press(KeyCode::Enter)},
                       {"F2 Apply to draft", ClickData::press(Key::function(2))}});
}

void draw_remove_domains_dialog(term::Buffer& buf, ControllerApp& app, overlay::RemoveDomains& o, term::Rect content,
                                term::Rect buttons) {
  std::string text = "Remove these domains from the draft:\n";
  for (const auto& line : o.plan.removed_lines) text += "\n" + strip_control_chars(line);
  if (o.plan.relocation_removed) text += "\n\nAlso remove their relocation settings and scheduled moves.";
  text += "\n\nF2 removes. Esc cancels. Up/Down scrolls.";
  const std::size_t lines = term::Paragraph(term::Text(text)).wrapped(false).line_count(content.width);
  const std::size_t largest = std::min<std::size_t>(lines > content.height ? lines - content.height : 0, 65535);
  o.scroll = static_cast<std::uint16_t>(std::min<std::size_t>(o.scroll, largest));
  draw_paragraph(buf, content, std::move(text), o.scroll);
  draw_action_buttons(
      buf, app.click_targets, buttons,
      {{"Cancel", key_press(KeyCode::Esc)}, {"F2 Remove from draft", ClickData::press(Key::function(2))}});
}

void draw_era5_provider_dialog(term::Buffer& buf, ControllerApp& app, const overlay::Era5Provider& o,
                               term::Rect content, term::Rect buttons) {
  const auto parts = term::split_rows(content, {term::Constraint::length(2), term::Constraint::min(1)});
  term::Paragraph(term::Text("Choose the ERA5 download provider.")).render(parts[0], buf);
  draw_clickable_list(buf, app.click_targets, parts[1],
                      {list_entry("Google ARCO", ClickData::of(click_kind::kListEnter, 0)),
                       list_entry("Copernicus CDS", ClickData::of(click_kind::kListEnter, 1))},
                      o.row);
  draw_action_buttons(buf, app.click_targets, buttons,
                      {{"Cancel", key_press(KeyCode::Esc)},
                       {"Use provider (Enter)", key_press(KeyCode::Enter)},
                       {"CDS key (C)", char_press(U'c')}});
}

}  // namespace tessor_tui::main

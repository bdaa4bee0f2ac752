// The Overview view: the configuration summary (or a compact card on narrow
// terminals), the five next-step actions and the Session panel.
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>

#include "base/fs.hpp"
#include "panel_list.hpp"
#include "base/num.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/text/summary.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/term/widgets/list.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::main {

namespace {

using term::Constraint;

constexpr std::array<const char*, 5> kLocalActions{"F5  Check configuration and resources", "F6  Review launch plan",
                                                   "F7  Prepare and run forecast", "F8  Run existing preparation",
                                                   "F10 Check installation"};

// One single-line item per action in the default style; a saved node shows
// each action's node text.
std::vector<term::ListItem> next_step_items(bool node_active) {
  std::vector<std::pair<std::string, std::uint8_t>> labels;
  for (std::size_t i = 0; i < kLocalActions.size(); ++i)
    labels.emplace_back(kLocalActions[i], static_cast<std::uint8_t>(i));
  std::vector<term::ListItem> items;
  for (term::Line& line : key_hint_labels(labels, node_active))
    items.emplace_back(term::Text(std::vector<term::Line>{std::move(line)}));
  return items;
}

struct SummaryRow {
  const char* label;
  const char* table;
  const char* key;
};

constexpr std::array<SummaryRow, 7> kSummaryRows{{
    {"Name", "experiment", "name"},
    {"Starts", "experiment", "start_time"},
    {"Duration (s)", "experiment", "run_seconds"},
    {"Input source", "fetch", "source"},
    {"Input source", "case_data", "source"},
    {"Vertical levels", "shared", "nz"},
    {"Microphysics", "shared", "mp_physics"},
}};

std::string cds_state_word(const CdsPanel& cds) {
  if (!cds.credential) return cds.busy ? "Loading" : "Unavailable";
  return cds.key_present ? "Configured" : "Not configured";
}

// The plots value of the summary: the selection label, or a hint when the
// settings cannot be read.
std::string plots_summary(const ControllerApp& app) {
  auto settings = app.services.active_plot_settings(app);
  return settings ? plot_selection_label(*settings) : "Settings need review (B)";
}

const toml::Table* root_table(const toml::Document& doc, std::string_view name) {
  const toml::Item* item = doc.root().get(name);
  return item ? item->as_table_like() : nullptr;
}

const toml::ArrayOfTables* domain_tables(const toml::Document& doc) {
  const toml::Item* item = doc.root().get("domain");
  return item ? item->as_array_of_tables() : nullptr;
}

void append_tail_lines(std::vector<term::Line>& lines, const ControllerApp& app) {
  lines.emplace_back("");
  lines.push_back(label_value_line("Outputs [F3]", base::fs::display_path(app.output_dir)));
  lines.push_back(label_value_line("Prepared [F4]", app.prepared_dir.empty()
                                                        ? std::string("Choose only to run existing preparation")
                                                        : base::fs::display_path(app.prepared_dir)));
  lines.push_back(label_value_line(
      "Geography [G]", app.geog_root.empty() ? std::string("CLI default") : base::fs::display_path(app.geog_root)));
  lines.push_back(label_value_line("Python [F9]", base::fs::display_path(app.python)));
}

std::vector<term::Line> wide_summary(const ControllerApp& app) {
  std::vector<term::Line> lines;
  const term::Style intro = term::fg(palette::kIntro);
  if (!app.draft) {
    lines.emplace_back("Start with your experiment", intro.add_modifier(term::modifier::kBold));
    lines.emplace_back("");
    lines.emplace_back("O opens a configuration from disk.");
    lines.emplace_back("Ctrl+O accepts a pasted file path.");
    lines.emplace_back("");
    lines.emplace_back("Review and edit every setting in the TOML.");
    lines.emplace_back("Check it, review the plan, then launch.");
    lines.push_back(label_value_line_str("CDS key", cds_state_word(app.cds)));
    if (app.cds.credential) lines.push_back(cds_file_line(base::fs::display_path(app.cds.credential->key_file)));
    append_tail_lines(lines, app);
    return lines;
  }
  lines.push_back(label_value_line("Configuration", base::fs::display_path(app.draft->path)));
  lines.push_back(label_value_line_str("CDS key", cds_state_word(app.cds)));
  if (app.cds.credential) lines.push_back(cds_file_line(base::fs::display_path(app.cds.credential->key_file)));
  lines.push_back(label_value_line("Plots", plots_summary(app)));
  lines.emplace_back("");
  const std::string text = editor::editor_get_text(app.draft->editor);
  auto doc = toml::parse(text);
  if (!doc) {
    lines.emplace_back("TOML: " + doc.error().message(), term::fg(palette::kAmber));
  } else {
    for (const SummaryRow& row : kSummaryRows) {
      const toml::Table* table = root_table(*doc, row.table);
      if (!table) continue;
      const toml::Item* item = table->get(row.key);
      if (!item || item->is_none()) continue;
      lines.push_back(label_value_line(row.label, config_value_or_question(*table, row.key)));
    }
    if (const auto provider = era5_provider_for_text(text)) {
      const char* value = *provider == "cds"    ? "Copernicus CDS"
                          : *provider == "arco" ? "Google ARCO"
                                                : "Choose provider";
      lines.push_back(label_value_line_str("ERA5 provider [U]", value));
    }
    if (const toml::ArrayOfTables* domains = domain_tables(*doc)) {
      lines.push_back(label_value_line("Domains", std::to_string(domains->size())));
      for (const toml::Table& d : domains->tables()) {
        lines.emplace_back("  d" + config_value_or_dash(d, "grid_id") + "    " + config_value_or_dash(d, "nx") +
                               " \xC3\x97 " + config_value_or_dash(d, "ny") + "    dx " +
                               config_value_or_dash(d, "dx") + " m",
                           term::fg(palette::kMuted));
      }
    }
  }
  lines.emplace_back("");
  lines.emplace_back("D edits domains, tracking and lifecycle; E opens all settings.", intro);
  append_tail_lines(lines, app);
  return lines;
}

std::vector<term::Line> narrow_card(const ControllerApp& app, std::uint16_t width, std::uint16_t height) {
  std::vector<term::Line> lines;
  const term::Style accent_bold = term::fg(palette::kAccent).add_modifier(term::modifier::kBold);
  const term::Style muted = term::fg(palette::kMuted);
  if (!app.draft) {
    lines.emplace_back("Choose a mode to begin", accent_bold);
    lines.emplace_back("N Modes \xC2\xB7 O Open existing \xC2\xB7 C Continue");
    lines.emplace_back("Check settings, review the plan, then launch.", muted);
    return lines;
  }
  const std::string text = editor::editor_get_text(app.draft->editor);
  auto doc = toml::parse(text);
  if (!doc) {
    lines.emplace_back("TOML needs review \xC2\xB7 F opens settings",
                       term::fg_bg(palette::kErrorText, palette::kErrorGround));
    lines.emplace_back("The complete draft remains editable.");
    lines.emplace_back("Plots: " + plots_summary(app));
    return lines;
  }
  const std::string name =
      strip_control_chars(config_table_value(*doc, "experiment", "name").value_or("Forecast draft"));
  std::string start;
  if (auto v = config_table_value(*doc, "fetch", "cycle")) {
    start = truncate_to_width(strip_control_chars(*v), 19);
  } else if (auto s = config_table_value(*doc, "experiment", "start_time")) {
    start = truncate_to_width(strip_control_chars(*s), 19);
  } else {
    start = "start unset";
  }
  std::string duration = "duration unset";
  if (const auto seconds = config_table_number(*doc, "experiment", "run_seconds")) {
    duration = base::num::fixed(*seconds / 3600.0, 1) + " h";
  }
  std::string domains;
  if (const toml::ArrayOfTables* tables = domain_tables(*doc)) {
    domains = "Domains: " + std::to_string(tables->size());
    if (!tables->empty()) {
      const toml::Table& d = (*tables)[0];
      domains += " \xC2\xB7 d" + config_value_or_question(d, "grid_id") + " " + config_value_or_question(d, "nx") +
                 " \xC3\x97 " + config_value_or_question(d, "ny") + " \xC2\xB7 dx " +
                 config_value_or_question(d, "dx") + " m";
    }
  } else {
    domains = "Domains: none defined \xC2\xB7 D opens domains";
  }
  if (height > 3) {
    lines.emplace_back(truncate_to_width(name, width), accent_bold);
    lines.emplace_back("Start: " + start + " \xC2\xB7 " + duration, muted);
  } else {
    const std::size_t used = start.size() + duration.size() + 6;
    const std::size_t budget = width > used ? width - used : 0;
    lines.emplace_back(truncate_to_width(name, budget) + " \xC2\xB7 " + start + " \xC2\xB7 " + duration, accent_bold);
  }
  lines.emplace_back(truncate_to_width(domains, width));
  lines.emplace_back(truncate_to_width("Plots: " + plots_summary(app), width), term::fg(palette::kGreen));
  if (height > 4) {
    std::string input;
    if (const auto provider = era5_provider_for_text(text)) {
      input = *provider == "cds"    ? "ERA5 \xC2\xB7 Copernicus CDS"
              : *provider == "arco" ? "ERA5 \xC2\xB7 Google ARCO"
                                    : "ERA5 \xC2\xB7 choose provider (U)";
    } else if (auto f = config_table_value(*doc, "fetch", "source")) {
      input = strip_control_chars(*f);
    } else if (auto c = config_table_value(*doc, "case_data", "source")) {
      input = strip_control_chars(*c);
    } else {
      input = "not selected";
    }
    lines.emplace_back("Input: " + input + " \xC2\xB7 F Settings \xC2\xB7 D Domains \xC2\xB7 B Plots", muted);
  }
  return lines;
}

std::string session_text(const ControllerApp& app) {
  if (!app.local_command) {
    if (!app.failure_details) {
      return "No command is running.\n\nCheck and Plan use the same validation and routing as the CLI.\n\nRun starts "
             "preparation and the forecast with your saved settings.\n\nF1: keys and help";
    }
    return "FAILED to start\n\n" + app.failure_details->text + "\n\nCtrl+L opens details.";
  }
  const LocalCommand& c = *app.local_command;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(app.services.now() - c.started).count();
  return "Command: " + c.action + "\nElapsed: " + std::to_string(std::max<long long>(elapsed, 0)) + " s\n\n" +
         (c.finished ? "Exited with " + std::to_string(c.exit_code) : std::string("Running")) +
         "\n\nL shows recent output. Ctrl+L opens details." + (c.finished ? "" : " X stops this run.") +
         "\nSaved log: " + base::fs::display_path(c.job_dir / "job.log");
}

}  // namespace

void draw_overview(term::Frame& frame, ControllerApp& app, term::Rect body, std::uint16_t frame_width) {
  term::Buffer& buf = frame.buffer();
  const bool narrow = frame_width < 100;
  term::Rect summary_area, actions_area;
  if (narrow) {
    const auto r = term::split_rows(body, {Constraint::min(3), Constraint::length(7)});
    summary_area = r[0];
    actions_area = r[1];
  } else {
    const auto c = term::split_columns(body, {Constraint::percentage(58), Constraint::min(0)});
    summary_area = c[0];
    actions_area = c[1];
  }
  if (narrow) {
    term::Paragraph card{term::Text(narrow_card(app, summary_area.width, summary_area.height))};
    card.style = term::fg_bg(palette::kPanelText, palette::kPanelGround);
    card.render(summary_area, buf);
  } else {
    term::Paragraph p{term::Text(wide_summary(app))};
    p.block = panel_block(" Configuration ");
    p.wrap = term::Wrap{false};
    p.render(summary_area, buf);
  }

  term::Rect list_area = actions_area;
  term::Rect session_area{};
  if (!narrow) {
    const auto r = term::split_rows(actions_area, {Constraint::length(9), Constraint::min(3)});
    list_area = r[0];
    session_area = r[1];
  }
  const bool node = node_target_active(app);
  draw_panel_list(buf, app, list_area, next_step_items(node), " Next step \xC2\xB7 Enter selects ", "\xE2\x80\xBA ",
                  click_kind::kOverviewAction);
  // A rule over the list's top border, between its corners, covers the
  // title; the visual-workspace button stands on it.
  if (list_area.width >= 2 && list_area.height >= 1) {
    std::string rule;
    for (int i = 0; i < list_area.width - 2; ++i) rule += "\xE2\x94\x80";
    buf.set_string(term::saturating_add(list_area.x, 1), list_area.y, rule,
                   term::fg_bg(palette::kRule, palette::kPanelGround));
    draw_action_buttons(buf, app.click_targets,
                        term::Rect{term::saturating_add(list_area.x, 1), list_area.y,
                                   static_cast<std::uint16_t>(list_area.width - 2), 1},
                        {ActionButton{"Open visual workspace", ClickData::of(click_kind::kOpenWorkspace)}});
  }

  if (!narrow) {
    term::Paragraph s{term::Text(session_text(app))};
    s.block = panel_block(" Session ");
    s.wrap = term::Wrap{false};
    s.render(session_area, buf);
  }
}

}  // namespace tessor_tui::main

// The open overlay over the main screen: overlays with drawers of their own,
// and the framed dialog (geometry, title, status line, content and buttons)
// for the rest. The help, the stop and quit confirmations and the command
// details are drawn here; the other dialogs' content comes from the areas
// that own them.
#include <algorithm>
#include <array>

#include "base/fs.hpp"
#include "domain_dialogs.hpp"
#include "tessor_tui/calendar/calendar.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "tessor_tui/guide/guide.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

namespace {

// The second part of the setup guide's title: "Edit setting" while one
// setting is edited from the review, else the question's place in the walk
// ("Essential 1/5", "Question 2/3").
std::string guide_question_title(const overlay::Guide& g) {
  return g.single_setting ? std::string("Edit setting") : guide::guide_step_counter(g.guide);
}

using term::Key;
using term::KeyCode;

constexpr std::array<const char*, 30> kHelpLines{
    "Click tabs, settings, actions and buttons.",
    "K Cases: browse built-in historical cases, choose source and tier",
    "Drop a TOML or catalog file to open it; several files open a chooser",
    "W Research: choose a weather question and configuration",
    "I Scenario: review initial-state warm bubbles",
    "H Home   V Overview   D/Ctrl+D Domains   F/E Settings   L Logs",
    "B / Ctrl+P Plots: presets, searchable selection and preferences",
    "R / Ctrl+R Nodes: SSH profiles, remote jobs, logs, stop and resume",
    "Click status or Ctrl+L for error details and log actions.",
    "G / Ctrl+G Geography (F11 is often terminal fullscreen)",
    "O Open configuration   Ctrl+O Paste path",
    "Ctrl+S Save   F12 Save As",
    "Ctrl+Z Undo   Ctrl+Y Redo   Ctrl+U Discard draft (in Settings)",
    "Ctrl+Q Quit anywhere; Ctrl+C reviews stopping a local command.",
    "F1 / ? opens help over a form; Esc returns to your answers.",
    "After memory refusal: Ctrl+F Fit domain; Ctrl+T Tile streaming.",
    "In domain forms: F2 applies changes to the draft.",
    "U ERA5 provider: Google ARCO or Copernicus CDS (ERA5 inputs only).",
    "F5 Check   F6 Plan   F7 Review and run",
    "F3 Output folder   F4 Prepared folder   F8 Run prepared",
    "F9 Python   F10 Installation check",
    "In forms: Enter next, Shift+Tab previous, Ctrl+A all settings.",
    "Type or paste a value; Ctrl+U clears it. Long values show the end.",
    "In settings review: Ctrl+N next, Enter edit selected row.",
    "While editing TOML, letters remain text. Click a tab or Esc to leave.",
    "Read-only captures: --snapshot FILE.html --snapshot-screen SCREEN",
    "SCREEN includes modes, mode:ID, research:ID, guide and help.",
    "Scenario capture needs --config. Set --snapshot-width and --snapshot-height.",
    "Help: Up/Down or wheel scroll; PgUp/PgDn page; Home/End jump.",
    "Esc closes help. Editing or opening a configuration starts no command.",
};

ClickData press(Key k) { return ClickData::press(k); }

std::string dialog_title(const ControllerApp& app, const ControllerOverlay& o) {
  switch (overlay_kind(o)) {
    case OverlayKind::CommandDetails:
      return "Command / error details";
    case OverlayKind::Domains:
      return "Domains";
    case OverlayKind::PlotsDialog: {
      static constexpr std::array<const char*, 4> kPages{"choose a preset or customize", "search and select products",
                                                         "advanced selector list", "review every selected product"};
      const auto page = static_cast<std::size_t>(std::get<overlay::PlotsDialog>(o).dialog.mode);
      return std::string("Plots - ") + kPages[std::min<std::size_t>(page, 3)];
    }
    case OverlayKind::DomainSettings:
      return "Domain settings";
    case OverlayKind::DomainForm:
      return std::get<overlay::DomainForm>(o).form.title;
    case OverlayKind::RemoveDomains:
      return std::get<overlay::RemoveDomains>(o).plan.title;
    case OverlayKind::Era5Provider:
      return "ERA5 provider";
    case OverlayKind::CdsKey:
      return "Copernicus CDS key";
    case OverlayKind::OpenOrContinue:
      return std::get<overlay::OpenOrContinue>(o).continuing ? "Continue forecast" : "Open existing";
    case OverlayKind::SetupGuide: {
      const auto& g = std::get<overlay::Guide>(o);
      return guide::guide_start_label(g.guide, guide_catalog(app)) + " - " + guide_question_title(g);
    }
    case OverlayKind::DateCalendar:
      return "Choose source date and cycle - UTC";
    case OverlayKind::CaseBrowser:
      return "Cases - catalog, source and configuration";
    case OverlayKind::GuideReview:
      return guide::guide_start_label(std::get<overlay::GuideReview>(o).guide, guide_catalog(app)) +
             " - review settings";
    case OverlayKind::CommandReview:
      return "Review before starting (Up/Down to scroll)";
    case OverlayKind::PathPrompt: {
      const std::string& label = std::get<overlay::PathPrompt>(o).label;
      return label == "Configuration path" ? "Configuration or catalog path" : label;
    }
    case OverlayKind::FileBrowser:
      return "Open - " + base::fs::display_path(std::get<overlay::FileBrowser>(o).folder);
    case OverlayKind::DroppedFiles:
      return "Choose a dropped file to open";
    case OverlayKind::StopRun:
      return "Stop this run?";
    case OverlayKind::QuitConfirm:
      return "Close workspace?";
    case OverlayKind::Help:
      return "Tessor help";
    default:
      break;
  }
  (void)app;
  return {};
}

void paragraph(term::Buffer& buf, term::Rect area, std::string text, term::Style style = {}) {
  term::Paragraph p{term::Text(std::move(text))};
  p.style = style;
  p.wrap = term::Wrap{false};
  p.render(area, buf);
}

void draw_quit_confirm(term::Buffer& buf, ControllerApp& app, term::Rect content, term::Rect buttons) {
  std::string lead;
  const char* third = "Y Close TUI";
  if (app.quit_when_stopped) {
    lead =
        "Stopping the local command. Closing after worker termination is confirmed. Stay cancels closing; it does "
        "not undo the stop request.\n\n";
    third = "Y Force stop and quit";
  } else if (local_command_running(app)) {
    lead =
        "Closing stops this local command and its workers. The workspace waits for termination; partial outputs "
        "and saved checkpoints are kept.\n\n";
    third = "Y Stop and quit";
  }
  const char* question = app.draft && app.draft->dirty() ? "Unsaved editor changes will be discarded when you close."
                                                         : "Close the terminal workspace?";
  paragraph(buf, content, lead + question);
  draw_action_buttons(buf, app.click_targets, buttons,
                      {{"N Stay", press(Key::character(U'n'))},
                       {"S Save draft", press(Key::character(U's'))},
                       {third, press(Key::character(U'y'))}});
}

void draw_help(term::Buffer& buf, ControllerApp& app, overlay::Help& help, term::Rect content, term::Rect buttons) {
  term::Paragraph p{term::Text(help_overlay_text())};
  p.wrap = term::Wrap{false};
  p.scroll_y = help.scroll;
  p.render(content, buf);
  draw_action_buttons(buf, app.click_targets, buttons,
                      {{"Close help", press(Key::of(KeyCode::Esc))},
                       {"PgUp", press(Key::of(KeyCode::PageUp))},
                       {"PgDn", press(Key::of(KeyCode::PageDown))},
                       {"Home", press(Key::of(KeyCode::Home))},
                       {"End", press(Key::of(KeyCode::End))}});
}

void draw_details(term::Buffer& buf, ControllerApp& app, overlay::CommandDetails& details, term::Rect content,
                  term::Rect buttons) {
  const auto lines = wrap_text(details.text, content.width);
  const std::uint64_t largest = lines.size() > content.height ? lines.size() - content.height : 0;
  details.scroll = std::min(details.scroll, largest);
  term::Text shown;
  for (std::size_t i = static_cast<std::size_t>(details.scroll);
       i < lines.size() && shown.lines.size() < content.height; ++i) {
    shown.lines.emplace_back(lines[i]);
  }
  term::Paragraph(std::move(shown)).render(content, buf);
  std::vector<ActionButton> b{{"C Copy details", press(Key::character(U'c'))}};
  if (local_command_log_path(app)) {
    b.push_back({"Y Copy log", press(Key::character(U'y'))});
    b.push_back({"L View log", press(Key::character(U'l'))});
  }
  b.push_back({"Close", press(Key::of(KeyCode::Esc))});
  b.push_back({"Up", press(Key::of(KeyCode::PageUp))});
  b.push_back({"Down", press(Key::of(KeyCode::PageDown))});
  b.push_back({"End", press(Key::of(KeyCode::End))});
  if (fit_recovery_offered(app)) {
    b.push_back({"Ctrl+F Fit domain", ClickData::of(click_kind::kFitDomain)});
    b.push_back({"Ctrl+T Tile streaming", ClickData::of(click_kind::kTileStreaming)});
  }
  draw_action_buttons(buf, app.click_targets, buttons, b);
}

}  // namespace

std::string help_overlay_text() {
  std::string t;
  for (std::size_t i = 0; i < kHelpLines.size(); ++i) {
    if (i > 0) t += '\n';
    t += kHelpLines[i];
  }
  return t;
}

bool fit_recovery_offered(const ControllerApp& app) {
  const bool failed =
      app.failure_details || (app.local_command && app.local_command->finished && app.local_command->exit_code != 0 &&
                              app.local_command->exit_code != 130 && !app.local_command->stop_requested);
  return failed && app.draft && app.memory_refusal && same_path(app.memory_refusal->path, app.draft->path);
}

void draw_overlay(term::Frame& frame, ControllerApp& app, term::Rect area) {
  if (!app.overlay) return;
  app.click_targets.clear();
  term::Buffer& buf = frame.buffer();
  ControllerOverlay& o = *app.overlay;
  const term::Rect body{area.x, term::saturating_add(area.y, 3),
                        static_cast<std::uint16_t>(std::min<unsigned>(area.width, 0xFFFFu - area.x)),
                        static_cast<std::uint16_t>(std::min<unsigned>(area.height >= 3 ? area.height - 3u : 0u,
                                                                      0xFFFCu - std::min<unsigned>(area.y, 0xFFFCu)))};
  const OverlayKind kind = overlay_kind(o);
  if (kind == OverlayKind::ScenarioEditor || kind == OverlayKind::ModeBrowser) {
    app.services.draw_own_overlay(app, frame, body);
    return;
  }
  if (kind == OverlayKind::Nodes) {
    app.services.draw_node_jobs(app, frame, body);
    return;
  }
  if (body.empty()) return;
  term::Clear{}.render(body, buf);
  paint_backdrop_gradient(buf, body);

  term::Rect dialog;
  if (kind == OverlayKind::DateCalendar && area.height < 24) {
    dialog = body;
  } else {
    const auto width = static_cast<std::uint16_t>(std::min(body.width >= 2 ? body.width - 2 : 0, 100));
    const auto height = static_cast<std::uint16_t>(body.height >= 2 ? body.height - 2 : 0);
    dialog = term::Rect{static_cast<std::uint16_t>(body.x + (body.width - width) / 2),
                        static_cast<std::uint16_t>(body.y + (body.height - height) / 2), width, height};
  }
  term::Block block = panel_block(dialog_title(app, o));
  block.border_style = term::fg(palette::kAccent);
  block.render(dialog, buf);
  const term::Rect inner = block.inner(dialog);

  auto* details = std::get_if<overlay::CommandDetails>(&o);
  std::uint16_t status_rows = 2;
  if (kind == OverlayKind::DateCalendar && inner.height < 17) status_rows = 1;
  if (details && details->notice) {
    status_rows =
        static_cast<std::uint16_t>(std::clamp<std::size_t>(wrap_text(*details->notice, inner.width).size(), 2, 4));
  }
  const std::uint16_t button_rows = details && fit_recovery_offered(app) ? 3 : 2;
  const auto parts = term::split_rows(
      inner, {term::Constraint::min(3), term::Constraint::length(status_rows), term::Constraint::length(button_rows)});
  const term::Rect content = parts[0];

  std::string status;
  bool error_colours = false;
  if (auto* help = std::get_if<overlay::Help>(&o)) {
    help->page_height = std::max<std::uint16_t>(content.height, 1);
    term::Paragraph help_text{term::Text(help_overlay_text())};
    help_text.wrap = term::Wrap{false};
    const std::size_t wrapped = help_text.line_count(content.width);
    const std::size_t max_scroll = wrapped > content.height ? wrapped - content.height : 0;
    help->max_scroll = static_cast<std::uint16_t>(std::min<std::size_t>(max_scroll, 0xFFFF));
    help->scroll = std::min(help->scroll, help->max_scroll);
    status = "Up/Down or wheel \xC2\xB7 PgUp/PgDn \xC2\xB7 Home/End \xC2\xB7 Esc closes\nScroll " +
             std::to_string(help->scroll) + " / " + std::to_string(help->max_scroll);
  } else if (details) {
    status = details->notice ? *details->notice : scroll_hint_text();
    error_colours = true;
  } else if (auto* plots = std::get_if<overlay::PlotsDialog>(&o)) {
    status = strip_control_chars(plotsettings::plots_dialog_message_line(plots->dialog, app.product_catalog));
    // A refusal of the dialog (its message in place of its page's hint).
    error_colours = app.services.plots_dialog_has_message(plots->dialog);
  } else if (auto* cal = std::get_if<overlay::DateCalendar>(&o);
             cal && cal->calendar.calendar && !cal->calendar.calendar->message.empty()) {
    // The calendar's own notes (query progress, refusals) replace the
    // controller's message while it is open.
    status = strip_control_chars(cal->calendar.calendar->message);
  } else if (auto* cases = std::get_if<overlay::CaseBrowser>(&o);
             cases && cases->browser.browser && !cases->browser.browser->status.empty()) {
    // So do the case browser's (matches, the field hint, worker failures).
    status = strip_control_chars(cases->browser.browser->status);
  } else {
    status = strip_control_chars(app.message);
  }
  term::Paragraph status_line{term::Text(std::move(status))};
  status_line.style = error_colours ? term::fg_bg(palette::kErrorText, palette::kErrorGround)
                                    : term::fg_bg(palette::kAmber, palette::kPanelGround);
  status_line.wrap = term::Wrap{false};
  render_cut_paragraph(buf, parts[1], status_line);

  switch (kind) {
    case OverlayKind::Help:
      draw_help(buf, app, std::get<overlay::Help>(o), content, parts[2]);
      break;
    case OverlayKind::StopRun:
      paragraph(buf, content,
                "Stop this run and its preparation/forecast workers?\n\nPartial outputs are kept. Resume uses the "
                "last checkpoint already saved.");
      draw_action_buttons(
          buf, app.click_targets, parts[2],
          {{"Keep running", press(Key::character(U'n'))}, {"Stop this run", press(Key::character(U'y'))}});
      break;
    case OverlayKind::QuitConfirm:
      draw_quit_confirm(buf, app, content, parts[2]);
      break;
    case OverlayKind::CommandDetails:
      draw_details(buf, app, *details, content, parts[2]);
      break;
    case OverlayKind::PlotsDialog:
      plotsettings::draw_plots_dialog(buf, app.click_targets, std::get<overlay::PlotsDialog>(o).dialog,
                                      app.product_catalog, content, parts[2]);
      break;
    case OverlayKind::Domains:
      draw_domains_dialog(buf, app, std::get<overlay::Domains>(o), content, parts[2]);
      break;
    case OverlayKind::DomainSettings:
      draw_domain_settings_dialog(buf, app, std::get<overlay::DomainSettings>(o), content, parts[2]);
      break;
    case OverlayKind::DomainForm:
      draw_domain_form_dialog(buf, app, std::get<overlay::DomainForm>(o), content, parts[2]);
      break;
    case OverlayKind::RemoveDomains:
      draw_remove_domains_dialog(buf, app, std::get<overlay::RemoveDomains>(o), content, parts[2]);
      break;
    case OverlayKind::Era5Provider:
      draw_era5_provider_dialog(buf, app, std::get<overlay::Era5Provider>(o), content, parts[2]);
      break;
    default:
      app.services.draw_dialog_content(app, frame, content, parts[2]);
      break;
  }
}

}  // namespace tessor_tui::main

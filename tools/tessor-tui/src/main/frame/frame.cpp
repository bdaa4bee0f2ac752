// One whole frame: header and badge, tabs, body, status area, key row,
// overlay, banner, NO_COLOR.
#include "tessor_tui/main/frame/frame.hpp"

#include <cstdlib>

#include "base/fs.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/summary.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

namespace {

using term::Constraint;
using term::Key;
using term::KeyCode;

// The order of the tests is the priority. CONNECTING shows only during a probe made before any
// probe or status result is held; after that, a connection error hides the last status, and a
// status hides the bare probe result.
std::string_view node_badge(const ControllerApp& app) {
  const NodeStore& store = app.node_store;
  if (app.node_worker.busy && app.node_worker.verb == NodeRequestVerb::Probe && !store.last_probe &&
      !store.last_status) {
    return "CONNECTING";
  }
  if (store.connection_error) return "DISCONNECTED";
  if (store.last_status) {
    const json::Value* state = store.last_status->find("state");
    // A state that is absent or not a string falls through to the probe test at the end, while a
    // string outside the list below gives CHECK STATUS.
    if (state && state->as_string()) {
      const std::string& s = *state->as_string();
      if (s == "failed") return "FAILED";
      if (s == "running" || s == "starting") return "RUNNING";
      if (s == "stopping") return "STOPPING";
      if (s == "completed") return "COMPLETED";
      if (s == "stopped" || s == "cancelled" || s == "interrupted") return "STOPPED";
      return "CHECK STATUS";
    }
  }
  return store.last_probe ? "CONNECTED" : "RECONNECT";
}

// Outcomes that can be combined with an unsaved draft are collected in `word`; the others return
// at once. While a command runs, neither the draft nor earlier failure details change the badge.
std::string_view local_badge(const ControllerApp& app) {
  const bool dirty = app.draft && app.draft->dirty();
  std::string_view word;
  if (!app.local_command) {
    if (app.failure_details) {
      word = "FAILED";
    } else {
      return dirty ? "UNSAVED DRAFT" : "READY";
    }
  } else if (!app.local_command->finished) {
    return app.local_command->stop_requested ? "STOPPING" : "RUNNING";
  } else if (app.failure_details) {
    word = "FAILED";
  } else if (app.local_command->exit_code == 0) {
    return dirty ? "UNSAVED DRAFT" : "COMPLETED";
  } else if (app.local_command->exit_code == 130 || app.local_command->stop_requested) {
    word = "INTERRUPTED";
  } else {
    word = "FAILED";
  }
  // Only FAILED and INTERRUPTED reach this point, so two joined texts cover the cases. They are
  // literals because the returned view must not point into a temporary string.
  if (dirty) return word == "FAILED" ? "FAILED \xC2\xB7 DRAFT" : "INTERRUPTED \xC2\xB7 DRAFT";
  return word;
}

// The hint names the answers of the open dialog first, because in a small terminal the key handler
// passes on little more than those. The general Ctrl+Q and Ctrl+C hints come last.
std::string too_small_hint(const ControllerApp& app) {
  if (is_overlay(app.overlay, OverlayKind::StopRun)) return "Stop local run: Y confirms; N / Esc keeps running.";
  if (is_overlay(app.overlay, OverlayKind::QuitConfirm)) {
    // Tested before the running command, since a quit that waits for the stop needs its own
    // wording: Y now forces the stop.
    if (app.quit_when_stopped) return "Stopping. N / Esc cancels quit; Y forces stop and quits.";
    if (!local_command_running(app)) return "Quit: Y closes and discards drafts; N / Esc stays.";
    return "Quit: Y stops workers and quits; N / Esc stays.";
  }
  if (is_overlay(app.overlay, OverlayKind::Help)) return "Ctrl+Q quit; Ctrl+C stop review; Esc closes help.";
  if (app.desktop_console) return "Ctrl+Q hides this window; Ctrl+C reviews stopping a local run.";
  return "Ctrl+Q quits; Ctrl+C reviews stopping a local run.";
}

void draw_header(term::Buffer& buf, const ControllerApp& app, term::Rect area) {
  term::Line brand;
  brand.spans.emplace_back("  Tessor  ", term::fg(palette::kAccent).add_modifier(term::modifier::kBold));
  brand.spans.emplace_back("2.7.5 preview", term::fg(palette::kGreen));
  if (const NodeProfile* p = active_node_profile(app.node_store)) {
    brand.spans.emplace_back("  NODE: " + strip_control_chars(p->name) + "  ");
  } else {
    brand.spans.emplace_back("  Local computer  ");
  }
  brand.spans.emplace_back(std::string(state_badge(app)),
                           term::fg(palette::kAmber).add_modifier(term::modifier::kBold));
  term::Block block = term::Block::bordered(term::border::kBottom);
  block.border_style = term::fg(palette::kRule);
  term::Paragraph p{term::Text(std::vector<term::Line>{std::move(brand)})};
  p.style = term::Style{}.with_bg(palette::kHeaderGround);
  p.block = block;
  p.render(area, buf);
}

// The order is shared with selected_tab, which returns positions in this list. Entries built with
// press carry a key, so clicking them stands for typing that key; the others carry a click kind.
std::vector<ActionButton> tab_buttons() {
  return {
      {"H Home", ClickData::with_param(click_kind::kView, static_cast<std::uint8_t>(ControllerView::Home))},
      {"V Overview", ClickData::with_param(click_kind::kView, static_cast<std::uint8_t>(ControllerView::Overview))},
      {"W Modes", ClickData::press(Key::character(U'w'))},
      {"D Domains", ClickData::of(click_kind::kDomains)},
      {"I Scenario", ClickData::press(Key::character(U'i'))},
      {"B Plots", ClickData::of(click_kind::kPlots)},
      {"R Nodes", ClickData::of(click_kind::kNodes)},
      {"F Settings", ClickData::with_param(click_kind::kView, static_cast<std::uint8_t>(ControllerView::Settings))},
      {"L Logs", ClickData::with_param(click_kind::kView, static_cast<std::uint8_t>(ControllerView::Logs))},
  };
}

// The numbers are positions in tab_buttons(): Home 0, Overview 1, Settings 7, Logs 8. Moving or
// inserting a button there means changing them here, or the wrong tab is highlighted. The
// remaining five tabs are not views, so they are not returned.
std::size_t selected_tab(ControllerView view) {
  switch (view) {
    case ControllerView::Home:
      return 0;
    case ControllerView::Overview:
      return 1;
    case ControllerView::Settings:
      return 7;
    case ControllerView::Logs:
      return 8;
  }
  return 0;
}

// A finished command with any nonzero exit code counts, including 130, so an interrupted run gets
// the error colours here although local_badge calls it INTERRUPTED.
bool failed_status(const ControllerApp& app) {
  return app.failure_details || (app.local_command && app.local_command->finished && app.local_command->exit_code != 0);
}

void draw_status_area(term::Buffer& buf, ControllerApp& app, term::Rect area) {
  // Two rows of message and one of buttons add up to the 3 rows that draw_ui gives this area.
  const auto rows = term::split_rows(area, {Constraint::length(2), Constraint::length(1)});
  const term::Style style = failed_status(app) ? term::fg_bg(palette::kErrorText, palette::kErrorGround)
                                               : term::fg_bg(palette::kAmber, palette::kPanelGround);
  term::Paragraph status{term::Text(strip_control_chars(app.message))};
  status.style = style;
  status.wrap = term::Wrap{false};
  render_cut_paragraph(buf, rows[0], status);
  // The message itself is clickable and leads to the same details as the button below it.
  app.click_targets.push_back(ClickTarget::at(ClickData::of(click_kind::kDetails), rows[0]));
  std::vector<ActionButton> actions;
  // The key handler uses the same test before it acts on Ctrl+F and Ctrl+T, so the two buttons and
  // their keys are offered under one condition. Change them together.
  if (fit_recovery_offered(app)) {
    actions.push_back({"Details", ClickData::of(click_kind::kDetails)});
    actions.push_back({"Ctrl+F Fit domain", ClickData::of(click_kind::kFitDomain)});
    actions.push_back({"Ctrl+T Tile streaming", ClickData::of(click_kind::kTileStreaming)});
  } else {
    actions.push_back({"Ctrl+L Details", ClickData::of(click_kind::kDetails)});
  }
  draw_action_buttons(buf, app.click_targets, rows[1], actions);
}

void draw_key_row(term::Buffer& buf, ControllerApp& app, term::Rect area) {
  // The target changes the wording of F5 and F6 but not the keys, so a click sends the same key
  // press for a node as for the local computer.
  const bool node = node_target_active(app);
  std::vector<ActionButton> keys;
  keys.push_back({node ? "F5 Connect" : "F5 Check", ClickData::press(Key::function(5))});
  keys.push_back({node ? "F6 Review" : "F6 Plan", ClickData::press(Key::function(6))});
  keys.push_back({"F7 Run", ClickData::press(Key::function(7))});
  const auto provider = era5_provider_label(app);
  if (provider) {
    // A provider name other than these two still gets a button, with a neutral label.
    const char* label = *provider == "cds"    ? "ERA5: CDS (U)"
                        : *provider == "arco" ? "ERA5: Google (U)"
                                              : "ERA5 provider (U)";
    keys.push_back({label, ClickData::of(click_kind::kEra5Provider)});
  }
  // The button shows in Overview even without a provider, and in other views once there is one.
  if (app.view == ControllerView::Overview || provider) {
    std::string label = "CDS key";
    // Without app.cds.credential the label stays plain "CDS key", claiming neither that the key is
    // set nor that it is missing.
    if (app.cds.credential) label = app.cds.key_present ? "CDS key: set" : "CDS key: missing";
    keys.push_back({std::move(label), ClickData::of(click_kind::kCdsKey)});
  }
  keys.push_back({"Geography", ClickData::press(Key::character(U'g', term::key_mod::kControl))});
  keys.push_back({"Save", ClickData::press(Key::character(U's', term::key_mod::kControl))});
  keys.push_back({"Help", ClickData::press(Key::function(1))});
  draw_action_buttons(buf, app.click_targets, area, keys);
}

}  // namespace

// One target test picks the whole set of words, so a local failure does not show in the badge
// while a node is the target.
std::string_view state_badge(const ControllerApp& app) {
  return node_target_active(app) ? node_badge(app) : local_badge(app);
}

// Follows the NO_COLOR convention, where an unset or empty variable changes nothing. It works on
// cells that are already drawn, so it has to run after all other drawing; colours painted later
// would stay. Modifiers such as bold are left in place.
void apply_no_color(term::Buffer& buf) {
  const char* v = std::getenv("NO_COLOR");
  if (v == nullptr || *v == '\0') return;
  const term::Rect a = buf.area();
  for (std::uint16_t y = a.y; y < a.bottom(); ++y) {
    for (std::uint16_t x = a.x; x < a.right(); ++x) {
      term::Cell* c = buf.cell_mut(term::Position{x, y});
      c->fg = term::Color::reset();
      c->bg = term::Color::reset();
      c->underline_color = term::Color::reset();
    }
  }
}

void draw_ui(term::Frame& frame, ControllerApp& app) {
  const term::Rect area = frame.area();
  term::Buffer& buf = frame.buffer();
  // Kept in the app because handle_key_event reads it to decide which keys a small terminal
  // accepts. It is renewed with each frame, so a resize takes effect there at the next draw.
  app.frame_fits = area.width >= kMinColumns && area.height >= kMinRows;
  // The drawing functions append their targets as they go, so the list is emptied before the first
  // of them. Otherwise clicks could hit buttons of an earlier frame.
  app.click_targets.clear();
  paint_backdrop_gradient(buf, area);
  if (!app.frame_fits) {
    term::Text text;
    // The size is written out in the text, apart from kMinColumns and kMinRows, so a change of
    // those constants has to be repeated here.
    text.lines.emplace_back("Tessor \xE2\x80\x94 resize to at least 65 \xC3\x97 20.");
    text.lines.emplace_back("Editing paused. " + too_small_hint(app));
    term::Paragraph p{std::move(text)};
    p.wrap = term::Wrap{false};
    p.render(area, buf);
    // The banner is drawn in the small layout too, which keeps the quit button clickable where
    // there is room for it.
    draw_status_banner(buf, app, area);
    apply_no_color(buf);
    return;
  }
  // The fixed regions take 10 rows and the body gets the rest: a terminal of 30 rows leaves it 20.
  // The heights match what the functions below split or fill.
  const auto regions = term::split_rows(area, {Constraint::length(3), Constraint::length(2), Constraint::min(4),
                                               Constraint::length(3), Constraint::length(2)});
  draw_header(buf, app, regions[0]);
  draw_action_buttons(buf, app.click_targets, regions[1], tab_buttons(), true, selected_tab(app.view));
  switch (app.view) {
    case ControllerView::Home:
      draw_home(frame, app, regions[2], area.width);
      break;
    case ControllerView::Overview:
      draw_overview(frame, app, regions[2], area.width);
      break;
    case ControllerView::Settings:
      // Without a draft the body keeps the plain backdrop; settings_key likewise passes nothing to
      // an editor then.
      if (app.draft) draw_settings(frame, app, regions[2]);
      break;
    case ControllerView::Logs:
      draw_logs(frame, app, regions[2]);
      break;
  }
  draw_status_area(buf, app, regions[3]);
  draw_key_row(buf, app, regions[4]);
  draw_overlay(frame, app, area);
  // Drawn after the overlay, so the quit button and the command's result stay visible on the top
  // three rows whatever is open. The colour reset follows last, as it must cover this as well.
  draw_status_banner(buf, app, area);
  apply_no_color(buf);
}

}  // namespace tessor_tui::main

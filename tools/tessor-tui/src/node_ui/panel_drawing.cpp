// The Nodes panel on screen.
#include "tessor_tui/node_ui/panel_drawing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/text/utf8.hpp"
#include "json/writer.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/node_ui/progress_lines.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/term/widgets/list.hpp"

namespace tessor_tui::node_ui {

namespace {

using term::Color;
using term::Key;
using term::KeyCode;

constexpr Color kAccent = Color::rgb(136, 224, 239);
constexpr Color kAlert = Color::rgb(255, 159, 145);
constexpr Color kBusy = Color::rgb(248, 207, 126);
constexpr Color kQuiet = Color::rgb(151, 186, 179);
constexpr Color kAlertGround = Color::rgb(64, 34, 35);
constexpr Color kPanelGround = Color::rgb(15, 40, 43);
constexpr Color kButtonGround = Color::rgb(23, 56, 59);
constexpr Color kPrimaryGround = Color::rgb(184, 221, 145);
constexpr Color kDarkText = Color::rgb(8, 25, 29);
constexpr Color kLightText = Color::rgb(231, 246, 239);

constexpr std::string_view kSep = " \xC2\xB7 ";
constexpr std::string_view kDash = "\xE2\x80\x94";
constexpr std::string_view kCursorMark = "\xE2\x96\x8F";   // "▏"
constexpr std::string_view kActiveMark = "\xE2\x97\x8F ";  // "● "

// What a view offers in the key band. The label is for drawing; the key is what a click replays
// through handle_nodes_mouse, so the two must name the same action.
struct Button {
  std::string_view label;
  Key key;
};

Key key_of(KeyCode code) { return Key::of(code); }
Key char_key(char32_t c) { return Key::character(c); }

// Covers a missing member and a member of another type alike: null or a non-string value gives the
// dash, so callers can pass the result of find() straight in.
std::string text_or_dash(const json::Value* v) {
  const std::string* s = v == nullptr ? nullptr : v->as_string();
  return s != nullptr ? main::strip_control_chars(*s) : std::string(kDash);
}

// Names the target for the panel title and the reviews. Name and host are stored text, so control
// characters are stripped before they reach the terminal buffer.
std::string target_text(const RemoteState& remote) {
  const remote::NodeProfile* active = active_profile(remote);
  if (active == nullptr) return "Local computer";
  return main::strip_control_chars(active->name + std::string(kSep) + active->host);
}

// The last `keep` code points of a text, "…" in front when cut.
std::string tail_chars(std::string_view text, std::size_t keep) {
  // Counts code points, not bytes, so a cut never splits a UTF-8 sequence. With keep = 4, "abcdef"
  // becomes "…cdef": the ellipsis comes on top of the kept characters, and callers leave room for
  // it.
  const std::u32string cps = base::utf8::decode(text);
  if (cps.size() <= keep) return std::string(text);
  return "\xE2\x80\xA6" + base::utf8::encode(std::u32string_view(cps).substr(cps.size() - keep));
}

// Wrapped text drawn from its first line, in one style.
void draw_wrapped(term::Buffer& buf, term::Rect area, std::string_view text, const term::Style& style) {
  // Styles the whole area first so the ground colour also fills cells that no text reaches. Lines
  // past the area's height are dropped, as nothing here scrolls.
  if (area.empty()) return;
  buf.set_style(area, style);
  const auto lines = main::wrap_text(main::strip_control_chars(text), area.width);
  for (std::size_t i = 0; i < lines.size() && i < area.height; ++i)
    buf.set_stringn(area.x, static_cast<std::uint16_t>(area.y + i), lines[i], area.width, style);
}

// ---- status band -------------------------------------------------------------

std::string_view request_label(remote::NodeVerbKind kind) {
  switch (kind) {
    case remote::NodeVerbKind::SyncArtifacts:
      return "loading saved forecast output";
    case remote::NodeVerbKind::ArtifactIndex:
      return "checking saved forecast times";
    case remote::NodeVerbKind::Status:
    case remote::NodeVerbKind::Logs:
      return "updating forecast progress";
    default:
      return "processing the requested action";
  }
}

// Picks one text by precedence: a pending request, then a notice, then the state of the selection.
// The colours are decided separately at the end, so a notice still tints the band while a
// request's text is shown.
void draw_status(term::Buffer& buf, term::Rect area, const RemoteState& remote, std::string_view plot_text) {
  std::string text;
  term::Style style = term::fg(kQuiet);
  const std::optional<std::string>& attention = remote.load_notice ? remote.load_notice : remote.session.message;
  if (remote.pending) {
    // Until a probe result exists the connection is still unproven, hence "Connecting"; a later
    // probe, like the other verbs, reads as "Connected".
    const remote::NodeVerbKind kind = remote.pending->verb.kind();
    text = kind == remote::NodeVerbKind::Probe && !remote.session.probe
               ? std::string("Connecting to the selected node\xE2\x80\xA6")
               : "Connected" + std::string(kSep) + std::string(request_label(kind)) + "\xE2\x80\xA6";
    style = term::fg_bg(kBusy, kPanelGround);
  } else if (attention) {
    text = "Needs attention: " + *attention;
  } else if (remote.store.nodes.empty()) {
    text = "Local computer is selected. Add a Linux node to use existing SSH access.";
  } else if (active_profile(remote) != nullptr) {
    text = "Plots: " + std::string(plot_text) + ". Jobs continue on the node when this TUI closes.";
  } else {
    text = "Local computer is selected. Use a saved node to connect or review a remote start.";
  }
  if (attention) style = term::fg_bg(kAlert, kAlertGround);
  draw_wrapped(buf, area, text, style);
}

// ---- key band ----------------------------------------------------------------

void draw_buttons(NodesUi& ui, term::Buffer& buf, term::Rect area, const std::vector<Button>& buttons) {
  if (area.empty()) return;
  std::uint16_t x = area.x;
  std::uint16_t y = area.y;
  // Flows the buttons from left to right and records a click target for each one drawn. In a
  // 40-column band at x = 0, [Enter Use] takes 11 columns plus a gap, [L Local computer] starts at
  // 12, [N Add] at 31, and [E Edit] would reach 39 + 9 = 48, so it moves to the next row.
  for (const Button& b : buttons) {
    const std::string label = "[" + std::string(b.label) + "]";
    // The extra column is the gap to the next button, and it belongs to the click target. The cap
    // keeps an over-long label within the band.
    const std::size_t width = std::min<std::size_t>(term::unicode::text_width(label) + 1, area.width);
    if (x != area.x && x + width > area.right()) {
      x = area.x;
      ++y;
    }
    // Buttons that find no row are neither drawn nor clickable, though their keys still work.
    if (y >= area.bottom()) break;
    term::Style style;
    // Tested before Enter so that "Enter Stop job" gets the alert colours instead of the primary
    // ones.
    if (b.label.find("Stop") != std::string_view::npos) {
      style = term::fg_bg(kAlert, kAlertGround);
    } else if (b.key.code == KeyCode::Enter) {
      style = term::fg_bg(kDarkText, kPrimaryGround).add_modifier(term::modifier::kBold);
    } else {
      style = term::fg_bg(kAccent, kButtonGround).add_modifier(term::modifier::kBold);
    }
    const auto w = static_cast<std::uint16_t>(width);
    const term::Rect rect{x, y, w, 1};
    buf.set_style(rect, term::Style{}.with_bg(kPanelGround));
    buf.set_stringn(x, y, label, width > 1 ? width - 1 : width, style);
    ui.key_targets.push_back(KeyTarget{rect, b.key});
    x = static_cast<std::uint16_t>(x + w);
  }
}

// ---- views -------------------------------------------------------------------

std::vector<Button> draw_targets(NodesUi& ui, term::Buffer& buf, term::Rect body, const RemoteState& remote) {
  // Row order mirrors ui.selected: Local computer at 0, node i at i + 1. targets_key relies on
  // this when it turns the selection back into a node.
  std::vector<std::string> rows;
  const bool none_active = !remote.store.active;
  rows.push_back(std::string(none_active ? kActiveMark : "  ") + "Local computer");
  for (std::string& row : main::node_list_rows(remote.store.nodes, remote.store.active)) rows.push_back(std::move(row));
  // This row comes after the nodes and is information, not a target. The Down key stops before it,
  // and a click on it is clamped to nodes.size().
  if (remote.session.probe) {
    const json::Value* runtime = remote.session.probe->find("runtime");
    const json::Value* version = runtime == nullptr ? nullptr : runtime->find("version");
    const json::Value* python = runtime == nullptr ? nullptr : runtime->find("python");
    rows.push_back("Connected Tessor " + text_or_dash(version) + std::string(kSep) + text_or_dash(python));
  }
  draw_node_list(ui, body, buf, rows);
  return {{"Enter Use", key_of(KeyCode::Enter)},
          {"L Local computer", char_key(U'l')},
          {"N Add", char_key(U'n')},
          {"E Edit", char_key(U'e')},
          {"Delete Remove", key_of(KeyCode::Delete)},
          {"P Connect", char_key(U'p')},
          {"J Jobs", char_key(U'j')},
          {"S Review start", char_key(U's')},
          {"B Plots", char_key(U'b')},
          {"R Reload", char_key(U'r')},
          {"Esc Close", key_of(KeyCode::Esc)}};
}

// Shows the profile copied when Delete was pressed, so the text and the id that Enter later
// removes come from the same copy.
std::vector<Button> draw_remove_review(NodesUi& ui, term::Buffer& buf, term::Rect body,
                                       const view::RemoveReview& review) {
  const remote::NodeProfile& p = review.profile;
  const std::string text = fmt::format(
      "Remove saved node {}?\nHost: {}\n\nRemote jobs keep running; remote files are unchanged.\nOnly this saved "
      "connection and its last-job link are removed.\nRe-add the same host and workspace to reconnect.\n\nWorkspace: "
      "{}\nLast linked job: {}",
      main::strip_control_chars(p.name), main::strip_control_chars(p.host), main::strip_control_chars(p.workspace),
      p.last_job ? main::strip_control_chars(*p.last_job) : std::string("none"));
  draw_node_text(ui, body, buf, text);
  return {{"Enter Remove profile", key_of(KeyCode::Enter)},
          {"PgDn More", key_of(KeyCode::PageDown)},
          {"Esc Cancel", key_of(KeyCode::Esc)}};
}

// Draws the profile being edited through the generic list. Row i is form field i, which lets a
// click's row index become the focus directly.
std::vector<Button> draw_form(NodesUi& ui, term::Buffer& buf, term::Rect body, const view::Form& form) {
  std::vector<main::LabelledValue> fields;
  fields.reserve(remote::kNodeFormFieldCount);
  for (std::size_t i = 0; i < remote::kNodeFormFieldCount; ++i) {
    const std::string* value = remote::node_form_field(form.profile, i);
    fields.push_back({remote::kNodeFormFields[i].label, value != nullptr ? *value : std::string()});
  }
  std::vector<std::string> rows = main::form_field_rows(fields, 0, form.focus, form.editing);
  if (rows.size() > 5) rows[5] += "  [blank = workspace]";
  // draw_node_list highlights ui.selected, so the focus is mirrored there before drawing.
  ui.selected = form.focus;
  draw_node_list(ui, body, buf, rows);
  // The Ctrl+S button carries a plain s; handle_nodes_mouse adds Control when it is clicked.
  return {{"Enter Edit/Done", key_of(KeyCode::Enter)},
          {"Tab Next", key_of(KeyCode::Tab)},
          {"Ctrl+S Save", char_key(U's')},
          {"Esc Back", key_of(KeyCode::Esc)}};
}

std::vector<Button> draw_jobs(NodesUi& ui, term::Buffer& buf, term::Rect body, const RemoteState& remote) {
  std::vector<Button> buttons;
  const auto& jobs = remote.session.jobs;
  if (jobs.empty()) {
    draw_node_text(ui, body, buf,
                   "No jobs are listed for this node's workspace.\n\nEnter or S reviews your first start using the "
                   "saved configuration. Nothing starts until you confirm that review. R refreshes the job list.");
    buttons.push_back({"Enter Review first start", key_of(KeyCode::Enter)});
  } else {
    draw_node_list(ui, body, buf, main::node_job_rows(jobs));
    buttons.push_back({"Enter View", key_of(KeyCode::Enter)});
  }
  buttons.push_back({"R Refresh", char_key(U'r')});
  buttons.push_back({"S Review start", char_key(U's')});
  buttons.push_back({"L Local computer", char_key(U'l')});
  buttons.push_back({"Esc Nodes", key_of(KeyCode::Esc)});
  return buttons;
}

// Two faces of one job: formatted progress by default, the raw log after G. Both go through
// draw_node_text and share ui.scroll, which is why job_details_key resets it on the switch.
std::vector<Button> draw_job_details(NodesUi& ui, term::Buffer& buf, term::Rect body, const RemoteState& remote) {
  const auto& session = remote.session;
  if (!ui.raw_logs) {
    // The flag turns true below 90 columns: a body of 89 sets it, one of 90 does not. While the
    // session has no current job, a default JSON value stands in for it.
    draw_node_text(ui, body, buf,
                   node_progress_lines(session.current_job ? *session.current_job : json::Value(), body.width < 90));
  } else {
    const remote::NodeProfile* active = active_profile(remote);
    const std::string job = active != nullptr && active->last_job ? main::strip_control_chars(*active->last_job)
                                                                  : std::string("No job selected");
    std::string state = "refreshing";
    std::string outdir(kDash);
    if (session.current_job) {
      state = text_or_dash(session.current_job->find("state"));
      outdir = text_or_dash(session.current_job->find("outdir"));
    }
    std::string text =
        "Job: " + job + "\nLast known state: " + state + "\nOutput: " + outdir + "\n\n" + session.log_text;
    if (session.log_text.empty()) text += "No log text received yet. R refreshes.";
    draw_node_text(ui, body, buf, text);
  }
  return {{ui.raw_logs ? "G Progress" : "G Raw logs", char_key(U'g')},
          {"Y Copy logs", char_key(U'y')},
          {"O Open log", char_key(U'o')},
          {"R Refresh", char_key(U'r')},
          {"X Stop", char_key(U'x')},
          {"C Resume", char_key(U'c')},
          {"PgUp/PgDn", key_of(KeyCode::PageDown)},
          {"L Local computer", char_key(U'l')},
          {"Esc Jobs", key_of(KeyCode::Esc)}};
}

// Puts the readable summary first and the complete review document after it, so the details that
// Enter would commit to can be scrolled through.
std::vector<Button> draw_start_review(NodesUi& ui, term::Buffer& buf, term::Rect body, const RemoteState& remote,
                                      const view::StartReview& review) {
  std::string text =
      term::unicode::to_upper(remote::node_action_name(review.request)) + " ON " + target_text(remote) + "\n\n";
  if (const remote::NodeProfile* active = active_profile(remote)) {
    if (!active->ssh_config.empty()) text += "SSH config: " + active->ssh_config + "\n";
    if (!active->identity.empty()) text += "Identity file: " + active->identity + "\n";
  }
  const json::Value& r = review.review;
  text += "Remote configuration: " + text_or_dash(r.find("config")) + "\n";
  text += "New output folder: " + text_or_dash(r.find("outdir")) + "\n";
  text += "Plots: " + text_or_dash(r.find("products")) + "\n";
  text += "Checkpoint: " + text_or_dash(r.find("checkpoint")) + "\n";
  text += "\nExact launch and input hashes:\n";
  // Printed from the same document that start_review_key hands to bind_launch_review, so what is
  // read is what gets bound.
  text += json::to_text(r, json::Layout::Pretty);
  draw_node_text(ui, body, buf, text);
  return {{"Enter Start on node", key_of(KeyCode::Enter)},
          {"PgDn More", key_of(KeyCode::PageDown)},
          {"Esc Cancel", key_of(KeyCode::Esc)}};
}

// Takes no NodesUi because it neither scrolls nor offers clickable rows; text that does not fit
// the body is cut at the bottom.
std::vector<Button> draw_stop_confirm(term::Buffer& buf, term::Rect body, const RemoteState& remote,
                                      const view::StopConfirm& stop) {
  draw_wrapped(buf, body,
               "Stop job " + stop.job_id + "\non " + target_text(remote) +
                   "?\n\nThis sends termination to this job's verified processes. Saved output remains. The TUI "
                   "reports stopped only after the node confirms termination.",
               term::Style{});
  return {{"Enter Stop job", key_of(KeyCode::Enter)}, {"Esc Cancel", key_of(KeyCode::Esc)}};
}

// The two-row list holds both fields and doubles as click targets, index 0 for the checkpoint and
// 1 for the output folder. Below it the focused field is repeated with its end visible, since a
// long path would be cut in the one-line row.
std::vector<Button> draw_resume_prompt(NodesUi& ui, term::Buffer& buf, term::Rect body,
                                       const view::ResumePrompt& prompt) {
  const auto parts = term::split_rows(body, {term::Constraint::length(2), term::Constraint::min(0)});
  const bool checkpoint = prompt.focus == view::ResumeField::Checkpoint;
  ui.selected = checkpoint ? 0 : 1;
  draw_node_list(ui, parts[0], buf,
                 {"Checkpoint (latest or absolute path): " + main::strip_control_chars(prompt.checkpoint),
                  "New output folder (blank = unique): " + main::strip_control_chars(prompt.new_outdir)});
  // Aims at two rows for the value, less one cell each for the ellipsis and the cursor mark: 40
  // columns give 78 characters. Width 0 is handled apart because 0 - 2 would wrap around to a huge
  // count.
  const std::size_t keep = body.width >= 1 ? 2 * static_cast<std::size_t>(body.width) - 2 : 0;
  draw_wrapped(buf, parts[1],
               "Source job: " + prompt.job_id + "\nEditing " + (checkpoint ? "checkpoint" : "new output") +
                   kSep.data() + "Ctrl+U clears\n" +
                   tail_chars(checkpoint ? prompt.checkpoint : prompt.new_outdir, keep) + std::string(kCursorMark),
               term::Style{});
  return {{"Enter Review", key_of(KeyCode::Enter)},
          {"Tab Next", key_of(KeyCode::Tab)},
          {"Esc Cancel", key_of(KeyCode::Esc)}};
}

// Chooses the hint band's text. A field being edited comes first, so that typing stays visible;
// progress and an empty job list have fixed hints that take the place of ui.message while they
// show.
std::string hint_text(const NodesUi& ui, const RemoteState& remote, term::Rect hint) {
  if (const auto* form = std::get_if<view::Form>(&ui.view); form != nullptr && form->editing) {
    const std::string* value = remote::node_form_field(form->profile, form->focus);
    const std::size_t keep = hint.width >= 1 ? 2 * static_cast<std::size_t>(hint.width) - 2 : 0;
    const std::string_view label =
        form->focus < remote::kNodeFormFieldCount ? remote::kNodeFormFields[form->focus].label : std::string_view();
    return std::string(label) + kSep.data() + "Ctrl+U clears" + kSep.data() + "Enter done\n" +
           tail_chars(value == nullptr ? std::string_view() : std::string_view(*value), keep) +
           std::string(kCursorMark);
  }
  if (std::holds_alternative<view::JobDetails>(ui.view) && !ui.raw_logs)
    return "Output and checkpoint countdowns use simulation time. Wall time and speed measure the forecast "
           "integration.";
  if (std::holds_alternative<view::Jobs>(ui.view) && remote.session.jobs.empty())
    return "The job list is empty. Enter/S requests a start review; the later confirmation is what starts a new job.";
  return ui.message;
}

}  // namespace

// Draws one row per item and registers a click target under each visible one. The caller sets
// ui.selected beforehand; it is clamped here for drawing but not changed, and an empty list
// selects nothing.
void draw_node_list(NodesUi& ui, term::Rect area, term::Buffer& buf, const std::vector<std::string>& items) {
  if (area.empty()) return;
  // One line per item, under its one-row click target: an item's line
  // breaks go first, then its control characters.
  std::vector<std::string> one_line;
  one_line.reserve(items.size());
  for (const main::ListRow& row : main::text_rows(items, 0)) {
    std::string& text = one_line.emplace_back();
    for (const term::Span& span : row.lines.front().spans) text += span.content;
  }
  term::List list;
  list.items.reserve(items.size());
  for (term::Text& item : main::clean_text_items(one_line)) list.items.emplace_back(std::move(item));
  list.highlight_symbol = "> ";
  list.highlight_style =
      term::fg_bg(kDarkText, kAccent).add_modifier(term::modifier::kBold | term::modifier::kUnderlined);
  term::ListState state;
  if (!items.empty()) state.selected = std::min(ui.selected, items.size() - 1);
  list.render(area, buf, state);
  // render may have scrolled the list, so targets start at state.offset: with offset 3 and area.y
  // 5, screen row 5 maps to item 3 and row 6 to item 4.
  for (std::size_t i = state.offset, y = area.y; i < items.size() && y < area.bottom(); ++i, ++y)
    ui.row_targets.push_back(RowTarget{term::Rect{area.x, static_cast<std::uint16_t>(y), area.width, 1}, i});
}

// Draws scrollable text and settles ui.scroll. Key handlers move the offset without knowing how
// many lines there are; this is where it meets the real count.
void draw_node_text(NodesUi& ui, term::Rect area, term::Buffer& buf, std::string_view text) {
  // Short texts are wrapped afresh; long ones (the raw log) once per change.
  constexpr std::size_t kCachedFrom = 4096;
  std::vector<std::string> fresh;
  if (text.size() < kCachedFrom) {
    fresh = main::wrap_text(main::strip_control_chars(text), area.width);
  } else if (ui.wrapped.width != area.width || ui.wrapped.text != text) {
    // The unstripped text is stored as the key, so the next frame can compare its input before any
    // stripping or wrapping.
    ui.wrapped.text.assign(text);
    ui.wrapped.width = area.width;
    ui.wrapped.lines = main::wrap_text(main::strip_control_chars(text), area.width);
  }
  const std::vector<std::string>& lines = text.size() < kCachedFrom ? fresh : ui.wrapped.lines;
  // Largest offset that still fills the area: 100 lines in 20 rows give 80, and text that fits
  // gives 0.
  const std::size_t largest = lines.size() > area.height ? lines.size() - area.height : 0;
  std::size_t scroll = std::min(ui.scroll, largest);
  // Following overrides the user's offset in the raw log, which keeps new lines in view as they
  // arrive.
  if (std::holds_alternative<view::JobDetails>(ui.view) && ui.raw_logs && ui.follow) scroll = largest;
  // Written back so the keys start from what is on screen. End stores the maximum value; with 100
  // lines in 20 rows it becomes 80 here, and the next Up gives 79. Left at the maximum, Up would
  // seem dead.
  ui.scroll = scroll;
  for (std::size_t i = 0; i < area.height && scroll + i < lines.size(); ++i)
    buf.set_stringn(area.x, static_cast<std::uint16_t>(area.y + i), lines[scroll + i], area.width, term::Style{});
}

void draw_node_jobs(NodesUi& ui, term::Buffer& buf, term::Rect area, const RemoteState& remote,
                    std::string_view plot_text) {
  // Targets belong to one frame. Clearing them before the early return means a panel with no
  // visible area leaves none from an earlier frame to be clicked.
  ui.key_targets.clear();
  ui.row_targets.clear();
  area = area.intersection(buf.area());
  if (area.empty()) return;
  term::Clear{}.render(area, buf);

  const bool overlay = std::holds_alternative<view::Overlay>(ui.view);
  term::Block block = main::panel_block(" Nodes \xE2\x80\x94 target: " + target_text(remote) + " ");
  block.border_style = term::fg(overlay ? kAlert : kAccent);
  block.style = term::fg_bg(kLightText, kPanelGround);
  block.render(area, buf);
  const term::Rect inner = block.inner(area);
  // Status gets 2 rows, hint and keys 3 each, and the body takes the rest: an inner height of 20
  // leaves it 12.
  const auto bands = term::split_rows(inner, {term::Constraint::length(2), term::Constraint::min(2),
                                              term::Constraint::length(3), term::Constraint::length(3)});
  const term::Rect body = bands[1];

  draw_status(buf, bands[0], remote, plot_text);

  // The branch for a view fills the body and returns that view's keys. It may change ui.selected,
  // ui.scroll and the target lists, but must not assign ui.view, because v refers into it.
  std::vector<Button> buttons = std::visit(
      [&]<typename V>(const V& v) -> std::vector<Button> {
        if constexpr (std::is_same_v<V, view::Overlay>) {
          draw_node_text(ui, body, buf, "Node request needs attention\n\n" + v.report);
          return {{"PgDn More", key_of(KeyCode::PageDown)},
                  {"L Local computer", char_key(U'l')},
                  {"Esc Back", key_of(KeyCode::Esc)}};
        } else if constexpr (std::is_same_v<V, view::Targets>) {
          return draw_targets(ui, buf, body, remote);
        } else if constexpr (std::is_same_v<V, view::RemoveReview>) {
          return draw_remove_review(ui, buf, body, v);
        } else if constexpr (std::is_same_v<V, view::Form>) {
          return draw_form(ui, buf, body, v);
        } else if constexpr (std::is_same_v<V, view::Jobs>) {
          return draw_jobs(ui, buf, body, remote);
        } else if constexpr (std::is_same_v<V, view::JobDetails>) {
          return draw_job_details(ui, buf, body, remote);
        } else if constexpr (std::is_same_v<V, view::StartReview>) {
          return draw_start_review(ui, buf, body, remote, v);
        } else if constexpr (std::is_same_v<V, view::StopConfirm>) {
          return draw_stop_confirm(buf, body, remote, v);
        } else {
          return draw_resume_prompt(ui, buf, body, v);
        }
      },
      ui.view);

  draw_wrapped(buf, bands[2], hint_text(ui, remote, bands[2]), term::fg(kQuiet));
  draw_buttons(ui, buf, bands[3], buttons);
}

}  // namespace tessor_tui::node_ui

// Drawing the guide, review and path dialogs inside the dialog frame. Most
// buttons record a synthetic key press, so a click does what the key does.
#include "tessor_tui/main/workflows/guide_dialogs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "tessor_tui/calendar/draw.hpp"
#include "tessor_tui/cases/draw.hpp"
#include "tessor_tui/guide/command.hpp"
#include "tessor_tui/guide/prefill.hpp"
#include "tessor_tui/main/browse/file_browser.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/modes/task_mode.hpp"
#include "tessor_tui/main/services/research_services.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main {

namespace {

using term::Constraint;
using term::Key;
using term::KeyCode;

// Draws the content and button row of the setup dialog that is open. draw_setup_dialog visits the
// overlay variant and passes its value to the drawing function for that type, which lays out text
// or a list and adds its click targets to app.click_targets. List rows carry a kind and an index,
// while most buttons carry a key press. The overlays are read as const, so drawing records what a
// click will mean without acting on it. command_review_text builds its text apart from the
// drawing, from the command and the guide it came from.
ClickData key_press(Key k) { return ClickData::press(k); }

// Wrapped at the width, leading blanks kept.
void draw_text(term::Buffer& buf, term::Rect area, std::string text, term::Style style = {}, std::uint16_t scroll = 0) {
  term::Paragraph p{term::Text(std::move(text), style)};
  p.wrap = term::Wrap{false};
  p.scroll_y = scroll;
  p.render(area, buf);
}

// Clipped at the right edge.
void draw_line(term::Buffer& buf, term::Rect area, std::string text, term::Style style = {}) {
  term::Paragraph p{term::Text(std::move(text), style)};
  p.render(area, buf);
}

// A click reports the row's position in the vector, so the order of the strings is part of the
// meaning.
std::vector<ListEntry> list_entries(const std::vector<std::string>& rows, std::uint8_t kind) {
  std::vector<ListEntry> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back({term::Text(rows[i]), ClickData::of(kind, i)});
  return out;
}

// Both menus use the same click kind. Row 0 is a saved checkpoint when continuing and a
// configuration or catalog otherwise, so an index can be understood only together with the
// continuing flag.
void draw_open_or_continue(ControllerApp& app, term::Buffer& buf, const overlay::OpenOrContinue& o, term::Rect content,
                           term::Rect buttons) {
  const std::vector<std::string> rows =
      o.continuing
          ? std::vector<std::string>{"Continue from a saved checkpoint", "Run an existing prepared bundle"}
          : std::vector<std::string>{"Open a configuration or case catalog (TOML, ZIP, JSON)",
                                     "Use WRF real.exe inputs (directory)", "Use DUV met_em inputs (directory)"};
  draw_clickable_list(buf, app.click_targets, content, list_entries(rows, click_kind::kListEnter), o.row);
  draw_action_buttons(
      buf, app.click_targets, buttons,
      {{"Back", key_press(Key::of(KeyCode::Esc))}, {"Open selected (Enter)", key_press(Key::of(KeyCode::Enter))}});
}

void draw_guide(ControllerApp& app, term::Frame& frame, const overlay::Guide& o, term::Rect content,
                term::Rect buttons) {
  term::Buffer& buf = frame.buffer();
  const SetupGuide& g = o.guide;
  // Once current is past the last question, only the buttons are drawn.
  if (g.current < g.questions.size()) {
    const auto& q = g.questions[g.current];
    const std::string prompt(q.label);
    const std::size_t prompt_lines = wrap_text(prompt, content.width).size();
    const bool shortcuts = g.start == guide::GuideStart::NewForecast;
    // The prompt gets at most two rows and the help takes what the fixed rows leave. In 12 rows
    // with a two-line prompt and the shortcuts, that is 12 - 2 - 1 - 1 - 2 = 6 rows for the help.
    const auto parts = term::split_rows(
        content,
        {Constraint::length(static_cast<std::uint16_t>(std::min<std::size_t>(prompt_lines, 2))), Constraint::min(1),
         Constraint::length(1), Constraint::length(1), Constraint::length(shortcuts ? 2 : 0)});
    draw_text(buf, parts[0], prompt, term::fg(palette::kAccent).add_modifier(term::modifier::kBold));
    std::string help(q.help);
    if (auto note = guide::guide_question_hint(g)) help = fmt::format("{}\n\n{}", help, *note);
    draw_text(buf, parts[1], strip_control_chars(help));
    // Two columns go to the "> " mark and one to the cursor behind the text. At 40 columns the
    // preview has 37, and a full one puts the cursor at offset 39, the last column.
    const std::size_t preview_width = parts[2].width > 3 ? parts[2].width - 3u : 0;
    const std::string preview = one_line_preview(q.answer, preview_width);
    draw_line(buf, parts[2], "> " + preview, term::fg_bg(palette::kPanelText, palette::kHeaderGround));
    if (parts[2].height >= 1 && parts[2].width > 2) {
      // The offset counts display columns, not bytes, so wide characters in the answer move the
      // cursor by their drawn width. The sum is capped before it is narrowed to 16 bits, where it
      // would otherwise wrap.
      const std::size_t x = parts[2].x + 2u + term::unicode::text_width(preview);
      frame.set_cursor_position({static_cast<std::uint16_t>(std::min<std::size_t>(x, 0xFFFF)), parts[2].y});
    }
    draw_line(buf, parts[3], "Type or paste \u00b7 Ctrl+U clears \u00b7 Enter continues", term::fg(palette::kMuted));
    if (shortcuts) {
      // The numbers 3 and 4 are question indexes in the new-forecast guide. Moving its questions
      // means changing them here too, or the buttons point at other settings.
      draw_action_buttons(buf, app.click_targets, parts[4],
                          {{"Root grid spacing", ClickData::of(click_kind::kGuideQuestion, 3)},
                           {"Nested grid ratios", ClickData::of(click_kind::kGuideQuestion, 4)}});
    }
  }
  std::vector<ActionButton> b;
  // With a single setting, Back and Cancel both send Esc. In the full guide they differ: Back
  // sends BackTab and Cancel sends Esc.
  b.push_back(o.single_setting ? ActionButton{"Back", key_press(Key::of(KeyCode::Esc))}
                               : ActionButton{"Back", key_press(Key::of(KeyCode::BackTab))});
  b.push_back({o.single_setting ? "Save setting (Enter)" : "Next (Enter)", key_press(Key::of(KeyCode::Enter))});
  b.push_back({"All settings", key_press(Key::character(U'a', term::key_mod::kControl))});
  // The date test comes first, so a date question offers the calendar even in the DomainTiles and
  // Downscale guides. The other two buttons send the same F2 under different labels.
  if (guide::is_date_question(g)) {
    b.push_back({"Calendar (F3)", key_press(Key::function(3))});
  } else if (g.start == guide::GuideStart::DomainTiles || g.start == guide::GuideStart::Downscale) {
    b.push_back({"CLI help", key_press(Key::function(2))});
  } else {
    b.push_back({"Catalog", key_press(Key::function(2))});
  }
  b.push_back({"Cancel", key_press(Key::of(KeyCode::Esc))});
  draw_action_buttons(buf, app.click_targets, buttons, b);
}

void draw_guide_review(ControllerApp& app, term::Buffer& buf, const overlay::GuideReview& o, term::Rect content,
                       term::Rect buttons) {
  const auto parts = term::split_rows(content, {Constraint::length(2), Constraint::min(1)});
  // The two lines fill exactly the two rows split off above. They are clipped instead of wrapped,
  // since a wrapped first line would push the second out of view on a narrow terminal.
  draw_line(buf, parts[0],
            "Review or click any setting to edit it.\nReady? Click Next below, or press Ctrl+N from any row.");
  std::vector<LabelledValue> settings;
  settings.reserve(o.guide.questions.size());
  for (const auto& q : o.guide.questions) settings.push_back({q.label, q.answer});
  // Setting rows count from 1, as the review's row number does (0 is no
  // setting): a click on a row edits the setting shown on it.
  std::vector<ListEntry> entries;
  for (ListRow& row : setting_rows(settings, 0, parts[1].width)) {
    entries.push_back({term::Text(std::move(row.lines)), ClickData::of(click_kind::kListEnter2, row.target.index)});
  }
  std::optional<std::size_t> selected;
  // The overlay counts rows from 1 and the list from 0, so row 3 highlights entry 2. Row 0 leaves
  // the selection unset.
  if (o.row > 0) selected = o.row - 1;
  draw_clickable_list(buf, app.click_targets, parts[1], std::move(entries), selected);
  draw_action_buttons(buf, app.click_targets, buttons,
                      {{"Back", key_press(Key::of(KeyCode::Esc))},
                       {"Next: review command (Ctrl+N)", key_press(Key::character(U'n', term::key_mod::kControl))}});
}

// Compares whole arguments: "--dry-run" is found, but a joined form such as "--dry-run=x" is not.
bool has_argument(const ReviewedCommand& c, std::string_view a) {
  return std::find(c.args.begin(), c.args.end(), a) != c.args.end();
}

void draw_command_review(ControllerApp& app, term::Buffer& buf, const overlay::CommandReview& o, term::Rect content,
                         term::Rect buttons) {
  draw_text(buf, content, command_review_text(app, o), {}, o.scroll);
  // A review reached from a research configuration's guide goes back with BackTab, other reviews
  // with Esc.
  const bool research = o.guide && o.guide->research_configuration.has_value();
  std::string primary;
  // The dry-run test is the one command_review_text makes for its description, so the button and
  // the text above it agree on whether a forecast will run.
  if (o.command.action == "downscale") {
    primary = has_argument(o.command, "--dry-run") ? "Write downscale plan (Enter)" : "Run offline child (Enter)";
  } else {
    primary = o.command.creates ? "Create configuration (Enter)" : "Run command (Enter)";
  }
  draw_action_buttons(buf, app.click_targets, buttons,
                      {{"Back", key_press(Key::of(research ? KeyCode::BackTab : KeyCode::Esc))},
                       {primary, key_press(Key::of(KeyCode::Enter))}});
}

void draw_path_prompt(ControllerApp& app, term::Buffer& buf, const overlay::PathPrompt& o, term::Rect content,
                      term::Rect buttons) {
  // The label also decides what kind of prompt this is. Its exact wording brings in the longer
  // hint and the Browse button here, and the note about the kept file below; a label worded
  // differently loses them without an error.
  const bool configuration = o.label == "Configuration path";
  const std::string hint = configuration ? "Configuration (TOML) or case catalog (ZIP, JSON, TOML)" : o.label;
  const std::string extra = o.label == "Save draft as" ? "Use a new file name; your current file is kept." : "";
  draw_text(buf, content,
            fmt::format("{}\n\n> {}\n\nType or paste the path. Ctrl+U clears it.\n{}", strip_control_chars(hint),
                        strip_control_keep_tabs(o.text), extra));
  std::vector<ActionButton> b{{"Cancel", key_press(Key::of(KeyCode::Esc))},
                              {"Use this path (Enter)", key_press(Key::of(KeyCode::Enter))}};
  if (configuration) b.push_back({"Browse (F2)", key_press(Key::function(2))});
  draw_action_buttons(buf, app.click_targets, buttons, b);
}

void draw_file_browser(ControllerApp& app, term::Buffer& buf, const overlay::FileBrowser& o, term::Rect content,
                       term::Rect buttons) {
  // Every row is one line, so the rows shown are the window that ends at the
  // selection once it passes the bottom: only those are built, which keeps a
  // key press cheap in a folder of tens of thousands of entries.
  const std::size_t count = o.entries.size();
  std::size_t first = 0;
  // With 10 rows and entry 25 selected, first is 25 - 10 + 1 = 16, so the window is 16 to 25 with
  // the selection on its bottom row. Selections 0 to 9 keep the window at the top.
  if (o.selected < count && content.height > 0 && o.selected >= content.height) first = o.selected - content.height + 1;
  // The cap at count makes a short folder build just its own entries; a height of 0 builds none.
  const std::size_t last = std::min<std::size_t>(count, first + content.height);
  std::vector<ListEntry> entries;
  entries.reserve(last - first);
  for (ListRow& row : file_browser_rows(o.entries, o.folder, first, last)) {
    entries.push_back({term::Text(std::move(row.lines)), ClickData::of(click_kind::kListEnter3, row.target.index)});
  }
  // A selection past the end (an empty folder) stays as it was: nothing is highlighted.
  const std::size_t selected = o.selected < count ? o.selected - first : o.selected;
  // The list holds only the window, so the selection passed is counted from its start: entry 25 in
  // a window starting at 16 is row 9.
  draw_clickable_list(buf, app.click_targets, content, std::move(entries), selected);
  draw_action_buttons(buf, app.click_targets, buttons,
                      {{"Back", key_press(Key::of(KeyCode::Esc))},
                       {"Parent folder", key_press(Key::of(KeyCode::Backspace))},
                       {"Paste path", key_press(Key::character(U'/'))}});
}

void draw_dropped_files(ControllerApp& app, term::Buffer& buf, const overlay::DroppedFiles& o, term::Rect content,
                        term::Rect buttons) {
  std::vector<ListEntry> entries;
  for (ListRow& row : path_rows(o.paths, 0, content.width)) {
    // The file browser uses this click kind too. The overlay holds one dialog at a time, so the
    // open one tells which list an index belongs to.
    entries.push_back({term::Text(std::move(row.lines)), ClickData::of(click_kind::kListEnter3, row.target.index)});
  }
  draw_clickable_list(buf, app.click_targets, content, std::move(entries), o.selected);
  draw_action_buttons(
      buf, app.click_targets, buttons,
      {{"Cancel", key_press(Key::of(KeyCode::Esc))}, {"Open (Enter)", key_press(Key::of(KeyCode::Enter))}});
}

// The family of the research configuration a guide was opened for, when
// the built-in catalogue knows both.
const TaskMode* research_review_family(const SetupGuide& g) {
  // A guide without a research configuration, or a failed lookup at either step, gives null, and
  // the review then simply has no mode note. The catalogue is local and is filled again on each
  // call that gets past this check.
  if (!g.research_configuration) return nullptr;
  guide::GuideCatalog catalog;
  add_research_lookups(catalog);
  const auto configuration = catalog.find_research_configuration(*g.research_configuration);
  if (!configuration) return nullptr;
  const auto family = catalog.research_leaf_for_configuration(*configuration);
  return family ? research_family_descriptor(*family) : nullptr;
}

// The research mode's note: its label, its description and what becomes of
// its plots.
std::string mode_review_note(const ReviewedCommand& c, const TaskMode& family) {
  std::string plot;
  // The creates flag is tested before the action, so a downscale that creates a configuration
  // would get the plot set line. Commands that match neither test show just the title and tagline.
  if (c.creates) {
    plot = fmt::format("\nPlot set: {} (saved after configuration creation succeeds).", family.plot_preset);
  } else if (c.action == "downscale") {
    plot = "\nDownscale creates history; return to this mode's Plot history action to render it.";
  }
  return fmt::format("\n\nMode: {}\n{}{}", family.title, family.tagline, plot);
}

}  // namespace

std::string command_review_text(const ControllerApp& app, const overlay::CommandReview& review) {
  const ReviewedCommand& c = review.command;
  std::string description;
  // The narrower cases stand before the wider ones. A dry-run downscale must be caught before the
  // plain one, which announces a child forecast, and domain-tiles before the creates test, whose
  // general text would hide the tile planning.
  if (c.action == "render") {
    description =
        "The listed forecast history is rendered with the native renderer of this installation. An ordinary output "
        "root gets a fresh run folder; a path inside an existing run folder reuses it and can replace matching "
        "images. The source label is printed on the plots.";
  } else if (c.action == "downscale" && has_argument(c, "--dry-run")) {
    description =
        "Validate the archived parent and write the derived child plan. No forecast runs; the new output directory "
        "may be created.";
  } else if (c.action == "domain-tiles") {
    description =
        "Preserve the domain area, resolution and physics. The engine plans GPU tile dimensions and checks GPU/system "
        "RAM, then creates a new streaming configuration. Check and Plan come next; no forecast starts.";
  } else if (c.creates) {
    description = "Create an editable configuration, then review the forecast plan. No forecast starts yet.";
  } else if (c.action == "downscale") {
    description =
        "Run a standalone child forecast from the archived parent. The engine validates the archive and selected "
        "settings before integration.";
  } else {
    description = "Start this command using your exact settings.";
  }
  std::string note;
  if (review.guide) {
    if (const TaskMode* family = research_review_family(*review.guide)) note = mode_review_note(c, *family);
  }
  guide::GuideCommand command{c.action, c.args, c.creates, c.origin};
  // Control characters are stripped from the finished text, so the origin, the note and the
  // arguments all pass through one filter. That filter has to leave line breaks in place, because
  // the paragraphs are already joined with them.
  return strip_control_chars(fmt::format("{}\n\n{}{}\n\nEquivalent CLI command:\n{}", c.origin, description, note,
                                         guide::guide_command_display(app.python, command)));
}

// The CDS key panel: its lines (the state and key lines in the prompt
// colour), then "Back" and the actions the panel offers, each a key press.
void draw_cds_key(ControllerApp& app, term::Buffer& buf, term::Rect content, term::Rect buttons) {
  const term::Style prompt = term::fg(palette::kAccent).add_modifier(term::modifier::kBold);
  term::Text text;
  const std::vector<std::string> lines = app.services.cds_panel_lines(app);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = strip_control_keep_tabs(lines[i]);
    // The lines arrive as plain strings, so the key lines are known only by how they begin. New
    // wording in cds_panel_lines must be matched here, or those lines lose their colour.
    const bool key_line = line.starts_with("New key: ") || line.starts_with("Enter key >: ");
    text.lines.push_back(i == 0 || key_line ? term::Line(std::move(line), prompt) : term::Line(std::move(line)));
  }
  term::Paragraph p{std::move(text)};
  p.wrap = term::Wrap{false};
  p.render(content, buf);
  std::vector<ActionButton> b{{"Back", key_press(Key::of(KeyCode::Esc))}};
  // Labels are compared whole, and any label other than the two named becomes an Enter press. An
  // action with a key of its own needs its own branch, or its button would press Enter.
  for (const std::string& action : app.services.cds_panel_actions(app)) {
    if (action == "F2 Save key") {
      b.push_back({action, key_press(Key::function(2))});
    } else if (action == "F5 Refresh") {
      b.push_back({action, key_press(Key::function(5))});
    } else {
      b.push_back({action, key_press(Key::of(KeyCode::Enter))});
    }
  }
  draw_action_buttons(buf, app.click_targets, buttons, b);
}

// Returns true when the open overlay was drawn. False means there is no overlay, its type is not
// handled here, or its calendar or browser is absent; in these cases nothing has been drawn.
bool draw_setup_dialog(ControllerApp& app, term::Frame& frame, term::Rect content, term::Rect buttons) {
  if (!app.overlay) return false;
  term::Buffer& buf = frame.buffer();
  return std::visit(
      [&](const auto& o) {
        using K = std::decay_t<decltype(o)>;
        // The choice is made at compile time because each function takes a different overlay type;
        // with a plain if, every branch would have to compile for every type.
        if constexpr (std::is_same_v<K, overlay::OpenOrContinue>) {
          draw_open_or_continue(app, buf, o, content, buttons);
        } else if constexpr (std::is_same_v<K, overlay::Guide>) {
          draw_guide(app, frame, o, content, buttons);
        } else if constexpr (std::is_same_v<K, overlay::DateCalendar>) {
          if (!o.calendar.calendar) return false;
          // The calendar returns a position only when it wants the terminal cursor shown;
          // otherwise the frame's cursor is left alone.
          if (auto cursor =
                  calendar::draw_source_calendar(*o.calendar.calendar, buf, app.click_targets, content, buttons))
            frame.set_cursor_position(*cursor);
        } else if constexpr (std::is_same_v<K, overlay::CaseBrowser>) {
          if (!o.browser.browser) return false;
          cases::draw_case_browser(*o.browser.browser, buf, content, buttons, app.click_targets);
        } else if constexpr (std::is_same_v<K, overlay::GuideReview>) {
          draw_guide_review(app, buf, o, content, buttons);
        } else if constexpr (std::is_same_v<K, overlay::CommandReview>) {
          draw_command_review(app, buf, o, content, buttons);
        } else if constexpr (std::is_same_v<K, overlay::PathPrompt>) {
          draw_path_prompt(app, buf, o, content, buttons);
        } else if constexpr (std::is_same_v<K, overlay::FileBrowser>) {
          draw_file_browser(app, buf, o, content, buttons);
        } else if constexpr (std::is_same_v<K, overlay::DroppedFiles>) {
          draw_dropped_files(app, buf, o, content, buttons);
        } else if constexpr (std::is_same_v<K, overlay::CdsKey>) {
          // The overlay itself is not passed on, as the panel's lines and actions come from
          // app.services.
          draw_cds_key(app, buf, content, buttons);
        } else {
          // A new overlay type compiles without a branch of its own and ends here, so forgetting
          // one shows up only as a dialog this function does not draw.
          return false;
        }
        return true;
      },
      *app.overlay);
}

}  // namespace tessor_tui::main

// The framed dialogs as drawn: the Help screen's literal lines, title,
// status line, buttons and scrolling bounds; the dialog geometry; the stop
// and quit confirmations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "screen_support.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "tessor_tui/main/cli/command_line.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/snapshot/snapshot.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "tessor_tui/plotsettings/dialog.hpp"

namespace tessor_tui::main {
namespace {

// Written out here instead of taken from the program, so any change to the help has to be repeated
// in this list. Each entry must fit on one drawn row and must not be part of another entry,
// because the test below expects it in exactly one row.
const std::vector<std::string> kHelpText{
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

// Holds an app on fake services. The tests that loop over cases build a new one in each pass, so
// an overlay, message or draft from one case can't reach the next.
struct DialogFixture {
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;
  DialogFixture() {
    app = tessor_tui::main::testing::test_controller_app("/work", NodeStore{}, "python", "/work/tessor-runs");
    app.services = testing::fake_services(fakes);
    app.frame_fits = true;
  }
  // The rows of the drawn frame that hold `text`, in order.
  static std::vector<int> rows_with(const testing::Drawn& d, std::string_view text) {
    // Plain substring search, one row at a time: a text wrapped over two rows is not found, and a
    // row counts once however often it holds the text. The result runs from top to bottom, so
    // front() is the topmost match.
    std::vector<int> rows;
    for (std::uint16_t y = 0; y < d.buffer.area().height; ++y) {
      if (d.row(y).find(text) != std::string::npos) rows.push_back(y);
    }
    return rows;
  }
};

TEST(Dialogs, HelpShowsItsThirtyLinesInOrder) {
  std::string joined;
  // The newline goes before every line but the first, so 30 lines give 29 newlines and none at the
  // end, which is the form the comparison below expects.
  for (const auto& line : kHelpText) joined += (joined.empty() ? "" : "\n") + line;
  // The byte count pins the list itself: an edit made both here and in the program would still
  // pass the next comparison, but changes this number unless the length stays equal.
  EXPECT_EQ(joined.size(), 1746u);
  EXPECT_EQ(help_overlay_text(), joined);

  DialogFixture f;
  // Fatal on failure, because the end of this test reads the Help overlay that this call has to
  // open.
  ASSERT_TRUE(select_snapshot_view(f.app, "help"));
  // Sixty rows leave room for the whole text at once, which the checks on single rows need: a
  // shorter frame would hide some of the lines.
  const auto d = testing::draw(f.app, 100, 60);
  // Starts below row 0 so that any row passes for the first line. From then on each line must lie
  // strictly below the one before it, which proves the order.
  int last = -1;
  for (const auto& line : kHelpText) {
    const auto rows = DialogFixture::rows_with(d, line);
    // Has to stop the test when it fails, since rows[0] is read next and an empty result has no
    // such element.
    ASSERT_EQ(rows.size(), 1u) << line;
    EXPECT_GT(rows[0], last) << line;
    last = rows[0];
  }
  EXPECT_EQ(DialogFixture::rows_with(d, "Tessor help").size(), 1u);
  EXPECT_EQ(
      DialogFixture::rows_with(d, "Up/Down or wheel \xC2\xB7 PgUp/PgDn \xC2\xB7 Home/End \xC2\xB7 Esc closes").size(),
      1u);
  EXPECT_EQ(DialogFixture::rows_with(d, "Scroll 0 / 0").size(), 1u);
  for (const char* button : {"Close help", "PgUp", "PgDn", "Home", "End"}) {
    EXPECT_FALSE(DialogFixture::rows_with(d, button).empty()) << button;
  }
  // Drawing writes the scroll limits back into the overlay, so they are read from the app after
  // the frame and not before it.
  const auto& help = std::get<overlay::Help>(*f.app.overlay);
  EXPECT_EQ(help.max_scroll, 0u);
  EXPECT_GE(help.page_height, 30u);
}

TEST(Dialogs, HelpScrollStaysWithinItsBounds) {
  DialogFixture f;
  // A fresh overlay knows no limits yet; the draw that follows works them out, so it has to come
  // before the checks and the key press.
  f.app.overlay = overlay::Help{};
  // 100x30: body 27 rows, dialog 25, inner 23, content 23 - 2 - 2 = 19 rows.
  testing::draw(f.app, 100, 30);
  auto* help = &std::get<overlay::Help>(*f.app.overlay);
  EXPECT_EQ(help->page_height, 19u);
  // 30 lines less the 19 that fit leaves 11 positions to scroll.
  EXPECT_EQ(help->max_scroll, 11u);
  handle_key_event(f.app, term::Key::of(term::KeyCode::End));
  auto d = testing::draw(f.app, 100, 30);
  EXPECT_EQ(DialogFixture::rows_with(d, kHelpText.back()).size(), 1u);
  EXPECT_TRUE(DialogFixture::rows_with(d, kHelpText.front()).empty());
  EXPECT_EQ(DialogFixture::rows_with(d, "Scroll 11 / 11").size(), 1u);
  // A taller terminal lowers the position to the new largest scroll.
  d = testing::draw(f.app, 100, 40);
  // Fetched again, so that the checks don't depend on a pointer taken before a key press and two
  // more draws.
  help = &std::get<overlay::Help>(*f.app.overlay);
  // Ten more terminal rows make 29 content rows, and 30 - 29 = 1. The position was 11, so the draw
  // itself has to pull it down to 1.
  EXPECT_EQ(help->max_scroll, 1u);
  EXPECT_EQ(help->scroll, 1u);
  // A page up from there goes to the top.
  handle_key_event(f.app, term::Key::of(term::KeyCode::PageUp));
  // Only one row is left above, less than a page, so the move has to stop at 0 and not run past
  // it.
  EXPECT_EQ(std::get<overlay::Help>(*f.app.overlay).scroll, 0u);
}

TEST(Dialogs, GeometryAndStatusLine) {
  struct Row {
    std::uint16_t width;
    // The two values agree with a centred dialog 100 columns wide on the wide terminal, (120 -
    // 100) / 2 = 10, and 78 wide on the narrow one, (80 - 78) / 2 = 1.
    int left;  // the dialog's left border column
  };
  for (const Row& r : {Row{120, 10}, Row{80, 1}}) {
    DialogFixture f;
    // Only the escape byte is a control character. The printable rest of the sequence, "[31m",
    // stays in the text, as the check on the status line expects.
    f.app.message = "Status\x1b[31m text";
    f.app.overlay = overlay::StopRun{};
    const auto d = testing::draw(f.app, r.width, 30);
    const auto title = DialogFixture::rows_with(d, "Stop this run?");
    ASSERT_FALSE(title.empty());
    // One row of backdrop between the tabs and the dialog.
    EXPECT_EQ(title.front(), 4);
    // The title sits in the top border, so the corner is looked for in the same row 4.
    EXPECT_EQ(d.find(4, "\xE2\x95\xAD"), r.left) << r.width;  // the rounded corner
    // The status line shows the message without its control characters.
    EXPECT_EQ(DialogFixture::rows_with(d, "Status[31m text").size(), 1u);
    for (const char* text : {"Stop this run and its preparation/forecast workers?",
                             "Partial outputs are kept. Resume uses the last checkpoint already saved.", "Keep running",
                             "Stop this run"}) {
      EXPECT_FALSE(DialogFixture::rows_with(d, text).empty()) << text;
    }
  }
}

// The status line is in the error colours for the details and for a Plots
// dialog refusal; a Plots dialog on its page's own hint, and every other
// dialog, show it in the normal colours.
TEST(Dialogs, StatusLineColoursSayWhenItIsARefusal) {
  const std::string refusal = "Choose at least one product, or choose None. Empty list entries are not allowed.";
  // Built from the same settings as the hinted dialog below and differing only in its status, so a
  // difference in colour can come from nothing else.
  plotsettings::PlotsDialog refused = plotsettings::plots_dialog_for_settings(PlotSettings{"Custom", "sbcape"});
  refused.status = refusal;
  const plotsettings::PlotsDialog hinted = plotsettings::plots_dialog_for_settings(PlotSettings{"Custom", "sbcape"});
  struct Case {
    const char* name;
    ControllerOverlay overlay;
    // Only the start of the message, so the check doesn't depend on how much of it fits in the
    // row. For the hint it is taken from the function that makes it, and a new wording needs no
    // change here.
    std::string shown;  // the status line's text
    bool error;
  };
  const Case cases[] = {
      {"plots refusal", overlay::PlotsDialog{refused}, "Choose at least one product", true},
      {"plots hint", overlay::PlotsDialog{hinted}, plotsettings::plots_dialog_message_line(hinted, {}).substr(0, 20),
       false},
      {"details", overlay::CommandDetails{"text", std::string("Could not start go"), 0},
       "Could not start go", true},
      {"stop", overlay::StopRun{}, "The controller's message", false},
  };
  for (const Case& c : cases) {
    DialogFixture f;
    f.app.message = "The controller's message";
    f.app.overlay = c.overlay;
    const auto d = testing::draw(f.app, 120, 30);
    const auto rows = DialogFixture::rows_with(d, c.shown);
    // Exactly one match is needed: the cell whose colours are compared is located from this row,
    // and a second match could be body text with other colours.
    ASSERT_EQ(rows.size(), 1u) << c.name << "\n" << d.text();
    const auto y = static_cast<std::uint16_t>(rows.front());
    const auto x = static_cast<std::uint16_t>(d.find(y, c.shown));
    // One cell stands for the line: the first character of the message, with text and ground
    // colour both checked.
    EXPECT_EQ(d.at(x, y).fg, c.error ? palette::kErrorText : palette::kAmber) << c.name;
    EXPECT_EQ(d.at(x, y).bg, c.error ? palette::kErrorGround : palette::kPanelGround) << c.name;
  }
}

// The case browser's status line is its own while it has one (its query
// progress, the field hints, a worker failure); the controller's message
// shows only before it has any.
TEST(Dialogs, CaseBrowserStatusLineIsItsOwn) {
  struct Row {
    std::string status;
    std::string shown;
  };
  // The three rows cover an ordinary status, one with an escape byte that must be dropped while
  // "[2J" stays, and an empty one, which lets the controller's message through.
  const std::vector<Row> rows = {
      {"2 matches. Type to search; Enter opens the selected case. PgUp/PgDn changes catalog pages.", "2 matches."},
      {"Catalog worker stopped\x1b[2J before answering.", "Catalog worker stopped[2J before answering."},
      {"", "Browse case catalogs"},
  };
  for (const Row& r : rows) {
    DialogFixture f;
    f.app.message = "Browse case catalogs, inspect their source and physics choices, then create editable TOML.";
    auto browser = std::make_shared<cases::CaseBrowser>();
    browser->status = r.status;
    f.app.overlay = overlay::CaseBrowser{CaseBrowserState{browser}};
    const auto d = testing::draw(f.app, 100, 30);
    EXPECT_EQ(DialogFixture::rows_with(d, r.shown).size(), 1u) << r.status << "\n" << d.text();
    // Skipped for the empty status, where this same message is what the line has to show.
    if (!r.status.empty()) {
      EXPECT_TRUE(DialogFixture::rows_with(d, "Browse case catalogs").empty()) << r.status;
    }
  }
}

// The texts that name the terminal say what holds on this system: the
// details' scroll hint, and the --desktop-console line of the help.
TEST(Dialogs, TerminalHintsSayWhatHoldsHere) {
  DialogFixture f;
  f.app.overlay = overlay::CommandDetails{"line one\nline two", std::nullopt, 0};
  const auto d = testing::draw(f.app, 100, 30);
  EXPECT_EQ(
      DialogFixture::rows_with(d, "Up/Down or wheel scroll \xC2\xB7 Home/End jump \xC2\xB7 Shift+drag selects text")
          .size(),
      1u)
      << d.text();
  // Searches the whole frame, not just the hint's row, so the word can't turn up elsewhere in the
  // dialog either.
  EXPECT_EQ(d.text().find("Windows"), std::string::npos);
  EXPECT_EQ(help_text().find("Windows"), std::string::npos);
  EXPECT_NE(help_text().find("Linux has none, so the controller then runs without a terminal window"),
            std::string::npos);
}

TEST(Dialogs, QuitConfirmationTexts) {
  struct Row {
    const char* name;
    bool running, dirty, waiting;
    std::vector<std::string> shown;
  };
  // What Y does depends on the state: it closes when idle, stops the command first when one runs,
  // and forces the stop when a stop is already awaited. The waiting row therefore also has a
  // running command.
  const std::vector<Row> rows{
      {"idle", false, false, false, {"Close the terminal workspace?", "Y Close TUI", "N Stay", "S Save draft"}},
      {"running and dirty",
       true,
       true,
       false,
       {"Closing stops this local command and its workers.", "Unsaved editor changes will be discarded when you close.",
        "Y Stop and quit"}},
      {"waiting", true, false, true, {"Stopping the local command.", "Y Force stop and quit"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DialogFixture f;
    if (r.running) {
      // For the dialog, a command counts as running as soon as local_command holds a value; no
      // process is started here.
      LocalCommand c;
      c.action = "go";
      f.app.local_command = c;
    }
    if (r.dirty) {
      f.app.draft = Draft{"/work/c.toml", editor::editor_from_text("/work/c.toml", "x = 1\n")};
      // Set by hand in place of a real edit; this is what brings up the warning about unsaved
      // changes.
      f.app.draft->editor.modified = true;
    }
    f.app.quit_when_stopped = r.waiting;
    f.app.overlay = overlay::QuitConfirm{};
    const auto d = testing::draw(f.app, 120, 30);
    EXPECT_FALSE(DialogFixture::rows_with(d, "Close workspace?").empty());
    for (const auto& text : r.shown) EXPECT_FALSE(DialogFixture::rows_with(d, text).empty()) << text;
  }
}

TEST(Dialogs, OnlyTheDialogsTargetsRemain) {
  DialogFixture f;
  testing::draw(f.app, 100, 30);
  // Shows that the plain screen does fill the list. Without this, the loop below could pass merely
  // because no targets were ever recorded.
  const std::size_t main_screen = f.app.click_targets.size();
  EXPECT_GT(main_screen, 0u);
  f.app.overlay = overlay::StopRun{};
  testing::draw(f.app, 100, 30);
  // The two buttons and the banner's Quit button and status block.
  for (const ClickTarget& t : f.app.click_targets) {
    // Targets of the screen behind the dialog would have other kinds and fail here, so each draw
    // has to replace the list and not add to it.
    EXPECT_TRUE(t.kind == click_kind::kKey || t.kind == click_kind::kQuit || t.kind == click_kind::kBannerDetails)
        << int{t.kind};
  }
  // A frame of three rows leaves no body: nothing of the dialog is clickable.
  testing::draw(f.app, 100, 3);
  // The frame before this one did have the dialog's key targets, so any left over from it would be
  // caught.
  for (const ClickTarget& t : f.app.click_targets) EXPECT_NE(t.kind, click_kind::kKey);
}

TEST(Dialogs, DomainListSettingsAndProvider) {
  DialogFixture f;
  // Two domains, the second nested in the first. Their different sizes, 100 x 80 and 61 x 61, tell
  // the rows apart in the checks.
  f.app.draft = Draft{"/work/c.toml", editor::editor_from_text("/work/c.toml",
                                                               "[[domain]]\ngrid_id = 1\nparent_id = 0\nnx = 100\nny = "
                                                               "80\n\n[[domain]]\ngrid_id = 2\nparent_id = 1\nnx = "
                                                               "61\nny = 61\n")};
  f.app.overlay = overlay::Domains{1};
  auto d = testing::draw(f.app, 120, 30);
  for (const char* text : {"Domains", "Select a domain. Changes stay in your draft.", "d1  | parent 0 | 100 x 80 cells",
                           "New forecast with nested grids", "Downscale an archived forecast (offline child)", "Back",
                           "Edit (Enter)", "Add child (A)", "Remove (Del)", "Advanced (M)"}) {
    EXPECT_FALSE(DialogFixture::rows_with(d, text).empty()) << text;
  }
  // Domain rows only select; the closing entries select and open.
  std::size_t domain_rows = 0, list_rows = 0;
  for (const ClickTarget& t : f.app.click_targets) {
    // The comparison adds 1 when true and 0 when false, so each sum is a count of targets of that
    // kind.
    domain_rows += t.kind == click_kind::kDomainRow;
    list_rows += t.kind == click_kind::kListEnter;
  }
  EXPECT_EQ(domain_rows, 2u);
  EXPECT_EQ(list_rows, 2u);
  // Entries count from zero with the domains first: 0 and 1 are d1 and d2, so 2 is the first
  // closing entry. It can be opened but has no child to add.
  f.app.overlay = overlay::Domains{2};
  d = testing::draw(f.app, 120, 30);
  EXPECT_FALSE(DialogFixture::rows_with(d, "Open (Enter)").empty());
  EXPECT_TRUE(DialogFixture::rows_with(d, "Add child (A)").empty());

  // The first number picks the domain, again from zero, so 1 is d2.
  f.app.overlay = overlay::DomainSettings{1, 0};
  d = testing::draw(f.app, 120, 30);
  for (const char* text : {"Domain settings", "d2  | parent 1 | 61 x 61 cells", "Edit grid", "Add child",
                           "Storm tracking", "Start trigger", "Retirement", "Re-arm", "Domains", "Edit (Enter)"}) {
    EXPECT_FALSE(DialogFixture::rows_with(d, text).empty()) << text;
  }

  f.app.draft.reset();
  // With no draft there are no domain rows, so index 0 already falls on a closing entry and the
  // button reads Open.
  f.app.overlay = overlay::Domains{0};
  d = testing::draw(f.app, 120, 30);
  EXPECT_EQ(DialogFixture::rows_with(d, "d1  |").size(), 0u);
  EXPECT_FALSE(DialogFixture::rows_with(d, "Open (Enter)").empty());

  // The draft is still gone at this point, so this also shows that the provider dialog draws
  // without one.
  f.app.overlay = overlay::Era5Provider{"", 1};
  d = testing::draw(f.app, 120, 30);
  for (const char* text : {"ERA5 provider", "Choose the ERA5 download provider.", "Google ARCO", "Copernicus CDS",
                           "Cancel", "Use provider (Enter)", "CDS key (C)"}) {
    EXPECT_FALSE(DialogFixture::rows_with(d, text).empty()) << text;
  }
}

TEST(Dialogs, DomainRemovalScrollsWithinItsText) {
  DialogFixture f;
  overlay::RemoveDomains removal;
  removal.plan.title = "Remove domains";
  // Numbering starts at d2 and ends at d41, giving 40 lines, more than the dialog can show at
  // once.
  for (int i = 0; i < 40; ++i) removal.plan.removed_lines.push_back("d" + std::to_string(i + 2) + "  | parent 1");
  // Adds the sentence about relocation settings that is looked for below.
  removal.plan.relocation_removed = true;
  // Far beyond the end of the text, so only the limit applied while drawing can give a usable
  // position.
  removal.scroll = 60000;
  // The overlay gets a copy, so the lowered offset has to be read from the app; removal.scroll
  // stays at 60000.
  f.app.overlay = removal;
  const auto d = testing::draw(f.app, 120, 30);
  // 46 lines in 19 rows: the offset is lowered to 27 and the last page shows.
  EXPECT_EQ(std::get<overlay::RemoveDomains>(*f.app.overlay).scroll, 27u);
  EXPECT_FALSE(DialogFixture::rows_with(d, "F2 removes. Esc cancels. Up/Down scrolls.").empty());
  EXPECT_FALSE(DialogFixture::rows_with(d, "Also remove their relocation settings and scheduled moves.").empty());
  // The opening sentence lies above the last page, so its absence shows that the frame really is
  // scrolled.
  EXPECT_TRUE(DialogFixture::rows_with(d, "Remove these domains from the draft:").empty());
  EXPECT_FALSE(DialogFixture::rows_with(d, "F2 Remove from draft").empty());
}

}  // namespace
}  // namespace tessor_tui::main

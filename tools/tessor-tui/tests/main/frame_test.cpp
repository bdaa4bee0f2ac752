// The frame: regions, badge, tabs, status area, key row, the too-small
// notice, NO_COLOR, the quit button and the status banner.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes.hpp"
#include "screen_support.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

using testing::draw;

// The store starts without profiles, so the target is the local computer and the badge is READY
// until a test changes something. The last argument is the output folder that the banner tests
// measure log paths against.
ControllerApp fresh() { return tessor_tui::main::testing::test_controller_app("/work", NodeStore{}, "python", "/work/tessor-runs"); }

// Adds one profile and selects it, which moves the badge and the key row to their node forms. The
// name holds a BEL byte on purpose: the header test expects it to be drawn as "GPU box", without
// the control character.
void with_node(ControllerApp& app) {
  NodeProfile p;
  p.id = "n1";
  p.name = "GPU\x07 box";
  p.host = "me@gpu";
  app.node_store.profiles.push_back(p);
  // The id has to match a profile. The "unknown active id" case shows that an id without one
  // leaves the badge at the local READY.
  app.node_store.active_id = "n1";
}

// Builds a local run in a chosen state. The job folder lies inside the output folder given by
// fresh(), so the banner can show its log as ".tessor-tui/job-1/job.log" instead of the full path.
LocalCommand command(bool finished, std::int32_t code, bool stop = false) {
  LocalCommand c;
  c.action = "go";
  c.job_dir = "/work/tessor-runs/.tessor-tui/job-1";
  c.finished = finished;
  c.exit_code = code;
  c.stop_requested = stop;
  return c;
}

TEST(StateBadge, Table) {
  test_support::TempDir dir("tessor-badge");
  const auto config = dir.write("a.toml", "a = 1\n");
  struct Case {
    const char* name;
    std::function<void(ControllerApp&)> setup;
    const char* badge;
  };
  // Makes a draft that differs from its file: the file is opened, then one character is inserted
  // in the editor only. Nothing is saved, so the cases can share the same a.toml.
  const auto dirty = [&](ControllerApp& app) {
    open_configuration_file(app, config.string());
    editor::editor_insert_text(app.draft->editor, std::string_view("x"));
  };
  // Returns a setup that selects the node and stores the parsed text as its last status. The
  // pointer is captured by value and outlives this call because the cases pass string literals.
  // The text must be valid JSON, since the parse result is dereferenced unchecked.
  const auto status = [](const char* json_text) {
    return [json_text](ControllerApp& app) {
      with_node(app);
      app.node_store.last_status = *json::parse_value(json_text);
    };
  };
  const std::vector<Case> cases{
      {"ready", [](ControllerApp&) {}, "READY"},
      {"dirty", dirty, "UNSAVED DRAFT"},
      {"running", [](ControllerApp& a) { a.local_command = command(false, 0); }, "RUNNING"},
      {"stopping", [](ControllerApp& a) { a.local_command = command(false, 0, true); }, "STOPPING"},
      {"completed", [](ControllerApp& a) { a.local_command = command(true, 0); }, "COMPLETED"},
      {"completed dirty",
       [&](ControllerApp& a) {
         // A clean exit gives way to the draft: exit 0 alone reads COMPLETED, but with unsaved
         // edits the badge is UNSAVED DRAFT and the outcome is not mentioned.
         dirty(a);
         a.local_command = command(true, 0);
       },
       "UNSAVED DRAFT"},
      {"130", [](ControllerApp& a) { a.local_command = command(true, 130); }, "INTERRUPTED"},
      {"stop then 1", [](ControllerApp& a) { a.local_command = command(true, 1, true); }, "INTERRUPTED"},
      {"interrupted dirty",
       [&](ControllerApp& a) {
         // An interruption outranks the draft, which is then only appended as a suffix. The same
         // holds for the failed case with a draft further down.
         dirty(a);
         a.local_command = command(true, 130);
       },
       "INTERRUPTED \xC2\xB7 DRAFT"},
      {"failed", [](ControllerApp& a) { a.local_command = command(true, 2); }, "FAILED"},
      {"failed to start",
       [](ControllerApp& a) {
         // Failure details alone give FAILED, with no local command present. This is the state of
         // a run that could not be started.
         a.failure_details = FailureDetails{"no python", std::nullopt};
       },
       "FAILED"},
      {"failed dirty",
       [&](ControllerApp& a) {
         dirty(a);
         a.failure_details = FailureDetails{"x", std::nullopt};
       },
       "FAILED \xC2\xB7 DRAFT"},
      {"unknown active id", [](ControllerApp& a) { a.node_store.active_id = "ghost"; }, "READY"},
      {"connecting",
       [](ControllerApp& a) {
         // A node worker with a probe request is enough for CONNECTING, although no status or
         // probe result has been stored yet.
         with_node(a);
         a.node_worker = NodeWorker{true, NodeRequestVerb::Probe};
       },
       "CONNECTING"},
      {"disconnected",
       [](ControllerApp& a) {
         with_node(a);
         a.node_store.connection_error = "refused";
       },
       "DISCONNECTED"},
      {"node running", status(R"({"state":"starting"})"), "RUNNING"},
      {"node failed", status(R"({"state":"failed"})"), "FAILED"},
      {"node stopping", status(R"({"state":"stopping"})"), "STOPPING"},
      {"node completed", status(R"({"state":"completed"})"), "COMPLETED"},
      {"node cancelled", status(R"({"state":"cancelled"})"), "STOPPED"},
      {"node capital", status(R"({"state":"Running"})"), "CHECK STATUS"},
      {"node array", status(R"([1])"), "RECONNECT"},
      {"node number state",
       [](ControllerApp& a) {
         // A state that is not a string is treated as no state, so the badge falls back to what is
         // known of the connection. The stored probe makes that CONNECTED; the array case above
         // has no probe and reads RECONNECT.
         with_node(a);
         a.node_store.last_status = *json::parse_value(R"({"state":3})");
         a.node_store.last_probe = json::Value(true);
       },
       "CONNECTED"},
      {"node dirty draft has no marker",
       [&](ControllerApp& a) {
         // The draft is as dirty as in the local "failed dirty" case, but an active node's badge
         // describes the node alone and takes no DRAFT suffix.
         dirty(a);
         with_node(a);
         a.node_store.last_status = *json::parse_value(R"({"state":"failed"})");
       },
       "FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own controller, so no command, node or draft carries over from the row
    // before.
    ControllerApp app = fresh();
    c.setup(app);
    EXPECT_EQ(state_badge(app), c.badge);
  }
}

TEST(Frame, HeaderTabsAndKeyRow) {
  ControllerApp app = fresh();
  const auto d = draw(app, 120, 36);
  EXPECT_TRUE(app.frame_fits);
  // The title and target take exactly 41 columns, so column 41, checked next for its colour, is
  // where the badge begins. This text is plain ASCII, which makes byte offsets and columns agree.
  EXPECT_EQ(d.row(0).substr(0, 41), "  Tessor  2.7.5 preview  Local computer  ");
  EXPECT_EQ(d.at(41, 0).fg, palette::kAmber);
  EXPECT_EQ(d.at(0, 0).bg, palette::kHeaderGround);
  // The rule glyph takes three bytes in UTF-8, so the expected row is built by repeating it once
  // per column rather than by a character count.
  std::string rule;
  for (int i = 0; i < 120; ++i) rule += "\xE2\x94\x80";
  EXPECT_EQ(d.row(2), rule);
  // The first nine targets are the tabs.
  ASSERT_GE(app.click_targets.size(), 9u);
  // Both the kinds and their order are fixed here, since targets are matched by index. The size
  // check above must come first, because the loop reads nine entries.
  const std::vector<std::uint8_t> kinds{22, 22, 21, 5, 21, 6, 8, 22, 22};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(app.click_targets[i].kind, kinds[i]) << i;
  // Two tabs share kind 21, so the kind cannot tell them apart; the key stored with the target
  // does.
  EXPECT_EQ(app.click_targets[2].key.ch, U'w');
  EXPECT_EQ(d.row(3).substr(0, 10), "[>H Home<]");
  // Key row: F5 Check, F6 Plan, F7 Run, Geography, Save, Help (no CDS entry on Home).
  EXPECT_EQ(d.row(34).substr(0, 72), "[ F5 Check ] [ F6 Plan ] [ F7 Run ] [ Geography ] [ Save ] [ Help ]     ");
  // Quit button in the top right corner, on top of the header.
  EXPECT_EQ(d.row(0).substr(103), "[ Quit (Ctrl+Q) ]");
  EXPECT_EQ(app.click_targets.back().kind, click_kind::kQuit);
}

TEST(Frame, NodeTargetAndEra5KeyRow) {
  test_support::TempDir dir("tessor-frame");
  ControllerApp app = fresh();
  with_node(app);
  auto d = draw(app, 120, 36);
  // RECONNECT follows from a selected node that has neither a status nor a probe result.
  EXPECT_NE(d.row(0).find("  NODE: GPU box  RECONNECT"), std::string::npos);
  // With a node selected, F5 and F6 change from Check and Plan to Connect and Review.
  EXPECT_EQ(d.row(34).substr(0, 27), "[ F5 Connect ] [ F6 Review ");
  // A second controller without a node is needed, because the first would keep showing the node's
  // key row.
  ControllerApp era = fresh();
  open_configuration_file(era, dir.write("e.toml", "[fetch]\nsource = \"era5\"\nera5_provider = \"arco\"\n").string());
  // The view matters: the same key row has no CDS entry on Home.
  era.view = ControllerView::Settings;
  d = draw(era, 120, 36);
  EXPECT_NE(d.row(34).find("[ ERA5: Google (U) ] [ CDS key ]"), std::string::npos);
  // The credential is optional and has to be created before its key file can be set through the
  // arrow on the next line.
  era.cds.credential = CdsCredential{};
  era.cds.credential->key_file = "/k";
  era.cds.key_present = true;
  d = draw(era, 120, 36);
  EXPECT_NE(d.row(34).find("[ CDS key: set ]"), std::string::npos);
}

TEST(Frame, TooSmallShowsOnlyTheNotice) {
  struct Case {
    std::uint16_t w, h;
    std::function<void(ControllerApp&)> setup;
    const char* hint;
  };
  // The smallest frame is 65 by 20. The rows miss it by one column (64) or by one line (19), so
  // either dimension alone must bring up the notice. The hint follows the open overlay, and
  // without one it depends on whether the program runs in its own desktop window.
  const std::vector<Case> cases{
      {64, 40, [](ControllerApp&) {}, "Ctrl+Q quits; Ctrl+C reviews stopping a local run."},
      {65, 19, [](ControllerApp& a) { a.desktop_console = true; },
       "Ctrl+Q hides this window; Ctrl+C reviews stopping a local run."},
      {64, 40,
       [](ControllerApp& a) {
         // An unfinished command changes what quitting means: Y then stops workers, while the next
         // case, with the same overlay and no command, only discards drafts.
         a.local_command = command(false, 0);
         a.overlay = overlay::QuitConfirm{};
       },
       "Quit: Y stops workers and quits; N / Esc stays."},
      {64, 40, [](ControllerApp& a) { a.overlay = overlay::QuitConfirm{}; },
       "Quit: Y closes and discards drafts; N / Esc stays."},
      {64, 40,
       [](ControllerApp& a) {
         // The pending quit selects this wording by itself; no local command is set here.
         a.quit_when_stopped = true;
         a.overlay = overlay::QuitConfirm{};
       },
       "Stopping. N / Esc cancels quit; Y forces stop and quits."},
      {64, 40, [](ControllerApp& a) { a.overlay = overlay::StopRun{}; },
       "Stop local run: Y confirms; N / Esc keeps running."},
      {64, 40, [](ControllerApp& a) { a.overlay = overlay::Help{}; },
       "Ctrl+Q quit; Ctrl+C stop review; Esc closes help."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    ControllerApp app = fresh();
    c.setup(app);
    const auto d = draw(app, c.w, c.h);
    EXPECT_FALSE(app.frame_fits);
    EXPECT_TRUE(d.row(0).starts_with("Tessor \xE2\x80\x94 resize to at least 65 \xC3\x97 20. ")) << d.row(0);
    const std::string text = d.text();
    EXPECT_NE(text.find(std::string("Editing paused. ").substr(0, 16)), std::string::npos);
    // The notice is wrapped to the frame, so a hint may be split over several rows. Joining the
    // rows with a space in between lets it be searched as one sentence. Row 0 is left out because
    // it was checked above.
    std::string flat;
    for (std::uint16_t y = 1; y < c.h; ++y) flat += d.row(y) + " ";
    // Drops leading spaces and squeezes each run of spaces to one. A row ending "paused.   "
    // followed by "Ctrl+Q" becomes "paused. Ctrl+Q", whatever padding the wrapping left.
    std::string compact;
    for (char ch : flat) {
      if (ch != ' ' || (!compact.empty() && compact.back() != ' ')) compact += ch;
    }
    std::string expected = std::string("Editing paused. ") + c.hint;
    // The expected text goes through the same squeezing, so both sides of the comparison follow
    // one rule for spaces.
    std::string expected_compact;
    for (char ch : expected) {
      if (ch != ' ' || (!expected_compact.empty() && expected_compact.back() != ' ')) expected_compact += ch;
    }
    EXPECT_NE(compact.find(expected_compact), std::string::npos) << compact;
    // Only the quit button is clickable.
    ASSERT_EQ(app.click_targets.size(), c.w >= 17 ? 1u : 0u);
  }
  // The exact minimum must still be drawn as a normal frame, which fixes the limit as inclusive.
  ControllerApp app = fresh();
  draw(app, 65, 20);
  EXPECT_TRUE(app.frame_fits);
}

TEST(Frame, NoColorResetsColoursButKeepsModifiers) {
  ControllerApp app = fresh();
  ::setenv("NO_COLOR", "1", 1);
  // The same controller is drawn twice with a different environment, so the variable has to be
  // looked up while drawing and not once at start.
  const auto d = draw(app, 80, 24);
  ::setenv("NO_COLOR", "", 1);
  // NO_COLOR is present but empty for this draw, and the header ground checked at the end shows
  // that an empty value keeps the colours.
  const auto coloured = draw(app, 80, 24);
  ::unsetenv("NO_COLOR");
  // Guards the modifier comparison: if both frames had no modifiers at all, it would pass without
  // showing anything. The variable is already removed at this point, so an assertion that leaves
  // the test early cannot pass it on to later tests.
  bool bold_seen = false;
  for (std::uint16_t y = 0; y < 24; ++y) {
    for (std::uint16_t x = 0; x < 80; ++x) {
      const term::Cell& c = d.at(x, y);
      ASSERT_EQ(c.fg, term::Color::reset());
      ASSERT_EQ(c.bg, term::Color::reset());
      ASSERT_EQ(c.modifier, coloured.at(x, y).modifier);
      bold_seen |= (c.modifier & term::modifier::kBold) != 0;
    }
  }
  EXPECT_TRUE(bold_seen);
  EXPECT_EQ(coloured.at(0, 0).bg, palette::kHeaderGround);
}

TEST(HelpDialog, TextAndScrollBounds) {
  const std::string text = help_overlay_text();
  EXPECT_EQ(text.size(), 1746u);
  // There is no newline at the end, so 29 line breaks mean 30 lines of text before wrapping.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 29);
  EXPECT_TRUE(text.starts_with("Click tabs, settings, actions and buttons.\nK Cases: browse built-in"));
  EXPECT_TRUE(text.ends_with("\nEsc closes help. Editing or opening a configuration starts no command."));
  ControllerApp app = fresh();
  // The scroll of 500 is far beyond the text. Drawing has to write the corrected scroll and the
  // largest possible one back into the overlay, where the checks below read them.
  app.overlay = overlay::Help{500, 0, 0};
  auto d = draw(app, 120, 36);
  const auto& help = std::get<overlay::Help>(*app.overlay);
  EXPECT_GT(help.max_scroll, 0);
  EXPECT_EQ(help.scroll, help.max_scroll);  // lowered to the largest scroll
  EXPECT_NE(d.text().find("Scroll " + std::to_string(help.max_scroll) + " / " + std::to_string(help.max_scroll)),
            std::string::npos);
  // At the largest scroll the last line must be visible; a limit one too small would hide it.
  EXPECT_NE(d.text().find("Esc closes help. Editing or opening a configuration starts no command."), std::string::npos);
  // Taller: everything fits and the scroll goes back to 0.
  d = draw(app, 120, 60);
  EXPECT_EQ(std::get<overlay::Help>(*app.overlay).max_scroll, 0);
  EXPECT_EQ(std::get<overlay::Help>(*app.overlay).scroll, 0);
  // With a dialog open only its targets and the banner's remain.
  for (const auto& t : app.click_targets) {
    EXPECT_TRUE(t.kind == click_kind::kKey || t.kind == click_kind::kQuit) << int(t.kind);
  }
  // A 120-column frame gives a 100-column dialog centred with 10 columns on each side.
  EXPECT_EQ(d.row(4).substr(0, 10), std::string(10, ' '));
  // The rounded corners mark the edges: the left one is column 10 and the right one is 10 + 100 -
  // 1 = 109.
  EXPECT_EQ(d.at(10, 4).symbol, "\xE2\x95\xAD");
  EXPECT_EQ(d.at(109, 4).symbol, "\xE2\x95\xAE");
}

TEST(StatusBanner, OutcomesAndGeometry) {
  struct Case {
    const char* name;
    std::function<void(ControllerApp&)> setup;
    const char* title;
    const char* second;
    bool success;
  };
  // The exit code decides before the stop request: exit 0 after a requested stop still counts as
  // completed, while 130 reads STOPPED even without a request. Both a stop and a failure use the
  // error ground.
  const std::vector<Case> cases{
      {"completed after stop", [](ControllerApp& a) { a.local_command = command(true, 0, true); },
       "COMPLETED \xC2\xB7 go \xC2\xB7 exit 0 \xC2\xB7 click for details", "Log: .tessor-tui/job-1/job.log", true},
      {"stopped", [](ControllerApp& a) { a.local_command = command(true, 130); },
       "STOPPED \xC2\xB7 go \xC2\xB7 exit 130 \xC2\xB7 click for details", "Log: .tessor-tui/job-1/job.log", false},
      {"failed", [](ControllerApp& a) { a.local_command = command(true, 2); },
       "FAILED \xC2\xB7 go \xC2\xB7 exit 2 \xC2\xB7 click for details", "Log: .tessor-tui/job-1/job.log", false},
      {"failed to start",
       [](ControllerApp& a) {
         a.failure_details = FailureDetails{"x", std::nullopt};
       },
       "FAILED TO START \xC2\xB7 click for details", "No log file was created. Click for details.", false},
      {"log outside the output folder",
       [](ControllerApp& a) {
         // A log outside the output folder cannot be shortened against it, so its full path is
         // shown.
         a.failure_details = FailureDetails{"x", std::filesystem::path("/elsewhere/job.log")};
       },
       "FAILED TO START \xC2\xB7 click for details", "Log: /elsewhere/job.log", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerApp app = fresh();
    c.setup(app);
    const auto d = draw(app, 80, 24);
    EXPECT_EQ(d.row(1).substr(0, std::string(c.title).size()), c.title);
    EXPECT_EQ(d.row(2).substr(0, std::string(c.second).size()), c.second);
    // This cell and (79, 2) below are opposite corners of the banner, so together they show that
    // the ground reaches across both rows and the full width.
    EXPECT_EQ(d.at(0, 1).bg, c.success ? palette::kGreen : palette::kErrorGround);
    EXPECT_TRUE(d.at(0, 1).modifier & term::modifier::kBold);
    EXPECT_EQ(d.at(79, 2).bg, c.success ? palette::kGreen : palette::kErrorGround);
    EXPECT_EQ(app.click_targets.back().kind, click_kind::kBannerDetails);
    EXPECT_EQ(app.click_targets.back().rect(), (term::Rect{0, 1, 80, 2}));
  }
  // A long log path keeps its end.
  ControllerApp app = fresh();
  // The path has 119 characters, and after "Log: " only 75 of the 80 columns are left. The front
  // is replaced by an ellipsis so that the file name stays readable.
  app.failure_details = FailureDetails{"x", std::filesystem::path("/very/long/" + std::string(100, 'd') + "/job.log")};
  const auto d = draw(app, 80, 24);
  EXPECT_EQ(d.row(2).substr(0, 8), "Log: \xE2\x80\xA6");
  EXPECT_NE(d.row(2).find("ddd/job.log"), std::string::npos);
}

TEST(StatusBanner, NarrowAndLowFrames) {
  ControllerApp app = fresh();
  app.local_command = command(true, 2);
  // This buffer is one column narrower than the 17-column quit button and ends before the banner's
  // second row, so neither may be drawn or become clickable.
  term::Buffer buf(term::Rect{0, 0, 16, 2});
  draw_status_banner(buf, app, buf.area());
  EXPECT_TRUE(app.click_targets.empty());
  EXPECT_EQ(buf, term::Buffer(term::Rect{0, 0, 16, 2}));
  // 80 columns: the quit button occupies columns 63 to 79 of the top row.
  ControllerApp idle = fresh();
  term::Buffer wide(term::Rect{0, 0, 80, 3});
  draw_status_banner(wide, idle, wide.area());
  ASSERT_EQ(idle.click_targets.size(), 1u);
  EXPECT_EQ(idle.click_targets[0].rect(), (term::Rect{63, 0, 17, 1}));
  idle.desktop_console = true;
  idle.click_targets.clear();
  draw_status_banner(wide, idle, wide.area());
  // The label opens with "[ " at columns 63 and 64, so column 65 holds the first letter of its
  // word. In the desktop window it is H, as the button hides the window instead of quitting.
  EXPECT_EQ(wide.cell({65, 0})->symbol, "H");
}

TEST(Frame, StatusColoursAndMemoryRecoveryButtons) {
  test_support::TempDir dir("tessor-status");
  ControllerApp app = fresh();
  app.local_command = command(true, 130);
  auto d = draw(app, 100, 30);
  EXPECT_EQ(d.at(0, 25).bg, palette::kErrorGround);  // status rows are the 26th and 27th
  EXPECT_EQ(d.row(27).substr(0, 18), "[ Ctrl+L Details ]");
  open_configuration_file(app, dir.write("big.toml", "a = 1\n").string());
  app.local_command = command(true, 3);
  // The refusal names the draft that is open. Together with exit code 3 it adds the two memory
  // recovery buttons.
  app.memory_refusal = ConfigRef{app.draft->path, false};
  d = draw(app, 100, 30);
  EXPECT_EQ(d.row(27).substr(0, 60), "[ Details ] [ Ctrl+F Fit domain ] [ Ctrl+T Tile streaming ] ");
  // Only the exit code changes; the refusal is still set. The recovery buttons must go, so a
  // refusal alone is not enough to offer them.
  app.local_command = command(true, 130);
  d = draw(app, 100, 30);
  EXPECT_EQ(d.row(27).substr(0, 18), "[ Ctrl+L Details ]");
  app.local_command.reset();
  d = draw(app, 100, 30);
  EXPECT_EQ(d.at(0, 25).bg, palette::kPanelGround);
  EXPECT_EQ(d.at(0, 25).fg, palette::kAmber);
}

// A status line cut at its two rows ends in "…"; one that fits is drawn as
// it is. The same holds for a dialog's status line.
TEST(Frame, ACutStatusLineEndsInAnEllipsis) {
  // The message has 181 characters. It fits two rows of 160 columns but not two rows of 80, which
  // hold 160 at most. Written twice it needs 363, more than the 240 of a 120-column frame.
  const std::string launched =
      "Visual workspace process started. Diagnostic log: /home/operator/tessor-runs/.tessor-tui/"
      "companion-1766880000000000000-4242/companion.log. Forecast jobs stay in this control center.";
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string message;
    bool dialog;
    std::uint16_t width;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"Opened /work/storm.toml.", false, 80, false},
      {launched, false, 160, false},
      {launched, false, 80, true},
      {launched + " " + launched, false, 120, true},
      {launched, true, 80, true},
      {"Stopping.", true, 80, false},
  };
  for (const Case& c : cases) {
    ControllerApp app = fresh();
    app.frame_fits = true;
    app.message = c.message;
    if (c.dialog) app.overlay = overlay::StopRun{};
    const auto d = draw(app, c.width, 30);
    // The footer's status rows are the 26th and 27th; the dialog's are the
    // two above its buttons (inner rows 5 to 27: content, status, buttons).
    const std::uint16_t last = c.dialog ? 25 : 26;
    EXPECT_EQ(d.row(last).find(ellipsis) != std::string::npos, c.cut) << c.width << " " << c.message << "\n"
                                                                      << d.text();
    // The row before the last must stay free of the mark, even when the text is cut, so the
    // ellipsis stands only where the text really stops.
    EXPECT_EQ(d.row(last - 1).find(ellipsis), std::string::npos) << c.message;
  }
}

}  // namespace
}  // namespace tessor_tui::main

// Key handling of the controller: the global keys, the small-terminal
// filter, the overlay stack and the Esc table, the keys of the small
// dialogs and of the main screen's views.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input_support.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"

namespace tessor_tui::main {
namespace {

using namespace input_test;  // NOLINT
using term::Key;
using term::KeyCode;
namespace mod = term::key_mod;

// One row of a (state, key) -> (overlay, stack, view, message) table.
struct KeyCase {
  // Printed through the trace when an expectation fails, since the rows of a table share the same
  // expectation lines.
  const char* name;
  // Null leaves the fixture as constructed: Home view, no draft, no command and a frame that fits.
  std::function<void(KeysFixture&)> setup;
  std::vector<Key> keys;
  // The overlay on top after the last key; nullopt demands that none is open.
  std::optional<OverlayKind> overlay;
  // Counts covered overlays only, not the one on top. Ctrl+Q over Domains therefore expects
  // QuitConfirm as the overlay and a stack of 1, while QuitConfirm alone expects 0.
  std::size_t stack = 0;
  ControllerView view = ControllerView::Home;
  // Runs after the three common expectations. These do not stop a row when they fail, so a check
  // that unwraps the overlay depends on the row naming the matching kind.
  std::function<void(const KeysFixture&)> check = nullptr;
};

// Gives each row its own fixture, so rows can be added, removed or reordered without affecting one
// another. State is compared only once, after the last key; what an earlier key did shows only
// through its effect on the end state.
void run_cases(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeysFixture f;
    if (c.setup) c.setup(f);
    // The keys of a row act on the same controller in order, so a later key meets the overlay or
    // view that an earlier one left.
    for (const Key& k : c.keys) f.press(k);
    EXPECT_EQ(kind_of(f.app), c.overlay);
    EXPECT_EQ(f.app.overlay_stack.size(), c.stack);
    EXPECT_EQ(f.app.view, c.view);
    if (c.check) c.check(f);
  }
}

// The draft comes along because typing needs an editor to land in. Its first line is "[run]" and
// the cursor starts in front of it, which is why typing a question mark gives "?[run]".
const auto settings_view = [](KeysFixture& f) {
  f.with_draft();
  f.app.view = ControllerView::Settings;
};
// Same draft as for Settings, but in a view where plain letters are commands instead of text.
const auto overview_view = [](KeysFixture& f) {
  f.with_draft();
  f.app.view = ControllerView::Overview;
};

// Covers keys that work whatever is open. Releases must do nothing, a second press of a
// confirmation key must not stack a second dialog, and quitting must ask first when a draft is
// unsaved, a guide is paused or another overlay is open. The question mark is the exception among
// them: in Settings it is text, so only F1 opens Help there.
TEST(KeyHandling, GlobalKeys) {
  using K = OverlayKind;
  // Overlay, stack and view are the same whether Ctrl+Q quit or was ignored, so the quit flag is
  // what tells the two outcomes apart.
  const auto quits = [](const KeysFixture& f) { EXPECT_TRUE(f.app.quit_requested); };
  const auto stays = [](const KeysFixture& f) { EXPECT_FALSE(f.app.quit_requested); };
  run_cases({
      {"release of F1 does nothing", nullptr, {release(Key::function(1))}, std::nullopt},
      {"release of Ctrl+Q does nothing", nullptr, {release(ctrl(U'q'))}, std::nullopt, 0, ControllerView::Home, stays},
      {"F1 opens Help", nullptr, {Key::function(1)}, K::Help},
      {"F1 twice closes it", nullptr, {Key::function(1), Key::function(1)}, std::nullopt},
      {"? with Ctrl opens Help", nullptr, {ctrl(U'?')}, K::Help},
      {"? in Settings is typed",
       settings_view,
       {ch(U'?')},
       std::nullopt,
       0,
       ControllerView::Settings,
       [](const KeysFixture& f) { EXPECT_EQ(f.app.draft->editor.lines[0], U"?[run]"); }},
      {"F1 in Settings opens Help", settings_view, {Key::function(1)}, K::Help, 0, ControllerView::Settings},
      {"? over a prompt opens Help on top",
       [](KeysFixture& f) { open_path_prompt(f.app, "Output folder", "/x"); },
       {ch(U'?')},
       K::Help,
       1},
      {"Help over details closes back to them",
       [](KeysFixture& f) { f.press(ctrl(U'l')); },
       {ch(U'?'), Key::function(1)},
       K::CommandDetails,
       0},
      {"Ctrl+Q with nothing open quits", nullptr, {ctrl(U'q')}, std::nullopt, 0, ControllerView::Home, quits},
      {"Ctrl+Q with unsaved changes asks",
       [](KeysFixture& f) { f.with_draft("x = 1\n", true); },
       {ctrl(U'Q')},
       K::QuitConfirm,
       0,
       ControllerView::Home,
       stays},
      {"second Ctrl+Q changes nothing",
       [](KeysFixture& f) { f.with_draft("x = 1\n", true); },
       {ctrl(U'q'), ctrl(U'q')},
       K::QuitConfirm,
       0,
       ControllerView::Home,
       stays},
      {"Ctrl+Q with a paused guide asks",
       [](KeysFixture& f) { f.app.paused_guides.emplace_back(); },
       {ctrl(U'q')},
       K::QuitConfirm},
      {"Ctrl+Q over an overlay asks on top",
       [](KeysFixture& f) { open_domains(f.app); },
       {ctrl(U'q')},
       K::QuitConfirm,
       1},
      {"desktop console quits even when dirty",
       [](KeysFixture& f) {
         // The same unsaved draft makes Ctrl+Q ask in an earlier row, so the direct quit here is
         // due to the desktop console flag alone.
         f.with_draft("x = 1\n", true);
         f.app.desktop_console = true;
       },
       {ctrl(U'q')},
       std::nullopt,
       0,
       ControllerView::Home,
       quits},
      {"Ctrl+C without a command acts as Ctrl+Q", nullptr, {ctrl(U'c')}, std::nullopt, 0, ControllerView::Home, quits},
      {"Ctrl+C with a running command asks to stop", [](KeysFixture& f) { f.running(); }, {ctrl(U'C')}, K::StopRun},
      {"second Ctrl+C changes nothing", [](KeysFixture& f) { f.running(); }, {ctrl(U'c'), ctrl(U'c')}, K::StopRun},
      {"Ctrl+C over Help stacks the stop",
       [](KeysFixture& f) { f.running(); },
       {Key::function(1), ctrl(U'c')},
       K::StopRun,
       1},
  });
}

// When the frame does not fit, the main screen and prompts get no keys, while Help, StopRun and
// the quit key still respond. Someone on a tiny terminal can thus still stop a run or leave, but
// cannot change things they cannot see.
TEST(KeyHandling, SmallTerminalTakesOnlyConfirmations) {
  using K = OverlayKind;
  // Overview is used because e, h, Esc and Ctrl+O would each do something there in a terminal of
  // normal size; an unchanged view shows that the filter dropped them.
  const auto small = [](KeysFixture& f) {
    f.with_draft();
    f.app.view = ControllerView::Overview;
    f.app.frame_fits = false;
  };
  const auto small_running = [small](KeysFixture& f) {
    small(f);
    f.running();
  };
  run_cases({
      {"main-screen keys are ignored",
       small,
       {ch(U'e'), ch(U'h'), code(KeyCode::Esc), ctrl(U'o'), Key::function(5)},
       std::nullopt,
       0,
       ControllerView::Overview},
      {"F1 still opens Help", small, {Key::function(1)}, K::Help, 0, ControllerView::Overview},
      {"Esc closes Help", small, {Key::function(1), code(KeyCode::Esc)}, std::nullopt, 0, ControllerView::Overview},
      {"Help ignores scrolling",
       small,
       {Key::function(1), code(KeyCode::Down)},
       K::Help,
       0,
       ControllerView::Overview,
       [](const KeysFixture& f) { EXPECT_EQ(std::get<overlay::Help>(*f.app.overlay).scroll, 0); }},
      {"Ctrl+C opens StopRun, n closes it",
       small_running,
       {ctrl(U'c'), ch(U'n')},
       std::nullopt,
       0,
       ControllerView::Overview},
      {"Y reaches StopRun",
       small_running,
       {ctrl(U'c'), ch(U'Y')},
       std::nullopt,
       0,
       ControllerView::Overview,
       [](const KeysFixture& f) { EXPECT_EQ(f.count("stop_local_job"), 1u); }},
      {"Ctrl+Q still acts",
       small,
       {ctrl(U'q')},
       std::nullopt,
       0,
       ControllerView::Overview,
       [](const KeysFixture& f) { EXPECT_TRUE(f.app.quit_requested); }},
      {"a prompt gets no keys",
       [small](KeysFixture& f) {
         // The prompt is opened directly, since the keys that open one are filtered here.
         // Afterwards it must still be open with empty text: y was not typed and Esc did not close
         // it, although Esc does close Help in the same terminal.
         small(f);
         open_path_prompt(f.app, "Output folder", "");
       },
       {ch(U'y'), code(KeyCode::Esc)},
       K::PathPrompt,
       0,
       ControllerView::Overview,
       [](const KeysFixture& f) { EXPECT_EQ(std::get<overlay::PathPrompt>(*f.app.overlay).text, ""); }},
  });
}

// One row for each way Esc can leave an overlay: close it, return to the overlay it came from, or
// first end an edit inside it. Where it returns to a list, the check also compares the row, so the
// user lands on the item they left.
TEST(KeyHandling, EscTable) {
  using K = OverlayKind;
  // Assigns the overlay directly and leaves the stack empty. With nothing covered to return to,
  // the way back has to come from data inside the overlay itself. The overlay is captured by
  // value, so each row keeps its own copy.
  const auto open = [](ControllerOverlay o) { return [o](KeysFixture& f) { f.app.overlay = o; }; };
  const Key esc = code(KeyCode::Esc);
  overlay::DomainForm grid;
  // The form's index becomes the row selected in Domains after Esc, so 2 must come back as row 2.
  grid.form.index = 2;
  grid.form.kind = domains::NestEditKind::EditGrid;
  // Differs from the grid form only in its kind, and that alone changes the way back: Esc leads to
  // the settings of domain 2 at row 0 instead of to the Domains list.
  overlay::DomainForm storm = grid;
  storm.form.kind = domains::NestEditKind::StormTracking;
  overlay::DomainForm editing = storm;
  // With editing on, Esc must end the edit and keep the form open. Field 3 drops to 0 while the
  // title stays, so text already entered is not lost.
  editing.editing = true;
  editing.field = 3;
  editing.form.title = "typed";
  overlay::RemoveDomains removal;
  // Removal keeps the index in its plan, and cancelling must select that same row, here 4.
  removal.plan.index = 4;
  overlay::Guide single;
  // For a single setting opened from the review, Esc returns to the review one row past the
  // setting's index: current 2 gives row 3.
  single.guide.current = 2;
  single.single_setting = true;
  overlay::Guide plain;
  // Without the single-setting flag Esc pauses the guide. The calendar and guide review rows reuse
  // this guide; for the calendar, the index 1 shows that the same guide came back.
  plain.guide.current = 1;
  overlay::CommandReview from_guide;
  // An attached guide, even a default one, is what sends Esc from the command review to the guide
  // review.
  from_guide.guide = SetupGuide{};
  overlay::CommandReview catalog;
  // The action name alone is not enough for a way back. With a suspended case browser Esc reopens
  // it; without one the last row expects the review to close.
  catalog.command.action = "case-catalog";
  run_cases({
      {"details close", open(overlay::CommandDetails{}), {esc}, std::nullopt},
      {"help closes back to the covered overlay",
       [](KeysFixture& f) {
         // The form is in the middle of an edit when Help covers it. Esc must go to Help only: had
         // it reached the form as well, editing would be off and field 2 would have become 0, as
         // in the editing row further down.
         overlay::DomainForm form;
         form.editing = true;
         form.field = 2;
         form.form.title = "typed text";
         f.app.overlay = form;
       },
       {Key::function(1), esc},
       K::DomainForm,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         const auto& form = std::get<overlay::DomainForm>(*f.app.overlay);
         EXPECT_TRUE(form.editing);
         EXPECT_EQ(form.field, 2u);
         EXPECT_EQ(form.form.title, "typed text");
       }},
      {"stop closes", open(overlay::StopRun{}), {esc}, std::nullopt},
      {"domains close", open(overlay::Domains{3}), {esc}, std::nullopt},
      {"ERA5 provider closes", open(overlay::Era5Provider{"x", 1}), {esc}, std::nullopt},
      {"open-or-continue closes", open(overlay::OpenOrContinue{1, true}), {esc}, std::nullopt},
      {"prompt closes", open(overlay::PathPrompt{"/x", "Output folder"}), {esc}, std::nullopt},
      {"file browser closes", open(overlay::FileBrowser{}), {esc}, std::nullopt},
      {"dropped files close", open(overlay::DroppedFiles{}), {esc}, std::nullopt},
      {"domain settings go back to Domains at the domain",
       open(overlay::DomainSettings{5, 3}),
       {esc},
       K::Domains,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(std::get<overlay::Domains>(*f.app.overlay).row, 5u); }},
      {"grid form goes back to Domains",
       open(grid),
       {esc},
       K::Domains,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(std::get<overlay::Domains>(*f.app.overlay).row, 2u); }},
      {"policy form goes back to its settings",
       open(storm),
       {esc},
       K::DomainSettings,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // The index of the form has become the domain, while the row starts again at 0.
         const auto& s = std::get<overlay::DomainSettings>(*f.app.overlay);
         EXPECT_EQ(s.domain, 2u);
         EXPECT_EQ(s.row, 0u);
       }},
      {"editing a field stops editing",
       open(editing),
       {esc},
       K::DomainForm,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         const auto& form = std::get<overlay::DomainForm>(*f.app.overlay);
         EXPECT_FALSE(form.editing);
         EXPECT_EQ(form.field, 0u);
         EXPECT_EQ(form.form.title, "typed");
       }},
      {"removal goes back to its return row",
       open(removal),
       {esc},
       K::Domains,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(std::get<overlay::Domains>(*f.app.overlay).row, 4u); }},
      {"CDS key stops editing",
       open(overlay::CdsKey{true}),
       {esc},
       K::CdsKey,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // The first Esc only leaves the key field; the panel stays open.
         const auto& k = std::get<overlay::CdsKey>(*f.app.overlay);
         EXPECT_FALSE(k.editing);
       }},
      {"CDS key closes back",
       [](KeysFixture& f) {
         // Here the panel is opened through its own function while Domains is showing, so Domains
         // is covered and Esc brings it back, leaving the stack empty.
         f.app.overlay = overlay::Domains{1};
         open_cds_key_panel(f.app);
       },
       {esc},
       K::Domains},
      {"single setting goes back to its review row",
       open(single),
       {esc},
       K::GuideReview,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(std::get<overlay::GuideReview>(*f.app.overlay).row, 3u); }},
      {"guide pauses",
       open(plain),
       {esc},
       std::nullopt,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // Must hold before element 0 is read, hence the assertion that stops the check instead of
         // a plain expectation.
         ASSERT_EQ(f.app.paused_guides.size(), 1u);
         EXPECT_EQ(f.app.paused_guides[0].current, 1u);
         EXPECT_EQ(f.app.message,
                   "Setup answers retained for this session. Esc resumes them, or reopen the same weather task.");
       }},
      {"calendar goes back to its guide",
       open(overlay::DateCalendar{{}, plain.guide}),
       {esc},
       K::SetupGuide,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(std::get<overlay::Guide>(*f.app.overlay).guide.current, 1u); }},
      {"guide review goes back to the guide", open(overlay::GuideReview{plain.guide, 2}), {esc}, K::SetupGuide},
      {"review goes back to its guide review",
       open(from_guide),
       {esc},
       K::GuideReview,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(std::get<overlay::GuideReview>(*f.app.overlay).row, 0u); }},
      {"catalog review goes back to the kept browser",
       [catalog](KeysFixture& f) {
         // Both parts are needed: the review that Esc closes and the browser kept aside. Reopening
         // has to clear the kept one, or a later Esc on the main screen would open it again.
         f.app.overlay = catalog;
         f.app.suspended_case_browser = CaseBrowserState{std::make_shared<cases::CaseBrowser>()};
       },
       {esc},
       K::CaseBrowser,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_FALSE(f.app.suspended_case_browser); }},
      {"review without a way back closes", open(catalog), {esc}, std::nullopt},
  });
}

// Paused guides hold one entry for a task mode. Pausing "supercell" at step 4 removes its entry
// from step 1 and appends the new one, so the list goes from supercell, winter to winter,
// supercell and keeps its size of 2.
TEST(KeyHandling, PausingAGuideReplacesTheSameTask) {
  KeysFixture f;
  SetupGuide a;
  a.task_mode = "supercell";
  a.current = 1;
  // Copied from the first guide so that the task mode is the only difference between them.
  SetupGuide b = a;
  b.task_mode = "winter";
  f.app.paused_guides = {a, b};
  SetupGuide again = a;
  again.current = 4;
  pause_setup_guide(f.app, again);
  // Stops the test if the old entry was kept or the new one not added, as the lines below index
  // both elements.
  ASSERT_EQ(f.app.paused_guides.size(), 2u);
  EXPECT_EQ(f.app.paused_guides[0].task_mode, "winter");
  EXPECT_EQ(f.app.paused_guides[1].current, 4u);
}

// Both dialogs can ask the local command to stop, with different endings. StopRun closes after Y
// even when the stop fails; QuitConfirm stays open until the worker has ended, and a failed stop
// leaves the workspace open. Key repeats must not confirm anything.
TEST(KeyHandling, StopAndQuitConfirmations) {
  using K = OverlayKind;
  // Opens the dialog with the key a user would press, so these rows also depend on Ctrl+C finding
  // the running command.
  const auto running_stop = [](KeysFixture& f) {
    f.running();
    f.press(ctrl(U'c'));
  };
  const auto running_quit = [](KeysFixture& f) {
    f.running();
    f.press(ctrl(U'q'));
  };
  run_cases({
      {"held Y stops once",
       running_stop,
       {ch(U'y'), repeat(ch(U'y')), repeat(ch(U'y'))},
       std::nullopt,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // Only the first press may reach the stop service. By the time the repeats arrive the
         // dialog has closed, and they must not start a second stop.
         EXPECT_EQ(f.count("stop_local_job"), 1u);
         EXPECT_EQ(f.app.message,
                   "Stop requested. Remaining work will be force-stopped after five seconds. Saved checkpoints and "
                   "partial output are kept.");
       }},
      {"repeat alone does nothing",
       running_stop,
       {repeat(ch(U'Y'))},
       K::StopRun,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(f.count("stop_local_job"), 0u); }},
      {"failed stop",
       [running_stop](KeysFixture& f) {
         // The error is set once the dialog is open, before Y calls the service, so the failure
         // belongs to the stop itself.
         running_stop(f);
         f.fakes->stop_error = "no such process";
       },
       {ch(U'y')},
       std::nullopt,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(f.app.message, "Could not stop this run: no such process"); }},
      {"Y without a command only closes",
       [](KeysFixture& f) { f.app.overlay = overlay::StopRun{}; },
       {ch(U'Y')},
       std::nullopt,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(f.count("stop_local_job"), 0u); }},
      {"Y in quit with a running command stops and waits",
       running_quit,
       {ch(U'y')},
       K::QuitConfirm,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // Two separate flags: the first says to close once the command has ended, the second asks
         // to quit now. While the command still runs only the first may be set, otherwise the
         // controller would leave before the worker is gone.
         EXPECT_TRUE(f.app.quit_when_stopped);
         EXPECT_FALSE(f.app.quit_requested);
         EXPECT_EQ(f.app.message,
                   "Stop requested. Remaining work will be force-stopped after five seconds. Saved checkpoints and "
                   "partial output are kept. Closing after worker termination is confirmed.");
       }},
      {"Esc after Y cancels closing, the stop stays",
       running_quit,
       {ch(U'y'), code(KeyCode::Esc)},
       std::nullopt,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // Esc withdraws the closing but cannot take back the stop, which was already sent; the
         // command keeps its stop mark.
         EXPECT_FALSE(f.app.quit_when_stopped);
         EXPECT_TRUE(f.app.local_command->stop_requested);
       }},
      {"failed stop keeps the workspace",
       [running_quit](KeysFixture& f) {
         running_quit(f);
         f.fakes->stop_error = "denied";
       },
       {ch(U'Y')},
       K::QuitConfirm,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // With the stop refused, the command may never end, so the wait for it must not be armed.
         EXPECT_FALSE(f.app.quit_when_stopped);
         EXPECT_EQ(f.app.message, "Could not stop this run: denied. The workspace remains open.");
       }},
      {"Y with a finished command quits at once",
       [](KeysFixture& f) {
         // The command is still stored but marked as finished, which shows that the decision rests
         // on its state and not on its presence. There is nothing to wait for, so Y asks to quit
         // at once.
         f.running();
         f.app.local_command->finished = true;
         f.app.overlay = overlay::QuitConfirm{};
       },
       {ch(U'y')},
       std::nullopt,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_TRUE(f.app.quit_requested); }},
      {"N clears closing and goes back",
       [](KeysFixture& f) {
         // Acts as if Y had been pressed before: the wait is already armed and QuitConfirm covers
         // Domains. N has to clear the flag as well as uncover Domains; if it stayed set, the
         // controller would still close later.
         f.app.overlay = overlay::Domains{2};
         f.app.quit_when_stopped = true;
         open_overlay(f.app, overlay::QuitConfirm{});
       },
       {ch(U'N')},
       K::Domains,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_FALSE(f.app.quit_when_stopped); }},
  });
}

// Follows the scroll offset of one dialog through a series of keys, each step starting from the
// previous result. The offset has no upper limit known to the keys, so the limits tested are 0 and
// the largest value of its type.
TEST(KeyHandling, CommandDetailsKeys) {
  KeysFixture f;
  f.press(ctrl(U'l'));
  ASSERT_EQ(kind_of(f.app), OverlayKind::CommandDetails);
  // Looks the overlay up anew at each call instead of holding a reference, because a key press may
  // replace the object.
  const auto scroll = [&] { return std::get<overlay::CommandDetails>(*f.app.overlay).scroll; };
  // The offset is unsigned, so Up at 0 has to stop there; a plain subtraction would wrap to the
  // largest value.
  f.press(code(KeyCode::Up));
  EXPECT_EQ(scroll(), 0u);
  // A page is ten lines and Down is one: 0 + 10 + 1 = 11, and PageUp below takes it back to 1.
  f.press(code(KeyCode::PageDown));
  f.press(code(KeyCode::Down));
  EXPECT_EQ(scroll(), 11u);
  f.press(code(KeyCode::PageUp));
  EXPECT_EQ(scroll(), 1u);
  // End stores the largest value in place of a real last line. Nothing is drawn in this test, so
  // that value is still there for the next step.
  f.press(code(KeyCode::End));
  EXPECT_EQ(scroll(), std::numeric_limits<std::uint64_t>::max());
  f.press(code(KeyCode::Down));  // saturates
  EXPECT_EQ(scroll(), std::numeric_limits<std::uint64_t>::max());
  // The drawing lowers the offset to the last page; Up then moves one line above it.
  std::get<overlay::CommandDetails>(*f.app.overlay).scroll = 30;
  f.press(code(KeyCode::Up));
  EXPECT_EQ(scroll(), 29u);
  f.press(code(KeyCode::Home));
  EXPECT_EQ(scroll(), 0u);
  // No local command log: L leaves the dialog open and changes nothing.
  f.press(ch(U'L'));
  EXPECT_EQ(kind_of(f.app), OverlayKind::CommandDetails);
  EXPECT_EQ(f.app.view, ControllerView::Home);
  // L switches to the logs only if there is a command log, so neither the view nor the raw flag
  // may have changed.
  EXPECT_FALSE(f.app.logs_raw);
}

// Unlike the command details, Help carries its own limit and page height, so each key can be
// checked against exact bounds without drawing anything.
TEST(KeyHandling, HelpScrolling) {
  // All numbers are 16 bits wide, like the values in the overlay, which makes overflow near 65535
  // a real case.
  struct Row {
    std::uint16_t scroll, max, page;
    Key key;
    std::uint16_t expected;
  };
  // Steps are cut at both ends: 3 - 5 gives 0 and 7 + 5 gives 10 with a limit of 10. In the 65000
  // row the sum is 66000, which would wrap to 464 in 16 bits, so the expected result is the limit,
  // 65535. An unrelated key leaves the offset alone.
  const std::vector<Row> rows{
      {0, 10, 5, code(KeyCode::Up), 0},
      {3, 10, 5, code(KeyCode::Down), 4},
      {10, 10, 5, code(KeyCode::Down), 10},
      {3, 10, 5, code(KeyCode::PageUp), 0},
      {7, 10, 5, code(KeyCode::PageUp), 2},
      {7, 10, 5, code(KeyCode::PageDown), 10},
      {2, 10, 0, code(KeyCode::PageDown), 3},  // a page height of 0 moves one line
      {65000, 65535, 1000, code(KeyCode::PageDown), 65535},
      {6, 10, 5, code(KeyCode::Home), 0},
      {6, 10, 5, code(KeyCode::End), 10},
      {6, 10, 5, ch(U'x'), 6},
  };
  // A new fixture for each row keeps the starting offset exact. The assertion on the kind ends the
  // whole test at the first miss, because the next line could not unwrap another overlay.
  for (const Row& r : rows) {
    KeysFixture f;
    f.app.overlay = overlay::Help{r.scroll, r.max, r.page};
    f.press(r.key);
    ASSERT_EQ(kind_of(f.app), OverlayKind::Help);
    EXPECT_EQ(std::get<overlay::Help>(*f.app.overlay).scroll, r.expected) << r.scroll << " " << r.page;
  }
}

// Letter commands ignore case, but Ctrl and Shift still decide what a key means. In Settings plain
// letters are text and the commands need Ctrl; Ctrl+Shift+O does nothing there although Ctrl+O
// prompts, and Ctrl+Shift+S is a different command from Ctrl+S.
TEST(KeyHandling, CaseFoldingAndControlKeys) {
  using K = OverlayKind;
  // Several commands open the same kind of prompt, so the label tells which one ran. It is
  // captured by value because the returned check runs after this call has ended.
  const auto prompt_label = [](std::string label) {
    return [label](const KeysFixture& f) { EXPECT_EQ(std::get<overlay::PathPrompt>(*f.app.overlay).label, label); };
  };
  run_cases({
      {"Shift+E in Overview opens Settings",
       overview_view,
       {ch(U'E', mod::kShift)},
       std::nullopt,
       0,
       ControllerView::Settings},
      {"Shift+E in Settings types E",
       settings_view,
       {ch(U'E', mod::kShift)},
       std::nullopt,
       0,
       ControllerView::Settings,
       [](const KeysFixture& f) { EXPECT_EQ(f.app.draft->editor.lines[0], U"E[run]"); }},
      {"Ctrl+Shift+O from Overview prompts",
       overview_view,
       {ch(U'O', mod::kControl | mod::kShift)},
       K::PathPrompt,
       0,
       ControllerView::Overview,
       prompt_label("Configuration path")},
      {"Ctrl+Shift+O in Settings does nothing",
       settings_view,
       {ch(U'O', mod::kControl | mod::kShift)},
       std::nullopt,
       0,
       ControllerView::Settings},
      {"Ctrl+o in Settings prompts", settings_view, {ctrl(U'o')}, K::PathPrompt, 0, ControllerView::Settings},
      {"Ctrl+G prompts for geography",
       settings_view,
       {ctrl(U'G')},
       K::PathPrompt,
       0,
       ControllerView::Settings,
       prompt_label("Geography folder")},
      {"d opens Domains outside Settings",
       overview_view,
       {ch(U'D')},
       K::Domains,
       0,
       ControllerView::Overview,
       [](const KeysFixture& f) {
         // The key sent is a capital D without modifiers, so this also shows that the letter is
         // folded before it is looked up.
         EXPECT_EQ(f.app.message, "Select a domain. Edit, add a child, or remove it from the draft.");
       }},
      {"d is typed in Settings", settings_view, {ch(U'd')}, std::nullopt, 0, ControllerView::Settings},
      {"Ctrl+D opens Domains in Settings", settings_view, {ctrl(U'd')}, K::Domains, 0, ControllerView::Settings},
      {"R opens Nodes", nullptr, {ch(U'R')}, K::Nodes},
      {"Ctrl+R opens Nodes in Settings", settings_view, {ctrl(U'r')}, K::Nodes, 0, ControllerView::Settings},
      {"Ctrl+L opens details", settings_view, {ctrl(U'L')}, K::CommandDetails, 0, ControllerView::Settings},
      {"Ctrl+S saves",
       nullptr,
       {ctrl(U's')},
       std::nullopt,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(f.app.message, "No unsaved changes."); }},
      {"Ctrl+Shift+S saves as",
       settings_view,
       {ch(U'S', mod::kControl | mod::kShift)},
       K::PathPrompt,
       0,
       ControllerView::Settings,
       prompt_label("Save draft as")},
      {"F12 saves as",
       overview_view,
       {Key::function(12)},
       K::PathPrompt,
       0,
       ControllerView::Overview,
       prompt_label("Save draft as")},
      {"F3 edits the output folder",
       nullptr,
       {Key::function(3)},
       K::PathPrompt,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // The prompt starts with the folder given to the controller by the fixture, so the user
         // edits the current value instead of typing it again.
         const auto& p = std::get<overlay::PathPrompt>(*f.app.overlay);
         EXPECT_EQ(p.label, "Output folder");
         EXPECT_EQ(p.text, "/work/tessor-runs");
       }},
      {"F9 in Settings edits the Python executable",
       settings_view,
       {Key::function(9)},
       K::PathPrompt,
       0,
       ControllerView::Settings,
       prompt_label("Python executable")},
      {"F13 in Settings goes to the editor",
       settings_view,
       {Key::function(13)},
       std::nullopt,
       0,
       ControllerView::Settings},
      {"Overview undo without an edit",
       overview_view,
       {ctrl(U'Z')},
       std::nullopt,
       0,
       ControllerView::Overview,
       [](const KeysFixture& f) { EXPECT_EQ(f.app.message, "No draft edit to restore."); }},
      {"Settings undo and redo",
       settings_view,
       {ch(U'x'), ctrl(U'z'), ctrl(U'Y')},
       std::nullopt,
       0,
       ControllerView::Settings,
       [](const KeysFixture& f) {
         // x makes the line "x[run]", Ctrl+Z takes it back and Ctrl+Y restores it. The message is
         // that of the last step, and the text proves that the redo really changed the draft.
         EXPECT_EQ(f.app.message, "Redid the draft edit.");
         EXPECT_EQ(f.app.draft->editor.lines[0], U"x[run]");
       }},
      {"Settings restore with nothing changed",
       settings_view,
       {ctrl(U'u')},
       std::nullopt,
       0,
       ControllerView::Settings,
       [](const KeysFixture& f) { EXPECT_EQ(f.app.message, "The draft already matches the saved configuration."); }},
      {"Settings without a draft ignores typing",
       [](KeysFixture& f) { f.app.view = ControllerView::Settings; },
       {ch(U'a'), ctrl(U'z')},
       std::nullopt,
       0,
       ControllerView::Settings},
  });
}

// The same letter can mean different things depending on the view, on whether a draft or command
// exists, and on whether a node is active. An active node sends v, l and x to the Nodes overlay
// instead of the local views.
TEST(KeyHandling, ViewsAndLists) {
  using K = OverlayKind;
  // The offset counts back from the newest line, so 0 is the end of the log. Up therefore raises
  // it and End sets it to 0.
  const auto logs_at = [](std::size_t scroll) {
    return [scroll](KeysFixture& f) {
      f.app.view = ControllerView::Logs;
      f.app.log_scroll = scroll;
    };
  };
  // Steps are ten lines: Up takes 0 to 10, while Down from 5 stops at 0 instead of going below it.
  const auto log_scroll = [](std::size_t expected) {
    return [expected](const KeysFixture& f) { EXPECT_EQ(f.app.log_scroll, expected); };
  };
  // Home has rows 0 to 4. Selection stops at both ends and does not wrap around.
  const auto row = [](std::size_t expected) {
    return [expected](const KeysFixture& f) { EXPECT_EQ(f.app.selected_row, expected); };
  };
  run_cases({
      {"v without a draft stays Home",
       nullptr,
       {ch(U'v')},
       std::nullopt,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(f.app.message, kOpenFirst); }},
      {"v with a draft selects the plan row",
       [](KeysFixture& f) { f.with_draft(); },
       {ch(U'v')},
       std::nullopt,
       0,
       ControllerView::Overview,
       row(1)},
      {"v with a node opens Nodes", [](KeysFixture& f) { f.node_active(); }, {ch(U'v')}, K::Nodes},
      {"l with a node and a job shows the job",
       [](KeysFixture& f) { f.node_active("job-7"); },
       {ch(U'l')},
       K::Nodes,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // The job is already known from the profile, so the page opens on it without a request.
         // The next row has no job and must start exactly one request to list them.
         EXPECT_EQ(f.app.node_notice.page, NodePage::Job);
         EXPECT_EQ(f.app.node_notice.page_job, "job-7");
         EXPECT_EQ(f.count("start_node_request"), 0u);
       }},
      {"l with a node and no job lists jobs",
       [](KeysFixture& f) { f.node_active(); },
       {ch(U'l')},
       K::Nodes,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_EQ(f.count("start_node_request"), 1u); }},
      {"h goes Home at row 0",
       [](KeysFixture& f) {
         // Row 3 is selected beforehand so that the reset is visible; a selection from one view
         // must not carry over to Home.
         overview_view(f);
         f.app.selected_row = 3;
       },
       {ch(U'h')},
       std::nullopt,
       0,
       ControllerView::Home,
       row(0)},
      {"Down at row 4 stays",
       [](KeysFixture& f) { f.app.selected_row = 4; },
       {code(KeyCode::Down)},
       std::nullopt,
       0,
       ControllerView::Home,
       row(4)},
      {"Up at row 0 stays", nullptr, {code(KeyCode::Up)}, std::nullopt, 0, ControllerView::Home, row(0)},
      {"Tab in Home does nothing", nullptr, {code(KeyCode::Tab)}, std::nullopt, 0, ControllerView::Home},
      {"Tab toggles Overview and Logs", overview_view, {code(KeyCode::Tab)}, std::nullopt, 0, ControllerView::Logs},
      {"Tab back from Logs", logs_at(0), {code(KeyCode::Tab)}, std::nullopt, 0, ControllerView::Overview},
      {"Logs Up scrolls back ten",
       logs_at(0),
       {code(KeyCode::Up)},
       std::nullopt,
       0,
       ControllerView::Logs,
       log_scroll(10)},
      {"Logs Down from 5 gives 0",
       logs_at(5),
       {code(KeyCode::Down)},
       std::nullopt,
       0,
       ControllerView::Logs,
       log_scroll(0)},
      {"Logs End gives 0", logs_at(40), {code(KeyCode::End)}, std::nullopt, 0, ControllerView::Logs, log_scroll(0)},
      {"Logs g without progress prompts", logs_at(0), {ch(U'g')}, K::PathPrompt, 0, ControllerView::Logs},
      {"Home o opens existing",
       nullptr,
       {ch(U'O')},
       K::OpenOrContinue,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_FALSE(std::get<overlay::OpenOrContinue>(*f.app.overlay).continuing); }},
      {"Home Enter on row 2 continues",
       [](KeysFixture& f) { f.app.selected_row = 2; },
       {code(KeyCode::Enter)},
       K::OpenOrContinue,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) { EXPECT_TRUE(std::get<overlay::OpenOrContinue>(*f.app.overlay).continuing); }},
      {"Home n opens the modes",
       nullptr,
       {ch(U'n')},
       K::ModeBrowser,
       0,
       ControllerView::Home,
       [](const KeysFixture& f) {
         // Compared as well as the overlay kind, since opening the modes also has to tell the user
         // what to do next.
         EXPECT_EQ(f.app.message, "Choose a weather task. Each mode opens an editable setup and a reviewed command.");
       }},
      {"w opens the modes over Overview", overview_view, {ch(U'w')}, K::ModeBrowser, 0, ControllerView::Overview},
      {"Overview o prompts for a configuration", overview_view, {ch(U'o')}, K::PathPrompt, 0, ControllerView::Overview},
      {"x with a running command asks",
       [](KeysFixture& f) {
         // The running command is what makes x ask; the row without one expects the key to do
         // nothing.
         overview_view(f);
         f.running();
       },
       {ch(U'x')},
       K::StopRun,
       0,
       ControllerView::Overview},
      {"x without a command does nothing", overview_view, {ch(U'x')}, std::nullopt, 0, ControllerView::Overview},
      {"x with a node and a job asks the node",
       [](KeysFixture& f) {
         // No local command exists here, so x is about the node's job. It opens the page that asks
         // about stopping.
         f.app.view = ControllerView::Logs;
         f.node_active("job-2");
       },
       {ch(U'x')},
       K::Nodes,
       0,
       ControllerView::Logs,
       [](const KeysFixture& f) { EXPECT_EQ(f.app.node_notice.page, NodePage::StopJob); }},
      {"x with a node and no job hints",
       [](KeysFixture& f) {
         // Without a last job there is nothing for x to stop, so the Nodes overlay opens with a
         // hint on how to choose one.
         f.app.view = ControllerView::Logs;
         f.node_active();
       },
       {ch(U'x')},
       K::Nodes,
       0,
       ControllerView::Logs,
       [](const KeysFixture& f) {
         EXPECT_EQ(f.app.node_notice.hint, "Choose a job from the node's Jobs list first.");
       }},
  });
}

// Esc on the main screen takes the first thing there is to return to: the suspended guide, then
// the suspended case browser, then a paused guide, and only then the previous view. All of them
// are set up at once, and each press must use up exactly one.
TEST(KeyHandling, EscOnTheMainScreen) {
  KeysFixture f;
  f.with_draft();
  f.app.view = ControllerView::Logs;
  // The index 3 marks this guide, so the first Esc can be shown to bring back the suspended guide
  // and not the paused one.
  SetupGuide suspended;
  suspended.current = 3;
  f.app.suspended_guide = suspended;
  f.app.suspended_case_browser = CaseBrowserState{std::make_shared<cases::CaseBrowser>()};
  // Waits behind the other two and must not be touched until both are gone.
  f.app.paused_guides.emplace_back();
  const Key esc = code(KeyCode::Esc);
  f.press(esc);
  ASSERT_EQ(kind_of(f.app), OverlayKind::SetupGuide);
  EXPECT_EQ(std::get<overlay::Guide>(*f.app.overlay).guide.current, 3u);
  f.app.overlay.reset();  // the guide was closed
  f.press(esc);
  EXPECT_EQ(kind_of(f.app), OverlayKind::CaseBrowser);
  // Cleared by hand, because with an overlay open the next Esc would go to it and not to the main
  // screen.
  f.app.overlay.reset();
  f.press(esc);
  EXPECT_EQ(kind_of(f.app), OverlayKind::SetupGuide);
  // Resuming takes the guide out of the list; if it stayed, Esc would reopen it forever and never
  // reach the view change.
  EXPECT_TRUE(f.app.paused_guides.empty());
  f.app.overlay.reset();
  // Nothing is left to resume, so Esc now changes the view. From Logs it goes to Overview.
  f.press(esc);
  EXPECT_EQ(f.app.view, ControllerView::Overview);
  // Without a draft the next Esc leads to Home.
  f.app.draft.reset();
  f.press(esc);
  EXPECT_EQ(f.app.view, ControllerView::Home);
}

TEST(KeyHandling, OverlayHandlersLeaveWhatTheyOpened) {
  // A handler that opens another overlay keeps it; one that returns Keep
  // gets its overlay back; close_overlay brings back the covered one.
  KeysFixture f;
  // Placed directly with empty text, so whatever is in it later was typed by the keys below.
  f.app.overlay = overlay::PathPrompt{"", "Output folder"};
  f.press(ch(U'/'));
  // The second character must find the first still there, giving "/x"; a prompt rebuilt or dropped
  // between presses would lose the slash.
  f.press(ch(U'x'));
  ASSERT_EQ(kind_of(f.app), OverlayKind::PathPrompt);
  EXPECT_EQ(std::get<overlay::PathPrompt>(*f.app.overlay).text, "/x");
  // Help covers the prompt and Esc removes Help alone. The typed text must survive being stacked
  // and brought back.
  f.press(Key::function(1));
  f.press(code(KeyCode::Esc));
  ASSERT_EQ(kind_of(f.app), OverlayKind::PathPrompt);
  EXPECT_EQ(std::get<overlay::PathPrompt>(*f.app.overlay).text, "/x");
  // Keys never reach the main screen while an overlay is open.
  f.press(ch(U'v'));
  EXPECT_EQ(f.app.view, ControllerView::Home);
}

}  // namespace
}  // namespace tessor_tui::main

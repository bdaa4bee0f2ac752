// The interactive main loop on a scripted terminal: every event after the
// first of a turn is handled on a fresh update and frame, a draw error ends
// the loop, and a quit drops the events behind it.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "tessor_tui/editor/text_editor.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/session/session.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

using std::chrono::milliseconds;
using term::Event;
using term::Key;
using testing::Fakes;

// Input that is all waiting when the loop starts, on a simulated clock; an
// empty queue makes every poll time out. Each update (seen through the
// companion request service it calls first) and each draw is traced; a
// draw notes the selected row and the view it shows.
struct ScriptedTerminal {
  std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
  ControllerApp app;
  std::deque<Event> pending;
  std::chrono::steady_clock::time_point clock{};
  std::size_t draws = 0;
  std::size_t failing_draw = 0;  // the draw (counted from 1) that fails; 0: none
  std::size_t idle_polls = 0;

  ScriptedTerminal() {
    app = testing::test_controller_app("/work", NodeStore{}, "python", "/work/tessor-runs");
    app.services = testing::fake_services(fakes);
  }

  LoopTerminal io() {
    return LoopTerminal{BurstInput{[this](milliseconds wait) -> std::expected<bool, term::TermError> {
                                     if (!pending.empty()) return true;
                                     clock += wait;
                                     // A loop that never ends would poll forever.
                                     if (++idle_polls > 100)
                                       return std::unexpected(term::TermError{5, "the script has ended"});
                                     return false;
                                   },
                                   [this]() -> std::optional<Event> {
                                     if (pending.empty()) return std::nullopt;
                                     Event e = std::move(pending.front());
                                     pending.pop_front();
                                     return e;
                                   },
                                   [this] { return clock; }},
                        [] {
                          return std::expected<term::Size, term::TermError>(term::Size{100, 30});
                        },
                        [this]() -> std::expected<void, term::TermError> {
                          ++draws;
                          if (draws == failing_draw)
                            return std::unexpected(term::TermError{5, "the terminal went away"});
                          fakes->calls.push_back(shown());
                          return {};
                        }};
  }

  std::string shown() const {
    const char* view = app.view == ControllerView::Logs ? "Logs" : app.view == ControllerView::Home ? "Home" : "other";
    return "draw " + std::string(view) + " row " + std::to_string(app.selected_row);
  }

  // The updates and draws in order.
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const std::string& c : fakes->calls) {
      if (c == "serve_companion_requests") out.push_back("tick");
      if (c.starts_with("draw ")) out.push_back(c);
    }
    return out;
  }
};

Event down() { return Key::of(term::KeyCode::Down); }
Event ctrl_q() { return Key::character(U'q', term::key_mod::kControl); }

TEST(MainLoop, EveryKeyOfABurstIsHandledOnAFreshUpdateAndFrame) {
  // Navigation keys come one per turn; typed characters come as one
  // collected burst. Either way each key meets the previous key's result
  // on screen: N keys give N frames after the first one.
  struct Case {
    const char* name;
    std::vector<Event> keys;
    std::vector<std::string> frames;
  };
  const std::vector<Case> cases = {
      {"navigation keys",
       {down(), down(), down(), ctrl_q()},
       {"draw Home row 0", "draw Home row 1", "draw Home row 2", "draw Home row 3"}},
      {"typed characters",
       {Key::character(U'l'), Key::character(U'h'), Key::character(U'l'), ctrl_q()},
       {"draw Home row 0", "draw Logs row 0", "draw Home row 0", "draw Logs row 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal t;
    t.pending.assign(c.keys.begin(), c.keys.end());
    ASSERT_TRUE(run_main_loop(t.app, t.io()));
    std::vector<std::string> expected;
    for (const std::string& f : c.frames) {
      expected.push_back("tick");
      expected.push_back(f);
    }
    // The quit key's own turn: one more update ends the loop.
    expected.push_back("tick");
    EXPECT_EQ(t.trace(), expected);
    EXPECT_EQ(t.draws, c.keys.size());
    EXPECT_TRUE(t.pending.empty());
  }
}

TEST(MainLoop, ADrawErrorDuringABurstEndsTheLoopWithIt) {
  // Draw 1 is the turn's frame, the later ones are drawn before the later
  // keys of the burst; the keys behind the failed draw are not handled.
  for (std::size_t failing : {1u, 2u, 3u}) {
    SCOPED_TRACE(failing);
    for (bool typed : {false, true}) {
      ScriptedTerminal t;
      t.failing_draw = failing;
      if (typed) {
        t.pending = {Key::character(U'l'), Key::character(U'h'), Key::character(U'l'), Key::character(U'h')};
      } else {
        t.pending = {down(), down(), down(), down()};
      }
      const auto r = run_main_loop(t.app, t.io());
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().located(), "the terminal went away");
      EXPECT_EQ(t.draws, failing);
      EXPECT_EQ(t.trace().size(), 2 * failing - 1);  // an update before each draw
      if (typed) {
        EXPECT_EQ(t.app.view, failing % 2 == 1 ? ControllerView::Home : ControllerView::Logs);
      } else {
        EXPECT_EQ(t.app.selected_row, failing - 1);
      }
    }
  }
}

TEST(MainLoop, AQuitDropsTheQueuedEventsAfterOneMoreUpdate) {
  ScriptedTerminal t;
  t.pending = {Key::character(U'l'), Key::character(U'h'), Key::character(U'q'), Key::character(U'l'), down()};
  ASSERT_TRUE(run_main_loop(t.app, t.io()));
  EXPECT_EQ(t.trace(), (std::vector<std::string>{"tick", "draw Home row 0", "tick", "draw Logs row 0", "tick",
                                                 "draw Home row 0", "tick"}));
  // The typed "l" behind the quit and the Down that ended the burst were
  // collected with it and are dropped.
  EXPECT_TRUE(t.pending.empty());
  EXPECT_EQ(t.app.view, ControllerView::Home);
  EXPECT_EQ(t.app.selected_row, 0u);
}

// A burst of keys that names an existing file and ends in Enter (typing
// automation, or a terminal without bracketed paste) becomes the paste of
// the name, then the Enter as a key: the prompt or the guide acts on it as
// on the same keys typed one by one.
TEST(MainLoop, TheEnterAfterABurstThatNamesAFileIsAKey) {
  test_support::TempDir dir("tessor-burst-enter");
  dir.write("c.toml", "[run]\nhours = 6\n");
  dir.write("sample2.toml", "[run]\nhours = 3\n");
  struct Case {
    const char* name;
    std::string typed;
    std::function<void(ControllerApp&)> open;
  };
  const auto save_as = [&](ControllerApp& app) {
    const auto path = dir / "c.toml";
    app.draft = Draft{path, editor::editor_from_text(path, "[run]\nhours = 6\n")};
    app.overlay = overlay::PathPrompt{"", "Save draft as"};
  };
  const auto guide_file = [&](ControllerApp& app) {
    SetupGuide g = app.services.guide_questions(0, app.working_dir, app.output_dir);
    for (std::size_t i = 0; i < g.questions.size(); ++i) {
      if (g.questions[i].option == "--out") g.current = i;
    }
    g.questions[g.current].answer.clear();
    app.overlay = overlay::Guide{g};
  };
  const std::vector<Case> cases = {
      {"save draft as an existing name", "sample2.toml\n", save_as},
      {"save draft as a new name", "fresh.toml\n", save_as},
      {"the guide's new configuration file", "sample2.toml\n", guide_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto keys = [&] {
      std::vector<Event> out;
      for (char ch : c.typed) out.push_back(ch == '\n' ? Key::of(term::KeyCode::Enter) : Key::character(ch));
      return out;
    }();
    // One by one.
    ControllerApp expected = testing::test_controller_app(dir.path(), NodeStore{}, "python", dir / "runs");
    expected.services = testing::fake_services(std::make_shared<Fakes>());
    expected.frame_fits = true;
    c.open(expected);
    for (const Event& e : keys) handle_key_event(expected, std::get<Key>(e));
    std::filesystem::remove(dir / "fresh.toml");
    // In one burst.
    ScriptedTerminal t;
    t.app = testing::test_controller_app(dir.path(), NodeStore{}, "python", dir / "runs");
    t.app.services = testing::fake_services(t.fakes);
    c.open(t.app);
    t.pending.assign(keys.begin(), keys.end());
    (void)run_main_loop(t.app, t.io());
    EXPECT_TRUE(t.pending.empty());
    EXPECT_FALSE(t.app.message.empty());
    EXPECT_EQ(t.app.message, expected.message);
    ASSERT_EQ(t.app.overlay.has_value(), expected.overlay.has_value());
    if (expected.overlay) {
      EXPECT_EQ(overlay_kind(*t.app.overlay), overlay_kind(*expected.overlay));
    }
    std::filesystem::remove(dir / "fresh.toml");
  }
}

}  // namespace
}  // namespace tessor_tui::main

// The setup guide, its calendar, the settings review and the command
// review, driven through the key dispatch.
#include <gtest/gtest.h>

#include <memory>

#include "fakes.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/plotsettings/sidecar.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

using term::Key;
using term::KeyCode;
namespace mod = term::key_mod;

struct GuideFixture {
  test_support::TempDir dir{"tessor-guide-keys"};
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;
  std::vector<std::string> launched;  // "action arg..." of each start
  GuideFixture() {
    // A runtime that starts and ends at once: queries start and fail quietly.
    app = tessor_tui::main::testing::test_controller_app(dir.path(), NodeStore{}, "/bin/true", dir.path() / "runs");
    app.services = testing::fake_services(fakes);
    app.frame_fits = true;
    app.services.launch_local_job = [this](const std::filesystem::path&, const std::string& action,
                                           const std::vector<std::string>& args, const std::filesystem::path& job_dir,
                                           const std::filesystem::path&) -> std::expected<LocalCommand, std::string> {
      std::string line = action;
      for (const auto& a : args) line += " " + a;
      launched.push_back(line);
      LocalCommand c;
      c.job_dir = job_dir;
      c.action = action;
      c.args = args;
      return c;
    };
  }
  void press(Key k) { handle_key_event(app, k); }
  SetupGuide new_guide(int workflow) { return app.services.guide_questions(workflow, app.working_dir, app.output_dir); }
  // The new-forecast guide on its cycle question.
  SetupGuide on_cycle(std::string answer) {
    SetupGuide g = new_guide(0);
    for (std::size_t i = 0; i < g.questions.size(); ++i) {
      if (g.questions[i].option == "--cycle") g.current = i;
    }
    g.questions[g.current].answer = std::move(answer);
    return g;
  }
  template <class T>
  T& open() {
    EXPECT_TRUE(app.overlay && std::holds_alternative<T>(*app.overlay)) << app.message;
    return std::get<T>(*app.overlay);
  }
};

TEST(SetupGuideKeys, LatestOpensTheCalendarAndAsksAtOnce) {
  struct Case {
    std::string answer;
    Key key;
    bool calendar;
    bool latest_check;
  } cases[] = {
      {"  LATEST ", Key::of(KeyCode::Enter), true, true},
      {"latest", Key::of(KeyCode::Tab), true, true},
      {"2024-05-20T18", Key::function(3), true, false},
      {"latest", Key::function(3), true, false},
  };
  for (const auto& c : cases) {
    GuideFixture f;
    f.app.overlay = overlay::Guide{f.on_cycle(c.answer)};
    f.press(c.key);
    ASSERT_EQ(is_overlay(f.app.overlay, OverlayKind::DateCalendar), c.calendar) << c.answer;
    auto& cal = f.open<overlay::DateCalendar>();
    ASSERT_TRUE(cal.calendar.calendar);
    EXPECT_EQ(cal.calendar.calendar->latest_check, c.latest_check) << c.answer;
    EXPECT_EQ(cal.guide.questions[cal.guide.current].option, "--cycle");
  }
}

// Switching to all settings, and choosing a setting from the review, keep
// the dependent questions in step with the answers typed so far.
TEST(SetupGuideKeys, AllSettingsAndAChosenRowSyncTheAnswers) {
  GuideFixture f;
  SetupGuide g = f.new_guide(4);
  std::size_t advanced = g.questions.size();
  for (std::size_t i = 0; i < g.questions.size(); ++i)
    if (g.questions[i].option == "@advanced") advanced = i;
  ASSERT_LT(advanced, g.questions.size());
  const std::size_t before = g.questions.size();
  g.current = advanced;
  g.questions[advanced].answer = "on";
  f.app.overlay = overlay::Guide{g};
  f.press(Key::character(U'a', mod::kControl));
  auto& review = f.open<overlay::GuideReview>().guide;
  ASSERT_EQ(review.questions.size(), before + 1);
  EXPECT_EQ(review.questions.back().option, "@extra");

  // Turned off again from the review: choosing a row drops the question.
  review.questions[advanced].answer = "off";
  f.open<overlay::GuideReview>().row = advanced + 1;
  f.press(Key::of(KeyCode::Enter));
  auto& chosen = f.open<overlay::Guide>().guide;
  EXPECT_EQ(chosen.questions.size(), before);
  EXPECT_EQ(chosen.questions[chosen.current].option, "@advanced");
}

TEST(SetupGuideKeys, TypingShortcutsAndTheReferenceCommand) {
  GuideFixture f;
  SetupGuide g = f.new_guide(0);
  g.current = 0;
  g.questions[0].answer.clear();
  f.app.overlay = overlay::Guide{g};
  f.press(Key::character(U'a'));
  f.press(Key::character(U'\u00e9'));
  f.press(Key::character(U'A', mod::kControl));  // capital: nothing
  f.press(Key::character(U'x', mod::kControl));
  EXPECT_EQ(f.open<overlay::Guide>().guide.questions[0].answer, "a\u00e9");
  f.press(Key::of(KeyCode::Backspace));
  EXPECT_EQ(f.open<overlay::Guide>().guide.questions[0].answer, "a");
  f.press(Key::character(U'u', mod::kControl));
  EXPECT_EQ(f.open<overlay::Guide>().guide.questions[0].answer, "");
  f.press(Key::character(U'a', mod::kControl));
  EXPECT_EQ(f.app.message, "All settings stay editable. Choose Next when you are ready to review.");
  EXPECT_EQ(f.open<overlay::GuideReview>().row, 0u);
  EXPECT_TRUE(f.open<overlay::GuideReview>().guide.all_settings);

  // F2: the guide is suspended while the reference command runs.
  struct Case {
    int workflow;
    std::string expected;
  } cases[] = {{0, "sources"}, {8, "downscale --help"}, {3, "domain-tiles --help"}};
  for (const auto& c : cases) {
    GuideFixture r;
    r.app.overlay = overlay::Guide{r.new_guide(c.workflow)};
    r.press(Key::function(2));
    EXPECT_FALSE(r.app.overlay);
    ASSERT_TRUE(r.app.suspended_guide);
    EXPECT_EQ(static_cast<int>(r.app.suspended_guide->start), c.workflow);
    EXPECT_EQ(r.launched, std::vector<std::string>{c.expected});
  }
}

// A message belongs to the step that raised it: a refusal of one question
// is gone on the next or the previous one, "Settings are ready to review"
// stays on the review and is gone in the command review.
TEST(GuideSteps, AMessageStaysWithItsStep) {
  GuideFixture f;
  f.app.overlay = overlay::Guide{f.on_cycle("")};
  const std::size_t cycle = f.open<overlay::Guide>().guide.current;
  f.press(Key::of(KeyCode::Enter));
  const std::string refusal = f.app.message;
  EXPECT_NE(refusal, "");
  EXPECT_EQ(f.open<overlay::Guide>().guide.current, cycle) << "refused: the question stays";
  for (const char c : std::string("2024-05-20T18")) f.press(Key::character(static_cast<unsigned char>(c)));
  f.press(Key::of(KeyCode::Enter));
  EXPECT_NE(f.open<overlay::Guide>().guide.current, cycle);
  EXPECT_EQ(f.app.message, "");
  f.app.message = refusal;
  f.press(Key::of(KeyCode::BackTab));
  EXPECT_EQ(f.open<overlay::Guide>().guide.current, cycle);
  EXPECT_EQ(f.app.message, "");

  SetupGuide g = f.on_cycle("2024-05-20T18");
  for (auto& q : g.questions) {
    if (q.option == "--source") q.answer = "gfs";
    if (q.option == "@location") q.answer = "29.87,-90.07";
  }
  f.app.message = "Settings are ready to review. Click a row to edit, or choose Next below.";
  f.app.overlay = overlay::GuideReview{g, 0};
  f.press(Key::of(KeyCode::Down));
  EXPECT_EQ(f.app.message, "Settings are ready to review. Click a row to edit, or choose Next below.");
  f.press(Key::character(U'n', mod::kControl));
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::CommandReview));
  EXPECT_EQ(f.app.message, "");
  // Back on the review, and on one setting of it.
  f.app.message = "A command is already running. Close this review and follow its log before starting another.";
  f.press(Key::of(KeyCode::BackTab));
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::GuideReview));
  EXPECT_EQ(f.app.message, "");
  f.app.message = "Input source is required.";
  f.open<overlay::GuideReview>().row = 1;
  f.press(Key::of(KeyCode::Enter));
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::SetupGuide));
  EXPECT_EQ(f.app.message, "");
}

TEST(GuideReviewKeys, RowsEditAndNext) {
  GuideFixture f;
  SetupGuide g = f.on_cycle("latest");
  const std::size_t cycle = g.current;
  f.app.overlay = overlay::GuideReview{g, 2};
  // Enter on a setting row edits that one setting.
  f.press(Key::of(KeyCode::Enter));
  auto& editing = f.open<overlay::Guide>();
  EXPECT_TRUE(editing.single_setting);
  EXPECT_EQ(editing.guide.current, 1u);
  // Rows past the settings are clamped; Home goes back to Next.
  f.app.overlay = overlay::GuideReview{g, 999};
  f.press(Key::of(KeyCode::Down));
  EXPECT_EQ(f.open<overlay::GuideReview>().row, g.questions.size());
  f.press(Key::of(KeyCode::Home));
  EXPECT_EQ(f.open<overlay::GuideReview>().row, 0u);
  // Next with a "latest" cycle: the calendar for that question, asking at once.
  f.open<overlay::GuideReview>().row = 4;
  f.press(Key::character(U'n', mod::kControl));
  auto& cal = f.open<overlay::DateCalendar>();
  EXPECT_EQ(cal.guide.current, cycle);
  EXPECT_TRUE(cal.single_setting);
  EXPECT_TRUE(cal.calendar.calendar->latest_check);

  // Without "latest", Ctrl+N builds the command from any row: a refusal of
  // the builder stays on the review at row 0.
  g.questions[cycle].answer = "2024-05-20T18";
  f.app.overlay = overlay::GuideReview{g, 3};
  f.press(Key::character(U'N', mod::kControl));
  EXPECT_EQ(f.app.message, "Input source is required.");
  EXPECT_EQ(f.open<overlay::GuideReview>().row, 0u);
  for (auto& q : g.questions) {
    if (q.option == "--source") q.answer = "gfs";
    if (q.option == "@location") q.answer = "29.87,-90.07";
  }
  f.app.overlay = overlay::GuideReview{g, 3};
  f.press(Key::character(U'N', mod::kControl));
  auto& review = f.open<overlay::CommandReview>();
  EXPECT_TRUE(review.guide);
  EXPECT_EQ(review.command.action, "domain");
}

// A prepared bundle's run plots what its configuration's plot settings say:
// the sidecar's products, the defaults without a sidecar, and the reader's
// message for a sidecar that does not read.
TEST(GuideReviewKeys, PreparedBundleTakesTheConfigurationsPlotSettings) {
  GuideFixture f;
  f.dir.write("storm.toml", "x = 1\n");
  f.dir.write("storm.toml.tessor-plots.json",
              R"({"label":"Mine","products":"sbcape, mlcape","schema":"nimbra-tui-plots-v1"})");
  f.dir.write("plain.toml", "x = 1\n");
  f.dir.write("broken.toml", "x = 1\n");
  f.dir.write("broken.toml.tessor-plots.json", "{ broken");
  struct Case {
    const char* configuration;
    std::optional<std::string> products;  // none: refused with the reader's message
  };
  const Case cases[] = {
      {"storm.toml", "sbcape,mlcape"},
      {"plain.toml", f.app.services.default_plot_settings().products},
      {"broken.toml", std::nullopt},
  };
  for (const Case& c : cases) {
    SetupGuide g = f.new_guide(7);
    g.questions[0].answer = "prep";
    g.questions[1].answer = c.configuration;
    f.app.message.clear();
    f.app.overlay = overlay::GuideReview{g, 0};
    f.press(Key::of(KeyCode::Enter));
    if (!c.products) {
      EXPECT_TRUE(f.app.overlay && std::holds_alternative<overlay::GuideReview>(*f.app.overlay)) << c.configuration;
      EXPECT_EQ(f.app.message, plotsettings::load_plot_settings(f.dir / c.configuration).error()) << c.configuration;
      continue;
    }
    ASSERT_TRUE(f.app.overlay && std::holds_alternative<overlay::CommandReview>(*f.app.overlay)) << f.app.message;
    auto& review = f.open<overlay::CommandReview>();
    EXPECT_EQ(review.command.action, "sim");
    const auto& args = review.command.args;
    ASSERT_GE(args.size(), 2u) << c.configuration;
    EXPECT_EQ(args[args.size() - 2], "--render-products") << c.configuration;
    EXPECT_EQ(args.back(), *c.products) << c.configuration;
  }
}

TEST(CommandReviewKeys, StartGuards) {
  GuideFixture f;
  const auto creates = f.dir.path() / "new.toml";
  overlay::CommandReview review{ReviewedCommand{"domain", {"--out", creates.string()}, creates, "Create"},
                                f.new_guide(0), 0};
  f.app.overlay = review;
  f.app.local_command = LocalCommand{};
  f.press(Key::of(KeyCode::Enter));
  EXPECT_EQ(f.app.message,
            "A command is already running. Close this review and follow its log before starting another.");
  ASSERT_TRUE(is_overlay(f.app.overlay, OverlayKind::CommandReview));
  f.app.local_command->finished = true;

  // The path appeared meanwhile: refused until another path is chosen.
  f.dir.write("new.toml", "");
  f.press(Key::of(KeyCode::Enter));
  EXPECT_EQ(f.app.message, "The configuration path now exists. Choose another new path.");
  std::filesystem::remove(creates);

  // A held Enter: repeats never start it.
  Key held = Key::of(KeyCode::Enter);
  held.kind = term::KeyKind::Repeat;
  f.press(held);
  EXPECT_TRUE(f.launched.empty());
  f.press(Key::of(KeyCode::Enter));
  EXPECT_FALSE(f.app.overlay);
  EXPECT_EQ(f.launched, std::vector<std::string>{"domain --out " + creates.string()});
  EXPECT_TRUE(f.app.suspended_guide);
  ASSERT_TRUE(f.app.pending_creation);
  EXPECT_EQ(f.app.pending_creation->path, creates);

  // Scrolling saturates at both ends.
  f.app.overlay = overlay::CommandReview{review.command, std::nullopt, 65530};
  f.press(Key::of(KeyCode::PageDown));
  EXPECT_EQ(f.open<overlay::CommandReview>().scroll, 65535u);
  f.open<overlay::CommandReview>().scroll = 3;
  f.press(Key::of(KeyCode::PageUp));
  EXPECT_EQ(f.open<overlay::CommandReview>().scroll, 0u);
  // BackTab without a guide or kept browser leaves nothing open.
  f.press(Key::of(KeyCode::BackTab));
  EXPECT_FALSE(f.app.overlay);
}

}  // namespace
}  // namespace tessor_tui::main

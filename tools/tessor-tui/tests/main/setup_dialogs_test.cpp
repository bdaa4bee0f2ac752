// The guide, review and path dialogs as drawn in the dialog frame, from the
// snapshot screens and from overlays set up directly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fakes.hpp"
#include "screen_support.hpp"
#include "tessor_tui/main/snapshot/snapshot.hpp"
#include "tessor_tui/main/workflows/guide_dialogs.hpp"

namespace tessor_tui::main {
namespace {

// Draws the guide, review, path and file dialogs on a screen of fixed size and compares the text,
// the cursor and the click targets with what an operator should see. Nearly all cases skip the
// keys that would lead to a dialog: they put an overlay straight into `app.overlay`, while the
// snapshot case goes through `select_snapshot_view`. The order is fixture, overlay, draw, then
// checks, because the click targets are read from the app after a draw. The services are fakes,
// and the guides come from the placeholder question set.
struct SetupDialogFixture {
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;
  SetupDialogFixture() {
    app = tessor_tui::main::testing::test_controller_app("/work", NodeStore{}, "python", "/work/tessor-runs");
    // Has to follow the assignment above, which replaces the whole app and with it any services
    // set earlier.
    app.services = testing::fake_services(fakes);
  }
  // Returns copies in the order in which they stand in the app, so the result stays usable after a
  // later draw. Before a dialog has been drawn there is nothing of it to find here.
  std::vector<ClickTarget> targets(std::uint8_t kind) const {
    std::vector<ClickTarget> out;
    for (const auto& t : app.click_targets) {
      if (t.kind == kind) out.push_back(t);
    }
    return out;
  }
};

// A case-sensitive substring search that checks neither row nor column. A short string therefore
// covers longer ones: when "Mode: " is absent, no line naming a mode can be there either.
bool shows(const testing::Drawn& d, std::string_view s) { return d.text().find(s) != std::string::npos; }

// Table test: each case opens one dialog, then lists strings that must appear and strings that
// must not. The absent ones matter where two variants of a dialog share most of their text, such
// as a guide step and the editing of one setting.
TEST(SetupDialogs, LiteralTextsOfEachDialog) {
  // Built once for the whole table. The lambdas capture it by value and change only a local copy,
  // so an edited answer in one case can't reach the next.
  SetupGuide guide = tessor_tui::main::testing::placeholder_services().guide_questions(0, "/work", "/work/tessor-runs");
  struct Case {
    std::string name;
    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only the opener, and
    // the loop below still draws and checks the case.
    std::function<void(SetupDialogFixture&)> open;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  } cases[] = {
      {"guide snapshot",
       [](SetupDialogFixture& f) { ASSERT_TRUE(select_snapshot_view(f.app, "guide")); },
       {"New forecast - Essential 1/5", "Type or paste \u00b7 Ctrl+U clears \u00b7 Enter continues",
        "[ Root grid spacing ]", "[ Nested grid ratios ]", "[ Back ]", "[ Next (Enter) ]", "[ All settings ]",
        "[ Catalog ]", "[ Cancel ]"},
       {"Save setting (Enter)", "Setup guide"}},
      {"guide editing one setting on a date question",
       [guide](SetupDialogFixture& f) {
         SetupGuide g = guide;
         // Finds the question by its option, so the case survives a reordering of the questions.
         // Were "--cycle" missing, `current` would keep its old value and the "Start cycle (UTC)"
         // check would fail.
         for (std::size_t i = 0; i < g.questions.size(); ++i) {
           if (g.questions[i].option == "--cycle") g.current = i;
         }
         f.app.overlay = overlay::Guide{g, true};
       },
       {"New forecast - Edit setting", "Start cycle (UTC)", "[ Save setting (Enter) ]", "[ Calendar (F3) ]",
        "> latest"},
       {"[ Catalog ]"}},
      {"settings review",
       [guide](SetupDialogFixture& f) {
         f.app.overlay = overlay::GuideReview{guide, 0};
       },
       {"New forecast - review settings", "Review or click any setting to edit it.",
        "Ready? Click Next below, or press Ctrl+N from any row.", "Forecast name: My forecast", "Default / not entered",
        "[ Next: review command (Ctrl+N) ]"},
       {"> Forecast name"}},
      // An answer of control characters only is not a missing answer: it
      // is listed with nothing after its label once cleaned.
      {"settings review of an answer that is only control characters",
       [guide](SetupDialogFixture& f) {
         SetupGuide g = guide;
         for (auto& q : g.questions) {
           // The expected "Forecast name: " is also the start of the default line and of the "My
           // forecast" line, so finding it proves little alone. The two absent strings show that
           // the answer was neither taken as missing nor left unchanged.
           if (q.label == "Forecast name") q.answer = "\x1b\x07";
         }
         f.app.overlay = overlay::GuideReview{g, 0};
       },
       {"Forecast name: "},
       {"Forecast name: Default / not entered", "Forecast name: My forecast"}},
      {"downscale plan review",
       [](SetupDialogFixture& f) {
         f.app.overlay = overlay::CommandReview{
             ReviewedCommand{"downscale", {"--parent", "/runs/a", "--dry-run"}, std::nullopt, "Downscale"},
             std::nullopt, 0};
       },
       {"Validate the archived parent and write the derived child plan.",
        "Equivalent CLI command:", "[ Write downscale plan (Enter) ]"},
       {"Run offline child"}},
      {"creating review",
       [](SetupDialogFixture& f) {
         f.app.overlay = overlay::CommandReview{
             ReviewedCommand{"domain", {"--out", "/work/new.toml"}, "/work/new.toml", "Prepare and run"}, std::nullopt,
             0};
       },
       {"Prepare and run", "Create an editable configuration, then review the forecast plan.",
        "[ Create configuration (Enter) ]"},
       {}},
      // The guide's title names its start and where the operator is.
      {"guide title",
       [guide](SetupDialogFixture& f) {
         SetupGuide g = guide;
         // The title counts essential questions, not positions in the list: index 7 is expected to
         // read 2/5, not 8.
         g.current = 7;
         f.app.overlay = overlay::Guide{g};
       },
       {"New forecast - Essential 2/5"},
       {"Setup guide"}},
      {"guide title of a research set-up",
       [](SetupDialogFixture& f) {
         SetupGuide g =
             tessor_tui::main::testing::placeholder_services().guide_questions(1, "/work", "/work/tessor-runs");
         g.research_configuration = "hail-growth.environment";
         f.app.overlay = overlay::Guide{g};
       },
       {"Growth-layer context - Essential 1/7"},
       {}},
      {"guide title while one setting is edited",
       [guide](SetupDialogFixture& f) {
         f.app.overlay = overlay::Guide{guide, true};
       },
       {"New forecast - Edit setting"},
       {}},
      {"review title",
       [guide](SetupDialogFixture& f) {
         f.app.overlay = overlay::GuideReview{guide, 0};
       },
       {"New forecast - review settings"},
       {"Setup guide"}},
      // A research set-up names its configuration, not a mode entry; its
      // review notes the configuration's family and plot set.
      {"research configuration review",
       [guide](SetupDialogFixture& f) {
         SetupGuide g = guide;
         g.research_configuration = "hail-growth.environment";
         f.app.overlay = overlay::CommandReview{
             ReviewedCommand{"domain", {"--out", "/work/hail.toml"}, "/work/hail.toml", "Hail growth"}, g, 0};
       },
       {"Mode: Supercells & severe storms", "Storm structure, rotation and a finer child forecast",
        "Plot set: tornado (saved after configuration creation succeeds)."},
       {"Downscale creates history"}},
      {"research downscale review",
       [guide](SetupDialogFixture& f) {
         SetupGuide g = guide;
         g.research_configuration = "hail-growth.archive";
         f.app.overlay = overlay::CommandReview{
             ReviewedCommand{"downscale", {"--parent", "/runs/a"}, std::nullopt, "Hail archive"}, g, 0};
       },
       {"Mode: Supercells & severe storms",
        "Downscale creates history; return to this mode's Plot history action to render it."},
       {"Plot set:"}},
      {"review of a mode entry's guide",
       [guide](SetupDialogFixture& f) {
         SetupGuide g = guide;
         // A task mode alone must not bring up a "Mode: " line; the two cases before this one get
         // theirs with `research_configuration` set.
         g.task_mode = "supercell";
         f.app.overlay = overlay::CommandReview{
             ReviewedCommand{"domain", {"--out", "/work/new.toml"}, "/work/new.toml", "Prepare and run"}, g, 0};
       },
       {"Create an editable configuration"},
       {"Mode: "}},
      {"configuration prompt",
       [](SetupDialogFixture& f) {
         // Only the escape byte is dropped on screen. The printable rest, "[2J", stays in the
         // path, so the operator sees that something odd was pasted.
         f.app.overlay = overlay::PathPrompt{"cases/\x1b[2Jstorm.toml", "Configuration path"};
       },
       {"Configuration (TOML) or case catalog (ZIP, JSON, TOML)", "> cases/[2Jstorm.toml",
        "Type or paste the path. Ctrl+U clears it.", "[ Browse (F2) ]", "[ Use this path (Enter) ]"},
       {"Use a new file name"}},
      {"save-as prompt",
       [](SetupDialogFixture& f) {
         // Same overlay type as the configuration prompt, with another title and path; here the
         // new-name hint takes the place of the Browse button.
         f.app.overlay = overlay::PathPrompt{"copy.toml", "Save draft as"};
       },
       {"Use a new file name; your current file is kept."},
       {"[ Browse (F2) ]"}},
      {"file browser",
       [](SetupDialogFixture& f) {
         // Entries are drawn by their last path component, "+ .." for the first. The line break
         // inside the second name is removed, so "a\nb.toml" stays on one row as "ab.toml".
         f.app.overlay = overlay::FileBrowser{"/work", {{"/work/..", true}, {"/work/a\nb.toml", false}}, 1};
       },
       {"+ ..", "ab.toml", "[ Parent folder ]", "[ Paste path ]"},
       {}},
      {"dropped files",
       [](SetupDialogFixture& f) {
         f.app.overlay = overlay::DroppedFiles{{"/work/a.toml", "/work/b.toml"}, 0};
       },
       {"/work/a.toml", "/work/b.toml", "[ Open (Enter) ]"},
       {}},
      {"open existing",
       [](SetupDialogFixture& f) {
         f.app.overlay = overlay::OpenOrContinue{0, false};
       },
       {"Open a configuration or case catalog (TOML, ZIP, JSON)", "Use WRF real.exe inputs (directory)",
        "[ Open selected (Enter) ]"},
       {"Continue from a saved checkpoint"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps the overlay and click targets of the previous dialog out
    // of this one.
    SetupDialogFixture f;
    c.open(f);
    const auto d = testing::draw(f.app, 110, 36);
    for (const auto& s : c.shown) EXPECT_TRUE(shows(d, s)) << s << "\n" << d.text();
    for (const auto& s : c.absent) EXPECT_FALSE(shows(d, s)) << s;
  }
}

TEST(SetupDialogs, AnswerLineKeepsItsRowAndCursor) {
  SetupDialogFixture f;
  SetupGuide g = tessor_tui::main::testing::placeholder_services().guide_questions(0, "/work", "/work/tessor-runs");
  g.current = 0;
  // 303 characters can't fit in 80 columns, so the line has to drop its beginning and keep the
  // end, where typing goes on.
  g.questions[0].answer = std::string(300, 'x') + "END";
  f.app.overlay = overlay::Guide{g};
  const auto d = testing::draw(f.app, 80, 30);
  int row = -1;
  for (std::uint16_t y = 0; y < 30; ++y) {
    // The ellipsis after the prompt marks the shortened answer and gives its row without fixing
    // the dialog's layout.
    if (d.row(y).find("> \u2026") != std::string::npos) row = y;
  }
  // Must stop the test here: -1 cast to `std::uint16_t` would become row 65535.
  ASSERT_GE(row, 0) << d.text();
  EXPECT_NE(d.row(static_cast<std::uint16_t>(row)).find("xxEND"), std::string::npos);
  ASSERT_TRUE(d.cursor);
  EXPECT_EQ(d.cursor->y, row);
  const int end = d.find(static_cast<std::uint16_t>(row), "END");
  // The cursor belongs in the cell after the last character: with END starting at column 70, it
  // stands at 73.
  EXPECT_EQ(d.cursor->x, end + 3);

  // A review row number 0 selects no setting.
  f.app.overlay = overlay::GuideReview{g, 0};
  const auto r = testing::draw(f.app, 80, 30);
  EXPECT_EQ(r.text().find("> Forecast name"), std::string::npos);
  // Rows shown record their setting's row number, counted from 1 as the
  // review's row is (those past the area none).
  const auto rows = f.targets(click_kind::kListEnter2);
  // Without this check an empty list would pass, since the loop below would compare nothing.
  ASSERT_FALSE(rows.empty());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].value, i + 1);
}

}  // namespace
}  // namespace tessor_tui::main

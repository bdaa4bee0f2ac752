// Mouse and paste handling of the controller: the priority pass, the click
// kinds routed to their operations, the targets spent by a click, the wheel,
// caret placement, dropped files and pasted text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_support.hpp"
#include "screen_support.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

using namespace input_test;  // NOLINT

// Column first, then row, in the same cell coordinates as the rectangles of the click targets,
// counted from 0.
term::Mouse left_at(std::uint16_t column, std::uint16_t row) {
  return term::Mouse{term::MouseKind::Down, term::MouseButton::Left, column, row, 0};
}
// The position is fixed at column 1, row 1. A target() with default size covers row 0 only.
term::Mouse wheel(bool up) {
  return term::Mouse{up ? term::MouseKind::ScrollUp : term::MouseKind::ScrollDown, term::MouseButton::None, 1, 1, 0};
}

// By default the target covers columns 0 to 9 of row 0.
ClickTarget target(const ClickData& d, std::uint16_t x = 0, std::uint16_t y = 0, std::uint16_t w = 10,
                   std::uint16_t h = 1) {
  return ClickTarget::at(d, term::Rect{x, y, w, h});
}

// Adds a click that needs no drawn frame: the list of targets is replaced by a single one, and the
// press at column 1, row 0 falls inside it.
struct MouseFixture : KeysFixture {
  void click(const ClickData& d) {
    app.click_targets = {target(d)};
    handle_mouse_event(app, left_at(1, 0));
  }
};

TEST(MouseHandling, QuitAndStatusWorkOnASmallTerminal) {
  MouseFixture f;
  f.app.frame_fits = false;
  // Domains covers columns 0 to 9 of row 0, Quit the same columns of row 5 and the status block
  // columns 20 to 29 of row 5, so each press below can hit one target only.
  f.app.click_targets = {target(ClickData::of(click_kind::kDomains), 0, 0),
                         target(ClickData::of(click_kind::kQuit), 0, 5),
                         target(ClickData::of(click_kind::kBannerDetails), 20, 5)};
  handle_mouse_event(f.app, left_at(1, 0));  // Domains: ignored on a small terminal
  EXPECT_EQ(kind_of(f.app), std::nullopt);
  // An ignored press must not use up the frame's targets, or the next press on the status block
  // would find nothing.
  EXPECT_EQ(f.app.click_targets.size(), 3u);
  handle_mouse_event(f.app, left_at(21, 5));  // the status block
  EXPECT_EQ(kind_of(f.app), OverlayKind::CommandDetails);
  // The press that acted has emptied the list, which is why the Quit target is set up again below.
  EXPECT_TRUE(f.app.click_targets.empty());
  f.app.overlay.reset();
  f.app.click_targets = {target(ClickData::of(click_kind::kQuit), 0, 5)};
  handle_mouse_event(f.app, left_at(3, 5));
  EXPECT_TRUE(f.app.quit_requested);
  // A wheel turn on a small terminal does nothing.
  f.app.quit_requested = false;
  // Starts at 2, away from the first row, so that a move in either direction would show.
  f.app.selected_row = 2;
  handle_mouse_event(f.app, wheel(false));
  EXPECT_EQ(f.app.selected_row, 2u);
}

TEST(MouseHandling, TargetsAreHitLatestFirstAndSpentByAClick) {
  MouseFixture f;
  f.with_draft();
  // The first target covers columns 0 to 19 and rows 0 to 2, the second columns 5 and 6 of row 1,
  // so (5, 1) lies in both. The parameters differ, and the view reached tells which one was used:
  // 3 leads to Logs.
  f.app.click_targets = {target(ClickData::with_param(click_kind::kView, 2), 0, 0, 20, 3),
                         target(ClickData::with_param(click_kind::kView, 3), 5, 1, 2, 1)};
  handle_mouse_event(f.app, left_at(5, 1));  // both contain it: the later one wins
  EXPECT_EQ(f.app.view, ControllerView::Logs);
  EXPECT_TRUE(f.app.click_targets.empty());
  // This cell lies in the larger target of the first click. If the list had survived, the view
  // would change here.
  handle_mouse_event(f.app, left_at(1, 1));  // nothing left until the next frame
  EXPECT_EQ(f.app.view, ControllerView::Logs);

  // Right edges saturate at 65535 instead of wrapping.
  f.app.click_targets = {target(ClickData::with_param(click_kind::kView, 0), 65530, 0, 10, 1)};
  // 65530 + 10 is 65540, which does not fit 16 bits and would wrap to 4, leaving an empty range.
  // Held at 65535, and with the right edge not part of the target, columns 65530 to 65534 can be
  // hit: a press at 65535 misses and one at 65534 hits. The miss keeps the target, so it is not
  // set up again in between.
  handle_mouse_event(f.app, left_at(65535, 0));
  EXPECT_EQ(f.app.view, ControllerView::Logs);
  handle_mouse_event(f.app, left_at(65534, 0));
  EXPECT_EQ(f.app.view, ControllerView::Home);

  // A list-row click with no list open keeps the targets; other presses
  // (right button, release) do nothing.
  f.app.click_targets = {target(ClickData::of(click_kind::kListEnter, 1))};
  handle_mouse_event(f.app, left_at(1, 0));
  EXPECT_EQ(f.app.click_targets.size(), 1u);
  handle_mouse_event(f.app, term::Mouse{term::MouseKind::Down, term::MouseButton::Right, 1, 0, 0});
  handle_mouse_event(f.app, term::Mouse{term::MouseKind::Up, term::MouseButton::Left, 1, 0, 0});
  EXPECT_EQ(f.app.click_targets.size(), 1u);
}

TEST(MouseHandling, ClickKinds) {
  using K = OverlayKind;
  static constexpr std::string_view kNotMemoryRefusal =
      "This failure is not a confirmed memory refusal. Open Details to read and copy its cause.";
  // setup and check may be null. overlay is the kind expected on top after the click, nullopt for
  // none, and stack the number of overlays kept beneath it. A row that should replace an overlay
  // thus expects 0, and one that should open over it expects 1.
  struct Row {
    const char* name;
    std::function<void(MouseFixture&)> setup;
    ClickData click;
    std::optional<OverlayKind> overlay;
    std::size_t stack;
    std::function<void(const MouseFixture&)> check;
  };
  // The expected row is captured by value, since the returned check runs long after this call has
  // ended.
  const auto row_of = [](std::size_t expected) {
    return [expected](const MouseFixture& f) { EXPECT_EQ(f.app.selected_row, expected); };
  };
  overlay::Guide guide;
  // Four empty questions are enough to make index 2 of the guide rows valid. The row lambdas hold
  // copies of guide and form, so no row can change them for another.
  guide.guide.questions.resize(4);
  // A form of a number field and a choice field.
  domains::NestForm form;
  form.fields.resize(2);
  form.fields[0].text = "91";
  form.fields[1].kind = domains::NestFieldKind::Choice;
  form.fields[1].options = {"dbz", "uh"};
  form.fields[1].text = "dbz";
  const std::vector<Row> rows{
      {"details", nullptr, ClickData::of(click_kind::kDetails), K::CommandDetails, 0, nullptr},
      {"domains", nullptr, ClickData::of(click_kind::kDomains), K::Domains, 0, nullptr},
      {"nodes", nullptr, ClickData::of(click_kind::kNodes), K::Nodes, 0, nullptr},
      {"quit", nullptr, ClickData::of(click_kind::kQuit), std::nullopt, 0,
       [](const MouseFixture& f) { EXPECT_TRUE(f.app.quit_requested); }},
      {"domain row only selects", [](MouseFixture& f) { open_domains(f.app); },
       ClickData::of(click_kind::kDomainRow, 3), K::Domains, 0,
       [](const MouseFixture& f) { EXPECT_EQ(std::get<overlay::Domains>(*f.app.overlay).row, 3u); }},
      {"domain row without Domains does nothing", nullptr, ClickData::of(click_kind::kDomainRow, 3), std::nullopt, 0,
       nullptr},
      {"CDS key panel opens over the overlay", [](MouseFixture& f) { open_domains(f.app); },
       ClickData::of(click_kind::kCdsKey), K::CdsKey, 1,
       [](const MouseFixture& f) { EXPECT_EQ(f.count("start_cds_status_read"), 1u); }},
      {"banner details keep the overlay", [](MouseFixture& f) { open_domains(f.app); },
       ClickData::of(click_kind::kBannerDetails), K::CommandDetails, 1,
       [](const MouseFixture& f) { EXPECT_EQ(std::get<overlay::Domains>(f.app.overlay_stack.back()).row, 0u); }},
      {"banner details over details scroll to the top",
       [](MouseFixture& f) {
         // The details are already open and scrolled down to 40. The click brings them back to 0
         // and must not stack a second copy, hence a depth of 0.
         f.app.overlay = overlay::CommandDetails{"x", std::nullopt, 40};
       },
       ClickData::of(click_kind::kBannerDetails), K::CommandDetails, 0,
       [](const MouseFixture& f) { EXPECT_EQ(std::get<overlay::CommandDetails>(*f.app.overlay).scroll, 0u); }},
      {"synthetic Esc closes Help", [](MouseFixture& f) { open_overlay(f.app, overlay::Help{}); },
       ClickData::press(Key::of(KeyCode::Esc)), std::nullopt, 0, nullptr},
      {"synthetic PageDown scrolls Help",
       [](MouseFixture& f) {
         // Goes through the same handling as a real PageDown key: the scroll moves from 0 to 10,
         // the last value given here.
         open_overlay(f.app, overlay::Help{0, 50, 10});
       },
       ClickData::press(Key::of(KeyCode::PageDown)), K::Help, 0,
       [](const MouseFixture& f) { EXPECT_EQ(std::get<overlay::Help>(*f.app.overlay).scroll, 10u); }},
      {"synthetic Ctrl+O prompts", nullptr, ClickData::press(Key::character(U'o', mod::kControl)), K::PathPrompt, 0,
       nullptr},
      {"view without a draft stays Home", nullptr, ClickData::with_param(click_kind::kView, 1), std::nullopt, 0,
       [](const MouseFixture& f) { EXPECT_EQ(f.app.message, kOpenFirst); }},
      {"Home task selects and activates", nullptr, ClickData::of(click_kind::kHomeTask, 2), K::OpenOrContinue, 0,
       [row_of](const MouseFixture& f) {
         // Selecting and activating happen in the same click, so both the row and the overlay
         // opened by that row are checked.
         row_of(2)(f);
         EXPECT_TRUE(std::get<overlay::OpenOrContinue>(*f.app.overlay).continuing);
       }},
      {"Overview action selects its row",
       [](MouseFixture& f) {
         // The draft is needed because the Overview is not reached without one, as the row for a
         // view without a draft shows.
         f.with_draft();
         f.app.view = ControllerView::Overview;
       },
       ClickData::of(click_kind::kOverviewAction, 3), std::nullopt, 0, row_of(3)},
      {"list row selects and presses Enter",
       [](MouseFixture& f) {
         // Starts on row 0, so ending on row 1 proves that the click moved the selection and not
         // just pressed Enter. The dialog is still open afterwards.
         f.app.overlay = overlay::Era5Provider{"x", 0};
       },
       ClickData::of(click_kind::kListEnter2, 1), K::Era5Provider, 0,
       [](const MouseFixture& f) { EXPECT_EQ(std::get<overlay::Era5Provider>(*f.app.overlay).row, 1u); }},
      {"file browser row",
       [](MouseFixture& f) {
         // The entries are a folder and a file; the click on row 1 takes "/b", the file.
         f.app.overlay = overlay::FileBrowser{"/", {{"/a", true}, {"/b", false}}, 0};
       },
       // Row 1 is selected and entered: a file that is not there closes the
       // browser with the open error.
       ClickData::of(click_kind::kListEnter, 1), std::nullopt, 0,
       [](const MouseFixture& f) {
         // Only the start is compared, as the rest depends on the error met when opening the path.
         EXPECT_TRUE(f.app.message.starts_with("Could not open configuration: ")) << f.app.message;
       }},
      {"guide question from the review",
       [guide](MouseFixture& f) {
         // The review is replaced, not covered: the guide is on top with nothing stacked.
         // single_setting marks that one question is being edited, rather than the guide being
         // walked through from there.
         f.app.overlay = overlay::GuideReview{guide.guide, 0};
       },
       ClickData::of(click_kind::kGuideQuestion, 2), K::SetupGuide, 0,
       [](const MouseFixture& f) {
         const auto& g = std::get<overlay::Guide>(*f.app.overlay);
         EXPECT_EQ(g.guide.current, 2u);
         EXPECT_TRUE(g.single_setting);
       }},
      {"guide question with another overlay closes it", [](MouseFixture& f) { open_domains(f.app); },
       ClickData::of(click_kind::kGuideQuestion, 2), std::nullopt, 0, nullptr},
      {"form row focuses its field",
       [form](MouseFixture& f) {
         // The three values are the editing flag, the index of the edited field and the form,
         // which has a selected field of its own. The click moves only the latter.
         f.app.overlay = overlay::DomainForm{false, 0, form};
       },
       ClickData::of(click_kind::kFormRow, 1), K::DomainForm, 0,
       [](const MouseFixture& f) {
         const auto& o = std::get<overlay::DomainForm>(*f.app.overlay);
         EXPECT_EQ(o.form.selected_field, 1u);
         EXPECT_EQ(o.field, 0u);  // not editing: the edited field stays
       }},
      {"form row past the fields does nothing",
       [form](MouseFixture& f) {
         // The form has two fields, so index 7 has to be ignored and not stored; a selection past
         // the end would be used to index the fields later.
         f.app.overlay = overlay::DomainForm{false, 0, form};
       },
       ClickData::of(click_kind::kFormRow, 7), K::DomainForm, 0,
       [](const MouseFixture& f) { EXPECT_EQ(std::get<overlay::DomainForm>(*f.app.overlay).form.selected_field, 0u); }},
      {"choice sets the focused choice field",
       [form](MouseFixture& f) {
         // A choice click carries the index of the option, not of the field, and applies to the
         // field in focus. So field 1 is selected first; option 1 of {"dbz", "uh"} then turns its
         // text from "dbz" into "uh".
         overlay::DomainForm o{false, 0, form};
         o.form.selected_field = 1;
         f.app.overlay = std::move(o);
       },
       ClickData::of(click_kind::kChoice, 1), K::DomainForm, 0,
       [](const MouseFixture& f) {
         EXPECT_EQ(std::get<overlay::DomainForm>(*f.app.overlay).form.fields[1].text, "uh");
       }},
      {"choice on a number field changes nothing",
       [form](MouseFixture& f) {
         // Field 0 has the focus and holds a number without options, so index 1 has nothing to
         // pick and "91" must stay.
         f.app.overlay = overlay::DomainForm{false, 0, form};
       },
       ClickData::of(click_kind::kChoice, 1), K::DomainForm, 0,
       [](const MouseFixture& f) {
         EXPECT_EQ(std::get<overlay::DomainForm>(*f.app.overlay).form.fields[0].text, "91");
       }},
      {"form row without a form does nothing", [](MouseFixture& f) { open_domains(f.app); },
       ClickData::of(click_kind::kFormRow, 1), K::Domains, 0, nullptr},
      {"calendar day without a calendar does nothing", nullptr, ClickData::of(click_kind::kCalendarDay, 3),
       std::nullopt, 0, nullptr},
      {"case row without a case browser does nothing", nullptr, ClickData::of(click_kind::kCaseRow, 3), std::nullopt, 0,
       nullptr},
      {"mode row without the modes browser does nothing", nullptr, ClickData::of(click_kind::kModeRow, 3), std::nullopt,
       0, nullptr},
      {"plots without a draft", nullptr, ClickData::of(click_kind::kPlots), std::nullopt, 0,
       [](const MouseFixture& f) {
         EXPECT_EQ(f.app.message, "Create or open a configuration first, then choose Plots.");
       }},
      {"plots", [](MouseFixture& f) { f.with_draft(); }, ClickData::of(click_kind::kPlots), K::PlotsDialog, 0, nullptr},
      {"fit to the GPU without a memory refusal", nullptr, ClickData::of(click_kind::kFitDomain), std::nullopt, 0,
       [](const MouseFixture& f) { EXPECT_EQ(f.app.message, kNotMemoryRefusal); }},
      {"tile streaming without a memory refusal", nullptr, ClickData::of(click_kind::kTileStreaming), std::nullopt, 0,
       [](const MouseFixture& f) { EXPECT_EQ(f.app.message, kNotMemoryRefusal); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh fixture for every row, so neither overlays nor messages carry over and the order of
    // the table does not matter.
    MouseFixture f;
    if (r.setup) r.setup(f);
    f.click(r.click);
    EXPECT_EQ(kind_of(f.app), r.overlay);
    EXPECT_EQ(f.app.overlay_stack.size(), r.stack);
    // Calling an empty std::function throws, so both optional steps are tested before use.
    if (r.check) r.check(f);
  }
}

// A click on a row of the drawn settings review edits the setting shown on
// that row; the first row is a setting too, not Next.
TEST(MouseHandling, AClickOnADrawnReviewRowEditsThatSetting) {
  const SetupGuide guide =
      tessor_tui::main::testing::placeholder_services().guide_questions(0, "/work", "/work/tessor-runs");
  // With more than two questions the first, the second and the last are three different ones, and
  // size() - 1 cannot wrap.
  ASSERT_GT(guide.questions.size(), 2u);
  for (const std::size_t question : {std::size_t{0}, std::size_t{1}, guide.questions.size() - 1}) {
    const std::string label(guide.questions[question].label);
    SCOPED_TRACE(label);
    MouseFixture f;
    f.app.overlay = overlay::GuideReview{guide, 0};
    // Drawing has to come before the click: the test sets no targets itself, so those hit below
    // are the ones left by this frame. That ties the row the user sees to the setting that opens.
    const auto drawn = testing::draw(f.app, 110, 36);
    int row = -1;
    int column = -1;
    // find gives a negative column when the text is not on the line. The loop stops at the first
    // line that has it, before column is overwritten by another search.
    for (std::uint16_t y = 0; y < 36 && row < 0; ++y) {
      column = drawn.find(y, label + ": ");
      if (column >= 0) row = y;
    }
    // Must hold before the casts below, where -1 would become 65535.
    ASSERT_GE(row, 0) << drawn.text();
    handle_mouse_event(f.app, left_at(static_cast<std::uint16_t>(column + 1), static_cast<std::uint16_t>(row)));
    ASSERT_EQ(kind_of(f.app), OverlayKind::SetupGuide) << f.app.message;
    const auto& edited = std::get<overlay::Guide>(*f.app.overlay);
    EXPECT_TRUE(edited.single_setting);
    // Protects the index on the next line. The setting is compared by its label, which is what the
    // row showed, and not by its position in the drawn list.
    ASSERT_LT(edited.guide.current, edited.guide.questions.size());
    EXPECT_EQ(edited.guide.questions[edited.guide.current].label, label);
  }
}

TEST(MouseHandling, WheelMovesAsUpAndDown) {
  MouseFixture f;
  handle_mouse_event(f.app, wheel(false));
  handle_mouse_event(f.app, wheel(false));
  handle_mouse_event(f.app, wheel(true));
  // Down, down, up from row 0 passes through 1 and 2 and ends on 1.
  EXPECT_EQ(f.app.selected_row, 1u);
  f.app.click_targets = {target(ClickData::of(click_kind::kQuit))};
  handle_mouse_event(f.app, wheel(true));
  EXPECT_EQ(f.app.click_targets.size(), 1u);  // a wheel turn spends no target
  // In Settings the wheel moves the editor's cursor.
  f.with_draft("a\nb\nc\n");
  f.app.view = ControllerView::Settings;
  handle_mouse_event(f.app, wheel(false));
  EXPECT_EQ(f.app.draft->editor.cursor_line, 1u);
  // Over Help it scrolls.
  open_overlay(f.app, overlay::Help{0, 5, 3});
  // The Settings view is still beneath, but the open overlay takes the wheel; one turn scrolls by
  // one line.
  handle_mouse_event(f.app, wheel(false));
  EXPECT_EQ(std::get<overlay::Help>(*f.app.overlay).scroll, 1u);
}

TEST(MouseHandling, CaretPlacement) {
  // column and row are the cell pressed; line and char_column are where the cursor must end, both
  // counted from 0.
  struct Row {
    std::uint16_t column, row;
    std::size_t line, char_column;
  };
  // Editor area at column 2, row 4; text starts 7 columns further right.
  const std::vector<Row> rows{
      {9, 4, 0, 0},    // first text column of the first line
      {12, 5, 1, 3},   // inside the second line
      {3, 5, 1, 0},    // in the gutter: column 0
      {40, 5, 1, 6},   // past the end of the line: its end
      {10, 20, 2, 1},  // below the last line: the last line
  };
  for (const Row& r : rows) {
    MouseFixture f;
    f.with_draft("abc\nline 2\nxy");
    f.app.view = ControllerView::Settings;
    f.app.click_targets = {target(ClickData::of(click_kind::kEditorCaret), 2, 4, 60, 20)};
    handle_mouse_event(f.app, left_at(r.column, r.row));
    EXPECT_EQ(f.app.draft->editor.cursor_line, r.line) << r.column << "," << r.row;
    EXPECT_EQ(f.app.draft->editor.cursor_column, r.char_column) << r.column << "," << r.row;
  }
}

// Uses real files, since a pasted text is taken as a dropped file when it names one. The folder
// exists before the constructor body runs, so working_dir can point to it and relative names are
// found there.
struct PasteFixture : MouseFixture {
  test_support::TempDir dir{"tessor-paste"};
  // Writes the file and returns its full path, ready to be pasted.
  std::filesystem::path file(const std::string& name, const std::string& text = "[run]\nhours = 3\n") {
    dir.write(name, text);
    return dir.path() / name;
  }
  PasteFixture() { app.working_dir = dir.path(); }
};

TEST(PasteHandling, TextGoesToTheFocus) {
  {
    PasteFixture f;
    f.app.overlay = overlay::PathPrompt{"", "Output folder"};
    handle_paste_event(f.app, "/data/run\nnext\r\n\n");
    // Line breaks at the end are cut off, "\r\n\n" here, while the one inside the text stays. A
    // path copied with its newline therefore still names the right folder.
    EXPECT_EQ(std::get<overlay::PathPrompt>(*f.app.overlay).text, "/data/run\nnext");
  }
  {
    PasteFixture f;
    overlay::Guide g;
    g.guide.questions.resize(2);
    g.guide.current = 1;
    g.guide.questions[1].answer = "12";
    f.app.overlay = g;
    handle_paste_event(f.app, "34\n");
    // The paste is added to the answer of the current question, "12" + "34", without its newline;
    // it does not replace what was typed.
    EXPECT_EQ(std::get<overlay::Guide>(*f.app.overlay).guide.questions[1].answer, "1234");
  }
  {
    PasteFixture f;
    f.with_draft("ab\n");
    f.app.view = ControllerView::Settings;
    handle_paste_event(f.app, "x = 1\n");
    // The cursor is at the start of the text, so the pasted line goes in front of "ab". Unlike in
    // a prompt, the newline at the end is kept and pushes "ab" to the next line.
    EXPECT_EQ(f.app.draft->editor.lines[0], U"x = 1");
    f.app.frame_fits = false;
    // When the frame does not fit, the editor is not visible, and the paste is ignored instead of
    // changing text the user cannot see.
    handle_paste_event(f.app, "dropped");
    EXPECT_EQ(f.app.draft->editor.lines[0], U"x = 1");
  }
  {
    PasteFixture f;  // a terminal's paste breaks lines with a lone CR
    f.with_draft("ab\n");
    f.app.view = ControllerView::Settings;
    handle_paste_event(f.app, "x = 1\ry = 2\r\nz = 3\r");
    // A lone CR, a CR LF pair and a final CR each count as one break, so three breaks come from
    // the paste. The pair must not yield an empty line between y and z. The old text "ab\n"
    // follows as two lines, "ab" and an empty one, which makes five.
    const std::vector<std::u32string> lines{U"x = 1", U"y = 2", U"z = 3", U"ab", U""};
    EXPECT_EQ(f.app.draft->editor.lines, lines);
  }
  {
    PasteFixture f;  // Home: no receiver, nothing happens
    // The text names no file in the working folder, so it is not taken as a drop either.
    handle_paste_event(f.app, "some text");
    EXPECT_EQ(kind_of(f.app), std::nullopt);
    EXPECT_EQ(f.app.message, "");
  }
}

TEST(PasteHandling, DroppedFiles) {
  {
    PasteFixture f;
    const auto one = f.file("one.toml");
    f.app.overlay = overlay::PathPrompt{"", "Configuration path"};
    // The title of the prompt decides what a path means: here it opens the file at once and closes
    // the prompt, while under "Output folder" in the next block the same kind of paste stays text.
    // The newline at the end must not become part of the name.
    handle_paste_event(f.app, one.string() + "\n");
    ASSERT_TRUE(f.app.draft);
    EXPECT_EQ(f.app.view, ControllerView::Overview);
    EXPECT_EQ(kind_of(f.app), std::nullopt);
  }
  {
    PasteFixture f;  // the Output folder prompt takes the path as text
    const auto one = f.file("one.toml");
    f.app.overlay = overlay::PathPrompt{"", "Output folder"};
    handle_paste_event(f.app, one.string());
    EXPECT_EQ(std::get<overlay::PathPrompt>(*f.app.overlay).text, one.string());
    EXPECT_FALSE(f.app.draft);
  }
  {
    PasteFixture f;
    const auto a = f.file("a.toml");
    const auto b = f.file("b.toml");
    // The second argument marks the draft as modified. That is checked before the list of files is
    // offered, so unsaved changes cannot be lost by choosing one.
    f.with_draft("x = 1\n", true);
    handle_paste_event(f.app, a.string() + " " + b.string());
    EXPECT_EQ(f.app.message, "Save with Ctrl+S or F12 before opening a dropped file. Your draft is unchanged.");
    EXPECT_EQ(kind_of(f.app), std::nullopt);
    // With the flag cleared the very same paste is accepted, which shows that only the unsaved
    // changes stood in the way.
    f.app.draft->editor.modified = false;
    handle_paste_event(f.app, a.string() + " " + b.string());
    EXPECT_EQ(f.app.message, "2 files dropped. Choose one to open; no forecast starts.");
    ASSERT_EQ(kind_of(f.app), OverlayKind::DroppedFiles);
    const auto& dropped = std::get<overlay::DroppedFiles>(*f.app.overlay);
    EXPECT_EQ(dropped.paths.size(), 2u);
    EXPECT_EQ(dropped.selected, 0u);
    // Several files lead to a choice only; the draft from with_draft stays open until one is
    // picked.
    EXPECT_EQ(f.app.draft->path, "/work/c.toml");  // nothing opened
  }
  {
    PasteFixture f;  // relative paths are found in the working folder
    f.file("rel.toml");
    // The second value is the continuing flag. With false the dialog accepts a dropped
    // configuration; the last block sets it to true, and there the dialog stays open and no draft
    // appears.
    f.app.overlay = overlay::OpenOrContinue{0, false};
    handle_paste_event(f.app, "rel.toml");
    ASSERT_TRUE(f.app.draft);
    EXPECT_EQ(f.app.draft->path.filename(), "rel.toml");
  }
  {
    PasteFixture f;  // continuing a forecast does not open dropped files
    const auto one = f.file("one.toml");
    f.app.overlay = overlay::OpenOrContinue{0, true};
    handle_paste_event(f.app, one.string());
    EXPECT_FALSE(f.app.draft);
    EXPECT_EQ(kind_of(f.app), OverlayKind::OpenOrContinue);
  }
}

}  // namespace
}  // namespace tessor_tui::main

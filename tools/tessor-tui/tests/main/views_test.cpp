// The Home, Overview, Settings and Logs views.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "fakes.hpp"
#include "screen_support.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/views/views.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

using testing::draw;

// Gives each test its own temporary folder, fakes and controller. The constructor reads dir and
// fakes, so both must stay declared ahead of app. Members are destroyed in reverse order, so the
// folder outlives the app that points into it.
struct ViewFixture {
  test_support::TempDir dir{"tessor-views"};
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;
  ViewFixture() {
    app = tessor_tui::main::testing::test_controller_app(dir.path(), NodeStore{}, "python", dir.path() / "tessor-runs");
    app.services = testing::fake_services(fakes);
  }
  // Writes the text to the same config.toml each time, so a second call replaces the first file.
  // The ASSERT returns only from this helper: after a failed open the calling test carries on
  // without a draft.
  void open(const std::string& text) {
    open_configuration_file(app, dir.write("config.toml", text).string());
    ASSERT_TRUE(app.draft) << app.message;
  }
  // Copies the click areas of one kind in the order drawing recorded them. Drawing fills the list,
  // so call this after draw; before the first frame there is nothing to find.
  std::vector<ClickTarget> targets(std::uint8_t kind) const {
    std::vector<ClickTarget> out;
    for (const auto& t : app.click_targets) {
      if (t.kind == kind) out.push_back(t);
    }
    return out;
  }
};

bool contains(const testing::Drawn& d, std::string_view s) { return d.text().find(s) != std::string::npos; }

TEST(HomeView, SizeClasses) {
  // The cases sit on both sides of each limit. Heights 25 and 26 give bodies of 15 and 16 rows,
  // where a task grows from one row to two. Widths 104 and 105 decide the card; 120x26 shows that
  // width alone does not bring it.
  struct Case {
    std::uint16_t w, h;
    std::uint16_t target_height;
    bool card;
  };
  // Frame height = body height + 10.
  const std::vector<Case> cases{{120, 25, 1, false}, {120, 26, 2, false}, {104, 40, 2, false}, {105, 30, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ViewFixture f;
    const auto d = draw(f.app, c.w, c.h);
    const auto tasks = f.targets(click_kind::kHomeTask);
    ASSERT_EQ(tasks.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(tasks[i].value, i);
      EXPECT_EQ(tasks[i].height, c.target_height);
      EXPECT_EQ(tasks[i].x, 1);
    }
    EXPECT_EQ(contains(d, " At a glance "), c.card);
    EXPECT_TRUE(contains(d, "> Choose a forecast mode"));
    // The description line has room only when a task is two rows high, so its presence must follow
    // the target height.
    EXPECT_EQ(contains(d, "Severe storms, tropical"), c.target_height == 2);
    EXPECT_TRUE(contains(d, "N Modes  K Cases  O Open  C Continue  T Fit  S Sources  P Physics"));
  }
}

// Draws Home alone into a nine-row buffer with the last of the five tasks selected. The list
// scrolls to keep task 4 in view, which pushes task 0 out. A target's value is the task's index,
// not its place on screen, so the first one recorded holds 1.
TEST(HomeView, ScrolledListRecordsOnlyWholeItems) {
  ViewFixture f;
  f.app.selected_row = 4;
  term::Buffer buf(term::Rect{0, 0, 80, 9});
  term::Frame frame(buf, buf.area());
  draw_home(frame, f.app, buf.area(), 80);
  const auto tasks = f.targets(click_kind::kHomeTask);
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks.front().value, 1u);
  EXPECT_EQ(tasks.back().value, 4u);
}

TEST(HomeView, GlanceCard) {
  ViewFixture f;
  NodeProfile p;
  p.id = "n";
  // The name carries a terminal colour sequence. Only the escape byte is dropped, so the harmless
  // rest, "[31m", appears as ordinary text in the card.
  p.name = "Big\x1b[31m GPU";
  f.app.node_store.profiles.push_back(p);
  f.app.node_store.active_id = "n";
  auto d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "Target         : Big[31m GPU"));
  EXPECT_TRUE(contains(d, "Draft          : No configuration open"));
  EXPECT_TRUE(contains(d, "Plots          : General \xC2\xB7 24 selected"));
  f.app.node_store.active_id.reset();
  f.open("a = 1\n");
  // Opening a file leaves the app on Overview, which the Overview tests rely on, so Home must be
  // chosen again before the next draw.
  f.app.view = ControllerView::Home;
  d = draw(f.app, 120, 36);
  // The path does not fit beside its label: the card wraps it onto the next line.
  EXPECT_TRUE(contains(d, "Draft          :"));
  // Only the first 20 characters are looked for, because a long temporary path may be broken again
  // further along.
  EXPECT_TRUE(contains(d, f.app.draft->path.string().substr(0, 20)));
}

// At 100 columns the view has separate Configuration and Session cards; at 99 it falls back to the
// narrow form. The same draft is drawn both ways to compare how each one shows its values.
TEST(OverviewView, WideAndNarrow) {
  ViewFixture f;
  f.open(
      "[experiment]\nname = \"Storm \\\"A\\\"\"\nstart_time = 2024-05-01T06:00:00\nrun_seconds = 5400\n"
      "[shared]\nnz = 50\n[[domain]]\ngrid_id = 1\nnx = 100\nny = 80\n");
  auto d = draw(f.app, 100, 36);
  EXPECT_TRUE(contains(d, " Configuration "));
  EXPECT_TRUE(contains(d, " Session "));
  // The wide card shows the value as written in the file, quotes and backslashes included. The
  // narrow card below shows the decoded string, Storm "A".
  EXPECT_TRUE(contains(d, "Name           : \"Storm \\\"A\\\"\""));
  EXPECT_TRUE(contains(d, "Duration (s)   : 5400"));
  EXPECT_TRUE(contains(d, "Vertical levels: 50"));
  EXPECT_TRUE(contains(d, "Domains        : 1"));
  // The domain has no dx. The wide card puts a dash in its place and the narrow one a question
  // mark, so a missing spacing never looks like a number.
  EXPECT_TRUE(contains(d, "  d1    100 \xC3\x97 80    dx \xE2\x80\x94 m"));
  EXPECT_TRUE(contains(d, "Prepared [F4]  : Choose only to run existing preparation"));
  EXPECT_TRUE(contains(d, "Geography [G]  : CLI default"));
  EXPECT_TRUE(contains(d, "No command is running."));
  EXPECT_TRUE(contains(d, "\xE2\x80\xBA F6  Review launch plan"));
  d = draw(f.app, 99, 36);
  EXPECT_FALSE(contains(d, " Configuration "));
  EXPECT_FALSE(contains(d, " Session "));
  EXPECT_TRUE(contains(d, "Storm \"A\""));
  // 5400 seconds divided by 3600 gives the 1.5 h shown here, while the wide card keeps the plain
  // seconds.
  EXPECT_TRUE(contains(d, "Start: 2024-05-01T06:00:00 \xC2\xB7 1.5 h"));
  EXPECT_TRUE(contains(d, "Domains: 1 \xC2\xB7 d1 100 \xC3\x97 80 \xC2\xB7 dx ? m"));
  EXPECT_TRUE(contains(d, "Input: not selected \xC2\xB7 F Settings \xC2\xB7 D Domains \xC2\xB7 B Plots"));
}

// The narrow card reads run_seconds as TOML reads its numbers.
TEST(OverviewView, NarrowCardDurationOfEveryNumberForm) {
  // The hexadecimal, octal and binary forms all equal 21600, which is 6.0 h: 0x5460 is 20480 +
  // 1024 + 96. A quoted number counts as well, but infinities, NaN, booleans and arrays leave the
  // duration unset.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"21600", "6.0 h"},         {"21_600", "6.0 h"},
      {"+21_600", "6.0 h"},       {"0x5460", "6.0 h"},
      {"0o52140", "6.0 h"},       {"0b101010001100000", "6.0 h"},
      {"5_400.0", "1.5 h"},       {"5.4e3", "1.5 h"},
      {"\"5400\"", "1.5 h"},      {"\"soon\"", "duration unset"},
      {"inf", "duration unset"},  {"nan", "duration unset"},
      {"true", "duration unset"}, {"[5400]", "duration unset"},
  };
  for (const auto& [value, shown] : cases) {
    SCOPED_TRACE(value);
    ViewFixture f;
    f.open("[experiment]\nstart_time = \"s\"\nrun_seconds = " + value + "\n");
    EXPECT_TRUE(contains(draw(f.app, 99, 36), "Start: s \xC2\xB7 " + shown));
  }
}

TEST(OverviewView, InvalidTomlAndOddValues) {
  ViewFixture f;
  f.open("[experiment]\nrun_seconds = \"soon\"\nname = 'x'\n[fetch]\nsource = \"era5\"\n");
  auto d = draw(f.app, 99, 36);
  EXPECT_TRUE(contains(d, "duration unset"));
  EXPECT_TRUE(contains(d, "Domains: none defined \xC2\xB7 D opens domains"));
  // The file names only the source, so the provider shown here is the one used when none has been
  // chosen.
  EXPECT_TRUE(contains(d, "Input: ERA5 \xC2\xB7 Copernicus CDS"));
  d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "ERA5 provider [U]: Copernicus CDS"));
  // Breaks the table header in the open editor without touching the file. The next draw must
  // therefore judge the edited text, not what was loaded.
  editor::editor_set_text(f.app.draft->editor, "[experiment\nname = 1\n");
  d = draw(f.app, 120, 36);
  // Finds the first row with the parse error, or -1 when there is none. The ASSERT that follows
  // must stay ahead of the casts, since -1 as an unsigned 16-bit row would be 65535.
  const int y = [&] {
    for (std::uint16_t r = 0; r < 36; ++r) {
      if (d.row(r).find("TOML: ") != std::string::npos) return static_cast<int>(r);
    }
    return -1;
  }();
  ASSERT_GE(y, 0);
  EXPECT_EQ(
      d.at(static_cast<std::uint16_t>(d.find(static_cast<std::uint16_t>(y), "TOML: ")), static_cast<std::uint16_t>(y))
          .fg,
      palette::kAmber);
  // The broken text still contains a name line, but no values are shown from a draft that does not
  // parse.
  EXPECT_FALSE(contains(d, "Name           :"));
  d = draw(f.app, 99, 36);
  EXPECT_TRUE(contains(d, "TOML needs review \xC2\xB7 F opens settings"));
  EXPECT_TRUE(contains(d, "The complete draft remains editable."));
}

TEST(OverviewView, BadDrafts) {
  ViewFixture f;
  // Over the bound, and not UTF-8: refused with the file error, nothing opened.
  const auto big = f.dir.write("big.toml", std::string(editor::kMaxDraftBytes + 1, '#'));
  open_configuration_file(f.app, big.string());
  EXPECT_FALSE(f.app.draft);
  EXPECT_TRUE(f.app.message.starts_with("Could not open configuration: ")) << f.app.message;
  // The byte E9 announces a longer UTF-8 sequence, but a quote follows it, so the file is not
  // valid UTF-8.
  open_configuration_file(f.app, f.dir.write("latin1.toml", "name = \"caf\xE9\"\n").string());
  EXPECT_FALSE(f.app.draft);
  EXPECT_TRUE(f.app.message.starts_with("Could not open configuration: ")) << f.app.message;
  open_configuration_file(f.app, (f.dir.path() / "missing.toml").string());
  EXPECT_TRUE(f.app.message.starts_with("Could not open configuration: ")) << f.app.message;
  // Control characters in values never reach the screen.
  f.open("[experiment]\nname = \"a\\u001b[31mb\\u0007c\"\n[fetch]\nsource = \"x\\ty\"\n");
  auto d = draw(f.app, 99, 36);
  EXPECT_TRUE(contains(d, "a[31mbc"));
  // How the tab is shown is left open here; the scan of every cell below is what forbids control
  // bytes on the screen.
  EXPECT_TRUE(contains(d, "Input: x y") || contains(d, "Input: xy") || contains(d, "Input: x\ty"));
  for (std::uint16_t y = 0; y < 36; ++y) {
    for (std::uint16_t x = 0; x < 99; ++x) {
      // Without the cast, bytes of 0x80 and above are negative where char is signed, and every
      // border character would count as a control character.
      for (char ch : d.at(x, y).symbol) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F);
    }
  }
  d = draw(f.app, 120, 36);
  // The wide card prints the source text, in which the escapes are still plain backslashes and
  // digits, so nothing needs removing.
  EXPECT_TRUE(contains(d, "Name           : \"a\\u001b[31mb\\u0007c\""));
}

TEST(OverviewView, ActionsAndSession) {
  ViewFixture f;
  f.open("a = 1\n");
  LocalCommand c;
  c.action = "check";
  c.job_dir = f.dir.path() / "job";
  c.finished = true;
  c.exit_code = 3;
  // Start time is taken from the fake clock, so the elapsed time is exactly 42 s however slowly
  // the test runs.
  c.started = f.fakes->now - std::chrono::seconds(42);
  f.app.local_command = c;
  auto d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "Command: check"));
  EXPECT_TRUE(contains(d, "Elapsed: 42 s"));
  EXPECT_TRUE(contains(d, "Exited with 3"));
  // The hint to stop a run belongs to a running command; this one has finished.
  EXPECT_FALSE(contains(d, "X stops this run."));
  NodeProfile p;
  p.id = "n";
  f.app.node_store.profiles.push_back(p);
  f.app.node_store.active_id = "n";
  d = draw(f.app, 120, 36);
  // An active node changes the F8 entry to a start on that node. The profile needs only an id for
  // this.
  EXPECT_TRUE(contains(d, "F8  Review prepared start on node"));
  const auto actions = f.targets(click_kind::kOverviewAction);
  ASSERT_EQ(actions.size(), 5u);
  EXPECT_EQ(actions[2].value, 2u);
  EXPECT_EQ(actions[2].height, 1);
  // The rule and the workspace button cover the list's title.
  EXPECT_FALSE(contains(d, "Next step"));
  EXPECT_EQ(f.targets(click_kind::kOpenWorkspace).size(), 1u);
}

TEST(SettingsView, GutterColoursAndCursor) {
  ViewFixture f;
  // Each line tests one colouring rule, and line n is drawn on row n + 6. The last line, 300
  // characters long, is there for the sideways scrolling further down.
  f.open("a = 1\n# comment\n  # indented\n[domain]\nb = 2\nc = 3\nd = 4\n" + std::string(300, 'x') + "\n");
  f.app.view = ControllerView::Settings;
  auto d = draw(f.app, 120, 36);
  // Body rows 5..30: block border at 5, buttons at 6, editor from 7.
  EXPECT_TRUE(d.row(6).starts_with("\xE2\x94\x82[ Ctrl+Z Undo ] [ Ctrl+Y Redo ] [ Ctrl+U Discard ]")) << d.row(6);
  // The border is one cell but three bytes in UTF-8, hence 3 + 12. The number and its padding fill
  // columns 1 to 7, so text starts at column 8.
  EXPECT_EQ(d.row(13).substr(0, 3 + 12), "\xE2\x94\x82    7  d = 4");
  EXPECT_EQ(d.at(1, 13).fg, palette::kMuted);
  EXPECT_EQ(d.at(8, 8).fg, palette::kMuted);         // "# comment"
  EXPECT_EQ(d.at(10, 9).fg, palette::kPanelText);    // "  # indented" is an ordinary line
  EXPECT_EQ(d.at(8, 10).fg, palette::kIntro);        // "[domain]"
  EXPECT_EQ(d.at(8, 7).bg, palette::kHeaderGround);  // the cursor's line
  // Column 118 is the last one inside the border: the cursor line's ground runs across the full
  // width, not just under its text.
  EXPECT_EQ(d.at(118, 7).bg, palette::kHeaderGround);
  EXPECT_EQ(d.at(8, 8).bg, palette::kPanelGround);
  ASSERT_TRUE(d.cursor);
  EXPECT_EQ(*d.cursor, (term::Position{8, 7}));
  const auto caret = f.targets(click_kind::kEditorCaret);
  ASSERT_EQ(caret.size(), 1u);
  // The area that places the caret includes the gutter. It is 120 - 2 columns wide and covers rows
  // 7 to 29, ending above the bottom border on row 30.
  EXPECT_EQ(caret[0].rect(), (term::Rect{1, 7, 118, 23}));
  // A long line: the cursor at its end scrolls the view and stays inside.
  editor::TextEditor& ed = f.app.draft->editor;
  // Lines count from zero, so 7 is the long eighth line. Drawing itself moves left_column to keep
  // the cursor in view, so the editor's state changes during a draw.
  ed.cursor_line = 7;
  ed.cursor_column = 300;
  d = draw(f.app, 120, 36);
  ASSERT_TRUE(d.cursor);
  EXPECT_LT(d.cursor->x, 119);
  EXPECT_GT(ed.left_column, 0u);
  // "[domain]" scrolled so that its "[" is hidden takes its first visible character's colour.
  ed.cursor_line = 3;
  ed.cursor_column = 8;
  // With the cursor at column 8, the end of "[domain]", a left column of 1 still shows it, so
  // drawing leaves the offset alone. Colour is chosen from the visible text, which now begins with
  // "d".
  ed.left_column = 1;
  d = draw(f.app, 120, 36);
  EXPECT_EQ(d.row(10).substr(3, 12), "    4  domai");
  EXPECT_EQ(d.at(8, 10).fg, palette::kPanelText);
}

TEST(SettingsView, NoDraftShowsOnlyTheBackdrop) {
  ViewFixture f;
  f.app.view = ControllerView::Settings;
  const auto d = draw(f.app, 80, 24);
  // Without a draft there must be no border, button or gutter, so these body rows have to be 80
  // plain spaces.
  for (std::uint16_t y = 5; y < 14; ++y) EXPECT_EQ(d.row(y), std::string(80, ' ')) << y;
}

TEST(LogsView, OutputChoices) {
  ViewFixture f;
  f.app.view = ControllerView::Logs;
  auto d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "No command output yet. Choose a command from Overview."));
  EXPECT_TRUE(contains(d, " Recent output \xC2\xB7 Up/Down scroll \xC2\xB7 End follow "));
  // A dry run has no progress: its log shows and there is no g button.
  LocalCommand c;
  c.action = "go";
  c.args = {"--dry-run"};
  c.job_dir = f.dir.path() / "job";
  f.dir.write("job/job.log", "line one\nline two\n");
  f.app.local_command = c;
  d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "line two"));
  EXPECT_TRUE(contains(d, " Live log \xC2\xB7 X stop \xC2\xB7 Up/Down scroll \xC2\xB7 End follow "));
  EXPECT_TRUE(contains(d, "[ Y Copy logs ] [ O Open log ] [ X Stop ]"));
  EXPECT_FALSE(contains(d, "G Raw logs"));
  // Scrolled back one line the window ends before the last line; scrolled
  // back past the start it shows the first lines, as many as fit.
  f.app.log_scroll = 1;
  d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "line one"));
  EXPECT_FALSE(contains(d, "line two"));
  f.app.log_scroll = 50;
  d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "line one"));
  EXPECT_TRUE(contains(d, "line two"));
  std::string long_log;
  for (int i = 1; i <= 80; ++i) long_log += "entry " + std::to_string(i) + "\n";
  f.dir.write("job/job.log", long_log);
  // Scroll counts lines back from the end. With 80 entries, 80 is exactly the whole log and 500 is
  // far beyond it; both must stop at the first page rather than show an empty one.
  for (const std::size_t scroll : {std::size_t{80}, std::size_t{500}}) {
    f.app.log_scroll = scroll;
    d = draw(f.app, 120, 36);
    // The space after the number matters: without it "entry 1" would also match "entry 10".
    EXPECT_TRUE(contains(d, "entry 1 ")) << scroll;
    EXPECT_TRUE(contains(d, "entry 20 ")) << scroll;
    EXPECT_FALSE(contains(d, "entry 80 ")) << scroll;
  }
  f.app.log_scroll = 70;
  // 80 entries less 70 puts the window's end at entry 10, so entry 11 must already be out of
  // sight.
  d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "entry 10 "));
  EXPECT_FALSE(contains(d, "entry 11 "));
  f.dir.write("job/job.log", "line one\nline two\n");
  // A resume with an empty log, raw logs chosen.
  f.app.log_scroll = 0;
  f.app.local_command->action = "resume";
  f.app.local_command->args.clear();
  f.app.logs_raw = true;
  // A log of only blanks and line breaks counts as no output. The button names the mode it
  // switches to, so raw logs offer Progress.
  f.dir.write("job/job.log", " \n\t\n");
  d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "No command output yet. Choose a command from Overview."));
  EXPECT_TRUE(contains(d, "[ G Progress ]"));
  // A failure without a log folder shows its text.
  f.app.local_command.reset();
  f.app.failure_details = FailureDetails{"python was not found", std::nullopt};
  d = draw(f.app, 120, 36);
  EXPECT_TRUE(contains(d, "python was not found"));
  EXPECT_TRUE(contains(d, " Recent output "));
}

TEST(LogsView, ProgressPanelCompactForm) {
  struct Case {
    std::uint16_t w, h;
    bool compact;
  };
  // The log area is the frame's width, and the body's height minus one row.
  for (const Case& c : {Case{89, 36, true}, Case{90, 25, false}, Case{90, 24, true}}) {
    ViewFixture f;
    bool compact = false;
    // The fake records the form the view asked for, so the size decision can be checked without
    // real progress data.
    f.app.services.node_progress_lines = [&](const json::Value&, bool k) {
      compact = k;
      return std::string("phase: forecast");
    };
    LocalCommand cmd;
    cmd.action = "go";
    cmd.job_dir = f.dir.path();
    f.app.local_command = cmd;
    f.app.view = ControllerView::Logs;
    const auto d = draw(f.app, c.w, c.h);
    EXPECT_EQ(compact, c.compact) << c.w << "x" << c.h;
    EXPECT_TRUE(contains(d, " Forecast progress "));
    EXPECT_TRUE(contains(d, "[ G Raw logs ]"));
  }
}

// The raw output is the job folder's log tail: lines end at a line feed
// (a carriage return before it dropped), so a progress line redrawn with
// lone carriage returns stays one line.
TEST(LogsView, TailOfALargeLogAgreesWithPython) {
  test_support::TempDir dir("tessor-logtail");
  ControllerApp app = testing::test_controller_app(dir.path(), NodeStore{}, "python", dir.path() / "runs");
  LocalCommand c;
  c.action = "go";
  c.job_dir = dir.path() / "job";
  app.local_command = c;
  const auto log = dir.write("job/job.log", "");
  {
    // The fixed seed gives the same text on every run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    // Mixes both line endings and lone carriage returns with a byte that is never valid UTF-8, a
    // cut-off sequence and a complete two-byte character, so that decoding and line splitting are
    // tested together.
    const std::vector<std::string> pieces{"step ", "done",     "\r",       "\n", "\r\n",
                                          "\xFF",  "\xE2\x82", "\xC3\xA9", "x",  "42 "};
    std::string text;
    text.reserve(17u << 20);
    while (text.size() < (16u << 20)) text += pieces[rng() % pieces.size()];
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the tail is read. Binary mode keeps the line endings as they are.
    std::ofstream(log, std::ios::binary) << text;
  }
  const auto tail = job_log_tail(app, 1000);
  ASSERT_TRUE(tail);
  // Works out the expected tail independently: the last 131072 bytes, bad bytes replaced, split at
  // line feeds, last 1000 lines kept. Lines average about 11 bytes, so that block holds far more
  // than 1000 and the line limit decides. The script uses single quotes because the shell command
  // wraps it in double ones.
  const std::string script =
      "import sys; d = open(sys.argv[1], 'rb').read()[-131072:].decode('utf-8', 'replace'); "
      "p = d.split('\\n'); last = p.pop(); l = [x[:-1] if x.endswith('\\r') else x for x in p]; "
      "l += [last] if last else []; sys.stdout.buffer.write('\\n'.join(l[-1000:]).encode())";
  const auto r = test_support::run_command("/usr/bin/python3 -P -c \"" + script + "\" " + log.string());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(*tail, r.out);
  EXPECT_EQ(command_output_text(app), r.out);

  dir.write("job/job.log", "progress 10%\rprogress 50%\rprogress 100%\r\ndone\n");
  // The carriage return before the line feed goes and the lone ones stay. The final line feed ends
  // "done" and does not add an empty line.
  EXPECT_EQ(command_output_text(app), "progress 10%\rprogress 50%\rprogress 100%\ndone");
  std::filesystem::remove(log);
  EXPECT_FALSE(job_log_tail(app, 10));
  EXPECT_EQ(command_output_text(app), "No command output yet. Choose a command from Overview.");
  // A FIFO in the log's place shows no tail at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  EXPECT_FALSE(job_log_tail(app, 10));
  // The FIFO has to go before a plain log is written again, because opening a FIFO for writing
  // waits for a reader.
  std::filesystem::remove(log);
  dir.write("job/job.log", "");
  // An empty log gives an empty string, which is different from the missing value for a log that
  // cannot be read.
  EXPECT_EQ(job_log_tail(app, 10), std::string());
  app.local_command.reset();
  // The log file still exists here, but without a local command there is no job folder to look in.
  EXPECT_FALSE(job_log_tail(app, 10));
}

}  // namespace
}  // namespace tessor_tui::main

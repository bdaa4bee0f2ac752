// Snapshot export: screen selection, the page and the cells document against
// python3-bs4 and json.dumps, the colour table against an xterm table, and
// the writing order.
#include <gtest/gtest.h>

#include "screen_support.hpp"

#include "fakes.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/modes/task_mode.hpp"
#include "tessor_tui/main/snapshot/snapshot.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

// Returns the start of a shell command, not a path: callers add a space and their arguments, if
// the script takes them. The -P switch keeps Python from putting the script's own folder first in
// the module search path, so a helper lying there can't shadow a library module.
std::string tool(const char* name) {
  return "/usr/bin/python3 -P " +
         test_support::source_path(std::string("tools/tessor-tui/tests/main/tools/") + name).string();
}

// Gives a test its own folder, fakes and app, so an overlay, a draft or a replaced service can't
// leak into another test. dir is declared before app, so the folder exists when the constructor
// body reads its path and outlives the app on destruction.
struct SnapFixture {
  test_support::TempDir dir{"tessor-snap"};
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;
  SnapFixture() {
    app = tessor_tui::main::testing::test_controller_app(dir.path(), NodeStore{}, "python", dir.path() / "tessor-runs");
    // Must follow the line above: assigning app as a whole would replace services set earlier.
    app.services = testing::fake_services(fakes);
  }
};

// The script prints one colour per line in index order, and line i must equal the CSS for index i.
TEST(Snapshot, CellColourCssAgreesWithAnXtermTable) {
  const auto r = test_support::run_command(tool("xterm_colours.py"));
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  for (int i = 0; i < 256; ++i) {
    // Stops at the first missing line. Without this, a short script output would leave an old text
    // in line and give misleading mismatches.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(cell_colour_css(term::Color::indexed(static_cast<std::uint8_t>(i)), false), line) << i;
    // The first sixteen indexes also exist as named colours. The cast relies on the NamedColor
    // enumerators being numbered 0 to 15 in the same order as the table.
    if (i < 16) {
      EXPECT_EQ(cell_colour_css(term::Color::named(static_cast<term::NamedColor>(i)), true), line) << i;
    }
  }
  EXPECT_EQ(cell_colour_css(term::Color::rgb(1, 2, 3), false), "#010203");
  // Reset carries no colour of its own, so the flag picks the page default: false gives the text
  // colour, true the background.
  EXPECT_EQ(cell_colour_css(term::Color::reset(), false), "#e7f6ef");
  EXPECT_EQ(cell_colour_css(term::Color::reset(), true), "#08191d");
}

TEST(Snapshot, EscapesAndPaths) {
  EXPECT_EQ(html_escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
  // An ampersand is escaped even where it already starts an entity, so text that looks like markup
  // is shown as typed and not decoded.
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  // Just the last extension of the file name is replaced: snap.x.htm keeps its .x, and the dot in
  // the folder a.b is not taken for one. A name without an extension simply gets the ending added.
  EXPECT_EQ(cells_path_for("snap.html"), "snap.cells.json");
  EXPECT_EQ(cells_path_for("out/snap"), "out/snap.cells.json");
  EXPECT_EQ(cells_path_for("a.b/snap.x.htm"), "a.b/snap.x.cells.json");
}

// Sets cells by hand so that styles rarely seen together on a real screen are all present. Text
// checks pin the exact output first, then the Python reader compares the page with the document.
TEST(Snapshot, HandMadeCellsInPageAndDocument) {
  term::Buffer buf(term::Rect{0, 0, 6, 2});
  auto* amp = buf.cell_mut({0, 0});
  amp->symbol = "&";
  amp->fg = term::Color::rgb(1, 2, 3);
  amp->bg = term::Color::indexed(196);
  auto* rev = buf.cell_mut({1, 0});
  rev->symbol = "<";
  rev->modifier = term::modifier::kReversed | term::modifier::kBold;
  auto* blink = buf.cell_mut({2, 0});
  blink->modifier = term::modifier::kSlowBlink | term::modifier::kRapidBlink | term::modifier::kUnderlined |
                    term::modifier::kCrossedOut | term::modifier::kDim | term::modifier::kItalic |
                    term::modifier::kHidden;
  // One character of three UTF-8 bytes that is two columns wide. It covers columns 3 and 4, so
  // column 5 stays free.
  buf.put_cluster(3, 0, "\xE4\xB8\xAD", 2, term::fg(term::Color::named(term::NamedColor::LightCyan)));
  buf.cell_mut({0, 1})->skip = true;
  // The name needs different escaping in each output: entities in the page title, but in JSON just
  // a backslash before the quotes, with & and < left alone.
  const std::string screen = "odd \"name\" & <tag>";
  const std::string page = snapshot_page(buf, term::Position{5, 1}, screen);
  EXPECT_NE(page.find("<title>Tessor \xE2\x80\x94 odd &quot;name&quot; &amp; &lt;tag&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find(">&amp;</span>"), std::string::npos);
  // The data attributes keep the cell as stored, while style holds the resolved look. Both colours
  // are Reset here, and the reversed flag swaps the two defaults, giving dark text on a light
  // ground.
  EXPECT_NE(
      page.find("data-fg=\"Reset\" data-bg=\"Reset\" data-modifiers=65 style=\"color:#08191d;background:#e7f6ef;\""
                "><span class=glyph style=\"font-weight:700;\">&lt;</span>"),
      std::string::npos);
  EXPECT_NE(page.find("font-style:italic;visibility:hidden;text-decoration:underline line-through;animation:blink .5s "
                      "steps(1) infinite;"),
            std::string::npos);
  // The cell at column 2 has both blink flags, and the rapid one must win. The searched text can't
  // match the rapid form, which reads .5s steps.
  EXPECT_EQ(page.find("1s steps"), std::string::npos);
  // The cursor is in the last cell of the buffer. It is drawn as an inner shadow in the cell's own
  // text colour, so the cell's data attributes stay unchanged.
  EXPECT_NE(page.find("data-x=5 data-y=1 data-fg=\"Reset\" data-bg=\"Reset\" data-modifiers=0 "
                      "style=\"color:#e7f6ef;background:#08191d;box-shadow:inset 0 -2px #e7f6ef;\""),
            std::string::npos);
  const std::string doc = cells_document(buf, term::Position{5, 1}, screen);
  EXPECT_NE(doc.find("\"screen\": \"odd \\\"name\\\" & <tag>\""), std::string::npos);
  EXPECT_NE(doc.find("\"symbol\": \"&\""), std::string::npos);
  // Index 196 lies in the 6 by 6 by 6 colour cube that starts at 16: 196 - 16 = 180 = 5 * 36, so
  // red is 5, green and blue are 0, and the result is #ff0000. The raw form is kept beside it.
  EXPECT_NE(doc.find("\"bg\": \"#ff0000\",\n      \"bg_raw\": \"Indexed(196)\",\n      \"fg\": \"#010203\",\n      "
                     "\"fg_raw\": \"Rgb(1, 2, 3)\""),
            std::string::npos);
  EXPECT_NE(doc.find("\"cursor\": {\n    \"visible\": true,\n    \"x\": 5,\n    \"y\": 1\n  }"), std::string::npos);
  test_support::TempDir dir("tessor-snap-hand");
  const auto html = dir.write("hand.html", page);
  // The name must be the one cells_path_for derives from hand.html, since the check below looks
  // for the document there.
  dir.write("hand.cells.json", doc);
  EXPECT_EQ(
      test_support::run_command(tool("check_snapshot.py") + " " + html.string() + " " + cells_path_for(html).string())
          .out,
      "OK\n");
}

// One app goes through the screens in turn and leaves a page and a document for each. The paths
// gather in pairs, so the Python reader starts once for the whole set.
TEST(Snapshot, ScreensAgreeWithTheirPageAndDocument) {
  SnapFixture f;
  // The name holds markup characters, so a screen that prints it also puts the escaping to the
  // test.
  open_configuration_file(f.app, f.dir.write("sample.toml", "[experiment]\nname = \"a & b <c>\"\n").string());
  struct Case {
    const char* screen;
    std::uint16_t width, height;
    bool cursor;
  };
  std::string pairs;
  for (const Case& c : {Case{"home", 120, 36, false}, Case{"settings", 120, 36, true}, Case{"logs", 90, 24, false},
                        Case{"help", 100, 30, false}, Case{"current", 1, 1, false}}) {
    SCOPED_TRACE(c.screen);
    ASSERT_TRUE(select_snapshot_view(f.app, c.screen));
    const auto html = f.dir.path() / (std::string(c.screen) + ".html");
    ASSERT_TRUE(export_snapshot_html(f.app, html, c.width, c.height, c.screen));
    pairs += " " + html.string() + " " + cells_path_for(html).string();
    const std::string doc = test_support::read_text(cells_path_for(html));
    // Both sides are truth values: a document without a null cursor must belong to a screen that
    // expects one. The next check asks the same of the page, where the cursor shows as a
    // box-shadow.
    EXPECT_EQ(doc.find("\"cursor\": null") == std::string::npos, c.cursor);
    EXPECT_EQ(test_support::read_text(html).find("box-shadow") != std::string::npos, c.cursor);
  }
  // Every page and document, read by the independent readers in one run.
  EXPECT_EQ(test_support::run_command(tool("check_snapshot.py") + pairs).out, "OK\n");
  // The largest screen is written whole (its speed is measured by the benchmark).
  ASSERT_TRUE(export_snapshot_html(f.app, f.dir.path() / "big.html", 400, 160, "current"));
  const std::string big = test_support::read_text(f.dir.path() / "big.cells.json");
  // Positions count from 0, so 400 by 160 ends at x 399 and y 159. The closing bracket in the
  // searched text shows that this cell is the last in the list.
  EXPECT_NE(big.find("\"x\": 399,\n      \"y\": 159\n    }\n  ],"), std::string::npos);
}

// Covers refused names first, then the screens that open as overlays, then how a view or a failing
// service acts on the app they leave behind.
TEST(Snapshot, ScreenSelectionFailures) {
  SnapFixture f;
  struct Case {
    const char* screen;
    const char* failure;
  };
  // Names are matched with their case, so Home and Tornado are refused. For mode: the text after
  // the colon is empty, which leaves the message ending in a space.
  const std::vector<Case> cases{
      {"Home", "Unknown snapshot screen Home"},          {"mode:", "Unknown snapshot mode "},
      {"mode:Tornado", "Unknown snapshot mode Tornado"}, {"research:none", "Unknown research configuration none"},
      {"scenario", "Scenario snapshot needs --config"},  {"", "Unknown snapshot screen "},
  };
  for (const Case& c : cases) {
    const auto r = select_snapshot_view(f.app, c.screen);
    // Must stop the test here: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r) << c.screen;
    EXPECT_EQ(r.error(), c.failure);
  }
  struct Opened {
    const char* screen;
    OverlayKind kind;
  };
  // Nothing closes the overlay between rounds, so each selection has to replace the one opened
  // before it.
  for (const Opened& o :
       {Opened{"help", OverlayKind::Help}, Opened{"domains", OverlayKind::Domains}, Opened{"nodes", OverlayKind::Nodes},
        Opened{"plots", OverlayKind::PlotsDialog}, Opened{"guide", OverlayKind::SetupGuide},
        Opened{"modes", OverlayKind::ModeBrowser}, Opened{"mode:coastal", OverlayKind::ModeBrowser}}) {
    ASSERT_TRUE(select_snapshot_view(f.app, o.screen)) << o.screen;
    EXPECT_TRUE(is_overlay(f.app.overlay, o.kind)) << o.screen;
  }
  // Reads the overlay left by the last round, mode:coastal. The browser must have stepped into one
  // family row instead of staying at the top list.
  EXPECT_EQ(std::get<overlay::ModeBrowser>(*f.app.overlay).browser.path,
            (std::vector<research_browser::ResearchRow>{{research_browser::ResearchLevel::Family, 11}}));
  // Views close any open overlay; without a draft Overview goes Home.
  ASSERT_TRUE(select_snapshot_view(f.app, "overview"));
  EXPECT_FALSE(f.app.overlay);
  EXPECT_EQ(f.app.view, ControllerView::Home);
  f.app.services.active_plot_settings = [](const ControllerApp&) -> std::expected<PlotSettings, std::string> {
    return std::unexpected(std::string("Plot settings file is not valid JSON."));
  };
  // The same screen opened in the loop above. With the service now failing, its message must come
  // back unchanged.
  EXPECT_EQ(select_snapshot_view(f.app, "plots").error(), "Plot settings file is not valid JSON.");
}

// The initial-state editor drawn from the draft, with its literal texts.
TEST(Snapshot, ScenarioShowsTheBubbleList) {
  SnapFixture f;
  f.app.services = tessor_tui::main::testing::placeholder_services();
  // The list row drawn later is derived from these values: center_lat 40 becomes 40 N, center_lon
  // -97.25 becomes 97.25 W, amplitude_k 2 becomes +2 K and radius_km 10 becomes r 10 km.
  const std::string text =
      "[projection]\nref_lat = 35.5\nref_lon = -97\n\n[[perturbation.bubbles]]\ncenter_lat = 40\n"
      "center_lon = -97.25\ncenter_height_m = 1500\nradius_km = 10\ndepth_m = 1500\namplitude_k = 2\n";
  // The editor gets its text directly. The path just gives the draft a name, and the test writes
  // no file there.
  f.app.draft = Draft{f.dir.path() / "c.toml", editor::editor_from_text(f.dir.path() / "c.toml", text)};
  ASSERT_TRUE(select_snapshot_view(f.app, "scenario"));
  const auto drawn = testing::draw(f.app, 90, 30);
  const std::string screen = drawn.text();
  for (const char* literal :
       {"Initial-state warm bubbles", "Shape the initial atmosphere", "Cosine-squared warm bubbles: 0 < peak <= 10 K.",
        "Applied once to initial state; engine checks grid placement.", "› 1  40 N, 97.25 W  · +2 K · r 10 km",
        "Unsupported runtime routes refuse this block.",
        "Start-time nests receive it; delayed nests get no fresh bubble.",
        " Enter Edit   A Add   X Remove   Esc Cancel ",
        "Enter/click edits · Remove last bubble disables perturbations"}) {
    EXPECT_NE(screen.find(literal), std::string::npos) << literal << "\n" << screen;
  }
  // A configuration the editor refuses names the fault.
  f.app.draft->editor = editor::editor_from_text(f.dir.path() / "c.toml", "[perturbation]\nenabled = true\n");
  // Selecting the screen again must read the draft's new text, not reuse the bubbles found before.
  EXPECT_EQ(select_snapshot_view(f.app, "scenario").error(),
            "Unsupported perturbation setting enabled. Correct it in Settings first.");
}

// "mode:ID" opens the modes browser on each of the twelve task modes, with
// the family's name drawn: the mode's title, except where the research
// catalogue names the family otherwise.
TEST(Snapshot, EveryTaskModeScreen) {
  // Pins the count first, because the loop below would pass without a check if the list were
  // empty.
  ASSERT_EQ(task_modes().size(), 12u);
  for (const TaskMode& mode : task_modes()) {
    SCOPED_TRACE(std::string(mode.id));
    // A new app each round, so the browser left open by one mode can't satisfy the check for the
    // next.
    SnapFixture f;
    f.app.services = tessor_tui::main::testing::placeholder_services();
    ASSERT_TRUE(select_snapshot_view(f.app, "mode:" + std::string(mode.id)));
    EXPECT_TRUE(is_overlay(f.app.overlay, OverlayKind::ModeBrowser));
    const std::string screen = testing::draw(f.app, 120, 40).text();
    const std::string name = mode.id == "hypothetical_tropical" ? "Scenario & hurricane lab" : std::string(mode.title);
    EXPECT_NE(screen.find(name), std::string::npos) << screen;
  }
}

// A screen this build does not have is one plain panel: nothing of the
// Home view below it shows through.
TEST(Snapshot, UnbuiltScreenCoversTheViewBelow) {
  SnapFixture f;
  f.app.services = tessor_tui::main::testing::placeholder_services();
  ASSERT_TRUE(select_snapshot_view(f.app, "nodes"));
  const std::string screen = testing::draw(f.app, 120, 36).text();
  // Checked before the absent texts: a blank screen would pass the loop below. The message fits
  // the empty NodeStore of the fixture.
  EXPECT_NE(screen.find("No Linux nodes are saved."), std::string::npos) << screen;
  for (const char* home : {"Start here", "Choose a forecast mode", "At a glance"}) {
    EXPECT_EQ(screen.find(home), std::string::npos) << home << "\n" << screen;
  }
}

// The page is written first and the cells file second. Each half of the test blocks one of the two
// writes and looks at what the other left behind.
TEST(Snapshot, FailedPageWritesNoCellsFile) {
  SnapFixture f;
  // The page's place is taken by a folder that is not empty.
  std::filesystem::create_directories(f.dir.path() / "p.html" / "inner");
  // The inner folder matters: std::filesystem::remove would delete an empty folder standing in the
  // way, but it fails on one with content.
  const auto r = export_snapshot_html(f.app, f.dir.path() / "p.html", 80, 24, "current");
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "p.cells.json"));
  // The cells file's place is taken by a folder: the page stays, the error is returned.
  std::filesystem::create_directories(f.dir.path() / "x.cells.json" / "inner");
  const auto r2 = export_snapshot_html(f.app, f.dir.path() / "x.html", 80, 24, "current");
  EXPECT_FALSE(r2);
  EXPECT_TRUE(std::filesystem::is_regular_file(f.dir.path() / "x.html"));
}

}  // namespace
}  // namespace tessor_tui::main

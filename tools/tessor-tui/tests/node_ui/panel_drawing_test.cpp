// The Nodes panel on screen: the literal texts, colours, key buttons and
// their click targets, and the scroll clamp.
#include <gtest/gtest.h>

#include <string>

#include "tessor_tui/node_ui/panel_drawing.hpp"
#include "tessor_tui/node_ui/panel_input.hpp"
#include "tessor_tui/term/buffer.hpp"

namespace tessor_tui::node_ui {
namespace {

// Joins the symbols of one row into UTF-8 text and leaves out cells marked skip. The result is
// measured in bytes, so an offset in it is not a column number; cell_of turns one into the other.
std::string row_text(const term::Buffer& buf, std::uint16_t y) {
  std::string out;
  const term::Rect a = buf.area();
  for (std::uint16_t x = a.x; x < a.right(); ++x) {
    const term::Cell* c = buf.cell({x, y});
    if (c != nullptr && !c->skip) out += c->symbol;
  }
  return out;
}

// Ends each row with a line break, so a search in the result finds only text that stands whole on
// one row.
std::string screen_text(const term::Buffer& buf) {
  std::string out;
  for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) out += row_text(buf, y) + "\n";
  return out;
}

// The first cell of the first row holding `text`, or none.
const term::Cell* cell_of(const term::Buffer& buf, std::string_view text) {
  // Rows and columns are counted from 0 here, not from the area's own origin, which fits the
  // buffers that draw makes at 0,0.
  for (std::uint16_t y = 0; y < buf.area().bottom(); ++y) {
    const std::string row = row_text(buf, y);
    const auto at = row.find(text);
    if (at == std::string::npos) continue;
    // Columns: count the cells before the match.
    std::uint16_t x = 0;
    std::size_t bytes = 0;
    // Walks cells until their symbols add up to the match's byte offset. A skipped cell adds a
    // column but no bytes, just as row_text leaves it out. A match right after a three-byte border
    // symbol is at byte 3 but in column 1.
    while (bytes < at) {
      const term::Cell* c = buf.cell({x, y});
      if (!c->skip) bytes += c->symbol.size();
      ++x;
    }
    return buf.cell({x, y});
  }
  return nullptr;
}

// Builds a profile whose host is derived from its id, so "b" gives "me@b". The id is copied rather
// than moved because the host line still needs it. Fields not set here keep their defaults, and
// tests that need a last job or an SSH config add them.
remote::NodeProfile node(std::string id, std::string name) {
  remote::NodeProfile p;
  p.id = id;
  p.name = std::move(name);
  p.host = "me@" + id;
  p.workspace = "/srv/ws";
  return p;
}

// Keeps the buffer for colour checks next to its text for searches. A pointer from cell_of points
// into this buffer, so use it before the Drawn it came from is assigned again.
struct Drawn {
  term::Buffer buf;
  std::string text;
};

// Takes the ui by mutable reference because drawing writes back to it: row_targets, key_targets,
// selected and scroll are read by the tests after this call. The label in the draw call is what
// the "Plots:" line shows.
Drawn draw(NodesUi& ui, const RemoteState& remote, std::uint16_t width = 120, std::uint16_t height = 36) {
  Drawn d{term::Buffer(term::Rect{0, 0, width, height}), {}};
  draw_node_jobs(ui, d.buf, term::Rect{0, 0, width, height}, remote, "Basic weather \xC2\xB7 6");
  d.text = screen_text(d.buf);
  return d;
}

bool has(const Drawn& d, std::string_view text) { return d.text.find(text) != std::string::npos; }

TEST(NodesPanelDrawing, EmptyTargetList) {
  NodesUi ui;
  const RemoteState remote;
  const Drawn d = draw(ui, remote);
  EXPECT_TRUE(has(d, " Nodes \xE2\x80\x94 target: Local computer ")) << d.text;
  EXPECT_TRUE(has(d, "Local computer is selected. Add a Linux node to use existing SSH access.")) << d.text;
  EXPECT_TRUE(has(d, "> \xE2\x97\x8F Local computer")) << d.text;
  // The local computer has a row of its own, so an empty node list still gives one click target.
  EXPECT_EQ(ui.row_targets.size(), 1u);
  // Eleven buttons, all of them on the screen at 120 columns, Enter first.
  ASSERT_EQ(ui.key_targets.size(), 11u);
  EXPECT_EQ(ui.key_targets[0].key, term::Key::of(term::KeyCode::Enter));
  EXPECT_TRUE(has(d, "[Enter Use] [L Local computer] [N Add] [E Edit] [Delete Remove] [P Connect]")) << d.text;
  const term::Cell* enter = cell_of(d.buf, "[Enter Use]");
  ASSERT_NE(enter, nullptr);
  EXPECT_EQ(enter->bg, term::Color::rgb(184, 221, 145));
  EXPECT_EQ(enter->fg, term::Color::rgb(8, 25, 29));
  const term::Cell* status = cell_of(d.buf, "Local computer is selected");
  EXPECT_EQ(status->fg, term::Color::rgb(151, 186, 179));
}

TEST(NodesPanelDrawing, StatusBandStates) {
  RemoteState remote;
  remote.store.nodes = {node("a", "Alpha"), node("b", "Beta")};
  remote.store.active = "b";
  NodesUi ui;
  // After this call the highlight is expected on the active node, Beta, and the picker's hint in
  // the panel.
  target_picker_hint(ui, remote);
  Drawn d = draw(ui, remote);
  EXPECT_TRUE(has(d, " Nodes \xE2\x80\x94 target: Beta \xC2\xB7 me@b ")) << d.text;
  EXPECT_TRUE(has(d, "Plots: Basic weather \xC2\xB7 6. Jobs continue on the node when this TUI closes.")) << d.text;
  EXPECT_TRUE(has(d, "  Local computer")) << d.text;
  EXPECT_TRUE(has(d, "> \xE2\x97\x8F Beta  me@b")) << d.text;
  // Compares only the first 60 bytes of the hint, so the check does not depend on how the rest of
  // it is broken over rows.
  EXPECT_TRUE(has(d, std::string(kTargetsHint).substr(0, 60))) << d.text;

  // A pending request puts the band in its busy state. The wording then depends on the probe:
  // without a reply it says "Connecting", and once session.probe is set below, with the same
  // request still pending, it says "Connected" and names the runtime.
  remote.pending.emplace(remote::PendingNodeRequest{job::LocalJob{}, remote::NodeRequestVerb{remote::verb::Probe{}},
                                                    remote.store.nodes[1]});
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "Connecting to the selected node\xE2\x80\xA6")) << d.text;
  const term::Cell* busy = cell_of(d.buf, "Connecting");
  EXPECT_EQ(busy->fg, term::Color::rgb(248, 207, 126));
  EXPECT_EQ(busy->bg, term::Color::rgb(15, 40, 43));
  remote.session.probe = *json::parse_value(R"({"runtime":{"version":"2.7.5","python":"/usr/bin/python3"}})");
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "Connected \xC2\xB7 processing the requested action\xE2\x80\xA6")) << d.text;
  EXPECT_TRUE(has(d, "Connected Tessor 2.7.5 \xC2\xB7 /usr/bin/python3")) << d.text;

  // With nothing pending, a session message turns the band into an alert with its own text and
  // background colours.
  remote.pending.reset();
  remote.session.message = "ssh: connect to host b port 22: Connection refused";
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "Needs attention: ssh: connect to host b port 22: Connection refused")) << d.text;
  const term::Cell* alert = cell_of(d.buf, "Needs attention");
  EXPECT_EQ(alert->fg, term::Color::rgb(255, 159, 145));
  EXPECT_EQ(alert->bg, term::Color::rgb(64, 34, 35));

  // An active id naming no profile: no marker, Local computer in the title.
  remote.session.message.reset();
  remote.store.active = "gone";
  d = draw(ui, remote);
  EXPECT_FALSE(has(d, "\xE2\x97\x8F")) << d.text;
  EXPECT_TRUE(has(d, "target: Local computer ")) << d.text;
  EXPECT_FALSE(has(d, "Plots: ")) << d.text;
}

TEST(NodesPanelDrawing, FormRowsAndHint) {
  remote::NodeProfile p = node("a", "Alpha");
  p.output.clear();
  NodesUi ui;
  // Focus counts form rows from zero, so 5 is the output folder and 3, used further down, is the
  // workspace. Drawing copies the focus into ui.selected.
  ui.view = view::Form{p, 5, true};
  Drawn d = draw(ui, RemoteState{});
  EXPECT_TRUE(has(d, "> Output parent on node (optional): (empty) \xE2\x96\x8F  [blank = workspace]")) << d.text;
  EXPECT_TRUE(has(d, "SSH port (optional): (empty)")) << d.text;
  EXPECT_TRUE(has(d, "Remote output folder \xC2\xB7 Ctrl+U clears \xC2\xB7 Enter done")) << d.text;
  EXPECT_EQ(ui.selected, 5u);
  EXPECT_EQ(ui.row_targets.size(), 12u);
  ASSERT_EQ(ui.key_targets.size(), 4u);
  // The target holds a bare s although the button reads Ctrl+S. The click below must still save
  // the form and not type an s into the field being edited.
  EXPECT_EQ(ui.key_targets[2].key, term::Key::character(U's'));
  // Clicking the drawn "Ctrl+S Save" button saves the form.
  const term::Rect save = ui.key_targets[2].rect;
  const auto out =
      handle_nodes_mouse(ui, term::Mouse{term::MouseKind::Down, term::MouseButton::Left, save.x, save.y, 0},
                         RemoteState{}, PlotProducts(""));
  EXPECT_EQ(out, NodesPanelOutcome{outcome::SaveForm{p}});

  // A long value shows its end in the hint, cut with an ellipsis.
  p.workspace = "/" + std::string(400, 'w') + "END";
  ui.view = view::Form{p, 3, true};
  d = draw(ui, RemoteState{});
  EXPECT_TRUE(has(d, "\xE2\x80\xA6wwww")) << d.text;
  EXPECT_TRUE(has(d, "wEND\xE2\x96\x8F")) << d.text;
}

TEST(NodesPanelDrawing, NarrowPanelWrapsButtons) {
  RemoteState remote;
  remote.store.nodes = {node("a", "Alpha")};
  NodesUi ui;
  Drawn d = draw(ui, remote, 40, 30);
  ASSERT_FALSE(ui.key_targets.empty());
  // Not all eleven buttons fit at this width, and the ones left out get no click target.
  EXPECT_LT(ui.key_targets.size(), 11u);
  std::uint16_t top = ui.key_targets.front().rect.y;
  std::uint16_t bottom = top;
  for (const KeyTarget& k : ui.key_targets) {
    bottom = std::max(bottom, k.rect.y);
    // In a 40-column panel the right border is column 39, so a button's exclusive end may reach 39
    // but not pass it.
    EXPECT_LE(k.rect.x + k.rect.width, 39);
  }
  // A difference of 2 between the first and last button row means the buttons take three rows.
  EXPECT_EQ(bottom - top, 2);
}

// One ui and one remote state run through all the views, so each step starts from what the earlier
// ones left, such as raw_logs, the job list and the active node. Moving a step can change what the
// later ones draw.
TEST(NodesPanelDrawing, JobsDetailsAndReviews) {
  RemoteState remote;
  remote::NodeProfile p = node("a", "Alpha");
  p.last_job = "job-7";
  p.ssh_config = "/home/me/.ssh/config";
  remote.store.nodes = {p};
  remote.store.active = "a";
  NodesUi ui;
  ui.view = view::Jobs{};
  Drawn d = draw(ui, remote);
  EXPECT_TRUE(has(d, "No jobs are listed for this node's workspace.")) << d.text;
  EXPECT_TRUE(has(d, "[Enter Review first start]")) << d.text;
  EXPECT_TRUE(has(d, "The job list is empty. Enter/S requests a start review;")) << d.text;

  remote.session.jobs = {*json::parse_value(R"({"id":"job-7","state":"running"})"),
                         *json::parse_value(R"({"id":"job-8","state":"interrupted-by-operator"})"),
                         *json::parse_value(R"({"id":7})")};
  d = draw(ui, remote);
  // The state is padded to 12 columns and followed by a space, so "running" has six spaces after
  // it. A longer state is not cut; it pushes the id to the right, as the next check shows.
  EXPECT_TRUE(has(d, "> running      job-7")) << d.text;
  EXPECT_TRUE(has(d, "interrupted-by-operator job-8")) << d.text;
  // A job without a text state or id lists both as empty: the row is blank.
  EXPECT_EQ(ui.row_targets.size(), 3u);
  const std::uint16_t blank_row = ui.row_targets[2].rect.y;
  const std::string border = "\xE2\x94\x82";
  const std::string blank = row_text(d.buf, blank_row);
  ASSERT_TRUE(blank.starts_with(border) && blank.ends_with(border)) << blank;
  // The border symbol takes several bytes, so its byte length is removed from both ends before the
  // rest is searched for anything but spaces.
  EXPECT_EQ(blank.substr(border.size(), blank.size() - 2 * border.size()).find_first_not_of(' '), std::string::npos)
      << blank;
  EXPECT_TRUE(has(d, "[Enter View] [R Refresh]")) << d.text;

  ui.view = view::JobDetails{};
  // The state is shown in capitals, and the stage value "forecast" is drawn as "Integrating
  // forecast".
  remote.session.current_job = *json::parse_value(R"({"id":"job-7","state":"running","stage":"forecast"})");
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "RUNNING \xC2\xB7 Integrating forecast")) << d.text;
  EXPECT_TRUE(has(d, "Output and checkpoint countdowns use simulation time.")) << d.text;
  EXPECT_TRUE(has(d, "[X Stop]")) << d.text;
  EXPECT_EQ(cell_of(d.buf, "[X Stop]")->bg, term::Color::rgb(64, 34, 35));

  // The raw log follows its end; a short log stays at 0 even after End.
  ui.raw_logs = true;
  // The largest value means "as far down as possible", and drawing must clamp it to the last
  // useful line. This log fits the panel, so that line is 0.
  ui.scroll = std::numeric_limits<std::size_t>::max();
  remote.session.log_text = "one line";
  d = draw(ui, remote);
  EXPECT_EQ(ui.scroll, 0u);
  EXPECT_TRUE(has(d, "Job: job-7")) << d.text;
  EXPECT_TRUE(has(d, "Last known state: running")) << d.text;
  EXPECT_TRUE(has(d, "Output: \xE2\x80\x94")) << d.text;
  EXPECT_TRUE(has(d, "[G Progress]")) << d.text;
  for (int i = 0; i < 200; ++i) remote.session.log_text += "\nline " + std::to_string(i);
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "line 199")) << d.text;
  EXPECT_GT(ui.scroll, 0u);
  remote.session.log_text.clear();
  remote.session.current_job.reset();
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "Last known state: refreshing")) << d.text;
  EXPECT_TRUE(has(d, "No log text received yet. R refreshes.")) << d.text;

  remote::verb::Start start;
  start.dry_run = true;
  // The review combines the active node with the JSON preview. An unset identity file has no row
  // at all, while a checkpoint missing from the preview is drawn as a dash.
  ui.view =
      view::StartReview{remote::NodeRequestVerb{start},
                        *json::parse_value(R"({"config":"/srv/ws/c.toml","outdir":"/srv/out/r1","products":"all"})")};
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "START ON Alpha \xC2\xB7 me@a")) << d.text;
  EXPECT_TRUE(has(d, "SSH config: /home/me/.ssh/config")) << d.text;
  EXPECT_FALSE(has(d, "Identity file")) << d.text;
  EXPECT_TRUE(has(d, "Remote configuration: /srv/ws/c.toml")) << d.text;
  EXPECT_TRUE(has(d, "Checkpoint: \xE2\x80\x94")) << d.text;
  EXPECT_TRUE(has(d, "Exact launch and input hashes:")) << d.text;
  // The launch is printed as indented JSON; the comma is there because "products" follows this
  // key.
  EXPECT_TRUE(has(d, "  \"outdir\": \"/srv/out/r1\",")) << d.text;

  // This profile has no last job, while the saved node with the same id has job-7. The "none"
  // below therefore shows that the text comes from the view's own copy.
  ui.view = view::RemoveReview{node("a", "Alpha")};
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "Remove saved node Alpha?")) << d.text;
  EXPECT_TRUE(has(d, "Last linked job: none")) << d.text;

  ui.view = view::StopConfirm{"job-7"};
  d = draw(ui, remote);
  // The question is checked in two parts, so it passes whether or not it is broken between them.
  EXPECT_TRUE(has(d, "Stop job job-7")) << d.text;
  EXPECT_TRUE(has(d, "on Alpha \xC2\xB7 me@a?")) << d.text;

  // New output is the second row of the prompt, so ui.selected becomes 1.
  ui.view = view::ResumePrompt{"job-7", "latest", "", view::ResumeField::NewOutput};
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "> New output folder (blank = unique): ")) << d.text;
  EXPECT_TRUE(has(d, "Editing new output \xC2\xB7 Ctrl+U clears")) << d.text;
  EXPECT_EQ(ui.selected, 1u);

  node_status_hint(ui, "Node reply was too large.");
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "Node request needs attention")) << d.text;
  EXPECT_EQ(cell_of(d.buf, "\xE2\x95\xAD")->fg, term::Color::rgb(255, 159, 145));  // the alert border
}

// A long raw log is wrapped once per change of text or width; what is drawn
// always follows the text as it is now.
TEST(NodesPanelDrawing, LongRawLogFollowsItsChanges) {
  RemoteState remote;
  remote::NodeProfile p = node("a", "Alpha");
  p.last_job = "job-7";
  remote.store.nodes = {p};
  remote.store.active = "a";
  for (int i = 0; i < 1000; ++i) remote.session.log_text += "log line " + std::to_string(i) + "\n";
  NodesUi ui;
  ui.view = view::JobDetails{};
  ui.raw_logs = true;
  Drawn d = draw(ui, remote);
  EXPECT_TRUE(has(d, "log line 999")) << d.text;
  // Only the escape byte is dropped; the "[1m" after it is ordinary text and stays visible.
  remote.session.log_text += "log line 1000 \x1b[1mbold\n";
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "log line 1000 [1mbold")) << d.text;
  // The log ended with a line break, so the 150 letters form a line of their own. At width 80 the
  // two borders leave 78 columns, and the line wraps into 78 and 72.
  remote.session.log_text += std::string(150, 'x');
  d = draw(ui, remote, 80, 36);
  EXPECT_TRUE(has(d, std::string(78, 'x'))) << d.text;
  EXPECT_FALSE(has(d, std::string(79, 'x'))) << d.text;
  // With follow off, scroll 0 must hold, and the top of the details stays in view despite the long
  // log.
  ui.follow = false;
  ui.scroll = 0;
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "Job: job-7")) << d.text;
}

// Control characters from profiles and replies never reach the screen.
TEST(NodesPanelDrawing, ControlCharactersAreDropped) {
  RemoteState remote;
  remote.store.nodes = {node("a", "Al\x1b]0;pwn\x07pha"), node("b", "Line\nfeed")};
  // Besides the escape character this holds U+009B, a control character above the ASCII range. The
  // padding after "running" is still six spaces, so the width is counted after the dropping.
  remote.session.jobs = {*json::parse_value(R"({"id":"j\u001b[2J","state":"run\u009bning"})")};
  NodesUi ui;
  Drawn d = draw(ui, remote);
  EXPECT_TRUE(has(d, "Al]0;pwnpha  me@a")) << d.text;
  // A line break in a name keeps its row one line high, under its click target.
  EXPECT_TRUE(has(d, "Linefeed  me@b")) << d.text;
  ASSERT_EQ(ui.row_targets.size(), 3u);
  EXPECT_NE(row_text(d.buf, ui.row_targets[2].rect.y).find("Linefeed"), std::string::npos) << d.text;
  ui.view = view::Jobs{};
  d = draw(ui, remote);
  EXPECT_TRUE(has(d, "running      j[2J")) << d.text;
  // This byte check covers codes below 32 and 127. U+009B is encoded in UTF-8 with bytes above
  // 127, so it is the "running" check above that covers it.
  for (const term::Cell& c : d.buf.content())
    for (const unsigned char b : c.symbol) EXPECT_FALSE(b < 32 || b == 127) << int(b);
}

}  // namespace
}  // namespace tessor_tui::node_ui

namespace tessor_tui::node_ui {
namespace {

// Random keys, clicks and pastes in every view, each followed by a draw at
// a random size (down to one cell): nothing fails, the highlight stays on a
// target row and no field passes its limit.
TEST(NodesPanelRobustness, RandomInputAndSizes) {
  // The remote state stays the same for the whole run and the handlers' outcomes are dropped, so
  // only ui changes. The list includes a job that is a bare number, to draw an entry that is not
  // an object.
  RemoteState remote;
  remote::NodeProfile p = node("a", "Alpha");
  p.last_job = "job-1";
  remote.store.nodes = {p, node("b", "Beta")};
  remote.store.active = "a";
  remote.session.jobs = {*json::parse_value(R"({"id":"job-1","state":"running"})"), json::Value(7)};
  remote.session.current_job = *json::parse_value(R"({"id":"job-1","state":"running","progress":[]})");
  remote.session.log_text = "a\tb\x1b[0m\nc";
  NodesUi ui;
  // The fixed seed makes each run repeat the same sequence, so a failure can be reproduced.
  std::uint64_t seed = 74;
  const auto next = [&seed](std::uint64_t n) {
    // A linear congruential step that relies on unsigned 64-bit wraparound. The shift drops the
    // low 33 bits, which repeat in short cycles in such a generator, and leaves 31 bits for the
    // remainder.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  const term::KeyCode codes[] = {term::KeyCode::Enter,   term::KeyCode::Esc,       term::KeyCode::Tab,
                                 term::KeyCode::BackTab, term::KeyCode::Backspace, term::KeyCode::Delete,
                                 term::KeyCode::Up,      term::KeyCode::Down,      term::KeyCode::Home,
                                 term::KeyCode::End,     term::KeyCode::PageUp,    term::KeyCode::PageDown};
  // Next to letters the panel may bind, the set has two control characters and symbols of two and
  // four UTF-8 bytes.
  const char32_t chars[] = {U'n', U'e', U'l', U'j', U'p', U's', U'r',    U'x',    U'c',      U'g',         U'v',
                            U'o', U'y', U'b', U'u', U'N', U'L', U'\x1b', U'\x85', U'\u00df', U'\U0001F600'};
  for (int i = 0; i < 20000; ++i) {
    // Of ten values, 0 to 4 send a special key, 5 to 7 a character, 8 a mouse event and 9 a paste.
    const auto pick = next(10);
    if (pick < 5) {
      term::Key k = term::Key::of(codes[next(std::size(codes))]);
      if (next(4) == 0) k.kind = term::KeyKind::Repeat;
      handle_nodes_action(ui, k, remote, PlotProducts("all"));
    } else if (pick < 8) {
      const std::uint8_t mods = next(5) == 0 ? term::key_mod::kControl : 0;
      // Passes the plots as an error here, while the other branches pass a value, so both cases
      // meet the same views.
      handle_nodes_action(ui, term::Key::character(chars[next(std::size(chars))], mods), remote,
                          PlotProducts(std::unexpect, "No plots."));
    } else if (pick == 8) {
      handle_nodes_mouse(
          ui,
          term::Mouse{next(2) ? term::MouseKind::Down : term::MouseKind::ScrollDown, term::MouseButton::Left,
                      static_cast<std::uint16_t>(next(130)), static_cast<std::uint16_t>(next(40)), 0},
          remote, PlotProducts("all"));
    } else {
      // Pastes up to 2999 letters plus a line break and a control character, to press on the field
      // limit.
      paste_node_form_field(ui, std::string(next(3000), 'p') + "\r\n\x01");
    }
    const auto w = static_cast<std::uint16_t>(1 + next(130));
    const auto h = static_cast<std::uint16_t>(1 + next(40));
    term::Buffer buf(term::Rect{0, 0, w, h});
    draw_node_jobs(ui, buf, term::Rect{0, 0, w, h}, remote, "All");
    if (std::holds_alternative<view::Targets>(ui.view)) {
      // Row 0 is the local computer and the nodes follow, so with two nodes the valid rows are 0
      // to 2 and the size itself is allowed.
      ASSERT_LE(ui.selected, remote.store.nodes.size());
    }
    if (const auto* form = std::get_if<view::Form>(&ui.view)) {
      // Checked first because focus is used as a field index.
      ASSERT_LT(form->focus, remote::kNodeFormFieldCount);
      // The bound leaves three bytes above kFieldBytes, which is as far as a four-byte character
      // reaches past the limit when its first byte still fits.
      for (std::size_t f = 0; f < remote::kNodeFormFieldCount; ++f)
        ASSERT_LE(remote::node_form_field(form->profile, f)->size(), kFieldBytes + 3);
    }
    // The targets must belong to the draw just made: one kept from a wider panel would reach past
    // w.
    for (const KeyTarget& k : ui.key_targets) {
      ASSERT_LE(k.rect.x + k.rect.width, w);
    }
  }
}

}  // namespace
}  // namespace tessor_tui::node_ui

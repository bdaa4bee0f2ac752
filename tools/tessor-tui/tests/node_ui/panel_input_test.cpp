// The Nodes panel's keys, clicks and pastes as tables of
// (view, key) -> (view, outcome, message), and its entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/utf8.hpp"
#include "tessor_tui/node_ui/panel_input.hpp"
#include "tessor_tui/node_ui/review_refresh.hpp"

namespace tessor_tui::node_ui {
namespace {

using term::Key;
using term::KeyCode;
using term::KeyKind;

// The host is built from the id, so profile "a" gets "user@a". Fields not set here keep the
// defaults of NodeProfile, and last_job stays empty unless a caller passes one. Two profiles with
// equal arguments therefore compare equal in the tables.
remote::NodeProfile profile(std::string id, std::string name, std::optional<std::string> last_job = std::nullopt) {
  remote::NodeProfile p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.host = "user@" + p.id;
  p.python = "/usr/bin/python3";
  p.workspace = "/srv/ws";
  p.last_job = std::move(last_job);
  return p;
}

// Two saved nodes; "b" is active and its last job is "job-1".
RemoteState two_nodes() {
  // In the target list row 0 is the local machine, so a saved node sits one row below its index:
  // "a" is row 1 and "b" is row 2. The expected selections in the tables below rely on this order.
  RemoteState r;
  r.store.nodes = {profile("a", "Alpha"), profile("b", "Beta", "job-1")};
  r.store.active = "b";
  // An arbitrary non-zero cursor. The "R refreshes log" row expects this same 77 inside the Logs
  // request, which shows that the cursor is taken from the session and not started again at 0.
  r.session.log_cursor = 77;
  return r;
}

// Takes the state by value and returns the changed copy, so the caller's state stays idle. What
// the tables depend on is that pending holds a request; the Probe verb and the first node merely
// fill it. An empty store gets a default profile, since nodes[0] would then be out of range.
RemoteState in_flight(RemoteState r) {
  r.pending.emplace(remote::PendingNodeRequest{job::LocalJob{}, remote::NodeRequestVerb{remote::verb::Probe{}},
                                               r.store.nodes.empty() ? remote::NodeProfile{} : r.store.nodes[0]});
  return r;
}

// The message starts as "before" so that a key which leaves it alone can be told from one that
// writes a text or clears it.
NodesUi ui_in(NodesPanel view, std::size_t selected = 0) {
  NodesUi ui;
  ui.view = std::move(view);
  ui.selected = selected;
  ui.message = "before";
  return ui;
}

Key ch(char32_t c, std::uint8_t mods = 0) { return Key::character(c, mods); }
Key code(KeyCode c) { return Key::of(c); }
// A held key arrives with kind Repeat. The tables use this to show that holding Enter sends no
// request and removes no profile.
Key repeat(Key k) {
  k.kind = KeyKind::Repeat;
  return k;
}

NodesPanelOutcome start_request(remote::NodeRequestVerb v) { return outcome::StartRequest{std::move(v)}; }
// Builds the request that S and F7 are expected to send: a Start with dry_run set, so the node is
// asked for a review and not for a run. Every other member keeps its default, so an additional
// member filled in by the handler would make the comparison fail.
remote::NodeRequestVerb review_of(std::string products) {
  remote::verb::Start s;
  s.products = std::move(products);
  s.dry_run = true;
  return remote::NodeRequestVerb{std::move(s)};
}

// One key press with the state before it and the four things expected after it. The remote state
// is held by pointer and read when run_rows runs, so it must be a named object of the test that
// outlives the table, not a temporary.
struct Row {
  const char* name;
  NodesUi before;
  const RemoteState* remote;
  Key key;
  NodesPanel view;
  std::size_t selected;
  NodesPanelOutcome outcome;
  std::string message;
};

// Each row works on its own copy of the starting state, so rows don't affect each other and can be
// reordered. EXPECT lets later rows run after a failure, and the row name in the output tells
// which one broke. Scroll, follow and raw_logs are not compared here; tests that care about them
// check them outside the tables.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    NodesUi ui = row.before;
    // The plot products are the same for each row, which is why the rows that expect a review name
    // "wind10,t2".
    const NodesPanelOutcome out = handle_nodes_action(ui, row.key, *row.remote, PlotProducts("wind10,t2"));
    EXPECT_EQ(ui.view, row.view) << row.name;
    EXPECT_EQ(ui.selected, row.selected) << row.name;
    EXPECT_EQ(out, row.outcome) << row.name << " gave outcome " << out.index();
    EXPECT_EQ(ui.message, row.message) << row.name;
  }
}

// Must stay equal to the message that ui_in sets; a row with this value says that the key left the
// message untouched.
const std::string kBefore = "before";

TEST(NodesPanelKeys, TargetsTable) {
  // A state without saved nodes. It separates two refusals: with no node at all the message is
  // kNoNodeSaved, while nodes without an active one give kSelectNodeFirst.
  const RemoteState none;
  const RemoteState two = two_nodes();
  RemoteState no_active = two_nodes();
  // Saved nodes but no active one. P and S need an active node and must answer with a hint and no
  // request.
  no_active.store.active.reset();
  const remote::NodeProfile a = two.store.nodes[0];
  // Letters work in both cases, so the rows mix them. Movement stops at rows 0 and 2 and does not
  // wrap. Row 0 can be neither edited nor deleted; Delete on row 1 opens a review holding a full
  // copy of the profile and removes nothing yet. L differs from Enter on row 0: it also moves the
  // selection from 2 to 0 and writes a message.
  run_rows({
      {"enter on local", ui_in(view::Targets{}, 0), &two, code(KeyCode::Enter), view::Targets{}, 0,
       outcome::SelectTarget{}, kBefore},
      {"U on node 1", ui_in(view::Targets{}, 1), &two, ch(U'U'), view::Targets{}, 1, outcome::SelectTarget{"a"},
       kBefore},
      {"down stops at last", ui_in(view::Targets{}, 2), &two, code(KeyCode::Down), view::Targets{}, 2,
       outcome::Nothing{}, kBefore},
      {"up stops at 0", ui_in(view::Targets{}, 0), &two, code(KeyCode::Up), view::Targets{}, 0, outcome::Nothing{},
       kBefore},
      {"delete on local", ui_in(view::Targets{}, 0), &two, code(KeyCode::Delete), view::Targets{}, 0,
       outcome::Nothing{}, std::string(kLocalCannotBeRemoved)},
      {"delete on node", ui_in(view::Targets{}, 1), &two, code(KeyCode::Delete), view::RemoveReview{a}, 1,
       outcome::Nothing{}, std::string(kRemoveReviewHint)},
      {"E on node", ui_in(view::Targets{}, 1), &two, ch(U'e'), view::Form{a, 0, false}, 1, outcome::Nothing{}, kBefore},
      {"E on local", ui_in(view::Targets{}, 0), &two, ch(U'E'), view::Targets{}, 0, outcome::Nothing{}, kBefore},
      {"R reloads", ui_in(view::Targets{}), &two, ch(U'r'), view::Targets{}, 0, outcome::Reload{}, kBefore},
      {"Esc closes", ui_in(view::Targets{}), &two, code(KeyCode::Esc), view::Targets{}, 0, outcome::Close{}, kBefore},
      {"L selects local", ui_in(view::Targets{}, 2), &two, ch(U'L'), view::Targets{}, 0, outcome::SelectTarget{},
       std::string(kLocalSelected)},
      {"B opens plots", ui_in(view::Targets{}), &none, ch(U'b'), view::Targets{}, 0, outcome::OpenPlots{}, kBefore},
      {"P probes", ui_in(view::Targets{}), &two, ch(U'P'), view::Targets{}, 0,
       start_request(remote::NodeRequestVerb{remote::verb::Probe{}}), kBefore},
      {"J lists", ui_in(view::Targets{}), &two, ch(U'j'), view::Targets{}, 0,
       start_request(remote::NodeRequestVerb{remote::verb::List{}}), kBefore},
      {"S reviews", ui_in(view::Targets{}), &two, ch(U's'), view::Targets{}, 0, start_request(review_of("wind10,t2")),
       kBefore},
      {"F7 reviews", ui_in(view::Targets{}), &two, Key::function(7), view::Targets{}, 0,
       start_request(review_of("wind10,t2")), kBefore},
      {"J without nodes", ui_in(view::Targets{}), &none, ch(U'j'), view::Targets{}, 0, outcome::Nothing{},
       std::string(kNoNodeSaved)},
      {"P without active", ui_in(view::Targets{}), &no_active, ch(U'p'), view::Targets{}, 0, outcome::Nothing{},
       std::string(kSelectNodeFirst)},
      {"S without active", ui_in(view::Targets{}), &no_active, ch(U's'), view::Targets{}, 0, outcome::Nothing{},
       std::string(kSelectNodeFirst)},
  });
}

// Tested apart from the table because the new id isn't a fixed value: it can be checked against
// valid_node_id but not compared with an expected profile. The remote state is empty here, so N
// has to work before any node is saved.
TEST(NodesPanelKeys, NewProfileForm) {
  NodesUi ui = ui_in(view::Targets{});
  EXPECT_EQ(handle_nodes_action(ui, ch(U'N'), RemoteState{}, PlotProducts("")), NodesPanelOutcome{outcome::Nothing{}});
  const auto* form = std::get_if<view::Form>(&ui.view);
  // Stops the test when the view is not a form; the lines after it read through this pointer.
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->profile.name, "Linux node");
  EXPECT_EQ(form->profile.python, "/usr/bin/python3");
  EXPECT_TRUE(remote::valid_node_id(form->profile.id));
  EXPECT_EQ(form->focus, 0u);
  EXPECT_FALSE(form->editing);
  EXPECT_EQ(ui.message, kNewNodeHint);
}

TEST(NodesPanelKeys, FormTable) {
  const RemoteState two = two_nodes();
  // Node "b" is used because it has a last job. A copy of "a" could not show that editing the host
  // drops the link.
  remote::NodeProfile p = two.store.nodes[1];
  // Each variant is the profile after exactly one key: "BetaL" after typing L, an empty name after
  // Ctrl+U, "Bet" after Backspace. None of them loses last_job, because the name doesn't belong to
  // the connection.
  remote::NodeProfile typed = p;
  typed.name += "L";
  remote::NodeProfile cleared = p;
  cleared.name.clear();
  remote::NodeProfile shorter = p;
  shorter.name.pop_back();
  remote::NodeProfile new_host = p;
  new_host.host += "x";
  new_host.last_job.reset();  // a connection field changed
  // Takes the profile by value, so p can be used again for each row's before and after states.
  const auto form = [](remote::NodeProfile pr, std::size_t focus, bool editing) {
    return view::Form{std::move(pr), focus, editing};
  };
  // Focus runs from 0 to 11, so Tab on 11 goes to 0 and BackTab on 0 goes to 11; Tab also ends
  // editing. While a field is edited, letters such as L are text and not shortcuts, and Down stays
  // on its field. Esc works in two steps: the first ends editing and keeps the typed text, the
  // second leaves the form without saving it. Ctrl+S hands the profile out in the outcome and
  // leaves the form open.
  run_rows({
      {"tab wraps", ui_in(form(p, 11, true)), &two, code(KeyCode::Tab), form(p, 0, false), 0, outcome::Nothing{},
       kBefore},
      {"backtab wraps", ui_in(form(p, 0, false)), &two, code(KeyCode::BackTab), form(p, 11, false), 0,
       outcome::Nothing{}, kBefore},
      {"down moves when not editing", ui_in(form(p, 3, false)), &two, code(KeyCode::Down), form(p, 4, false), 0,
       outcome::Nothing{}, kBefore},
      {"down stays while editing", ui_in(form(p, 3, true)), &two, code(KeyCode::Down), form(p, 3, true), 0,
       outcome::Nothing{}, kBefore},
      {"enter toggles", ui_in(form(p, 3, false)), &two, code(KeyCode::Enter), form(p, 3, true), 0, outcome::Nothing{},
       kBefore},
      {"L is typed", ui_in(form(p, 0, true)), &two, ch(U'L'), form(typed, 0, true), 0, outcome::Nothing{}, kBefore},
      {"L not editing does nothing", ui_in(form(p, 0, false)), &two, ch(U'L'), form(p, 0, false), 0, outcome::Nothing{},
       kBefore},
      {"ctrl+u clears", ui_in(form(p, 0, true)), &two, ch(U'u', term::key_mod::kControl), form(cleared, 0, true), 0,
       outcome::Nothing{}, kBefore},
      {"backspace", ui_in(form(p, 0, true)), &two, code(KeyCode::Backspace), form(shorter, 0, true), 0,
       outcome::Nothing{}, kBefore},
      {"host edit clears last job", ui_in(form(p, 1, true)), &two, ch(U'x'), form(new_host, 1, true), 0,
       outcome::Nothing{}, kBefore},
      {"control chars are not typed", ui_in(form(p, 0, true)), &two, ch(U'\x1b'), form(p, 0, true), 0,
       outcome::Nothing{}, kBefore},
      {"C1 chars are not typed", ui_in(form(p, 0, true)), &two, ch(U'\x85'), form(p, 0, true), 0, outcome::Nothing{},
       kBefore},
      {"ctrl+s saves", ui_in(form(p, 2, true)), &two, ch(U'S', term::key_mod::kControl), form(p, 2, true), 0,
       outcome::SaveForm{p}, kBefore},
      {"esc stops editing", ui_in(form(typed, 0, true)), &two, code(KeyCode::Esc), form(typed, 0, false), 0,
       outcome::Nothing{}, kBefore},
      {"esc discards", ui_in(form(typed, 0, false)), &two, code(KeyCode::Esc), view::Targets{}, 2, outcome::Nothing{},
       std::string(kTargetsHint)},
  });
}

// Shows where typing stops. A name one byte short of 4096 still takes a whole two-byte character
// and ends at 4097, since a character is never split; a name that already has 4096 bytes takes
// nothing more.
TEST(NodesPanelKeys, FieldLimits) {
  const RemoteState two = two_nodes();
  remote::NodeProfile p = two.store.nodes[0];
  p.name = std::string(4095, 'n');
  NodesUi ui = ui_in(view::Form{p, 0, true});
  // U+00E9 is the two bytes C3 A9 in UTF-8, so 4095 + 2 = 4097.
  handle_nodes_action(ui, ch(U'\u00e9'), two, PlotProducts(""));  // two bytes still go in
  EXPECT_EQ(std::get<view::Form>(ui.view).profile.name.size(), 4097u);
  p.name = std::string(4096, 'n');
  ui = ui_in(view::Form{p, 0, true});
  handle_nodes_action(ui, ch(U'x'), two, PlotProducts(""));
  EXPECT_EQ(std::get<view::Form>(ui.view).profile.name.size(), 4096u);
}

TEST(NodesPanelKeys, JobsAndDetailsTable) {
  // Two listed jobs, the second without an id. Such a job can be highlighted but not opened,
  // because SelectJob needs an id to name it.
  RemoteState jobs = two_nodes();
  jobs.session.jobs = {*json::parse_value(R"({"id":"job-1","state":"running"})"),
                       *json::parse_value(R"({"state":"x"})")};
  const RemoteState empty = two_nodes();
  RemoteState no_last = two_nodes();
  // Clears the job link of the active node "b". In the details view R and X then do nothing, while
  // O and Y still act, since opening and copying the log need no job id.
  no_last.store.nodes[1].last_job.reset();
  // The request expected from Enter in the resume prompt. new_outdir stays unset here because the
  // prompt's output field is empty, and dry_run is set so that a resume is reviewed before it
  // runs, as a start is.
  remote::verb::Resume resume_verb;
  resume_verb.job_id = "job-1";
  resume_verb.checkpoint = "latest";
  resume_verb.dry_run = true;
  // Enter means different things in the job list: with a job it opens the details, with an empty
  // list it asks for a launch review. A held Enter does nothing on the empty list, in the stop
  // question and in the remove review, where a repeat would otherwise send the request or the
  // removal several times. Views that send a request stay open; going from "stop enter" to another
  // view is left to the reply, which describe_node_connection handles.
  run_rows({
      {"enter on job", ui_in(view::Jobs{}, 0), &jobs, code(KeyCode::Enter), view::JobDetails{}, 0,
       outcome::SelectJob{"job-1"}, kBefore},
      {"V on job without id", ui_in(view::Jobs{}, 1), &jobs, ch(U'v'), view::Jobs{}, 1, outcome::Nothing{}, kBefore},
      {"down stops at last job", ui_in(view::Jobs{}, 1), &jobs, code(KeyCode::Down), view::Jobs{}, 1,
       outcome::Nothing{}, kBefore},
      {"down on empty list", ui_in(view::Jobs{}, 0), &empty, code(KeyCode::Down), view::Jobs{}, 0, outcome::Nothing{},
       kBefore},
      {"enter on empty list reviews", ui_in(view::Jobs{}), &empty, code(KeyCode::Enter), view::Jobs{}, 0,
       start_request(review_of("wind10,t2")), kBefore},
      {"repeated enter on empty list", ui_in(view::Jobs{}), &empty, repeat(code(KeyCode::Enter)), view::Jobs{}, 0,
       outcome::Nothing{}, kBefore},
      {"R lists", ui_in(view::Jobs{}), &empty, ch(U'r'), view::Jobs{}, 0,
       start_request(remote::NodeRequestVerb{remote::verb::List{}}), kBefore},
      {"esc to targets", ui_in(view::Jobs{}, 1), &jobs, code(KeyCode::Esc), view::Targets{}, 2, outcome::Nothing{},
       std::string(kTargetsHint)},
      {"L in details", ui_in(view::JobDetails{}), &jobs, ch(U'l'), view::Targets{}, 0, outcome::SelectTarget{},
       std::string(kLocalSelected)},
      {"R refreshes log", ui_in(view::JobDetails{}), &jobs, ch(U'R'), view::JobDetails{}, 0,
       start_request(remote::NodeRequestVerb{remote::verb::Logs{"job-1", 77}}), kBefore},
      {"X asks to stop", ui_in(view::JobDetails{}), &jobs, ch(U'x'), view::StopConfirm{"job-1"}, 0, outcome::Nothing{},
       kBefore},
      {"C asks to resume", ui_in(view::JobDetails{}), &jobs, ch(U'c'),
       view::ResumePrompt{"job-1", "latest", "", view::ResumeField::Checkpoint}, 0, outcome::Nothing{}, kBefore},
      {"X without last job", ui_in(view::JobDetails{}), &no_last, ch(U'x'), view::JobDetails{}, 0, outcome::Nothing{},
       kBefore},
      {"R without last job", ui_in(view::JobDetails{}), &no_last, ch(U'r'), view::JobDetails{}, 0, outcome::Nothing{},
       kBefore},
      {"O without last job", ui_in(view::JobDetails{}), &no_last, ch(U'o'), view::JobDetails{}, 0, outcome::OpenLog{},
       kBefore},
      {"Y copies", ui_in(view::JobDetails{}), &no_last, ch(U'Y'), view::JobDetails{}, 0, outcome::CopyLogs{}, kBefore},
      {"esc to jobs keeps highlight", ui_in(view::JobDetails{}, 1), &jobs, code(KeyCode::Esc), view::Jobs{}, 1,
       outcome::Nothing{}, kBefore},
      {"stop enter", ui_in(view::StopConfirm{"job-1"}), &jobs, code(KeyCode::Enter), view::StopConfirm{"job-1"}, 0,
       start_request(remote::NodeRequestVerb{remote::verb::Stop{"job-1"}}), kBefore},
      {"stop enter held", ui_in(view::StopConfirm{"job-1"}), &jobs, repeat(code(KeyCode::Enter)),
       view::StopConfirm{"job-1"}, 0, outcome::Nothing{}, kBefore},
      {"stop esc", ui_in(view::StopConfirm{"job-1"}), &jobs, code(KeyCode::Esc), view::JobDetails{}, 0,
       outcome::Nothing{}, kBefore},
      {"resume enter sends as typed", ui_in(view::ResumePrompt{"job-1", "latest", "", view::ResumeField::NewOutput}),
       &jobs, code(KeyCode::Enter), view::ResumePrompt{"job-1", "latest", "", view::ResumeField::NewOutput}, 0,
       start_request(remote::NodeRequestVerb{resume_verb}), kBefore},
      {"resume tab", ui_in(view::ResumePrompt{"job-1", "latest", "", view::ResumeField::Checkpoint}), &jobs,
       code(KeyCode::Tab), view::ResumePrompt{"job-1", "latest", "", view::ResumeField::NewOutput}, 0,
       outcome::Nothing{}, kBefore},
      {"resume typing", ui_in(view::ResumePrompt{"job-1", "latest", "", view::ResumeField::Checkpoint}), &jobs,
       ch(U'X'), view::ResumePrompt{"job-1", "latestX", "", view::ResumeField::Checkpoint}, 0, outcome::Nothing{},
       kBefore},
      {"resume esc", ui_in(view::ResumePrompt{"job-1", "latest", "/o", view::ResumeField::Checkpoint}), &jobs,
       code(KeyCode::Esc), view::JobDetails{}, 0, outcome::Nothing{}, kBefore},
      {"remove enter", ui_in(view::RemoveReview{jobs.store.nodes[0]}, 1), &jobs, code(KeyCode::Enter),
       view::RemoveReview{jobs.store.nodes[0]}, 1, outcome::RemoveProfile{"a"}, kBefore},
      {"remove enter held", ui_in(view::RemoveReview{jobs.store.nodes[0]}, 1), &jobs, repeat(code(KeyCode::Enter)),
       view::RemoveReview{jobs.store.nodes[0]}, 1, outcome::Nothing{}, kBefore},
  });
}

// With a request pending, keys that would change the target, switch form fields or send a second
// request are refused with kWaitingForRequest. Moving the highlight still works. Esc closes the
// panel from the job details, where it would go back to the job list when idle, and the message
// says that the request goes on.
TEST(NodesPanelKeys, InFlightTable) {
  const RemoteState busy = in_flight(two_nodes());
  const remote::NodeProfile p = busy.store.nodes[0];
  run_rows({
      {"tab in form waits", ui_in(view::Form{p, 0, true}), &busy, code(KeyCode::Tab), view::Form{p, 0, true}, 0,
       outcome::Nothing{}, std::string(kWaitingForRequest)},
      {"up still moves", ui_in(view::Targets{}, 2), &busy, code(KeyCode::Up), view::Targets{}, 1, outcome::Nothing{},
       kBefore},
      {"esc closes", ui_in(view::JobDetails{}), &busy, code(KeyCode::Esc), view::JobDetails{}, 0, outcome::Close{},
       std::string(kRequestContinues)},
      {"L waits", ui_in(view::JobDetails{}), &busy, ch(U'l'), view::JobDetails{}, 0, outcome::Nothing{},
       std::string(kWaitingForRequest)},
      {"P waits", ui_in(view::Targets{}), &busy, ch(U'p'), view::Targets{}, 0, outcome::Nothing{},
       std::string(kWaitingForRequest)},
  });
  // G is checked outside the table because run_rows doesn't compare raw_logs. Switching the log
  // view sends nothing to the node, so it is allowed during a request.
  NodesUi ui = ui_in(view::JobDetails{});
  handle_nodes_action(ui, ch(U'G'), busy, PlotProducts(""));
  EXPECT_TRUE(ui.raw_logs);
}

TEST(NodesPanelKeys, StartReviewAndOverlay) {
  const RemoteState two = two_nodes();
  // The review as the node would return it. Enter must carry its outdir into the real start, so
  // that what runs is what was shown. Adjacent raw strings join into one JSON text, and the
  // dereference relies on that text being valid.
  const json::Value review = *json::parse_value(
      R"({"outdir":"/srv/out/run-7","config_sha256":"00000000000000000000000000000000000000000000000000000000000000aa",)"
      R"("input_sha256":"00000000000000000000000000000000000000000000000000000000000000bb"})");
  // The stored verb is still the dry run that asked for this review. Enter derives the real start
  // from it: dry_run becomes false and reviewed_outdir is filled from the review.
  NodesUi ui = ui_in(view::StartReview{review_of("all"), review}, 2);
  const auto out = handle_nodes_action(ui, code(KeyCode::Enter), two, PlotProducts(""));
  // get_if points into out, so out has to stay a named variable for as long as started and start
  // are used.
  const auto* started = std::get_if<outcome::StartRequest>(&out);
  ASSERT_NE(started, nullptr);
  const auto* start = started->request.get<remote::verb::Start>();
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->dry_run);
  EXPECT_EQ(start->reviewed_outdir, "/srv/out/run-7");
  // The review stays on screen after Enter. The view changes when the reply comes in, not when the
  // request goes out.
  EXPECT_TRUE(std::holds_alternative<view::StartReview>(ui.view));

  // A review without its output folder is refused with the binding's text.
  ui = ui_in(view::StartReview{review_of("all"), json::Value(json::Value::Object{})}, 2);
  // An empty review object has no outdir to bind the start to, so no request leaves the panel and
  // the reason appears as the message.
  EXPECT_EQ(handle_nodes_action(ui, code(KeyCode::Enter), two, PlotProducts("")),
            NodesPanelOutcome{outcome::Nothing{}});
  EXPECT_EQ(ui.message, "Launch review has no output directory.");
  // A reviewed plan start goes out unchanged.
  const remote::NodeRequestVerb plan{remote::verb::StartPlan{review}};
  // The other kind of request that a review can hold. Unlike Start, StartPlan gets nothing filled
  // in from the review, so the outcome must equal the stored verb.
  ui = ui_in(view::StartReview{plan, review});
  EXPECT_EQ(handle_nodes_action(ui, code(KeyCode::Enter), two, PlotProducts("")), start_request(plan));
  // The same view with Enter held down: the repeat is ignored, so one long press starts one job.
  EXPECT_EQ(handle_nodes_action(ui, repeat(code(KeyCode::Enter)), two, PlotProducts("")),
            NodesPanelOutcome{outcome::Nothing{}});
  // Esc from a launch review goes to the target list with its own text, kLaunchReviewClosed, in
  // place of the usual kTargetsHint.
  ui.selected = 2;
  handle_nodes_action(ui, code(KeyCode::Esc), two, PlotProducts(""));
  EXPECT_EQ(ui.view, NodesPanel{view::Targets{}});
  EXPECT_EQ(ui.selected, 2u);
  EXPECT_EQ(ui.message, kLaunchReviewClosed);

  // Reports: a second one replaces the first, Esc returns beneath both.
  ui = ui_in(view::Jobs{}, 1);
  // An overlay stores the view it covers. If the second report covered the first instead of
  // replacing it, Esc would have to be pressed twice to get back to the job list.
  node_status_hint(ui, "first");
  node_status_hint(ui, "second");
  // The outer parentheses are needed: the preprocessor splits macro arguments at commas inside
  // braces, and the comma between the text and the view would give EXPECT_EQ a third argument.
  EXPECT_EQ(ui.view, (NodesPanel{view::Overlay{"second", view::Jobs{}}}));
  EXPECT_EQ(ui.message, kReportHint);
  // A scroll key comes before Esc so that the scroll of 0 at the end is checked after the report
  // was scrolled, not on an untouched panel.
  handle_nodes_action(ui, code(KeyCode::End), two, PlotProducts(""));
  handle_nodes_action(ui, code(KeyCode::Esc), two, PlotProducts(""));
  EXPECT_EQ(ui.view, NodesPanel{view::Jobs{}});
  EXPECT_EQ(ui.scroll, 0u);
}

// PlotProducts holds either the product list or an error text. With an error, S sends no review
// request although a node is active, and the text is shown unchanged.
TEST(NodesPanelKeys, StartReviewProductsMessage) {
  NodesUi ui = ui_in(view::Targets{});
  const auto out = handle_nodes_action(ui, ch(U's'), two_nodes(),
                                       PlotProducts(std::unexpect, "Plot settings cannot be read: bad sidecar."));
  EXPECT_EQ(out, NodesPanelOutcome{outcome::Nothing{}});
  EXPECT_EQ(ui.message, "Plot settings cannot be read: bad sidecar.");
}

// One panel goes through all keys, so each check starts from the scroll that the key before it
// left.
TEST(NodesPanelKeys, Scrolling) {
  NodesUi ui = ui_in(view::JobDetails{});
  ui.scroll = 5;
  ui.follow = true;
  const RemoteState two = two_nodes();
  // A page is 8 lines. From 5 the subtraction would go below zero and wrap in an unsigned value,
  // so it has to stop at 0. Scrolling up also ends following, or new log text would pull the
  // reader back to the end.
  handle_nodes_action(ui, code(KeyCode::PageUp), two, PlotProducts(""));
  EXPECT_EQ(ui.scroll, 0u);
  EXPECT_FALSE(ui.follow);
  handle_nodes_action(ui, code(KeyCode::PageDown), two, PlotProducts(""));
  EXPECT_EQ(ui.scroll, 8u);
  // End doesn't need to know the length of the text: it stores the largest value and turns
  // following on.
  handle_nodes_action(ui, code(KeyCode::End), two, PlotProducts(""));
  EXPECT_EQ(ui.scroll, std::numeric_limits<std::size_t>::max());
  EXPECT_TRUE(ui.follow);
  // Adding one to the largest value would wrap to 0 and jump to the top, so Down must saturate
  // here.
  handle_nodes_action(ui, code(KeyCode::Down), two, PlotProducts(""));
  EXPECT_EQ(ui.scroll, std::numeric_limits<std::size_t>::max());
  handle_nodes_action(ui, code(KeyCode::Home), two, PlotProducts(""));
  EXPECT_EQ(ui.scroll, 0u);
}

TEST(NodesPanelMouse, TargetsAndButtons) {
  const RemoteState two = two_nodes();
  NodesUi ui = ui_in(view::Form{two.store.nodes[0], 0, false});
  // The rectangle starts at column 10 and is 13 wide, so it covers columns 10 to 22 of row 30. Its
  // key is a plain s, which would be text or nothing when typed into a form; the click must still
  // come out as the save that Ctrl+S gives on the keyboard.
  ui.key_targets = {{term::Rect{10, 30, 13, 1}, Key::character(U's')}};
  // The number beside each rectangle is an index whose meaning depends on the view: a field of the
  // form here, a row of the target list further down.
  ui.row_targets = {{term::Rect{2, 5, 80, 1}, 0}, {term::Rect{2, 6, 80, 1}, 7}};
  // The "Ctrl+S Save" button saves.
  const auto saved = handle_nodes_mouse(ui, term::Mouse{term::MouseKind::Down, term::MouseButton::Left, 22, 30, 0}, two,
                                        PlotProducts(""));
  EXPECT_EQ(saved, NodesPanelOutcome{outcome::SaveForm{two.store.nodes[0]}});
  // One column past the button is outside it.
  EXPECT_EQ(handle_nodes_mouse(ui, term::Mouse{term::MouseKind::Down, term::MouseButton::Left, 23, 30, 0}, two,
                               PlotProducts("")),
            NodesPanelOutcome{outcome::Nothing{}});
  // A form row focuses its field and starts editing.
  handle_nodes_mouse(ui, term::Mouse{term::MouseKind::Down, term::MouseButton::Left, 40, 6, 0}, two, PlotProducts(""));
  EXPECT_EQ(std::get<view::Form>(ui.view).focus, 7u);
  EXPECT_TRUE(std::get<view::Form>(ui.view).editing);
  // A right click or a release does nothing.
  EXPECT_EQ(handle_nodes_mouse(ui, term::Mouse{term::MouseKind::Up, term::MouseButton::Left, 40, 5, 0}, two,
                               PlotProducts("")),
            NodesPanelOutcome{outcome::Nothing{}});
  // The release above was over the row of field 0, so a focus that is still 7 shows it was
  // ignored.
  EXPECT_EQ(std::get<view::Form>(ui.view).focus, 7u);

  // In the target list a row past the last profile stops at it; the wheel moves.
  ui = ui_in(view::Targets{});
  // Index 3 is one past the last row, as two nodes and the local machine fill rows 0 to 2. A click
  // on it selects row 2.
  ui.row_targets = {{term::Rect{2, 5, 80, 1}, 3}};
  handle_nodes_mouse(ui, term::Mouse{term::MouseKind::Down, term::MouseButton::Left, 2, 5, 0}, two, PlotProducts(""));
  EXPECT_EQ(ui.selected, 2u);
  // The wheel event is at (0, 0), outside the row rectangle, and still moves the highlight by one.
  // It acts as Up and Down do, not as a click on a row.
  handle_nodes_mouse(ui, term::Mouse{term::MouseKind::ScrollUp, term::MouseButton::None, 0, 0, 0}, two,
                     PlotProducts(""));
  EXPECT_EQ(ui.selected, 1u);
  handle_nodes_mouse(ui, term::Mouse{term::MouseKind::ScrollDown, term::MouseButton::None, 0, 0, 0}, two,
                     PlotProducts(""));
  EXPECT_EQ(ui.selected, 2u);
  // Targets at the edge of the coordinate space do not wrap around.
  ui.row_targets = {{term::Rect{65530, 65530, 100, 100}, 1}};
  // 65530 + 100 is more than 65535. In 16-bit arithmetic 3 - 65530 comes out as 9, which is below
  // 100, so a check by wrapped difference would take (3, 3) for a point inside and select row 1.
  handle_nodes_mouse(ui, term::Mouse{term::MouseKind::Down, term::MouseButton::Left, 3, 3, 0}, two, PlotProducts(""));
  EXPECT_EQ(ui.selected, 2u);
}

TEST(NodesPanelPaste, FormAndResume) {
  const RemoteState two = two_nodes();
  remote::NodeProfile p = two.store.nodes[0];
  // Field 8 is the identity path. Text copied from a terminal often ends with a line break, which
  // must not end up in the path.
  NodesUi ui = ui_in(view::Form{p, 8, true});
  paste_node_form_field(ui, "/home/me/.ssh/id_ed25519\r\n");
  EXPECT_EQ(std::get<view::Form>(ui.view).profile.identity, "/home/me/.ssh/id_ed25519");
  // Inner line breaks, tabs, escapes and C1 controls are dropped.
  paste_node_form_field(ui,
                        "\x1b[31m\tA\nB\xC2\x85"
                        "C\x7f\r\r\n\n");
  // Of the escape sequence just the ESC byte goes, so "[31m" stays as ordinary text. C2 85 is
  // U+0085, a C1 control, and is dropped as one character. The literal above is split before "C"
  // because a hex escape takes all hex digits that follow, and "\x85C" would be a single escape.
  EXPECT_EQ(std::get<view::Form>(ui.view).profile.identity, "/home/me/.ssh/id_ed25519[31mABC");
  // Not editing: nothing changes.
  std::get<view::Form>(ui.view).editing = false;
  // The paste needs the same editing flag as typing does; focus alone is not enough.
  paste_node_form_field(ui, "more");
  EXPECT_EQ(std::get<view::Form>(ui.view).profile.identity, "/home/me/.ssh/id_ed25519[31mABC");
  // A paste that would pass 4096 bytes adds nothing.
  p.name = std::string(4000, 'n');
  ui = ui_in(view::Form{p, 0, true});
  // 4000 + 97 = 4097, one byte too many. The paste is refused whole and not cut to fit, since half
  // a path or host would look like a real value. Typing differs: its last character may end at
  // 4097.
  paste_node_form_field(ui, std::string(97, 'x'));
  EXPECT_EQ(std::get<view::Form>(ui.view).profile.name.size(), 4000u);
  // 98 bytes come in, but the two control characters are removed before the length is measured:
  // 4000 + 96 = 4096 still fits.
  paste_node_form_field(ui, std::string(96, 'x') + "\x01\x02");
  EXPECT_EQ(std::get<view::Form>(ui.view).profile.name.size(), 4096u);
  // Invalid UTF-8 never reaches a field as such.
  ui = ui_in(view::Form{two.store.nodes[0], 3, true});
  // FF and FE can't occur in UTF-8. The test asks for valid text in the workspace field and leaves
  // open how the bad bytes are replaced or dropped.
  paste_node_form_field(ui, "\xff\xfe/x");
  EXPECT_TRUE(base::utf8::is_valid(std::get<view::Form>(ui.view).profile.workspace));
  // Pasting a changed host clears the last job link.
  ui = ui_in(view::Form{two.store.nodes[1], 1, true});
  // The host becomes "user@b2". job-1 belongs to the old host, so keeping the link would send
  // requests about it to another machine. Pasting has to follow the same rule as typing.
  paste_node_form_field(ui, "2");
  EXPECT_EQ(std::get<view::Form>(ui.view).profile.last_job, std::nullopt);

  // The resume prompt has no editing flag; a paste goes straight into the field that has the
  // focus, again without the line break.
  ui = ui_in(view::ResumePrompt{"job-1", "latest", "", view::ResumeField::NewOutput});
  paste_node_form_field(ui, "/srv/out/next\n");
  EXPECT_EQ(std::get<view::ResumePrompt>(ui.view).new_outdir, "/srv/out/next");
  // A view without a text field ignores a paste.
  ui = ui_in(view::Targets{});
  paste_node_form_field(ui, "ignored");
  EXPECT_EQ(ui.view, NodesPanel{view::Targets{}});
}

// A burst of typed keys with control characters and a flood of pastes into
// the form never leaves a field with control characters or above its limit.
TEST(NodesPanelPaste, BurstsWithControls) {
  const RemoteState two = two_nodes();
  NodesUi ui = ui_in(view::Form{two.store.nodes[0], 0, true});
  for (int i = 0; i < 6000; ++i) {
    // 7919 and 200 share no factor, so each run of 200 steps gives every code from 0 to 199 once,
    // in mixed order. That covers the C0 controls, DEL and the C1 range 128 to 159. The 30 runs
    // offer 30 * (95 + 2 * 40) = 5250 bytes of printable text, enough to reach the limit.
    const char32_t c = static_cast<char32_t>((i * 7919) % 200);
    handle_nodes_action(ui, Key::character(c), two, PlotProducts(""));
    // The length 12 takes in the whole literal, up to the lone 9B byte, which is not valid UTF-8
    // by itself. The text imitates the start marker of a bracketed paste, mixed with other
    // controls.
    if (i % 50 == 0) paste_node_form_field(ui, std::string("\x03\x1b[200~ab\r\n\x9b", 12));
  }
  const std::string& name = std::get<view::Form>(ui.view).profile.name;
  // 4097 and not 4096, because the last typed character may take two bytes, as in FieldLimits.
  EXPECT_LE(name.size(), 4097u);
  // Checks decoded code points, not bytes: U+00C0 is a permitted character, but its second byte is
  // 80, which a check by byte would take for a C1 control.
  for (const char32_t c : base::utf8::decode(name)) EXPECT_FALSE(c < 32 || (c >= 127 && c <= 159));
}

TEST(NodesEntryPoints, TargetPickerAndConnection) {
  RemoteState r = two_nodes();
  // An active id that matches no saved node. The picker must fall back to row 0 instead of keeping
  // the old highlight at 2.
  r.store.active = "gone";
  NodesUi ui = ui_in(view::Jobs{}, 2);
  ui.scroll = 4;
  target_picker_hint(ui, r);
  EXPECT_EQ(ui.view, NodesPanel{view::Targets{}});
  EXPECT_EQ(ui.selected, 0u);
  EXPECT_EQ(ui.scroll, 0u);
  EXPECT_EQ(ui.message, kTargetsHint);
  // With no nodes the picker shows a different hint. The view is already the target list, so the
  // call has to set the message again and not just on a change of view.
  r.store.nodes.clear();
  target_picker_hint(ui, r);
  EXPECT_EQ(ui.message, kNoNodesHint);

  // From here one panel receives a series of replies, and each check depends on the view left by
  // the one before. Scroll, follow and raw_logs get unusual values first, to show which replies
  // reset them.
  ui = ui_in(view::StopConfirm{"job-1"});
  ui.scroll = 3;
  ui.follow = false;
  ui.raw_logs = true;
  // A confirmed stop concerns the job already on screen, so the reader's place in the log and the
  // raw setting are kept.
  describe_node_connection(ui, remote::NodeReplyOutcome::with_job(remote::NodeOutcomeKind::StopConfirmed, "job-1"));
  EXPECT_EQ(ui.view, NodesPanel{view::JobDetails{}});
  EXPECT_EQ(ui.scroll, 3u);
  EXPECT_FALSE(ui.follow);
  EXPECT_TRUE(ui.raw_logs);
  EXPECT_EQ(ui.message, "Node confirmed job job-1 has terminated.");
  // A created job has a new log, so the details start afresh: at the top, following, and with raw
  // logs off.
  describe_node_connection(ui, remote::NodeReplyOutcome::with_job(remote::NodeOutcomeKind::JobCreated, "job-2"));
  EXPECT_EQ(ui.scroll, 0u);
  EXPECT_TRUE(ui.follow);
  EXPECT_FALSE(ui.raw_logs);
  EXPECT_EQ(ui.message, "Started job-2. Closing this window leaves the job running on the node.");
  // A stored probe changes the message and leaves the view, so the panel stays on the job details.
  describe_node_connection(ui, remote::NodeReplyOutcome::of(remote::NodeOutcomeKind::ProbeStored));
  EXPECT_EQ(ui.view, NodesPanel{view::JobDetails{}});
  EXPECT_EQ(ui.message, "Connected. This node can now be used to start and control Tessor jobs.");
  describe_node_connection(ui, remote::NodeReplyOutcome::of(remote::NodeOutcomeKind::JobsListed));
  EXPECT_EQ(ui.view, NodesPanel{view::Jobs{}});
  EXPECT_EQ(ui.message, "Choose a job to reconnect and read its log.");
  // The reply carries both the request and the review, and the view keeps them together so that
  // Enter can start from them later.
  describe_node_connection(ui, remote::NodeReplyOutcome::launch_review(review_of("all"), json::Value("r")));
  EXPECT_EQ(ui.view, (NodesPanel{view::StartReview{review_of("all"), json::Value("r")}}));
  EXPECT_EQ(ui.message, "Review the node and paths. Enter starts this exact request.");
  // A plain message becomes an overlay on whatever view is open. The launch review stays beneath
  // it and comes back with Esc.
  describe_node_connection(ui, remote::NodeReplyOutcome::message("The node refused."));
  EXPECT_EQ(ui.view,
            (NodesPanel{view::Overlay{"The node refused.", view::StartReview{review_of("all"), json::Value("r")}}}));
  // Log text arrives often while a job is watched, so it must neither change the view nor
  // overwrite a message that is being read.
  const NodesUi before = ui;
  describe_node_connection(ui, remote::NodeReplyOutcome::of(remote::NodeOutcomeKind::LogAppended));
  EXPECT_EQ(ui.view, before.view);
  EXPECT_EQ(ui.message, before.message);
}

}  // namespace
}  // namespace tessor_tui::node_ui

// Start reviews and the pace of the job log refresh.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tessor_tui/node_ui/review_refresh.hpp"

namespace tessor_tui::node_ui {
namespace {

using namespace std::chrono_literals;
using Clock = remote::NodeClock;

// Builds the smallest state in which a job log could be refreshed: the active id names the one
// stored node, and that node has a last job. Tests break one link of this chain at a time, so an
// added precondition for a refresh has to be met here too.
RemoteState active_with_job() {
  RemoteState r;
  remote::NodeProfile p;
  p.id = "n1";
  p.last_job = "job-1";
  r.store.nodes = {p};
  r.store.active = "n1";
  return r;
}

NodesUi on(NodesPanel v) {
  NodesUi ui;
  ui.view = std::move(v);
  return ui;
}

TEST(ReviewStartRequest, Table) {
  RemoteState none;
  // Here the active id is set but names no stored node. The request must treat this like having no
  // active node at all, not just check that an id is present.
  RemoteState stale = active_with_job();
  stale.store.active = "other";
  for (const RemoteState* r : {&none, &stale}) {
    // Both outputs start with values the call has to replace. A refusal that left the message or
    // the earlier Close outcome in place would fail here.
    std::string message = "old";
    NodesPanelOutcome out = outcome::Close{};
    review_start_request(*r, PlotProducts("all"), message, out);
    EXPECT_EQ(message, kSelectNodeBeforeReview);
    EXPECT_EQ(out, NodesPanelOutcome{outcome::Nothing{}});
  }
  std::string message = "old";
  NodesPanelOutcome out;
  // The node is fine this time, so the error carried in the products argument becomes the message
  // word for word, and no request goes out.
  review_start_request(active_with_job(), PlotProducts(std::unexpect, "No configuration is open."), message, out);
  EXPECT_EQ(message, "No configuration is open.");
  EXPECT_EQ(out, NodesPanelOutcome{outcome::Nothing{}});
  message = "old";
  review_start_request(active_with_job(), PlotProducts("wind10"), message, out);
  // On success the message is left alone, so "old" survives. The caller learns of success from the
  // outcome only.
  EXPECT_EQ(message, "old");
  remote::verb::Start start;
  start.products = "wind10";
  // A review start must carry the dry run flag. Without it the expected verb would differ and the
  // comparison below would fail.
  start.dry_run = true;
  EXPECT_EQ(out, NodesPanelOutcome{outcome::StartRequest{remote::NodeRequestVerb{start}}});
}

TEST(BackgroundProductsPending, Table) {
  // The parse result is dereferenced unchecked, so each text given to this helper must be valid
  // JSON. Two keys are asked for, and the first check shows that one pending key is enough while
  // the other is absent.
  const auto pending = [](const char* text) {
    return background_products_pending(*json::parse_value(text), {"background_maps", "native_plots"});
  };
  EXPECT_TRUE(pending(R"({"native_plots":{"done":false}})"));
  EXPECT_FALSE(pending(R"({"native_plots":{"done":true},"background_maps":{}})"));
  // Only a literal false under "done" counts as pending. The number 0 does not, nor does an array
  // that holds false, nor an entry with no "done" key as in the check above.
  EXPECT_FALSE(pending(R"({"native_plots":{"done":0},"background_maps":[false]})"));
  EXPECT_FALSE(pending(R"([{"done":false}])"));
}

TEST(NodeLogRefreshDue, Table) {
  // Times are passed in as t0 plus an offset, so the cases cover waits of up to an hour without
  // sleeping.
  const Clock::time_point t0 = Clock::now();
  const json::Value running = *json::parse_value(R"({"id":"job-1","state":"running"})");
  const json::Value finished = *json::parse_value(R"({"id":"job-1","state":"completed","native_plots":{"done":true}})");
  const json::Value rendering =
      *json::parse_value(R"({"id":"job-1","state":"completed","native_plots":{"done":false}})");
  const json::Value probe = *json::parse_value(R"({"ok":true})");

  struct Case {
    const char* name;
    std::function<void(RemoteState&)> change;
    bool watch;
    NodesPanel view;
    Clock::duration since;  // since the last finish
    bool due;
  };
  // Wraps a case's change around a common baseline: running job, both stamps at t0, log read to
  // its end. The change runs last so it can override any of these. It is captured by copy because
  // the returned function outlives this call's parameter.
  const auto with = [&](std::function<void(RemoteState&)> change) {
    return [&, change](RemoteState& r) {
      r.session.last_reply_at = t0;
      r.session.last_job_refresh_at = t0;
      r.session.current_job = running;
      // End of log selects the slow pace of 3 s. With false here, the cases at 2999 ms would
      // already be due, since unread log text is fetched after 200 ms.
      r.session.log_eof = true;
      change(r);
    };
  };
  const auto same = [](RemoteState&) {};
  std::vector<Case> cases = {
      {"no active node", with([](RemoteState& r) { r.store.active.reset(); }), true, view::JobDetails{}, 1h, false},
      {"active id unknown", with([](RemoteState& r) { r.store.active = "x"; }), true, view::JobDetails{}, 1h, false},
      {"no last job", with([](RemoteState& r) { r.store.nodes[0].last_job.reset(); }), true, view::JobDetails{}, 1h,
       false},
      {"job list without watch", with(same), false, view::Jobs{}, 1h, false},
      {"details without watch", with(same), false, view::JobDetails{}, 3s, true},
      {"watch on job list", with(same), true, view::Jobs{}, 3s, true},
      {"running at 2999 ms", with(same), false, view::JobDetails{}, 2999ms, false},
      {"failure waits 15 s", with([](RemoteState& r) { r.session.message = "down"; }), false, view::JobDetails{},
       14999ms, false},
      {"failure after 15 s", with([](RemoteState& r) { r.session.message = "down"; }), false, view::JobDetails{}, 15s,
       true},
      {"failure from the last request", with([](RemoteState& r) {
         r.session.message = "down";
         // With the refresh stamp cleared, last_reply_at is the only time still at t0, and the
         // refresh is due 15 s after it.
         r.session.last_job_refresh_at.reset();
       }),
       false, view::JobDetails{}, 15s, true},
      {"nothing finished yet", with([](RemoteState& r) {
         // With neither stamp there is nothing to wait for, so the refresh is due at an offset of
         // zero.
         r.session.last_job_refresh_at.reset();
         r.session.last_reply_at.reset();
       }),
       false, view::JobDetails{}, 0s, true},
      {"probe without the job", with([&](RemoteState& r) {
         // A probe answer without a job in the session makes the refresh due at once, although
         // both stamps are still at t0.
         r.session.probe = probe;
         r.session.current_job.reset();
       }),
       false, view::JobDetails{}, 0s, true},
      {"finished and read", with([&](RemoteState& r) {
         // A finished job with its plots done and its log complete ends the refreshing: even an
         // hour later nothing is due.
         r.session.current_job = finished;
         r.session.log_complete = true;
       }),
       false, view::JobDetails{}, 1h, false},
      {"finished, plots pending", with([&](RemoteState& r) {
         // Pending plots keep a finished job on the 3 s pace even though its log is complete. The
         // next case pins the lower side of that limit at 2999 ms.
         r.session.current_job = rendering;
         r.session.log_complete = true;
       }),
       false, view::JobDetails{}, 3s, true},
      {"finished, plots pending early", with([&](RemoteState& r) {
         r.session.current_job = rendering;
         r.session.log_complete = true;
       }),
       false, view::JobDetails{}, 2999ms, false},
      {"finished, not complete", with([&](RemoteState& r) { r.session.current_job = finished; }), false,
       view::JobDetails{}, 200ms, true},
      {"eof unknown, running", with([](RemoteState& r) { r.session.log_eof.reset(); }), false, view::JobDetails{},
       200ms, false},
      {"eof false", with([](RemoteState& r) { r.session.log_eof = false; }), false, view::JobDetails{}, 200ms, true},
      {"eof false early", with([](RemoteState& r) { r.session.log_eof = false; }), false, view::JobDetails{}, 199ms,
       false},
  };
  for (const Case& c : cases) {
    // The state is built anew for each case, so a change such as a cleared node cannot leak into
    // the next one.
    RemoteState r = active_with_job();
    c.change(r);
    EXPECT_EQ(node_log_refresh_due(on(c.view), r, c.watch, t0 + c.since), c.due) << c.name;
  }

  RemoteState busy = active_with_job();
  with(same)(busy);
  // A request in flight blocks the refresh. Apart from it, this state would be long due: the job
  // is running, it is watched, and an hour has passed.
  busy.pending.emplace(
      remote::PendingNodeRequest{job::LocalJob{}, remote::NodeRequestVerb{remote::verb::List{}}, busy.store.nodes[0]});
  EXPECT_FALSE(node_log_refresh_due(on(view::JobDetails{}), busy, true, t0 + 1h));
}

}  // namespace
}  // namespace tessor_tui::node_ui

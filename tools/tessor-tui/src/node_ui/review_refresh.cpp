// Start reviews and the pace of the job log refresh.
#include "tessor_tui/node_ui/review_refresh.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include "tessor_tui/remote/replies.hpp"

namespace tessor_tui::node_ui {

// Prepares a dry-run start request and decides when a job's log is due for another fetch. A start
// needs an active profile and a valid product list; failing either, the reason goes into the
// message and the outcome is set to Nothing. The refresh check picks a minimum interval from the
// session's state and compares it with the time since the last refresh. It only answers, and sends
// nothing itself.
void review_start_request(const RemoteState& remote, PlotProducts products, std::string& message,
                          NodesPanelOutcome& outcome) {
  if (active_profile(remote) == nullptr) {
    message = std::string(kSelectNodeBeforeReview);
    outcome = outcome::Nothing{};
    return;
  }
  if (!products) {
    message = std::move(products.error());
    outcome = outcome::Nothing{};
    return;
  }
  remote::verb::Start start;
  start.products = std::move(*products);
  start.dry_run = true;
  outcome = outcome::StartRequest{remote::NodeRequestVerb{std::move(start)}};
}

// Only an explicit done of false counts as pending. A missing counter or flag does not, so it
// cannot keep the refresh going forever.
bool background_products_pending(const json::Value& value, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const json::Value* counters = value.find(key);
    const json::Value* done = counters == nullptr ? nullptr : counters->find("done");
    const bool* flag = done == nullptr ? nullptr : done->as_bool();
    if (flag != nullptr && !*flag) return true;
  }
  return false;
}

bool node_log_refresh_due(const NodesUi& ui, const RemoteState& remote, bool watch, remote::NodeClock::time_point now) {
  const remote::NodeProfile* active = active_profile(remote);
  if (active == nullptr || !active->last_job) return false;
  if (remote.pending) return false;
  if (!watch && !std::holds_alternative<view::JobDetails>(ui.view)) return false;

  const remote::NodeSession& session = remote.session;
  const std::string& job_id = *active->last_job;
  const bool finished = remote::node_job_is_finished(session, job_id);
  std::int64_t interval_ms = 0;
  if (session.message) {
    interval_ms = 15000;
  } else {
    const json::Value* id = session.current_job ? session.current_job->find("id") : nullptr;
    const bool job_held = id != nullptr && id->as_string() != nullptr && *id->as_string() == job_id;
    if (session.probe && !job_held) return true;
    // A finished job with a fully read log is polled further only while background frames are
    // pending.
    if (session.log_complete && session.log_eof == true && finished) {
      if (!background_products_pending(*session.current_job, {"background_maps", "native_plots"})) return false;
      interval_ms = 3000;
    } else if (session.log_eof != false) {
      // An unset log_eof also lands here, as an empty optional differs from false. A finished job
      // is read quickly to collect the rest of its log.
      interval_ms = finished ? 200 : 3000;
    } else {
      interval_ms = 200;
    }
  }
  // With neither time recorded there is nothing to wait for, so the refresh is due at once.
  const std::optional<remote::NodeClock::time_point> reference =
      session.last_job_refresh_at ? session.last_job_refresh_at : session.last_reply_at;
  if (!reference) return true;
  const auto elapsed = now - *reference;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  const std::int64_t elapsed_ms = seconds.count() * 1000 + nanos.count() / 1000000;
  return elapsed_ms >= interval_ms;
}

}  // namespace tessor_tui::node_ui

// Fakes of the controller's neighbouring areas for tests: each member of
// ControllerServices is replaced by one that honours its contract, records
// its call by name and answers from a script the test sets up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tessor_tui/main/state/app.hpp"
#include "fakes.hpp"

namespace tessor_tui::main::testing {

struct Fakes {
  std::vector<std::string> calls;
  SteadyClock::time_point now = SteadyClock::time_point(std::chrono::hours(1000));

  // Remote nodes.
  std::optional<NodeOutcome> node_outcome;  // handed out once
  bool review_plan_capability = false;
  bool reconnect_state = false;
  bool refresh_due = false;
  std::optional<std::string> target_refusal;
  std::optional<std::string> map_plan_refusal;
  std::optional<std::string> run_action_refusal;
  std::optional<std::string> begin_refusal;
  std::optional<std::string> start_message;  // the status line start_node_request writes
  NodeReplyResult reply{true, "Reply applied."};
  std::vector<NodeRequest> node_requests;                           // begin_node_request and start_node_request
  std::vector<std::tuple<std::string, bool, std::string>> answers;  // request id, ok, message
  std::optional<std::string> answer_error;

  // Local jobs.
  std::optional<LocalJobPoll> job_poll;  // applied once: finished, exit code
  std::optional<std::string> job_poll_error;
  std::optional<std::string> stop_error;  // stop_local_job's answer
  std::optional<RecoveryDraft> recovery;
  std::optional<json::Value> job_snapshot;
  std::vector<ViewerReply> viewer_replies;
  std::vector<ViewerReply> written_replies;

  // Plots.
  std::optional<std::string> save_plot_error;
  std::vector<std::filesystem::path> saved_sidecars;

  // Node store files (--nodes-file) by path.
  std::vector<std::pair<std::string, NodeStore>> node_files;
};

// Services whose every member is a fake recording into `f`.
ControllerServices fake_services(const std::shared_ptr<Fakes>& f);

// The main library's own operations, with a node area and a CDS key panel
// that never exist: no node request or worker, no saved node, no CDS
// status. For tests that drive the controller without those areas.
ControllerServices placeholder_services();

// make_controller_app with the placeholder services.
ControllerApp test_controller_app(std::filesystem::path working_dir, NodeStore store, std::filesystem::path python,
                                  std::filesystem::path output_dir);

}  // namespace tessor_tui::main::testing

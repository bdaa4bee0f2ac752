// Serving the visual workspace's control requests from the per-turn update:
// the waiting progress-window request, the claim pass over the session's
// queue, the route of each request (run browser, node, this computer), the
// local handling of the focus, target and workspace requests, and the
// answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "tessor_tui/companion/request_document.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

inline constexpr const char* kProgressStillBusy = "The node is still busy. Retry opening progress.";
inline constexpr const char* kProgressPending = "A progress-window request is already pending.";

// The outcome of one request served on this computer: the status line and
// the answer's message, its ok flag, the job folder of the local job
// concerned (the `job_id` and `job_dir` detail) and, for a started
// downscale, the plan paths added to the detail.
struct ServedRequestOutcome {
  bool ok = false;
  std::string message;
  std::optional<std::filesystem::path> job_folder;
  json::Value::Object extra_detail;
};

// The claim pass's check of a frame request's viewer members (profile,
// products, expected run id, prefetch sequences): the refusal text, or none.
std::optional<std::string> viewer_request_check(const json::Value& request);

// The controller's record of a request the claim pass accepted.
CompanionRequest controller_request(const companion::CompanionRequest& request);

// The execution target of a request in the controller's form.
std::optional<ExecutionTarget> controller_target(const std::optional<companion::CompanionTarget>& target);

// The session as the companion bridge writes it, filled from the
// controller's record on first use.
companion::CompanionSession& bridge_session(CompanionSession& session);

// Writes the answer of one request of the current session with the job
// folder detail (both `job_id` and `job_dir`, or both null); the write error
// text, if any. Without a session nothing is written and nothing fails.
std::optional<std::string> answer_request(ControllerApp& app, const CompanionRequest& request, bool ok,
                                          const std::string& message,
                                          const std::optional<std::filesystem::path>& job_folder = std::nullopt);

// Writes the answer with a detail object of its own (`target`, the job
// folder and the downscale paths); the write error text, if any.
std::optional<std::string> answer_request_with_detail(ControllerApp& app, const CompanionRequest& request, bool ok,
                                                      const std::string& message, const json::Value& detail);

// One update turn's service of the current session: the waiting
// progress-window request first, then every request claimed this turn, in
// queue order. Each request is answered exactly once: at once when served
// here, from the node reply when it went to a node, or by the run browser.
void serve_companion_requests(ControllerApp& app);

// The local handling of one accepted request (the node route already
// declined); answers it. Exposed for the tests of single actions.
void serve_local_request(ControllerApp& app, const CompanionRequest& request);

}  // namespace tessor_tui::main

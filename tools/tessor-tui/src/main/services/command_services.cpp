// The command layer's own operations: the clock of queued node actions, the
// companion bridge (requests, answers, status, the visual workspace), the
// execution target and node action checks, the Runs browser, the command
// details, the clipboard and dropped paths.
#include "tessor_tui/main/services/services.hpp"

#include "tessor_tui/companion/reopen.hpp"
#include "tessor_tui/companion/request_document.hpp"
#include "tessor_tui/file_drop/dropped_paths.hpp"
#include "tessor_tui/main/commands/command_details.hpp"
#include "tessor_tui/main/serve/companion_requests.hpp"
#include "tessor_tui/main/serve/node_actions.hpp"
#include "tessor_tui/main/serve/run_browser.hpp"
#include "tessor_tui/main/serve/workspace_status.hpp"
#include "tessor_tui/main/services/desktop_services.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/targets/map_plan.hpp"
#include "tessor_tui/main/workspace/workspace.hpp"

namespace tessor_tui::main {

// Fills the command layer's entries of ControllerServices, the table of callables through which
// controller code reaches operations such as app.services.now. Many entries only forward to a
// function of the same purpose in main, companion or file_drop. The others adapt types on the way:
// a std::expected becomes an optional error text in which nullopt means success, and the reopen
// result and the execution target are converted between the companion's types and the
// controller's.
ControllerServices::ControllerServices() noexcept = default;
ControllerServices::ControllerServices(const ControllerServices&) = default;
ControllerServices::ControllerServices(ControllerServices&&) noexcept = default;
ControllerServices& ControllerServices::operator=(const ControllerServices&) = default;
ControllerServices& ControllerServices::operator=(ControllerServices&&) noexcept = default;
ControllerServices::~ControllerServices() = default;

// Assigns only the entries below and leaves the others as they are, so the local job and plot
// entries need their own set functions. The lambdas capture nothing: they take the app as an
// argument, and the table can be copied without tying a copy to one app.
void set_command_services(ControllerServices& s) {
  s.now = [] { return SteadyClock::now(); };

  s.poll_run_browser = [](ControllerApp& app, const std::optional<json::Value>& snapshot) {
    return main::poll_run_browser(app, snapshot);
  };
  s.open_details_overlay = [](ControllerApp& app) { main::open_details_overlay(app); };
  s.write_viewer_reply = [](const CompanionSession& session, const ViewerReply& reply) {
    main::write_viewer_reply(session, reply);
  };
  s.answer_companion_request = [](ControllerApp& app, const CompanionRequest& request, bool ok,
                                  const std::string& message) { return answer_request(app, request, ok, message); };
  s.write_companion_response = [](ControllerApp& app, const CompanionRequest& request, bool ok,
                                  const std::string& message, const json::Value& detail) {
    return answer_request_with_detail(app, request, ok, message, detail);
  };
  s.ask_running_controller = [](const std::filesystem::path& output_dir, bool enable_local_da) {
    auto asked = companion::ask_running_controller(output_dir, enable_local_da);
    // Only Reopened counts as handed over and only Refused as failed. Any other kind, including
    // one added later, is reported as NotRunning. The message is passed on in all three cases.
    const auto kind = asked.kind == companion::ReopenKind::Reopened  ? ReopenOutcome::Kind::HandedOver
                      : asked.kind == companion::ReopenKind::Refused ? ReopenOutcome::Kind::Failed
                                                                     : ReopenOutcome::Kind::NotRunning;
    return ReopenOutcome{kind, std::move(asked.message)};
  };
  s.serve_companion_requests = [](ControllerApp& app) { main::serve_companion_requests(app); };
  s.publish_companion_state = [](ControllerApp& app, bool force) { main::publish_companion_state(app, force); };
  s.open_visual_workspace = [](ControllerApp& app) { main::open_visual_workspace(app); };

  // The target document is built anew on each call, so the answer follows a change of target at
  // once.
  s.node_capability = [](const ControllerApp& app, std::string_view capability) {
    return target_has_capability(execution_target_document(app), capability);
  };
  s.check_request_target = [](const ControllerApp& app,
                              const std::optional<ExecutionTarget>& target) -> std::optional<std::string> {
    auto checked = main::check_request_target(app, target);
    // Only the error is passed on; the value of a successful check is dropped.
    if (!checked) return checked.error();
    return std::nullopt;
  };
  s.run_node_action = [](ControllerApp& app, const CompanionRequest& request) {
    return main::run_node_action(app, request);
  };
  s.open_map_plan = [](ControllerApp& app, const CompanionRequest& request) -> std::optional<std::string> {
    // The plan path wins over the configuration path. With plan_path "a.json" and config_path
    // "b.json" the plan "a.json" is opened; with only config_path it is "b.json"; with neither,
    // open_map_plan receives an empty string.
    auto plan = main::open_map_plan(app, request, request.plan_path.value_or(request.config_path.value_or("")));
    if (!plan) return plan.error();
    return std::nullopt;
  };
  s.execution_target_json = [](const std::optional<ExecutionTarget>& t) -> json::Value {
    // No target becomes JSON null, which keeps it distinct from the local computer.
    if (!t) return json::Value();
    // The default value stands for a target that is not SSH. The node id and connection hash are
    // copied for SSH only, so stray values in a local target do not reach the JSON.
    companion::CompanionTarget target;
    if (t->kind == ExecutionTarget::Kind::Ssh) {
      target = companion::CompanionTarget{companion::CompanionTarget::Kind::Ssh, t->node_id, t->connection_sha256};
    }
    return companion::companion_target_json(target);
  };
  s.select_execution_target =
      [](ControllerApp& app, const std::optional<ExecutionTarget>& target) -> std::expected<std::string, std::string> {
    // A missing target is refused instead of being read as the local computer, so the target
    // changes only when a request names one.
    if (!target) return std::unexpected(std::string("Select target requires its explicit local or SSH identity."));
    return main::select_execution_target(app, *target);
  };

  // Uses the overload without a descriptor, which opens the controlling terminal itself and closes
  // it again.
  s.copy_to_clipboard = [](std::string_view text) { return main::copy_to_clipboard(text); };
  s.split_dropped_paths = [](const std::string& text, const std::filesystem::path& base) {
    return file_drop::split_dropped_paths(text, base);
  };
}

}  // namespace tessor_tui::main

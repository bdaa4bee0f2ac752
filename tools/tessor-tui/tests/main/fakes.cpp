// The fakes of the neighbouring areas.
#include "fakes.hpp"

#include <utility>

namespace tessor_tui::main::testing {

ControllerServices fake_services(const std::shared_ptr<Fakes>& f) {
  ControllerServices s = standalone_services();
  const auto note = [f](const char* name) { f->calls.emplace_back(name); };

  s.now = [f] { return f->now; };
  s.load_node_store_file = [f](const std::filesystem::path& p) -> std::expected<NodeStore, std::string> {
    for (const auto& [path, store] : f->node_files) {
      if (path == p.string()) return store;
    }
    return std::unexpected(std::string("the file is not a node profile store"));
  };
  s.finish_node_request = [f, note](ControllerApp& app) -> std::optional<NodeOutcome> {
    note("finish_node_request");
    if (!f->node_outcome) return std::nullopt;
    app.node_worker = NodeWorker{};
    return std::exchange(f->node_outcome, std::nullopt);
  };
  s.describe_node_connection = [note](NodeNotice& n, const NodeOutcome&) {
    note("describe_node_connection");
    n.text = "described";
  };
  s.node_status_hint = [note](NodeNotice& n, const std::string& text) {
    note("node_status_hint");
    n.hint = "hint after refusal";
    n.text = text;
  };
  s.reset_reconnect_state = [f](NodeNotice&) { return f->reconnect_state; };
  s.begin_node_request = [f, note](ControllerApp&, NodeRequest r) -> std::optional<std::string> {
    note("begin_node_request");
    f->node_requests.push_back(r);
    return f->begin_refusal;
  };
  s.start_node_request = [f, note](ControllerApp&, NodeRequest r) {
    note("start_node_request");
    f->node_requests.push_back(r);
  };
  s.node_job_refresh_due = [f](const ControllerApp&) { return f->refresh_due; };
  s.node_capability = [f](const ControllerApp&, std::string_view name) {
    return name == "review_plan_v1" && f->review_plan_capability;
  };
  s.check_request_target = [f, note](const ControllerApp&,
                                     const std::optional<ExecutionTarget>&) -> std::optional<std::string> {
    note("check_request_target");
    return f->target_refusal;
  };
  s.open_map_plan = [f, note](ControllerApp&, const CompanionRequest&) -> std::optional<std::string> {
    note("open_map_plan");
    return f->map_plan_refusal;
  };
  s.run_node_action = [f, note](ControllerApp&, const CompanionRequest&) -> std::optional<std::string> {
    note("run_node_action");
    return f->run_action_refusal;
  };
  s.apply_node_reply = [f, note](ControllerApp&, const NodeAction&, const NodeOutcome&, const json::Value& binding) {
    note("apply_node_reply");
    NodeReplyResult r = f->reply;
    if (binding.find("target") == nullptr) r.text = "missing target binding";
    return r;
  };
  s.answer_companion_request = [f, note](ControllerApp&, const CompanionRequest& r, bool ok,
                                         const std::string& message) -> std::optional<std::string> {
    note("answer_companion_request");
    f->answers.emplace_back(r.id, ok, message);
    return f->answer_error;
  };

  s.poll_local_job = [f, note](ControllerApp& app) -> std::expected<LocalJobPoll, std::string> {
    note("poll_local_job");
    if (f->job_poll_error) return std::unexpected(*f->job_poll_error);
    if (!f->job_poll) return LocalJobPoll{};
    const LocalJobPoll p = *std::exchange(f->job_poll, std::nullopt);
    if (p.finished_now && app.local_command) {
      app.local_command->finished = true;
      app.local_command->exit_code = p.exit_code;
    }
    return p;
  };
  s.read_configuration_recovery = [f, note](ControllerApp&) {
    note("read_configuration_recovery");
    return f->recovery;
  };
  s.poll_run_browser = [f, note](ControllerApp&, const std::optional<json::Value>& snapshot) {
    note(snapshot ? "poll_run_browser+snapshot" : "poll_run_browser");
    return std::exchange(f->viewer_replies, {});
  };
  s.companion_local_job_snapshot = [f, note](const ControllerApp&,
                                             const std::filesystem::path&) -> std::optional<json::Value> {
    note("companion_local_job_snapshot");
    return f->job_snapshot;
  };
  s.write_viewer_reply = [f](const CompanionSession&, const ViewerReply& r) { f->written_replies.push_back(r); };
  s.open_details_overlay = [note](ControllerApp& app) {
    note("open_details_overlay");
    app.overlay = overlay::CommandDetails{"details", std::nullopt, std::nullopt, 0};
  };
  s.stop_local_job = [f, note](ControllerApp& app) -> std::optional<std::string> {
    note("stop_local_job");
    if (f->stop_error) return f->stop_error;
    if (app.local_command) {
      app.local_command->force_stop = app.local_command->stop_requested;
      app.local_command->stop_requested = true;
    }
    return std::nullopt;
  };
  s.serve_companion_requests = [note](ControllerApp&) { note("serve_companion_requests"); };
  s.publish_companion_state = [note](ControllerApp&, bool force) {
    note(force ? "publish_companion_state+force" : "publish_companion_state");
  };
  s.finish_cds_operation = [note](ControllerApp&) { note("finish_cds_operation"); };
  s.start_cds_status_read = [note](ControllerApp& app) {
    note("start_cds_status_read");
    app.cds.read_for = std::make_pair(app.python, app.working_dir);
  };
  s.start_catalog_query_thread = [note](ProductCatalog&) { note("start_catalog_query_thread"); };
  s.apply_source_availability = [note](DateCalendarState&) { note("apply_source_availability"); };
  s.poll_case_catalog_query = [note](CaseBrowserState&) { note("poll_case_catalog_query"); };
  s.find_plot_preset = [](const std::string& id) -> std::expected<PlotSettings, std::string> {
    if (id == "tornado") return PlotSettings{"Tornado", "sbcape,mlcape"};
    return std::unexpected("Unknown plot preset: " + id);
  };
  s.save_plot_settings = [f, note](const std::filesystem::path& config, const PlotSettings&,
                                   const std::optional<std::string>& expected) -> std::optional<std::string> {
    note(expected ? "save_plot_settings+expected" : "save_plot_settings");
    f->saved_sidecars.push_back(config);
    return f->save_plot_error;
  };
  return s;
}

}  // namespace tessor_tui::main::testing

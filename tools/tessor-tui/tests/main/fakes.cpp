// The fakes of the neighbouring areas.
#include "fakes.hpp"

#include <utility>

#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/services/research_services.hpp"
#include "tessor_tui/remote/node_profile.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/terminal.hpp"
#include "tessor_tui/term/widgets/block.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::main::testing {

namespace {

// A ControllerServices value is a set of callables the controller works through, and it is built
// here in two layers. The placeholder layer takes the library's own operations and replaces the
// node and CDS key ones with fixed answers, many of them the refusal below. The fake layer starts
// from that and replaces more members with closures over a shared Fakes, so a test can change an
// answer after the services are built and read back what was called. In both layers the last
// assignment to a member wins, so order matters.
constexpr const char* kNoNodes = "Remote nodes are not available in this controller.";

}  // namespace

// The set_ calls come first so that the assignments below have the last word on a member both of
// them fill.
ControllerServices placeholder_services() {
  ControllerServices s;
  set_command_services(s);
  set_setup_screen_services(s);
  set_plot_services(s);
  set_local_job_services(s);
  set_research_services(s);

  // The path is ignored and an empty store is returned, so no saved node can appear. The loader
  // for a named file fails instead, so a test notices if it needs one.
  s.load_node_store = [](const std::filesystem::path&) { return NodeStore{}; };
  s.load_node_store_file = [](const std::filesystem::path&) -> std::expected<NodeStore, std::string> {
    return std::unexpected(std::string("node profile files are not read here"));
  };
  s.validate_node_form = [](const NodeProfile&) -> std::optional<std::string> { return std::nullopt; };
  s.finish_node_request = [](ControllerApp&) -> std::optional<NodeOutcome> { return std::nullopt; };
  s.describe_node_connection = [](NodeNotice& n, const NodeOutcome& o) { n.text = o.text.value_or(""); };
  s.node_status_hint = [](ControllerApp& app, const std::string& text) {
    app.node_notice.hint = "Esc returns to saved inputs. For an uncertain launch, refresh Jobs before starting another run.";
    app.node_notice.text = text;
  };
  s.reset_reconnect_state = [](ControllerApp&) { return false; };
  // The checks run from busy worker to missing active node to the general refusal. Every path
  // returns a text, so no request is ever accepted and the worker is left as it was.
  s.begin_node_request = [](ControllerApp& app, NodeRequest) -> std::optional<std::string> {
    if (app.node_worker.busy) return "A node request is already in progress.";
    if (!active_node_profile(app.node_store)) return "Choose a Linux node first.";
    return kNoNodes;
  };
  s.node_job_refresh_due = [](const ControllerApp&) { return false; };
  s.node_progress_lines = [](const json::Value&, bool) { return std::string("No progress records yet."); };
  s.draw_node_jobs = [](ControllerApp& app, term::Frame& f, term::Rect body) {
    // The area is cleared first, since the paragraph is drawn over whatever the buffer held there.
    term::Clear{}.render(body, f.buffer());
    term::Paragraph p{term::Text(strip_control_chars(app.node_notice.hint + "\n\n" + app.node_notice.text))};
    p.block = panel_block(" Nodes ");
    p.wrap = term::Wrap{false};
    p.render(body, f.buffer());
  };
  // The reply is never applied: the result is false, with the outcome's own text, or the refusal
  // when it has none.
  s.apply_node_reply = [](ControllerApp&, const NodeAction&, const NodeOutcome& o, const json::Value&) {
    return NodeReplyResult{false, o.text.value_or(kNoNodes)};
  };
  s.start_node_request = [](ControllerApp& app, NodeRequest) { app.node_notice.text = kNoNodes; };
  // Esc still closes the screen, so a test that opens it can leave; other keys do nothing.
  s.handle_nodes_action = [](ControllerApp&, const term::Key& key,
                             const std::optional<PlotSettings>&) -> NodesActionResult {
    if (key.code == term::KeyCode::Esc) return nodes_result::Close{};
    return nodes_result::Nothing{};
  };
  s.handle_nodes_click = [](ControllerApp&, const term::Mouse&,
                            const std::expected<PlotSettings, std::string>&) -> NodesActionResult {
    return nodes_result::Nothing{};
  };
  s.paste_node_form_field = [](ControllerApp&, std::string_view) {};
  // This one does real work: the profile is converted to the remote library's type and turned into
  // JSON there.
  s.node_connection_json = [](const NodeProfile& p) { return remote::node_connection_json(node_area_profile(p)); };
  s.store_node_profile = [](ControllerApp&, const NodeProfile&) -> std::optional<std::string> { return kNoNodes; };
  // Clearing the target works, as it needs no node, while choosing one is refused. The busy check
  // comes first, so a running request keeps its target in both cases.
  s.set_active_node = [](ControllerApp& app, const std::optional<std::string>& id) -> std::optional<std::string> {
    if (app.node_worker.busy) return std::string("Wait for the current node request before changing target.");
    if (id) return kNoNodes;
    app.node_store.active_id.reset();
    return std::nullopt;
  };
  s.remove_node_profile = [](ControllerApp&, const std::string&) -> std::optional<std::string> { return kNoNodes; };
  s.select_remote_job = [](ControllerApp&, const std::string&) -> std::optional<std::string> { return kNoNodes; };
  s.reload_node_profiles = [](ControllerApp&) -> std::optional<std::string> { return kNoNodes; };

  s.finish_cds_operation = [](ControllerApp&) {};
  // The current python and working folder are marked as read, though no status is fetched. The
  // refresh below does the same.
  s.start_cds_status_read = [](ControllerApp& app) { app.cds.read_for = std::make_pair(app.python, app.working_dir); };
  s.refresh_cds_settings = [](ControllerApp& app) { app.cds.read_for = std::make_pair(app.python, app.working_dir); };
  s.cds_panel_key = [](ControllerApp&, const term::Key&) {};
  s.cds_panel_paste = [](ControllerApp&, std::string_view) {};
  s.cds_panel_lines = [](const ControllerApp&) { return std::vector<std::string>{"CDS key: Unavailable", ""}; };
  s.cds_panel_actions = [](const ControllerApp&) { return std::vector<std::string>{"F5 Refresh"}; };
  return s;
}

ControllerApp test_controller_app(std::filesystem::path working_dir, NodeStore store, std::filesystem::path python,
                                  std::filesystem::path output_dir) {
  ControllerApp app = make_controller_app(std::move(working_dir), std::move(store), std::move(python),
                                          std::move(output_dir));
  // The services are replaced before the app is handed out, so a caller never runs a node or CDS
  // operation other than the placeholders. A test that wants recorded calls assigns fake_services
  // over them.
  app.services = placeholder_services();
  return app;
}

// Each closure that captures the shared pointer keeps the Fakes alive, even if the test drops its
// own. Members not assigned here, such as draw_node_jobs and handle_nodes_action, keep the
// placeholder's behaviour and leave no entry in calls.
ControllerServices fake_services(const std::shared_ptr<Fakes>& f) {
  ControllerServices s = placeholder_services();
  // Names are appended in call order, so a test can check the sequence as well as the presence of
  // calls.
  const auto note = [f](const char* name) { f->calls.emplace_back(name); };

  // Time stands still until the test changes now, which makes timeouts and intervals repeatable.
  s.now = [f] { return f->now; };
  s.load_node_store_file = [f](const std::filesystem::path& p) -> std::expected<NodeStore, std::string> {
    for (const auto& [path, store] : f->node_files) {
      // Paths are compared as plain strings, so the test must list the same spelling the
      // controller passes. The first match wins, and a path not listed is an error.
      if (path == p.string()) return store;
    }
    return std::unexpected(std::string("the file is not a node profile store"));
  };
  s.finish_node_request = [f, note](ControllerApp& app) -> std::optional<NodeOutcome> {
    note("finish_node_request");
    if (!f->node_outcome) return std::nullopt;
    // The worker is reset only when an outcome is handed out, so until then a test that marked it
    // busy sees it stay busy.
    app.node_worker = NodeWorker{};
    // The exchange empties the script, so the next call finds no outcome until the test sets
    // another.
    return std::exchange(f->node_outcome, std::nullopt);
  };
  s.describe_node_connection = [note](NodeNotice& n, const NodeOutcome&) {
    note("describe_node_connection");
    n.text = "described";
  };
  s.node_status_hint = [note](ControllerApp& app, const std::string& text) {
    note("node_status_hint");
    app.node_notice.hint = "hint after refusal";
    app.node_notice.text = text;
  };
  s.reset_reconnect_state = [f](ControllerApp&) { return f->reconnect_state; };
  s.begin_node_request = [f, note](ControllerApp&, NodeRequest r) -> std::optional<std::string> {
    note("begin_node_request");
    // The request is kept even when begin_refusal then turns it down. start_node_request adds to
    // the same list, so the names in calls tell the two apart.
    f->node_requests.push_back(r);
    return f->begin_refusal;
  };
  s.start_node_request = [f, note](ControllerApp& app, NodeRequest r) {
    note("start_node_request");
    f->node_requests.push_back(r);
    if (f->start_message) app.message = *f->start_message;
  };
  s.node_job_refresh_due = [f](const ControllerApp&) { return f->refresh_due; };
  s.node_capability = [f](const ControllerApp&, std::string_view name) {
    // Any other capability name is answered with false, whatever the flag says.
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
    // A binding without a target shows up in the reply's text, so a test expecting its scripted
    // text fails. The change is made to a copy, which leaves the script intact for later calls.
    if (binding.find("target") == nullptr) r.text = "missing target binding";
    return r;
  };
  s.answer_companion_request = [f, note](ControllerApp&, const CompanionRequest& r, bool ok,
                                         const std::string& message) -> std::optional<std::string> {
    note("answer_companion_request");
    // The answer is recorded before answer_error is returned, so a failed delivery can be examined
    // too.
    f->answers.emplace_back(r.id, ok, message);
    return f->answer_error;
  };

  s.poll_local_job = [f, note](ControllerApp& app) -> std::expected<LocalJobPoll, std::string> {
    note("poll_local_job");
    // The error comes first and is not used up: it repeats on each poll, and a scripted job_poll
    // waits behind it until the test clears the error.
    if (f->job_poll_error) return std::unexpected(*f->job_poll_error);
    if (!f->job_poll) return LocalJobPoll{};
    const LocalJobPoll p = *std::exchange(f->job_poll, std::nullopt);
    // The command is updated as part of the poll. With finished_now set and exit code 3, it
    // becomes finished with code 3; without a command only the poll result is returned.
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
    // The recorded name shows whether a snapshot was passed, not what it held.
    note(snapshot ? "poll_run_browser+snapshot" : "poll_run_browser");
    // Replies are handed out once; the next poll gets an empty list.
    return std::exchange(f->viewer_replies, {});
  };
  s.companion_local_job_snapshot = [f, note](const ControllerApp&,
                                             const std::filesystem::path&) -> std::optional<json::Value> {
    note("companion_local_job_snapshot");
    return f->job_snapshot;
  };
  // Only the reply is kept, in written_replies; this call leaves no name in calls.
  s.write_viewer_reply = [f](const CompanionSession&, const ViewerReply& r) { f->written_replies.push_back(r); };
  s.open_details_overlay = [note](ControllerApp& app) {
    note("open_details_overlay");
    app.overlay = overlay::CommandDetails{"details", std::nullopt, 0};
  };
  s.stop_local_job = [f, note](ControllerApp& app) -> std::optional<std::string> {
    note("stop_local_job");
    // A scripted error leaves the command's flags unchanged, as a failed stop would.
    if (f->stop_error) return f->stop_error;
    if (app.local_command) {
      // force_stop takes the old stop_requested before that is set, so the order of these two
      // lines matters. The first call gives force_stop false and stop_requested true; a second
      // call finds it true and forces the stop.
      app.local_command->force_stop = app.local_command->stop_requested;
      app.local_command->stop_requested = true;
    }
    return std::nullopt;
  };
  s.serve_companion_requests = [note](ControllerApp&) { note("serve_companion_requests"); };
  s.publish_companion_state = [note](ControllerApp&, bool force) {
    // Forced and ordinary publishing get different names, so a test can tell them apart.
    note(force ? "publish_companion_state+force" : "publish_companion_state");
  };
  s.finish_cds_operation = [note](ControllerApp&) { note("finish_cds_operation"); };
  s.start_cds_status_read = [note](ControllerApp& app) {
    note("start_cds_status_read");
    app.cds.read_for = std::make_pair(app.python, app.working_dir);
  };
  s.refresh_cds_settings = [note](ControllerApp& app) {
    note("refresh_cds_settings");
    app.cds.read_for = std::make_pair(app.python, app.working_dir);
  };
  s.start_catalog_query_thread = [note](ProductCatalog&) { note("start_catalog_query_thread"); };
  s.apply_source_availability = [note](DateCalendarState&) { note("apply_source_availability"); };
  s.poll_case_catalog_query = [note](CaseBrowserState&) { note("poll_case_catalog_query"); };
  s.find_plot_preset = [](const std::string& id) -> std::expected<PlotSettings, std::string> {
    // One preset is known, so both a successful lookup and the unknown-preset error can be reached
    // without preset files.
    if (id == "tornado") return PlotSettings{"Tornado", "sbcape,mlcape"};
    return std::unexpected("Unknown plot preset: " + id);
  };
  s.save_plot_settings = [f, note](const std::filesystem::path& config, const PlotSettings&,
                                   const std::optional<std::string>& expected) -> std::optional<std::string> {
    note(expected ? "save_plot_settings+expected" : "save_plot_settings");
    // The path is recorded even when save_plot_error makes the save fail, and nothing is written
    // to disk. Of the expected text only its presence is kept, in the name noted above.
    f->saved_sidecars.push_back(config);
    return f->save_plot_error;
  };
  return s;
}

}  // namespace tessor_tui::main::testing

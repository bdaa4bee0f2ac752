// The visual workspace's requests carried out on this computer.
#include "tessor_tui/main/serve/local_requests.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "json/value.hpp"
#include "tessor_tui/guide/command.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/serve/downscale_answers.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/targets/map_plan.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"

#include "background_work.hpp"

namespace tessor_tui::main {

namespace {

constexpr const char* kTargetChangedShort = "The execution target changed. Review again.";
constexpr const char* kReviewedHint =
    "Current saved map setup reviewed on the selected node. Enter starts only these reviewed inputs.";

ServedRequestOutcome refused(std::string message) { return ServedRequestOutcome{false, std::move(message), {}, {}}; }

std::optional<std::filesystem::path> current_job_folder(const ControllerApp& app) {
  if (!app.local_command) return std::nullopt;
  return app.local_command->job_dir;
}

// The job folder of a local command started since `before`, if any.
std::optional<std::filesystem::path> new_job_folder(const ControllerApp& app,
                                                    const std::optional<std::filesystem::path>& before) {
  const auto now = current_job_folder(app);
  if (!now || (before && *before == *now)) return std::nullopt;
  return now;
}

bool ends_in_toml(const std::string& name) {
  if (name.size() < 6) return false;  // at least one character before ".toml"
  std::string tail = name.substr(name.size() - 5);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".toml";
}

}  // namespace

ServedRequestOutcome serve_stop_job(ControllerApp& app, const CompanionRequest& request) {
  if (!app.local_command || !request.job_id || app.local_command->job_dir.native() != *request.job_id)
    return refused("That job is not the current TUI job.");
  const std::filesystem::path folder = app.local_command->job_dir;
  if (std::optional<std::string> error = app.services.stop_local_job(app))
    return ServedRequestOutcome{false, std::move(*error), folder, {}};
  return ServedRequestOutcome{true, stop_state_text(*app.local_command), folder, {}};
}

ServedRequestOutcome serve_launch_plan(ControllerApp& app, const CompanionRequest& request) {
  if (local_command_running(app)) return refused(kLocalJobRunning);
  if (node_target_active(app)) return refused("Select Local computer before launching a companion plan.");
  if (app.draft && app.draft->dirty()) return refused("Save the TUI draft before launching a plan.");
  if (!check_request_target(app, request.target)) return refused(kTargetChangedShort);
  const std::string plan_text = request.plan_path.value_or("");
  const std::filesystem::path plan_file(plan_text);
  // The plan is read once: with a binding the checked plan is the one
  // launched, without one it is read here.
  json::Value plan;
  if (request.plan_sha256 || request.config_sha256) {
    auto opened = open_map_plan(app, request, plan_text);
    if (!opened) return refused("The saved plan or configuration changed. Review again.");
    plan = std::move(*opened);
  } else {
    // Read as every other controller document: a link is followed, a FIFO
    // or a device is refused.
    auto read = json::read_json_document(plan_file, kMapPlanLimit);
    if (!read) return refused(std::move(read.error()));
    plan = std::move(*read);
    const json::Value* schema = plan.find("schema");
    if (schema == nullptr || schema->as_string() == nullptr || *schema->as_string() != kRunPlanSchema)
      return refused("Unsupported run-plan schema.");
  }
  const auto before = current_job_folder(app);
  start_local_command(app, "run-plan", {plan_text});
  const auto started = new_job_folder(app, before);
  if (!started) return refused(app.message);
  const json::Value* config = plan.find("config");
  const json::Value* path = config != nullptr ? config->find("path") : nullptr;
  std::optional<std::filesystem::path> checked;
  if (path != nullptr && path->as_string() != nullptr)
    checked = canonical_or_none(resolve_in_folder(plan_file, app.working_dir, *path->as_string()));
  if (checked) {
    app.memory_check_config = ConfigRef{*checked, false};
  } else {
    app.memory_check_config.reset();
  }
  return ServedRequestOutcome{true, "Run plan accepted.", started, {}};
}

ServedRequestOutcome serve_launch_downscale(ControllerApp& app, const CompanionRequest& request) {
  if (local_command_running(app)) return refused(kLocalJobRunning);
  if (node_target_active(app)) return refused("Select Local computer before downscaling a saved forecast.");
  if (!check_request_target(app, request.target)) return refused(kTargetChangedShort);
  if (!request.downscale) return refused("Downscale request members are missing.");
  const companion::DownscaleRequest& d = *request.downscale;
  const std::string products = d.render_products ? *d.render_products : product_selection_text(app);
  const guide::GuideState g = downscale_guide_from_request(d, app.working_dir, app.output_dir, products);
  auto command = guide::build_guide_command(g, app.working_dir, guide_catalog(app));
  if (!command) return refused(std::move(command.error()));
  const auto before = current_job_folder(app);
  start_local_command(app, "downscale", std::move(command->arguments));
  const auto started = new_job_folder(app, before);
  if (!started) return refused(app.message);
  json::Value paths = downscale_output_paths(d);
  ServedRequestOutcome out{true, d.plan_only ? "Downscale plan started." : "Downscale started.", started, {}};
  if (json::Value::Object* members = paths.as_object()) out.extra_detail = std::move(*members);
  return out;
}

ServedRequestOutcome serve_open_config(ControllerApp& app, const CompanionRequest& request) {
  if (app.draft && app.draft->dirty()) return refused("Save or Save As before opening another configuration.");
  const std::filesystem::path path(request.config_path.value_or(""));
  std::error_code ec;
  const std::string name = path.filename().string();
  if (!std::filesystem::is_regular_file(path, ec) || name == ".." || !ends_in_toml(name))
    return refused("Choose an existing TOML configuration.");
  const auto canonical = canonical_or_none(path);
  if (!canonical) return refused("Choose an existing TOML configuration.");
  open_configuration_file(app, canonical->string());
  if (app.draft && app.draft->path == *canonical) return ServedRequestOutcome{true, "Configuration opened.", {}, {}};
  return refused(app.message);
}

ServedRequestOutcome serve_reset_setup(ControllerApp& app, const CompanionRequest&) {
  const auto verb = app.node_worker.verb;
  if (app.node_worker.busy && verb &&
      (*verb == NodeRequestVerb::ReviewPlan ||
       ((*verb == NodeRequestVerb::Start || *verb == NodeRequestVerb::Resume) && app.node_worker.review_only)))
    app.setup_reset_pending = true;
  app.draft.reset();
  app.prepared_dir.clear();
  app.memory_refusal.reset();
  app.pending_creation.reset();
  app.pending_plot_preset.reset();
  app.suspended_guide.reset();
  app.suspended_case_browser.reset();
  app.paused_guides.clear();
  app.last_review_request.reset();
  app.pending_review.reset();
  app.current_map_review.reset();
  app.overlay.reset();
  app.overlay_stack.clear();
  if (app.node_notice.hint == kReviewedHint) target_picker_hint(app.node_notice, app.node_store);
  app.view = ControllerView::Home;
  app.selected_row = 0;
  app.click_targets.clear();
  return ServedRequestOutcome{true, kSetupResetAnswer, {}, {}};
}

}  // namespace tessor_tui::main

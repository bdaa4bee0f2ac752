// Applying the Nodes screen's results.
#include "tessor_tui/main/commands/node_results.hpp"

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "tessor_tui/main/commands/delegated_overlays.hpp"
#include "tessor_tui/main/commands/log_copies.hpp"
#include "tessor_tui/main/input/input.hpp"

namespace tessor_tui::main {

namespace {

// A failure shown on the status line and as the Nodes screen's error.
void show_node_failure(ControllerApp& app, const std::string& text) {
  app.message = text;
  app.services.node_status_hint(app, text);
}

// A text shown as the Nodes screen's hint and on the status line.
void show_node_hint(ControllerApp& app, std::string text) {
  app.node_notice.hint = std::move(text);
  // text has been moved from by now, so the message is copied from the hint.
  app.message = app.node_notice.hint;
}

// Without an id the target is a default ExecutionTarget; with one it is an SSH target built from
// the saved profile. Success shows the text the service returns, failure its error.
void select_target(ControllerApp& app, const std::optional<std::string>& id) {
  std::optional<ExecutionTarget> target = ExecutionTarget{};
  if (id) {
    const auto it = std::ranges::find(app.node_store.profiles, *id, &NodeProfile::id);
    // The id comes from the screen's result, and the profile may be gone from the store by the
    // time it is applied.
    if (it == app.node_store.profiles.end()) return show_node_failure(app, "The selected saved node no longer exists.");
    // The hash ties the target to the connection as saved now. Editing the connection changes the
    // JSON and so the hash, although the id stays the same.
    target =
        ExecutionTarget{ExecutionTarget::Kind::Ssh, it->id, base::sha256::hex(app.services.node_connection_json(*it))};
  }
  auto selected = app.services.select_execution_target(app, target);
  if (!selected) return show_node_failure(app, selected.error());
  show_node_hint(app, std::move(*selected));
}

void save_profile(ControllerApp& app, const NodeProfile& profile) {
  auto failed = app.services.store_node_profile(app, profile);
  // Activation is tried after a successful store. If it fails, the error is shown but the profile
  // stays saved.
  if (!failed) failed = app.services.set_active_node(app, profile.id);
  if (failed) return show_node_failure(app, *failed);
  target_picker_hint(app.node_notice, app.node_store);
  // Set after target_picker_hint, which works on the same notice, so that this confirmation is the
  // text that remains.
  app.node_notice.hint = "Node saved and selected. Connect checks its Tessor installation; Start reviews a new job.";
}

void remove_profile(ControllerApp& app, const std::string& id) {
  // A failure returns before the picker is refreshed, so no removal is announced that did not
  // happen.
  if (auto failed = app.services.remove_node_profile(app, id)) return show_node_failure(app, *failed);
  target_picker_hint(app.node_notice, app.node_store);
  show_node_hint(app, "Saved node removed. Remote jobs and files were not changed.");
}

void job_logs(ControllerApp& app, const std::string& job_id) {
  // A job that cannot be selected has no logs to ask for.
  if (auto refused = app.services.select_remote_job(app, job_id)) {
    return app.services.node_status_hint(app, *refused);
  }
  // Text and count are cleared together, and after the job was accepted: a refused job leaves the
  // earlier output in place, and an accepted one does not mix its log with another job's.
  app.node_store.retained_output.clear();
  app.node_store.retained_output_count = 0;
  app.services.start_node_request(app, NodeRequest(NodeRequestVerb::Logs, job_id, false));
}

}  // namespace

// Carries out what the Nodes screen asked for, whether by key or by mouse. The alternative is
// chosen at compile time, and a result type without a branch here would compile and do nothing, so
// a new one needs its own branch.
void apply_node_form_result(ControllerApp& app, NodesActionResult result) {
  std::visit(
      [&app]<typename R>(R& r) {
        if constexpr (std::is_same_v<R, nodes_result::Close>) {
          // The hint disappears with the screen. While a request is still under way it is copied
          // to the status line so that its progress text is not lost.
          if (app.node_worker.busy) app.message = app.node_notice.hint;
          app.overlay.reset();
        } else if constexpr (std::is_same_v<R, nodes_result::SelectTarget>) {
          select_target(app, r.id);
        } else if constexpr (std::is_same_v<R, nodes_result::SaveProfile>) {
          save_profile(app, r.profile);
        } else if constexpr (std::is_same_v<R, nodes_result::RemoveProfile>) {
          remove_profile(app, r.id);
        } else if constexpr (std::is_same_v<R, nodes_result::Request>) {
          app.services.start_node_request(app, std::move(r.request));
        } else if constexpr (std::is_same_v<R, nodes_result::JobLogs>) {
          job_logs(app, r.job_id);
        } else if constexpr (std::is_same_v<R, nodes_result::ReloadProfiles>) {
          // On failure the error is shown and the picker hint is not rebuilt.
          if (auto failed = app.services.reload_node_profiles(app)) {
            app.services.node_status_hint(app, *failed);
          } else {
            target_picker_hint(app.node_notice, app.node_store);
          }
        } else if constexpr (std::is_same_v<R, nodes_result::OpenPlots>) {
          open_plots_dialog(app);
        } else if constexpr (std::is_same_v<R, nodes_result::CopyJobLog>) {
          const std::string text = node_job_details_text(app);
          // The byte count shown is that of the text after control characters were stripped, which
          // is exactly what was copied.
          auto copied = app.services.copy_to_clipboard(text);
          show_node_hint(app, copied ? fmt::format("Copied node logs ({} bytes). Paste into another app.", text.size())
                                     : "Copy failed: " + copied.error() + ". O opens a plain-text log.");
        } else if constexpr (std::is_same_v<R, nodes_result::OpenJobLog>) {
          // open_log_in_notepad reports its failures as text too, so its answer is shown as it is.
          show_node_hint(app, open_log_in_notepad(node_job_details_text(app), app.output_dir));
        }
      },
      result);
  // The hook may be unset, hence the test. It runs after every result, including failures and
  // Close, because the helpers' early returns do not leave this function.
  if (app.services.refresh_nodes_screen) app.services.refresh_nodes_screen(app);
}

}  // namespace tessor_tui::main

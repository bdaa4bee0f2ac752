// The CDS key panel plugged into the controller's services.
#include "tessor_tui/cds_credentials/controller_services.hpp"

#include <memory>
#include <string>
#include <utility>

#include "tessor_tui/cds_credentials/cds_panel.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::cds_credentials {

namespace {

// Carries the panel's state into the controller's record: whether it works,
// its message, its status (absent while none has been read) and whether the
// key is being typed.
void publish(const CdsPanelState& panel, main::ControllerApp& app) {
  app.cds.busy = panel.worker.has_value();
  app.cds.status = panel.message;
  app.cds.typing = panel.input.editing;
  if (panel.context) app.cds.read_for = *panel.context;
  if (!panel.status) {
    app.cds.credential.reset();
    app.cds.key_present = false;
    return;
  }
  const CdsStatus& s = *panel.status;
  app.cds.credential = main::CdsCredential{s.path, s.source, s.url, s.configured, s.editable};
  app.cds.key_present = s.configured;
}

}  // namespace

void use_cds_credentials(main::ControllerServices& services) {
  auto panel = std::make_shared<CdsPanelState>();
  services.start_cds_status_read = [panel](main::ControllerApp& app) {
    term::wipe_input_text(panel->input);
    panel->input.editing = false;
    if (!panel->worker) start_cds_worker(*panel, app.python, app.working_dir, std::nullopt);
    publish(*panel, app);
  };
  services.refresh_cds_settings = [panel](main::ControllerApp& app) {
    refresh_cds_settings(*panel, app.python, app.working_dir);
    publish(*panel, app);
  };
  services.finish_cds_operation = [panel](main::ControllerApp& app) {
    if (!panel->worker) return;
    finish_cds_operation(*panel);
    if (!panel->worker) publish(*panel, app);
  };
  services.cds_panel_key = [panel](main::ControllerApp& app, const term::Key& key) {
    // Esc ends the typing; closing the panel is the dispatcher's.
    if (key.code == term::KeyCode::Esc) {
      panel->input.editing = false;
    } else {
      cds_panel_key(*panel, key, app.python, app.working_dir);
    }
    publish(*panel, app);
  };
  services.cds_panel_paste = [panel](main::ControllerApp& app, std::string_view text) {
    cds_panel_paste(*panel, text);
    publish(*panel, app);
  };
  services.cds_panel_lines = [panel](const main::ControllerApp&) { return cds_panel_lines(*panel); };
  services.cds_panel_actions = [panel](const main::ControllerApp&) { return cds_panel_actions(*panel); };
}

}  // namespace tessor_tui::cds_credentials

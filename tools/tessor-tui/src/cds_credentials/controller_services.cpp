// The CDS key panel plugged into the controller's services.
#include "tessor_tui/cds_credentials/controller_services.hpp"

#include <memory>
#include <string>
#include <utility>

#include "tessor_tui/cds_credentials/cds_panel.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::cds_credentials {

namespace {

// Carries the panel's message, and its status when it has one, into the
// controller's record.
void publish(const CdsPanelState& panel, main::ControllerApp& app) {
  app.cds.busy = panel.worker.has_value();
  app.cds.status = panel.message;
  if (!panel.status) return;
  const CdsStatus& s = *panel.status;
  app.cds.credential = main::CdsCredential{s.path, s.source, s.url, s.configured, s.editable};
  app.cds.key_present = s.configured;
}

}  // namespace

void use_cds_credentials(main::ControllerServices& services) {
  auto panel = std::make_shared<CdsPanelState>();
  services.start_cds_status_read = [panel](main::ControllerApp& app) {
    app.cds.read_for = std::make_pair(app.python, app.working_dir);
    if (panel->worker) return;
    start_cds_worker(*panel, app.python, app.working_dir, std::nullopt);
    publish(*panel, app);
  };
  services.save_cds_key = [panel](main::ControllerApp& app, const std::string& typed) {
    // The copy is taken over (and its storage wiped) by the secret; the
    // caller wipes the typed text.
    std::string copy = typed;
    save_cds_key(*panel, app.python, app.working_dir, SecretText(std::move(copy)));
    publish(*panel, app);
  };
  services.finish_cds_operation = [panel](main::ControllerApp& app) {
    if (!panel->worker) return;
    finish_cds_operation(*panel);
    if (!panel->worker) publish(*panel, app);
  };
}

}  // namespace tessor_tui::cds_credentials

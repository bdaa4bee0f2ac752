// The controller's CDS key services: the status read and the key save run
// the runtime's credential command on a worker, and each turn's look at it
// carries the outcome into the controller's CDS record (status line, key
// file, source, endpoint, whether a key is set and can be changed).
#pragma once

#include "tessor_tui/main/services/services.hpp"

namespace tessor_tui::cds_credentials {

// Installs the status read, the save and the per-turn step into `services`.
// The panel state they share lives with the installed functions.
void use_cds_credentials(main::ControllerServices& services);

}  // namespace tessor_tui::cds_credentials

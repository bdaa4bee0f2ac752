// The five requests of the visual workspace carried out on this computer
// when they do not go to a node: stopping the current job, launching a
// reviewed run plan, downscaling a saved forecast, opening a configuration
// and resetting the setup. Each handler checks in a fixed order, changes
// nothing before the refusing check and returns the outcome to answer.
#pragma once

#include "tessor_tui/main/serve/companion_requests.hpp"

namespace tessor_tui::main {

inline constexpr const char* kSetupResetAnswer =
    "Setup reset. Choose a mode or open a configuration. Saved files, the selected target and running jobs are "
    "preserved.";

ServedRequestOutcome serve_stop_job(ControllerApp& app, const CompanionRequest& request);
ServedRequestOutcome serve_launch_plan(ControllerApp& app, const CompanionRequest& request);
ServedRequestOutcome serve_launch_downscale(ControllerApp& app, const CompanionRequest& request);
ServedRequestOutcome serve_open_config(ControllerApp& app, const CompanionRequest& request);
ServedRequestOutcome serve_reset_setup(ControllerApp& app, const CompanionRequest& request);

}  // namespace tessor_tui::main

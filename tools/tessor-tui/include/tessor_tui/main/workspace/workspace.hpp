// Opening the visual workspace from the controller: the context document
// that describes the controller's setting, and the launch that hands it over.
#pragma once

#include "json/value.hpp"
#include "tessor_tui/companion/workspace.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// One object, keys in sorted order: available_targets, config_path,
// config_sha256, current_job_dir, cwd, experimental_features {local_da},
// geog_root, output_root, plot_preferences_path, prepared_root, python,
// render_products, target. Paths are written as text; a path that is not
// valid UTF-8 is written in its lossy display form. An unreadable
// configuration file gives a null digest.
json::Value controller_context_document(const ControllerApp& app, const PlotSettings& plots);

// Opens the visual workspace for the current setup: refuses an unsaved
// draft, asks the plot settings in force, hands the context document to the
// workspace launch (the controller's control session is opened on first
// need and kept in `companion_session`), sets the status line to the
// launch's text and publishes the workspace status.
void open_visual_workspace(ControllerApp& app, const companion::RuntimeCheckLimits& limits = {});

}  // namespace tessor_tui::main

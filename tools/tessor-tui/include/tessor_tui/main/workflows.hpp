// Opening the editors that new work starts from: the setup guide (with the
// runtime's default initial-condition source), the twelve forecast modes'
// actions, the case catalog browser, the initial-state editor and the fit of
// a refused configuration to this computer's GPU.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tessor_tui/main/app.hpp"
#include "tessor_tui/main/task_mode.hpp"
#include "tessor_tui/scenario/editor.hpp"
#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::main {

// One of the twelve built-in forecast modes.
using ModeEntry = TaskMode;

// The actions of a mode entry: 0 new guided forecast, 1 open a
// configuration, 2 Plots with the mode's preset, 3 plot history, 4 downscale,
// 5 storm tracking in Domains, 6 initial-state controls.
enum class ModeAction : std::uint8_t {
  NewForecast = 0,
  OpenConfiguration = 1,
  Plots = 2,
  PlotHistory = 3,
  Downscale = 4,
  Tracking = 5,
  InitialState = 6,
};

// How long the default-source probe may run before its process group is
// killed and the questions' own default stays.
inline constexpr std::chrono::milliseconds kDefaultSourceLimit{5000};

// The runtime's default initial-condition source: `python -c "from
// nimbra.domain_interactive import DEFAULT_SOURCE; print(DEFAULT_SOURCE)"`
// run in `working_dir`. Its output (invalid UTF-8 replaced, trimmed) when it
// exits with 0 and prints one non-empty word; nothing on any failure, a
// second word, or when it outlives `limit` (then its whole group is killed).
std::optional<std::string> probe_default_source(const std::filesystem::path& python,
                                                const std::filesystem::path& working_dir,
                                                std::chrono::milliseconds limit = kDefaultSourceLimit);

// Starts (true) or resumes (false) the setup guide of a workflow for the
// task named by the two keys; refuses (false) while a node is the target or
// the draft has unsaved changes. Workflow 0 asks the runtime for its
// default source (answer 7).
bool open_setup_guide(ControllerApp& app, int workflow, std::optional<std::string> first_key,
                      std::optional<std::string> second_key);

// Runs one action of the mode entry at `index`; an index above 11 does nothing.
void run_mode_entry(ControllerApp& app, std::size_t index, ModeAction action);

// The case catalog browser on a catalog file, or the kept (else a new
// default) browser without one.
void open_case_browser(ControllerApp& app, std::optional<std::filesystem::path> catalog);

// Key I: the initial-state editor on the draft's text.
void open_initial_state_editor(ControllerApp& app);

// Carries out what the initial-state editor made of one event, given the
// draft text it was opened on.
void apply_scenario_edits(ControllerApp& app, ScenarioEditorState editor, std::string opened_on,
                          scenario::ScenarioOutcome outcome);

// Ctrl+F after a memory refusal: a setup guide that fits a new copy of the
// refused configuration to this computer's GPU.
void fit_configuration_to_gpu(ControllerApp& app);

// A finite float as its shortest round-trip decimal without an exponent (no
// fraction part when whole), an integer in decimal; nothing for other values.
std::optional<std::string> toml_number_text(const toml::Value& value);

// Opens `Domains` at row 0 with the selection hint.
void open_domains(ControllerApp& app);

// Opens the Plots dialog for the open configuration or the active node.
void open_plots_dialog(ControllerApp& app);

}  // namespace tessor_tui::main

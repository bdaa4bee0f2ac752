// Opening the editors that new work starts from: the setup guide (with the
// runtime's default initial-condition source), the twelve forecast modes'
// actions, the case catalog browser, the initial-state editor and the fit of
// a refused configuration to this computer's GPU. open_setup_guide,
// open_case_browser, open_initial_state_editor and fit_configuration_to_gpu
// are declared with the other key operations.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tessor_tui/guide/guide.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/lists/checked_list.hpp"
#include "tessor_tui/main/modes/task_mode.hpp"
#include "tessor_tui/scenario/editor.hpp"
#include "tessor_tui/term/event.hpp"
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

// Runs one action of the mode entry at `index`; an index above 11 does nothing.
void run_mode_entry(ControllerApp& app, std::size_t index, ModeAction action);

// Carries out what the initial-state editor made of one event, given the
// draft text it was opened on.
void apply_scenario_edits(ControllerApp& app, ScenarioEditorState editor, std::string opened_on,
                          scenario::ScenarioOutcome outcome);

// What the guide's prefill and command builder need of the plot presets.
// The key under which a guide's answers are kept for the session: its start
// and its task mode and research configuration ids.
RetainedSetupKey retained_setup_key(const SetupGuide& guide);

guide::GuideCatalog guide_catalog(const ControllerApp& app);

// Up/Down (1), PageUp/PageDown (8) and Home on a 16-bit review scroll,
// saturating at both ends; false for any other key.
bool scroll_review(std::uint16_t& scroll, term::KeyCode code);

// A finite float as its shortest round-trip decimal without an exponent (no
// fraction part when whole), an integer in decimal; nothing for other values.
std::optional<std::string> toml_number_text(const toml::Value& value);

}  // namespace tessor_tui::main

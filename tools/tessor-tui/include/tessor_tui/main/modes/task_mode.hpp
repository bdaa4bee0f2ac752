// The twelve built-in forecast task modes and their lookup by id or index.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tessor_tui::main {

// One built-in task mode: constant texts that give a new forecast its title,
// plot preset, nest layout and run length.
struct TaskMode {
  std::string_view id;
  std::string_view title;
  std::string_view tagline;
  std::string_view keywords;
  std::string_view plot_preset;
  std::string_view nest_ratios;  // "3,3", "3" or empty (no nest)
  std::string_view run_hours;
  std::string_view summary;
  std::string_view guidance;
  std::string_view caution;
  bool downscale = false;
  bool hypothetical_scenario = false;
};

inline constexpr std::size_t kTaskModeCount = 12;

// The table in its fixed order; the position is the mode's index.
std::span<const TaskMode, kTaskModeCount> task_modes();

// Exact, case-sensitive lookup of the whole id; nothing for any other text.
const TaskMode* research_family_descriptor(std::string_view id);

// The mode at an index, or nothing above 11.
const TaskMode* task_mode_at(std::size_t index);

}  // namespace tessor_tui::main

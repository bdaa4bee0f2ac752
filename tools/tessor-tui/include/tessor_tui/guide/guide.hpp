// The setup guide: its records, the ten starting points with their question
// tables, default file names and the guided walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace tessor_tui::guide {

// The starting points, in their fixed order.
enum class GuideStart : std::uint8_t {
  NewForecast = 0,
  Research = 1,
  FitStarter = 2,
  DomainTiles = 3,
  WrfInputs = 4,
  DuvMetEm = 5,
  Checkpoint = 6,
  PreparedBundle = 7,
  Downscale = 8,
  PlotHistory = 9,
};
inline constexpr std::size_t kGuideStartCount = 10;

// One question. `option` is a runtime option ("--name"), empty for a
// positional argument, or a guide name beginning with "@".
struct GuideQuestion {
  std::string answer;
  std::string_view label;
  std::string_view option;
  std::string_view help;
  bool required = false;
};

struct GuideState {
  std::vector<GuideQuestion> questions;
  std::optional<std::string> child_config_sha256;
  std::optional<std::string> task_mode;
  std::optional<std::string> research_configuration;
  std::size_t current = 0;
  bool all_settings = false;
  GuideStart start = GuideStart::NewForecast;
};

// What the guide needs of the research catalogue and the plot presets.
struct GuideCatalog {
  // The research configuration object with that "id", or nothing.
  std::function<std::optional<json::Value>(std::string_view id)> find_research_configuration;
  // The research family id a configuration belongs to, or nothing.
  std::function<std::optional<std::string>(const json::Value& configuration)> research_leaf_for_configuration;
  // The products text (joined with ",") of a plot preset, or nothing for an unknown id.
  std::function<std::optional<std::string>(std::string_view preset_id)> find_plot_preset_products;
};

// The two questions every start shares: "@advanced" (answer "off") and
// "@extra" (empty answer).
GuideQuestion advanced_question();
GuideQuestion extra_question();

// Trimmed of surrounding white space.
std::string trimmed(std::string_view text);

// The label, subcommand and whether the start walks an essential order.
std::string_view guide_start_table_label(GuideStart start);
std::string_view guide_subcommand(GuideStart start);
bool is_essential_start(GuideStart start);

// A new guide with the start's questions and defaults; "@advanced" closes
// every start except start 3.
GuideState guide_questions(GuideStart start, const std::filesystem::path& working_folder,
                           const std::filesystem::path& output_folder);

// The path itself, or a sibling "stem-N.ext" when the stem is taken by any
// entry of the folder (case-insensitive, companion extensions included).
std::filesystem::path next_free_file_name(const std::filesystem::path& path);

// Path as text; invalid UTF-8 bytes become U+FFFD.
std::string path_text(const std::filesystem::path& path);

std::string guide_start_label(const GuideState& guide, const GuideCatalog& catalog);
std::string guide_step_counter(const GuideState& guide);
bool guide_next_question(GuideState& guide);
void guide_previous_question(GuideState& guide);
void sync_guide_answers(GuideState& guide);
bool is_date_question(const GuideState& guide);
// Every setting stays visible and editable (the guide's Ctrl+A): the
// counter reads "Edit setting" and Next no longer moves.
void guide_reveal_all_settings(GuideState& guide);

}  // namespace tessor_tui::guide

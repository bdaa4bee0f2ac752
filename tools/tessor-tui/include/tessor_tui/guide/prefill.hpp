// Answers a research configuration or a task mode fills into a setup guide,
// the hint under some questions and the source calendar's query arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/guide/guide.hpp"
#include "tessor_tui/main/modes/task_mode.hpp"

namespace tessor_tui::guide {

void guide_research_recommendation(GuideState& guide, const json::Value& configuration,
                                   const std::filesystem::path& working_folder, const GuideCatalog& catalog);

void apply_task_mode_to_guide(GuideState& guide, const main::TaskMode& mode,
                              const std::filesystem::path& working_folder, const GuideCatalog& catalog);

std::optional<std::string> guide_question_hint(const GuideState& guide);

std::vector<std::string> guide_source_query_arguments(const GuideState& guide);

}  // namespace tessor_tui::guide

// What a research configuration means to the operator: its method label,
// its family, its start action, the labels of its diagnostics, the text of a
// grid ladder and the full detail text with the grid every hardware class
// would request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/research/documents.hpp"

namespace tessor_tui::research {

// The actions the research browser asks for, numbered as the dispatcher
// and the family actions number them.
enum class ResearchAction : std::uint8_t {
  SetUp = 0,
  OpenScenario = 1,
  PlotSet = 2,
  PlotHistory = 3,
  Downscale = 4,
  Tracking = 5,
  InitialState = 6,
};

// The text elements of a list member of a configuration ("diagnostics",
// "citation_ids", ...), in order, as views into it; other elements are
// skipped. Empty when the member is missing or holds no list.
std::vector<std::string_view> research_config_list(const json::Value& configuration, std::string_view member);

// "Focused nested forecast", "Regional coverage", "Feature-following nest",
// "Archived-parent downscale", "Controlled initial-state experiment", or
// "Research configuration" for any other, missing or mistyped `method`.
std::string research_method_label(const json::Value& configuration);

// The `family_id` of the submode of the configuration's leaf ("" when it is
// not a string), or none when the leaf or its submode is not found.
std::optional<std::string> research_family_for_configuration(const ResearchDocuments& docs,
                                                             const json::Value& configuration);

// Downscale for an archived downscale; SetUp unless the configuration
// requires existing state; SetUp for a controlled scenario; else
// OpenScenario.
ResearchAction research_start_action(const json::Value& configuration);

// The label shown for a plot product id of a configuration's diagnostics.
std::string research_diagnostic_label(std::string_view product);

// "12 → 4 → 1.33": the root spacing (default 12) and each nest's spacing
// to two decimals without trailing zeros.
std::string research_ladder_text(const json::Value& ladder);

// The detail text: sections separated by an empty line.
std::string research_configuration_details(const ResearchDocuments& docs, const json::Value& configuration);

}  // namespace tessor_tui::research

// The research documents compiled into the controller: the research
// workspace catalogue ("tessor-research-workspaces-v1") and the hardware
// profiles ("tessor.research.hardware-profiles.v1"). Each view holds the
// exact bytes of its JSON file and lives for the whole process.
#pragma once

#include <string_view>

namespace tessor_tui::research {

// The research workspace catalogue, UTF-8 JSON ending in a line feed.
std::string_view embedded_research_catalogue();

// The hardware profile document, UTF-8 JSON ending in a line feed.
std::string_view embedded_hardware_profiles();

}  // namespace tessor_tui::research

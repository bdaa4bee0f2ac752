// Whether a saved command only queries the runtime instead of running a
// forecast.
#pragma once

#include <span>
#include <string>

namespace tessor_tui::main {

// True when any argument is exactly "--help", "--dry-run", "--resolve",
// "--estimate" or "--physics-profiles".
bool is_query_command(std::span<const std::string> arguments) noexcept;

}  // namespace tessor_tui::main

// Opening a saved map plan ("nimbra.run-plan.v1") for a node review or
// launch: proving that the plan and the configuration it names are still
// the reviewed ones and that this configuration is the open, saved draft.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

inline constexpr std::string_view kRunPlanSchema = "nimbra.run-plan.v1";
// The largest plan file read.
inline constexpr std::uint64_t kMapPlanLimit = 4'194'304;

// "Cannot open the saved map configuration: {error text}".
std::string map_plan_open_error(std::string_view error_text);

// The plan object with plan_path and config_path (canonical) and
// plan_sha256 and config_sha256 (of the exact bytes read, once each) set,
// or the first refusal. `request` carries the expected digests; an absent
// one never matches. Reads files only; changes nothing.
std::expected<json::Value, std::string> open_map_plan(const ControllerApp& app, const CompanionRequest& request,
                                                      std::string_view plan_path);

}  // namespace tessor_tui::main

// The identity list of the saved SSH nodes: what a node target is known by
// outside the controller.
#pragma once

#include <vector>

#include "json/value.hpp"
#include "tessor_tui/remote/node_profile.hpp"

namespace tessor_tui::main {

// One object per profile, in order: connection_sha256, kind "ssh", name,
// node_id.
std::vector<json::Value> node_identity_list(const std::vector<remote::NodeProfile>& profiles);

}  // namespace tessor_tui::main

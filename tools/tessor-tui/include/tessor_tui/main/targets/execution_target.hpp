// The selected execution target: the JSON document that describes it (with
// the node's last measured hardware and its eight capabilities), selecting
// another target, the check that a request still names the selected one,
// the check of a remote review's local inputs, and small path helpers shared
// by the companion request handling.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// The eight capability names of a node, in sorted order.
inline constexpr std::string_view kNodeCapabilities[] = {
    "artifact_index_v1",          "artifact_sequence_v1", "artifact_sync_v1", "processed_frame_v2",
    "processed_member_stream_v2", "review_plan_v1",       "stage_plan_v1",    "start_plan_v1",
};

inline constexpr std::string_view kTargetChanged =
    "The execution target changed or its SSH binding is missing. Select the intended target and review again.";

// SHA-256 text of the profile's connection JSON.
std::string node_connection_sha256(const ControllerApp& app, const NodeProfile& profile);

// {"kind": "local", "name": "Local computer"} without an active saved node;
// otherwise kind "ssh" with node_id, name, connection_sha256, workspace,
// remote_geog_root (null when empty), hardware (from the stored probe reply,
// or null) and the eight capabilities (true only for a JSON true in the
// reply's top-level "capabilities" object). Never fails.
json::Value execution_target_document(const ControllerApp& app);

// Whether the target document grants a capability.
bool target_has_capability(const json::Value& target_document, std::string_view capability);

// Makes `target` (Local, or Ssh with node id and connection digest) the
// selected one and starts connecting to a node: Ok with the text to show,
// or the refusal.
std::expected<std::string, std::string> select_execution_target(ControllerApp& app, const ExecutionTarget& target);

// Whether a request's target (absent counts as local) still names the
// selected target: the selected node's profile (a copy), none for the local
// computer, or the target-changed refusal.
std::expected<std::optional<NodeProfile>, std::string> check_request_target(
    const ControllerApp& app, const std::optional<ExecutionTarget>& target);

// Checks the local inputs a remote review pinned in its "source_inputs"
// object (1 to 22 members, absolute path -> SHA-256): each file must still
// be a regular file (not a link) of at most 65,536 bytes whose digest equals
// the pinned text (lower case).
std::expected<void, std::string> verify_review_inputs(const json::Value& review);

// An absolute path unchanged; otherwise joined to the folder of `base_file`,
// or to `fallback` when the base file has no folder.
std::filesystem::path resolve_in_folder(const std::filesystem::path& base_file, const std::filesystem::path& fallback,
                                        const std::filesystem::path& path);

// The canonical absolute path (links and ".." resolved), or none.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path);

// The product list of the plot settings in force, "all" when they cannot be
// resolved.
std::string product_selection_text(const ControllerApp& app);

}  // namespace tessor_tui::main

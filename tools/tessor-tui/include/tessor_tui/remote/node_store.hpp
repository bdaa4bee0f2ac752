// The saved nodes: nodes.json (schema "nimbra.tui.nodes.v1", at most
// 1 MiB), where it lives, how it is read and validated, the optimistic save
// that refuses when another program changed the file, and the operations
// of the node screens with their rollback on a failed save. Also the
// controller's node state: the store, the one request slot and the session.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/remote/node_profile.hpp"
#include "tessor_tui/remote/node_request.hpp"

namespace tessor_tui::remote {

inline constexpr std::string_view kNodeStoreSchema = "nimbra.tui.nodes.v1";
inline constexpr std::size_t kNodeStoreBytes = 1048576;
inline constexpr std::string_view kNodeStoreChangedOutside =
    "Node preferences changed outside this window. Reload Nodes before saving.";
inline constexpr std::string_view kNodeStoreNoHome =
    "Tessor cannot locate your user configuration folder. Set HOME (Linux) or APPDATA (Windows); no node profiles "
    "were loaded from this folder.";

struct NodeStore {
  std::vector<NodeProfile> nodes;  // file order, unique ids
  std::vector<std::string> legacy_imports;
  std::optional<std::string> active;  // the active node's id; none: this computer
  // The exact file content as last read or written; none when the file did
  // not exist when it was read.
  std::optional<std::string> loaded_bytes;

  friend bool operator==(const NodeStore&, const NodeStore&) = default;
};

// The controller's node state, held for the whole run.
struct NodeState {
  NodeStore store;
  std::filesystem::path path;              // fixed at start-up
  std::optional<std::string> load_notice;  // why the store was not loaded
  std::optional<PendingNodeRequest> pending;
  NodeSession session;
};

// Where the store lives: $XDG_CONFIG_HOME when absolute, else $HOME/.config,
// then "Tessor/nodes.json"; opened with open_node_store. Without either, an
// empty store at WORKING/.tessor-nodes.json with the no-home notice.
struct NodeStoreEnvironment {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
};
NodeStoreEnvironment node_store_environment();
NodeState node_store_path(const std::filesystem::path& working_folder, const NodeStoreEnvironment& env);
inline NodeState node_store_path(const std::filesystem::path& working_folder) {
  return node_store_path(working_folder, node_store_environment());
}

// The store of that file, or an empty store bound to it whose notice says
// why reading failed.
NodeState open_node_store(const std::filesystem::path& path);

std::expected<NodeStore, std::string> read_node_store(const std::filesystem::path& path);
std::expected<NodeProfile, std::string> parse_node_profile(const json::Value& value);
json::Value node_profile_json(const NodeProfile& profile);
// The whole store document as written: two-space indent, sorted members,
// one final line feed.
std::string node_store_text(const NodeStore& store);

// Saves only while the file still holds `loaded_bytes`; on success
// `loaded_bytes` becomes the written text.
std::expected<void, std::string> save_node_profiles(NodeStore& store, const std::filesystem::path& path);

std::expected<void, std::string> reload_node_profiles(NodeState& state);
std::expected<void, std::string> set_active_node(NodeState& state, std::optional<std::string> id);
std::expected<void, std::string> edit_node_profile(NodeState& state, const NodeProfile& profile);
std::optional<std::string> remove_node_profile(NodeState& state, std::string_view node_id);
std::optional<std::string> select_remote_job(NodeState& state, std::string_view job_id);

// The first profile whose id equals `active`; none when no node is active
// or the id names no profile.
const NodeProfile* active_node_profile(const NodeStore& store) noexcept;
NodeProfile* active_node_profile(NodeStore& store) noexcept;

}  // namespace tessor_tui::remote

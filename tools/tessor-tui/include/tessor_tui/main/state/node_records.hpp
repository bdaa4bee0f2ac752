// The saved nodes as the controller state holds them: the node profiles, the
// active one and what the controller last heard of it. Apart from the other
// records, so that list rows and panels can name them without the rest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace tessor_tui::main {

// A saved node's sixteen fields: how to reach it (host, port, identity and
// SSH configuration), which runtime and folders it uses, and the job and
// plot selection last chosen for it. host, python, workspace, port,
// identity and ssh_config make its connection identity.
struct NodeProfile {
  std::string id;
  std::string name;
  std::string host;
  std::string python;
  std::string workspace;
  std::string config;
  std::string output;
  std::string geography;
  std::string port;
  std::string identity;
  std::string ssh_config;
  std::string prepared;
  std::string duv_namelist;
  std::optional<std::string> last_job;
  std::optional<std::string> plot_label;
  std::optional<std::string> plot_products;  // the product text as saved, unchecked
};

// The saved nodes and what the controller last heard of the active one.
struct NodeStore {
  std::vector<NodeProfile> profiles;
  std::optional<std::string> active_id;
  std::filesystem::path store_path;
  // The store file could not be read; the store is empty then.
  std::optional<std::string> load_error;
  // The last connection error of the active node.
  std::optional<std::string> connection_error;
  std::optional<json::Value> last_probe;
  // The selected job's last status reply.
  std::optional<json::Value> last_status;
  // The node output kept of the selected job (at most 128 KiB) and the count
  // of bytes received beside it; both cleared before a logs request.
  std::string retained_output;
  std::uint64_t retained_output_count = 0;
};

// The active saved profile: the active id names one of the profiles.
const NodeProfile* active_node_profile(const NodeStore& store) noexcept;

}  // namespace tessor_tui::main

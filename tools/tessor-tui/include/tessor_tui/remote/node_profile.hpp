// The saved SSH node record: its sixteen fields, the fresh profile the node
// form opens with, the twelve form fields, the connection identity that
// tells whether a profile still reaches the same node, and the one check
// every profile passes before it is saved, loaded or launched on.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessor_tui::remote {

struct NodeProfile {
  std::string id;  // 1 to 128 ASCII letters, digits, "_" or "-"; never edited
  std::string name;
  std::string host;  // SSH alias or user@host
  std::string python;
  std::string workspace;
  std::string config;
  std::string output;  // empty: the workspace
  std::string geography;
  std::string port;          // decimal text, may be empty
  std::string identity;      // key file on this computer, empty: none
  std::string ssh_config;    // SSH configuration on this computer, empty: none
  std::string prepared;      // empty: none
  std::string duv_namelist;  // empty: none
  std::optional<std::string> last_job;
  std::optional<std::string> plot_label;
  std::optional<std::string> plot_products;

  friend bool operator==(const NodeProfile&, const NodeProfile&) = default;
};

// One field of the node form: its label and the shorter label the path
// messages use (empty for the port, which has no path message).
struct NodeFormField {
  std::string_view label;
  std::string_view short_label;
};

inline constexpr std::size_t kNodeFormFieldCount = 12;
inline constexpr std::array<NodeFormField, kNodeFormFieldCount> kNodeFormFields = {{
    {"Name", "Name"},
    {"SSH host", "SSH host"},
    {"Python on node", "Python on node"},
    {"Node workspace", "Node workspace"},
    {"Remote configuration", "Remote configuration"},
    {"Remote output folder", "Remote output folder"},
    {"Remote geography folder", "Remote geography folder"},
    {"SSH port (optional)", ""},
    {"Identity file on this computer (optional)", "Identity file on this computer"},
    {"SSH config on this computer (optional)", "SSH config on this computer"},
    {"Prepared folder on node (optional)", "Prepared folder on node"},
    {"DUV namelist on node (optional)", "DUV namelist on node"},
}};

// The form field of that index (0 name ... 11 duv_namelist); none above 11.
const std::string* node_form_field(const NodeProfile& profile, std::size_t index) noexcept;
std::string* node_form_field(NodeProfile& profile, std::size_t index) noexcept;

// A profile id: 1 to 128 ASCII letters, digits, "_" or "-".
bool valid_node_id(std::string_view id) noexcept;

// "{nanoseconds since 1970 of the system clock, 0 before}-{pid}".
std::string new_local_token();

// The profile a new node's form opens with: a fresh token as id, name
// "Linux node", python "/usr/bin/python3", everything else empty or absent.
NodeProfile new_node_profile();

// Replaces a form field; an index above 11 changes nothing. A change of the
// connection text makes `last_job` absent.
void set_node_form_field(NodeProfile& profile, std::size_t index, std::string text);

// The compact JSON array of host, python, workspace, port, identity and
// ssh_config (standard escaping, non-ASCII written as itself).
std::string node_connection_json(const NodeProfile& profile);

// SHA-256 of the connection text as 64 lower-case hex digits.
std::string node_connection_sha256(const NodeProfile& profile);

// The output folder, or the workspace when it is empty.
std::string node_output_root(const NodeProfile& profile);

// The Linux path rule: not empty, begins with "/", no "\\", no segment
// exactly "..". Fails with "{label} must be an absolute Linux path, such as
// /srv/weather.".
std::expected<void, std::string> check_remote_path(std::string_view text, std::string_view label);

// An absolute path on this computer: on Linux, one that begins with "/".
bool is_local_absolute_path(std::string_view text) noexcept;

// The checks every profile passes before it is saved, loaded or used; the
// launch flag adds the remote configuration and the optional remote paths.
// The message of the first failing check.
std::expected<void, std::string> validate_node_form(const NodeProfile& profile, bool launch);

// Removes every profile whose id equals `id` byte for byte, keeping order.
void remove_profiles_with_id(std::vector<NodeProfile>& profiles, std::string_view id);

}  // namespace tessor_tui::remote

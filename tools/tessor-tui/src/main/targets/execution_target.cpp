// The execution target document, target selection and the review input check.
#include "tessor_tui/main/targets/execution_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "tessor_tui/main/checks/id_checks.hpp"

namespace tessor_tui::main {

namespace {

// Turns the active node profile and the node's last reply into a JSON target document, and uses a
// SHA-256 of the profile's connection JSON to tell whether a target chosen earlier still means the
// same connection. check_request_target compares a request with the active node,
// select_execution_target switches nodes, drops reviews and starts a probe, and
// verify_review_inputs hashes again the local files that a review pinned. They share
// ControllerApp: node_store holds the profiles, the last probe and the connection error, and
// services holds the callbacks that do the outside work. Refusals come back as message strings
// inside std::expected.
constexpr std::uint64_t kReviewInputLimit = 65'536;
constexpr std::size_t kReviewInputsMost = 22;

// The hardware the node last measured, or null.
json::Value probe_hardware(const std::optional<json::Value>& reply) {
  if (!reply || reply->as_object() == nullptr) return {};
  const json::Value* probe = reply->find("probe");
  if (probe == nullptr || probe->as_object() == nullptr) return {};
  const json::Value* measured = probe->find("measured_unix_ms");
  const json::Value* devices = probe->find("devices");
  // A timestamp that is not an unsigned integer, or devices that are not an array, makes the whole
  // result null, so a reader never gets half a measurement.
  if (measured == nullptr || measured->kind() != json::Value::Kind::U64 || devices == nullptr ||
      devices->as_array() == nullptr)
    return {};
  json::Value::Object hardware;
  hardware["measured_unix_ms"] = *measured;
  hardware["devices"] = *devices;
  // These two may be missing from the probe; they then become null and do not hold back the rest.
  hardware["sizing"] = probe->at_or_null("sizing");
  hardware["host_memory"] = probe->at_or_null("host_memory");
  return json::Value(std::move(hardware));
}

// Walks the fixed kNodeCapabilities list and not the reply's own keys, so every known name gets an
// entry and extra names in the reply are dropped. Only a JSON true grants a capability: no reply,
// a missing name or a value such as 1 or "true" gives false.
json::Value probe_capabilities(const std::optional<json::Value>& reply) {
  const json::Value* granted = reply ? reply->find("capabilities") : nullptr;
  json::Value::Object out;
  for (std::string_view name : kNodeCapabilities) {
    const json::Value* value = granted != nullptr ? granted->find(name) : nullptr;
    out[std::string(name)] = value != nullptr && value->as_bool() != nullptr && *value->as_bool();
  }
  return json::Value(std::move(out));
}

// The result points into the store's profiles, so it must not be kept across a change to them. It
// is null when no profile has the id.
const NodeProfile* saved_profile(const ControllerApp& app, std::string_view id) {
  for (const NodeProfile& profile : app.node_store.profiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

// Whether a regular file (never a link) of at most 65,536 bytes still has
// the pinned digest.
bool review_input_unchanged(const std::string& path, const std::string& pinned) {
  if (path.empty() || path.front() != '/') return false;
  struct stat st {};
  // lstat describes the path itself, so a symbolic link fails the regular-file test here, and a
  // device or FIFO is turned down before it is opened.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = -1;
  do {
    // The path can change after lstat: O_NOFOLLOW refuses a link put there since, and O_NONBLOCK
    // keeps the open from waiting on a FIFO. An open interrupted by a signal is tried again.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const base::fs::Fd owned(fd);
  // Asks about the file that was really opened, which may not be the one lstat saw.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string bytes;
  char buffer[16384];
  // Reading goes on at exactly 65,536 bytes, because only another read can tell a file that ends
  // there, which passes, from a longer one, which fails below. With 16,384 bytes a read, at most
  // 81,920 are ever held.
  while (bytes.size() <= kReviewInputLimit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kReviewInputLimit) return false;
  return base::sha256::hex(bytes) == pinned;
}

}  // namespace

std::string node_connection_sha256(const ControllerApp& app, const NodeProfile& profile) {
  return base::sha256::hex(app.services.node_connection_json(profile));
}

json::Value execution_target_document(const ControllerApp& app) {
  const NodeProfile* active = active_node_profile(app.node_store);
  json::Value::Object doc;
  if (active == nullptr) {
    doc["kind"] = "local";
    doc["name"] = "Local computer";
    return json::Value(std::move(doc));
  }
  doc["kind"] = "ssh";
  doc["node_id"] = active->id;
  doc["name"] = active->name;
  doc["connection_sha256"] = node_connection_sha256(app, *active);
  doc["workspace"] = active->workspace;
  // An unset geography becomes null, which a reader can tell from a path.
  doc["remote_geog_root"] = active->geography.empty() ? json::Value() : json::Value(active->geography);
  doc["hardware"] = probe_hardware(app.node_store.last_probe);
  doc["capabilities"] = probe_capabilities(app.node_store.last_probe);
  return json::Value(std::move(doc));
}

// The local document has no "capabilities" member, so every capability is false for the local
// computer.
bool target_has_capability(const json::Value& target_document, std::string_view capability) {
  const json::Value* granted = target_document.find("capabilities");
  const json::Value* value = granted != nullptr ? granted->find(capability) : nullptr;
  return value != nullptr && value->as_bool() != nullptr && *value->as_bool();
}

// Success has two forms: a copy of the active profile means that node, an empty optional means the
// local computer. A request without a target counts as local, so it passes when no node is active
// and gets kTargetChanged when one is. An ssh target must match both the id and the connection
// digest; editing the active node's connection therefore turns down requests made before the edit.
std::expected<std::optional<NodeProfile>, std::string> check_request_target(
    const ControllerApp& app, const std::optional<ExecutionTarget>& target) {
  const bool ssh = target && target->kind == ExecutionTarget::Kind::Ssh;
  if (const NodeProfile* active = active_node_profile(app.node_store)) {
    if (ssh && target->node_id == active->id && target->connection_sha256 == node_connection_sha256(app, *active))
      return std::optional<NodeProfile>(*active);
    return std::unexpected(std::string(kTargetChanged));
  }
  if (!ssh) return std::optional<NodeProfile>{};
  return std::unexpected(std::string(kTargetChanged));
}

std::expected<std::string, std::string> select_execution_target(ControllerApp& app, const ExecutionTarget& target) {
  const bool ssh = target.kind == ExecutionTarget::Kind::Ssh;
  if (ssh) {
    const NodeProfile* profile = saved_profile(app, target.node_id);
    if (profile == nullptr)
      return std::unexpected(std::string("That saved node no longer exists. Refresh the targets."));
    if (node_connection_sha256(app, *profile) != target.connection_sha256)
      return std::unexpected(std::string("That node connection changed. Refresh the targets before selecting it."));
    // The profile is validated before anything is changed, so a refusal leaves the earlier
    // selection and its reviews in place.
    if (std::optional<std::string> refusal = app.services.validate_node_form(*profile))
      return std::unexpected(std::move(*refusal));
  }
  // Choosing the active node again while its probe runs only repeats the message; going on would
  // drop the reviews and ask for a second probe.
  if (app.node_worker.busy && app.node_worker.verb == NodeRequestVerb::Probe &&
      check_request_target(app, target).has_value())
    return std::string("Connecting to the selected node\u2026");
  const std::optional<std::string> id = ssh ? std::optional<std::string>(target.node_id) : std::nullopt;
  // The reviews are cleared only once this has succeeded.
  if (std::optional<std::string> refusal = app.services.set_active_node(app, id))
    return std::unexpected(std::move(*refusal));
  // A review belongs to the target it was made on.
  app.pending_review.reset();
  app.current_map_review.reset();
  if (active_node_profile(app.node_store) == nullptr) return std::string("Target: Local computer.");
  if (std::optional<std::string> refusal =
          app.services.begin_node_request(app, NodeRequest(NodeRequestVerb::Probe, std::nullopt, false))) {
    // The new node stays selected even though its probe did not start, so the reason is kept in
    // the store as well as returned. The copy has to come before the move on the next line.
    app.node_store.connection_error = *refusal;
    return std::unexpected(std::move(*refusal));
  }
  return std::string("Connecting to the selected node\u2026");
}

std::expected<void, std::string> verify_review_inputs(const json::Value& review) {
  const json::Value* inputs = review.as_object() != nullptr ? review.find("source_inputs") : nullptr;
  const json::Value::Object* members = inputs != nullptr ? inputs->as_object() : nullptr;
  // An empty manifest is refused too, since the loop below would then pass without having checked
  // a file.
  if (members == nullptr || members->empty() || members->size() > kReviewInputsMost)
    return std::unexpected(std::string("The remote review has no bounded selected-input manifest."));
  // The object's members are in ascending byte order of their paths.
  for (const auto& [path, digest] : *members) {
    const std::string* pinned = digest.as_string();
    if (pinned == nullptr || !valid_sha256_hex(*pinned))
      return std::unexpected(std::string("The review contains an invalid source-input SHA-256."));
    if (!review_input_unchanged(path, *pinned))
      return std::unexpected(
          fmt::format("Selected local input '{}' changed or is unavailable. Review the map plan again.",
                      base::fs::display_path(std::filesystem::path(path).filename())));
  }
  return {};
}

// A relative path is taken from the folder of base_file: "map.toml" named by "/a/plan.json"
// becomes "/a/map.toml". A bare "plan.json" has no parent folder, and then fallback is used.
std::filesystem::path resolve_in_folder(const std::filesystem::path& base_file, const std::filesystem::path& fallback,
                                        const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  const std::filesystem::path folder = base_file.parent_path();
  return (folder.empty() ? fallback : folder) / path;
}

// canonical needs the path to exist, so a missing file gives nullopt, as any other error does.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

std::string product_selection_text(const ControllerApp& app) {
  // The callback may be unset, and calling an empty std::function would throw. No callback and no
  // settings both mean "all".
  if (!app.services.active_plot_settings) return "all";
  auto settings = app.services.active_plot_settings(app);
  return settings ? settings->products : std::string("all");
}

}  // namespace tessor_tui::main

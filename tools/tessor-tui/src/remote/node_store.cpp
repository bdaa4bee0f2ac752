#include "tessor_tui/remote/node_store.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "json/writer.hpp"
#include "tessor_tui/main/lists/checked_list.hpp"

namespace tessor_tui::remote {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoreLoadFailure = "Node preferences exceed 1 MiB.";

// The eleven members every saved node must hold as strings, with the field
// each fills.
struct RequiredMember {
  std::string_view name;
  std::string NodeProfile::*field;
};
constexpr RequiredMember kRequiredMembers[] = {
    {"id", &NodeProfile::id},
    {"name", &NodeProfile::name},
    {"host", &NodeProfile::host},
    {"python", &NodeProfile::python},
    {"workspace", &NodeProfile::workspace},
    {"config", &NodeProfile::config},
    {"output", &NodeProfile::output},
    {"geography", &NodeProfile::geography},
    {"port", &NodeProfile::port},
    {"identity", &NodeProfile::identity},
    {"ssh_config", &NodeProfile::ssh_config},
};

std::string preserved_message(std::string_view member) {
  return fmt::format("Saved node has no valid {}; its preferences were preserved.", member);
}

// Missing or null: none; a string: its text; anything else: a failure.
std::expected<std::optional<std::string>, std::string> optional_member(const json::Value& object,
                                                                       std::string_view member) {
  const json::Value* v = object.find(member);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (const std::string* s = v->as_string()) return std::optional<std::string>{*s};
  return std::unexpected(preserved_message(member));
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// The connection text and last job of the active profile, when one is active.
std::optional<std::pair<std::string, std::optional<std::string>>> active_identity(const NodeStore& store) {
  const NodeProfile* p = active_node_profile(store);
  if (p == nullptr) return std::nullopt;
  return std::pair{node_connection_json(*p), p->last_job};
}

bool request_in_flight(const NodeState& state) noexcept { return state.pending.has_value(); }

}  // namespace

NodeStoreEnvironment node_store_environment() { return {base::env::get("XDG_CONFIG_HOME"), base::env::get("HOME")}; }

NodeState node_store_path(const fs::path& working_folder, const NodeStoreEnvironment& env) {
  std::optional<fs::path> base;
  if (env.xdg_config_home && is_local_absolute_path(*env.xdg_config_home))
    base = fs::path(*env.xdg_config_home);
  else if (env.home)
    base = fs::path(*env.home) / ".config";
  if (base) {
    const fs::path folder = *base / "Tessor";
    if (is_local_absolute_path(folder.native())) return open_node_store(folder / "nodes.json");
  }
  NodeState state;
  state.path = working_folder / ".tessor-nodes.json";
  state.load_notice = std::string(kNodeStoreNoHome);
  return state;
}

NodeState open_node_store(const fs::path& path) {
  NodeState state;
  state.path = path;
  if (auto store = read_node_store(path))
    state.store = std::move(*store);
  else
    state.load_notice = std::move(store.error());
  return state;
}

std::expected<NodeStore, std::string> read_node_store(const fs::path& path) {
  auto fd = base::fs::open_read_document(path);
  if (!fd) {
    if (fd.error().code == ENOENT) return NodeStore{};
    return std::unexpected(fmt::format("Cannot read node preferences: {}", base::fs::open_failure_text(fd.error())));
  }
  std::string bytes;
  std::uint64_t offset = 0;
  while (bytes.size() <= kNodeStoreBytes) {
    char block[65536];
    const std::size_t want = std::min<std::size_t>(sizeof block, kNodeStoreBytes + 1 - bytes.size());
    auto got = base::fs::read_at(fd->get(), offset, std::as_writable_bytes(std::span(block, want)));
    if (!got) return std::unexpected(base::fs::os_error_text(got.error().code));
    if (*got == 0) break;
    bytes.append(block, *got);
    offset += *got;
  }
  if (bytes.size() > kNodeStoreBytes) return std::unexpected(std::string(kStoreLoadFailure));

  auto doc = json::parse_value(bytes);
  if (!doc) return std::unexpected(fmt::format("Invalid node preferences: {}", doc.error().message()));
  const json::Value* schema = doc->find("schema");
  if (schema == nullptr || schema->as_string() == nullptr || *schema->as_string() != kNodeStoreSchema)
    return std::unexpected(std::string("Unknown node preferences format; the file was preserved."));
  const json::Value* nodes = doc->find("nodes");
  if (nodes == nullptr || nodes->as_array() == nullptr)
    return std::unexpected(std::string("Node preferences have no node list."));

  NodeStore store;
  auto profiles = main::read_checked_list(*nodes->as_array(), parse_node_profile);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  store.nodes = std::move(*profiles);
  for (std::size_t i = 0; i < store.nodes.size(); ++i)
    for (std::size_t j = i + 1; j < store.nodes.size(); ++j)
      if (store.nodes[i].id == store.nodes[j].id) return std::unexpected(std::string("Saved node IDs are duplicated."));

  if (const json::Value* active = doc->find("active"); active != nullptr && !active->is_null()) {
    const std::string* id = active->as_string();
    bool known = false;
    for (const NodeProfile& p : store.nodes) known = known || (id != nullptr && p.id == *id);
    if (!known) return std::unexpected(std::string("The selected saved node does not exist."));
    store.active = *id;
  }
  if (const json::Value* legacy = doc->find("legacy_imports")) {
    const json::Value::Array* list = legacy->as_array();
    if (list == nullptr) return std::unexpected(std::string("Invalid legacy profile import record."));
    auto records = main::read_checked_list(*list, main::legacy_import_record);
    if (!records) return std::unexpected(std::move(records.error()));
    store.legacy_imports = std::move(*records);
  }
  store.loaded_bytes = std::move(bytes);
  return store;
}

std::expected<NodeProfile, std::string> parse_node_profile(const json::Value& value) {
  NodeProfile profile;
  for (const RequiredMember& m : kRequiredMembers) {
    const json::Value* v = value.find(m.name);
    if (v == nullptr || v->as_string() == nullptr)
      return std::unexpected(fmt::format("Saved node has no valid {}.", m.name));
    profile.*m.field = *v->as_string();
  }
  for (auto [name, field] :
       {std::pair{"prepared", &NodeProfile::prepared}, std::pair{"duv_namelist", &NodeProfile::duv_namelist}}) {
    auto text = optional_member(value, name);
    if (!text) return std::unexpected(std::move(text.error()));
    profile.*field = text->value_or(std::string());
  }
  for (auto [name, field] :
       {std::pair{"plot_label", &NodeProfile::plot_label}, std::pair{"plot_products", &NodeProfile::plot_products}}) {
    auto text = optional_member(value, name);
    if (!text) return std::unexpected(std::move(text.error()));
    profile.*field = std::move(*text);
  }
  if (const json::Value* last = value.find("last_job"); last != nullptr && !last->is_null()) {
    const std::string* job = last->as_string();
    if (job == nullptr) return std::unexpected(std::string("Saved node job ID is invalid."));
    if (auto bad = validate_job_id(*job)) return std::unexpected(std::move(*bad));
    profile.last_job = *job;
  }
  if (auto bad = validate_job_id(profile.id)) return std::unexpected(std::move(*bad));
  if (auto checked = validate_node_form(profile, false); !checked) return std::unexpected(std::move(checked.error()));
  return profile;
}

json::Value node_profile_json(const NodeProfile& profile) {
  json::Value::Object o;
  for (const RequiredMember& m : kRequiredMembers) o.emplace(m.name, profile.*m.field);
  o.emplace("prepared", profile.prepared);
  o.emplace("duv_namelist", profile.duv_namelist);
  o.emplace("last_job", optional_text(profile.last_job));
  o.emplace("plot_label", optional_text(profile.plot_label));
  o.emplace("plot_products", optional_text(profile.plot_products));
  return o;
}

std::string node_store_text(const NodeStore& store) {
  json::Value::Object doc;
  doc.emplace("active", optional_text(store.active));
  json::Value::Array legacy(store.legacy_imports.begin(), store.legacy_imports.end());
  doc.emplace("legacy_imports", std::move(legacy));
  json::Value::Array nodes;
  nodes.reserve(store.nodes.size());
  for (const NodeProfile& p : store.nodes) nodes.push_back(node_profile_json(p));
  doc.emplace("nodes", std::move(nodes));
  doc.emplace("schema", std::string(kNodeStoreSchema));
  json::Writer w(json::Layout::Pretty);
  w.value(json::Value(std::move(doc)));
  return w.take(true);
}

namespace {

// The temporary file created new (refused when the name exists), every byte
// written and flushed to the disk, then renamed over the store; on any
// failure the temporary file is removed.
std::expected<void, std::string> write_node_store_file(const fs::path& temp, const fs::path& path,
                                                       std::string_view text) {
  auto writer = base::fs::AtomicFileWriter::open_with_temp(path, temp);
  auto written =
      writer ? writer->write(text) : std::expected<void, base::fs::SysError>(std::unexpected(writer.error()));
  if (written) written = writer->commit();
  if (!written)
    return std::unexpected(
        fmt::format("Could not save node preferences: {}", base::fs::os_error_text(written.error().code)));
  return {};
}

}  // namespace

std::expected<void, std::string> save_node_profiles(NodeStore& store, const fs::path& path) {
  for (const NodeProfile& p : store.nodes)
    if (auto checked = validate_node_form(p, false); !checked) return std::unexpected(std::move(checked.error()));
  // Never write a store that reading would refuse: every node stays loadable.
  for (const NodeProfile& p : store.nodes) {
    if (auto bad = validate_job_id(p.id)) return std::unexpected(std::move(*bad));
    if (p.last_job)
      if (auto bad = validate_job_id(*p.last_job)) return std::unexpected(std::move(*bad));
  }
  if (store.active && active_node_profile(store) == nullptr)
    return std::unexpected(std::string("The selected node does not exist."));

  // Only while the file still holds what this window last read or wrote. A
  // store is never larger than 1 MiB, so a longer file has changed.
  auto current = base::fs::read_bounded_text(path, kNodeStoreBytes + 1);
  if (!current) {
    if (current.error().code == ENOENT) {
      if (store.loaded_bytes) return std::unexpected(std::string(kNodeStoreChangedOutside));
    } else if (current.error().code == EFBIG) {
      return std::unexpected(std::string(kNodeStoreChangedOutside));
    } else {
      return std::unexpected(fmt::format("Cannot verify node preferences before saving: {}",
                                         base::fs::os_error_text(current.error().code)));
    }
  } else if (!store.loaded_bytes || *store.loaded_bytes != *current) {
    return std::unexpected(std::string(kNodeStoreChangedOutside));
  }

  const fs::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected(std::string("Node preferences need a parent folder."));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));

  std::string text = node_store_text(store);
  if (text.size() > kNodeStoreBytes) return std::unexpected(std::string(kStoreLoadFailure));

  // Created new under a name no other process knows beforehand.
  const fs::path temp =
      parent / fmt::format(".tessor-nodes-{}-{}.tmp", new_local_token(), base::fs::unguessable_token());
  TESSOR_TRY(write_node_store_file(temp, path, text));
  store.loaded_bytes = std::move(text);
  return {};
}

std::expected<void, std::string> reload_node_profiles(NodeState& state) {
  if (request_in_flight(state))
    return std::unexpected(std::string("Wait for the current node request before reloading profiles."));
  auto store = read_node_store(state.path);
  if (!store) return std::unexpected(std::move(store.error()));
  state.store = std::move(*store);
  state.load_notice.reset();
  reset_node_session(state.session);
  return {};
}

std::expected<void, std::string> set_active_node(NodeState& state, std::optional<std::string> id) {
  if (request_in_flight(state))
    return std::unexpected(std::string("Wait for the current node request before changing target."));
  if (state.load_notice) return std::unexpected(*state.load_notice);
  std::optional<std::string> before = std::exchange(state.store.active, std::move(id));
  if (auto saved = save_node_profiles(state.store, state.path); !saved) {
    state.store.active = std::move(before);
    return saved;
  }
  reset_node_session(state.session);
  return {};
}

std::expected<void, std::string> edit_node_profile(NodeState& state, const NodeProfile& profile) {
  if (request_in_flight(state))
    return std::unexpected(std::string("Wait for the current node request before editing its target."));
  if (state.load_notice) return std::unexpected(*state.load_notice);
  if (auto checked = validate_node_form(profile, false); !checked) return checked;

  NodeStore before = state.store;
  bool replaced = false;
  for (NodeProfile& p : state.store.nodes) {
    if (p.id == profile.id) {
      p = profile;
      replaced = true;
      break;
    }
  }
  if (!replaced) state.store.nodes.push_back(profile);
  if (auto saved = save_node_profiles(state.store, state.path); !saved) {
    state.store = std::move(before);
    return saved;
  }
  if (active_identity(before) != active_identity(state.store)) reset_node_session(state.session);
  return {};
}

std::optional<std::string> remove_node_profile(NodeState& state, std::string_view node_id) {
  if (request_in_flight(state)) return "Wait for the current node request before removing its profile.";
  if (state.load_notice) return state.load_notice;
  bool known = false;
  for (const NodeProfile& p : state.store.nodes) known = known || p.id == node_id;
  if (!known) return "That node profile no longer exists. Reload Nodes.";

  NodeStore before = state.store;
  remove_profiles_with_id(state.store.nodes, node_id);
  if (state.store.active == node_id) state.store.active.reset();
  if (auto saved = save_node_profiles(state.store, state.path); !saved) {
    state.store = std::move(before);
    return std::move(saved.error());
  }
  reset_node_session(state.session);
  return std::nullopt;
}

std::optional<std::string> select_remote_job(NodeState& state, std::string_view job_id) {
  if (request_in_flight(state)) return "Wait for the current node request before choosing another job.";
  if (auto bad = validate_job_id(job_id)) return bad;
  if (!state.store.active) return "Choose a node first.";
  NodeProfile* profile = active_node_profile(state.store);
  if (profile == nullptr) return "The selected node no longer exists.";
  if (profile->last_job != job_id) reset_log_paging(state.session);
  profile->last_job = std::string(job_id);
  if (auto saved = save_node_profiles(state.store, state.path); !saved) return std::move(saved.error());
  return std::nullopt;
}

const NodeProfile* active_node_profile(const NodeStore& store) noexcept {
  if (!store.active) return nullptr;
  for (const NodeProfile& p : store.nodes)
    if (p.id == *store.active) return &p;
  return nullptr;
}

NodeProfile* active_node_profile(NodeStore& store) noexcept {
  return const_cast<NodeProfile*>(active_node_profile(std::as_const(store)));
}

}  // namespace tessor_tui::remote

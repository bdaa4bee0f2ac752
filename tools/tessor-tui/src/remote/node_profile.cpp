// Node profile, form and validation.
#include "tessor_tui/remote/node_profile.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "json/writer.hpp"
#include "tessor_tui/companion/requests.hpp"

namespace tessor_tui::remote {

namespace {

constexpr std::size_t kMaxFieldBytes = 4096;
constexpr std::size_t kMaxPlotProductsBytes = 32'768;
constexpr std::string_view kSshHostMessage =
    "SSH host must be an SSH alias or user@host, without spaces or a leading dash.";

bool has_control(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = base::utf8::decode_next(text, i);
    if (d.cp < 32 || (d.cp >= 127 && d.cp <= 159)) return true;
    i += d.length;
  }
  return false;
}

bool has_unicode_space(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = base::utf8::decode_next(text, i);
    if (base::utf8::is_unicode_space(d.cp)) return true;
    i += d.length;
  }
  return false;
}

// Digits only after at most one "+", 1 to 65535; leading zeros allowed.
bool valid_port(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

}  // namespace

const std::string* node_form_field(const NodeProfile& p, std::size_t index) noexcept {
  return node_form_field(const_cast<NodeProfile&>(p), index);
}

std::string* node_form_field(NodeProfile& p, std::size_t index) noexcept {
  switch (index) {
    case 0:
      return &p.name;
    case 1:
      return &p.host;
    case 2:
      return &p.python;
    case 3:
      return &p.workspace;
    case 4:
      return &p.config;
    case 5:
      return &p.output;
    case 6:
      return &p.geography;
    case 7:
      return &p.port;
    case 8:
      return &p.identity;
    case 9:
      return &p.ssh_config;
    case 10:
      return &p.prepared;
    case 11:
      return &p.duv_namelist;
    default:
      return nullptr;
  }
}

bool valid_node_id(std::string_view id) noexcept {
  // A profile id follows the rule of node job ids.
  return !companion::valid_node_job_id(id).has_value();
}

std::string new_local_token() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t value = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  return fmt::format("{}-{}", value, static_cast<long>(::getpid()));
}

NodeProfile new_node_profile() {
  NodeProfile p;
  p.id = new_local_token();
  p.name = "Linux node";
  p.python = "/usr/bin/python3";
  return p;
}

void set_node_form_field(NodeProfile& profile, std::size_t index, std::string text) {
  std::string* field = node_form_field(profile, index);
  if (field == nullptr) return;
  const std::string before = node_connection_json(profile);
  *field = std::move(text);
  if (node_connection_json(profile) != before) profile.last_job.reset();
}

std::string node_connection_json(const NodeProfile& p) {
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  for (const std::string* field : {&p.host, &p.python, &p.workspace, &p.port, &p.identity, &p.ssh_config}) {
    w.string(*field);
  }
  w.end_array();
  return w.take();
}

std::string node_connection_sha256(const NodeProfile& profile) {
  return base::sha256::hex(node_connection_json(profile));
}

std::string node_output_root(const NodeProfile& profile) {
  return profile.output.empty() ? profile.workspace : profile.output;
}

std::expected<void, std::string> check_remote_path(std::string_view text, std::string_view label) {
  bool ok = !text.empty() && text.front() == '/' && text.find('\\') == std::string_view::npos;
  for (std::size_t start = 0; ok && start <= text.size();) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == "..") ok = false;
    start = end + 1;
  }
  if (ok) return {};
  return std::unexpected(fmt::format("{} must be an absolute Linux path, such as /srv/weather.", label));
}

bool is_local_absolute_path(std::string_view text) noexcept { return text.starts_with('/'); }

std::expected<void, std::string> validate_node_form(const NodeProfile& p, bool launch) {
  if (base::utf8::trim_view(p.name).empty()) return std::unexpected(std::string("Give this node a name."));
  if (p.host.empty() || p.host.front() == '-' || has_unicode_space(p.host)) {
    return std::unexpected(std::string(kSshHostMessage));
  }
  for (std::size_t i = 0; i < kNodeFormFieldCount; ++i) {
    const std::string& field = *node_form_field(p, i);
    if (field.size() > kMaxFieldBytes || has_control(field)) {
      return std::unexpected(fmt::format("{} is too long or contains a control character.", kNodeFormFields[i].label));
    }
  }
  if (p.plot_products &&
      (p.plot_products->empty() || p.plot_products->size() > kMaxPlotProductsBytes || has_control(*p.plot_products))) {
    return std::unexpected(std::string("Saved node plot selection is invalid. Review Plots before launching."));
  }
  if (auto r = check_remote_path(p.python, kNodeFormFields[2].short_label); !r) return r;
  if (auto r = check_remote_path(p.workspace, kNodeFormFields[3].short_label); !r) return r;
  for (std::size_t i : {8u, 9u}) {
    const std::string& local = *node_form_field(p, i);
    if (!local.empty() && !is_local_absolute_path(local)) {
      return std::unexpected(fmt::format(
          "{} must be an absolute path. A relative path resolves against the folder the terminal was opened in, so "
          "that folder could supply an SSH configuration whose ProxyCommand runs a local program when you connect.",
          kNodeFormFields[i].short_label));
    }
  }
  if (!p.port.empty() && !valid_port(p.port))
    return std::unexpected(std::string("SSH port must be between 1 and 65535."));
  if (!launch) return {};
  if (auto r = check_remote_path(p.config, kNodeFormFields[4].short_label); !r) return r;
  for (std::size_t i : {5u, 6u, 10u, 11u}) {
    const std::string& field = *node_form_field(p, i);
    if (field.empty()) continue;
    if (auto r = check_remote_path(field, kNodeFormFields[i].short_label); !r) return r;
  }
  return {};
}

void remove_profiles_with_id(std::vector<NodeProfile>& profiles, std::string_view id) {
  std::erase_if(profiles, [id](const NodeProfile& p) { return p.id == id; });
}

}  // namespace tessor_tui::remote

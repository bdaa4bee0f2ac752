#include "tessor_tui/remote/node_request.hpp"

#include <array>

#include <fmt/format.h>

#include "tessor_tui/main/checks/id_checks.hpp"

namespace tessor_tui::remote {

namespace {

constexpr std::array<std::string_view, 14> kActionNames = {
    "probe",
    "list",
    "review-plan",
    "start-plan",
    "sync-artifacts",
    "sync-processed-frame",
    "sync-processed-frame-v2",
    "sync-native-plots",
    "artifact-index",
    "start",
    "status",
    "logs",
    "stop",
    "resume",
};

}  // namespace

std::string_view node_action_name(NodeVerbKind kind) noexcept { return kActionNames[static_cast<std::size_t>(kind)]; }

std::optional<NodeVerbKind> node_verb_kind(std::string_view action) noexcept {
  for (std::size_t i = 0; i < kActionNames.size(); ++i)
    if (kActionNames[i] == action) return static_cast<NodeVerbKind>(i);
  return std::nullopt;
}

bool node_verb_is_read_only(NodeVerbKind kind) noexcept {
  switch (kind) {
    case NodeVerbKind::Probe:
    case NodeVerbKind::List:
    case NodeVerbKind::ArtifactIndex:
    case NodeVerbKind::Status:
    case NodeVerbKind::Logs:
      return true;
    default:
      return false;
  }
}

bool node_verb_refreshes_job_time(const NodeRequestVerb& request) noexcept {
  switch (request.kind()) {
    case NodeVerbKind::List:
    case NodeVerbKind::StartPlan:
    case NodeVerbKind::Status:
    case NodeVerbKind::Logs:
    case NodeVerbKind::Stop:
      return true;
    case NodeVerbKind::Start:
      return !request.get<verb::Start>()->dry_run;
    case NodeVerbKind::Resume:
      return !request.get<verb::Resume>()->dry_run;
    default:
      return false;
  }
}

const std::string* node_request_job_id(const NodeRequestVerb& request) noexcept {
  return std::visit(
      [](const auto& p) -> const std::string* {
        if constexpr (requires { p.job_id; })
          return &p.job_id;
        else
          return nullptr;
      },
      request.params);
}

std::optional<std::string> validate_job_id(std::string_view text) {
  if (auto bad = companion::valid_node_job_id(text)) return std::string(*bad);
  return std::nullopt;
}

std::optional<std::string> check_sha256_binding(std::string_view text, std::string_view name) {
  if (tessor_tui::main::valid_sha256_hex(text)) return std::nullopt;
  return fmt::format("Invalid {} SHA-256 binding.", name);
}

}  // namespace tessor_tui::remote

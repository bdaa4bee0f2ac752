/*
 * Builds the JSON answer to one request and writes it under the session's responses folder.
 * write_companion_response fills the fixed members, checks the names of the extra details against
 * kDetailNames, merges them and hands the document to write_json_atomic.
 */
#include "tessor_tui/companion/response.hpp"

#include <algorithm>
#include <array>

#include "base/fs.hpp"
#include "tessor_tui/companion/files.hpp"

namespace tessor_tui::companion {

namespace {

constexpr std::array<std::string_view, 21> kDetailNames = {
    "artifact_index_path",
    "artifact_index_sha256",
    "artifact_manifest_path",
    "artifact_manifest_sha256",
    "cache_recovery",
    "child_config_path",
    "downscale_plan_path",
    "handoff",
    "job_dir",
    "job_id",
    "jobs",
    "mode",
    "native_plots",
    "processed_frame",
    "remote_output_root",
    "review_id",
    "review_path",
    "review_sha256",
    "target",
    "transferred_bytes",
    "waiting",
};

}  // namespace

bool is_response_detail(std::string_view name) noexcept {
  return std::ranges::find(kDetailNames, name) != kDetailNames.end();
}

std::expected<void, std::string> write_companion_response(const std::filesystem::path& control_folder,
                                                          std::string_view session_id, std::string_view request_id,
                                                          std::string_view action, const ResponseOutcome& outcome,
                                                          const json::Value& details) {
  json::Value::Object doc;
  doc["schema"] = "tessor.companion-response.v1";
  doc["session_id"] = session_id;
  doc["id"] = request_id;
  doc["action"] = action;
  doc["ok"] = outcome.ok;
  doc["message"] = outcome.message;
  // Null unless the details replace them. job_id and job_dir are the only fixed members whose
  // names are also permitted as details, so a detail cannot change ok, id or session_id.
  doc["job_id"] = nullptr;
  doc["job_dir"] = nullptr;
  doc["tui_version"] = kTuiVersion;
  // Details that are not an object, such as null, add nothing.
  if (const json::Value::Object* extra = details.as_object()) {
    for (const auto& [name, value] : *extra) {
      if (!is_response_detail(name)) return std::unexpected(std::string("Unsupported companion response detail."));
    }
    for (const auto& [name, value] : *extra) doc[name] = value;
  }
  // Request "req-7" goes to responses/req-7.json, the path answer_abandoned_claims looks up to see
  // whether an answer exists.
  const auto target = control_folder / "responses" / (std::string(request_id) + ".json");
  if (auto w = write_json_atomic(target, json::Value(std::move(doc))); !w)
    return std::unexpected(base::fs::os_error_text(w.error().code));
  return {};
}

}  // namespace tessor_tui::companion

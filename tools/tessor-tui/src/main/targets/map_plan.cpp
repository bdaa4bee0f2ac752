// Opening a saved map plan for a node review or launch.
#include "tessor_tui/main/targets/map_plan.hpp"

#include <system_error>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "tessor_tui/companion/request_claim.hpp"
#include "tessor_tui/editor/text_editor.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"

namespace tessor_tui::main {

namespace {

using Refusal = std::unexpected<std::string>;

std::string path_text(const std::filesystem::path& path) { return base::fs::display_path(path); }

}  // namespace

std::string map_plan_open_error(std::string_view error_text) {
  return "Cannot open the saved map configuration: " + std::string(error_text);
}

// Works from the plan to the configuration it names. Each file must still have the digest that the
// request carries, and a request without a digest is refused like one with a wrong digest. The
// configuration must also be the file open in the editor. Only when all of this holds is the plan
// returned, with the checked paths and digests added to it.
std::expected<json::Value, std::string> open_map_plan(const ControllerApp& app, const CompanionRequest& request,
                                                      std::string_view plan_path) {
  // Unsaved edits exist only in the editor, while the digests below are taken from the files on
  // disk.
  if (app.draft && app.draft->dirty())
    return Refusal(std::string("Save the TUI draft before reviewing or launching a map plan."));
  const std::filesystem::path plan_file(plan_path);
  // One read: the digest covers exactly the bytes that are parsed.
  auto bytes = companion::read_document_bytes(plan_file, kMapPlanLimit, companion::LinkRule::Follow);
  if (!bytes) return Refusal(std::move(bytes.error()));
  auto parsed = json::parse_value(*bytes);
  if (!parsed) return Refusal(std::string("Invalid JSON document."));
  json::Value plan = std::move(*parsed);
  const json::Value* schema = plan.find("schema");
  if (schema == nullptr || schema->as_string() == nullptr || *schema->as_string() != kRunPlanSchema)
    return Refusal(std::string("Unsupported run-plan schema."));
  // The digest is taken over the raw bytes, so a change of spacing alone counts as a changed plan.
  const std::string plan_sha256 = base::sha256::hex(*bytes);
  if (!request.plan_sha256 || *request.plan_sha256 != plan_sha256)
    return Refusal(std::string("The saved map plan changed; review again."));

  const json::Value* config = plan.find("config");
  const json::Value* config_member = config != nullptr ? config->find("path") : nullptr;
  if (config_member == nullptr || config_member->as_string() == nullptr)
    return Refusal(std::string("Remote review needs a saved configuration path."));
  // A relative configuration path is resolved against the plan's folder, or against working_dir
  // when the plan path has no folder part.
  const std::filesystem::path resolved =
      resolve_in_folder(plan_file, app.working_dir, std::filesystem::path(*config_member->as_string()));
  std::error_code ec;
  // Resolves links and ".." so that the comparison with the draft is made on the real file; a path
  // that does not exist fails here.
  const std::filesystem::path config_path = std::filesystem::canonical(resolved, ec);
  if (ec) return Refusal(map_plan_open_error(base::fs::os_error_text(ec.value())));
  if (!app.draft || !same_path(config_path, app.draft->path))
    return Refusal(std::string("Open this saved map configuration in the TUI before reviewing its remote launch."));
  auto config_text = base::fs::read_bounded_text(config_path, editor::kMaxDraftBytes);
  if (!config_text) return Refusal(base::fs::os_error_text(config_text.error().code));
  const std::string config_sha256 = base::sha256::hex(*config_text);
  if (!request.config_sha256 || *request.config_sha256 != config_sha256)
    return Refusal(std::string("The saved map configuration changed; review again."));
  const std::filesystem::path canonical_plan = std::filesystem::canonical(plan_file, ec);
  if (ec) return Refusal(base::fs::os_error_text(ec.value()));

  // The dereference relies on the schema check above: a plan with a "schema" member is an object.
  json::Value::Object& members = *plan.as_object();
  // Assignment replaces members of the same name that the saved file may already hold, so the
  // caller reads the values checked here and not ones written in the plan.
  members["plan_path"] = path_text(canonical_plan);
  members["plan_sha256"] = plan_sha256;
  members["config_path"] = path_text(config_path);
  members["config_sha256"] = config_sha256;
  return plan;
}

}  // namespace tessor_tui::main

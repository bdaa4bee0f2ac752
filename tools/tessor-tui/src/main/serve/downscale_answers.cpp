// The downscale guide built from a request, and the plan paths it answers.
#include "tessor_tui/main/serve/downscale_answers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace tessor_tui::main {

namespace {

std::string decimal(std::uint32_t value) { return std::to_string(value); }

std::string optional_decimal(const std::optional<std::uint32_t>& value) {
  return value ? decimal(*value) : std::string();
}

std::string optional_real(const std::optional<double>& value) {
  return value ? shortest_decimal(*value) : std::string();
}

// Sets the answer of the question asking for `option` ("" for the
// positional parent run); a question the guide lacks is left alone.
void answer(guide::GuideState& g, std::string_view option, std::string text) {
  for (guide::GuideQuestion& q : g.questions) {
    if (q.option == option) {
      q.answer = std::move(text);
      return;
    }
  }
}

std::string path_answer(const std::filesystem::path& path) { return guide::path_text(path); }

}  // namespace

std::string shortest_decimal(double value) {
  if (!std::isfinite(value)) return std::string();
  // Fixed notation without a precision: the shortest text that reads back
  // as the same value. 400 characters hold every double in fixed form.
  std::array<char, 400> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return std::string();
  std::string text(buffer.data(), end);
  if (text == "-0") text = "0";
  return text;
}

guide::GuideState downscale_guide_from_request(const companion::DownscaleRequest& request,
                                               const std::filesystem::path& working_dir,
                                               const std::filesystem::path& output_dir, std::string_view products) {
  guide::GuideState g = guide::guide_questions(guide::GuideStart::Downscale, working_dir, output_dir);
  answer(g, "", path_answer(request.parent_run_dir));
  answer(g, "--point",
         request.point ? shortest_decimal(request.point->lat) + "," + shortest_decimal(request.point->lon) : "");
  answer(g, "--child-config", request.child_config ? path_answer(*request.child_config) : "");
  answer(g, "--parent-restart", request.parent_restart ? path_answer(*request.parent_restart) : "latest");
  answer(g, "--parent-domain", decimal(request.parent_domain));
  answer(g, "--ratio", decimal(request.ratio));
  answer(g, "--child-size",
         request.child_size ? decimal(request.child_size->nx) + "," + decimal(request.child_size->ny) : "");
  answer(g, "--i-parent-start", optional_decimal(request.i_parent_start));
  answer(g, "--j-parent-start", optional_decimal(request.j_parent_start));
  answer(g, "--max-boundary-interval-seconds", optional_real(request.max_boundary_interval_seconds));
  answer(g, "@accept-parent-cadence", request.accept_parent_cadence ? "true" : "");
  answer(g, "--hours", optional_real(request.hours));
  answer(g, "--output-interval-seconds", optional_real(request.output_interval_seconds));
  answer(g, "--vram-gib", optional_real(request.vram_gib));
  answer(g, "--tiles", request.tiles.value_or(""));
  answer(g, "--out", path_answer(request.out_dir));
  answer(g, "@downscale-mode", request.plan_only ? "plan" : "run");
  answer(g, "@auto-vram", request.auto_vram ? "true" : "false");
  answer(g, "--render-products", std::string(products));
  g.child_config_sha256 = request.child_config_sha256;
  guide::guide_reveal_all_settings(g);
  return g;
}

std::filesystem::path sibling_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  // A trailing separator names the folder before it ("runs/storm/").
  std::filesystem::path p = path;
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  const std::filesystem::path last = p.filename();
  const bool named = !last.empty() && last != "." && last != "..";
  std::string name = named ? last.string() : std::string();
  name += suffix;
  const std::filesystem::path parent = p.parent_path();
  if (parent.empty()) return std::filesystem::path(name);
  return parent / name;
}

json::Value downscale_output_paths(const companion::DownscaleRequest& request) {
  std::filesystem::path child;
  std::filesystem::path plan;
  if (request.plan_only) {
    child = sibling_with_suffix(request.out_dir, ".child.toml");
    plan = sibling_with_suffix(request.out_dir, ".downscale-plan.json");
  } else {
    child = request.out_dir / "child.toml";
    plan = request.out_dir / "downscale-plan.json";
  }
  if (request.child_config) child = *request.child_config;
  json::Value::Object paths;
  paths["child_config_path"] = guide::path_text(child);
  paths["downscale_plan_path"] = guide::path_text(plan);
  paths["mode"] = request.plan_only ? "plan" : "run";
  return json::Value(std::move(paths));
}

}  // namespace tessor_tui::main

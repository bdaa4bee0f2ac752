// Opening configurations.
#include "tessor_tui/main/input/commands.hpp"

#include "base/fs.hpp"
#include "tessor_tui/editor/saving.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::main {

namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The extension without its dot, lower-cased; "" for none (".." has none).
std::string extension_of(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return lower_ascii(name.substr(dot + 1));
}

bool is_case_catalog_schema(std::string_view schema) { return schema.starts_with("tessor.case-catalog"); }

bool toml_names_case_catalog(const std::filesystem::path& path) {
  auto text = base::fs::read_bounded_text(path, editor::kMaxDraftBytes);
  if (!text) return false;
  auto doc = toml::parse(*text);
  if (!doc) return false;
  const toml::Item* schema = doc->root().get("schema");
  const toml::Value* v = schema ? schema->as_value() : nullptr;
  return v && v->as_string() && is_case_catalog_schema(*v->as_string());
}

}  // namespace

std::expected<Draft, std::string> load_configuration_draft(const std::filesystem::path& path) {
  auto ed = editor::editor_open(path);
  if (!ed) return std::unexpected(ed.error().message());
  Draft d;
  d.path = ed->path;
  d.editor = std::move(*ed);
  return d;
}

void open_configuration_file(ControllerApp& app, std::string path_text) {
  if (app.draft && app.draft->dirty()) {
    app.message = "Save with Ctrl+S, or export the draft with F12 before opening another configuration.";
    return;
  }
  std::filesystem::path path(std::move(path_text));
  if (!path.is_absolute()) path = app.working_dir / path;
  const std::string ext = extension_of(path);
  if (ext == "json" || ext == "zip" || (ext == "toml" && toml_names_case_catalog(path))) {
    app.services.open_case_browser(app, path);
    return;
  }
  auto draft = load_configuration_draft(path);
  if (!draft) {
    app.message = "Could not open configuration: " + draft.error();
    return;
  }
  app.memory_refusal.reset();
  app.message =
      "Opened " + base::fs::display_path(draft->path) + ". Next: Enter reviews the launch plan; E edits every setting.";
  app.selected_row = 1;
  app.draft = std::move(*draft);
  app.view = ControllerView::Overview;
}

void save_draft(ControllerApp& app) {
  if (!app.draft || !app.draft->dirty()) {
    app.message = "No unsaved changes.";
    return;
  }
  if (app.memory_check_config && same_path(app.memory_check_config->path, app.draft->path)) {
    app.message =
        "This configuration is in use by the running command. Keep editing your draft, or F12 saves it as a separate "
        "file.";
    return;
  }
  auto backup = editor::save_draft_file(app.draft->editor);
  if (!backup) {
    app.message = backup.error();
    return;
  }
  app.memory_refusal.reset();
  app.message = "Saved. Next: F6 reviews the launch plan. Backup: " + base::fs::display_path(*backup);
}

}  // namespace tessor_tui::main

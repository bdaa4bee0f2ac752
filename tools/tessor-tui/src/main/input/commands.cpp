// Opening configurations and saving the draft.
#include "tessor_tui/main/input/commands.hpp"

#include "base/fs.hpp"
#include "tessor_tui/editor/saving.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::main {

namespace {

// Changes only A to Z, independent of the locale; bytes of multi-byte characters pass through
// unchanged.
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
  // A leading dot marks a hidden file, not an extension: ".toml" gives "", while "Run.TOML" gives
  // "toml" and "run." gives "".
  if (dot == std::string::npos || dot == 0) return {};
  return lower_ascii(name.substr(dot + 1));
}

// A file that cannot be read within the size limit or parsed counts as no catalog.
// open_configuration_file then goes on to load it as a draft, so broken TOML can still reach the
// editor.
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

// A prefix test, so whatever follows the name, such as a version suffix, is accepted.
bool is_case_catalog_schema(std::string_view schema) { return schema.starts_with("tessor.case-catalog"); }

std::expected<Draft, std::string> load_configuration_draft(const std::filesystem::path& path) {
  auto ed = editor::editor_open(path);
  // The file system's error as it stands: the system's text alone.
  if (!ed) return std::unexpected(ed.error().message());
  Draft d;
  // The path is taken before the next line moves the editor out of `ed`.
  d.path = ed->path;
  d.editor = std::move(*ed);
  return d;
}

void open_configuration_file(ControllerApp& app, std::string path_text) {
  // Tested before the file type, so unsaved changes also hold back the case browser.
  if (app.draft && app.draft->dirty()) {
    app.message = "Save with Ctrl+S, or export the draft with F12 before opening another configuration.";
    return;
  }
  std::filesystem::path path(std::move(path_text));
  // Relative text is resolved against the app's working folder, not that of the process.
  if (!path.is_absolute()) path = app.working_dir / path;
  const std::string ext = extension_of(path);
  // json and zip are decided by name alone; a toml file has to be read, since a configuration and
  // a catalog share that extension.
  if (ext == "json" || ext == "zip" || (ext == "toml" && toml_names_case_catalog(path))) {
    app.services.open_case_browser(app, path);
    return;
  }
  // Loaded into a local first, so a failure leaves the current draft, view and memory refusal as
  // they were.
  auto draft = load_configuration_draft(path);
  if (!draft) {
    app.message = "Could not open configuration: " + draft.error();
    return;
  }
  app.memory_refusal.reset();
  // Built before the draft is moved into the app below, because it still reads the draft's path.
  app.message =
      "Opened " + base::fs::display_path(draft->path) + ". Next: Enter reviews the launch plan; E edits every setting.";
  // Enter in Overview runs the action of the selected row, so this row has to agree with what the
  // message says Enter does.
  app.selected_row = 1;
  app.draft = std::move(*draft);
  app.view = ControllerView::Overview;
}

void save_draft(ControllerApp& app) {
  if (!app.draft || !app.draft->dirty()) {
    app.message = "No unsaved changes.";
    return;
  }
  // The file is protected, not the draft: editing goes on, and saving under another name stays
  // possible through F12.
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
  // Reached only after a successful save; a failed one keeps the refusal and with it the recovery
  // it offers.
  app.memory_refusal.reset();
  app.message = "Saved. Next: F6 reviews the launch plan. Backup: " + base::fs::display_path(*backup);
}

void prompt_save_draft_as(ControllerApp& app) { prompt_save_draft_as(app, editor::now_ns()); }

// Only opens the prompt with a suggested path; nothing is written here. The time is a parameter,
// so the suggestion depends on the arguments and not on a clock read inside.
void prompt_save_draft_as(ControllerApp& app, std::uint64_t now_ns) {
  if (!app.draft) {
    app.message = "Open a configuration first (O).";
    return;
  }
  const auto suggested = editor::default_draft_export_path(app.draft->editor, now_ns);
  app.overlay = overlay::PathPrompt{base::fs::display_path(suggested), "Save draft as"};
}

bool save_configuration_as(ControllerApp& app, std::string path_text) {
  if (!app.draft) return false;
  std::filesystem::path chosen(std::move(path_text));
  // A relative name goes next to the draft, unlike in open_configuration_file: "b.toml" typed for
  // /cfg/a.toml becomes /cfg/b.toml. The working folder serves only when the draft's path has no
  // folder part.
  if (!chosen.is_absolute()) {
    const std::filesystem::path folder = app.draft->path.parent_path();
    chosen = (folder.empty() ? app.working_dir : folder) / chosen;
  }
  // Copied now because the draft's path is replaced below, while the sidecar copy needs both old
  // and new.
  const std::filesystem::path old_path = app.draft->path;
  auto exported = editor::export_draft_as(app.draft->editor, chosen);
  if (!exported) {
    app.message = exported.error();
    return false;
  }
  app.draft->path = exported->path;
  app.memory_refusal.reset();
  // A draft with broken TOML is still written, so work is not lost; only the wording of the
  // message changes.
  const bool parsed = !exported->toml_problem;
  app.message =
      std::string(parsed ? "Saved new configuration:" : "Saved syntactically invalid draft:") + " " +
      base::fs::display_path(exported->path) + "." +
      (parsed ? " Check it before running." : " Correct the TOML before running; Check will report the syntax error.") +
      (exported->other_folder ? " Relative data paths now resolve from this new folder; review them."
                              : " Relative data paths keep their original folder.");
  // The call returns an error text on failure. That is added to the message, but the result stays
  // true because the configuration itself is saved.
  if (auto failed = app.services.copy_plot_settings_sidecar(old_path, exported->path)) {
    app.message += "  Plot settings were not copied: " + *failed;
  }
  return true;
}

}  // namespace tessor_tui::main

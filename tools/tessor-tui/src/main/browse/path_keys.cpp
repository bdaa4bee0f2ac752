// Keys of the path prompt, the file browser, the dropped-file chooser, the
// ERA5 provider chooser and the CDS key panel.

#include <algorithm>

#include "base/text/utf8.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/browse/file_browser.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/input/key_operations.hpp"
#include "tessor_tui/main/input/keys.hpp"
#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/main/browse/path_overlays.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/term/widgets/text_input.hpp"

namespace tessor_tui::main {

namespace {

using term::Key;
using term::KeyCode;

// The text without one pair of surrounding double quotes (as paths are
// copied on some desktops); a lone quote stays.
std::string unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// Up and Down over a list of n rows.
void move_in_list(std::size_t& i, std::size_t n, const Key& key) {
  if (key.code == KeyCode::Up) i = i > 0 ? i - 1 : 0;
  if (key.code == KeyCode::Down) i = n == 0 ? 0 : std::min(i + 1, n - 1);
}

// Enter on the prompt: what the accepted path changes, by label. Keep
// when the prompt stays open.
AfterKey accept_path(ControllerApp& app, overlay::PathPrompt& o) {
  std::string path = unquoted(o.text);
  if (path.empty()) {
    if (o.label == "Prepared folder") {
      app.prepared_dir.clear();
      return AfterKey::Close;
    }
    if (o.label == "Geography folder") {
      app.geog_root.clear();
      app.message = "Geography folder cleared; Plan and Run use the CLI default.";
      return AfterKey::Close;
    }
    app.message = "Enter a path, or Esc to keep the current value.";
    return AfterKey::Keep;
  }
  if (o.label == "Save draft as") {
    if (!save_configuration_as(app, path)) app.overlay = overlay::PathPrompt{o.text, o.label};
  } else if (o.label == "Output folder") {
    app.output_dir = resolve_against_working_dir(path, app.working_dir);
  } else if (o.label == "Prepared folder") {
    app.prepared_dir = resolve_against_working_dir(path, app.working_dir);
  } else if (o.label == "Geography folder") {
    app.geog_root = resolve_against_working_dir(path, app.working_dir);
    app.message = "Geography folder set for Plan and Run. Declared case-data paths retain CLI priority.";
  } else if (o.label == "Python executable") {
    app.python = path;
  } else if (o.label == "Configuration path") {
    open_configuration_file(app, std::move(path));
  }
  return AfterKey::Close;
}

// F2 in the configuration prompt: the typed folder, else its parent, else
// the working folder.
void browse_from_prompt(ControllerApp& app, const overlay::PathPrompt& o) {
  const auto typed = resolve_against_working_dir(unquoted(o.text), app.working_dir);
  std::error_code ec;
  if (std::filesystem::is_directory(typed, ec)) return open_file_browser(app, typed);
  const auto parent = typed.parent_path();
  open_file_browser(app, parent.empty() ? app.working_dir : parent);
}

}  // namespace

std::filesystem::path resolve_against_working_dir(const std::filesystem::path& path,
                                                  const std::filesystem::path& working_dir) {
  return path.is_absolute() ? path : working_dir / path;
}

AfterKey path_prompt_key(ControllerApp& app, overlay::PathPrompt& o, const Key& key) {
  switch (key.code) {
    case KeyCode::Backspace:
      remove_last_character(o.text);
      return AfterKey::Keep;
    case KeyCode::Enter:
      return accept_path(app, o);
    case KeyCode::F:
      if (key.f == 2 && o.label == "Configuration path") {
        browse_from_prompt(app, o);
        return app.overlay ? AfterKey::Close : AfterKey::Keep;
      }
      return AfterKey::Keep;
    case KeyCode::Char:
      if (key_is_ctrl_char(key, U'u')) {
        o.text.clear();
      } else if (!term::unicode::is_control(key.ch)) {
        // Any modifiers: Ctrl+S while typing a path is the letter s.
        base::utf8::append(o.text, key.ch);
      }
      return AfterKey::Keep;
    default:
      return AfterKey::Keep;
  }
}

AfterKey file_browser_key(ControllerApp& app, overlay::FileBrowser& o, const Key& key) {
  const std::size_t n = o.entries.size();
  switch (key.code) {
    case KeyCode::Backspace: {
      const auto parent = o.folder.parent_path();
      open_file_browser(app, parent.empty() ? o.folder : parent);
      return app.overlay ? AfterKey::Close : AfterKey::Keep;
    }
    case KeyCode::Enter: {
      if (o.selected >= n) return AfterKey::Close;
      const auto path = o.entries[o.selected].first;
      std::error_code ec;
      if (std::filesystem::is_directory(path, ec)) {
        open_file_browser(app, path);
        return app.overlay ? AfterKey::Close : AfterKey::Keep;
      }
      open_configuration_file(app, path.string());
      return AfterKey::Close;
    }
    case KeyCode::Up:
    case KeyCode::Down:
      move_in_list(o.selected, n, key);
      return AfterKey::Keep;
    case KeyCode::Char:
      if (key.ch == U'/') {
        open_path_prompt(app, "Configuration path", "");
        return AfterKey::Close;
      }
      return AfterKey::Keep;
    default:
      return AfterKey::Keep;
  }
}

AfterKey dropped_files_key(ControllerApp& app, overlay::DroppedFiles& o, const Key& key) {
  if (key.code == KeyCode::Enter) {
    if (o.selected < o.paths.size()) open_configuration_file(app, o.paths[o.selected].string());
    return AfterKey::Close;
  }
  move_in_list(o.selected, o.paths.size(), key);
  return AfterKey::Keep;
}

AfterKey era5_provider_key(ControllerApp& app, overlay::Era5Provider& o, const Key& key) {
  if (key.code == KeyCode::Up) o.row = 0;
  if (key.code == KeyCode::Down) o.row = 1;
  if (key.code == KeyCode::Enter) {
    const bool cds = o.row == 1;
    if (!app.services.choose_era5_provider) return AfterKey::Keep;
    if (auto refusal = app.services.choose_era5_provider(app, cds ? "cds" : "arco", o.draft_text)) {
      app.message = *refusal;
      return AfterKey::Keep;
    }
    app.message = std::string("ERA5: ") + (cds ? "Copernicus CDS" : "Google ARCO") + ". Ctrl+S saves; Ctrl+Z undoes.";
    app.view = ControllerView::Overview;
    return AfterKey::Close;
  }
  if (key_is_either(key, U'C', U'c')) {
    // The chooser goes back into the slot first, so that the key panel
    // covers it and leaving the panel returns here.
    app.overlay = std::move(o);
    open_cds_key_panel(app);
    return AfterKey::Keep;
  }
  return AfterKey::Keep;
}

// The key panel of the CDS area handles its own keys (F2 save, F5 re-read,
// the key field's editing); the overlay mirrors whether the key is typed.
AfterKey cds_key_panel_key(ControllerApp& app, overlay::CdsKey& o, const Key& key) {
  app.services.cds_panel_key(app, key);
  o.editing = app.cds.typing;
  return AfterKey::Keep;
}

}  // namespace tessor_tui::main

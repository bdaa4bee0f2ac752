// CDS key panel state, operations, keys and texts.
#include "tessor_tui/cds_credentials/cds_panel.hpp"

#include <memory>

#include "base/text/utf8.hpp"
#include "tessor_tui/main/services/one_shot.hpp"

namespace tessor_tui::cds_credentials {

namespace {

// The three UTF-8 bytes of one bullet character, so it is appended as a string and not as a single
// char.
constexpr std::string_view kBullet = "\xE2\x80\xA2";

// A held worker means an operation is in flight. Every caller of start_cds_worker tests this
// first, because that function does not check for itself.
bool is_idle(const CdsPanelState& panel) noexcept { return !panel.worker.has_value(); }

// The worker thread of one operation: runs the command with the inputs
// captured at start and sends its result; a send to a gone receiver (the
// operation was superseded) is ignored.
void cds_worker_body(base::OneShotSender<CdsResult> sender, const std::filesystem::path& python,
                     const std::filesystem::path& folder, std::optional<CdsSaveRequest> request,
                     const CdsLimits& limits) {
  (void)sender.send(run_cds_credentials_command(python, folder, std::move(request), limits));
}

}  // namespace

// Counts characters, not bytes, and stops at 32, so the mask hides the length of longer keys. "aé"
// is three bytes but gives two bullets; a key of 40 characters gives 32.
std::string masked_cds_key(std::string_view key) {
  if (key.empty()) return "(blank keeps the saved key)";
  std::size_t chars = 0;
  for (std::size_t i = 0; i < key.size() && chars < 32; ++chars) i += base::utf8::decode_next(key, i).length;
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) out += kBullet;
  return out;
}

void start_cds_worker(CdsPanelState& panel, const std::filesystem::path& python, const std::filesystem::path& folder,
                      std::optional<CdsSaveRequest> request) {
  // Set before the request is moved away; finish_cds_operation reads it later to choose between
  // the saved and the loaded message.
  panel.saving = request.has_value();
  panel.message = panel.saving ? "Saving CDS key\xE2\x80\xA6" : "Reading local CDS settings\xE2\x80\xA6";
  // Recorded at the start, not on success, so refresh_cds_settings does not repeat a failed read
  // for the same pair.
  panel.context.emplace(python, folder);
  // The worker body must be copyable; the request travels in a shared box
  // and is wiped when the box goes.
  auto box = std::make_shared<std::optional<CdsSaveRequest>>(std::move(request));
  panel.worker = main::start_one_shot<CdsResult>(
      "cds-credentials", [box, python, folder, limits = panel.limits](base::OneShotSender<CdsResult> sender) {
        // The exchange leaves the box empty, so the key is handed on once. Paths and limits are
        // captured by value, which keeps the thread away from the panel's state.
        cds_worker_body(std::move(sender), python, folder, std::exchange(*box, std::nullopt), limits);
      });
}

// Reads only when the interpreter or folder differs from the last run. The old status is dropped
// first because it described another pair; F5, by contrast, keeps it on show while reading again.
void refresh_cds_settings(CdsPanelState& panel, const std::filesystem::path& python,
                          const std::filesystem::path& folder) {
  if (!is_idle(panel)) return;
  if (panel.context && panel.context->first == python && panel.context->second == folder) return;
  panel.status.reset();
  start_cds_worker(panel, python, folder, std::nullopt);
}

// Needs a status from an earlier read, since that supplies both the permission to edit and the
// endpoint to send back.
void save_cds_key(CdsPanelState& panel, const std::filesystem::path& python, const std::filesystem::path& folder,
                  SecretText key) {
  if (!is_idle(panel) || !panel.status) return;  // the key is wiped as it goes
  if (!panel.status->editable) {
    panel.message = "CDS is set by environment variables. Change those variables and reopen Tessor.";
    return;
  }
  // A blank key is not stopped here: it goes out as an empty "key" string next to the URL.
  CdsSaveRequest request{panel.status->url.empty() ? std::string(kDefaultCdsUrl) : panel.status->url, std::move(key)};
  start_cds_worker(panel, python, folder, std::move(request));
}

// Returns at once while the result is pending, so it can be called repeatedly. On failure only the
// message changes, and the last good status stays visible.
void finish_cds_operation(CdsPanelState& panel) {
  std::optional<CdsResult> got;
  switch (main::poll_one_shot(panel.worker, got)) {
    case main::OneShotPoll::Idle:
    case main::OneShotPoll::Waiting:
      return;
    case main::OneShotPoll::Unfinished:
      panel.message = "CDS credential operation did not finish.";
      return;
    case main::OneShotPoll::Done:
      break;
  }
  if (!*got) {
    panel.message = got->error();
    return;
  }
  panel.status = std::move(**got);
  panel.message = panel.saving ? "CDS key saved." : "Local settings loaded.";
}

bool cds_key_changeable(const CdsPanelState& panel) noexcept {
  return panel.status && panel.status->editable && is_idle(panel);
}

void cds_panel_key(CdsPanelState& panel, const term::Key& key, const std::filesystem::path& python,
                   const std::filesystem::path& folder) {
  const bool changeable = cds_key_changeable(panel);
  if (key.code == term::KeyCode::F && key.f == 2) {
    if (!changeable) return;
    SecretText typed = SecretText::take_from(panel.input);
    panel.input.editing = false;
    save_cds_key(panel, python, folder, std::move(typed));
    return;
  }
  if (key.code == term::KeyCode::F && key.f == 5) {
    // Handled before the changeable test below, so a failed read or environment-set credentials
    // can still be read again.
    if (is_idle(panel)) start_cds_worker(panel, python, folder, std::nullopt);
    return;
  }
  if (!changeable) return;
  const bool control_or_alt = (key.modifiers & (term::key_mod::kControl | term::key_mod::kAlt)) != 0;
  // The key that opens the field is consumed here and does not become part of the text.
  if (!panel.input.editing) {
    if (key.code == term::KeyCode::Enter ||
        (key.code == term::KeyCode::Char && !control_or_alt && (key.ch == 'e' || key.ch == 'E'))) {
      panel.input.editing = true;
    }
    return;
  }
  switch (key.code) {
    case term::KeyCode::Backspace: {
      // Removes the last character; the storage keeps its size, so nothing
      // is copied.
      std::string& text = panel.input.text;
      std::size_t last = 0;
      // Character lengths vary, so the walk starts at the front. For "aé" it visits offsets 0 and
      // 1, leaving last at 1; bytes 1 and 2 are zeroed and the size becomes 1.
      for (std::size_t i = 0; i < text.size(); i += base::utf8::decode_next(text, i).length) last = i;
      if (!text.empty()) {
        // Shrinking alone would leave key bytes in the string's buffer, so they are overwritten
        // first.
        for (std::size_t i = last; i < text.size(); ++i) text[i] = '\0';
        text.resize(last);
      }
      return;
    }
    case term::KeyCode::Enter:
    case term::KeyCode::Tab:
      panel.input.editing = false;
      return;
    case term::KeyCode::Char: {
      // Must come before the general Control and Alt test, which would otherwise swallow Ctrl+U.
      if ((key.modifiers & term::key_mod::kControl) != 0 && (key.ch == 'u' || key.ch == 'U')) {
        const bool editing = panel.input.editing;
        term::wipe_input_text(panel.input);
        panel.input.editing = editing;
        return;
      }
      if (control_or_alt) return;
      std::string ch;
      base::utf8::append(ch, key.ch);
      term::append_input_text(panel.input, ch);
      // This temporary held a piece of the key, so it is wiped as well.
      wipe_string(ch);
      return;
    }
    default:
      return;
  }
}

// Works without the field being open for typing; while an operation runs, the paste is dropped.
void cds_panel_paste(CdsPanelState& panel, std::string_view text) {
  if (cds_key_changeable(panel)) term::append_input_text(panel.input, text);
}

std::vector<std::string> cds_panel_lines(const CdsPanelState& panel) {
  std::vector<std::string> lines;
  std::string state;
  if (panel.status) {
    state = panel.status->configured ? "Configured" : "Not configured";
  } else {
    // No status while idle means the read ended without a result, or none was started.
    state = is_idle(panel) ? "Unavailable" : "Loading";
  }
  lines.push_back("CDS key: " + state);
  if (panel.status) {
    lines.push_back("File: " + panel.status->path);
    lines.push_back("Source: " + panel.status->source);
    lines.push_back("Endpoint: " + panel.status->url);
    if (panel.status->editable) {
      lines.push_back(std::string(panel.input.editing ? "Enter key >" : "New key") + ": " +
                      masked_cds_key(panel.input.text));
      lines.emplace_back(panel.input.editing ? "Type or paste. Enter finishes editing; F2 saves."
                                             : "Enter changes the key. F2 saves.");
    } else {
      lines.emplace_back("Set by environment variables. Change them and reopen Tessor.");
    }
  }
  lines.push_back(panel.message);
  return lines;
}

std::vector<std::string> cds_panel_actions(const CdsPanelState& panel) {
  std::vector<std::string> actions;
  // No actions are offered during an operation, when F2 and F5 would do nothing.
  if (!is_idle(panel)) return actions;
  if (panel.status && panel.status->editable) {
    actions.emplace_back(panel.input.editing ? "Done editing" : "Enter / Change key");
    actions.emplace_back("F2 Save key");
  }
  actions.emplace_back("F5 Refresh");
  return actions;
}

std::string cds_action_bar_item(const CdsPanelState& panel) {
  if (!panel.status) return "CDS key";
  return panel.status->configured ? "CDS key: set" : "CDS key: missing";
}

}  // namespace tessor_tui::cds_credentials

// The CDS key panel: its state while the controller runs, the read and save
// operations on a one-shot worker, the per-turn step that turns a finished
// operation into a status and a message, the panel's keys and paste, and the
// texts the main screen draws. The typed key is shown masked only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/threads/oneshot.hpp"
#include "tessor_tui/cds_credentials/cds_command.hpp"
#include "tessor_tui/term/event.hpp"
#include "tessor_tui/term/widgets/text_input.hpp"

namespace tessor_tui::cds_credentials {

struct CdsPanelState {
  // The running operation; absent when idle.
  std::optional<base::OneShot<CdsResult>> worker;
  // Progress or the outcome of the last operation.
  std::string message;
  // The last status the runtime reported.
  std::optional<CdsStatus> status;
  // The Python executable and working folder of the last started operation.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> context;
  // The last started operation is a save.
  bool saving = false;
  // The new key as typed; wiped whenever it is taken.
  term::TextInput input;
  // Time limits of the command (tests shorten them).
  CdsLimits limits;

  CdsPanelState() = default;
  CdsPanelState(CdsPanelState&&) = default;
  CdsPanelState& operator=(CdsPanelState&&) = default;
  ~CdsPanelState() { term::wipe_input_text(input); }
};

// "(blank keeps the saved key)" for an empty key, else one "•" per
// character, at most 32.
std::string masked_cds_key(std::string_view key);

// Starts a read when idle and the Python executable or the working folder
// differ from the last operation's (compared as paths).
void refresh_cds_settings(CdsPanelState& panel, const std::filesystem::path& python,
                          const std::filesystem::path& folder);

// Starts a save of the key when idle with an editable status; a status set
// by environment variables gets its message instead. The key is wiped
// whatever happens.
void save_cds_key(CdsPanelState& panel, const std::filesystem::path& python, const std::filesystem::path& folder,
                  SecretText key);

// Starts a read (no request) or a save on a new worker, dropping the
// receiver of any earlier operation.
void start_cds_worker(CdsPanelState& panel, const std::filesystem::path& python, const std::filesystem::path& folder,
                      std::optional<CdsSaveRequest> request);

// One non-blocking look at the running operation; when it has ended the
// panel is idle again with a new message (and, on success, a new status).
void finish_cds_operation(CdsPanelState& panel);

// A status is present and editable and no operation runs.
bool cds_key_changeable(const CdsPanelState& panel) noexcept;

// The panel's keys and paste.
void cds_panel_key(CdsPanelState& panel, const term::Key& key, const std::filesystem::path& python,
                   const std::filesystem::path& folder);
void cds_panel_paste(CdsPanelState& panel, std::string_view text);

// The lines the main screen draws for the panel, the actions it offers and
// the action bar item while the controller needs the CDS status.
std::vector<std::string> cds_panel_lines(const CdsPanelState& panel);
std::vector<std::string> cds_panel_actions(const CdsPanelState& panel);
std::string cds_action_bar_item(const CdsPanelState& panel);

}  // namespace tessor_tui::cds_credentials

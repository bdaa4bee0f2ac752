// Saving the draft held in the text editor: back over the configuration it
// came from (only when nobody changed that file since it was read, and never
// without a backup of the previous text), or to a new file. Neither ever
// discards the draft: on every failure the editor stays exactly as it was.
//
// Files made next to the configuration, with {name} its file name and {ns}
// the time in nanoseconds since 1970 (decimal, 0 before 1970), both names of
// one save using the same instant:
//   ".{name}.tessor-backup-{ns}"  the text before the save (never deleted
//                                 here), written to a new temporary beside
//                                 it (base::fs::temp_sibling) and renamed
//                                 over that name
//   ".{name}.tessor-saving-{ns}-{r}"  the draft, renamed over the
//                                 configuration; {r} is 16 random
//                                 hexadecimal digits, and the file is
//                                 created new
// Neither is ever written through something planted under its name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tessor_tui/editor/text_editor.hpp"

namespace tessor_tui::editor {

// Nanoseconds since 1970 now; 0 when the clock reads earlier.
std::uint64_t now_ns();

// Called between writing the saving file and reading the configuration
// again (tests use it to change the file at that moment).
struct SaveHooks {
  std::function<void()> before_second_read;
};

// Saves a modified draft over its configuration and returns the backup's
// path; a draft that is not modified writes nothing and returns the
// configuration's path. Failures, in the order they are checked:
//   "TOML needs a correction: {parser message}. F12 can export this incomplete draft."
//   the system's error text (the configuration cannot be read)
//   "This file changed outside the TUI. Your draft is retained. F12 exports it
//    to a new file without replacing the external changes."
//   "Configuration has no parent folder"
//   the system's error text (backup, or saving file: create, write, flush)
//   "Configuration changed during save. Draft retained at {saving file}"
//   "Could not replace configuration: {error}. Draft: {saving file}"
// On success saved_text becomes the draft and modified is cleared (undo and
// redo stay). The saving file is flushed before the rename and the folder
// after it.
std::expected<std::filesystem::path, std::string> save_draft_file(TextEditor& ed);
std::expected<std::filesystem::path, std::string> save_draft_file(TextEditor& ed, std::uint64_t ns,
                                                                  const SaveHooks& hooks = {});

struct DraftExport {
  // The canonical folder joined with the chosen file name.
  std::filesystem::path path;
  // The TOML reader's message when the draft is not a valid TOML document.
  std::optional<std::string> toml_problem;
  // The new file's folder differs from the configuration's previous folder.
  bool other_folder = false;
};

// Writes the draft to a new file, which must not exist yet; drafts that are
// not valid TOML are written too. Afterwards the editor belongs to the new
// file. Failures:
//   "Choose a file in an existing folder"      (no folder in the path)
//   "Cannot open draft folder: {error}"        (the folder cannot be resolved)
//   "Choose a new file name"                   (no file name)
//   "Draft was not saved: {error}. Choose a new file name; existing files are never replaced."
//   "Draft write failed: {error}. Your full draft remains in the editor; partial file: {path}"
std::expected<DraftExport, std::string> export_draft_as(TextEditor& ed, const std::filesystem::path& chosen);

// "{stem}.draft-{ns}.toml" in the configuration's folder, the stem being the
// file name up to its last dot (the whole name without a dot, or when its
// only dot is its first character): run.toml gives run.draft-{ns}.toml,
// .settings gives .settings.draft-{ns}.toml.
std::filesystem::path default_draft_export_path(const TextEditor& ed);
std::filesystem::path default_draft_export_path(const TextEditor& ed, std::uint64_t ns);

}  // namespace tessor_tui::editor

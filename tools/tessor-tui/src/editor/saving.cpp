/*
 * Saves the editor's draft over its own TOML file, or exports it to a new file, and never
 * knowingly overwrites a change made elsewhere. A save refuses text that does not parse, compares
 * the disk with ed.saved_text, writes a backup and a flushed file beside the original, compares
 * again and only then renames that file into place. An export reports a parse problem in its
 * result instead of refusing, and then points the editor at the new file. In both paths
 * ed.saved_text and ed.modified change only once the new file is in place, so an earlier failure
 * leaves the draft still marked as unsaved.
 */
#include "tessor_tui/editor/saving.hpp"

#include <fmt/format.h>
#include <time.h>

#include <span>

#include "base/fs.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::editor {

namespace fs = std::filesystem;

namespace {

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span<const char>(s)); }

// Writes `text` to an open file and flushes it to the disk.
std::expected<void, base::fs::SysError> write_and_flush(const base::fs::Fd& fd, std::string_view text) {
  // A failed write returns before the flush, so the caller gets the first error and not one that
  // follows from it.
  if (auto w = base::fs::write_all(fd.get(), bytes_of(text)); !w) return w;
  return base::fs::fsync_file(fd.get());
}

// The backup written whole under its name: to a new temporary of a name no
// other process knows (never an existing file, never through a link),
// flushed and renamed over the name, so that whatever stood there before (a
// link planted to a file elsewhere included) is replaced, never written
// through. Failures: "cannot create {backup}: {os text}".
std::expected<void, base::fs::SysError> write_backup(const fs::path& backup, std::string_view text) {
  auto writer = base::fs::AtomicFileWriter::open_with_temp(backup, base::fs::temp_sibling(backup));
  // Opening, writing and committing all leave their failure in `written`, and a later step is
  // skipped once one has failed. One message below then covers all three.
  auto written =
      writer ? writer->write(text) : std::expected<void, base::fs::SysError>(std::unexpected(writer.error()));
  if (written) written = writer->commit();
  if (written) return {};
  const int e = written.error().code;
  return std::unexpected(base::fs::SysError{
      e, fmt::format("cannot create {}: {}", base::fs::display_path(backup), base::fs::os_error_text(e))});
}

// ".{name}.{kind}-{ns}" beside the file.
fs::path sibling(const fs::path& file, std::string_view kind, std::uint64_t ns) {
  // With "/data/run.toml", kind "tessor-backup" and ns 5 this gives
  // "/data/.run.toml.tessor-backup-5".
  return file.parent_path() / ("." + file.filename().native() + "." + std::string(kind) + "-" + std::to_string(ns));
}

// The parsed document is dropped, since only whether the text parses matters here. None means that
// it does.
std::optional<std::string> toml_problem(std::string_view text) {
  auto doc = tessor_tui::toml::parse(text);
  if (doc) return std::nullopt;
  return doc.error().message();
}

}  // namespace

std::uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1970 has negative seconds, which would wrap to a huge number in the cast
  // below.
  if (ts.tv_sec < 0) return 0;
  // Two seconds and 5 ns give 2'000'000'005.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::expected<fs::path, std::string> save_draft_file(TextEditor& ed) { return save_draft_file(ed, now_ns()); }

std::expected<fs::path, std::string> save_draft_file(TextEditor& ed, std::uint64_t ns, const SaveHooks& hooks) {
  // With nothing to save, the file's own path is returned in place of a backup path, and the disk
  // is not touched.
  if (!ed.modified) return ed.path;
  const std::string draft = editor_get_text(ed);
  if (const auto problem = toml_problem(draft)) {
    return std::unexpected(fmt::format("TOML needs a correction: {}. F12 can export this incomplete draft.", *problem));
  }
  auto on_disk = base::fs::read_bounded_text(ed.path, kMaxDraftBytes);
  if (!on_disk) return std::unexpected(on_disk.error().located());
  // ed.saved_text is the content as last loaded or saved, so any difference means that someone
  // else wrote the file.
  if (*on_disk != ed.saved_text) {
    return std::unexpected(std::string(
        "This file changed outside the TUI. Your draft is retained. F12 exports it to a new file without replacing "
        "the external changes."));
  }
  // A bare name such as "run.toml" has an empty parent. It is refused because the folder itself is
  // flushed at the end.
  const fs::path folder = ed.path.parent_path();
  if (folder.empty() || !ed.path.has_filename())
    return std::unexpected(std::string("Configuration has no parent folder"));
  const fs::path backup = sibling(ed.path, "tessor-backup", ns);
  // The saving file is created new under a name no other process knows
  // beforehand: nothing planted beside the configuration can stop the save.
  const fs::path saving =
      fs::path(sibling(ed.path, "tessor-saving", ns).native() + "-" + base::fs::unguessable_token());

  // The disk was just found equal to ed.saved_text, so this backup holds the content that the
  // rename below will replace. It has to be complete before that rename.
  if (auto b = write_backup(backup, ed.saved_text); !b) return std::unexpected(b.error().located());
  {
    // The inner scope ends the descriptor's life before the second read and the rename.
    auto fd = base::fs::create_new(saving);
    if (!fd) return std::unexpected(fd.error().located());
    if (auto w = write_and_flush(*fd, draft); !w) return std::unexpected(w.error().located());
  }
  // Runs in the gap between the two comparisons, so a caller can change the file exactly there.
  if (hooks.before_second_read) hooks.before_second_read();
  // The first read is stale by now, because the backup and the draft were written after it.
  // Reading again just before the rename catches an edit made in the meantime.
  auto again = base::fs::read_bounded_text(ed.path, kMaxDraftBytes);
  if (!again) return std::unexpected(again.error().located());
  if (*again != ed.saved_text) {
    return std::unexpected(
        fmt::format("Configuration changed during save. Draft retained at {}", base::fs::display_path(saving)));
  }
  if (auto r = base::fs::rename_replace(saving, ed.path); !r) {
    return std::unexpected(fmt::format("Could not replace configuration: {}. Draft: {}", r.error().located(),
                                       base::fs::display_path(saving)));
  }
  // The configuration now holds the draft, whatever the folder flush says.
  ed.saved_text = draft;
  // Both fields are set before the folder flush can fail. Otherwise the next save would compare
  // the new disk content with the old ed.saved_text and report an outside change.
  ed.modified = false;
  if (auto s = base::fs::sync_directory(folder); !s) {
    return std::unexpected(
        fmt::format("The configuration was saved, but its folder could not be flushed to disk: {}. Backup: {}",
                    s.error().located(), base::fs::display_path(backup)));
  }
  return backup;
}

std::expected<DraftExport, std::string> export_draft_as(TextEditor& ed, const fs::path& chosen) {
  const fs::path parent = chosen.parent_path();
  // "/" is its own parent path, so the empty test alone would let it through. It has no relative
  // part and is caught by the second test.
  if (parent.empty() || !chosen.has_relative_path()) {
    return std::unexpected(std::string("Choose a file in an existing folder"));
  }
  std::error_code ec;
  // Only the folder is resolved, as the file itself should not exist yet. A missing folder fails
  // here.
  const fs::path folder = fs::canonical(parent, ec);
  if (ec) return std::unexpected(fmt::format("Cannot open draft folder: {}", base::fs::os_error_text(ec.value())));
  const fs::path name = chosen.filename();
  // A path that ends in "/" has an empty file name, and "folder/.." has "..".
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::string("Choose a new file name"));
  DraftExport result;
  result.path = folder / name;
  const std::string draft = editor_get_text(ed);
  // Kept as information for the caller, so that a draft that does not parse can still be exported.
  result.toml_problem = toml_problem(draft);
  auto fd = base::fs::create_new(result.path);
  if (!fd) {
    return std::unexpected(fmt::format(
        "Draft was not saved: {}. Choose a new file name; existing files are never replaced.", fd.error().located()));
  }
  auto written = write_and_flush(*fd, draft);
  // Flushing the folder as well makes the new directory entry durable, not only the file's
  // content.
  if (written) written = base::fs::sync_directory(folder);
  if (!written) {
    return std::unexpected(
        fmt::format("Draft write failed: {}. Your full draft remains in the editor; partial file: {}",
                    written.error().located(), base::fs::display_path(result.path)));
  }
  // Read before ed.path is replaced below, since the result tells whether the export left the old
  // folder.
  const fs::path previous = ed.path.parent_path();
  result.other_folder = previous.empty() || previous != folder;
  // From here on, a save goes to the exported file and no longer to the one first opened.
  ed.path = result.path;
  ed.saved_text = draft;
  ed.modified = false;
  return result;
}

fs::path default_draft_export_path(const TextEditor& ed) { return default_draft_export_path(ed, now_ns()); }

fs::path default_draft_export_path(const TextEditor& ed, std::uint64_t ns) {
  const std::string name = ed.path.filename().native();
  const std::size_t dot = name.rfind('.');
  // "run.toml" has the stem "run". A name without a dot, or with its only dot in front such as
  // ".toml", is kept whole.
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  // "run.toml" with ns 5 becomes "run.draft-5.toml" in the same folder.
  return ed.path.parent_path() / (stem + ".draft-" + std::to_string(ns) + ".toml");
}

}  // namespace tessor_tui::editor

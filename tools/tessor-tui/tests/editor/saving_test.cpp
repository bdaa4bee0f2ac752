// Saving and exporting the draft: backups, the changed-outside checks, the
// refusals with their exact texts, the draft kept on every failure, and a
// writer killed at random points leaving the old or the new file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "base/fs.hpp"
#include "tessor_tui/editor/saving.hpp"
#include "tessor_tui/toml/dotted.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "test_support/files.hpp"

namespace ed = tessor_tui::editor;
namespace fs = std::filesystem;

namespace {

// Directory order is unspecified, so the names go into a set that can be compared with a literal
// one. Dot files are included, which is how backups and saving files are seen.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The fixture configuration in a fresh folder, opened.
struct Opened {
  test_support::TempDir dir{"tessor-save"};
  fs::path config;
  std::string original;
  ed::TextEditor editor;

  explicit Opened(std::string_view name = "storm.toml") {
    original = test_support::read_text(test_support::data_path("toml/roundtrip/forecast.toml"));
    config = dir.write(name, original);
    auto e = ed::editor_open(config);
    EXPECT_TRUE(e.has_value());
    editor = std::move(*e);
    // Later checks compare paths with this one, so it takes the spelling the editor holds after
    // opening, not the one the folder helper returned.
    config = editor.path;
  }

  // Switches the provider through the TOML document, as the controller's
  // screens change the draft.
  void switch_provider(std::string_view provider) {
    // A failed ASSERT leaves only this method: the calling test goes on with the draft unchanged.
    // Going through the parsed document instead of replacing text keeps the draft valid TOML,
    // which a save in place requires.
    auto doc = tessor_tui::toml::parse(ed::editor_get_text(editor));
    ASSERT_TRUE(doc.has_value());
    ASSERT_TRUE(tessor_tui::toml::set_dotted_item(doc->root(), "fetch.era5_provider",
                                                  tessor_tui::toml::Value::string(std::string(provider))));
    ed::editor_set_text(editor, doc->to_text());
  }
};

TEST(Saving, SaveKeepsABackupOfEachPreviousText) {
  Opened o;
  o.switch_provider("arco");
  const std::string first = ed::editor_get_text(o.editor);
  // The second argument is the instant put into the backup's name, so a fixed number makes the
  // name predictable: 1000 ends it in "-1000".
  auto backup = ed::save_draft_file(o.editor, 1000);
  ASSERT_TRUE(backup.has_value()) << backup.error();
  EXPECT_EQ(*backup, o.dir.path() / ".storm.toml.tessor-backup-1000");
  EXPECT_EQ(test_support::read_text(*backup), o.original);
  EXPECT_EQ(test_support::read_text(o.config), first);
  EXPECT_FALSE(o.editor.modified);
  EXPECT_EQ(o.editor.saved_text, first);
  // The provider switch is still one undo step after the save, so saving must not clear the
  // history.
  EXPECT_EQ(o.editor.undo.size(), 1u);
  EXPECT_EQ(names_in(o.dir.path()), (std::set<std::string>{"storm.toml", ".storm.toml.tessor-backup-1000"}));

  ed::editor_handle_key(o.editor, {ed::KeyCode::Char, U'#'});
  const std::string second = ed::editor_get_text(o.editor);
  auto again = ed::save_draft_file(o.editor, 2000);
  ASSERT_TRUE(again.has_value()) << again.error();
  // The second backup holds the text of the first save, not the fixture: each backup is one step
  // behind the configuration it was made for.
  EXPECT_EQ(test_support::read_text(*again), first);
  EXPECT_EQ(test_support::read_text(o.config), second);
  EXPECT_EQ(names_in(o.dir.path()).size(), 3u);

  // Nothing to save: nothing written, the configuration's own path.
  auto unchanged = ed::save_draft_file(o.editor, 3000);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(*unchanged, o.config);
  // Still the configuration and two backups; instant 3000 left no file of its own.
  EXPECT_EQ(names_in(o.dir.path()).size(), 3u);
}

// The whole road: open the fixture, edit it with keys, save with a backup,
// refuse a save over an outside change, export the draft to a new file.
TEST(Saving, OpenEditSaveRefuseAnOutsideChangeAndExport) {
  Opened o;
  // Line 6 is `name = "Plains supercells"`: append " 2" inside the quotes.
  o.editor.cursor_line = 6;
  // End puts the cursor behind the closing quote and Left steps back over it, so the insertion
  // becomes part of the string value.
  ed::editor_handle_key(o.editor, {ed::KeyCode::End});
  ed::editor_handle_key(o.editor, {ed::KeyCode::Left});
  ed::editor_insert_text(o.editor, std::string_view(" 2"));
  auto backup = ed::save_draft_file(o.editor, 11);
  ASSERT_TRUE(backup.has_value()) << backup.error();
  EXPECT_EQ(test_support::read_text(*backup), o.original);
  auto saved = tessor_tui::toml::parse(test_support::read_text(o.config));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*tessor_tui::toml::get_dotted_item(saved->root(), "experiment.name")->as_value()->as_string(),
            "Plains supercells 2");

  test_support::write_text(o.config, "# replaced by another program\n");
  // This key makes the draft differ from the saved text again. With nothing to save, a save may
  // succeed without writing, and the refusal would not be reached.
  ed::editor_handle_key(o.editor, {ed::KeyCode::Char, U'3'});
  const std::string draft = ed::editor_get_text(o.editor);
  auto refused = ed::save_draft_file(o.editor, 12);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("This file changed outside the TUI."));
  EXPECT_EQ(test_support::read_text(o.config), "# replaced by another program\n");

  const fs::path proposed = ed::default_draft_export_path(o.editor, 13);
  EXPECT_EQ(proposed.filename(), "storm.draft-13.toml");
  auto exported = ed::export_draft_as(o.editor, proposed);
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(test_support::read_text(exported->path), draft);
  // No file carries instant 12, so the refused save left neither a backup nor a saving file
  // behind.
  EXPECT_EQ(names_in(o.dir.path()),
            (std::set<std::string>{"storm.toml", ".storm.toml.tessor-backup-11", "storm.draft-13.toml"}));
}

TEST(Saving, CrlfConfigurationKeepsItsLineBreaks) {
  Opened o;
  const std::string crlf = test_support::read_text(test_support::data_path("toml/roundtrip/crlf.toml"));
  test_support::write_text(o.config, crlf);
  // The editor in the fixture still holds the text read before the file was overwritten. Saving
  // from it would be refused as an outside change, so the new content is opened afresh.
  auto e = ed::editor_open(o.config);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(ed::editor_get_text(*e), crlf);
  o.editor = std::move(*e);
  o.switch_provider("arco");
  ASSERT_TRUE(ed::save_draft_file(o.editor, 1).has_value());
  const std::string saved = test_support::read_text(o.config);
  // The first line feed must directly follow the first carriage return: with "\r\n" at 10, "\n" is
  // at 11. A text without any break fails too, since npos on the left meets npos + 1, which is 0,
  // on the right.
  EXPECT_EQ(saved.find("\n"), saved.find("\r\n") + 1);
  // The edited line is checked whole, because a changed value must keep both its trailing comment
  // and its CRLF.
  EXPECT_NE(saved.find("era5_provider = \"arco\"  # or \"arco\"\r\n"), std::string::npos);
}

TEST(Saving, InvalidTomlIsRefusedInPlaceButExports) {
  Opened o;
  // "a = " takes four columns, so the missing value is reported at column 5, where the line ends.
  // The unclosed header on the second line is a further error, but only the first is reported.
  ed::editor_set_text(o.editor, "a = \n[b\n");
  const auto before = names_in(o.dir.path());
  auto saved = ed::save_draft_file(o.editor, 1);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            "TOML needs a correction: expected a value, found a line break at line 1 column 5. F12 can "
            "export this incomplete draft.");
  EXPECT_EQ(names_in(o.dir.path()), before);
  EXPECT_TRUE(o.editor.modified);

  // The same text that a save refuses is written here, and the parse error comes back as
  // toml_problem in a successful result.
  auto exported = ed::export_draft_as(o.editor, o.dir.path() / "half.toml");
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->path, o.dir.path() / "half.toml");
  EXPECT_EQ(exported->toml_problem, "expected a value, found a line break at line 1 column 5");
  EXPECT_FALSE(exported->other_folder);
  EXPECT_EQ(test_support::read_text(exported->path), "a = \n[b\n");
  // A successful export moves the editor to the new file and counts as saved, so later saves go
  // there and the old configuration keeps its text.
  EXPECT_EQ(o.editor.path, exported->path);
  EXPECT_FALSE(o.editor.modified);
  EXPECT_EQ(test_support::read_text(o.config), o.original);
}

TEST(Saving, OutsideChangeBeforeTheSaveIsRefusedWithNothingWritten) {
  Opened o;
  o.switch_provider("arco");
  const std::string draft = ed::editor_get_text(o.editor);
  // The disk now differs from what the editor loaded, before the save has read anything. The
  // folder is listed after this write, so the later comparison shows only what the save itself
  // did.
  test_support::write_text(o.config, o.original + "# edited elsewhere\n");
  const auto before = names_in(o.dir.path());
  auto saved = ed::save_draft_file(o.editor, 1);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            "This file changed outside the TUI. Your draft is retained. F12 exports it to a new file without "
            "replacing the external changes.");
  EXPECT_EQ(names_in(o.dir.path()), before);
  EXPECT_TRUE(o.editor.modified);
  EXPECT_EQ(ed::editor_get_text(o.editor), draft);
  EXPECT_EQ(test_support::read_text(o.config), o.original + "# edited elsewhere\n");
}

TEST(Saving, OutsideChangeDuringTheSaveLeavesItAndKeepsTheDraftFile) {
  Opened o;
  o.switch_provider("arco");
  const std::string draft = ed::editor_get_text(o.editor);
  ed::SaveHooks hooks;
  // A save reads the configuration twice. The hook changes it between the reads, so the first
  // check passes, the backup and the saving file are written, and only the second check can
  // notice.
  hooks.before_second_read = [&] { test_support::write_text(o.config, "x = 2\n"); };
  auto saved = ed::save_draft_file(o.editor, 77, hooks);
  ASSERT_FALSE(saved.has_value());
  // The saving file: its instant, then 16 random hexadecimal digits.
  fs::path saving;
  // The random suffix cannot be predicted, so the file is found by its prefix. If none matches,
  // the path stays empty and the length check below stops the test; a match must have 29 + 16 = 45
  // characters.
  for (const std::string& name : names_in(o.dir.path()))
    if (name.starts_with(".storm.toml.tessor-saving-77-")) saving = o.dir.path() / name;
  ASSERT_EQ(saving.filename().string().size(), std::string(".storm.toml.tessor-saving-77-").size() + 16);
  // The message gives the full path of the leftover file, as that file is the user's copy of the
  // draft on disk.
  EXPECT_EQ(saved.error(), "Configuration changed during save. Draft retained at " + saving.string());
  EXPECT_EQ(test_support::read_text(o.config), "x = 2\n");
  EXPECT_EQ(test_support::read_text(saving), draft);
  EXPECT_EQ(test_support::read_text(o.dir.path() / ".storm.toml.tessor-backup-77"), o.original);
  EXPECT_TRUE(o.editor.modified);
  EXPECT_EQ(ed::editor_get_text(o.editor), draft);
}

// Nothing planted beside the configuration under the name of one of a
// save's files is written through: a hard or symbolic link at the backup's
// name is replaced by the backup, and one at the name the saving file would
// have without its random digits stops nothing. Their target is never
// touched.
TEST(Saving, LinksPlantedAtTheNamesOfASaveAreNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool hard;
  };
  // The instant 9 in these names must equal the one passed to the save below, or the links would
  // not be in its way.
  const Case cases[] = {{".storm.toml.tessor-backup-9", true},
                        {".storm.toml.tessor-backup-9", false},
                        {".storm.toml.tessor-saving-9", true},
                        {".storm.toml.tessor-saving-9", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.hard ? ", hard link" : ", symbolic link"));
    Opened o;
    o.switch_provider("arco");
    const std::string draft = ed::editor_get_text(o.editor);
    test_support::TempDir outside("tessor-save-outside");
    // The target lives in a folder of its own, so a change to it can only have come through the
    // link. A hard link needs both folders on the same file system.
    const fs::path victim = outside.write("victim", "precious\n");
    const fs::path planted = o.dir.path() / c.name;
    if (c.hard) {
      fs::create_hard_link(victim, planted);
    } else {
      fs::create_symlink(victim, planted);
    }
    auto saved = ed::save_draft_file(o.editor, 9);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(test_support::read_text(victim), "precious\n");
    // A hard link raises the count to 2. It stays there when planted at the saving name, which the
    // save leaves alone, and falls to 1 at the backup name, where the link is replaced. Symbolic
    // links do not count, so those cases expect 1.
    EXPECT_EQ(fs::hard_link_count(victim), std::string_view(c.name).ends_with("saving-9") && c.hard ? 2u : 1u);
    EXPECT_EQ(test_support::read_text(o.config), draft);
    const fs::path backup = o.dir.path() / ".storm.toml.tessor-backup-9";
    // Reading the backup would follow a link and could not tell it from a real file, so its kind
    // is checked separately.
    EXPECT_FALSE(fs::is_symlink(backup));
    EXPECT_EQ(test_support::read_text(backup), o.original);
  }
}

TEST(Saving, FailedWritesKeepTheDraft) {
  Opened o;
  o.switch_provider("arco");
  const std::string draft = ed::editor_get_text(o.editor);
  // The backup's name taken by a folder.
  fs::create_directory(o.dir.path() / ".storm.toml.tessor-backup-5");
  // The folder stops the save at its backup step, before the configuration is replaced. The later
  // saves use other instants, so this folder does not get in their way.
  auto saved = ed::save_draft_file(o.editor, 5);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), base::fs::os_error_text(EISDIR));
  EXPECT_EQ(test_support::read_text(o.config), o.original);
  EXPECT_TRUE(o.editor.modified);
  EXPECT_EQ(ed::editor_get_text(o.editor), draft);
  // A configuration that went away.
  fs::remove(o.config);
  // With the configuration gone there is nothing to compare or back up, so the save reports the
  // error of the read and does not create the file anew.
  saved = ed::save_draft_file(o.editor, 7);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), base::fs::os_error_text(ENOENT));
  EXPECT_EQ(ed::editor_get_text(o.editor), draft);
  // A configuration that a folder replaced between the two reads.
  test_support::write_text(o.config, o.original);
  // The original text was put back so that the first read matches and the save gets as far as the
  // hook. The file must be removed first, since a folder cannot be created over it; the second
  // read then meets a folder and gives EISDIR.
  saved = ed::save_draft_file(o.editor, 8, {.before_second_read = [&] {
                                fs::remove(o.config);
                                fs::create_directory(o.config);
                              }});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), base::fs::os_error_text(EISDIR));
  // The folder is still there, so the save did not put its own file in that place.
  EXPECT_TRUE(fs::is_directory(o.config));
  EXPECT_TRUE(o.editor.modified);
  EXPECT_EQ(ed::editor_get_text(o.editor), draft);
}

TEST(Saving, ExportRefusals) {
  Opened o;
  o.switch_provider("arco");
  const std::string draft = ed::editor_get_text(o.editor);
  test_support::write_text(o.dir.path() / "taken.toml", "keep me\n");
  fs::create_directory(o.dir.path() / "sub");
  struct Case {
    fs::path chosen;
    std::string error;
  };
  // The folder part is judged before the name: "/" has no file name either, yet gets the folder
  // message, and "bare.toml" has an empty parent path. A trailing slash leaves an empty file name
  // and "sub/.." has the name "..", so neither can name a file. An existing folder is refused with
  // EEXIST just like an existing file.
  const Case cases[] = {
      {"/", "Choose a file in an existing folder"},
      {"bare.toml", "Choose a file in an existing folder"},
      {o.dir.path() / "missing" / "x.toml", "Cannot open draft folder: No such file or directory (os error 2)"},
      {o.dir.path() / "sub/", "Choose a new file name"},
      {o.dir.path() / "sub" / "..", "Choose a new file name"},
      {o.dir.path() / "taken.toml", "Draft was not saved: " + base::fs::os_error_text(EEXIST) +
                                        ". Choose a new file name; existing files are never replaced."},
      {o.dir.path() / "sub", "Draft was not saved: " + base::fs::os_error_text(EEXIST) +
                                 ". Choose a new file name; existing files are never replaced."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.string());
    auto r = ed::export_draft_as(o.editor, c.chosen);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    // One editor serves all cases, so a refusal that changed its path or draft would also spoil
    // the cases after it.
    EXPECT_EQ(o.editor.path, o.config);
    EXPECT_TRUE(o.editor.modified);
    EXPECT_EQ(ed::editor_get_text(o.editor), draft);
  }
  EXPECT_EQ(test_support::read_text(o.dir.path() / "taken.toml"), "keep me\n");
}

TEST(Saving, ExportToAnotherFolderMovesTheDraftThere) {
  Opened o;
  o.switch_provider("arco");
  fs::create_directory(o.dir.path() / "cases");
  auto r = ed::export_draft_as(o.editor, o.dir.path() / "cases" / ".." / "cases" / "storm2.toml");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The ".." in the chosen path is resolved: the result is the canonical folder joined with the
  // file name, so the same place gets one spelling.
  EXPECT_EQ(r->path, fs::canonical(o.dir.path() / "cases") / "storm2.toml");
  EXPECT_TRUE(r->other_folder);
  EXPECT_FALSE(r->toml_problem.has_value());
  // A save now writes the exported file, not the old one.
  o.switch_provider("cds");
  auto saved = ed::save_draft_file(o.editor, 9);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The save returns its backup, which must lie beside the exported file and not in the first
  // folder.
  EXPECT_EQ(saved->parent_path(), r->path.parent_path());
  EXPECT_EQ(test_support::read_text(r->path), ed::editor_get_text(o.editor));
  EXPECT_EQ(test_support::read_text(o.config), o.original);
}

TEST(Saving, ProposedExportNames) {
  struct Case {
    const char* name;
    const char* proposed;
  };
  // Only the last extension is split off, so "a.b.toml" keeps "a.b". A leading dot does not start
  // an extension, so ".settings" counts as a name without one and, like "noext", gets ".toml"
  // added at the end.
  const Case cases[] = {
      {"run.toml", "run.draft-123.toml"},
      {".settings", ".settings.draft-123.toml"},
      {"a.b.toml", "a.b.draft-123.toml"},
      {"noext", "noext.draft-123.toml"},
  };
  for (const Case& c : cases) {
    ed::TextEditor e = ed::editor_from_text(fs::path("/work/cases") / c.name, "");
    EXPECT_EQ(ed::default_draft_export_path(e, 123), fs::path("/work/cases") / c.proposed);
  }
  ed::TextEditor e = ed::editor_from_text("/work/run.toml", "");
  // Without an instant the current time is used, so only the fixed beginning and end of the name
  // can be checked.
  const std::string now = ed::default_draft_export_path(e).filename().string();
  EXPECT_TRUE(now.starts_with("run.draft-") && now.ends_with(".toml")) << now;
  // The bound also pins the unit: a present-day count of microseconds is near 1.7e15 and would
  // fall far below it.
  EXPECT_GT(ed::now_ns(), 1'600'000'000'000'000'000u);
}

// A writer killed at random moments of a save: the configuration holds the
// old text or the new one, never a mix.
TEST(Saving, KilledWriterLeavesTheOldOrTheNewFile) {
  test_support::TempDir dir("tessor-kill");
  std::string old_text;
  std::string new_text;
  for (int i = 0; i < 4000; ++i) {
    // The old and new lines begin differently, so a file mixing the two, or cut short, equals
    // neither text. Thousands of lines make the write long enough for a kill to land within it.
    old_text += "old_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    new_text += "new_" + std::to_string(i) + " = \"" + std::to_string(i * 7) + "\"\n";
  }
  const fs::path config = dir.write("c.toml", old_text);
  // The child: open, replace the text, save.
  auto writer = [&] {
    auto e = ed::editor_open(config);
    // The child leaves through _exit on every path, so it never returns into the test and runs
    // none of the destructors or exit handlers copied from the parent. Code 2 means the open
    // failed and 3 that the save did.
    if (!e) ::_exit(2);
    ed::editor_set_text(*e, new_text);
    ::_exit(ed::save_draft_file(*e).has_value() ? 0 : 3);
  };
  auto clean = [&] {
    for (const auto& e : fs::directory_iterator(dir.path())) {
      // A killed writer can leave a backup or a saving file behind; both go, so that each run
      // starts with the configuration alone.
      if (e.path() != config) fs::remove(e.path());
    }
  };
  // One whole save, timed, sets the range of the kill moments.
  const auto start = std::chrono::steady_clock::now();
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) writer();
  int first_status = 0;
  ::waitpid(first, &first_status, 0);
  // The uninterrupted run has to succeed first. Otherwise the old text would survive every kill
  // and the loop would pass without a working save.
  ASSERT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
  ASSERT_EQ(test_support::read_text(config), new_text);
  // The time covers the fork, the wait and the check of the result as well, so it is somewhat
  // longer than the save itself.
  const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  clean();
  std::mt19937 rng(2024);
  // The range reaches half as far again as the measured run: for 10000 microseconds, delays run
  // from 0 to 15000. Kills can thus come before the save begins, within it, or after it ends.
  // Multiplying before dividing keeps the integer result from rounding down early.
  std::uniform_int_distribution<long> delay_us(0, whole_us.count() * 3 / 2);
  int old_seen = 0;
  int new_seen = 0;
  for (int run = 0; run < 16; ++run) {
    // The run before may have ended with the new text in place, so the old one is restored before
    // the next child opens the file.
    test_support::write_text(config, old_text);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) writer();
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    // The child may have finished before the signal; until it is waited for, its process ID cannot
    // pass to another process. Either ending is fine, so the status is not examined.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read only after the wait, when the child is gone and can no longer change the file.
    const std::string now = test_support::read_text(config);
    ASSERT_TRUE(now == old_text || now == new_text) << "run " << run << ": " << now.size() << " bytes";
    (now == old_text ? old_seen : new_seen)++;
    clean();
  }
  // Only the sum is checked: timing decides how the runs divide between old and new, so a fixed
  // share of either would make the test unreliable.
  EXPECT_EQ(old_seen + new_seen, 16);
}

}  // namespace

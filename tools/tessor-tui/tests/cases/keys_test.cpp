// Case browser keys, paste, the folder browser and the creation check, on
// browsers whose queries cannot reach a runtime (nothing is started).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "json/value.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "test_support/files.hpp"

namespace cases = tessor_tui::cases;
using tessor_tui::term::Key;
using tessor_tui::term::KeyCode;

namespace {

// The text must be valid JSON; the result is dereferenced without a check.
json::Value kj(std::string_view text) { return *json::parse_value(text); }

// The interpreter path names a file that does not exist, so a query fails at its start and leaves
// an error in the status. The tests use that error as the sign that a query was attempted.
struct Offline {
  // Declared before the browser, so the folder is created first and removed last.
  test_support::TempDir dir{"tessor-case-keys"};
  cases::CaseBrowser b;
  Offline() {
    b.python = (dir / "no-python").string();
    b.working_dir = dir.path();
    b.folder = dir.path();
  }
  void details(std::string_view show) {
    b.phase = cases::CaseBrowserPhase::CaseDetails;
    b.show_reply = kj(show);
  }
};

// Three options, so that stepping left from the first one shows the wrap to index 2.
constexpr std::string_view kThreeOptions =
    R"({"case":{"id":"C9","source_options":[{"id":"a"},{"id":"b"},{"id":"c"}]}})";

// Escape goes back one phase at a time, from review to details, list and path, and closes from
// there.
TEST(CaseBrowserKeysTest, EscapeWalksBackAndClosesFromThePath) {
  Offline o;
  // A waiting request must be dropped on the way back, or its answer would arrive for a phase
  // already left. It is set again below because closing has to drop it as well.
  o.b.pending_request = std::vector<std::string>{"list"};
  o.b.phase = cases::CaseBrowserPhase::Review;
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::Esc));
  EXPECT_EQ(o.b.phase, cases::CaseBrowserPhase::CaseDetails);
  EXPECT_FALSE(o.b.pending_request);
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::Esc));
  EXPECT_EQ(o.b.phase, cases::CaseBrowserPhase::CaseList);
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::Esc));
  EXPECT_EQ(o.b.phase, cases::CaseBrowserPhase::CatalogPath);
  o.b.pending_request = std::vector<std::string>{"list"};
  const auto r = cases::handle_case_browser_key(o.b, Key::of(KeyCode::Esc));
  EXPECT_TRUE(std::holds_alternative<cases::CloseBrowser>(r));
  EXPECT_FALSE(o.b.pending_request);
}

TEST(CaseBrowserKeysTest, PagesAndSourceOptions) {
  Offline o;
  o.b.total = 140;
  o.b.page_offset = 0;
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::PageUp));  // still queries, offset stays 0
  // The status proves that PageUp on the first page queried again, with the offset held at 0
  // instead of wrapping below it.
  EXPECT_TRUE(o.b.status.starts_with("Could not read catalog: ")) << o.b.status;
  EXPECT_EQ(o.b.page_offset, 0u);
  o.b.status.clear();
  o.b.page_offset = 100;
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::PageDown));  // the last page: nothing
  // An empty status means no query was tried: the page at offset 100 already reaches the total of
  // 140.
  EXPECT_EQ(o.b.status, "");
  EXPECT_EQ(o.b.page_offset, 100u);

  o.details(kThreeOptions);
  o.b.focus = 1;
  // Any value but null counts as a preview here, so the next key can be seen to discard it.
  o.b.preview_reply = kj("{}");
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::Left));
  // Nothing was chosen before, so the first Left selects option 0; the second one wraps to option
  // 2.
  EXPECT_EQ(o.b.source_option, 0u);
  // A preview belongs to the option it was made for, so changing the option clears it.
  EXPECT_TRUE(o.b.preview_reply.is_null());
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::Left));
  EXPECT_EQ(o.b.source_option, 2u);
  o.b.focus = 0;
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::Left));
  EXPECT_EQ(o.b.tier, 0u);
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::BackTab));
  // Stepping back from field 0 wraps to field 2, the output path.
  EXPECT_EQ(o.b.focus, 2u);
  // With the output path focused, letters edit it.
  cases::handle_case_browser_key(o.b, Key::character('x'));
  EXPECT_EQ(o.b.output_path, "x");
  cases::paste_into_case_browser(o.b, "y.toml\r\n");
  // A paste is added to the text already there, and its trailing line break is dropped, so it does
  // not become part of the file name.
  EXPECT_EQ(o.b.output_path, "xy.toml");
}

TEST(CaseBrowserKeysTest, CreationCheck) {
  Offline o;
  o.details(kThreeOptions);
  o.b.source_option = 1;
  o.b.catalog_path = "/cat/cases.zip";
  // An existing file, for the row that must refuse to overwrite a configuration.
  test_support::write_text(o.dir / "taken.toml", "");
  struct Case {
    std::string_view output;
    bool preview;
    std::string_view error;  // empty: accepted
  };
  // The extension is matched by case, so "Run.TOML" is refused, and a bare ".toml" counts as a
  // name without an extension. Surrounding blanks and quotes are removed before the path is used,
  // as the last row shows.
  const Case cases_[] = {
      {"new.toml", false, "Preview this case before creating a configuration."},
      {"   ", true, "Choose a new .toml configuration path."},
      {"Run.TOML", true, "Choose a new .toml configuration path."},
      {".toml", true, "Choose a new .toml configuration path."},
      {"sub/.toml", true, "Choose a new .toml configuration path."},
      {"taken.toml", true, "That configuration path exists. Go Back and choose a new filename."},
      {"  \"my run.toml\" ", true, ""},
  };
  for (const Case& c : cases_) {
    o.b.output_path = std::string(c.output);
    // A null value stands for no preview. The digest in the reply has to reappear after
    // --expected-catalog-sha256, which ties the creation to the catalog that was previewed.
    o.b.preview_reply = c.preview ? kj(R"({"provenance":{"original_sha256":"00ff"}})") : json::Value();
    const auto r = cases::build_case_creation_command(o.b);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.output;
    if (r) {
      // The relative output becomes an absolute path in the working folder, and option index 1 is
      // passed as its id "b".
      EXPECT_EQ(r->arguments,
                (std::vector<std::string>{"create", "C9", "--tier", "recommended", "--source-option", "b", "--catalog",
                                          "/cat/cases.zip", "--out", (o.dir / "my run.toml").string(),
                                          "--expected-catalog-sha256", "00ff", "--geometry-only", "--json"}));
    }
  }
  // The preview of the last row is still set and the new path is free, so the missing source is
  // the one thing left to report.
  o.b.source_option.reset();
  o.b.output_path = "fresh.toml";
  EXPECT_EQ(cases::build_case_creation_command(o.b).error(),
            "Choose a source and initialization with Left/Right before previewing.");
  // Asking for a preview makes the same check, but reports it in the status instead of returning
  // an error.
  cases::request_case_preview(o.b);
  EXPECT_EQ(o.b.status, "Choose a source and initialization with Left/Right before previewing.");
}

// A catalog path that names a folder, the empty one (the built-in catalog)
// included, opens that folder itself, named without "." and "..": the first
// Backspace reaches its parent.
TEST(CaseBrowserKeysTest, FolderBrowserOpensTheNamedFolderAndBackspaceReachesItsParent) {
  Offline o;
  // The folders have to exist, because a name that is not a folder opens the folder that holds it,
  // as the row with missing.zip shows.
  std::filesystem::create_directories(o.dir / "sub" / "deeper");
  const std::filesystem::path above = o.dir.path().parent_path();
  const struct {
    std::string catalog_path;
    std::filesystem::path opened;
    std::filesystem::path parent;
  } cases_[] = {
      {"", o.dir.path(), o.dir.path().parent_path()},
      {"  ", o.dir.path(), o.dir.path().parent_path()},
      {"sub/", o.dir / "sub", o.dir.path()},
      {"sub/deeper//", o.dir / "sub" / "deeper", o.dir / "sub"},
      {"sub/.", o.dir / "sub", o.dir.path()},
      {"./sub/.", o.dir / "sub", o.dir.path()},
      {"..", above, above.parent_path()},
      {"../", above, above.parent_path()},
      {"sub/..", o.dir.path(), above},
      {"sub/deeper/../..", o.dir.path(), above},
      {"sub/deeper/../../sub", o.dir / "sub", o.dir.path()},
      {(o.dir / "sub" / "..").string(), o.dir.path(), above},
      {"sub/../missing.zip", o.dir.path(), above},
      {(o.dir / "sub").string() + "/", o.dir / "sub", o.dir.path()},
      {"/", "/", "/"},
  };
  for (const auto& c : cases_) {
    // The previous row left the browser in the folder phase, where F2 would not start from the
    // path field.
    o.b.phase = cases::CaseBrowserPhase::CatalogPath;
    o.b.catalog_path = c.catalog_path;
    cases::handle_case_browser_key(o.b, Key::function(2));
    EXPECT_EQ(o.b.folder, c.opened) << c.catalog_path;
    // Path equality compares element by element and overlooks doubled separators, so the displayed
    // text is compared as well.
    EXPECT_EQ(base::fs::display_path(o.b.folder), base::fs::display_path(c.opened)) << c.catalog_path;
    cases::handle_case_browser_key(o.b, Key::of(KeyCode::Backspace));
    // Left unresolved, "sub/.." would have "sub" as its parent, and Backspace would go down
    // instead of up. The root is its own parent.
    EXPECT_EQ(o.b.folder, c.parent) << c.catalog_path;
  }
}

TEST(CaseBrowserKeysTest, FolderBrowserListsFoldersFirstAndWalksUp) {
  Offline o;
  for (const char* f : {"b.json", "A.zip", "Run.TOML", "notes.txt", ".toml"}) test_support::write_text(o.dir / f, "");
  std::filesystem::create_directory(o.dir / "sub");
  std::filesystem::create_directory(o.dir / "Zeta");
  o.b.phase = cases::CaseBrowserPhase::CatalogPath;
  // The path is quoted and names a file, so the browser must strip the quotes and open the folder
  // around it.
  o.b.catalog_path = "\"" + (o.dir / "b.json").string() + "\"";
  cases::handle_case_browser_key(o.b, Key::function(2));
  EXPECT_EQ(o.b.phase, cases::CaseBrowserPhase::FolderBrowser);
  std::vector<std::string> names;
  for (const auto& p : o.b.folder_entries) names.push_back(p.filename().string());
  // Folders come before files and both groups ignore case: byte order would put "Zeta" before
  // "sub" and "Run.TOML" before "b.json". The text file and the bare ".toml" are left out, while
  // "Run.TOML" is listed although its extension is in capitals.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "Zeta", "A.zip", "b.json", "Run.TOML"}));

  // The selection starts at the first entry, which is "sub".
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::Enter));  // into sub
  EXPECT_EQ(o.b.folder, o.dir / "sub");
  EXPECT_TRUE(o.b.folder_entries.empty());
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::Backspace));
  EXPECT_EQ(o.b.folder, o.dir.path());
  o.b.folder = "/";
  cases::handle_case_browser_key(o.b, Key::of(KeyCode::Backspace));
  // Backspace at the root stays there instead of ending in an empty path.
  EXPECT_EQ(o.b.folder, std::filesystem::path("/"));

  // A missing catalog file sends the operator back to the path.
  o.b.catalog_path = "missing.zip";
  cases::open_case_catalog_file(o.b);
  EXPECT_EQ(o.b.phase, cases::CaseBrowserPhase::CatalogPath);
  EXPECT_EQ(o.b.status, "Choose an existing ZIP, JSON or TOML catalog file.");
  o.b.catalog_path.clear();
  cases::paste_into_case_browser(o.b, (o.dir / "A.zip").string() + "\r\n");
  // The field was cleared first, so the pasted path stands alone, without its line break.
  EXPECT_EQ(o.b.catalog_path, (o.dir / "A.zip").string());
}

}  // namespace

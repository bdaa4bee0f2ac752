// The case browser's construction, keys, paste, folder browser and the
// creation check.
#include <fmt/format.h>

#include <algorithm>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/cases/browser.hpp"
#include "tessor_tui/local_progress/loader.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::cases {

namespace {

using term::Key;
using term::KeyCode;

bool has_ctrl(const Key& k) noexcept { return (k.modifiers & term::key_mod::kControl) != 0; }

// The text field of the current phase, if it has one.
std::string* text_field(CaseBrowser& b) {
  switch (b.phase) {
    case CaseBrowserPhase::CatalogPath:
      return &b.catalog_path;
    case CaseBrowserPhase::CaseList:
      return &b.search_text;
    case CaseBrowserPhase::CaseDetails:
      // Details has three focus positions, tier (0), source (1) and output path (2), and typing
      // reaches the path only while it has the focus.
      return b.focus == 2 ? &b.output_path : nullptr;
    default:
      return nullptr;
  }
}

// Removes one whole UTF-8 character, not one byte. Bytes of the form 10xxxxxx continue a
// character, so the loop goes on until it has removed a byte that isn't one. For "é" (C3 A9) it
// drops A9, sees a continuation byte, drops C3 and stops. Empty text is left as it is.
void pop_last_char(std::string& text) {
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

// Both must go together: a search deadline left behind would make poll_case_catalog_query start a
// list request later. The worker keeps running, and poll_case_catalog_query still reads and drops
// its reply to a request that was already written.
void discard_queries(CaseBrowser& b) {
  b.pending_request.reset();
  b.search_deadline.reset();
}

void scroll_details(CaseBrowser& b, int delta) {
  // The sum is made in int so that it can go below zero before the clamp: at 3, PageUp gives -5,
  // which becomes 0. The upper bound is the largest value the 16-bit field holds.
  const int v = std::clamp(static_cast<int>(b.detail_scroll) + delta, 0, 65'535);
  b.detail_scroll = static_cast<std::uint16_t>(v);
}

bool scroll_key(CaseBrowser& b, const Key& key) {
  switch (key.code) {
    case KeyCode::Up:
      scroll_details(b, -1);
      return true;
    case KeyCode::Down:
      scroll_details(b, 1);
      return true;
    case KeyCode::PageUp:
      scroll_details(b, -8);
      return true;
    case KeyCode::PageDown:
      scroll_details(b, 8);
      return true;
    default:
      return false;
  }
}

// Stops at both ends instead of wrapping. With an empty list neither branch moves when selected is
// 0, so callers need no check of their own for Up and Down.
void step_selection(std::size_t& selected, std::size_t count, bool down) {
  if (down) {
    if (selected + 1 < count) ++selected;
  } else if (selected > 0) {
    --selected;
  }
}

// Handles what is left after handle_case_browser_key has taken Esc, text editing and F4. A command
// comes back only from Enter in Review; the other paths change the browser, queue a request or set
// the status, and return monostate.
CaseKeyResult phase_key(CaseBrowser& b, const Key& key) {
  // Guards the keys that open, preview or create, since send_case_catalog_request would replace a
  // request that is still waiting.
  const bool no_request = !b.pending_request;
  switch (b.phase) {
    case CaseBrowserPhase::CatalogPath:
      if (key.code == KeyCode::Enter && no_request) open_case_catalog_file(b);
      if (key.code == KeyCode::F && key.f == 2) browse_catalog_folder(b);
      break;
    case CaseBrowserPhase::FolderBrowser:
      if (key.code == KeyCode::Enter && b.selected_entry < b.folder_entries.size()) {
        const std::filesystem::path entry = b.folder_entries[b.selected_entry];
        std::error_code ec;
        // The error_code overload doesn't throw. An entry that can't be examined counts as no
        // directory and goes to open_case_catalog_file, which tests the path again and reports
        // through the status.
        if (std::filesystem::is_directory(entry, ec)) {
          b.folder = entry;
          list_catalog_folder(b);
        } else {
          b.catalog_path = base::fs::display_path(entry);
          open_case_catalog_file(b);
        }
      } else if (key.code == KeyCode::Backspace) {
        // The parent of a root path is the root itself, so the second test stops there: "/data"
        // moves up to "/", and at "/" Backspace does nothing.
        if (b.folder.has_parent_path() && b.folder.parent_path() != b.folder) {
          b.folder = b.folder.parent_path();
          list_catalog_folder(b);
        }
      } else if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        step_selection(b.selected_entry, b.folder_entries.size(), key.code == KeyCode::Down);
      }
      break;
    case CaseBrowserPhase::CaseList:
      if (key.code == KeyCode::Enter) {
        // While a search deadline is set, the rows still belong to the previous search text, so
        // Enter waits for the new list instead of opening a row that is about to be replaced.
        if (no_request && !b.search_deadline && b.selected_case < b.cases.size())
          send_case_catalog_request(b, CaseQueryKind::Show,
                                    {"show", json_string_member(b.cases[b.selected_case], "id")});
      } else if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        step_selection(b.selected_case, b.cases.size(), key.code == KeyCode::Down);
      } else if (key.code == KeyCode::PageUp) {
        // The test comes before the subtraction so that the offset can't pass below zero: 250 goes
        // to 150, 50, then 0. The step of 100 must match the "--limit" that run_case_list_query
        // sends. At offset 0 the key simply loads the first page again.
        b.page_offset = b.page_offset < 100 ? 0 : b.page_offset - 100;
        run_case_list_query(b);
      } else if (key.code == KeyCode::PageDown) {
        // Moves on only if the next page holds at least one case. With 250 matches the offset goes
        // 0, 100, 200 and stays there, because 300 is not below 250.
        if (b.page_offset + 100 < b.total) {
          b.page_offset += 100;
          run_case_list_query(b);
        }
      } else if (key.code == KeyCode::F && key.f == 2) {
        browse_catalog_folder(b);
      }
      break;
    case CaseBrowserPhase::CaseDetails:
      // Shift+Tab may arrive as BackTab or as Tab with the shift modifier, so a plain Tab is
      // picked out here and both other forms go to the next branch.
      if (key.code == KeyCode::Enter || (key.code == KeyCode::Tab && !(key.modifiers & term::key_mod::kShift))) {
        b.focus = (b.focus + 1) % 3;
      } else if (key.code == KeyCode::BackTab || key.code == KeyCode::Tab) {
        // Adding 2 modulo 3 is one step back without a negative value: 0 goes to 2, 2 to 1, 1 to
        // 0.
        b.focus = (b.focus + 2) % 3;
      } else if (key.code == KeyCode::Left || key.code == KeyCode::Right) {
        const bool right = key.code == KeyCode::Right;
        if (b.focus == 0) {
          b.tier = (b.tier + (right ? 1 : 2)) % 3;
          // The stored preview was made for the earlier choice. Without one,
          // build_case_creation_command refuses and asks for a preview. The generation counter
          // moves with each change of a stored reply, so keep the two together.
          b.preview_reply = json::Value();
          ++b.reply_generation;
        } else if (b.focus == 1) {
          const std::size_t n = source_option_count(b);
          if (n > 0) {
            // With nothing chosen yet, or an index past the end, either arrow selects the first
            // option. After that the choice wraps: with 4 options, Left from 0 gives (0 + 3) % 4 =
            // 3.
            if (!b.source_option || *b.source_option >= n) {
              b.source_option = 0;
            } else {
              b.source_option = (*b.source_option + (right ? 1 : n - 1)) % n;
            }
          }
          b.preview_reply = json::Value();
          ++b.reply_generation;
        }
      } else if (key.code == KeyCode::F && key.f == 3) {
        if (no_request) request_case_preview(b);
      } else {
        scroll_key(b, key);
      }
      break;
    case CaseBrowserPhase::Review:
      if (key.code == KeyCode::Enter) {
        if (no_request) {
          // The command is built afresh from the current fields at this key press. A refusal
          // becomes the status text and the browser stays in Review.
          auto command = build_case_creation_command(b);
          if (command) return std::move(*command);
          b.status = command.error();
        }
      } else if (key.code == KeyCode::Home) {
        b.detail_scroll = 0;
      } else if (key.code == KeyCode::End) {
        b.detail_scroll = 65'535;
      } else if (key.code == KeyCode::BackTab ||
                 (key.code == KeyCode::Tab && (key.modifiers & term::key_mod::kShift))) {
        b.phase = CaseBrowserPhase::CaseDetails;
        b.detail_scroll = 0;
      } else {
        scroll_key(b, key);
      }
      break;
  }
  return std::monostate{};
}

}  // namespace

// Construction already queues the first list request, or shows the path prompt if the given file
// can't be used. Nothing is written to the worker until poll_case_catalog_query runs.
CaseBrowser new_case_browser(std::string python, std::filesystem::path working_dir, std::string_view catalog_path) {
  CaseBrowser b;
  b.python = std::move(python);
  // Must come before the next line, which moves working_dir away.
  b.folder = working_dir;
  b.working_dir = std::move(working_dir);
  b.catalog_path = std::string(catalog_path);
  if (!base::utf8::trim_view(catalog_path).empty()) {
    open_case_catalog_file(b);
  } else {
    run_case_list_query(b);
  }
  return b;
}

CaseBrowser new_case_browser_from_environment(std::string python, std::filesystem::path working_dir) {
  std::string path = base::env::get("NIMBRA_TUI_CASE_CATALOG").value_or("");
  // A value that isn't valid UTF-8 is treated like an unset variable, so the browser starts with
  // an empty catalog path.
  if (!base::utf8::is_valid(path)) path.clear();
  return new_case_browser(std::move(python), std::move(working_dir), path);
}

// Trims the text, removes one pair of surrounding double quotes, as pasted paths often have, and
// joins a relative path to the working folder. A lone quote is kept, because the size test asks
// for two characters. Blank text gives the working folder itself.
std::filesystem::path resolve_case_path(const CaseBrowser& b, std::string_view text) {
  std::string_view t = base::utf8::trim_view(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  std::filesystem::path p{std::string(t)};
  if (!p.is_absolute()) p = b.working_dir / p;
  return p;
}

CaseKeyResult handle_case_browser_key(CaseBrowser& b, const Key& key) {
  // Terminals that report key releases would otherwise have each key handled twice.
  if (key.kind == term::KeyKind::Release) return std::monostate{};
  const bool ctrl = has_ctrl(key);
  if (key.code == KeyCode::Esc) {
    // Must happen before leaving the phase: the functions that apply a reply set the phase
    // themselves, so a reply still expected would pull the user forward again after Esc.
    discard_queries(b);
    b.detail_scroll = 0;
    switch (b.phase) {
      case CaseBrowserPhase::CatalogPath:
        return CloseBrowser{};
      case CaseBrowserPhase::CaseDetails:
        b.phase = CaseBrowserPhase::CaseList;
        break;
      case CaseBrowserPhase::Review:
        b.phase = CaseBrowserPhase::CaseDetails;
        break;
      case CaseBrowserPhase::FolderBrowser:
      case CaseBrowserPhase::CaseList:
        b.phase = CaseBrowserPhase::CatalogPath;
        break;
    }
    return std::monostate{};
  }
  if (ctrl && key.code == KeyCode::Char && (key.ch == U'u' || key.ch == U'U')) {
    if (std::string* field = text_field(b)) {
      field->clear();
      if (b.phase == CaseBrowserPhase::CaseList) schedule_case_search(b);
    }
    return std::monostate{};
  }
  const bool typed = key.code == KeyCode::Char && !ctrl && !term::unicode::is_control(key.ch);
  // Keys without a text field to edit fall through, which is how Backspace reaches the folder
  // browser in phase_key and opens the parent folder.
  if (key.code == KeyCode::Backspace || typed) {
    if (std::string* field = text_field(b)) {
      if (typed) {
        base::utf8::append(*field, key.ch);
      } else {
        pop_last_char(*field);
      }
      if (b.phase == CaseBrowserPhase::CaseList) schedule_case_search(b);
      return std::monostate{};
    }
  }
  // Works in every phase, as it is tested before phase_key. With catalog_path empty, the list
  // request goes out without "--catalog".
  if (key.code == KeyCode::F && key.f == 4) {
    b.catalog_path.clear();
    b.search_text.clear();
    b.page_offset = 0;
    b.phase = CaseBrowserPhase::CaseList;
    run_case_list_query(b);
    return std::monostate{};
  }
  return phase_key(b, key);
}

// Pasted text goes to the end of the current field, or is dropped if the phase has none. Line
// breaks at its end are cut off, so a copied whole line doesn't carry them into the field. In the
// case list a paste restarts the search delay just as typing does.
void paste_into_case_browser(CaseBrowser& b, std::string_view text) {
  std::string* field = text_field(b);
  if (field == nullptr) return;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  field->append(text);
  if (b.phase == CaseBrowserPhase::CaseList) schedule_case_search(b);
}

void select_case_browser_row(CaseBrowser& b, std::size_t index) {
  switch (b.phase) {
    case CaseBrowserPhase::FolderBrowser:
      // An index past the end selects the last row. The empty check is needed because size() - 1
      // would wrap round to a huge number.
      if (!b.folder_entries.empty()) b.selected_entry = std::min(index, b.folder_entries.size() - 1);
      break;
    case CaseBrowserPhase::CaseList:
      if (!b.cases.empty()) b.selected_case = std::min(index, b.cases.size() - 1);
      break;
    case CaseBrowserPhase::CaseDetails:
      b.focus = std::min<std::size_t>(index, 2);
      break;
    default:
      break;
  }
}

// Accepts an existing path that isn't a folder and leaves the judgement of its contents to the
// worker. The resolved path replaces the typed text, so later requests name the same file.
// Otherwise the browser goes to the path prompt, whichever phase it was in.
void open_case_catalog_file(CaseBrowser& b) {
  const std::filesystem::path p = resolve_case_path(b, b.catalog_path);
  std::error_code ec;
  if (std::filesystem::exists(p, ec) && !std::filesystem::is_directory(p, ec)) {
    b.catalog_path = base::fs::display_path(p);
    b.page_offset = 0;
    run_case_list_query(b);
    return;
  }
  b.phase = CaseBrowserPhase::CatalogPath;
  b.status = "Choose an existing ZIP, JSON or TOML catalog file.";
}

void browse_catalog_folder(CaseBrowser& b) {
  discard_queries(b);
  // The typed path without its "." and ".." components (read as text, not
  // through the file system), so that the folder shown is named as itself
  // and Backspace always opens the folder above it.
  const std::filesystem::path p = resolve_case_path(b, b.catalog_path).lexically_normal();
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    // The folder itself, without the empty last component that a trailing
    // separator (or the empty text joined to the working folder) leaves:
    // its parent is then the folder above.
    std::filesystem::path folder = p;
    // For "/data/cases/" the last component is empty, so one step gives "/data/cases" and the loop
    // ends. The has_relative_path test ends it at a root, whose parent is itself.
    while (folder.has_relative_path() && (folder.filename().empty() || folder.filename() == ".")) {
      folder = folder.parent_path();
    }
    b.folder = std::move(folder);
  } else if (p.has_parent_path()) {
    b.folder = p.parent_path();
  } else {
    b.folder = b.working_dir;
  }
  list_catalog_folder(b);
  b.phase = CaseBrowserPhase::FolderBrowser;
}

void list_catalog_folder(CaseBrowser& b) {
  b.folder_entries = main::openable_folder_entries(b.folder);
  std::stable_sort(b.folder_entries.begin(), b.folder_entries.end(), local_progress::path_listing_order);
  // The old index belonged to the previous folder's entries and could lie past the end of the new
  // list.
  b.selected_entry = 0;
  b.status = "Choose a folder or catalog. Backspace opens the parent folder; Esc returns to the path.";
}

// A reply without a case, without options, or with options that aren't an array counts as 0, which
// leaves Left/Right on the source without effect.
std::size_t source_option_count(const CaseBrowser& b) {
  const json::Value* c = b.show_reply.find("case");
  const json::Value* opts = c != nullptr ? c->find("source_options") : nullptr;
  return opts != nullptr && opts->as_array() != nullptr ? opts->as_array()->size() : 0;
}

// Builds the arguments that preview and creation share, so that both name the case, tier and
// source in the same way. The index is checked against the current show_reply because it is used
// to read the option's id below.
std::expected<std::vector<std::string>, std::string> case_selection_arguments(const CaseBrowser& b,
                                                                              std::string_view verb) {
  const json::Value* c = b.show_reply.find("case");
  const json::Value* opts = c != nullptr && c->as_object() != nullptr ? c->find("source_options") : nullptr;
  if (!b.source_option || opts == nullptr || opts->as_array() == nullptr ||
      opts->as_array()->size() <= *b.source_option)
    return std::unexpected(std::string("Choose a source and initialization with Left/Right before previewing."));
  return std::vector<std::string>{std::string(verb), json_string_member(*c, "id"),
                                  "--tier",          std::string(kTierNames[b.tier % 3]),
                                  "--source-option", json_string_member((*opts->as_array())[*b.source_option], "id")};
}

void request_case_preview(CaseBrowser& b) {
  auto args = case_selection_arguments(b, "preview");
  if (!args) {
    b.status = args.error();
    return;
  }
  b.detail_scroll = 0;
  send_case_catalog_request(b, CaseQueryKind::Preview, std::move(*args));
}

// Checks run from the preview to the path and then the selection, and the first failure is
// returned as text for the status. Nothing is written to disk here; the result only describes the
// command to run.
std::expected<guide::GuideCommand, std::string> build_case_creation_command(const CaseBrowser& b) {
  if (b.preview_reply.is_null())
    return std::unexpected(std::string("Preview this case before creating a configuration."));
  const std::string bad_path = "Choose a new .toml configuration path.";
  if (base::utf8::trim_view(b.output_path).empty()) return std::unexpected(bad_path);
  const std::filesystem::path out = resolve_case_path(b, b.output_path);
  const std::string name = out.filename().string();
  // ".toml" alone has 5 characters and is refused, while "a.toml" passes. The comparison is
  // case-sensitive, so "a.TOML" is refused.
  if (name.size() <= 5 || !name.ends_with(".toml")) return std::unexpected(bad_path);
  std::error_code ec;
  // symlink_status doesn't follow links, so a link whose target is missing still counts as taken.
  // A lookup that fails for another reason doesn't give not_found either, and is refused too.
  if (std::filesystem::symlink_status(out, ec).type() != std::filesystem::file_type::not_found)
    return std::unexpected(std::string("That configuration path exists. Go Back and choose a new filename."));
  auto args = case_selection_arguments(b, "create");
  if (!args) return std::unexpected(args.error());
  const json::Value* provenance = b.preview_reply.find("provenance");
  // The expected hash is taken from the preview's provenance, which ties the creation command to
  // the catalog contents that were reviewed.
  args->insert(
      args->end(),
      {"--catalog", b.catalog_path, "--out", base::fs::display_path(out), "--expected-catalog-sha256",
       provenance != nullptr ? json_string_member(*provenance, "original_sha256") : "", "--geometry-only", "--json"});
  guide::GuideCommand cmd;
  cmd.subcommand = "case-catalog";
  cmd.arguments = std::move(*args);
  cmd.configuration_path = out;
  cmd.title = "Create editable configuration from reviewed case";
  return cmd;
}

}  // namespace tessor_tui::cases

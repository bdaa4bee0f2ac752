// The Plots dialog: keys, rows, pasting, the message line and drawing.
#include "tessor_tui/plotsettings/dialog.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text/utf8.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/panels/product_rows.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/plotsettings/products.hpp"
#include "tessor_tui/plotsettings/sidecar.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/term/widgets/text_input.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::plotsettings {

namespace {

using term::Key;
using term::KeyCode;

// Keeps one comma-separated selection in `d.products` and lets four modes work on it: Presets
// replaces it, Picker toggles entries in it, EditList changes its raw text and Review shows it
// before saving. handle_plots_dialog_key drives the mode changes, and the paste and row functions
// change the same PlotsDialog. `d.status` holds either the hint of a mode or a message, and
// plots_dialog_message_line decides which text is shown. Drawing reads the dialog without changing
// it. The row numbers it draws must agree with plots_dialog_row_count and
// activate_plots_dialog_row, because `d.cursor` is an index into those rows.
constexpr std::string_view kExpandAllFirst =
    "Load the installed catalog before expanding All into individual selections.";

// Leaves the selection and its label alone, so going back does not undo edits. Setting the hint
// also clears an earlier message.
void back_to_presets(PlotsDialog& d) {
  d.mode = PlotsDialogMode::Presets;
  d.cursor = 0;
  d.status = kPresetsHint;
}

// The gate to Review for F4, Ctrl+Enter and Enter in the edit list. On a bad list the mode, cursor
// and text stay as they are, so the user can correct the text with the error in view. On success
// the normalised list replaces the typed one, for example "a , b" becomes "a,b".
void go_to_review(PlotsDialog& d) {
  auto checked = validate_plot_selection(d.products);
  if (!checked) {
    d.status = std::move(checked.error());
    return;
  }
  d.products = std::move(*checked);
  d.mode = PlotsDialogMode::Review;
  d.cursor = 0;
  d.status = kReviewHint;
}

void enter_picker(PlotsDialog& d, const ProductCatalog& catalog) {
  // "none" and "all" must stand alone in a list, so neither can remain while single products are
  // toggled. "none" becomes an empty list and "all" is written out as the catalog's products.
  if (d.products == "none") d.products.clear();
  if (d.products == "all") {
    if (catalog.products.empty()) {
      // With no catalog there is nothing to expand "all" into. Returning before the mode changes
      // keeps "all" selected instead of turning it into an empty list.
      d.status = kExpandAllFirst;
      return;
    }
    d.products = join_selectors(catalog.products);
  }
  d.mode = PlotsDialogMode::Picker;
  d.cursor = 0;
  d.search.clear();
  d.status = kPickerHint;
}

// Shared by typing and pasting in the edit list. Text that does not fit is refused whole, so a
// selector is not cut in the middle, and the label then stays unchanged too.
void append_to_products(PlotsDialog& d, std::string_view text) {
  // The list never grows past what a save accepts.
  if (d.products.size() + text.size() > kMaxProductListBytes) {
    d.status = "The product list exceeds 32 KiB.";
    return;
  }
  d.products += text;
  d.label = "Custom";
}

// Removes the last character (a whole UTF-8 sequence).
void pop_last_char(std::string& s) {
  if (s.empty()) return;
  // Steps back over continuation bytes (binary 10xxxxxx) to the lead byte. For the two bytes C3
  // A9, `at` goes from 1 to 0 and both are erased. The distance limit means that at most four
  // bytes go, even when the text is not valid UTF-8.
  std::size_t at = s.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80 && s.size() - at < 4) --at;
  s.erase(at);
}

void move_cursor(PlotsDialog& d, const ProductCatalog& catalog, KeyCode code) {
  // Counted anew for each key, since the search text and the selection can change the number of
  // rows.
  const std::size_t rows = plots_dialog_row_count(d, catalog);
  const std::size_t last = rows == 0 ? 0 : rows - 1;
  switch (code) {
    case KeyCode::Up:
      d.cursor = d.cursor == 0 ? 0 : d.cursor - 1;
      break;
    case KeyCode::Down:
      // Down and PageDown may run past the end here; the clamp after the switch brings them back.
      // Up and PageUp need their own test because the index is unsigned and would wrap below zero.
      d.cursor = d.cursor + 1;
      break;
    case KeyCode::PageUp:
      d.cursor = d.cursor < 5 ? 0 : d.cursor - 5;
      break;
    case KeyCode::PageDown:
      d.cursor = d.cursor + 5;
      break;
    case KeyCode::Home:
      d.cursor = 0;
      break;
    case KeyCode::End:
      d.cursor = last;
      break;
    default:
      break;
  }
  // With 7 rows and the cursor at 4, PageDown gives 9 and this makes it 6. With no rows `last` is
  // 0, so the cursor rests at 0.
  d.cursor = std::min(d.cursor, last);
}

PlotSettings current_settings(const PlotsDialog& d) { return PlotSettings{d.label, d.products}; }

}  // namespace

// Has three starting points: an unreadable sidecar gives a message, an absent one gives the
// default preset, and one that was read is parsed. A failure still returns a usable dialog,
// labelled "Custom" and with the error as its status.
PlotsDialog new_plots_dialog(const std::filesystem::path& config) {
  PlotsDialog d;
  auto text = read_plot_sidecar(plot_sidecar_path(config));
  if (!text) {
    d.label = "Custom";
    d.status = std::move(text.error());
  } else if (!*text) {
    const PlotSettings s = default_plot_settings();
    d.label = s.label;
    d.products = s.products;
  } else {
    // Keeps the text exactly as read, and does so before parsing, so the baseline is set even when
    // the content is then rejected.
    d.baseline = **text;
    if (auto s = parse_plot_settings(**text)) {
      d.label = std::move(s->label);
      d.products = std::move(s->products);
    } else {
      d.label = "Custom";
      d.status = std::move(s.error());
    }
  }
  return d;
}

PlotsDialog plots_dialog_for_settings(const PlotSettings& settings) {
  PlotsDialog d;
  d.label = settings.label;
  d.products = settings.products;
  return d;
}

// A message is recognised as whatever differs from the four hints. A new hint has to be added
// here, otherwise it would count as a message and hide the catalog notes and preset descriptions
// in plots_dialog_message_line.
bool plots_dialog_has_message(const PlotsDialog& d) {
  return d.status != kPresetsHint && d.status != kPickerHint && d.status != kEditHint && d.status != kReviewHint;
}

std::size_t plots_dialog_row_count(const PlotsDialog& d, const ProductCatalog& catalog) {
  switch (d.mode) {
    case PlotsDialogMode::Presets:
      // The two extra rows are All and None, which follow the presets.
      return load_plot_presets().size() + 2;
    case PlotsDialogMode::Picker:
      return picker_products(d.products, d.search, catalog).size();
    case PlotsDialogMode::Review:
      return split_selection_entries(d.products).size();
    // The edit list is free text without rows, so it falls through to the zero below.
    case PlotsDialogMode::EditList:
      break;
  }
  return 0;
}

// In Presets a row replaces the whole selection and moves on to Review; in Picker it toggles one
// product; in Review it just moves the cursor.
void activate_plots_dialog_row(PlotsDialog& d, std::size_t row, const ProductCatalog& catalog) {
  switch (d.mode) {
    case PlotsDialogMode::Presets: {
      d.cursor = row;
      const std::size_t presets = load_plot_presets().size();
      if (row < presets) {
        const PlotSettings s = preset_plot_settings(row);
        d.label = s.label;
        d.products = s.products;
      } else if (row == presets) {
        // Rows follow the order in preset_rows: with 3 presets, rows 0 to 2 are presets, row 3 is
        // All and row 4 is None.
        d.label = "All";
        d.products = "all";
      } else {
        d.label = "None";
        d.products = "none";
      }
      d.mode = PlotsDialogMode::Review;
      d.cursor = 0;
      d.status = kReviewHint;
      return;
    }
    case PlotsDialogMode::Picker: {
      const auto rows = picker_products(d.products, d.search, catalog);
      // Covers a search without matches, where the cursor is 0 but there is no row 0.
      if (row >= rows.size()) return;
      d.cursor = row;
      std::vector<std::string> entries = split_selection_entries(d.products);
      if (std::ranges::find(entries, rows[row]) != entries.end()) {
        // Removes every copy of the selector, so toggling "a" in "a,b,a" leaves "b". A product
        // that is not selected goes to the end of the list, which keeps the order of the others.
        remove_selector(entries, rows[row]);
      } else {
        entries.push_back(rows[row]);
      }
      // Rebuilding the string from its entries also drops empty pieces and surrounding spaces left
      // over from hand editing.
      d.products = join_selectors(entries);
      d.label = "Custom";
      return;
    }
    case PlotsDialogMode::Review:
      d.cursor = row;
      return;
    case PlotsDialogMode::EditList:
      return;
  }
}

// Keys with a fixed meaning are dealt with in the switch and return from it. Character keys leave
// the switch and are handled below it, first with Ctrl, then as typed text. Nothing is written to
// disk here: Save and Close are outcomes handed back to the caller.
PlotsDialogOutcome handle_plots_dialog_key(PlotsDialog& d, const Key& key, const ProductCatalog& catalog) {
  // Terminals that report key releases send a second event for one keystroke, which would
  // otherwise toggle a row twice.
  if (key.kind == term::KeyKind::Release) return PlotsDialogOutcome::Stay;
  const bool ctrl = (key.modifiers & term::key_mod::kControl) != 0;
  const bool alt = (key.modifiers & term::key_mod::kAlt) != 0;
  switch (key.code) {
    case KeyCode::Esc:
      // Esc closes the dialog from Presets alone; in the other modes it goes back one level, to
      // Presets.
      if (d.mode == PlotsDialogMode::Presets) return PlotsDialogOutcome::Close;
      back_to_presets(d);
      return PlotsDialogOutcome::Stay;
    case KeyCode::F:
      if (key.f == 2) back_to_presets(d);
      if (key.f == 3) {
        // The edit list opens on the selection as it stands, including a bare "all" or "none".
        d.mode = PlotsDialogMode::EditList;
        d.status = kEditHint;
      }
      if (key.f == 4) go_to_review(d);
      if (key.f == 5) enter_picker(d, catalog);
      return PlotsDialogOutcome::Stay;
    case KeyCode::Enter:
      if (ctrl) {
        go_to_review(d);
        return PlotsDialogOutcome::Stay;
      }
      switch (d.mode) {
        case PlotsDialogMode::Presets:
        case PlotsDialogMode::Picker:
          activate_plots_dialog_row(d, d.cursor, catalog);
          break;
        case PlotsDialogMode::EditList:
          // Backspace and Ctrl+U change the list without touching the label, so a valid list is
          // marked as custom here. An invalid one is reported by go_to_review, which runs the same
          // check.
          if (validate_plot_selection(d.products)) d.label = "Custom";
          go_to_review(d);
          break;
        case PlotsDialogMode::Review:
          return PlotsDialogOutcome::Save;
      }
      return PlotsDialogOutcome::Stay;
    case KeyCode::Backspace:
      if (d.mode == PlotsDialogMode::Picker) {
        pop_last_char(d.search);
        // A shorter search matches a different set of rows, so the old index would point at
        // another product.
        d.cursor = 0;
      } else if (d.mode == PlotsDialogMode::EditList) {
        pop_last_char(d.products);
      }
      return PlotsDialogOutcome::Stay;
    case KeyCode::Up:
    case KeyCode::Down:
    case KeyCode::PageUp:
    case KeyCode::PageDown:
    case KeyCode::Home:
    case KeyCode::End:
      if (d.mode != PlotsDialogMode::EditList) move_cursor(d, catalog, key.code);
      return PlotsDialogOutcome::Stay;
    case KeyCode::Char:
      break;
    default:
      return PlotsDialogOutcome::Stay;
  }
  // Ctrl combinations end here whether or not they are known, so they do not end up as text in the
  // search or the list. Both cases of the letter are accepted because Shift or Caps Lock can
  // change it.
  if (ctrl) {
    if (key.ch == U'u' || key.ch == U'U') {
      if (d.mode == PlotsDialogMode::Picker) {
        d.search.clear();
        d.cursor = 0;
      } else if (d.mode == PlotsDialogMode::EditList) {
        d.products.clear();
      }
    }
    return PlotsDialogOutcome::Stay;
  }
  if (alt || term::unicode::is_control(key.ch)) return PlotsDialogOutcome::Stay;
  std::string typed;
  base::utf8::append(typed, key.ch);
  if (d.mode == PlotsDialogMode::Picker) {
    // Space toggles the row under the cursor, as Enter does, and is therefore not added to the
    // search.
    if (key.ch == U' ') {
      activate_plots_dialog_row(d, d.cursor, catalog);
    } else {
      // A typed character takes the paste route, so typing and pasting share one length limit.
      paste_into_plots_dialog(d, typed);
      d.cursor = 0;
    }
  } else if (d.mode == PlotsDialogMode::EditList) {
    append_to_products(d, typed);
  }
  return PlotsDialogOutcome::Stay;
}

// Presets and Review have no text field, so a paste there does nothing.
void paste_into_plots_dialog(PlotsDialog& d, std::string_view text) {
  if (d.mode == PlotsDialogMode::Picker) {
    // Control characters are dropped; the search keeps at most 4,096 bytes.
    term::TextInput input{std::move(d.search), true};
    term::append_input_text(input, text);
    // The search was moved into `input` above, so it has to be put back even if nothing was
    // appended.
    d.search = std::move(input.text);
    d.cursor = 0;
  } else if (d.mode == PlotsDialogMode::EditList) {
    std::string kept(text);
    // Lets a list that was broken over several lines join up again: "a," and "b" on two lines
    // become "a,b". Other control characters stay in the text and are refused by
    // validate_plot_selection on the way to Review.
    std::erase_if(kept, [](char c) { return c == '\r' || c == '\n' || c == '\t'; });
    append_to_products(d, kept);
  }
}

// Picks the first that applies: a message, a catalog error, the loading note, the description of
// the preset under the cursor, then the plain hint. A message comes first because it answers what
// the user just did.
std::string plots_dialog_message_line(const PlotsDialog& d, const ProductCatalog& catalog) {
  if (plots_dialog_has_message(d)) return d.status;
  if (catalog.error) return "Catalog unavailable: " + *catalog.error + " Saved selections are preserved.";
  if (catalog.loading) return "Loading catalog. " + d.status;
  if (d.mode == PlotsDialogMode::Presets && d.status == kPresetsHint) {
    const auto& presets = load_plot_presets();
    // The All and None rows lie beyond the presets and have no description, so they fall back to
    // the hint.
    if (d.cursor < presets.size()) return presets[d.cursor].description;
  }
  return d.status;
}

namespace {

term::Text lines_text(const std::vector<std::string>& lines) {
  std::vector<term::Line> out;
  out.reserve(lines.size());
  for (const std::string& l : lines) out.emplace_back(l);
  return term::Text(std::move(out));
}

// A row of the dialog's lists as a list entry: a click selects its item.
main::ListEntry plots_entry(main::ListRow row) {
  // Selectors can come from typed text or the catalog, so control characters are removed before
  // the text reaches the screen.
  for (term::Line& line : row.lines) {
    for (term::Span& span : line.spans) span.content = main::strip_control_chars(span.content);
  }
  return {term::Text(std::move(row.lines)), main::ClickData::of(main::click_kind::kPlotsItem, row.target.index)};
}

// One row per preset: its summary lines in the colours of a line group.
std::vector<main::ListEntry> preset_rows(const std::vector<std::vector<std::string>>& summaries) {
  std::vector<main::ListEntry> rows;
  for (main::ListRow& row : main::line_group_rows(summaries, 0)) rows.push_back(plots_entry(std::move(row)));
  // The size is read before the row is added, so it equals the new row's own index: with 3
  // presets, All gets 3 and None gets 4. activate_plots_dialog_row expects these numbers.
  rows.push_back({term::Text("All available plots"), main::ClickData::of(main::click_kind::kPlotsItem, rows.size())});
  rows.push_back({term::Text("None - skip plots"), main::ClickData::of(main::click_kind::kPlotsItem, rows.size())});
  return rows;
}

void draw_presets(term::Buffer& buf, std::vector<main::ClickTarget>& targets, const PlotsDialog& d,
                  const ProductCatalog& catalog, term::Rect area) {
  const auto summaries = plot_preset_summary_lines(load_plot_presets(), catalog.availability);
  // A preset's summary has a second line just when some of its products are unavailable, so the
  // size is enough to tell.
  const bool some_unavailable = std::ranges::any_of(summaries, [](const auto& s) { return s.size() > 1; });
  term::Rect list = area;
  // The strip takes two rows and the list needs at least three, hence the minimum height of 5. In
  // a lower area the list gets all the space.
  if (catalog.basis && some_unavailable && area.height >= 5) {
    const auto parts = term::split_rows(area, {term::Constraint::min(3), term::Constraint::length(2)});
    list = parts[0];
    term::Paragraph strip{term::Text(main::strip_control_chars("Availability basis: " + *catalog.basis))};
    strip.style = term::fg(main::palette::kMuted);
    strip.wrap = term::Wrap{false};
    strip.render(parts[1], buf);
  }
  main::draw_clickable_list(buf, targets, list, preset_rows(summaries), d.cursor);
}

void draw_picker(term::Buffer& buf, std::vector<main::ClickTarget>& targets, const PlotsDialog& d,
                 const ProductCatalog& catalog, term::Rect area) {
  // Uses the same call as activate_plots_dialog_row, so a drawn row and an activated row mean the
  // same product.
  const auto rows = picker_products(d.products, d.search, catalog);
  if (rows.empty()) {
    // Starts with the text for a failed catalog. Loading takes precedence over it, and the text
    // about the search applies when there is neither loading nor an error.
    std::string_view line = "Catalog unavailable. Read the message below; saved/custom selectors remain intact.";
    if (catalog.loading) {
      line = "Loading the installed renderer catalog...";
    } else if (!catalog.error) {
      line = "No products match. Clear the search to see the catalog.";
    }
    term::Paragraph p{term::Text(line)};
    p.wrap = term::Wrap{false};
    p.render(area, buf);
    return;
  }
  std::vector<main::ListEntry> items;
  items.reserve(rows.size());
  for (main::ListRow& row : main::product_checkbox_items(rows, split_selection_entries(d.products), 0))
    items.push_back(plots_entry(std::move(row)));
  main::draw_clickable_list(buf, targets, area, std::move(items), d.cursor);
}

void draw_edit_list(term::Buffer& buf, const PlotsDialog& d, term::Rect area) {
  std::vector<std::string> lines = main::wrap_text(main::strip_control_chars(d.products), area.width);
  // The end of a long list stays in view, with the caret line under it.
  const std::size_t keep = area.height == 0 ? 0 : area.height - 1u;
  // With a height of 5 and 9 wrapped lines, `keep` is 4: the first 5 lines go, and the last 4 are
  // drawn above the caret line. At height 0 or 1 just the caret line remains.
  if (lines.size() > keep) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keep));
  lines.emplace_back("_");
  term::Paragraph p{lines_text(lines)};
  p.style = term::fg(main::palette::kPanelText);
  p.render(area, buf);
}

void draw_review(term::Buffer& buf, std::vector<main::ClickTarget>& targets, const PlotsDialog& d,
                 const ProductCatalog& catalog, term::Rect area) {
  // Each entry's lines as one group: the number line plain, the selector
  // and the reasons in the group's colours.
  std::size_t counter = 0;
  // Built from split_selection_entries, as is the row count for Review, so that the cursor moves
  // over the same entries that are drawn.
  const auto groups =
      main::selected_product_lines(split_selection_entries(d.products), catalog.availability, counter, area.width);
  std::vector<main::ListEntry> items;
  items.reserve(groups.size());
  for (main::ListRow& row : main::line_group_rows(groups, 0)) items.push_back(plots_entry(std::move(row)));
  main::draw_clickable_list(buf, targets, area, std::move(items), d.cursor);
}

// Buttons carry key presses rather than actions of their own. Each key must therefore do in
// handle_plots_dialog_key what the button's text says in that mode; Enter, for instance, chooses
// in Presets, reviews in the edit list and saves in Review.
std::vector<main::ActionButton> plots_buttons(PlotsDialogMode mode) {
  const auto press = [](Key k) { return main::ClickData::press(k); };
  const Key enter = Key::of(KeyCode::Enter);
  const Key esc = Key::of(KeyCode::Esc);
  const Key f2 = Key::function(2), f3 = Key::function(3), f4 = Key::function(4), f5 = Key::function(5);
  const Key ctrl_u = Key::character(U'u', term::key_mod::kControl);
  switch (mode) {
    case PlotsDialogMode::Presets:
      return {{"Choose", press(enter)},
              {"Customize", press(f5)},
              {"Edit list", press(f3)},
              {"Review", press(f4)},
              {"Cancel", press(esc)}};
    case PlotsDialogMode::Picker:
      return {{"Toggle", press(Key::character(U' '))},
              {"Review", press(f4)},
              {"Presets", press(f2)},
              {"Edit list", press(f3)},
              {"Clear search", press(ctrl_u)}};
    case PlotsDialogMode::EditList:
      return {{"Review", press(enter)}, {"Picker", press(f5)}, {"Clear", press(ctrl_u)}, {"Back", press(esc)}};
    case PlotsDialogMode::Review:
      break;
  }
  return {{"Save plots", press(enter)}, {"Customize", press(f5)}, {"Edit list", press(f3)}, {"Back", press(esc)}};
}

}  // namespace

void draw_plots_dialog(term::Buffer& buf, std::vector<main::ClickTarget>& targets, const PlotsDialog& d,
                       const ProductCatalog& catalog, term::Rect body, term::Rect buttons) {
  const bool tall_header = d.mode == PlotsDialogMode::Picker || d.mode == PlotsDialogMode::Review;
  // Picker and Review have two lines of header text, the other modes one, so each header leaves
  // one row free above the content.
  const auto parts = term::split_rows(body, {term::Constraint::length(tall_header ? 3 : 2), term::Constraint::min(2)});
  const std::string label = plot_selection_label(current_settings(d));
  std::string header;
  switch (d.mode) {
    case PlotsDialogMode::Presets:
      header = label + " (current request)";
      break;
    case PlotsDialogMode::EditList:
      header = label;
      break;
    case PlotsDialogMode::Review:
      header = label + "\nGo: saved frames; local F8: first frame only";
      break;
    case PlotsDialogMode::Picker:
      // The first number counts the entries in the selection, including those the catalog does not
      // list, so it can exceed the second.
      header =
          fmt::format("{} selected \u00b7 {} catalog products\nSearch: {}_", split_selection_entries(d.products).size(),
                      catalog.products.size(), main::strip_control_chars(d.search));
      break;
  }
  term::Paragraph head{term::Text(main::strip_control_chars(header))};
  head.style = term::fg(main::palette::kIntro);
  head.wrap = term::Wrap{false};
  head.render(parts[0], buf);
  switch (d.mode) {
    case PlotsDialogMode::Presets:
      draw_presets(buf, targets, d, catalog, parts[1]);
      break;
    case PlotsDialogMode::Picker:
      draw_picker(buf, targets, d, catalog, parts[1]);
      break;
    case PlotsDialogMode::EditList:
      draw_edit_list(buf, d, parts[1]);
      break;
    case PlotsDialogMode::Review:
      draw_review(buf, targets, d, catalog, parts[1]);
      break;
  }
  main::draw_action_buttons(buf, targets, buttons, plots_buttons(d.mode));
}

}  // namespace tessor_tui::plotsettings

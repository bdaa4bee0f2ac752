// The Plots dialog: opening, the key table, rows, pasting, the message line
// and the drawn texts.
#include "tessor_tui/plotsettings/dialog.hpp"

#include <gtest/gtest.h>

#include "tessor_tui/main/text/palette.hpp"

#include "../support/buffer_rows.hpp"
#include "tessor_tui/plotsettings/sidecar.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::plotsettings {
namespace {

using term::Key;
using term::KeyCode;
using Mode = PlotsDialogMode;
using Outcome = PlotsDialogOutcome;

const Key kEnter = Key::of(KeyCode::Enter);
const Key kEsc = Key::of(KeyCode::Esc);
Key ch(char32_t c) { return Key::character(c); }
Key ctrl(char32_t c) { return Key::character(c, term::key_mod::kControl); }

// Puts the dialog straight into a mode, without reading a sidecar. Cursor, search and status keep
// their defaults. The default status is the presets hint, which is why the table below expects
// that text in rows where no key changed it, even in Review.
PlotsDialog dialog(Mode mode, std::string products, std::string label = "Custom") {
  PlotsDialog d;
  d.mode = mode;
  d.products = std::move(products);
  d.label = std::move(label);
  return d;
}

// A catalogue that finished well: products present, not loading, no error.
ProductCatalog loaded(std::vector<std::string> products) {
  ProductCatalog c;
  c.products = std::move(products);
  return c;
}

// Each row presses keys on a prepared dialog and compares the whole visible state afterwards, so a
// key that changes more than it should is caught as well.
TEST(PlotsDialogKeys, TransitionTable) {
  // The order matters, because the picker rows follow it: with an empty search, row 0 is mlcape
  // and row 1 is sbcape.
  const ProductCatalog catalog = loaded({"mlcape", "sbcape", "sbcin"});
  // Used for F5 on "all". That word can only be turned into single ticks once the product list is
  // known, so the dialog stays where it is and explains why.
  ProductCatalog loading;
  loading.loading = true;
  struct Case {
    std::string name;
    PlotsDialog before;
    std::vector<Key> keys;
    // Points at one of the two catalogues above, which have to outlive the table.
    const ProductCatalog* cat;
    Outcome outcome;  // of the last key
    Mode mode;
    std::string products;
    std::string label;
    // Empty means the status is not compared, not that it must be empty.
    std::string status;
    std::size_t cursor;
  };
  const std::string empty_entry = "Choose at least one product, or choose None. Empty list entries are not allowed.";
  // Taken from the default settings rather than spelled out, so the row for the first preset
  // follows any change to that preset.
  const std::string general = default_plot_settings().products;
  // The preset rows end with All and then None: End with Enter gives "none", and one Up before
  // Enter gives "all". Changing mode by Esc puts the cursor back to 0, but F3 keeps it at 1. In
  // "ticking twice" the typed word leaves mlcape on row 0, and two blanks tick and untick it. In
  // "one untick removes duplicates" Down reaches sbcape, and a single blank removes both copies.
  // Page Down from row 1 of three stops at row 2.
  const Case cases[] = {
      {"esc closes presets",
       dialog(Mode::Presets, "a"),
       {kEsc},
       &catalog,
       Outcome::Close,
       Mode::Presets,
       "a",
       "Custom",
       std::string(kPresetsHint),
       0},
      {"esc in review keeps the products",
       dialog(Mode::Review, "a,b"),
       {Key::of(KeyCode::Down), kEsc},
       &catalog,
       Outcome::Stay,
       Mode::Presets,
       "a,b",
       "Custom",
       std::string(kPresetsHint),
       0},
      {"enter in review saves",
       dialog(Mode::Review, "a"),
       {kEnter},
       &catalog,
       Outcome::Save,
       Mode::Review,
       "a",
       "Custom",
       std::string(kPresetsHint),
       0},
      {"enter chooses the first preset",
       dialog(Mode::Presets, "x"),
       {kEnter},
       &catalog,
       Outcome::Stay,
       Mode::Review,
       general,
       "General",
       std::string(kReviewHint),
       0},
      {"the row after All is None",
       dialog(Mode::Presets, "x"),
       {Key::of(KeyCode::End), kEnter},
       &catalog,
       Outcome::Stay,
       Mode::Review,
       "none",
       "None",
       std::string(kReviewHint),
       0},
      {"All",
       dialog(Mode::Presets, "x"),
       {Key::of(KeyCode::End), Key::of(KeyCode::Up), kEnter},
       &catalog,
       Outcome::Stay,
       Mode::Review,
       "all",
       "All",
       std::string(kReviewHint),
       0},
      {"F5 on all while loading",
       dialog(Mode::Presets, "all", "All"),
       {Key::function(5)},
       &loading,
       Outcome::Stay,
       Mode::Presets,
       "all",
       "All",
       "Load the installed catalog before expanding All into individual selections.",
       0},
      {"F5 on all expands the catalogue",
       dialog(Mode::Review, "all", "All"),
       {Key::function(5)},
       &catalog,
       Outcome::Stay,
       Mode::Picker,
       "mlcape,sbcape,sbcin",
       "All",
       std::string(kPickerHint),
       0},
      {"F5 on none ticks nothing",
       dialog(Mode::Presets, "none", "None"),
       {Key::function(5)},
       &catalog,
       Outcome::Stay,
       Mode::Picker,
       "",
       "None",
       std::string(kPickerHint),
       0},
      {"ticking twice",
       dialog(Mode::Picker, ""),
       {ch('c'), ch('a'), ch('p'), ch('e'), ch(' '), ch(' ')},
       &catalog,
       Outcome::Stay,
       Mode::Picker,
       "",
       "Custom",
       "",
       0},
      {"one untick removes duplicates",
       dialog(Mode::Picker, "sbcape,sbcape", "General"),
       {Key::of(KeyCode::Down), ch(' ')},
       &catalog,
       Outcome::Stay,
       Mode::Picker,
       "",
       "Custom",
       "",
       1},
      {"a tick makes the label Custom",
       dialog(Mode::Picker, "", "General"),
       {kEnter},
       &catalog,
       Outcome::Stay,
       Mode::Picker,
       "mlcape",
       "Custom",
       "",
       0},
      {"backspace resets the cursor",
       dialog(Mode::Picker, ""),
       {Key::of(KeyCode::Down), Key::of(KeyCode::Backspace)},
       &catalog,
       Outcome::Stay,
       Mode::Picker,
       "",
       "Custom",
       "",
       0},
      {"edit list refuses an empty entry",
       dialog(Mode::EditList, "a,,b", "General"),
       {kEnter},
       &catalog,
       Outcome::Stay,
       Mode::EditList,
       "a,,b",
       "General",
       empty_entry,
       0},
      {"edit list normalises",
       dialog(Mode::EditList, " a , b ", "General"),
       {kEnter},
       &catalog,
       Outcome::Stay,
       Mode::Review,
       "a,b",
       "Custom",
       std::string(kReviewHint),
       0},
      {"typing and space in the list",
       dialog(Mode::EditList, "a", "General"),
       {ch(','), ch(' '), ch('b')},
       &catalog,
       Outcome::Stay,
       Mode::EditList,
       "a, b",
       "Custom",
       "",
       0},
      {"ctrl+U clears the list",
       dialog(Mode::EditList, "a,b"),
       {ctrl('U')},
       &catalog,
       Outcome::Stay,
       Mode::EditList,
       "",
       "Custom",
       "",
       0},
      {"other ctrl keys and arrows do nothing in the list",
       dialog(Mode::EditList, "a"),
       {ctrl('a'), Key::of(KeyCode::Down), Key::of(KeyCode::Tab), Key::of(KeyCode::Delete), ch(U'\x7f')},
       &catalog,
       Outcome::Stay,
       Mode::EditList,
       "a",
       "Custom",
       "",
       0},
      {"F4 validates first",
       dialog(Mode::Presets, "all,x"),
       {Key::function(4)},
       &catalog,
       Outcome::Stay,
       Mode::Presets,
       "all,x",
       "Custom",
       "All and None must stand alone. Choose individual products to customize the list.",
       0},
      {"ctrl+enter reviews",
       dialog(Mode::Picker, "b , a"),
       {Key::of(KeyCode::Enter, term::key_mod::kControl)},
       &catalog,
       Outcome::Stay,
       Mode::Review,
       "b,a",
       "Custom",
       std::string(kReviewHint),
       0},
      {"F3 keeps the cursor",
       dialog(Mode::Presets, "a"),
       {Key::of(KeyCode::Down), Key::function(3)},
       &catalog,
       Outcome::Stay,
       Mode::EditList,
       "a",
       "Custom",
       std::string(kEditHint),
       1},
      {"page down stops at the last row",
       dialog(Mode::Review, "a,b,c"),
       {Key::of(KeyCode::Down), Key::of(KeyCode::PageDown)},
       &catalog,
       Outcome::Stay,
       Mode::Review,
       "a,b,c",
       "Custom",
       "",
       2},
      {"page up stops at the first row",
       dialog(Mode::Review, "a,b,c,d"),
       {Key::of(KeyCode::End), Key::of(KeyCode::PageUp)},
       &catalog,
       Outcome::Stay,
       Mode::Review,
       "a,b,c,d",
       "Custom",
       "",
       0},
      {"typing in presets does nothing",
       dialog(Mode::Presets, "a"),
       {ch('x'), ch(' '), ctrl('u')},
       &catalog,
       Outcome::Stay,
       Mode::Presets,
       "a",
       "Custom",
       std::string(kPresetsHint),
       0},
  };
  for (const Case& c : cases) {
    // The keys act on a copy, since the table is const and the failure text still needs its row.
    PlotsDialog d = c.before;
    Outcome last = Outcome::Stay;
    // Only the outcome of the last key is kept, so a row that ends in Save or Close must have that
    // key at the end.
    for (const Key& k : c.keys) last = handle_plots_dialog_key(d, k, *c.cat);
    EXPECT_EQ(last, c.outcome) << c.name;
    EXPECT_EQ(d.mode, c.mode) << c.name;
    EXPECT_EQ(d.products, c.products) << c.name;
    EXPECT_EQ(d.label, c.label) << c.name;
    // Skips rows that leave the status open, mostly cursor moves and typing, where the text is not
    // the point.
    if (!c.status.empty()) {
      EXPECT_EQ(d.status, c.status) << c.name;
    }
    EXPECT_EQ(d.cursor, c.cursor) << c.name;
  }
}

TEST(PlotsDialogKeys, PickerSearchAndPaste) {
  const ProductCatalog catalog = loaded({"mlcape", "sbcape", "sbcin", "srh_0_1km"});
  PlotsDialog d = dialog(Mode::Picker, "");
  // The std::u32string leaves out the literal's closing null, which a loop over the bare literal
  // would send as a key. Capitals arrive with the shift modifier and must still count as typing,
  // unlike characters with control.
  for (char32_t c : std::u32string(U"CAPE"))
    handle_plots_dialog_key(d, Key::character(c, term::key_mod::kShift), catalog);
  EXPECT_EQ(d.search, "CAPE");
  EXPECT_EQ(picker_products(d.products, d.search, catalog), (std::vector<std::string>{"mlcape", "sbcape"}));
  // Control with U clears the search here and the product list in EditList. Presets has no text to
  // clear, as the table shows.
  handle_plots_dialog_key(d, ctrl('u'), catalog);
  EXPECT_EQ(d.search, "");
  // Escape and line feed are dropped from the paste, which leaves one search word. It matches
  // srh_0_1km alone, hence the single row counted below.
  paste_into_plots_dialog(d, "heli\x1b\ncity");
  EXPECT_EQ(d.search, "helicity");
  EXPECT_EQ(plots_dialog_row_count(d, catalog), 1u);

  PlotsDialog edit = dialog(Mode::EditList, "", "General");
  // A line break is removed without putting a comma in its place, so two pasted lines join into
  // the one entry "xy". Pasting also turns the label into Custom, as typing does.
  paste_into_plots_dialog(edit, "x\ny");
  EXPECT_EQ(edit.products, "xy");
  EXPECT_EQ(edit.label, "Custom");
  paste_into_plots_dialog(edit, ",\tz\r\n\x01");  // other control characters stay for validation to refuse
  EXPECT_EQ(edit.products, "xy,z\x01");
  // Enter validates the list and finds the \x01 that pasting left in. The dialog stays in EditList
  // with the text intact, so the user can correct it.
  handle_plots_dialog_key(edit, kEnter, catalog);
  EXPECT_EQ(edit.status, "Product selectors cannot contain control characters.");
  EXPECT_EQ(edit.mode, Mode::EditList);

  // Presets has no text field, so a paste must not reach the products behind it.
  PlotsDialog presets = dialog(Mode::Presets, "a");
  paste_into_plots_dialog(presets, "b");
  EXPECT_EQ(presets.products, "a");
}

TEST(PlotsDialogOpening, FromTheSidecar) {
  test_support::TempDir dir("plots-dialog");
  // The sidecar name is the configuration's file name with ".tessor-plots.json" appended. The test
  // writes sidecars only, never storm.toml, so opening the dialog cannot depend on the
  // configuration's contents.
  const auto config = dir / "storm.toml";
  // Without a sidecar the dialog starts from the defaults. The absent baseline records that there
  // was no text to replace, and this is not an error.
  PlotsDialog fresh = new_plots_dialog(config);
  EXPECT_EQ(fresh.label, "General");
  EXPECT_FALSE(fresh.baseline);
  EXPECT_FALSE(plots_dialog_has_message(fresh));

  const std::string text = plot_settings_text({"Mine", "sbcape"});
  dir.write("storm.toml.tessor-plots.json", text);
  PlotsDialog read = new_plots_dialog(config);
  EXPECT_EQ(read.label, "Mine");
  EXPECT_EQ(read.products, "sbcape");
  // The baseline is the exact text of the file, not the parsed settings, because saving compares
  // against it.
  EXPECT_EQ(read.baseline, text);
  EXPECT_EQ(read.mode, Mode::Presets);

  // Text with an unknown schema is refused: its products are not taken over and the label falls
  // back to Custom. The baseline is kept all the same, since the text was read, and that is what
  // lets the save below replace it.
  dir.write("storm.toml.tessor-plots.json", R"({"schema":"nimbra-tui-plots-v2","products":"a"})");
  PlotsDialog bad = new_plots_dialog(config);
  EXPECT_EQ(bad.label, "Custom");
  EXPECT_EQ(bad.products, "");
  EXPECT_TRUE(bad.baseline);
  EXPECT_TRUE(plots_dialog_has_message(bad));
  // The error outranks the preset description on the message line.
  EXPECT_EQ(plots_dialog_message_line(bad, ProductCatalog{}),
            "Unknown plot settings schema. Review Plots before launching.");
  // Saving replaces only the text that was read.
  EXPECT_TRUE(save_plot_settings(config, {"None", "none"}, bad.baseline));

  // One byte more than 64 KiB (65,536). Unlike the unknown schema, this leaves no baseline, so the
  // dialog holds no text that a save could match.
  dir.write("storm.toml.tessor-plots.json", std::string(65'537, ' '));
  PlotsDialog big = new_plots_dialog(config);
  EXPECT_FALSE(big.baseline);
  EXPECT_EQ(big.status, "Plot settings exceed 64 KiB. Open the sidecar to correct it.");
}

// Shows which text wins. The dialog's own message comes first, then a catalogue error, then the
// text for the current row. Loading does not replace the hint but is put in front of it. The
// default status does not count as a message, or it would hide the preset's description.
TEST(PlotsDialogMessages, LineByPreference) {
  PlotsDialog d = plots_dialog_for_settings(default_plot_settings());
  ProductCatalog idle;
  EXPECT_EQ(plots_dialog_message_line(d, idle), load_plot_presets()[0].description);
  // The presets take rows 0 to size - 1, so this index is the first row after them.
  d.cursor = load_plot_presets().size();  // the All row shows the hint
  EXPECT_EQ(plots_dialog_message_line(d, idle), kPresetsHint);
  ProductCatalog loading;
  loading.loading = true;
  EXPECT_EQ(plots_dialog_message_line(d, loading), "Loading catalog. " + std::string(kPresetsHint));
  ProductCatalog failed;
  failed.error = "boom";
  EXPECT_EQ(plots_dialog_message_line(d, failed), "Catalog unavailable: boom Saved selections are preserved.");
  // The catalogue is still the failed one. A status set by the dialog outranks its error, so a
  // failed save is not hidden behind it.
  d.status = "Could not save";
  EXPECT_EQ(plots_dialog_message_line(d, failed), "Could not save");
}

// Draws into a buffer one row taller than the dialog. Row numbers 0 to height - 1 are the dialog
// itself, and the row at index height is the button line. Click targets are collected only if the
// caller asks for them; otherwise they go to a local list that is thrown away.
std::vector<std::string> draw(const PlotsDialog& d, const ProductCatalog& catalog, std::uint16_t width,
                              std::uint16_t height, std::vector<main::ClickTarget>* targets = nullptr) {
  term::Buffer buf(term::Rect{0, 0, width, static_cast<std::uint16_t>(height + 1)});
  std::vector<main::ClickTarget> own;
  draw_plots_dialog(buf, targets ? *targets : own, d, catalog, term::Rect{0, 0, width, height},
                    term::Rect{0, height, width, 1});
  return tessor_tui_test::buffer_rows(buf);
}

TEST(PlotsDialogDrawing, TextsOfEachMode) {
  ProductCatalog catalog = loaded({"mlcape", "sbcape"});
  // Given out of order on purpose of the check below, which expects the names as "dcape,
  // lapse_rate_0_3km". The General row counts both as not drawn.
  catalog.availability = {{"lapse_rate_0_3km", "needs levels"}, {"dcape", "no"}};
  catalog.basis = "saved history";

  std::vector<main::ClickTarget> targets;
  // With a height of 30, index 28 is the last row but one of the dialog and index 30 the button
  // line.
  const auto presets = draw(plots_dialog_for_settings(default_plot_settings()), catalog, 100, 30, &targets);
  EXPECT_EQ(presets[0], "General \u00b7 24 selected (current request)");
  EXPECT_EQ(presets[2], "> General (24 plots)");
  EXPECT_EQ(presets[4], "     2 not drawn by this install: dcape, lapse_rate_0_3km. Review names each reason.");
  EXPECT_EQ(presets[28], "Availability basis: saved history");
  EXPECT_NE(presets[30].find("[ Choose ]"), std::string::npos) << presets[30];
  // Counts the clickable rows only. The check is a lower bound, so adding a preset does not break
  // it.
  std::size_t rows = 0;
  for (const auto& t : targets) rows += t.kind == main::click_kind::kPlotsItem ? 1 : 0;
  EXPECT_GT(rows, 5u);

  // zeta is selected but neither in the catalogue nor matched by the search. It still counts in "2
  // selected", so a filter never makes the selection look smaller than it is.
  PlotsDialog picker = dialog(Mode::Picker, "sbcape,zeta");
  picker.search = "s";
  const auto picked = draw(picker, catalog, 60, 10);
  EXPECT_EQ(picked[0], "2 selected \u00b7 2 catalog products");
  EXPECT_EQ(picked[1], "Search: s_");
  // The rows show readable titles instead of selectors. The cursor mark and the tick are separate,
  // so a row can have either one alone.
  EXPECT_EQ(picked[3], "> [x] Surface-based CAPE");
  EXPECT_EQ(picked[4], "  [ ] Snow water equivalent (stored SNOW)");
  EXPECT_EQ(picked[5], "  [ ] Snow depth (stored SNOWH)");
  EXPECT_EQ(picked[6], "");  // zeta does not match the search

  // The same empty result is drawn with three catalogues, and each must give its own reason: still
  // loading, nothing matched, or failed. Advice to clear the search would mislead while the
  // catalogue is not there.
  PlotsDialog none = dialog(Mode::Picker, "");
  none.search = "zzz";
  ProductCatalog loading;
  loading.loading = true;
  EXPECT_EQ(draw(none, loading, 60, 6)[3], "Loading the installed renderer catalog...");
  EXPECT_EQ(draw(none, catalog, 60, 6)[3], "No products match. Clear the search to see the catalog.");
  ProductCatalog failed;
  failed.error = "x";
  EXPECT_EQ(draw(none, failed, 100, 6)[3],
            "Catalog unavailable. Read the message below; saved/custom selectors remain intact.");

  // A long list keeps its end and the caret in view.
  const auto edit = draw(dialog(Mode::EditList, std::string(50, 'a') + "," + std::string(20, 'b')), catalog, 20, 4);
  // The list has 50 + 1 + 20 = 71 characters. Wrapped at 20 they fill three rows and leave 11, all
  // of them b. With four rows in total the beginning is scrolled away, and the caret takes the row
  // below the text.
  EXPECT_EQ(edit[2], "bbbbbbbbbbb");
  EXPECT_EQ(edit[3], "_");

  // "none" is reviewed as one numbered row with its selector below, not as an empty list, so the
  // user sees that no plots is a choice.
  PlotsDialog review = dialog(Mode::Review, "none", "None");
  const auto nothing = draw(review, catalog, 60, 8);
  EXPECT_EQ(nothing[0], "No plots");
  EXPECT_EQ(nothing[1], "Go: saved frames; local F8: first frame only");
  EXPECT_EQ(nothing[3], "> 1. No plots");
  EXPECT_EQ(nothing[4], "     none");

  // A reason far too long for the dialog. At width 40 its first row has 5 blanks, the 27
  // characters of "not drawn by this install: " and then room for 8 letters. Row 8 shows the
  // continuation mark, so one long reason cannot push the other products out of view.
  catalog.availability["sbcape"] = std::string(200, 'r');
  const auto reasons = draw(dialog(Mode::Review, "sbcape"), catalog, 40, 12);
  EXPECT_EQ(reasons[3], "> 1. Surface-based CAPE");
  EXPECT_EQ(reasons[5], "     not drawn by this install: rrrrrrrr");
  EXPECT_EQ(reasons[8], "     ... (reason continues)");
}

// Each reviewed product is one line group: its number line plain, its
// selector and reason lines in the group's colours.
TEST(PlotsDialogDrawing, ReviewLinesAreLineGroups) {
  ProductCatalog catalog = loaded({"mlcape", "sbcape"});
  catalog.availability = {{"sbcape", "needs levels"}};
  PlotsDialog review = dialog(Mode::Review, "mlcape,sbcape");
  // Drawn here directly, because the draw helper returns only texts and this test needs the cells
  // with their colours. The thirteenth row is for the buttons.
  term::Buffer buf(term::Rect{0, 0, 60, 13});
  std::vector<main::ClickTarget> targets;
  draw_plots_dialog(buf, targets, review, catalog, term::Rect{0, 0, 60, 12}, term::Rect{0, 12, 60, 1});
  const auto rows = tessor_tui_test::buffer_rows(buf);
  // The first group is selected (drawn highlighted); the second is not.
  const auto at = [&](std::string_view text) -> const term::Cell* {
    // Searches from the top and returns the first match, so a text must not occur in an earlier
    // row than the one meant. The position in the string is used as the column, which holds while
    // the characters before it take one byte and one cell each.
    for (std::uint16_t y = 0; y < rows.size(); ++y) {
      if (const auto x = rows[y].find(text); x != std::string::npos)
        return buf.cell({static_cast<std::uint16_t>(x), y});
    }
    return nullptr;
  };
  const term::Cell* number = at("2. Surface-based CAPE");
  const term::Cell* selector = at("sbcape");
  const term::Cell* reason = at("not drawn by this install");
  // All three pointers are dereferenced below, so a text that was not found has to end the test
  // here.
  ASSERT_TRUE(number && selector && reason) << rows[3];
  EXPECT_EQ(selector->fg, main::palette::kMuted);
  EXPECT_EQ(reason->fg, main::palette::kAmber);
  // The number line must have neither colour of the lines under it. Its exact colour is left open,
  // so a change of the plain text colour does not break the test.
  EXPECT_NE(number->fg, main::palette::kMuted);
  EXPECT_NE(number->fg, main::palette::kAmber);
}

}  // namespace
}  // namespace tessor_tui::plotsettings

/*
 * Turns the warm-bubble settings of a TOML text into rows of editable texts, checks them, lists
 * the differences for review and writes the edited rows back as TOML. Reading fills a
 * ScenarioEditor with the parsed document, the source text and two equal lists: rows is the one to
 * edit, read_rows the reference. A row's origin is its index in read_rows, or empty for a new
 * bubble, and both the review and the writer match rows by it. Values stay text until
 * validate_bubble turns them into numbers. Failures come back as messages in std::expected.
 */
#include "tessor_tui/scenario/perturbation.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/research/number_helpers.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "tessor_tui/toml/read.hpp"

namespace tessor_tui::scenario {

namespace {

// The position in this list is the field number used throughout: 3 is the radius in BubbleTexts,
// in the numbers of validate_bubble and in the values of write_bubble_fields. The labels below
// follow the same order, so a new or moved field must change all of them together.
constexpr std::array<std::string_view, kBubbleFields> kBubbleKeys = {
    "center_lat", "center_lon", "center_height_m", "radius_km", "depth_m", "amplitude_k", "rh_preserve"};
constexpr std::array<std::string_view, kBubbleFields> kBubbleLabels = {
    "Latitude (degrees N)",    "Longitude (degrees E)",   "Center height (m AGL)",     "Horizontal radius (km)",
    "Vertical half-depth (m)", "Peak theta increase (K)", "Preserve relative humidity"};

bool is_bubble_key(std::string_view key) {
  for (const auto k : kBubbleKeys)
    if (k == key) return true;
  return false;
}

// The numeric text of a projection reference, or empty.
std::string reference_text(const toml::Table& root, std::string_view key) {
  const toml::Item* projection = root.get("projection");
  // Each step passes a null pointer on, so a missing section, a section that is no table and a
  // missing key all end as empty text.
  const toml::Table* table = projection ? projection->as_table_like() : nullptr;
  const toml::Item* item = table ? table->get(key) : nullptr;
  if (!item) return {};
  return toml::toml_number_text(*item).value_or(std::string{});
}

// Cuts one review line into pieces no wider than `width` columns.
void cut_line(std::string_view line, std::size_t width, std::vector<std::string>& out) {
  if (line.empty()) {
    // An empty line still yields one empty piece, so it keeps its row in the output.
    out.emplace_back();
    return;
  }
  std::string piece;
  std::size_t used = 0;
  for (const char32_t cp : base::utf8::decode(line)) {
    // Clamping at 0 before the cast keeps a negative width from turning into a huge size_t.
    const auto w = static_cast<std::size_t>(std::max(term::unicode::char_width(cp), 0));
    // A piece is closed only when it already holds something. With width 1, a two-column character
    // therefore gets a piece of its own, wider than the limit, instead of leaving an empty piece
    // before it.
    if (!piece.empty() && used + w > width) {
      out.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      piece.clear();
      used = 0;
    }
    base::utf8::append(piece, cp);
    used += w;
  }
  out.push_back(std::move(piece));
}

// The bubble list of the document as read: the array value or the array of
// tables under [perturbation], or nothing.
const toml::Item* read_bubbles_item(const toml::Document& doc) {
  const toml::Item* p = doc.root().get("perturbation");
  const toml::Table* table = p ? p->as_table_like() : nullptr;
  return table ? table->get("bubbles") : nullptr;
}

}  // namespace

std::string_view bubble_field_key(std::size_t field) { return field < kBubbleFields ? kBubbleKeys[field] : ""; }
std::string_view bubble_field_label(std::size_t field) { return field < kBubbleFields ? kBubbleLabels[field] : ""; }

std::optional<double> parse_bubble_number(std::string_view text) {
  const std::string trimmed = base::utf8::trim(text);
  const auto v = base::num::parse_f64(trimmed);
  // Infinity and NaN are refused here, so the range checks in validate_bubble compare finite
  // numbers only.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The number serves the messages only and counts from 1. A table is taken whole or refused at its
// first problem.
std::expected<BubbleTexts, std::string> read_bubble_table(const toml::Table& table, std::size_t number) {
  for (const auto& entry : table.entries()) {
    if (!is_bubble_key(entry.key))
      return std::unexpected(
          fmt::format("Bubble {} has unsupported key {}. Correct it in Settings first.", number, entry.key));
  }
  // A key missing from the table is no error at this point: its text stays empty, and
  // validate_bubble later asks for a number. Only rh_preserve has a default.
  BubbleTexts texts;
  texts[kRhPreserveField] = "false";
  for (std::size_t f = 0; f < kBubbleFields; ++f) {
    const toml::Item* item = table.get(kBubbleKeys[f]);
    if (!item) continue;
    const toml::Value* v = item->as_value();
    if (f == kRhPreserveField) {
      if (!v || !v->is_boolean())
        return std::unexpected(fmt::format("Bubble {}: {} must be {}. Correct it in Settings first.", number,
                                           kBubbleKeys[f], "a boolean"));
      texts[f] = *v->as_bool() ? "true" : "false";
      continue;
    }
    // Integers and floats are both accepted, but a quoted number such as "5" is a string and is
    // refused.
    auto text = v && (v->is_integer() || v->is_float()) ? toml::toml_number_text(*v) : std::nullopt;
    // A float of infinity or NaN is a number of TOML but has no text here.
    if (!text)
      return std::unexpected(
          fmt::format("Bubble {}: {} must be {}. Correct it in Settings first.", number, kBubbleKeys[f], "a number"));
    texts[f] = std::move(*text);
  }
  return texts;
}

std::expected<ScenarioEditor, std::string> read_perturbation_settings(std::string text) {
  auto parsed = toml::parse(text);
  if (!parsed) return std::unexpected(fmt::format("Correct the TOML in Settings first: {}", parsed.error().message()));
  ScenarioEditor editor;
  editor.document = std::move(*parsed);
  editor.source_text = std::move(text);
  const toml::Table& root = editor.document.root();

  if (const toml::Item* p = root.get("perturbation")) {
    const toml::Table* table = p->as_table_like();
    if (!table) return std::unexpected("[perturbation] must be a table. Correct it in Settings first.");
    // Any key besides bubbles stops the read, since the editor has no row or field in which to
    // show it.
    for (const auto& entry : table->entries()) {
      if (entry.key != "bubbles")
        return std::unexpected(
            fmt::format("Unsupported perturbation setting {}. Correct it in Settings first.", entry.key));
    }
    // These pointers look into editor.document, which must not change while they are in use. Both
    // spellings of the list, [[perturbation.bubbles]] and an array of inline tables, end up here
    // and are read alike.
    std::vector<const toml::Table*> bubbles;
    if (const toml::Item* b = table->get("bubbles")) {
      if (const auto* aot = b->as_array_of_tables()) {
        for (const auto& t : aot->tables()) bubbles.push_back(&t);
      } else if (const toml::Value* v = b->as_value(); v && v->is_array()) {
        for (const auto& element : v->as_array()->values) {
          const toml::Table* t = element.as_inline_table();
          if (!t) return std::unexpected("Each perturbation bubble must be a table.");
          bubbles.push_back(t);
        }
      } else {
        return std::unexpected("Use [[perturbation.bubbles]] entries or an array of inline tables in Settings.");
      }
    }
    editor.read_rows.reserve(bubbles.size());
    for (std::size_t i = 0; i < bubbles.size(); ++i) {
      auto texts = read_bubble_table(*bubbles[i], i + 1);
      if (!texts) return std::unexpected(std::move(texts.error()));
      // The origin counts from 0 while the messages count from 1: the first bubble has origin 0
      // and is called bubble 1.
      editor.read_rows.push_back(BubbleRow{i, std::move(*texts)});
    }
  }
  // The template for a new bubble starts at the projection's reference point. Its height, radius,
  // depth and amplitude stay empty, so they must be filled in before validate_bubble accepts the
  // row.
  editor.new_template[0] = reference_text(root, "ref_lat");
  editor.new_template[1] = reference_text(root, "ref_lon");
  editor.new_template[kRhPreserveField] = "false";
  // Both lists start equal, which makes bubbles_changed false until a row is edited, added,
  // removed or moved.
  editor.rows = editor.read_rows;
  return editor;
}

// Covers the six numeric fields, 0 to 5, first for being numbers and then for their ranges; the
// first failure is the one reported. The limits themselves are allowed: latitude 90, height 0 and
// an increase of 10 K all pass.
std::expected<WarmBubble, std::string> validate_bubble(const BubbleTexts& texts) {
  std::array<double, 6> v{};
  for (std::size_t f = 0; f < v.size(); ++f) {
    const auto n = parse_bubble_number(texts[f]);
    if (!n) return std::unexpected(fmt::format("{}: enter one finite number.", kBubbleLabels[f]));
    v[f] = *n;
  }
  if (std::fabs(v[0]) > 90) return std::unexpected("Latitude must be between -90 and 90 degrees.");
  if (std::fabs(v[1]) > 180) return std::unexpected("Longitude must be between -180 and 180 degrees.");
  if (v[2] < 0) return std::unexpected("Center height must be at least 0 m above ground.");
  for (std::size_t f = 3; f < 6; ++f) {
    if (!(v[f] > 0)) return std::unexpected(fmt::format("{} must be greater than zero.", kBubbleLabels[f]));
  }
  if (v[5] > 10) return std::unexpected("Peak theta increase must be at most 10 K.");
  const std::string& rh = texts[kRhPreserveField];
  if (rh != "true" && rh != "false") return std::unexpected("Preserve relative humidity must be true or false.");
  return WarmBubble{v[0], v[1], v[2], v[3], v[4], v[5], rh == "true"};
}

bool bubbles_changed(const ScenarioEditor& editor) {
  if (editor.rows.size() != editor.read_rows.size()) return true;
  for (std::size_t i = 0; i < editor.rows.size(); ++i) {
    const BubbleRow& row = editor.rows[i];
    // A row counts as unchanged only at its old index with the same texts. Swapping two bubbles
    // puts origin 1 at index 0, so a pure reorder is a change. Texts are compared, not numbers:
    // "5" against "5.0" differs too.
    if (!row.origin || *row.origin != i || row.texts != editor.read_rows[i].texts) return true;
  }
  return false;
}

bool has_reviewable_changes(const ScenarioEditor& editor) {
  // The second test covers a [perturbation] table without bubbles: both lists are empty, so
  // bubbles_changed is false, yet the table itself can still be removed.
  return bubbles_changed(editor) || (editor.rows.empty() && editor.document.root().contains("perturbation"));
}

// Goes through the bubbles as read, showing edited fields or a removal, then through the added
// rows, and cuts the lines to width last. A width of 0 is raised to 1.
std::vector<std::string> review_perturbation_changes(const ScenarioEditor& editor, std::size_t width) {
  width = std::max<std::size_t>(width, 1);
  std::vector<std::string> lines;
  for (std::size_t p = 0; p < editor.read_rows.size(); ++p) {
    const BubbleTexts& old = editor.read_rows[p].texts;
    const BubbleRow* edited = nullptr;
    for (const auto& row : editor.rows) {
      // An empty optional never equals an index, so added rows cannot match here.
      if (row.origin == p) {
        edited = &row;
        break;
      }
    }
    if (edited) {
      for (std::size_t f = 0; f < kBubbleFields; ++f) {
        if (edited->texts[f] != old[f])
          lines.push_back(fmt::format("Bubble {} · {}: {} → {}", p + 1, kBubbleLabels[f], old[f], edited->texts[f]));
      }
    } else {
      lines.push_back(fmt::format("REMOVE bubble {}", p + 1));
      for (std::size_t f = 0; f < kBubbleFields; ++f)
        lines.push_back(fmt::format("  {}: {}", kBubbleLabels[f], old[f]));
    }
  }
  for (std::size_t i = 0; i < editor.rows.size(); ++i) {
    const BubbleRow& row = editor.rows[i];
    if (row.origin) continue;
    // This number is the place in the edited list, while the lines above use the place as read.
    // With two bubbles read, the first deleted and one appended, the review says REMOVE bubble 1
    // and ADD bubble 2.
    lines.push_back(fmt::format("ADD bubble {}", i + 1));
    for (std::size_t f = 0; f < kBubbleFields; ++f)
      lines.push_back(fmt::format("  {}: {}", kBubbleLabels[f], row.texts[f]));
  }
  if (editor.rows.empty() && editor.document.root().contains("perturbation"))
    lines.emplace_back("Remove [perturbation] completely; use the unmodified analyzed initial state.");
  if (lines.empty()) lines.emplace_back("No changes to the initial-state settings.");

  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& line : lines) cut_line(line, width, out);
  return out;
}

void write_bubble_fields(toml::Table& table, const BubbleRow& row, const WarmBubble& bubble,
                         const BubbleRow* read_row) {
  auto values = research::bubble_toml_values(bubble.center_lat, bubble.center_lon, bubble.center_height_m,
                                             bubble.radius_km, bubble.depth_m, bubble.amplitude_k, bubble.rh_preserve);
  for (std::size_t f = 0; f < kBubbleFields; ++f) {
    // A field whose text is unchanged is not written, so the copied table keeps its own entry for
    // it. Without a read_row, as for a new bubble, all seven fields are set.
    if (read_row && row.texts[f] == read_row->texts[f]) continue;
    // Table::set keeps the place, blanks and comment of a value it replaces.
    table.set(kBubbleKeys[f], toml::Item(std::move(values[f])));
  }
}

// Validates every row first, changed or not, so a document with an incomplete bubble fails even
// without edits. Then it either returns the source text, removes the whole section or rebuilds the
// list. The editor is const and the edits go into a copy of its document, so a failed build leaves
// the editor as it was.
std::expected<std::string, std::string> build_perturbation_toml(const ScenarioEditor& editor) {
  std::vector<WarmBubble> bubbles;
  bubbles.reserve(editor.rows.size());
  for (std::size_t i = 0; i < editor.rows.size(); ++i) {
    auto b = validate_bubble(editor.rows[i].texts);
    if (!b) return std::unexpected(fmt::format("Bubble {}: {}", i + 1, b.error()));
    bubbles.push_back(*b);
  }
  if (editor.rows.empty()) {
    // With nothing to remove or change, the source text is returned as it is, not a new rendering
    // of the document.
    if (!editor.document.root().contains("perturbation")) return editor.source_text;
    toml::Document copy = editor.document;
    copy.root().remove("perturbation");
    return copy.to_text();
  }
  if (!bubbles_changed(editor)) return editor.source_text;

  const auto read_row_of = [&](const BubbleRow& row) -> const BubbleRow* {
    return row.origin && *row.origin < editor.read_rows.size() ? &editor.read_rows[*row.origin] : nullptr;
  };

  toml::Document copy = editor.document;
  const toml::Item* read_item = read_bubbles_item(editor.document);
  toml::Item rebuilt;
  // The list goes back in the form in which it was read: an array value stays an array, and
  // anything else, including no list at all, becomes an array of tables.
  if (const toml::Value* read_value = read_item ? read_item->as_value() : nullptr;
      read_value && read_value->is_array()) {
    // Keep the array's own layout (its decor, trailing comma and blanks).
    toml::Value list = *read_value;
    toml::Array& out = *list.as_array();
    // This refers to the values in editor.document, not to those in the copy, so clearing
    // out.values below leaves the old elements readable.
    const auto& old = read_value->as_array()->values;
    out.values.clear();
    out.values.reserve(editor.rows.size());
    for (std::size_t i = 0; i < editor.rows.size(); ++i) {
      const BubbleRow& row = editor.rows[i];
      const bool from_old = row.origin && *row.origin < old.size() && old[*row.origin].is_inline_table();
      // Starting from the old element carries its layout along even when the row has moved.
      // Removed bubbles vanish simply because no row copies them.
      toml::Value element = from_old ? old[*row.origin] : toml::Value::inline_table();
      write_bubble_fields(*element.as_inline_table(), row, bubbles[i], read_row_of(row));
      if (!from_old) {
        // Only new elements get their spacing set: none for the first in the array, one space
        // before a later one.
        element.decor().prefix = out.values.empty() ? "" : " ";
        element.decor().suffix = "";
      }
      out.values.push_back(std::move(element));
    }
    rebuilt = toml::Item(std::move(list));
  } else {
    const toml::ArrayOfTables* old = read_item ? read_item->as_array_of_tables() : nullptr;
    toml::ArrayOfTables list;
    for (std::size_t i = 0; i < editor.rows.size(); ++i) {
      const BubbleRow& row = editor.rows[i];
      const bool from_old = old && row.origin && *row.origin < old->size();
      // A row with an origin starts as a copy of its old table; a new row, or any row when no old
      // list exists, starts as an empty header table.
      toml::Table table = from_old ? (*old)[*row.origin] : toml::Table(toml::TableKind::Header);
      write_bubble_fields(table, row, bubbles[i], read_row_of(row));
      list.push(std::move(table));
    }
    rebuilt = toml::Item(std::move(list));
  }

  toml::Table& root = copy.root();
  // The result of get on the next line is used without a null check, so the table has to exist by
  // then.
  if (!root.contains("perturbation")) root.set("perturbation", toml::Item(toml::Table(toml::TableKind::Implicit)));
  toml::Table* perturbation = root.get("perturbation")->as_table_like();
  if (!perturbation) return std::unexpected("[perturbation] must be a table.");
  perturbation->set("bubbles", std::move(rebuilt));
  return copy.to_text();
}

}  // namespace tessor_tui::scenario

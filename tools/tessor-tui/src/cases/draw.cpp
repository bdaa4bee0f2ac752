// Drawing of the case browser, and the detail text of catalog members.
#include "tessor_tui/cases/draw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "json/writer.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/rows/rows.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/plotsettings/entries.hpp"
#include "tessor_tui/term/layout.hpp"
#include "tessor_tui/term/widgets/paragraph.hpp"

namespace tessor_tui::cases {

namespace {

using main::ClickData;
using term::Key;
using term::KeyCode;
using term::Rect;

bool is_scalar(const json::Value& v) { return v.as_array() == nullptr && v.as_object() == nullptr; }

std::string synthetic_prefix(const json::Value& v) {
  const json::Value* s = v.find("synthetic");
  return s != nullptr && s->as_bool() != nullptr && *s->as_bool() ? "SYNTHETIC EXAMPLE — " : "";
}

const json::Value& member_or_null(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const json::Value* m = v.find(key);
  return m != nullptr ? *m : kNull;
}

std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 0xFFFF)); }

// Splits `area` into a top part of `top` rows and the rest.
std::pair<Rect, Rect> split_top(Rect area, std::uint16_t top) {
  const auto h = std::min(top, area.height);
  return {Rect{area.x, area.y, area.width, h},
          Rect{area.x, u16(area.y + h), area.width, static_cast<std::uint16_t>(area.height - h)}};
}

void draw_paragraph(term::Buffer& buf, Rect area, const std::string& text, std::uint16_t scroll = 0) {
  term::Paragraph p = term::Paragraph(term::Text(text)).wrapped(false);
  p.scroll_y = scroll;
  p.render(area, buf);
}

// Rows of a printable ASCII line word-wrapped as the paragraph does it:
// every byte is one column and the blank is the only break.
std::size_t ascii_wrapped_rows(std::string_view line, std::size_t width) {
  std::size_t rows = 0, cur = 0, pending = 0;
  bool empty = true, first = true;
  std::size_t i = 0;
  while (i < line.size()) {
    const bool blank = line[i] == ' ';
    std::size_t j = i;
    while (j < line.size() && (line[j] == ' ') == blank) ++j;
    const std::size_t run = j - i;
    if (blank) {
      if (empty) {
        if (first) {  // the line's indentation, as far as it fits
          cur = std::min(run, width);
          empty = cur == 0;
        }
      } else {
        pending = run;
      }
    } else {
      if (!empty && cur + pending + run > width) {
        ++rows;
        cur = 0;
        empty = true;
        pending = 0;
      }
      cur += pending;
      pending = 0;
      // A word wider than the row is cut: the current row takes what fits,
      // then full rows follow.
      std::size_t left = run;
      if (!empty && cur + left > width) {
        const std::size_t take = width > cur ? width - cur : 0;
        left -= take;
        ++rows;
        cur = 0;
        empty = true;
      }
      if (left > 0 && !empty) {
        cur += left;
      } else if (left > 0) {
        rows += (left - 1) / width;
        cur = (left - 1) % width + 1;
        empty = false;
      }
    }
    first = false;
    i = j;
  }
  return rows + 1;
}

}  // namespace

std::size_t wrapped_row_count(std::string_view line, std::uint16_t width) {
  if (width == 0) return 0;
  const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  // A printable ASCII line no wider than the row is one row.
  if (ascii) return line.size() <= width ? 1 : ascii_wrapped_rows(line, width);
  return term::Paragraph(term::Text(std::vector<term::Line>{term::Line(std::string(line))}))
      .wrapped(false)
      .line_count(width);
}

namespace {

bool is_kept_detail_char(char32_t c) { return c >= 0xA0 || (c >= 0x20 && c < 0x7F) || c == U'\t' || c == U'\n'; }

// Takes `text` over, drops its control characters in place (tabs and line
// feeds kept; a malformed byte is kept as it is) and splits it into lines as
// term::Text does: at each line feed, a final one starting no further line.
// One pass does both and notes which lines are printable ASCII, whose rows
// are counted without the paragraph's layout.
void fill_detail_cache(CaseDetailCache& cache, std::string text, std::uint16_t width) {
  cache.lines.clear();
  cache.first_row.clear();
  cache.width = width;
  std::vector<bool>& ascii_lines = cache.ascii_lines;
  ascii_lines.clear();
  std::size_t kept = 0;
  std::size_t line_start = 0;
  bool line_ascii = true;
  for (std::size_t i = 0; i < text.size();) {
    // Eight printable ASCII bytes at a time while nothing was dropped: no
    // byte below 0x20 and none from 0x7F up.
    while (kept == i && i + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      if ((((w - 0x20 * kOnes) & ~w) | (w + kOnes) | w) & kHigh) break;
      i += 8;
      kept += 8;
    }
    if (i >= text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {  // the common case: kept, one column
      if (kept != i) text[kept] = text[i];
      ++kept;
      ++i;
      continue;
    }
    if (byte == '\n') {
      cache.lines.emplace_back(line_start, kept);
      ascii_lines.push_back(line_ascii);
      text[kept++] = '\n';
      ++i;
      line_start = kept;
      line_ascii = true;
      continue;
    }
    std::size_t length = 1;
    bool keep = false;
    if (byte < 0x80) {
      keep = is_kept_detail_char(byte);
    } else {
      const auto d = base::utf8::decode_next(text, i);
      length = d.length == 0 ? 1 : d.length;
      keep = is_kept_detail_char(d.cp);
    }
    if (keep) {
      line_ascii = false;
      if (kept != i) std::copy_n(text.data() + i, length, text.data() + kept);
      kept += length;
    }
    i += length;
  }
  if (line_start < kept) {
    cache.lines.emplace_back(line_start, kept);
    ascii_lines.push_back(line_ascii);
  }
  text.resize(kept);
  cache.text = std::move(text);
  cache.first_row.reserve(cache.lines.size() + 1);
  cache.first_row.push_back(0);
}

// Counts the wrapped rows of further lines until `row` is reached or every
// line is counted: a frame needs the rows down to its last one, and the
// total only when it shows the end (a large case is not wrapped past the
// part on screen).
void count_rows_until(CaseDetailCache& cache, std::size_t row) {
  const std::string_view clean = cache.text;
  const std::uint16_t width = cache.width;
  std::size_t at = cache.first_row.back();
  for (std::size_t k = cache.first_row.size() - 1; k < cache.lines.size() && at < row; ++k) {
    const auto [begin, end] = cache.lines[k];
    const std::string_view line = clean.substr(begin, end - begin);
    if (width == 0) {
      // nothing wraps into a zero-width area
    } else if (!cache.ascii_lines[k]) {
      at += wrapped_row_count(line, width);
    } else {
      at += line.size() <= width ? 1 : ascii_wrapped_rows(line, width);
    }
    cache.first_row.push_back(at);
  }
}

bool all_rows_counted(const CaseDetailCache& cache) { return cache.first_row.size() == cache.lines.size() + 1; }

// The details text wrapped at the area and scrolled by the clamped scroll;
// only the lines that reach the area are laid out.
void draw_details(CaseBrowser& b, term::Buffer& buf, Rect area) {
  CaseDetailCache& cache = b.detail_cache;
  if (!cache.valid || cache.phase != b.phase || cache.generation != b.reply_generation || cache.width != area.width ||
      cache.output_path != b.output_path) {
    // The details are built into the buffer of the previous ones: a large
    // case replaced by another needs no fresh memory.
    std::string text = std::move(cache.text);
    text.clear();
    if (b.phase == CaseBrowserPhase::Review) {
      text = creation_review_text(b);
    } else {
      append_case_details_text(text, b);
    }
    fill_detail_cache(cache, std::move(text), area.width);
    cache.valid = true;
    cache.phase = b.phase;
    cache.generation = b.reply_generation;
    cache.width = area.width;
    cache.output_path = b.output_path;
  }
  // Rows past the last shown one prove the scroll needs no clamp; short of
  // them every line is counted and the total clamps it.
  count_rows_until(cache, std::size_t{b.detail_scroll} + area.height + 1);
  if (all_rows_counted(cache)) {
    const std::size_t total = cache.first_row.back();
    const std::size_t room = total > area.height ? total - area.height : 0;
    b.detail_scroll = u16(std::min<std::size_t>({b.detail_scroll, room, 65'535}));
  }
  if (area.empty() || cache.lines.empty()) return;
  // The line holding the first shown row, and the lines down to the area's end.
  const auto first = std::upper_bound(cache.first_row.begin(), cache.first_row.end() - 1, b.detail_scroll) - 1;
  const std::size_t i = static_cast<std::size_t>(first - cache.first_row.begin());
  std::vector<term::Line> shown;
  for (std::size_t k = i; k < cache.lines.size() && cache.first_row[k] < b.detail_scroll + area.height; ++k)
    shown.emplace_back(cache.text.substr(cache.lines[k].first, cache.lines[k].second - cache.lines[k].first));
  term::Paragraph p = term::Paragraph(term::Text(std::move(shown))).wrapped(false);
  p.scroll_y = u16(b.detail_scroll - cache.first_row[i]);
  p.render(area, buf);
}

void draw_catalog_path(const CaseBrowser& b, term::Buffer& buf, Rect area) {
  const std::string text = fmt::format(
      "Open another case catalog\n\nCatalog path (ZIP, JSON or TOML)\n{}\n\nThe built-in historical catalog is "
      "available with F4. Open another catalog here to use its listed initializations, domain tiers, physics and "
      "research notes. Creation opens an editable TOML configuration.\n\nType or paste; Ctrl+U clears the path. "
      "Enter opens the file.",
      main::strip_control_keep_tabs(b.catalog_path));
  draw_paragraph(buf, area, text);
}

void draw_list_phase(const CaseBrowser& b, term::Buffer& buf, Rect area, std::vector<main::ClickTarget>& targets) {
  auto [header, list] = split_top(area, 2);
  std::vector<std::string> labels;
  std::size_t selected = 0;
  if (b.phase == CaseBrowserPhase::FolderBrowser) {
    // The folder's own display form is shown as it is.
    buf.set_stringn(header.x, header.y, fmt::format("Folder: {}", base::fs::display_path(b.folder)), header.width,
                    term::Style{});
    labels = main::folder_entry_labels(b.folder_entries);
    selected = b.selected_entry;
  } else {
    const std::uint64_t first = b.total == 0 ? 0 : b.page_offset + 1;
    const std::uint64_t last = b.page_offset + b.cases.size();
    draw_paragraph(buf, header,
                   fmt::format("Search: {}\n{}–{} of {} · Enter opens details",
                               main::strip_control_keep_tabs(b.search_text), first, last, b.total));
    labels = plotsettings::case_entry_labels(b.cases);
    selected = b.selected_case;
  }
  std::vector<main::ListEntry> entries;
  entries.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i)
    entries.push_back(
        main::ListEntry{term::Text(main::strip_control_keep_tabs(labels[i])), ClickData::of(case_click::kRow, i)});
  main::draw_clickable_list(buf, targets, list, std::move(entries),
                            labels.empty() ? std::nullopt : std::optional<std::size_t>(selected));
}

std::string chosen_source_text(const CaseBrowser& b) {
  const json::Value* c = b.show_reply.find("case");
  const json::Value* opts = c != nullptr ? c->find("source_options") : nullptr;
  if (!b.source_option || opts == nullptr || opts->as_array() == nullptr ||
      *b.source_option >= opts->as_array()->size())
    return "Choose explicitly with Left/Right";
  const json::Value& o = (*opts->as_array())[*b.source_option];
  return fmt::format("{} · {} · {}", json_string_member(o, "id"), json_string_member(o, "source"),
                     json_string_member(o, "cycle_utc"));
}

void draw_details_phase(CaseBrowser& b, term::Buffer& buf, Rect area, std::vector<main::ClickTarget>& targets) {
  auto [choices, details] = split_top(area, 3);
  const std::size_t path_room = choices.width > 12 ? choices.width - 12u : 0;
  const std::string lines[3] = {
      fmt::format("Tier: {}  (Left/Right)", kTierNames[b.tier % 3]),
      fmt::format("Source / initialization: {}", main::strip_control_keep_tabs(chosen_source_text(b))),
      fmt::format("New TOML: {}", main::one_line_preview(b.output_path, path_room)),
  };
  for (std::size_t i = 0; i < 3 && i < choices.height; ++i) {
    const bool focused = b.focus == i;
    const auto y = u16(choices.y + i);
    buf.set_stringn(choices.x, y, (focused ? "> " : "  ") + lines[i], choices.width,
                    focused ? main::palette::highlight() : term::Style{});
    targets.push_back(main::ClickTarget::at(ClickData::of(case_click::kRow, i), Rect{choices.x, y, choices.width, 1}));
  }
  draw_details(b, buf, details);
}

std::vector<main::ActionButton> phase_buttons(CaseBrowserPhase phase) {
  auto button = [](std::string label, Key key) { return main::ActionButton{std::move(label), ClickData::press(key)}; };
  const Key esc = Key::of(KeyCode::Esc), enter = Key::of(KeyCode::Enter), pgup = Key::of(KeyCode::PageUp),
            pgdn = Key::of(KeyCode::PageDown);
  switch (phase) {
    case CaseBrowserPhase::CatalogPath:
      return {button("Open catalog", enter), button("Browse (F2)", Key::function(2)),
              button("Built-in (F4)", Key::function(4)), button("Close", esc)};
    case CaseBrowserPhase::FolderBrowser:
      return {button("Back", esc), button("Open (Enter)", enter), button("Parent", Key::of(KeyCode::Backspace)),
              button("Next page", pgdn)};
    case CaseBrowserPhase::CaseList:
      return {button("Change catalog", esc), button("Open (Enter)", enter), button("Previous page", pgup),
              button("Next page", pgdn)};
    case CaseBrowserPhase::CaseDetails:
      return {button("Back", esc), button("Preview (F3)", Key::function(3)), button("PgUp", pgup),
              button("PgDn", pgdn)};
    case CaseBrowserPhase::Review:
      return {button("Back", esc), button("Review creation", enter), button("PgUp", pgup), button("PgDn", pgdn)};
  }
  return {};
}

}  // namespace

namespace {

template <class Integer>
void append_decimal(std::string& out, Integer v) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

void append_scalar_text(std::string& out, const json::Value& v) {
  if (v.is_null()) {
    out += "None specified";
  } else if (const std::string* s = v.as_string()) {
    out += *s;
  } else if (const bool* b = v.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const auto u = v.kind() == json::Value::Kind::U64 ? v.as_u64() : std::nullopt) {
    append_decimal(out, *u);
  } else if (const auto i = v.kind() == json::Value::Kind::I64 ? v.as_i64() : std::nullopt) {
    append_decimal(out, *i);
  } else if (const auto f = v.kind() == json::Value::Kind::F64 ? v.as_f64() : std::nullopt) {
    base::num::append_json_plus(out, *f);  // the JSON text of the number, as json::to_text writes it
  } else {
    out += json::to_text(v);
  }
}

void append_detail_text(std::string& out, const json::Value& v, std::size_t depth);

void append_entry_text(std::string& out, std::string_view name, const json::Value& v, std::string_view indent,
                       std::size_t depth) {
  out += indent;
  const std::size_t label_at = out.size();
  out += name;
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(label_at), out.end(), '_', ' ');
  if (out.size() > label_at && out[label_at] >= 'a' && out[label_at] <= 'z')
    out[label_at] = static_cast<char>(out[label_at] - 'a' + 'A');
  bool nested = v.as_object() != nullptr;
  if (const auto* arr = v.as_array())
    nested = std::any_of(arr->begin(), arr->end(), [](const json::Value& e) { return !is_scalar(e); });
  if (nested) {
    out += '\n';
    append_detail_text(out, v, depth + 1);
  } else {
    out += ": ";
    append_detail_text(out, v, 0);
  }
}

// Appends rather than returns, so a deep value is copied once, not once per
// level.
void append_detail_text(std::string& out, const json::Value& v, std::size_t depth) {
  if (const auto* arr = v.as_array()) {
    if (arr->empty()) {
      out += "None listed";
      return;
    }
    const bool scalars = std::all_of(arr->begin(), arr->end(), is_scalar);
    for (std::size_t i = 0; i < arr->size(); ++i) {
      if (i > 0) out += scalars ? "; " : "\n\n";
      if (scalars) {
        append_scalar_text(out, (*arr)[i]);
      } else {
        append_detail_text(out, (*arr)[i], depth);
      }
    }
    return;
  }
  if (const auto* obj = v.as_object()) {
    const std::string indent(2 * std::min<std::size_t>(depth, 6), ' ');
    bool first = true;
    for (const auto& [name, member] : *obj) {  // the map keeps byte order
      if (!first) out += '\n';
      first = false;
      append_entry_text(out, name, member, indent, depth);
    }
    return;
  }
  append_scalar_text(out, v);
}

}  // namespace

std::string case_detail_scalar_text(const json::Value& v) {
  std::string out;
  append_scalar_text(out, v);
  return out;
}

std::string detail_entry_text(std::string_view name, const json::Value& v, std::string_view indent, std::size_t depth) {
  std::string out;
  append_entry_text(out, name, v, indent, depth);
  return out;
}

std::string case_detail_text(const json::Value& v, std::size_t depth) {
  std::string out;
  append_detail_text(out, v, depth);
  return out;
}

void append_case_details_text(std::string& out, const CaseBrowser& b) {
  const json::Value& c = member_or_null(b.show_reply, "case");
  out += synthetic_prefix(c);
  out += json_string_member(c, "title");
  out += '\n';
  out += json_string_member(c, "summary");
  out += "\n\nAll catalog details (scroll to read)\n";
  append_detail_text(out, c, 0);
}

std::string case_details_text(const CaseBrowser& b) {
  std::string out;
  append_case_details_text(out, b);
  return out;
}

std::string creation_review_text(const CaseBrowser& b) {
  const json::Value& p = b.preview_reply;
  return fmt::format(
      "{}{}\nTier: {}\nSource: {}  Cycle UTC: {}\nOutput: {}\nGPU memory: checked for the selected target at Review "
      "/ Run.\n\nGeometry\n{}\n\nPhysics profile\n{}\nNative overrides\n{}\n\nSource guidance\n{}\n\nCatalog "
      "recommendations\n{}\n\nCatalog provenance\n{}",
      synthetic_prefix(p), json_string_member(p, "title"), json_string_member(p, "tier"),
      json_string_member(p, "source"), json_string_member(p, "cycle"), b.output_path,
      case_detail_text(member_or_null(p, "geometry"), 0), json_string_member(p, "physics_profile"),
      case_detail_text(member_or_null(p, "native_overrides"), 0),
      case_detail_text(member_or_null(p, "source_availability"), 0),
      case_detail_text(member_or_null(p, "recommendations"), 0), case_detail_text(member_or_null(p, "provenance"), 0));
}

void draw_case_browser(CaseBrowser& b, term::Buffer& buf, Rect area, Rect button_area,
                       std::vector<main::ClickTarget>& targets) {
  switch (b.phase) {
    case CaseBrowserPhase::CatalogPath:
      draw_catalog_path(b, buf, area);
      break;
    case CaseBrowserPhase::FolderBrowser:
    case CaseBrowserPhase::CaseList:
      draw_list_phase(b, buf, area, targets);
      break;
    case CaseBrowserPhase::CaseDetails:
      draw_details_phase(b, buf, area, targets);
      break;
    case CaseBrowserPhase::Review:
      draw_details(b, buf, area);
      break;
  }
  main::draw_action_buttons(buf, targets, button_area, phase_buttons(b.phase));
}

}  // namespace tessor_tui::cases

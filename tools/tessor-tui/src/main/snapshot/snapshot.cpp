// Snapshot screens, the HTML page and the cells document.
#include "tessor_tui/main/snapshot/snapshot.hpp"

#include <array>
#include <charconv>
#include <functional>
#include <unordered_map>

#include "base/program/ending_signals.hpp"
#include "json/writer.hpp"
#include "tessor_tui/main/frame/frame.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/term/terminal.hpp"

namespace tessor_tui::main {

namespace {

// The position of an id is the family index given to select_research_family, so the order matters:
// "mode:flood" selects 5.
constexpr std::array<std::string_view, 12> kModeIds{"general",     "supercell", "tropical", "hypothetical_tropical",
                                                    "winter",      "flood",     "fire",     "wind",
                                                    "temperature", "aviation",  "terrain",  "coastal"};

// Looked up by colour number, both for Named colours and for Indexed colours below 16.
constexpr std::array<const char*, 16> kNamedCss{"#000000", "#800000", "#008000", "#808000", "#000080", "#800080",
                                                "#008080", "#c0c0c0", "#808080", "#ff0000", "#00ff00", "#ffff00",
                                                "#0000ff", "#ff00ff", "#00ffff", "#ffffff"};

// The position of a name is its modifier bit: entry 3, "underlined", stands for 1 << 3. emit_cells
// relies on this order.
constexpr std::array<const char*, 9> kModifierNames{"bold",        "dim",      "italic", "underlined", "slow_blink",
                                                    "rapid_blink", "reversed", "hidden", "crossed_out"};

// Writes the high four bits of each channel first, then the low four, so 95 becomes "5f". Channels
// must lie in 0 to 255, since higher bits are dropped.
void append_hex_rgb(std::string& out, unsigned r, unsigned g, unsigned b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '#';
  for (unsigned v : {r, g, b}) {
    out += kHex[(v >> 4) & 15];
    out += kHex[v & 15];
  }
}

// For Named and Indexed colours the number sits in c.r, and g and b are not read. The ground
// matters for Reset alone.
void append_css(std::string& out, term::Color c, bool background) {
  switch (c.kind) {
    case term::Color::Kind::Reset:
      // The same two colours as the body rule in emit_page, so reset cells blend into the page.
      out += background ? "#08191d" : "#e7f6ef";
      return;
    case term::Color::Kind::Named:
      // The mask keeps the lookup inside the 16 entries.
      out += kNamedCss[c.r & 15];
      return;
    case term::Color::Kind::Rgb:
      append_hex_rgb(out, c.r, c.g, c.b);
      return;
    case term::Color::Kind::Indexed: {
      const unsigned n = c.r;
      if (n < 16) {
        out += kNamedCss[n];
      } else if (n < 232) {
        // Numbers 16 to 231 form a 6 by 6 by 6 cube with red as the slowest axis. For 208, k is
        // 192, which splits into 5, 2 and 0; the levels are 255, 135 and 0, giving #ff8700.
        const unsigned k = n - 16;
        const auto level = [](unsigned l) { return l == 0 ? 0u : 55u + 40u * l; };
        append_hex_rgb(out, level(k / 36), level(k % 36 / 6), level(k % 6));
      } else {
        // The last 24 numbers are a grey ramp in steps of 10: 232 gives 8 and 255 gives 238.
        const unsigned v = (n - 232) * 10 + 8;
        append_hex_rgb(out, v, v, v);
      }
      return;
    }
  }
}

// Works byte by byte, and the replaced characters are all ASCII, so multi-byte UTF-8 sequences
// pass through whole. The result suits element text and double-quoted attributes.
void append_escaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
}

// Builds the declarations for the inner glyph span. Reversed has no entry here because emit_page
// handles it by swapping the two colours of the cell.
void append_glyph_style(std::string& out, std::uint16_t m) {
  using namespace term::modifier;
  if (m & kBold) out += "font-weight:700;";
  if (m & kDim) out += "opacity:.6;";
  if (m & kItalic) out += "font-style:italic;";
  if (m & kHidden) out += "visibility:hidden;";
  // Both lines must share one declaration, because a second text-decoration would replace the
  // first.
  if (m & (kUnderlined | kCrossedOut)) {
    out += "text-decoration:";
    if ((m & kUnderlined) && (m & kCrossedOut)) {
      out += "underline line-through";
    } else {
      out += (m & kUnderlined) ? "underline" : "line-through";
    }
    out += ';';
  }
  // With both blink bits set the rapid one wins; a cell gets a single animation.
  if (m & kRapidBlink) {
    out += "animation:blink .5s steps(1) infinite;";
  } else if (m & kSlowBlink) {
    out += "animation:blink 1s steps(1) infinite;";
  }
}

void append_number(std::string& out, unsigned v) {
  // A 32-bit unsigned has at most 10 digits, so the conversion fits and its error code needs no
  // check.
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The texts of one colour, made once per colour of a screen: its raw name
// (plain and HTML-escaped) and its CSS value as text and as background.
struct ColourTexts {
  std::string raw_json;  // the raw name as a JSON string, quotes included
  std::string raw_html;  // the raw name, HTML-escaped
  // This and css_ground differ for Reset alone, where the text is light and the ground dark.
  std::string css_text;
  std::string css_ground;
};

// References returned by get stay valid while more colours are added, because an unordered_map
// does not move its elements when it grows. The emitters depend on this: they hold the foreground
// entry while fetching the background one.
class ColourCache {
 public:
  const ColourTexts& get(term::Color c) {
    // One byte each for kind, r, g and b. Including the kind keeps Indexed 1 apart from an Rgb
    // colour whose red is 1.
    const std::uint32_t key =
        (static_cast<std::uint32_t>(c.kind) << 24) | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    ColourTexts t;
    const std::string raw = term::color_name(c);
    json::append_string(t.raw_json, raw);
    append_escaped(t.raw_html, raw);
    t.css_text = cell_colour_css(c, false);
    t.css_ground = cell_colour_css(c, true);
    return cache_.emplace(key, std::move(t)).first->second;
  }

 private:
  std::unordered_map<std::uint32_t, ColourTexts> cache_;
};

// The glyph style of each modifier combination, made once per screen.
class GlyphStyles {
 public:
  const std::string& get(std::uint16_t m) {
    // Bits outside kAll are dropped, which keeps the index within the arrays.
    const std::size_t i = m & term::modifier::kAll;
    // A separate flag is needed because an empty style is a valid result, for instance for a cell
    // without modifiers.
    if (!made_[i]) {
      append_glyph_style(styles_[i], static_cast<std::uint16_t>(i));
      made_[i] = true;
    }
    return styles_[i];
  }

 private:
  std::array<std::string, term::modifier::kAll + 1> styles_;
  std::array<bool, term::modifier::kAll + 1> made_{};
};

// The text cursor of the drawn screen, when it shows one.
std::optional<term::Position> snapshot_cursor(const ControllerApp& app, std::optional<term::Position> drawn) {
  // A cursor is reported for two states: the setup guide, or the settings view with an open draft
  // and no overlay over it. If the drawing set no position in such a state, the top left corner is
  // used.
  if (!app.frame_fits) return std::nullopt;
  const bool guide = is_overlay(app.overlay, OverlayKind::SetupGuide);
  const bool editor = !app.overlay && app.view == ControllerView::Settings && app.draft;
  if (!guide && !editor) return std::nullopt;
  return drawn.value_or(term::Position{0, 0});
}

}  // namespace

// The reserve covers text without special characters; each escape makes the result longer than the
// input.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string cell_colour_css(term::Color colour, bool background) {
  std::string out;
  append_css(out, colour, background);
  return out;
}

// The dot is added by replace_extension, so "out/home.html" gives "out/home.cells.json".
std::filesystem::path cells_path_for(const std::filesystem::path& html) {
  std::filesystem::path p = html;
  p.replace_extension("cells.json");
  return p;
}

// Puts the app into the state that the named screen shows and leaves drawing to
// export_snapshot_html. Names of views drop the overlays first; the other names put an overlay
// over the current view, and "current" changes nothing. Each failing branch returns before it
// assigns app.overlay, with a message as the error.
std::expected<void, std::string> select_snapshot_view(ControllerApp& app, std::string_view screen) {
  const auto show = [&](ControllerView v) {
    // Both the open overlay and the stacked ones go, so that the view itself is what gets drawn.
    app.overlay.reset();
    app.overlay_stack.clear();
    switch_view_for_target(app, v);
  };
  if (screen == "home") {
    show(ControllerView::Home);
  } else if (screen == "overview") {
    show(ControllerView::Overview);
  } else if (screen == "settings") {
    show(ControllerView::Settings);
  } else if (screen == "logs") {
    show(ControllerView::Logs);
  } else if (screen == "help") {
    app.overlay = overlay::Help{};
  } else if (screen == "current") {
  } else if (screen == "domains") {
    app.overlay = overlay::Domains{0};
  } else if (screen == "nodes") {
    target_picker_hint(app.node_notice, app.node_store);
    app.overlay = overlay::Nodes{};
  } else if (screen == "plots") {
    // The dialog is built from the active settings, so a failure to get them is passed on and no
    // dialog opens.
    auto settings = app.services.active_plot_settings(app);
    if (!settings) return std::unexpected(settings.error());
    app.overlay = overlay::PlotsDialog{app.services.plots_dialog_from_settings(*settings)};
  } else if (screen == "guide") {
    app.overlay = overlay::Guide{app.services.guide_questions(0, app.working_dir, app.output_dir)};
  } else if (screen == "modes") {
    app.overlay = overlay::ModeBrowser{};
  } else if (screen.starts_with("mode:")) {
    // Skips the 5 characters of "mode:", so "mode:winter" looks up "winter" and finds index 4.
    const std::string_view id = screen.substr(5);
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < kModeIds.size(); ++i) {
      if (kModeIds[i] == id) index = i;
    }
    if (!index) return std::unexpected("Unknown snapshot mode " + std::string(id));
    ResearchBrowserState browser;
    research_browser::select_research_family(browser, *index);
    app.overlay = overlay::ModeBrowser{std::move(browser)};
  } else if (screen.starts_with("research:")) {
    // Skips the 9 characters of "research:".
    const std::string id(screen.substr(9));
    // The index found here is used as a position in the built-in research index below, so both
    // must number the configurations alike.
    const auto index = app.services.research_configuration_index(id);
    if (!index) return std::unexpected("Unknown research configuration " + id);
    ResearchBrowserState browser;
    research_browser::position_research_browser(research_browser::builtin_research_index(), browser, *index);
    app.overlay = overlay::ModeBrowser{std::move(browser)};
  } else if (screen == "scenario") {
    // Without a draft there is no text to read the settings from. An empty draft still counts as
    // text and goes on to the reader.
    const auto text = draft_text(app);
    if (!text) return std::unexpected(std::string("Scenario snapshot needs --config"));
    auto settings = app.services.read_perturbation_settings(*text);
    if (!settings) return std::unexpected(settings.error());
    // The editor gets the settings together with the exact text they were read from.
    app.overlay = overlay::ScenarioEditor{std::move(*settings), *text};
  } else {
    return std::unexpected("Unknown snapshot screen " + std::string(screen));
  }
  return {};
}

namespace {

// Called after each row with the text so far; false stops the emission.
using RowDone = std::function<bool()>;

// Appends the page to out row by row. The callback may empty out between rows, so the code must
// never look back at text it has already added. When the callback returns false the page stays
// without its closing tags, and the caller has to discard it.
void emit_page(const term::Buffer& buf, std::optional<term::Position> cursor, std::string_view screen, std::string& out,
               const RowDone& row_done) {
  const term::Rect a = buf.area();
  // The screen name goes into both the title element and the header, so it is escaped once here.
  const std::string title = html_escape(screen);
  const std::string w = std::to_string(a.width);
  const std::string h = std::to_string(a.height);
  out +=
      "<!doctype html><html lang=en><meta charset=utf-8><meta name=viewport "
      "content=\"width=device-width,initial-scale=1\"><title>Tessor \xE2\x80\x94 ";
  out += title;
  out +=
      "</title><style>body{margin:0;background:#08191d;color:#e7f6ef;padding:24px;font:14px system-ui}header{margin:"
      "0 0 16px;color:#97bab3}.terminal{display:grid;grid-template-columns:repeat(";
  // The grid has one column of 1ch per cell, so the spans below must come in row order, with none
  // left out.
  out += w;
  out += ",1ch);grid-auto-rows:1.35em;width:";
  out += w;
  out +=
      "ch;font:16px/1.35 Consolas,'Cascadia Mono',monospace;font-variant-ligatures:none}.cell{position:relative;"
      "width:1ch;height:1.35em;white-space:pre}.glyph{position:absolute;left:0;top:0;z-index:1;white-space:pre}@"
      "keyframes blink{50%{opacity:0}}@media(prefers-reduced-motion:reduce){.glyph{animation:none!important}}</"
      "style><header>Actual Tessor terminal cells \xC2\xB7 ";
  out += title;
  out += " \xC2\xB7 ";
  out += w;
  out += " \xC3\x97 ";
  out += h;
  out += "</header><main class=terminal aria-label=\"Actual Tessor terminal screen\">";
  const auto cells = buf.content();
  ColourCache colours;
  GlyphStyles glyphs;
  for (std::uint16_t y = 0; y < a.height; ++y) {
    for (std::uint16_t x = 0; x < a.width; ++x) {
      // Cells lie row after row. Widening y first keeps the product out of int range trouble on
      // very large screens.
      const term::Cell& c = cells[std::size_t{y} * a.width + x];
      const ColourTexts& fg = colours.get(c.fg);
      const ColourTexts& bg = colours.get(c.bg);
      out += "<span class=cell data-x=";
      append_number(out, x);
      out += " data-y=";
      append_number(out, y);
      out += " data-fg=\"";
      out += fg.raw_html;
      out += "\" data-bg=\"";
      out += bg.raw_html;
      out += "\" data-modifiers=";
      // Writes the modifier value as it is, while the glyph style looks at the bits in kAll.
      append_number(out, c.modifier);
      out += " style=\"color:";
      // Reversed swaps the resolved CSS colours, not the raw ones. A reversed cell with two Reset
      // colours thus gets dark #08191d text on light #e7f6ef; resolving after the swap would lose
      // the effect.
      if (c.modifier & term::modifier::kReversed) {
        out += bg.css_ground;
        out += ";background:";
        out += fg.css_text;
      } else {
        out += fg.css_text;
        out += ";background:";
        out += bg.css_ground;
      }
      out += ';';
      // x and y count from the corner of the area, so its origin is added before comparing with
      // the cursor.
      if (cursor && cursor->x == a.x + x && cursor->y == a.y + y) out += "box-shadow:inset 0 -2px #e7f6ef;";
      out += "\"><span class=glyph style=\"";
      out += glyphs.get(c.modifier);
      out += "\">";
      // The symbol is arbitrary cell text, so characters such as "<" must be escaped to stay text.
      append_escaped(out, c.symbol);
      out += "</span></span>";
    }
    if (!row_done()) return;
  }
  out += "</main></html>";
}

// Writes the JSON by hand with two-space indentation and the keys of each object in alphabetical
// order. As in emit_page, out may be emptied after each row, and a false from the callback leaves
// the document incomplete.
void emit_cells(const term::Buffer& buf, std::optional<term::Position> cursor, std::string_view screen,
                std::string& out, const RowDone& row_done) {
  const term::Rect a = buf.area();
  out += "{\n  \"cells\": ";
  // With no cells the loops below never open the array, so it is written whole here and the
  // closing bracket further down is skipped.
  if (a.width == 0 || a.height == 0) out += "[]";
  const auto cells = buf.content();
  ColourCache colours;
  std::array<std::string, term::modifier::kAll + 1> names;
  std::array<bool, term::modifier::kAll + 1> named{};
  for (std::uint16_t y = 0; y < a.height; ++y) {
    for (std::uint16_t x = 0; x < a.width; ++x) {
      const term::Cell& c = cells[std::size_t{y} * a.width + x];
      const ColourTexts& fg = colours.get(c.fg);
      const ColourTexts& bg = colours.get(c.bg);
      // The separator comes before a cell: the very first one opens the array, later ones start
      // with a comma. No look ahead for the last cell is needed.
      out += (x == 0 && y == 0) ? "[\n    {\n      \"bg\": \"" : ",\n    {\n      \"bg\": \"";
      // The colours are given unswapped even for a reversed cell, unlike in the page; a reader has
      // to apply "reversed" from the modifier names.
      out += bg.css_ground;
      out += "\",\n      \"bg_raw\": ";
      out += bg.raw_json;
      out += ",\n      \"fg\": \"";
      out += fg.css_text;
      out += "\",\n      \"fg_raw\": ";
      out += fg.raw_json;
      out += ",\n      \"modifier_names\": ";
      // The name list of a combination is built on first use and then reused. Bold with underlined
      // is 1 | 8 = 9, so bits 0 and 3 match and the list holds those two names.
      const std::size_t m = c.modifier & term::modifier::kAll;
      if (!named[m]) {
        bool any = false;
        for (std::size_t bit = 0; bit < kModifierNames.size(); ++bit) {
          if ((m & (1u << bit)) == 0) continue;
          names[m] += any ? ",\n        \"" : "[\n        \"";
          names[m] += kModifierNames[bit];
          names[m] += '"';
          any = true;
        }
        // Nothing was opened when no bit matched, so the list becomes "[]".
        names[m] += any ? "\n      ]" : "[]";
        named[m] = true;
      }
      out += names[m];
      out += ",\n      \"modifiers\": ";
      append_number(out, c.modifier);
      out += ",\n      \"skip\": ";
      out += c.skip ? "true" : "false";
      out += ",\n      \"symbol\": ";
      json::append_string(out, c.symbol);
      out += ",\n      \"x\": ";
      append_number(out, x);
      out += ",\n      \"y\": ";
      append_number(out, y);
      out += "\n    }";
    }
    if (!row_done()) return;
  }
  // Must mirror the empty-area test at the top, or the brackets would not match.
  if (a.width > 0 && a.height > 0) out += "\n  ]";
  out +=
      ",\n  \"color_fallback\": \"Reset uses the theme; named and indexed colors use the standard ANSI/xterm "
      "palette.\",\n  \"cursor\": ";
  if (cursor) {
    out += "{\n    \"visible\": true,\n    \"x\": " + std::to_string(cursor->x) +
           ",\n    \"y\": " + std::to_string(cursor->y) + "\n  }";
  } else {
    out += "null";
  }
  out += ",\n  \"height\": " + std::to_string(a.height);
  out += ",\n  \"schema\": \"tessor.tui.cells.v1\",\n  \"screen\": ";
  json::append_string(out, screen);
  out += ",\n  \"width\": " + std::to_string(a.width) + "\n}";
}

// Writes what an emitter makes to the temporary file of a publication, in
// pieces of about 1 MiB, in a folder that is already there; the caller
// commits it. Nothing is left when it fails.
template <class Emit>
std::expected<base::fs::AtomicFileWriter, base::fs::SysError> stage_streamed(const std::filesystem::path& path,
                                                                             Emit&& emit) {
  // The buffer is flushed after the row that takes it to this size. Reserving twice as much leaves
  // room for that last row without growing the string again.
  constexpr std::size_t kPiece = 1u << 20;
  auto writer = base::fs::AtomicFileWriter::open(path);
  if (!writer) return std::unexpected(writer.error());
  std::string out;
  out.reserve(2 * kPiece);
  // The emitter returns nothing and sees just true or false, so the actual error is kept here for
  // the return after it.
  std::optional<base::fs::SysError> failure;
  const RowDone row_done = [&] {
    if (out.size() < kPiece) return true;
    if (auto r = writer->write(out); !r) {
      failure = r.error();
      return false;
    }
    // Written text has to go, or the next piece would repeat it.
    out.clear();
    return true;
  };
  emit(out, row_done);
  // Must come before the final write, because out still holds the piece that failed.
  if (failure) return std::unexpected(*failure);
  // Writes the remainder after the last flush, including the closing text that follows the rows. A
  // small screen is written here in one go.
  if (auto r = writer->write(out); !r) return std::unexpected(r.error());
  return writer;
}

}  // namespace

// Builds the page in memory; the callback always lets the emitter go on, so the page is complete.
std::string snapshot_page(const term::Buffer& buf, std::optional<term::Position> cursor, std::string_view screen) {
  std::string out;
  emit_page(buf, cursor, screen, out, [] { return true; });
  return out;
}

// The in-memory counterpart of the streamed cells file, with a callback that never stops it.
std::string cells_document(const term::Buffer& buf, std::optional<term::Position> cursor, std::string_view screen) {
  std::string out;
  emit_cells(buf, cursor, screen, out, [] { return true; });
  return out;
}

// Draws once and feeds both files from the same cells and cursor, so the pair describes one
// screen. The cells file goes beside the page under the name from cells_path_for.
std::expected<void, base::fs::SysError> export_snapshot_html(ControllerApp& app, const std::filesystem::path& html,
                                                             std::uint16_t width, std::uint16_t height,
                                                             std::string_view screen) {
  // The in-memory screen: every cell a blank with reset colours, drawn once
  // exactly as the interactive loop draws a frame.
  term::Buffer screen_cells(term::Rect{0, 0, width, height});
  term::Frame frame(screen_cells, screen_cells.area());
  draw_ui(frame, app);
  // Must follow draw_ui, since the frame has its cursor position only from the drawing.
  const auto cursor = snapshot_cursor(app, frame.cursor_position());
  const term::Buffer& cells = screen_cells;
  // Both files are written whole before either is published, so that a
  // write that fails (a full disk, the file-size limit) leaves the earlier
  // pair as it was, never a page beside cells of another screen. The two
  // publications are one after the other: should the second fail once the
  // first is in place, the new page stands beside the earlier cells, and the
  // failure is returned.
  auto page =
      stage_streamed(html, [&](std::string& out, const RowDone& done) { emit_page(cells, cursor, screen, out, done); });
  if (!page) return std::unexpected(page.error());
  auto cells_file = stage_streamed(cells_path_for(html), [&](std::string& out, const RowDone& done) {
    emit_cells(cells, cursor, screen, out, done);
  });
  if (!cells_file) return std::unexpected(cells_file.error());
  // Declared after both files are staged, so the hold spans the two commits and not the long
  // writing. It lasts until the function returns.
  const base::SignalHold hold;
  if (auto r = page->commit(); !r) return r;
  return cells_file->commit();
}

}  // namespace tessor_tui::main

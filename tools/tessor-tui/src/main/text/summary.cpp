// Configuration summary readers.
#include "tessor_tui/main/text/summary.hpp"

#include <cmath>

#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/widgets.hpp"
#include "tessor_tui/term/unicode.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::main {

namespace {

// Reads single settings from a parsed TOML document as display text or as a finite number, builds
// aligned label lines for them, and finds which ERA5 provider a configuration names. The text
// readers look up a table and key and fall back to an empty result or a placeholder. For the
// provider, era5_provider_label first scans the draft's lines and hands the whole text to
// era5_provider_for_text, which parses it, only when a line could match. Shortening counts columns
// per character through cut_width, where control characters take none. Nothing is kept between
// calls.
std::size_t cut_width(char32_t c) noexcept {
  if (c >= 32 && c <= 126) return 1;
  if (c < 32 || (c >= 127 && c <= 159)) return 0;
  return static_cast<std::size_t>(term::unicode::char_width(c));
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// An entry's TOML text: a value without its outer decor, a table as the
// text it makes on its own.
std::string entry_text(const toml::Item& item) {
  if (const toml::Value* v = item.as_value()) return trimmed(toml::value_text(*v));
  return trimmed(toml::item_text(item));
}

// A key that is absent and one whose item is none both give the placeholder.
std::string value_or(const toml::Table& table, std::string_view key, const char* missing) {
  const toml::Item* item = table.get(key);
  if (!item || item->is_none()) return missing;
  return entry_text(*item);
}

}  // namespace

std::string truncate_to_width(std::string text, std::size_t budget) {
  if (term::unicode::text_width(text) <= budget) return text;
  // One column is kept for the ellipsis: with a budget of 5, "abcdef" becomes "abcd…". The test
  // for 0 keeps the unsigned subtraction from wrapping to a huge limit.
  const std::size_t limit = budget == 0 ? 0 : budget - 1;
  std::size_t used = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = base::utf8::decode_next(text, i);
    const std::size_t w = cut_width(d.cp);
    if (used + w > limit) break;
    used += w;
    i += d.length;
    // end moves only past whole decoded characters, so the resize below cannot cut a UTF-8
    // sequence in two.
    end = i;
  }
  text.resize(end);
  text += "\xE2\x80\xA6";
  return text;
}

std::optional<std::string> config_table_value(const toml::Document& doc, std::string_view table, std::string_view key) {
  const toml::Item* t = doc.root().get(table);
  if (!t) return std::nullopt;
  const toml::Table* tab = t->as_table_like();
  if (!tab) return std::nullopt;
  const toml::Item* item = tab->get(key);
  if (!item || item->is_none()) return std::nullopt;
  // A string gives its content without quotes; other values keep their TOML spelling, so "a" gives
  // a and [1, 2] stays [1, 2].
  if (const toml::Value* v = item->as_value(); v && v->as_string()) return *v->as_string();
  return entry_text(*item);
}

// Takes an integer, a float or a string that parses as a number, so a quoted "2.5" also gives 2.5.
// Other kinds of value, such as booleans, give nullopt.
std::optional<double> config_table_number(const toml::Document& doc, std::string_view table, std::string_view key) {
  const toml::Item* t = doc.root().get(table);
  const toml::Table* tab = t != nullptr ? t->as_table_like() : nullptr;
  const toml::Item* item = tab != nullptr ? tab->get(key) : nullptr;
  const toml::Value* v = item != nullptr ? item->as_value() : nullptr;
  if (v == nullptr) return std::nullopt;
  std::optional<double> number;
  if (v->is_integer()) {
    if (const auto i = v->as_integer()) number = static_cast<double>(*i);
  } else if (v->is_float()) {
    number = v->as_float();
  } else if (const std::string* text = v->as_string()) {
    if (const auto parsed = base::num::parse_f64(*text)) number = *parsed;
  }
  // TOML allows inf and nan as floats; they are dropped so that callers only ever get finite
  // numbers.
  if (number && !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::string config_value_or_question(const toml::Table& table, std::string_view key) {
  return toml::entry_text_or_unknown(table, key);
}

std::string config_value_or_dash(const toml::Table& table, std::string_view key) {
  return value_or(table, key, "\xE2\x80\x94");
}

term::Line label_value_line_str(std::string_view label, std::string_view value) {
  std::string head(label);
  std::size_t chars = 0;
  // Counts characters and not bytes, so a label with multi-byte characters is padded like a plain
  // one. "CDS file" has 8 characters and gets 7 spaces; with ": " its value starts after 17
  // characters. A label longer than 15 is not cut and pushes its value to the right.
  for (std::size_t i = 0; i < head.size(); i += base::utf8::decode_next(head, i).length) ++chars;
  if (chars < 15) head.append(15 - chars, ' ');
  head += ": ";
  term::Line line;
  line.spans.emplace_back(std::move(head), term::fg(palette::kMuted));
  // The value can come from a configuration file, so control characters are taken out before it
  // reaches the terminal.
  line.spans.emplace_back(strip_control_chars(value));
  return line;
}

term::Line label_value_line(std::string_view label, std::string value) { return label_value_line_str(label, value); }

term::Line cds_file_line(std::string_view path) { return label_value_line_str("CDS file", path); }

// nullopt means that the text does not parse or that its fetch source is not "era5"; "unknown"
// means an ERA5 source with a provider other than the two known here. The views returned point to
// string literals, so they outlive the parsed document.
std::optional<std::string_view> era5_provider_for_text(std::string_view text) {
  // A string equal to "era5" spells it out, or uses a backslash (an escape
  // such as "\u0065ra5", or a line-ending backslash): without either there
  // is nothing to parse for.
  if (text.find("era5") == std::string_view::npos && text.find('\\') == std::string_view::npos) {
    return std::nullopt;
  }
  auto doc = toml::parse(text);
  if (!doc) return std::nullopt;
  const toml::Item* fetch = doc->root().get("fetch");
  const toml::Table* table = fetch ? fetch->as_table_like() : nullptr;
  if (!table) return std::nullopt;
  const toml::Item* source = table->get("source");
  const toml::Value* sv = source ? source->as_value() : nullptr;
  if (!sv || !sv->as_string() || *sv->as_string() != "era5") return std::nullopt;
  const toml::Item* provider = table->get("era5_provider");
  // An ERA5 source without a provider setting counts as "cds".
  if (!provider || provider->is_none()) return "cds";
  const toml::Value* pv = provider->as_value();
  if (pv && pv->as_string()) {
    if (*pv->as_string() == "cds") return "cds";
    if (*pv->as_string() == "arco") return "arco";
  }
  return "unknown";
}

std::optional<std::string_view> era5_provider_label(const ControllerApp& app) {
  if (!app.draft) return std::nullopt;
  // The same test as era5_provider_for_text's, on the editor's lines, so
  // that a draft that cannot be an ERA5 configuration is not joined.
  const auto candidate = [](std::u32string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char32_t c = line[i];
      if (c == U'\\') return true;
      // The match is made at the closing '5' by looking back three characters, and i >= 3 keeps
      // those reads inside the line.
      if (c == U'5' && i >= 3 && line[i - 3] == U'e' && line[i - 2] == U'r' && line[i - 1] == U'a') return true;
    }
    return false;
  };
  bool any = false;
  for (const std::u32string& line : app.draft->editor.lines) {
    if (candidate(line)) {
      any = true;
      break;
    }
  }
  if (!any) return std::nullopt;
  return era5_provider_for_text(*draft_text(app));
}

}  // namespace tessor_tui::main

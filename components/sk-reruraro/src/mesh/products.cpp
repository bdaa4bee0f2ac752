#include "sk_reruraro/mesh/products.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"

namespace sk_reruraro {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

// Standard decimal text with optional sign, fraction and exponent; the words
// inf, infinity and nan in any case.
std::optional<double> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const std::string word = ascii_lower(body);
  if (word == "inf" || word == "infinity") return negative ? -INFINITY : INFINITY;
  if (word == "nan") return std::nan("");
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out-of-range decimals still are numbers: overflow to infinity,
    // underflow to zero.
    const bool big = body.find_first_of("eE") == std::string_view::npos ||
                     body.find('-', body.find_first_of("eE")) == std::string_view::npos;
    v = big ? INFINITY : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

bool is_bad_name_char(char32_t cp) { return base::utf8::is_unicode_space(cp) || cp < 32 || (cp >= 127 && cp <= 159); }

std::expected<MeshProduct, std::string> parse_entry(const std::string& entry) {
  MeshProduct p;
  p.text = entry;
  p.difference = entry.starts_with("meshdiff:");
  std::string_view rest = std::string_view(entry).substr(p.difference ? 9 : 5);
  if (rest.size() >= 4 && rest.ends_with("~log")) {
    p.log = true;
    rest.remove_suffix(4);
  }
  std::string_view body = rest;
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
    body = rest.substr(0, at);
    const auto pieces = split(rest.substr(at + 1), "..");
    if (pieces.size() > 2)
      return std::unexpected(fmt::format("'{}': a range is @LO or @LO..HI, not three values", entry));
    const std::string lo_text = base::utf8::trim(pieces[0]);
    const auto lo = parse_number(lo_text);
    if (!lo) return std::unexpected(fmt::format("'{}': range floor '{}' is not a number", entry, lo_text));
    p.range_floor = *lo;
    if (pieces.size() == 2) {
      const std::string hi_text = base::utf8::trim(pieces[1]);
      if (!hi_text.empty()) {
        const auto hi = parse_number(hi_text);
        if (!hi) return std::unexpected(fmt::format("'{}': range top '{}' is not a number", entry, hi_text));
        // NaN bounds compare false: refused like an empty range.
        if (!(*lo < *hi))
          return std::unexpected(fmt::format("'{}': range top {} is not above its floor {}", entry,
                                             base::num::display_float(*hi), base::num::display_float(*lo)));
        p.range_top = *hi;
      }
    }
  }
  const auto pieces = split(body, ":");
  p.variable = base::utf8::trim(pieces[0]);
  if (p.variable.empty())
    return std::unexpected(fmt::format("'{}': name a history variable after the prefix, e.g. mesh:qi:colmax", entry));
  for (char32_t cp : base::utf8::decode(p.variable))
    if (is_bad_name_char(cp))
      return std::unexpected(fmt::format("'{}': '{}' is not a variable name", entry, p.variable));
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string m = base::utf8::trim(pieces[i]);
    if (m == "colmax") {
      p.reduction = {MeshReductionKind::ColumnMax, 0};
    } else if (m == "colmin") {
      p.reduction = {MeshReductionKind::ColumnMin, 0};
    } else if (m.starts_with("level=")) {
      std::string_view digits = std::string_view(m).substr(6);
      const std::string shown(digits);
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      std::uint64_t k = 0;
      bool ok = !digits.empty();
      for (char c : digits) ok = ok && c >= '0' && c <= '9';
      if (ok) {
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
        ok = ec == std::errc() && ptr == digits.data() + digits.size();
      }
      if (!ok) return std::unexpected(fmt::format("'{}': level '{}' is not a whole number", entry, shown));
      if (k == 0)
        return std::unexpected(fmt::format("'{}': levels are counted from 1, the way the model counts them", entry));
      p.reduction = {MeshReductionKind::Level, k};
    } else {
      return std::unexpected(
          fmt::format("'{}': '{}' is not a mesh modifier; the modifiers are colmax, colmin and level=K", entry, m));
    }
  }
  return p;
}

// The bound as plain decimal digits; a negative bound starts with "m".
std::string bound_slug(double v) {
  const std::string slug = file_name_slug(base::num::display_float(v));
  return v < 0.0 ? "m" + slug : slug;
}

}  // namespace

std::expected<MeshProductList, std::string> parse_mesh_products(std::string_view list) {
  MeshProductList out;
  const std::string whole = base::utf8::trim(list);
  const std::string lower = ascii_lower(whole);
  for (const char* group : {"all", "heavy", "direct", "derived", "windowed"}) {
    if (lower == group) {
      out.others = whole;
      return out;
    }
  }
  std::vector<std::string> others;
  for (std::string_view raw : split(whole, ",")) {
    const std::string entry = base::utf8::trim(raw);
    if (entry.empty()) continue;
    if (!entry.starts_with("mesh:") && !entry.starts_with("meshdiff:")) {
      others.push_back(entry);
      continue;
    }
    TESSOR_ASSIGN_OR_RETURN(auto p, parse_entry(entry));
    out.products.push_back(std::move(p));
  }
  for (std::size_t i = 0; i < others.size(); ++i) out.others += (i ? "," : "") + others[i];
  return out;
}

std::string file_name_slug(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      gap = true;
    }
  }
  return out;
}

std::string mesh_output_stem(const MeshProduct& p) {
  std::string stem = fmt::format("{}_{}", p.difference ? "meshdiff" : "mesh", file_name_slug(p.variable));
  switch (p.reduction.kind) {
    case MeshReductionKind::ColumnMax:
      stem += "_colmax";
      break;
    case MeshReductionKind::ColumnMin:
      stem += "_colmin";
      break;
    case MeshReductionKind::Level:
      stem += fmt::format("_level{}", p.reduction.level);
      break;
    case MeshReductionKind::None:
      break;
  }
  if (p.log) stem += "_log";
  if (p.range_floor) {
    stem += "_from" + bound_slug(*p.range_floor);
    if (p.range_top) stem += "_to" + bound_slug(*p.range_top);
  }
  return stem;
}

}  // namespace sk_reruraro

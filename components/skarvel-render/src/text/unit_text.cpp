#include "skarvel_render/text/unit_text.hpp"

#include <cstddef>

namespace skarvel::render {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A whole power: an optional sign, then one to three digits.
bool is_power(std::string_view p) {
  if (!p.empty() && (p[0] == '-' || p[0] == '+')) p.remove_prefix(1);
  if (p.empty() || p.size() > 3) return false;
  for (char c : p)
    if (!is_digit(c)) return false;
  return true;
}

std::string superscript(std::string_view power) {
  static constexpr std::string_view kDigits[10] = {"\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
                                                   "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string out;
  for (char c : power) {
    if (c == '-')
      out += "\u207B";
    else if (c == '+')
      out += "\u207A";
    else
      out += kDigits[static_cast<std::size_t>(c - '0')];
  }
  return out;
}

// The length of the power that starts at text[i] after a caret: "{-1}" or
// "-1"; 0 when there is none.
std::size_t caret_power(std::string_view text, std::size_t i, std::string_view& power) {
  if (i < text.size() && text[i] == '{') {
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return 0;
    power = text.substr(i + 1, close - i - 1);
    return is_power(power) ? close - i + 1 : 0;
  }
  std::size_t j = i;
  if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
  while (j < text.size() && is_digit(text[j])) ++j;
  power = text.substr(i, j - i);
  return is_power(power) ? j - i : 0;
}

// Powers written with a caret ("^{-1}", "^-1", "^2") as superscripts; a
// braced power that is not a whole number keeps its caret without braces.
std::string display_carets(std::string_view w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '^') {
      std::string_view power;
      const std::size_t n = caret_power(w, i + 1, power);
      if (n > 0) {
        if (!power.empty() && power[0] == '+') power.remove_prefix(1);
        out += superscript(power);
        i += n;
        continue;
      }
      // A braced power that is not a whole number ("^{0.5}") keeps its
      // caret but loses the braces, which a reader should never see.
      if (i + 1 < w.size() && w[i + 1] == '{') {
        const std::size_t close = w.find('}', i + 2);
        if (close != std::string_view::npos && close > i + 2) {
          out += '^';
          out += w.substr(i + 2, close - i - 2);
          i = close;
          continue;
        }
      }
    }
    out += w[i];
  }
  return out;
}

// One word without its surrounding brackets.
std::string display_word(std::string_view w) {
  // A scale factor written as a number: "1e-3" -> "10⁻³".
  if (w.size() > 2 && w[0] == '1' && (w[1] == 'e' || w[1] == 'E') && is_power(w.substr(2))) {
    std::string_view p = w.substr(2);
    if (p[0] == '+') p.remove_prefix(1);
    return "10" + superscript(p);
  }
  // The compact form of unit symbols with powers, between slashes: "kg-1",
  // "m-2", "s-1", and squares and cubes such as "m2/s2" or "J/m3".
  {
    std::string out;
    bool changed = false;
    std::size_t start = 0;
    while (start <= w.size()) {
      std::size_t end = w.find('/', start);
      if (end == std::string_view::npos) end = w.size();
      const std::string_view part = w.substr(start, end - start);
      std::size_t k = 0;
      while (k < part.size() && is_letter(part[k])) ++k;
      const std::string_view power = part.substr(k);
      const bool negative = k + 1 < part.size() && part[k] == '-' && is_power(power);
      const bool square_or_cube = power.size() == 1 && (power[0] == '2' || power[0] == '3');
      if (k >= 1 && k <= 3 && (negative || square_or_cube)) {
        out += std::string(part.substr(0, k)) + superscript(power);
        changed = true;
      } else {
        out += part;
      }
      if (end == w.size()) break;
      out += '/';
      start = end + 1;
    }
    if (changed) return out;
  }
  return display_carets(w);
}

bool is_bracket(char c) { return c == '[' || c == ']' || c == '(' || c == ')' || c == ',' || c == ';'; }

}  // namespace

std::string display_unit_text(std::string_view units) {
  std::string out;
  std::size_t i = 0;
  while (i < units.size()) {
    if (units[i] == ' ') {
      out += ' ';
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < units.size() && units[j] != ' ') ++j;
    std::string_view word = units.substr(i, j - i);
    std::size_t lead = 0;
    while (lead < word.size() && is_bracket(word[lead])) ++lead;
    std::size_t trail = word.size();
    while (trail > lead && is_bracket(word[trail - 1])) --trail;
    out += word.substr(0, lead);
    out += display_word(word.substr(lead, trail - lead));
    out += word.substr(trail);
    i = j;
  }
  return out;
}

std::string display_title_text(std::string_view title) {
  if (title.empty() || title.back() != ']') return std::string(title);
  const std::size_t open = title.rfind('[');
  if (open == std::string_view::npos) return std::string(title);
  return std::string(title.substr(0, open + 1)) + display_unit_text(title.substr(open + 1, title.size() - open - 2)) +
         "]";
}

std::string display_chrome_text(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('[', i);
    const std::size_t close = open == std::string_view::npos ? open : text.find(']', open + 1);
    if (close == std::string_view::npos) {
      out += display_carets(text.substr(i));
      break;
    }
    out += display_carets(text.substr(i, open - i));
    out += '[';
    out += display_unit_text(text.substr(open + 1, close - open - 1));
    out += ']';
    i = close + 1;
  }
  return out;
}

}  // namespace skarvel::render

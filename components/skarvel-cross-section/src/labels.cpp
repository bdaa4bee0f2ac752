/*
 * Turns numbers, units and times into the text and tick positions drawn on a cross section. Tick
 * positions come from distance_ticks, which vertical_ticks reuses for height axes, while
 * pressure-like axes pick from a fixed list of levels. Axis positions and vertical ticks both rest
 * on the smallest and largest non-NaN level. Value labels go through format_value_label, directly
 * for contours and as the fallback for colour bars. Nothing here keeps state between calls except
 * a constant unit table.
 */
#include "skarvel_cross_section/labels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "skarvel_render/panel/colorbar.hpp"

namespace skarvel::section {
namespace {

// With no usable level the result is {+inf, -inf}. Callers rely on that inverted range:
// axis_fraction then rejects every value, distance_ticks returns nothing, and no standard level
// matches.
std::pair<double, double> level_range(const VerticalAxis& axis) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double v : axis.levels) {
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return {lo, hi};
}

// Only ASCII letters change, so the bytes of multi-byte UTF-8 characters pass through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// Rounds x up to 1, 2, 2.5, 5 or 10 times a power of ten. For 30, p is 10 and r is 3, so the
// result is 50; for 0.7, p is 0.1 and r is 7, so the loop finds nothing and the result is 1. x
// must not be negative, since its logarithm is taken.
double nice_step(double x) {
  if (x == 0.0 || !std::isfinite(x)) return 1.0;
  const double p = std::pow(10.0, std::floor(std::log10(x)));
  const double r = x / p;
  for (double f : {1.0, 2.0, 2.5, 5.0})
    if (f >= r) return p * f;
  return p * 10.0;
}

std::vector<double> distance_ticks(double lo, double hi, double step) {
  std::vector<double> out;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(step) || !(step > 0.0)) return out;
  const double a = std::min(lo, hi), b = std::max(lo, hi);
  // q is a thousandth of the step's decade, 0.01 for a step of 20. Rounding to it removes the
  // noise that repeated addition leaves in t.
  const double q = std::pow(10.0, std::floor(std::log10(step)) - 3.0);
  double t = std::ceil(a / step) * step;
  // The quarter-step allowance lets the last tick lie slightly past b: 0 to 96 by 20 still ends at
  // 100.
  while (t <= b + 0.25 * step) {
    out.push_back(q != 0.0 && std::isfinite(q) ? std::round(t / q) * q : t);
    if (out.size() >= 256) break;
    const double next = t + step;
    // Stops when the step is too small to change t at double precision, or when t would overflow.
    if (!(next > t) || !std::isfinite(next)) break;
    t = next;
  }
  // An end of the range gets its own tick only if it is more than 0.35 step from the nearest
  // regular one. With a step of 20 that is 7, so 0 to 110 gains a tick at 110 while 0 to 103 ends
  // at 100.
  const double margin = 0.35 * step;
  if (out.empty()) {
    out.push_back(a);
  } else if (out.front() - a > margin) {
    out.insert(out.begin(), a);
  }
  if (std::fabs(b - out.back()) > margin) out.push_back(b);
  return out;
}

std::vector<double> vertical_ticks(const VerticalAxis& axis) {
  const auto [lo, hi] = level_range(axis);
  if (axis.kind == VerticalKind::Height) {
    const double raw = std::fabs(hi - lo) / 6.0;
    double step = 1.0;
    if (raw != 0.0 && std::isfinite(raw)) {
      const double p = std::pow(10.0, std::floor(std::log10(raw)));
      const double r = raw / p;
      // Same ladder as nice_step. Levels from 0 to 16 give raw 2.67 and a step of 5.
      step = p * (r <= 1 ? 1.0 : r <= 2 ? 2.0 : r <= 2.5 ? 2.5 : r <= 5 ? 5.0 : 10.0);
    }
    return distance_ticks(lo, hi, std::max(step, 0.5));
  }
  std::vector<double> std_levels;
  for (double v : {1000.0, 925.0, 850.0, 700.0, 600.0, 500.0, 400.0, 300.0, 250.0, 200.0, 150.0, 100.0})
    if (v >= lo && v <= hi) std_levels.push_back(v);
  // One or two standard levels are too few for an axis, so the section's own levels are used then,
  // in their stored order.
  if (std_levels.size() > 2) return std_levels;
  return axis.levels;
}

// Returns 0 at the top of the plot and 1 at the bottom. Height grows upward, so its top is the
// largest level; otherwise the top is the smallest. For levels 1000 to 200, a value of 600 lies at
// 0.5 on a linear scale and about 0.68 on a log scale.
std::optional<double> axis_fraction(const VerticalAxis& axis, double v) {
  const auto [lo, hi] = level_range(axis);
  if (!std::isfinite(v) || v < lo || v > hi) return std::nullopt;
  const bool height = axis.kind == VerticalKind::Height;
  const double top = height ? hi : lo, bottom = height ? lo : hi;
  if (axis.log_scale) {
    if (!(v > 0.0 && top > 0.0 && bottom > 0.0)) return std::nullopt;
    return (std::log(v) - std::log(top)) / (std::log(bottom) - std::log(top));
  }
  return (v - top) / (bottom - top);
}

std::string format_value_label(float value) {
  if (value == 0.0f) return "0";
  const double v = value;
  const double av = std::fabs(v);
  // Written as a negation so that NaN enters this branch and never reaches the conversion of a
  // logarithm to int below.
  if (!(av < 1.0)) {
    if (av >= 100.0 || std::fabs(v - std::round(v)) <= 0.05) return base::num::fixed(v, 0);
    return base::num::fixed(v, 1);
  }
  // Keeps about two significant digits: 0.025 gets three decimals and 0.25 gets two. The cap of
  // five decimals turns 0.000001 into zeros, which the trimming below reduces to "0".
  const int n = std::clamp(2 - static_cast<int>(std::ceil(std::log10(av))), 1, 5);
  std::string s = base::num::fixed(v, n);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.empty() || s == "-") return "0";
  return s;
}

// Takes the widest gap, so a shorter interval at either end of the bar does not shrink the step.
// Rounding to three significant digits hides float error, as in 0.3f - 0.2f. Returns 0 when no two
// neighbours differ by a finite amount.
double colorbar_tick_step(std::span<const float> ticks) {
  double widest = 0.0;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const double gap = std::fabs(static_cast<double>(ticks[i]) - static_cast<double>(ticks[i - 1]));
    if (std::isfinite(gap)) widest = std::max(widest, gap);
  }
  if (!(widest > 0.0)) return 0.0;
  const double q = std::pow(10.0, std::floor(std::log10(widest)) - 2.0);
  return q > 0.0 && std::isfinite(q) ? std::round(widest / q) * q : widest;
}

std::string colorbar_value_label(float value, double step) {
  const auto fine = skarvel::render::fine_tick_label(value, step);
  if (!fine) return format_value_label(value);
  // An end of the range between two regular ticks gets one decimal more:
  // with the step's decimals it could read as its neighbour (2.5e-6 beside
  // 2e-6 on a bar ticked every 1e-6).
  const double k = static_cast<double>(value) / step;
  // The tolerance of 0.01 step lets a regular tick with float error still count as regular.
  if (std::fabs(k - std::round(k)) > 0.01) return skarvel::render::fine_tick_label(value, step / 10.0).value_or(*fine);
  return *fine;
}

// Only a Celsius unit is appended, giving "-10C"; any other unit leaves the bare number.
std::string format_contour_label(float value, std::optional<std::string_view> unit) {
  std::string text = format_value_label(value);
  if (unit) {
    const std::string u = base::utf8::trim(*unit);
    if (u == "c" || u == "C") text += "C";
  }
  return text;
}

// Known spellings map to one label, so " kts " becomes "KT". Anything else is trimmed and put in
// ASCII upper case, so "g/kg" becomes "G/KG".
std::string normalize_unit_label(std::string_view unit) {
  const std::string t = base::utf8::trim(unit);
  if (t.empty()) return t;
  const std::string l = ascii_lower(t);
  struct Row {
    std::initializer_list<std::string_view> in;
    std::string_view out;
  };
  static const Row rows[] = {{{"c", "degc", "celsius"}, "C"},
                             {{"f", "degf", "fahrenheit"}, "F"},
                             {{"k", "degk", "kelvin"}, "K"},
                             {{"m", "meter", "meters"}, "M"},
                             {{"km"}, "KM"},
                             {{"kt", "kts", "knot", "knots"}, "KT"},
                             {{"m/s", "mps", "ms-1", "ms^-1"}, "M/S"},
                             {{"hpa"}, "HPA"},
                             {{"dbz"}, "DBZ"},
                             {{"%"}, "%"}};
  for (const Row& r : rows)
    for (std::string_view k : r.in)
      if (k == l) return std::string(r.out);
  return ascii_upper(t);
}

std::string title_with_units(std::string_view title, std::optional<std::string_view> unit) {
  if (!unit || unit->empty()) return std::string(title);
  return std::string(title) + " " + std::string(*unit);
}

// Splits the text at whitespace and joins the pieces with single spaces, so runs of spaces
// collapse and outer ones vanish. A piece shaped like YYYYMMDDTHHMMZ becomes "YYYY-MM-DD HHZ",
// which drops the minutes.
std::string humanize_timestamps(std::string_view text) {
  const std::u32string cps = base::utf8::decode(text);
  std::vector<std::string> pieces;
  std::u32string cur;
  for (char32_t c : cps) {
    if (base::utf8::is_unicode_space(c)) {
      if (!cur.empty()) pieces.push_back(base::utf8::encode(cur)), cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) pieces.push_back(base::utf8::encode(cur));
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  for (const std::string& p : pieces) {
    if (!out.empty()) out += ' ';
    // The length test comes first and keeps the indexing below in bounds. It also leaves a
    // 12-character YYYYMMDDTHHZ piece as it is. Only digits are checked, not month or hour ranges.
    bool stamp = p.size() > 12 && p[8] == 'T' && digit(p[9]) && digit(p[10]);
    for (int i = 0; stamp && i < 8; ++i) stamp = digit(p[static_cast<std::size_t>(i)]);
    if (stamp) {
      out += p.substr(0, 4) + "-" + p.substr(4, 2) + "-" + p.substr(6, 2) + " " + p.substr(9, 2) + "Z";
    } else {
      out += p;
    }
  }
  return out;
}

}  // namespace skarvel::section

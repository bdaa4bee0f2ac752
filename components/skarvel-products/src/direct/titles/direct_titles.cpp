// Direct titles: the ensemble statistic after the model label, the source
// or WRF domain label in parentheses, and the title suffix.
#include <algorithm>
#include <string>

#include "skarvel/products/direct_render.hpp"
#include "skarvel/products/presentation_settings.hpp"

namespace skarvel::products {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes only A to Z, whatever the locale; other bytes pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view t) {
  return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}

// True for an empty string, so callers check the length first.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Reduces the last path part of a name to a bare statistic and looks that up.
// "ens/SPRD-CONUS_3hrly" becomes "sprd-conus_3hrly", then "sprd-conus", "sprd_conus" and "sprd",
// which gives "Spread".
std::optional<std::string> statistic_label(std::string_view name) {
  const auto slash = name.rfind('/');
  std::string t = ascii_lower(trim(slash == std::string_view::npos ? name : name.substr(slash + 1)));
  for (std::string_view suf : {"_3hrly", "_hourly", "_1hrly"}) {
    if (ends_with(t, suf)) {
      t.resize(t.size() - suf.size());
      break;
    }
  }
  // The region suffixes below are spelled with an underscore, so this lets "-conus" match as well.
  std::replace(t.begin(), t.end(), '-', '_');
  if (t.size() >= 6 && ends_with(t, "_conus")) {
    t.resize(t.size() - 6);
  } else if (t.size() >= 3) {
    for (std::string_view suf : {"_ak", "_hi", "_pr"}) {
      if (ends_with(t, suf)) {
        t.resize(t.size() - 3);
        break;
      }
    }
  }
  struct Row {
    std::string_view text, label;
  };
  static constexpr Row rows[] = {
      {"avg", "Average"},
      {"avrg", "Average"},
      {"mean", "Mean"},
      {"std", "Std Dev"},
      {"stdev", "Std Dev"},
      {"stddev", "Std Dev"},
      {"sprd", "Spread"},
      {"spread", "Spread"},
      {"min", "Min"},
      {"minimum", "Min"},
      {"max", "Max"},
      {"maximum", "Max"},
      {"prob", "Probability"},
      {"probability", "Probability"},
      {"pmm", "Probability-Matched Mean"},
      {"pmmn", "Probability-Matched Mean"},
      {"lpmm", "Localized PMM"},
      {"eas", "EAS"},
      {"ffri", "FFRI"},
  };
  // The whole remainder must match, so "mean_wind" gets no label from "mean".
  for (const Row& r : rows)
    if (t == r.text) return std::string(r.label);
  // A p followed only by digits is its own label, as "p90" gives "P90". The size test rejects a
  // lone "p".
  if (t.size() >= 2 && t[0] == 'p' && all_digits(std::string_view(t).substr(1))) {
    t[0] = 'P';
    return t;
  }
  return std::nullopt;
}

// Takes the text before the first underscore or hyphen: "d612005-hist2d" gives "d612005", while
// "data_x" gives nothing because letters follow the d.
std::optional<std::string> domain_token(std::string_view name) {
  const auto cut = name.find_first_of("_-");
  const std::string_view token = cut == std::string_view::npos ? name : name.substr(0, cut);
  if (token.size() >= 2 && token[0] == 'd' && all_digits(token.substr(1))) return std::string(token);
  return std::nullopt;
}

std::string model_label(ModelId model) {
  std::string out(model_id_text(model));
  for (char& c : out) {
    if (c == '-')
      c = ' ';
    else if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {

// Tries the mapped name of the product, then the product as given, then every mapped name in map
// order, and stops at the first that f accepts. The last stage can therefore take its answer from
// another product's entry.
template <typename F>
std::optional<std::string> first_of_names(const DirectRenderContext& context, const std::optional<std::string>& product,
                                          F&& f) {
  if (product) {
    if (auto it = context.product_map.find(*product); it != context.product_map.end())
      if (auto r = f(it->second)) return r;
    if (auto r = f(*product)) return r;
  }
  for (const auto& [k, v] : context.product_map)
    if (auto r = f(v)) return r;
  return std::nullopt;
}

}  // namespace

// Puts the statistic in first, then one note in parentheses, and the suffix last so that it
// follows both.
std::string decorate_direct_title(const DirectRenderContext& context, const std::optional<std::string>& product,
                                  std::string_view title) {
  std::string out(title);
  if (auto s = first_of_names(context, product, [](std::string_view n) { return statistic_label(n); })) {
    const std::string m = model_label(context.model);
    const std::string full = m + " " + *s + " ";
    const std::string model_only = m + " ";
    // The longer prefix is tested first because it also begins with the shorter one. For model
    // "AB" and statistic "Mean", both "Wind" and "AB Wind" become "AB Mean Wind", and a title that
    // already reads so is not changed again.
    if (out.starts_with(full)) {
      // already decorated
    } else if (out.starts_with(model_only)) {
      out = m + " " + *s + " " + out.substr(model_only.size());
    } else {
      out = m + " " + *s + " " + out;
    }
  }
  // An explicit source label takes the place of the WRF domain note, so the two do not appear
  // together.
  if (context.source_label) {
    out = label_with_note(std::move(out), *context.source_label);
  } else if (context.model == ModelId::WrfGdex) {
    // A missing description counts as not local, so such a run still gets the domain note.
    const bool local = context.source_description &&
                       ascii_lower(*context.source_description).find("local wrf netcdf") != std::string::npos;
    if (!local) {
      auto d = first_of_names(context, product, [](std::string_view n) { return domain_token(n); });
      // When no product name yields a domain token, the fixed dataset label is used.
      out += " (" + d.value_or("d612005") + ")";
    }
  }
  return apply_title_suffix(std::move(out));
}

}  // namespace skarvel::products

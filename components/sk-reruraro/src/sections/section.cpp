#include "sk_reruraro/sections/section.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "base/hash/fnv.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "json/record.hpp"
#include "sk_reruraro/mesh/products.hpp"
#include "sk_reruraro/shared/list_ops.hpp"
#include "skarvel_cross_section/path.hpp"

namespace sk_reruraro {

// The JSON form of a --section file; every key may be absent or null.
struct SectionFile {
  std::optional<std::array<double, 2>> start;
  std::optional<std::array<double, 2>> end;
  std::optional<std::vector<std::array<double, 2>>> points;
  std::optional<double> extend_km;
  std::optional<std::string> label;
};

const json::Record<SectionFile>& json_record(json::Tag<SectionFile>) {
  using F = SectionFile;
  static const json::Record<F> r{"SectionFile",
                                 {
                                     json::field("start", &F::start),
                                     json::field("end", &F::end),
                                     json::field("points", &F::points),
                                     json::field("extend_km", &F::extend_km),
                                     json::field("label", &F::label),
                                 },
                                 json::RecordOptions{.deny_unknown = true}};
  return r;
}

namespace section_text {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::optional<double> decimal(std::string_view text) { return base::num::parse_f64(text); }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Sort ascending and drop repeated equal values.
void sort_unique(std::vector<float>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace section_text

IsothermSetting default_isotherms() { return IsothermSetting{{-40.0f, -30.0f, -20.0f, -10.0f, 0.0f}, -10.0f}; }

std::expected<SectionPoint, std::string> section_point(double lat, double lon) {
  auto point = skarvel::section::new_geo_point(lat, lon);
  if (!point) {
    return std::unexpected(fmt::format("section point {},{}: {}", base::num::display_float(lat),
                                       base::num::display_float(lon), point.error().message()));
  }
  return SectionPoint{point->lat, point->lon};
}

std::expected<SectionPoint, std::string> destination_point(double lat, double lon, double bearing_deg,
                                                           double distance_km) {
  constexpr double radius = 6371.0088;
  const double delta = distance_km / radius;
  const double phi1 = lat * section_text::kDegToRad;
  const double lambda1 = lon * section_text::kDegToRad;
  const double theta = bearing_deg * section_text::kDegToRad;
  const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
  const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                              std::cos(delta) - std::sin(phi1) * std::sin(phi2));
  return section_point(phi2 * section_text::kRadToDeg, lambda2 * section_text::kRadToDeg);
}

double section_length_km(const SectionPoint& a, const SectionPoint& b) {
  return skarvel::section::segment_lengths_km({{a.lat, a.lon}, {b.lat, b.lon}}).front();
}

std::expected<SectionLine, std::string> new_section_line(std::optional<std::string> label, SectionPoint start,
                                                         SectionPoint end) {
  if (!(section_length_km(start, end) >= 1.0)) return std::unexpected("--section endpoints are less than 1 km apart");
  return SectionLine{std::move(label), start, end};
}

namespace {

// Initial great-circle bearing from a to b in degrees, in [0, 360).
double section_bearing(const SectionPoint& a, const SectionPoint& b) {
  return skarvel::section::initial_bearing_deg({a.lat, a.lon}, {b.lat, b.lon});
}

double wrap_bearing(double deg) {
  double w = std::fmod(deg, 360.0);
  if (w < 0.0) w += 360.0;
  return w;
}

std::expected<SectionLine, std::string> section_from_file(std::string_view value, const std::filesystem::path& path) {
  const std::string shown = base::fs::display_path(path);
  auto bytes = base::fs::read_bounded_text(path, SECTION_FILE_MAX_BYTES);
  if (!bytes) {
    const std::string why = bytes.error().code == EFBIG ? fmt::format("larger than {} bytes", SECTION_FILE_MAX_BYTES)
                                                        : base::fs::os_error_text(bytes.error().code);
    return std::unexpected(fmt::format("read section file {}: {}", shown, why));
  }
  (void)value;
  auto file = json::record_from_text(*bytes, json_record(json::Tag<SectionFile>{}));
  if (!file) return std::unexpected(fmt::format("section file {}: {}", shown, file.error().message()));
  std::array<double, 2> a{};
  std::array<double, 2> b{};
  if (file->start && file->end) {
    a = *file->start;
    b = *file->end;
  } else if (!file->start && !file->end && file->points && file->points->size() >= 2) {
    a = file->points->front();
    b = file->points->back();
  } else {
    return std::unexpected(
        fmt::format("section file {}: give both start and end, or a points polyline with at least two points", shown));
  }
  TESSOR_ASSIGN_OR_RETURN(auto start, section_point(a[0], a[1]));
  TESSOR_ASSIGN_OR_RETURN(auto end, section_point(b[0], b[1]));
  if (file->extend_km && *file->extend_km > 0.0) {
    const double km = *file->extend_km;
    const double back = wrap_bearing(section_bearing(start, end) + 180.0);
    const double forward = wrap_bearing(section_bearing(end, start) + 180.0);
    TESSOR_ASSIGN_OR_RETURN(auto s2, destination_point(start.lat, start.lon, back, km));
    TESSOR_ASSIGN_OR_RETURN(auto e2, destination_point(end.lat, end.lon, forward, km));
    start = s2;
    end = e2;
  }
  return new_section_line(file->label, start, end);
}

}  // namespace

std::expected<SectionLine, std::string> parse_section_spec(std::string_view value) {
  const std::string trimmed = base::utf8::trim(value);
  const auto pieces = split_pieces(trimmed, ',');
  if (pieces.size() == 4) {
    std::array<double, 4> v{};
    bool all = true;
    for (std::size_t i = 0; i < 4; ++i) {
      auto d = section_text::decimal(base::utf8::trim(pieces[i]));
      if (!d) {
        all = false;
        break;
      }
      v[i] = *d;
    }
    if (all) {
      TESSOR_ASSIGN_OR_RETURN(auto start, section_point(v[0], v[1]));
      TESSOR_ASSIGN_OR_RETURN(auto end, section_point(v[2], v[3]));
      return new_section_line(std::nullopt, start, end);
    }
  }
  const std::filesystem::path path{std::string(value)};
  std::error_code ec;
  if (value.empty() || !std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(fmt::format("--section '{}' is neither 'lat,lon,lat,lon' nor a readable JSON file", value));
  }
  return section_from_file(value, path);
}

std::expected<IsothermSetting, std::string> parse_isotherms(std::string_view value) {
  const std::string trimmed = base::utf8::trim(value);
  if (section_text::lower_ascii(trimmed) == "none") return IsothermSetting{};
  std::string_view levels_text = trimmed;
  std::optional<std::string_view> highlight_text;
  if (const auto at = levels_text.find('@'); at != std::string_view::npos) {
    highlight_text = levels_text.substr(at + 1);
    levels_text = levels_text.substr(0, at);
  }
  IsothermSetting out;
  TESSOR_ASSIGN_OR_RETURN(out.levels, parse_isotherm_list(levels_text));
  if (out.levels.empty()) return std::unexpected("--isotherms needs at least one level in C, or 'none'");
  section_text::sort_unique(out.levels);
  if (highlight_text) {
    const std::string h = base::utf8::trim(*highlight_text);
    auto v = parse_f32_piece(h);
    if (!v) return std::unexpected(fmt::format("--isotherms: highlight '{}' is not a number", h));
    const bool near = std::any_of(out.levels.begin(), out.levels.end(),
                                  [&](float l) { return std::fabs(static_cast<double>(l) - *v) <= 0.001; });
    if (!near) {
      std::string list = "[";
      for (std::size_t i = 0; i < out.levels.size(); ++i) {
        if (i) list += ", ";
        list += base::num::debug_float(out.levels[i]);
      }
      list += "]";
      return std::unexpected(
          fmt::format("--isotherms: highlight {} is not one of the levels {}", base::num::display_float(*v), list));
    }
    out.highlight = *v;
  }
  return out;
}

std::expected<SectionTerm, std::string> parse_section_term(std::string_view term, std::string_view entry_text) {
  const std::string trimmed = base::utf8::trim(term);
  if (trimmed.empty()) return std::unexpected(fmt::format("'{}': empty term (two '/' in a row?)", entry_text));
  std::string_view head = trimmed;
  std::optional<std::string_view> level_text;
  if (const auto eq = head.find('='); eq != std::string_view::npos) {
    level_text = head.substr(eq + 1);
    head = head.substr(0, eq);
  }
  SectionTerm out;
  while (true) {
    if (section_text::ends_with(head, "~log")) {
      out.log = true;
      head.remove_suffix(4);
    } else if (section_text::ends_with(head, "@cold")) {
      out.cold = true;
      head.remove_suffix(5);
    } else {
      break;
    }
  }
  for (std::string_view raw : split_pieces(head, '+')) {
    const std::string name = base::utf8::trim(raw);
    if (name.empty() || !std::all_of(name.begin(), name.end(), section_text::is_name_char)) {
      return std::unexpected(fmt::format(
          "'{}': field name '{}' must be letters, digits or '_' (a getvar name such as tk, wa, rh, or a raw wrfout "
          "variable)",
          entry_text, name));
    }
    out.names.push_back(name);
  }
  if (level_text) {
    std::string_view levels = *level_text;
    std::optional<std::string_view> hl;
    if (const auto at = levels.find('@'); at != std::string_view::npos) {
      hl = levels.substr(at + 1);
      levels = levels.substr(0, at);
    }
    TESSOR_ASSIGN_OR_RETURN(auto values, parse_section_levels(levels, entry_text));
    if (values.empty()) return std::unexpected(fmt::format("'{}': '=' needs at least one level", entry_text));
    section_text::sort_unique(values);
    out.levels = std::move(values);
    if (hl) {
      const std::string h = base::utf8::trim(*hl);
      auto v = parse_f32_piece(h);
      if (!v) return std::unexpected(fmt::format("'{}': highlight '{}' is not a number", entry_text, h));
      out.highlight = *v;
    }
  }
  return out;
}

namespace {

// Whether a list piece continues the level list of the previous "xsec:" entry.
bool glues_onto(std::string_view previous, std::string_view piece) {
  if (!section_text::starts_with(previous, "xsec:")) return false;
  const auto slash = previous.rfind('/');
  const std::string_view last_term = slash == std::string_view::npos ? previous : previous.substr(slash + 1);
  const auto eq = last_term.rfind('=');
  if (eq == std::string_view::npos) return false;
  if (last_term.substr(eq + 1).find('@') != std::string_view::npos) return false;
  if (const auto at = piece.find('@'); at != std::string_view::npos) {
    const std::string_view a = piece.substr(0, at);
    const std::string_view b = piece.substr(at + 1);
    return !a.empty() && !b.empty() && section_text::decimal(a) && section_text::decimal(b);
  }
  return section_text::decimal(piece).has_value();
}

std::expected<SectionProduct, std::string> parse_section_entry(const std::string& entry) {
  const std::string_view body = std::string_view(entry).substr(5);
  if (body.empty()) {
    return std::unexpected(
        fmt::format("'{}': a section product names a fill after 'xsec:' (xsec:[alias:]<fill>[/<overlay>...])", entry));
  }
  SectionProduct out;
  out.entry = entry;
  std::string_view spec = body;
  if (const auto colon = body.find(':'); colon != std::string_view::npos) {
    const std::string_view alias = body.substr(0, colon);
    const bool ok = !alias.empty() && std::all_of(alias.begin(), alias.end(),
                                                  [](char c) { return section_text::is_name_char(c) || c == '-'; });
    if (!ok) return std::unexpected(fmt::format("'{}': alias '{}' must be letters, digits, '_' or '-'", entry, alias));
    out.alias = std::string(alias);
    spec = body.substr(colon + 1);
  }
  const auto slash = spec.find('/');
  TESSOR_ASSIGN_OR_RETURN(out.fill, parse_section_term(spec.substr(0, slash), entry));
  if (slash != std::string_view::npos) {
    TESSOR_ASSIGN_OR_RETURN(out.overlays, parse_section_overlays(spec.substr(slash + 1), entry, parse_section_term));
  }
  return out;
}

}  // namespace

std::expected<SectionProductSplit, std::string> parse_section_products(std::string_view value) {
  SectionProductSplit out;
  const std::string whole = base::utf8::trim(value);
  const std::string lower = section_text::lower_ascii(whole);
  for (const char* group : {"all", "heavy", "direct", "derived", "windowed"}) {
    if (lower == group) {
      out.remaining = whole;
      return out;
    }
  }
  std::vector<std::string> entries;
  for (std::string_view raw : split_pieces(whole, ',')) {
    std::string piece = base::utf8::trim(raw);
    if (piece.empty()) continue;
    if (!entries.empty() && glues_onto(entries.back(), piece)) {
      entries.back() += ",";
      entries.back() += piece;
      continue;
    }
    entries.push_back(std::move(piece));
  }
  for (const std::string& entry : entries) {
    if (section_text::starts_with(entry, "xsec:")) continue;
    if (!out.remaining.empty()) out.remaining += ",";
    out.remaining += entry;
  }
  for (const std::string& entry : entries) {
    if (!section_text::starts_with(entry, "xsec:")) continue;
    TESSOR_ASSIGN_OR_RETURN(auto p, parse_section_entry(entry));
    out.products.push_back(std::move(p));
  }
  // Two products under one name would write one set of files, the later
  // over the earlier.
  std::vector<std::string> names;
  names.reserve(out.products.size());
  for (const SectionProduct& p : out.products) {
    std::string name = section_product_name(p);
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] != name) continue;
      return std::unexpected(
          fmt::format("'{}' and '{}' would both be written as {}; give one of them an alias "
                      "(xsec:<alias>:<fill>)",
                      out.products[k].entry, p.entry, name));
    }
    names.push_back(std::move(name));
  }
  return out;
}

std::string section_product_name(const SectionProduct& product) {
  if (product.alias) return "xsec_" + file_name_slug(*product.alias);
  std::string joined;
  for (std::size_t i = 0; i < product.fill.names.size(); ++i) {
    if (i) joined += "+";
    joined += product.fill.names[i];
  }
  std::string slug = file_name_slug(joined);
  bool cut = false;
  if (slug.size() > 40) {
    slug.resize(40);
    cut = true;
  }
  // Only the bare entry (its fill names alone) keeps the plain name; levels,
  // a highlight, options or overlays add the entry's hash.
  const SectionTerm& f = product.fill;
  const bool bare = product.overlays.empty() && !f.levels && !f.highlight && !f.cold && !f.log;
  if (bare && !cut) return "xsec_" + slug;
  const std::uint32_t low = static_cast<std::uint32_t>(base::fnv::hash64(product.entry) & 0xffffffffu);
  return fmt::format("xsec_{}_{:08x}", slug, low);
}

}  // namespace sk_reruraro

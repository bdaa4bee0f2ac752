/*
 * Turns the texts and numbers of a batch request into checked values: store path parts, a model
 * id, an init cycle and a map domain. Failures come back as std::expected errors that quote the
 * refused input. The cycle is built in steps: infer_run_cycle picks date and hour from the
 * overrides or the run name, and new_run_cycle has the final word on both. The domain is either
 * the caller's own box or one measured from the grid and kept in a cache that the caller owns.
 * batch_render_settings then merges cycle and domain with the request and checks nothing itself.
 */
#include "brindle_weather/batch_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/result.hpp"
#include "base/text/utf8.hpp"

namespace brindle_weather {

namespace {

bool is_separator(char c) noexcept { return c == '/' || c == '\\'; }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

BatchRenderSettings batch_render_settings(const BatchRenderRequest& request, skarvel::ModelId model,
                                          const RunCycle& cycle, skarvel::SourceId source, const BatchDomain& domain) {
  BatchRenderSettings s;
  s.cycle_date = cycle.date;
  s.domain = domain;
  s.out_dir = request.out_dir;
  s.spacing_label = request.spacing_label;
  s.source_label = request.source_label;
  // The theme, render_count and the two flags are the same for each request; the other fields come
  // from the arguments.
  s.theme = std::nullopt;
  s.overlays = request.overlays;
  s.domain_title = request.domain_title;
  s.annotations = request.annotations;
  s.render_count = 1;
  s.width = request.width;
  s.height = request.height;
  s.render_flag = true;
  s.presentation_flag = false;
  s.source = source;
  s.model = model;
  s.cycle_hour = cycle.hour;
  return s;
}

// Accepts a value that adds exactly one directory level to a store path. Both slash kinds count as
// separators whatever the host, so "a\b" is refused like "a/b". The empty value leaves no parts
// and is refused at the end.
std::expected<void, std::string> check_relative_store_path(std::string_view what, std::string_view value) {
  auto refuse = [&] {
    return std::unexpected(
        fmt::format("store {} must be one non-empty path component, got '{}'", what, base::utf8::lossy(value)));
  };
  // Prefixes: two leading separators (share and device forms) or a drive.
  if (value.size() >= 2 && is_separator(value[0]) && is_separator(value[1])) return refuse();
  // A drive prefix is refused even without a separator after it, as in "C:run".
  if (value.size() >= 2 && is_ascii_letter(value[0]) && value[1] == ':') return refuse();
  // A leading separator is a root.
  if (!value.empty() && is_separator(value[0])) return refuse();
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    // The loop runs one step past the last character so that the final segment is closed too.
    // Empty segments are dropped, so "run/" still counts as the single component "run".
    if (i == value.size() || is_separator(value[i])) {
      std::string_view segment = value.substr(start, i - start);
      // "." counts only as the first component.
      if (!segment.empty() && !(segment == "." && !parts.empty())) parts.push_back(segment);
      start = i + 1;
    }
  }
  // "./run" fails here because the leading "." was kept as a part of its own, which makes two.
  if (parts.size() != 1 || parts[0] == "." || parts[0] == "..") return refuse();
  return {};
}

std::expected<skarvel::ModelId, std::string> check_store_model_name(std::string_view model) {
  auto id = skarvel::parse_model_id(model);
  if (!id) {
    return std::unexpected(fmt::format("store model '{}' has no production renderer identity: {}",
                                       base::utf8::lossy(model), id.error().message()));
  }
  return *id;
}

// The digit test comes first, so validate_cycle_date only sees eight ASCII digits.
// cycle_from_run_name also calls this with hour 0, purely to test a date.
std::expected<RunCycle, skarvel::SkarvelError> new_run_cycle(std::string_view date, std::uint8_t hour) {
  if (date.size() != 8 || !std::all_of(date.begin(), date.end(), is_ascii_digit)) {
    return std::unexpected(
        skarvel::SkarvelError::with_text(skarvel::SkarvelErrorKind::InvalidCycleDate, base::utf8::lossy(date)));
  }
  TESSOR_TRY(skarvel::validate_cycle_date(date));
  if (hour >= 24) {
    skarvel::SkarvelError e;
    e.kind = skarvel::SkarvelErrorKind::InvalidCycleHour;
    e.hour = hour;
    return std::unexpected(std::move(e));
  }
  return RunCycle{std::string(date), hour};
}

// Slides an eight-character window over the name until it holds a valid date with an hour close
// behind. In "run_YYYYMMDD_06z" the date is found at index 4 and "06" at index 13, giving hour 6.
// A date without a usable hour yields nothing by itself; the scan moves on.
std::optional<std::pair<std::string, std::uint8_t>> cycle_from_run_name(std::string_view run) {
  const std::size_t n = run.size();
  if (n < 10) return std::nullopt;
  for (std::size_t i = 0; i + 8 <= n; ++i) {
    std::string_view date = run.substr(i, 8);
    if (!std::all_of(date.begin(), date.end(), is_ascii_digit)) continue;
    if (!new_run_cycle(date, 0)) continue;
    // The hour must lie within the eight characters after the date. Pairs overlap, so in "_2512"
    // 25 and 51 are passed over and 12 is taken.
    const std::size_t end = std::min(n, i + 16);
    for (std::size_t j = i + 8; j + 1 < end; ++j) {
      if (is_ascii_digit(run[j]) && is_ascii_digit(run[j + 1])) {
        const int value = (run[j] - '0') * 10 + (run[j + 1] - '0');
        if (value < 24) return std::pair{std::string(date), static_cast<std::uint8_t>(value)};
      }
    }
  }
  return std::nullopt;
}

// Date and hour are chosen separately, so an overridden date can go with the hour from the run
// name. A blank date override counts as absent, but an hour override is used whenever it is set.
std::expected<RunCycle, std::string> infer_run_cycle(const BatchRenderRequest& request) {
  const auto parsed = cycle_from_run_name(request.run);
  std::string date;
  if (request.cycle_date_override && !base::utf8::trim(*request.cycle_date_override).empty()) {
    date = base::utf8::trim(*request.cycle_date_override);
  } else if (parsed) {
    date = parsed->first;
  } else {
    return std::unexpected(
        fmt::format("cannot infer an init date from run '{}'; provide YYYYMMDD", base::utf8::lossy(request.run)));
  }
  std::uint8_t hour = 0;
  if (request.cycle_hour_override) {
    hour = *request.cycle_hour_override;
  } else if (parsed) {
    hour = parsed->second;
  } else {
    return std::unexpected(
        fmt::format("cannot infer a cycle hour from run '{}'; provide 0-23", base::utf8::lossy(request.run)));
  }
  // Overrides have not been checked up to here; this call refuses a malformed date or an hour of
  // 24 and above.
  auto cycle = new_run_cycle(date, hour);
  if (!cycle) return std::unexpected(cycle.error().message());
  return std::move(*cycle);
}

// Each code point outside ASCII letters, digits, "-", "." and "_" becomes one underscore, so "São
// Paulo" gives "S_o_Paulo". The fallback serves only labels that are empty after trimming.
std::string domain_slug(std::string_view label, std::string_view fallback) {
  // Unicode white space at both ends is trimmed like ASCII blanks.
  std::u32string cps = base::utf8::decode(label);
  auto is_space = [](char32_t c) { return base::utf8::is_unicode_space(c); };
  while (!cps.empty() && is_space(cps.front())) cps.erase(cps.begin());
  while (!cps.empty() && is_space(cps.back())) cps.pop_back();
  if (cps.empty()) return std::string(fallback);
  std::string out;
  for (char32_t c : cps) {
    // The range test must precede the casts: narrowing a larger code point to char could turn it
    // into an ASCII letter.
    const bool keep = (c < 0x80) && (is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
                                     c == '-' || c == '.' || c == '_');
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

// Measures the longitudes in two frames at once, -180..180 and 0..360, and keeps the narrower
// extent. Points at 170 and -170 span 340 degrees in the first but 20 in the second, so the box
// runs from 170 to 190 before padding. A tie keeps the first frame.
std::expected<BatchDomain, std::string> native_grid_domain(std::span<const float> lat, std::span<const float> lon) {
  if (lat.size() != lon.size() || lat.empty()) {
    return std::unexpected(
        fmt::format("grid.skg coordinate lengths are invalid (lat {}, lon {})", lat.size(), lon.size()));
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  double lat_min = inf, lat_max = -inf, a_min = inf, a_max = -inf, b_min = inf, b_max = -inf;
  bool any = false;
  for (std::size_t i = 0; i < lat.size(); ++i) {
    const double la = lat[i];
    const double lo = lon[i];
    if (!std::isfinite(la) || !std::isfinite(lo)) continue;
    any = true;
    double l180 = std::fmod(lo + 180.0, 360.0);
    // fmod keeps the sign of its dividend, so a negative remainder is lifted by one turn: -190
    // gives -10, then 350, and finally 170.
    if (l180 < 0.0) l180 += 360.0;
    l180 -= 180.0;
    double l360 = std::fmod(lo, 360.0);
    if (l360 < 0.0) l360 += 360.0;
    lat_min = std::min(lat_min, la);
    lat_max = std::max(lat_max, la);
    a_min = std::min(a_min, l180);
    a_max = std::max(a_max, l180);
    b_min = std::min(b_min, l360);
    b_max = std::max(b_max, l360);
  }
  if (!any) return std::unexpected(std::string("grid.skg has no finite latitude/longitude coordinates"));
  double west = a_min, east = a_max;
  if (b_max - b_min < a_max - a_min) {
    west = b_min;
    east = b_max;
  }
  // A nearly flat extent gets the larger pad, so a single point still yields a box one degree
  // wide. Only latitude is clamped; longitude may pass the frame's edge.
  const double lon_pad = (east - west) < 0.01 ? 0.5 : 0.05;
  const double lat_pad = (lat_max - lat_min) < 0.01 ? 0.5 : 0.05;
  return BatchDomain{"native_grid", west - lon_pad, east + lon_pad, std::max(lat_min - lat_pad, -90.0),
                     std::min(lat_max + lat_pad, 90.0)};
}

std::expected<BatchDomain, std::string> validate_custom_domain(const std::optional<CustomDomain>& custom,
                                                               const std::optional<std::string>& domain_file_label,
                                                               const StoreFieldSource& source,
                                                               std::optional<BatchDomain>& native_cache) {
  if (custom) {
    const CustomDomain& c = *custom;
    if (!std::isfinite(c.west) || !std::isfinite(c.east) || !std::isfinite(c.south) || !std::isfinite(c.north)) {
      return std::unexpected(std::string("custom domain bounds must be finite"));
    }
    // The sign of the span is left free: west may be greater than east, and exactly 360 degrees is
    // allowed.
    const double span = c.east - c.west;
    if (c.south >= c.north || span == 0.0 || std::fabs(span) > 360.0) {
      return std::unexpected(std::string(
          "custom domain needs distinct west/east bounds no more than 360 degrees apart and south < north"));
    }
    if (c.south < -90.0 || c.north > 90.0) {
      return std::unexpected(std::string("custom domain latitude must stay inside -90..90"));
    }
    return BatchDomain{domain_slug(c.name, "custom"), c.west, c.east, c.south, c.north};
  }
  // The grid is scanned once per cache. Later calls return the cached box and slug whatever source
  // or label they pass, so a cache must not be shared between grids. A custom domain neither reads
  // nor fills it.
  if (!native_cache) {
    TESSOR_ASSIGN_OR_RETURN(auto native, native_grid_domain(source.grid.lat, source.grid.lon));
    if (domain_file_label) native.slug = domain_slug(*domain_file_label, "native_grid");
    native_cache = std::move(native);
  }
  return *native_cache;
}

}  // namespace brindle_weather

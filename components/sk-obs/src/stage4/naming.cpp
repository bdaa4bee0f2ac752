/*
 * Converts between Stage-IV valid times in UTC and the archive's object names and URLs.
 * stage4_object_name builds a name and parse_stage4_object_name takes one apart, so the two must
 * agree on the pattern. For matching, href_targets pulls the links from an index page,
 * expected_valid_times lists the hours at which an accumulation is due, and MatchedStage4Objects
 * yields those times whose name was seen.
 */
#include "sk_obs/stage4/naming.hpp"

#include "base/time.hpp"

namespace sk_obs::stage4 {
namespace {

// Pads to at least `width` and never cuts a longer number. The sign goes before the padding: -5 at
// width 2 gives `-05`.
std::string digits(std::int64_t v, std::size_t width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

struct Parts {
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0;
};

Parts parts_of(Instant t) {
  std::int64_t days = t.unix_s / 86400, secs = t.unix_s % 86400;
  // Brings the remainder of a time before 1970 into 0..86399: -1 becomes day -1 with 86399
  // seconds, which is hour 23.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  Parts p;
  base::time::civil_from_days(days, p.year, p.month, p.day);
  p.hour = static_cast<unsigned>(secs / 3600);
  return p;
}

}  // namespace

std::optional<Stage4Accumulation> find_accumulation(std::string_view token) {
  for (const auto& a : STAGE4_ACCUMULATIONS) {
    if (a.token == token) return a;
  }
  return std::nullopt;
}

std::optional<Stage4ObjectName> parse_stage4_object_name(std::string_view name) {
  if (name.size() < 4 || name.substr(0, 4) != "ST4.") return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view rest = name.substr(4);
  for (;;) {
    const std::size_t dot = rest.find('.');
    pieces.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  if (pieces.size() < 3) return std::nullopt;
  // The size test above must come first, because pieces[2] is read here. An extra suffix fails the
  // count: `ST4.2024052112.06h.grib.idx` splits into four pieces.
  if (pieces[2] != "grib" || pieces.size() != 3) return std::nullopt;
  if (pieces[0].size() != 10) return std::nullopt;
  // The name stops at the hour, so zero minutes and seconds are added for the format: 2024052112
  // is parsed as 20240521120000.
  auto t = base::time::parse(std::string(pieces[0]) + "0000", "%Y%m%d%H%M%S");
  if (!t) return std::nullopt;
  auto accumulation = find_accumulation(pieces[1]);
  if (!accumulation) return std::nullopt;
  return Stage4ObjectName{*accumulation, Instant{t->unix_s, 0}};
}

std::string stage4_object_name(Instant valid_time, std::string_view token) {
  const Parts p = parts_of(valid_time);
  return "ST4." + digits(p.year, 4) + digits(p.month, 2) + digits(p.day, 2) + digits(p.hour, 2) + "." +
         std::string(token) + ".grib";
}

std::string stage4_day_index_url(std::string_view root, Instant t) {
  const Parts p = parts_of(t);
  return std::string(root) + "/" + digits(p.year, 4) + "/" + digits(p.month, 2) + "/" + digits(p.day, 2) + "/stage4/";
}

std::string stage4_object_url(std::string_view root, Instant valid_time, std::string_view token) {
  return stage4_day_index_url(root, valid_time) + stage4_object_name(valid_time, token);
}

std::vector<Instant> expected_valid_times(Instant start, Instant end, std::uint32_t hours) {
  std::vector<Instant> out;
  // Rounds the start down to a full hour, also for negative times: 7230 has remainder 30 and gives
  // 7200. That can lie before the start, so the loop skips it.
  std::int64_t t = start.unix_s - ((start.unix_s % 3600) + 3600) % 3600;
  for (; t <= end.unix_s; t += 3600) {
    const Instant at{t, 0};
    if (at < start) continue;
    const auto hour = parts_of(at).hour;
    // 24h is due only at 12 UTC, 6h at 0, 6, 12 and 18, and any other value at every hour.
    const bool published = hours == 24 ? hour == 12 : hours == 6 ? hour % 6 == 0 : true;
    if (published) out.push_back(at);
  }
  return out;
}

std::optional<Stage4ObjectEntry> MatchedStage4Objects::next() {
  while (at_ < expected_.size()) {
    // The index moves on before the test, so a name that was not seen is passed over for good, and
    // a finished sequence keeps returning nullopt.
    const Instant t = expected_[at_++];
    std::string name = stage4_object_name(t, token_);
    if (!seen_.contains(name)) continue;
    return Stage4ObjectEntry{std::move(name), stage4_object_url(root_, t, token_), format_utc_naive(t), hours_};
  }
  return std::nullopt;
}

std::vector<std::string> href_targets(std::string_view page) {
  static constexpr std::string_view kHref = "href=\"";
  std::vector<std::string> out;
  std::size_t at = page.find(kHref);
  while (at != std::string_view::npos) {
    const std::size_t from = at + kHref.size();
    const std::size_t next = page.find(kHref, from);
    std::string_view piece = page.substr(from, next == std::string_view::npos ? page.npos : next - from);
    // Cuts at the closing quote. Without one, the target runs on to the next href or the end of
    // the page.
    out.emplace_back(piece.substr(0, piece.find('"')));
    at = next;
  }
  return out;
}

}  // namespace sk_obs::stage4

/*
 * Turns the command line into AsosOptions and supplies the tool's fixed texts. parse_asos_options
 * walks the arguments in pairs of name and value: it checks the name against one table, takes the
 * value with take_option_value and lets store_option convert and store it. The converters check
 * the form and range of a single value; whether an option is present is left to the code that
 * needs it, through helpers such as required_out_path. Errors built here are all of the Usage
 * kind.
 */
#include "sk_obs/asos/options.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "sk_obs/asos/archive.hpp"

namespace sk_obs::asos {
namespace {

ObsError asos_usage_error(std::string text) { return obs_error(ObsErrorKind::Usage, std::move(text)); }

// The fifteen options; each takes exactly one value.
constexpr std::array<std::string_view, 15> kAsosOptionNames{"--archive",
                                                            "--networks",
                                                            "--bbox",
                                                            "--stations",
                                                            "--start",
                                                            "--end",
                                                            "--out",
                                                            "--stations-per-request",
                                                            "--request-pause-ms",
                                                            "--obs",
                                                            "--step-hours",
                                                            "--match-seconds",
                                                            "--min-report-rate",
                                                            "--max-screen-rate",
                                                            "--file"};

std::expected<std::uint64_t, ObsError> stations_per_request_value(const std::string& v) {
  const auto n = base::num::parse_u64(v);
  if (!n)
    return std::unexpected(asos_usage_error("--stations-per-request expects a count, got " + base::debug_quote(v)));
  // Zero would keep the fetch loop on its first station forever, since it advances by the count it
  // requested.
  if (*n == 0) return std::unexpected(asos_usage_error("--stations-per-request must be positive"));
  return *n;
}

// Zero is accepted and turns the pause between requests off.
std::expected<std::uint64_t, ObsError> request_pause_value(const std::string& v) {
  const auto n = base::num::parse_u64(v);
  if (!n)
    return std::unexpected(asos_usage_error("--request-pause-ms expects milliseconds, got " + base::debug_quote(v)));
  return *n;
}

std::expected<std::uint32_t, ObsError> step_hours_value(const std::string& v) {
  const auto n = base::num::parse_u32(v);
  if (!n) return std::unexpected(asos_usage_error("--step-hours expects a count, got " + base::debug_quote(v)));
  // Both ends are allowed: 1 gives hourly valid times and 24 daily ones.
  if (*n < 1 || *n > 24) return std::unexpected(asos_usage_error("--step-hours must lie in [1, 24]"));
  return *n;
}

std::expected<std::int64_t, ObsError> match_seconds_value(const std::string& v) {
  const auto n = base::num::parse_i64(v);
  if (!n) return std::unexpected(asos_usage_error("--match-seconds expects a count, got " + base::debug_quote(v)));
  // Zero is refused along with negative numbers, so the smallest tolerance is 1 second.
  if (*n <= 0) return std::unexpected(asos_usage_error("--match-seconds must be positive"));
  return *n;
}

// Stores one option's converted value; the option name is known to be in
// the table.
std::expected<void, ObsError> store_option(AsosOptions& o, std::string_view name, const std::string& v) {
  // A repeated option simply overwrites the earlier value, so the last one wins.
  if (name == "--archive") {
    o.archive = v;
  } else if (name == "--networks") {
    o.networks = v;
  } else if (name == "--bbox") {
    TESSOR_ASSIGN_OR_RETURN(o.bbox, parse_bbox_option(v));
  } else if (name == "--stations") {
    o.stations = v;
  } else if (name == "--start") {
    o.start = v;
  } else if (name == "--end") {
    o.end = v;
  } else if (name == "--out") {
    o.out = v;
  } else if (name == "--stations-per-request") {
    TESSOR_ASSIGN_OR_RETURN(o.stations_per_request, stations_per_request_value(v));
  } else if (name == "--request-pause-ms") {
    TESSOR_ASSIGN_OR_RETURN(o.request_pause_ms, request_pause_value(v));
  } else if (name == "--obs") {
    o.obs = v;
  } else if (name == "--step-hours") {
    TESSOR_ASSIGN_OR_RETURN(o.step_hours, step_hours_value(v));
  } else if (name == "--match-seconds") {
    TESSOR_ASSIGN_OR_RETURN(o.match_seconds, match_seconds_value(v));
  } else if (name == "--min-report-rate") {
    // The name is passed on so that the shared parser can put the right option in its error text.
    TESSOR_ASSIGN_OR_RETURN(o.min_report_rate, parse_fraction_option(name, v));
  } else if (name == "--max-screen-rate") {
    TESSOR_ASSIGN_OR_RETURN(o.max_screen_rate, parse_fraction_option(name, v));
  } else {
    // Only --file is left, as parse_asos_options has checked the name. An option added to the
    // table without a branch above would land here and overwrite file.
    o.file = v;
  }
  return {};
}

}  // namespace

// The archive address is looked up when the text is built, so an override shows up as the default.
// The other defaults are typed out by hand: 400 stations and 2000 ms repeat constants of the fetch
// command and must be changed with them.
std::string usage_text() {
  return "usage: sk_asos <stations|fetch|decode|verify> [OPTIONS]\n"
         "       sk_asos --version | --help | --abi\n"
         "\n"
         "  stations  freeze a station table from the archive's own network metadata\n"
         "  fetch     download one bounded CSV window and print its sha256\n"
         "  decode    screen, convert to seam units, match to valid times, write a\n"
         "            `nimbra-obs.asos-surface.v1` record\n"
         "  verify    re-hash a decoded record's source against the digest it carries\n"
         "\n"
         "archive options\n"
         "  --archive URL          default: " +
         archive_default() +
         "\n"
         "  --networks LIST        comma-separated IEM networks, e.g. IA_ASOS,IL_ASOS\n"
         "  --bbox W,S,E,N         stations: keep only sites inside this lon/lat box\n"
         "  --stations FILE        a frozen station table from `stations`\n"
         "  --start TIME           window start\n"
         "  --end TIME             window end (inclusive)\n"
         "  --out PATH             the destination file\n"
         "\n"
         "fetch options\n"
         "  --stations-per-request N\n"
         "                         how many stations one window request may name.\n"
         "                         Default 400. Measured 2026-08-04: 642 stations\n"
         "                         answered 200 and 698 answered HTTP 414, and a\n"
         "                         battery-shaped box freezes 575-802, so the window\n"
         "                         is fetched in chunks and the CSV bodies joined\n"
         "  --request-pause-ms N   wait this long between chunk requests. Default 2000.\n"
         "                         Seven case boxes pulled back to back earned an\n"
         "                         HTTP 429 on the twenty-first request; the archive is\n"
         "                         free and asks to be paced\n"
         "\n"
         "decode options\n"
         "  --obs FILE             the CSV from `fetch`\n"
         "  --step-hours N         valid-time stride. Default 1\n"
         "  --match-seconds N      nearest report within this of a valid time. Default 600\n"
         "  --min-report-rate F    drop a station reporting fewer than this share of\n"
         "                         scored hours. Default 0.80\n"
         "  --max-screen-rate F    drop a station whose gross-error screen fires on more\n"
         "                         than this share of its reports. Default 0.05\n"
         "\n"
         "verify options\n"
         "  --file FILE            the decoded record to re-prove\n";
}

std::string version_text() { return "sk_asos " + std::string(kVersion) + "\n"; }

// One line with tabs between the entries; the unit m s-1 contains a space, so a reader must split
// on tabs alone.
std::string abi_text() {
  return "nimbra-obs.asos-surface.v1\tstations\treports\tprovenance\ttemperature_2m\tdewpoint_2m\twind_speed_10m\t"
         "mslp\tK\tm s-1\tPa\n";
}

std::expected<std::string, ObsError> take_option_value(std::string_view option, std::span<const std::string> args,
                                                       std::size_t& pos) {
  // pos ends on the value, so the caller's own increment then moves to the next option. With --out
  // at index 0, pos becomes 1 and the loop goes on at 2.
  ++pos;
  if (pos >= args.size()) return std::unexpected(asos_usage_error(std::string(option) + " needs a value"));
  // The value is taken as it stands, even when it begins with two dashes: in --out --start the
  // output path is --start.
  return args[pos];
}

std::expected<double, ObsError> parse_fraction_option(std::string_view name, std::string_view value) {
  const auto x = base::num::parse_f64(value);
  if (!x) {
    return std::unexpected(
        asos_usage_error(std::string(name) + " expects a fraction, got " + base::debug_quote(value)));
  }
  // NaN is false in both comparisons, so only the finiteness test catches it; 0 and 1 themselves
  // are allowed.
  if (!std::isfinite(*x) || *x < 0.0 || *x > 1.0) {
    return std::unexpected(
        asos_usage_error(std::string(name) + " must lie in [0, 1], got " + base::debug_quote(value)));
  }
  return *x;
}

std::expected<BBox, ObsError> parse_bbox_option(std::string_view value) {
  const auto pieces = base::utf8::split_trimmed(value, ',');
  if (pieces.size() != 4)
    return std::unexpected(asos_usage_error("--bbox expects W,S,E,N, got " + base::debug_quote(value)));
  std::array<double, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto n = base::num::parse_f64(pieces[i]);
    if (!n)
      return std::unexpected(asos_usage_error("--bbox component " + base::debug_quote(pieces[i]) + " is not a number"));
    if (!std::isfinite(*n)) return std::unexpected(asos_usage_error("--bbox components must be finite"));
    v[i] = *n;
  }
  // The text order is west, south, east, north: -97,40,-90,44 spans longitudes -97 to -90 and
  // latitudes 40 to 44.
  const BBox b{v[0], v[1], v[2], v[3]};
  // Both comparisons are strict, so a box without width or height is refused, and so is one across
  // the date line: 170 to -170 fails W<E.
  if (!(b.west < b.east) || !(b.south < b.north))
    return std::unexpected(asos_usage_error("--bbox must be W<E and S<N"));
  return b;
}

std::expected<AsosOptions, ObsError> parse_asos_options(std::span<const std::string> args) {
  AsosOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The reference stays bound to the option's own element when take_option_value moves i, so
    // store_option still gets the name and not the value.
    const std::string& name = args[i];
    bool known = false;
    // Only an exact match counts, so --out=x is an unknown option.
    for (const auto n : kAsosOptionNames) known = known || n == name;
    if (!known)
      return std::unexpected(asos_usage_error("unknown option " + base::debug_quote(name) + "\n\n" + usage_text()));
    TESSOR_ASSIGN_OR_RETURN(const std::string value, take_option_value(name, args, i));
    TESSOR_TRY(store_option(o, name, value));
  }
  return o;
}

std::expected<std::string, ObsError> required_out_path(const AsosOptions& o) {
  if (!o.out) return std::unexpected(asos_usage_error("--out is required"));
  std::error_code ec;
  // The overload with an error code does not throw; a path that does not exist yet counts as no
  // directory and passes.
  if (std::filesystem::is_directory(std::filesystem::path(*o.out), ec))
    return std::unexpected(asos_usage_error("--out " + *o.out + " is a directory; give the file path"));
  return *o.out;
}

std::expected<TimeWindow, ObsError> parse_window_options(const AsosOptions& o) {
  // The qualified name reaches the two-argument function of the outer namespace, which the
  // function of the same name here would otherwise hide.
  return sk_obs::parse_window_options(o.start, o.end);
}

}  // namespace sk_obs::asos

// Option parsing: each argument after the subcommand is one of the 18 option
// names, written exactly; value options take the next argument whatever it
// looks like, then check it by the rule of its kind.
#include "sk_nexrad/cli/options.hpp"

#include <cmath>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "sk_nexrad/cli/usage.hpp"

namespace sk_nexrad {
namespace {

// Turns the arguments after the subcommand into a NexradOptions, or into the first error met.
// parse_nexrad_options walks the list with one index, which take_option_value advances, so an
// option and its value are consumed together. The value then goes to a helper for its kind, or is
// stored as text or a path for the command to check. Defaults are not filled in here: the commands
// supply them when an option is unset, such as 300 km for --max-range-km in run_nexrad_decode.
std::expected<std::uint64_t, NexradError> parse_count(const std::string& value, std::string_view option,
                                                      std::string_view what) {
  const auto n = base::num::parse_u64(value);
  if (!n)
    return std::unexpected(invalid_data_error(std::string(option) + " expects " + std::string(what) + ", got " +
                                              base::debug_quote(value)));
  return *n;
}

std::expected<std::array<double, 3>, NexradError> parse_site_latlon(const std::string& value) {
  std::vector<std::string> pieces;
  // The exit test sits in the middle because the last piece has no comma after it and must still
  // be pushed. "35.3,-97.3,370" has commas at 4 and 10, so the pieces start at 0, 5 and 11. A
  // trailing comma gives an empty last piece.
  for (std::size_t at = 0;;) {
    const std::size_t comma = value.find(',', at);
    pieces.push_back(base::utf8::trim(
        std::string_view(value).substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // The count is checked before the numbers, so a forgotten altitude is reported as a wrong shape
  // and not as a bad number.
  if (pieces.size() != 3) {
    return std::unexpected(invalid_data_error("--site-latlon expects LAT,LON,ALT_M, got " + base::debug_quote(value)));
  }
  std::array<double, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto x = base::num::parse_f64(pieces[i]);
    if (!x) {
      return std::unexpected(
          invalid_data_error("--site-latlon component " + base::debug_quote(pieces[i]) + " is not a number"));
    }
    if (!std::isfinite(*x)) return std::unexpected(invalid_data_error("--site-latlon components must be finite"));
    out[i] = *x;
  }
  return out;
}

}  // namespace

// The index belongs to the caller's loop and is left on the value, so the loop's own increment
// moves on to the next option. With "--site", "KTLX", "--no-cache" it goes from 0 to 1 here, and
// the loop continues at 2.
std::expected<std::string, NexradError> take_option_value(std::span<const std::string> args, std::size_t& at,
                                                          std::string_view option) {
  ++at;
  if (at >= args.size()) return std::unexpected(invalid_data_error(std::string(option) + " needs a value"));
  return args[at];
}

std::expected<double, NexradError> parse_positive_number_option(std::string_view value, std::string_view option) {
  const auto x = base::num::parse_f64(value);
  if (!x) {
    return std::unexpected(
        invalid_data_error(std::string(option) + " expects a number, got " + base::debug_quote(value)));
  }
  // Zero and negative numbers fail the second test; infinities and NaN fail the first.
  if (!std::isfinite(*x) || !(*x > 0.0)) {
    return std::unexpected(
        invalid_data_error(std::string(option) + " must be finite and positive, got " + base::debug_quote(value)));
  }
  return *x;
}

std::expected<NexradOptions, NexradError> parse_nexrad_options(std::span<const std::string> args) {
  NexradOptions o;
  // A value option given twice keeps its last value, since each branch simply assigns.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-cache") {
      o.no_cache = true;
      continue;
    }
    if (a == "--allow-partial") {
      o.allow_partial = true;
      continue;
    }
    if (a == "--censor-flags") {
      o.censor_flags = true;
      continue;
    }
    // These names and the branches below must stay in step. A name found only here would have its
    // value consumed and dropped; a name found only in a branch would be refused as unknown.
    static constexpr std::string_view kValued[] = {
        "--site",       "--bucket",    "--start",      "--end",    "--limit",   "--cache",        "--out",
        "--volumes",    "--volume-id", "--min-chunks", "--volume", "--moments", "--max-range-km", "--max-elevation-deg",
        "--site-latlon"};
    bool known = false;
    for (std::string_view k : kValued) known = known || a == k;
    if (!known) {
      return std::unexpected(invalid_data_error("unknown option " + base::debug_quote(a) + "\n\n" + usage_text()));
    }
    TESSOR_ASSIGN_OR_RETURN(std::string v, take_option_value(args, i, a));
    if (a == "--site") {
      o.site = v;
    } else if (a == "--bucket") {
      o.bucket = v;
    } else if (a == "--start") {
      o.start = v;
    } else if (a == "--end") {
      o.end = v;
    } else if (a == "--cache") {
      o.cache = std::filesystem::path(v);
    } else if (a == "--out") {
      o.out = std::filesystem::path(v);
    } else if (a == "--volume") {
      o.volume = std::filesystem::path(v);
    } else if (a == "--moments") {
      o.moments = v;
    } else if (a == "--limit") {
      // Zero is accepted here, unlike for --volumes and --min-chunks; the list command then
      // reports no volumes but still gives the matched count.
      TESSOR_ASSIGN_OR_RETURN(o.limit, parse_count(v, a, "a count"));
    } else if (a == "--volumes") {
      TESSOR_ASSIGN_OR_RETURN(const std::uint64_t n, parse_count(v, a, "a count"));
      if (n == 0) return std::unexpected(invalid_data_error("--volumes must be at least 1"));
      o.volumes = n;
    } else if (a == "--min-chunks") {
      TESSOR_ASSIGN_OR_RETURN(const std::uint64_t n, parse_count(v, a, "a count"));
      if (n == 0) {
        return std::unexpected(invalid_data_error(
            "--min-chunks must be at least 1; a zero-chunk assembly is an empty file, not a volume"));
      }
      o.min_chunks = n;
    } else if (a == "--volume-id") {
      // A directory number is read as 32 bits and has its own message, so it does not go through
      // parse_count.
      const auto n = base::num::parse_u32(v);
      if (!n) {
        return std::unexpected(
            invalid_data_error("--volume-id expects a real-time volume directory number, got " + base::debug_quote(v)));
      }
      o.volume_id = *n;
    } else if (a == "--max-range-km") {
      TESSOR_ASSIGN_OR_RETURN(o.max_range_km, parse_positive_number_option(v, a));
    } else if (a == "--max-elevation-deg") {
      TESSOR_ASSIGN_OR_RETURN(o.max_elevation_deg, parse_positive_number_option(v, a));
    } else if (a == "--site-latlon") {
      TESSOR_ASSIGN_OR_RETURN(o.site_latlon, parse_site_latlon(v));
    }
  }
  return o;
}

}  // namespace sk_nexrad

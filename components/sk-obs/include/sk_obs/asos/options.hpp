// The command line of sk_asos: every option parsed and tested into one
// record before the command word is looked at, the fixed texts of usage,
// version and interface, and the option services the commands share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sk_obs/common.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/time.hpp"

namespace sk_obs::asos {

inline constexpr std::string_view kVersion = "0.1.0";

// West, south, east, north in degrees: finite, west < east, south < north,
// otherwise unbounded.
using BBox = sk_obs::BBox;

// Every field starts unset and the last occurrence of an option wins. Texts
// and paths hold the argument exactly as typed (not trimmed, not made
// absolute); each command applies its own defaults.
struct AsosOptions {
  std::optional<std::string> archive;
  std::optional<std::string> networks;
  std::optional<BBox> bbox;
  std::optional<std::string> stations;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::string> out;
  std::optional<std::uint64_t> stations_per_request;  // at least 1
  std::optional<std::uint64_t> request_pause_ms;
  std::optional<std::string> obs;
  std::optional<std::uint32_t> step_hours;    // 1 ..= 24
  std::optional<std::int64_t> match_seconds;  // above 0
  std::optional<double> min_report_rate;      // [0, 1]
  std::optional<double> max_screen_rate;      // [0, 1]
  std::optional<std::string> file;
};

// The usage text, every line ended by a line feed. Its --archive line names
// the default archive root (archive_default()).
std::string usage_text();
// "sk_asos 0.1.0\n".
std::string version_text();
// The eleven tab-separated interface fields and a line feed.
std::string abi_text();

// The options after the command word, first failure only:
//   "{option} needs a value"
//   "unknown option {arg, quoted}\n\n{usage}"
//   the conversion texts of the counts, fractions and --bbox (see options.cpp)
std::expected<AsosOptions, ObsError> parse_asos_options(std::span<const std::string> args);

// The argument after args[pos] as the value of `option`, whatever it looks
// like; "{option} needs a value" when there is none. Advances `pos` by one.
std::expected<std::string, ObsError> take_option_value(std::string_view option, std::span<const std::string> args,
                                                       std::size_t& pos);

// A rate option: a decimal floating-point number, untrimmed ("{name} expects
// a fraction, got {value, quoted}"), finite and inside [0, 1] ("{name} must
// lie in [0, 1], got {value, quoted}").
std::expected<double, ObsError> parse_fraction_option(std::string_view name, std::string_view value);

// The --bbox rule: four comma-separated pieces, each trimmed:
//   "--bbox expects W,S,E,N, got {value, quoted}"
//   "--bbox component {piece, quoted} is not a number"
//   "--bbox components must be finite"
//   "--bbox must be W<E and S<N"
std::expected<BBox, ObsError> parse_bbox_option(std::string_view value);

// --out: "--out is required", or "--out {path} is a directory; give the file
// path" when it names an existing directory. Anything else passes.
std::expected<std::string, ObsError> required_out_path(const AsosOptions& o);

// --start and --end as the window (both ends included), with the common
// layer's texts.
std::expected<TimeWindow, ObsError> parse_window_options(const AsosOptions& o);

}  // namespace sk_obs::asos

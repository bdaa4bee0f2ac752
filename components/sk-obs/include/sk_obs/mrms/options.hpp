// The command line of sk_mrms: every option parsed and validated into one
// record before any command runs, and the fixed texts of usage, version and
// interface.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sk_obs/common.hpp"
#include "sk_obs/error.hpp"

namespace sk_obs::mrms {

inline constexpr std::string_view kDefaultBucket = "noaa-mrms-pds";
inline constexpr std::string_view kDefaultRegion = "CONUS";
inline constexpr std::string_view kDefaultProduct = "MergedReflectivityQCComposite_00.50";
inline constexpr std::int64_t kDefaultWindowSeconds = 240;
inline constexpr std::string_view kVersion = "0.1.0";

// West, south, east, north in degrees (validated: finite, south < north,
// west < east, latitudes in [-90, 90], longitudes in [-180, 180)).
using BBox = sk_obs::BBox;

// Every field starts unset; the last occurrence of an option wins. Text
// fields hold the argument exactly as typed. Defaults are applied by the
// commands that read a field.
struct MrmsOptions {
  std::optional<std::string> bucket;
  std::optional<std::string> region;
  std::optional<std::string> product;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::string> valid_time;
  std::optional<std::int64_t> window_seconds;  // at least 1
  std::optional<std::uint64_t> limit;
  std::optional<std::filesystem::path> cache;
  bool no_cache = false;
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> file;
  std::optional<BBox> bbox;
  std::optional<double> no_echo_dbz;  // inside [-40, 100]
  std::optional<std::filesystem::path> pack;
};

// The usage text (36 lines, each ended by a line feed).
const std::string& usage_text();
// "sk_mrms 0.1.0\n".
std::string version_text();
// The ten tab-separated interface fields and a line feed.
std::string abi_text();

// The arguments after the command word. Texts:
//   "unknown option {arg}\n\n{usage}"      anything that is not one of the fifteen options
//   "{option} needs a value"
//   "--limit expects a count, got {v}"
//   "--window-seconds expects a count, got {v}", "--window-seconds must be positive"
//   "--no-echo-dbz expects a number, got {v}"
//   "--no-echo-dbz {v} is outside the seam's [-40, 100] dBZ bound"
//   "--bbox expects W,S,E,N, got {v}", "--bbox component {piece} is not a number",
//   "--bbox components must be finite", "--bbox south {s} is not below north {n}",
//   "--bbox west {w} is not west of east {e}; a box that crosses the antimeridian is not
//    supported, and silently wrapping one would score the wrong hemisphere",
//   "--bbox latitudes must lie inside [-90, 90]", "--bbox longitudes must lie inside [-180, 180)"
std::expected<MrmsOptions, ObsError> parse_mrms_options(std::span<const std::string> args);

// The next argument as the value of `option`, whatever it looks like;
// "{option} needs a value" when there is none. Advances `pos` by one.
std::expected<std::string, ObsError> take_option_value(std::string_view option, std::span<const std::string> args,
                                                       std::size_t& pos);

// --product or its default, checked as one key segment under "--product".
std::expected<std::string, ObsError> mrms_product(const MrmsOptions& o);
// --region or its default, checked under "--region".
std::expected<std::string, ObsError> mrms_region(const MrmsOptions& o);
// --bucket or the default bucket, trimmed and lower-cased as every tool
// takes a bucket name. It is concatenated into a host name and a cache path,
// so the result must be a well-formed bucket name: "malformed S3 bucket name
// {the value as given, quoted}".
std::expected<std::string, ObsError> mrms_bucket(const MrmsOptions& o);

}  // namespace sk_obs::mrms

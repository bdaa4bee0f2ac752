// Every option of every sk_nexrad subcommand in one record, the rules that
// read and check option values, and the cache root of the downloading
// commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sk_nexrad/error.hpp"

namespace sk_nexrad {

// The buckets the usage text names: the public Level II archive mirror (the
// default of list and fetch), the archive of record, and the real-time chunk
// feed (the default of live-list and live-fetch).
inline constexpr std::string_view kArchiveMirrorBucket = "unidata-nexrad-level2";
inline constexpr std::string_view kArchiveOfRecordBucket = "noaa-nexrad-level2";
inline constexpr std::string_view kRealtimeChunkBucket = "unidata-nexrad-level2-chunks";

// Every field starts absent (flags false); an option given twice keeps its
// last value. Text and path fields hold the argument exactly as given.
struct NexradOptions {
  std::optional<std::string> site;
  std::optional<std::string> bucket;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::uint64_t> limit;  // 0 allowed
  std::optional<std::filesystem::path> cache;
  bool no_cache = false;
  std::optional<std::filesystem::path> out;
  std::optional<std::uint64_t> volumes;    // at least 1
  std::optional<std::uint32_t> volume_id;  // 0 allowed
  bool allow_partial = false;
  std::optional<std::uint64_t> min_chunks;  // at least 1
  std::optional<std::filesystem::path> volume;
  std::optional<std::string> moments;
  std::optional<double> max_range_km;                // finite and > 0
  std::optional<double> max_elevation_deg;           // finite and > 0
  std::optional<std::array<double, 3>> site_latlon;  // latitude, longitude, altitude (m), each finite
  bool censor_flags = false;
};

// Parses the arguments after the subcommand, left to right; the first
// refusal ends the parse. Refusals: "{option} needs a value", "unknown option
// {argument}\n\n{usage}" and the value refusals below.
std::expected<NexradOptions, NexradError> parse_nexrad_options(std::span<const std::string> args);

// The argument after position `at` (which it advances), or "{option} needs a
// value" when none is left.
std::expected<std::string, NexradError> take_option_value(std::span<const std::string> args, std::size_t& at,
                                                          std::string_view option);

// A 64-bit float, finite and greater than 0: "{option} expects a number, got
// {value}" for text that is not a number, "{option} must be finite and
// positive, got {value}" for zero, negatives, infinities and NaN.
std::expected<double, NexradError> parse_positive_number_option(std::string_view value, std::string_view option);

// --cache when given; else --out joined with ".cache"; else ".sk-nexrad-cache".
std::filesystem::path nexrad_cache_root(const NexradOptions& options);

}  // namespace sk_nexrad

// Every option of every sk_nexrad subcommand in one record, as the handlers
// read it, and the cache root of the downloading commands.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sk_nexrad/acquisition/buckets.hpp"

namespace sk_nexrad {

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

// --cache when given; else --out joined with ".cache"; else ".sk-nexrad-cache".
std::filesystem::path nexrad_cache_root(const NexradOptions& options);

}  // namespace sk_nexrad

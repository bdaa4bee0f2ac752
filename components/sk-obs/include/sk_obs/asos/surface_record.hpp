// The surface record ("nimbra-obs.asos-surface.v1"), the product of
// decode: screened surface observations in seam units at the valid times of
// one window, the settings and station rows behind them and the provenance
// of the CSV they came from. Written in the record layout; read back
// strictly (every member required, none twice, no null; unknown members
// skipped; the array form of a record accepted).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/record.hpp"
#include "sk_obs/asos/station_table.hpp"
#include "sk_obs/records.hpp"

namespace sk_obs::asos {

inline constexpr std::string_view kSurfaceSchema = "nimbra-obs.asos-surface.v1";

// The seam variables in the byte order of their names, with their units.
inline constexpr std::string_view kDewpointName = "dewpoint_2m";        // K
inline constexpr std::string_view kMslpName = "mslp";                   // Pa
inline constexpr std::string_view kTemperatureName = "temperature_2m";  // K
inline constexpr std::string_view kWindSpeedName = "wind_speed_10m";    // m s-1

// One station's matched observation at one valid time.
struct SeamReport {
  std::string station_id;
  std::string valid_time;                // "%Y-%m-%dT%H:%M:%S"
  std::map<std::string, double> values;  // only the observed variables
  std::vector<std::string> flags;        // decode writes none
  friend bool operator==(const SeamReport&, const SeamReport&) = default;
};
const json::Record<SeamReport>& json_record(json::Tag<SeamReport>);

// What the gross-error screen and the completeness test removed.
struct ScreenReport {
  double temperature_min_k = 233.15;
  double temperature_max_k = 328.15;
  double wind_min_ms = 0.0;
  double wind_max_ms = 75.0;
  std::uint64_t dewpoint_above_temperature_drops = 0;
  std::uint64_t range_drops = 0;  // each bound violation counts once
  std::vector<std::string> stations_dropped_by_screen;
  std::vector<std::string> stations_dropped_by_completeness;
  friend bool operator==(const ScreenReport&, const ScreenReport&) = default;
};
const json::Record<ScreenReport>& json_record(json::Tag<ScreenReport>);

struct SurfaceRecord {
  std::string schema;  // kSurfaceSchema
  std::string status;  // "READY"
  Provenance provenance;
  std::string station_table_sha256;
  std::vector<std::string> valid_times;
  std::int64_t match_seconds = 0;
  double min_report_rate = 0;
  double max_screen_rate = 0;
  ScreenReport screen;
  std::vector<Station> stations;
  std::vector<SeamReport> reports;
  friend bool operator==(const SurfaceRecord&, const SurfaceRecord&) = default;
};
const json::Record<SurfaceRecord>& json_record(json::Tag<SurfaceRecord>);

// The record in the record layout (no final line feed). Cannot fail.
std::string render_surface_record(const SurfaceRecord& record);

// The same text handed to `sink` in pieces of about a mebibyte, with the
// reports supplied by `write_report` (called with index 0 .. report_count - 1,
// in order) instead of record.reports: a record of any size is written
// without being held whole.
using SeamReportWriter = std::function<void(json::Writer&, std::size_t)>;
using TextSink = std::function<void(std::string_view)>;
void stream_surface_record(const SurfaceRecord& record, std::size_t report_count, const SeamReportWriter& write_report,
                           const TextSink& sink);

// One SeamReport object; `values` lists (name, value) in ascending name order.
void write_seam_report(json::Writer& w, std::string_view station_id, std::string_view valid_time,
                       std::span<const std::pair<std::string_view, double>> values, std::span<const std::string> flags);

// The whole text as one record; the fault names what was expected or the
// absent or repeated member, with its line and column.
std::expected<SurfaceRecord, json::Error> parse_surface_record(std::string_view text);

}  // namespace sk_obs::asos

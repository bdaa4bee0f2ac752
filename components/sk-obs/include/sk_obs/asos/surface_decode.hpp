// The decode core: the valid times of a window, the gross-error screen, the
// screen-rate and completeness bars, and the nearest clean report of each
// station at each valid time, converted to seam units. Deterministic: the
// same reports, stations, window and settings give the same result.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sk_obs/asos/csv.hpp"
#include "sk_obs/asos/station_table.hpp"
#include "sk_obs/asos/surface_record.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/time.hpp"

namespace sk_obs::asos {

// The screen's bounds and the conversion constants.
inline constexpr double kTemperatureMinK = 233.15;
inline constexpr double kTemperatureMaxK = 328.15;
inline constexpr double kWindMinMs = 0.0;
inline constexpr double kWindMaxMs = 75.0;
inline constexpr double kKnotInMs = 0.5144444444444445;  // 1852 / 3600
inline constexpr double kPascalPerHectopascal = 100.0;

// ((f + (-32)) * 5) / 9 + 273.15, in that order.
double fahrenheit_to_kelvin(double f);
double knots_to_ms(double kt);
double hectopascals_to_pascals(double hpa);

// The most valid times one decode lays out (114 years at an hourly stride).
inline constexpr std::uint64_t kMaxValidTimes = 1000000;

struct DecodeSettings {
  TimeWindow window;
  std::uint32_t step_hours = 1;      // 1 ..= 24
  std::int64_t match_seconds = 600;  // above 0
  double min_report_rate = 0.80;     // [0, 1]
  double max_screen_rate = 0.05;     // [0, 1]
};

// A matched report in the core's compact form. values[k] follows the byte
// order of the seam names (dewpoint_2m, mslp, temperature_2m,
// wind_speed_10m); NaN marks a variable that was not observed.
struct CompactSeamReport {
  std::uint32_t station = 0;  // index into SurfaceDecode::report_station_ids
  std::uint32_t valid = 0;    // index into SurfaceDecode::valid_times
  std::array<double, 4> values{};
};

struct SurfaceDecode {
  std::vector<Instant> valid_times;           // every valid time, in time order
  std::vector<std::string> valid_time_texts;  // the same as "%Y-%m-%dT%H:%M:%S"
  std::vector<Station> stations;              // rows of the kept stations, table order
  std::vector<std::string> report_station_ids;
  std::vector<CompactSeamReport> reports;  // by station id, then valid time text
  ScreenReport screen;
};

// The reports of the result as surface record reports.
std::vector<SeamReport> seam_reports(const SurfaceDecode& d);
// Writes reports[i] of the result as one SeamReport object.
void write_compact_report(json::Writer& w, const SurfaceDecode& d, std::size_t i);
// Every number of the result that the surface record holds (the kept
// stations' coordinates and elevations, the seam values) is finite: a value
// that is not would be written as null, which the record's reader refuses.
// The first one found, in record order, is named: "the surface record's
// report of {id} at {time} holds dewpoint_2m -inf; a surface record cannot
// hold a value that is not finite, so it is not written".
std::expected<void, ObsError> check_record_numbers(const SurfaceDecode& d);

// The core fed one report at a time in file order (the screen is one pass),
// so a CSV can be decoded without holding its reports.
class SurfaceDecoder {
 public:
  SurfaceDecoder(std::span<const Station> stations, const DecodeSettings& settings);
  ~SurfaceDecoder();
  SurfaceDecoder(const SurfaceDecoder&) = delete;
  SurfaceDecoder& operator=(const SurfaceDecoder&) = delete;

  // Screens one report. A report of a station missing from the table leaves
  // no trace.
  void add(const AsosRow& report);

  // The result, or (first failure only):
  //   "the window contains no valid time at this stride"
  //   "the window holds {n} valid times at a stride of {h} h; at most 1000000 are decoded"
  //   "no station cleared the screens for {start} .. {end}: {n} valid times were requested, the
  //    best-covered station matched {best} of them, and {required} are required at --min-report-rate
  //    {rate}. {c} station(s) were dropped for completeness and {s} by the gross-error screen. If the
  //    CSV was fetched for a shorter window than this one, refetch it before lowering the bar"
  std::expected<SurfaceDecode, ObsError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole core over a list of reports.
std::expected<SurfaceDecode, ObsError> decode_surface(std::span<const AsosReport> reports,
                                                      std::span<const Station> stations,
                                                      const DecodeSettings& settings);

}  // namespace sk_obs::asos

// The frozen station table: its rows, its file form and the row digest that
// pins it, and the strict reader that refuses a table edited after freezing.
// The Station object form is also the form of the stations inside a surface
// record.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "sk_obs/error.hpp"

namespace sk_obs::asos {

inline constexpr std::string_view kStationsSchema = "nimbra-obs.asos-stations.v1";

// One surface station; members in file order.
struct Station {
  std::string station_id;  // upper case, unique within a frozen table
  std::string name;
  double latitude = 0;   // degrees north, [-90, 90]
  double longitude = 0;  // degrees east, [-180, 180) when frozen
  double elevation_m = 0;
  std::string network;  // upper case
  std::string state;
  friend bool operator==(const Station&, const Station&) = default;
};
const json::Record<Station>& json_record(json::Tag<Station>);

struct StationTable {
  std::string schema;  // kStationsSchema
  std::string status;  // "READY"
  std::string archive;
  std::vector<std::string> networks;
  std::string frozen_at;       // "%Y-%m-%dT%H:%M:%S", UTC
  std::string content_sha256;  // hash_station_rows(stations)
  std::vector<Station> stations;
  friend bool operator==(const StationTable&, const StationTable&) = default;
};
const json::Record<StationTable>& json_record(json::Tag<StationTable>);

// SHA-256 of one row per station in stored order: station_id, TAB, latitude
// and longitude with six decimals, TAB-separated, TAB, elevation_m with three
// decimals, LF. Decimals are correctly rounded, ties to even, and a negative
// value that rounds to zero keeps its sign ("-0.000000").
std::string hash_station_rows(std::span<const Station> stations);

// The table in the record layout (no final line feed).
std::string render_station_table(const StationTable& table);

// Reads and proves a table file, first failure only:
//   "cannot read station table {path}: {os reason}"   (also for bytes that are not UTF-8)
//   "{path} is not a station table: {JSON fault} at line L column C"
//   "{path} declares schema {stated, quoted}, expected \"nimbra-obs.asos-stations.v1\""
//   "station table {path} has been edited since it was frozen: it states {stated}, its rows hash to {computed}"
// An empty station list is returned like any other.
std::expected<StationTable, ObsError> read_station_table(const std::string& path);

}  // namespace sk_obs::asos

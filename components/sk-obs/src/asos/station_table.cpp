/*
 * Turns a station table into JSON and back, and guards its rows with a SHA-256 hash. The two field
 * lists serve both directions, so rendering and parsing agree on member names. Rendering writes
 * content_sha256 as it stands in the table, so whoever builds a table must set it from
 * hash_station_rows first. Reading goes through text, parse, schema and hash in that order, and
 * stops at the first step that fails.
 */
#include "sk_obs/asos/station_table.hpp"

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/hash/sha256.hpp"
#include "sk_obs/asos/files.hpp"
#include "sk_obs/common.hpp"

namespace sk_obs::asos {

const json::Record<Station>& json_record(json::Tag<Station>) {
  using S = Station;
  static const json::Record<S> r{"Station",
                                 {
                                     json::field("station_id", &S::station_id),
                                     json::field("name", &S::name),
                                     json::field("latitude", &S::latitude),
                                     json::field("longitude", &S::longitude),
                                     json::field("elevation_m", &S::elevation_m),
                                     json::field("network", &S::network),
                                     json::field("state", &S::state),
                                 }};
  return r;
}

const json::Record<StationTable>& json_record(json::Tag<StationTable>) {
  using T = StationTable;
  static const json::Record<T> r{"StationTable",
                                 {
                                     json::field("schema", &T::schema),
                                     json::field("status", &T::status),
                                     json::field("archive", &T::archive),
                                     json::field("networks", &T::networks),
                                     json::field("frozen_at", &T::frozen_at),
                                     json::field("content_sha256", &T::content_sha256),
                                     json::field("stations", &T::stations),
                                 }};
  return r;
}

// The hash covers the identifier, position and elevation of each row, in the order given. Name,
// network, state and the table's own members stay outside it, so changing them leaves the hash as
// it was, while swapping two different rows changes it.
std::string hash_station_rows(std::span<const Station> stations) {
  std::string rows;
  for (const auto& s : stations) {
    rows += s.station_id;
    rows += '\t';
    // The digits are fixed so that the text depends on the value and not on its spelling in the
    // JSON: 41.5 and 41.50 hash alike. Another precision or separator would make tables frozen
    // earlier fail the check in read_station_table.
    rows += base::num::fixed(s.latitude, 6);
    rows += '\t';
    rows += base::num::fixed(s.longitude, 6);
    rows += '\t';
    rows += base::num::fixed(s.elevation_m, 3);
    rows += '\n';
  }
  return base::sha256::hex(std::span<const std::byte>(reinterpret_cast<const std::byte*>(rows.data()), rows.size()));
}

std::string render_station_table(const StationTable& table) {
  json::Writer w = record_writer();
  json::write(w, table);
  return w.take();
}

std::expected<StationTable, ObsError> read_station_table(const std::string& path) {
  const auto text = read_whole_text(path);
  if (!text)
    return std::unexpected(obs_error(ObsErrorKind::Input, "cannot read station table " + path + ": " + text.error()));
  auto table = json::from_text<StationTable>(*text);
  if (!table) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, path + " is not a station table: " + table.error().message()));
  }
  // Checked before the hash, so a table of another schema is reported as that and not as an edited
  // one.
  if (table->schema != kStationsSchema) {
    return std::unexpected(obs_error(ObsErrorKind::Input, path + " declares schema " +
                                                              base::debug_quote(table->schema) + ", expected " +
                                                              base::debug_quote(kStationsSchema)));
  }
  const std::string computed = hash_station_rows(table->stations);
  if (computed != table->content_sha256) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, "station table " + path + " has been edited since it was frozen: it states " +
                                           table->content_sha256 + ", its rows hash to " + computed));
  }
  return std::move(*table);
}

}  // namespace sk_obs::asos

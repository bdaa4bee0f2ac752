// The stations command: a station table frozen from the archive's own
// network metadata.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "json/value.hpp"
#include "sk_obs/asos/archive.hpp"
#include "sk_obs/asos/commands.hpp"
#include "sk_obs/asos/files.hpp"
#include "sk_obs/asos/station_table.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/http.hpp"

namespace sk_obs::asos {
namespace {

// For bad options and unusable metadata; a failed write gets the Storage kind instead.
ObsError stations_error(std::string text) { return obs_error(ObsErrorKind::Input, std::move(text)); }

// Changes only the bytes a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through as they are.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_network_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The --networks list: pieces trimmed, empty ones skipped, upper-cased,
// each once, in the order first named.
std::expected<std::vector<std::string>, ObsError> network_list(const AsosOptions& o) {
  if (!o.networks) return std::unexpected(stations_error("--networks is required, e.g. --networks IA_ASOS,IL_ASOS"));
  std::vector<std::string> out;
  // Comparing after upper-casing is what makes names in different case count as one: "ia_asos,
  // IA_ASOS,,IL_ASOS" gives IA_ASOS, IL_ASOS. One bad piece refuses the whole list.
  for (const std::string_view piece : base::utf8::split_trimmed(*o.networks, ',')) {
    if (piece.empty()) continue;
    if (!std::all_of(piece.begin(), piece.end(), is_network_byte)) {
      return std::unexpected(stations_error("network " + base::debug_quote(piece) +
                                            " may carry only letters, digits and '_'; it is concatenated into an "
                                            "archive URL"));
    }
    std::string name = ascii_upper(piece);
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  // Reached when the option is present but holds only empty pieces, such as ",".
  if (out.empty()) return std::unexpected(stations_error("--networks named no network"));
  return out;
}

// Passes null through, so lookups can be chained and tested once at the end.
const json::Value* member(const json::Value* v, std::string_view key) { return v ? v->find(key) : nullptr; }

// A member of another type counts as missing: a numeric "sid" makes feature_station fall back to
// the feature's "id".
std::optional<std::string> string_member(const json::Value* v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (const std::string* s = m ? m->as_string() : nullptr) return *s;
  return std::nullopt;
}

// A number written as a JSON string gives none, which makes feature_station drop the feature.
std::optional<double> number_of(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_f64();
}

// Longitude into [-180, 180): 180 becomes -180 and 190 becomes -170.
double normalise_longitude(double lon) {
  // fmod keeps the sign of its first argument, so western input needs the added turn: -190 gives
  // -10, then 350, then 170.
  double r = std::fmod(lon + 180.0, 360.0);
  if (r < 0) r += 360.0;
  r -= 180.0;
  // A tiny negative remainder plus 360 can round to exactly 360, which leaves 180 here; this folds
  // it to -180 and keeps the upper bound open.
  if (r >= 180.0) r -= 360.0;
  return r;
}

// One feature as a station of `network`, or none when it lacks an
// identifier, a position or an elevation, or lies outside the box.
std::optional<Station> feature_station(const json::Value& feature, const std::string& network,
                                       const std::optional<BBox>& bbox) {
  const json::Value* props = member(&feature, "properties");
  // Properties that are not an object count as absent. The identifier may still come from the
  // feature itself, but the elevation is then missing and the feature is dropped below.
  if (props && !props->as_object()) props = nullptr;
  auto id = string_member(props, "sid");
  if (!id) id = string_member(&feature, "id");
  if (!id) return std::nullopt;
  const json::Value* geometry = member(&feature, "geometry");
  const json::Value* coordinates = member(geometry && geometry->as_object() ? geometry : nullptr, "coordinates");
  const json::Value::Array* xy = coordinates ? coordinates->as_array() : nullptr;
  if (!xy || xy->size() < 2) return std::nullopt;
  // GeoJSON puts longitude before latitude. A third coordinate is ignored, since the elevation is
  // read from the properties.
  const auto lon = number_of(&(*xy)[0]), lat = number_of(&(*xy)[1]);
  const auto elevation = number_of(member(props, "elevation"));
  if (!lon || !lat || !elevation) return std::nullopt;
  // Latitude has a hard range, while longitude needs only to be finite because it is wrapped next.
  if (!std::isfinite(*lon) || !std::isfinite(*lat) || !std::isfinite(*elevation) || *lat < -90.0 || *lat > 90.0)
    return std::nullopt;
  const double longitude = normalise_longitude(*lon);
  // The box is tested against the wrapped longitude, so 190 is compared as -170. All four edges
  // belong to the box.
  if (bbox && !(bbox->west <= longitude && longitude <= bbox->east && bbox->south <= *lat && *lat <= bbox->north))
    return std::nullopt;
  // The upper-cased identifier is the one that duplicates and sorting are judged by. A missing
  // name or state becomes an empty string and does not cost the station its place.
  return Station{ascii_upper(*id), string_member(props, "sname").value_or(""), *lat, longitude, *elevation,
                 network,          string_member(props, "state").value_or("")};
}

// The summary returned to the caller gives the number of stations, not the rows. The path goes
// through a lossy conversion because a file path need not be valid UTF-8.
std::string stations_record(const std::string& path, const StationTable& t) {
  json::Writer w = record_writer();
  w.begin_object();
  json::write_member(w, "schema", t.schema);
  json::write_member(w, "status", t.status);
  json::write_member(w, "path", base::utf8::lossy(path));
  json::write_member(w, "networks", t.networks);
  json::write_member(w, "stations", static_cast<std::uint64_t>(t.stations.size()));
  json::write_member(w, "content_sha256", t.content_sha256);
  w.end_object();
  return w.take() + "\n";
}

}  // namespace

// Options are checked before the first request. A failed request or unusable metadata for one
// network ends the run before anything is written, so the file does not come out with that network
// silently left out.
std::expected<std::string, ObsError> run_asos_stations(const AsosOptions& o) {
  TESSOR_ASSIGN_OR_RETURN(const auto networks, network_list(o));
  TESSOR_ASSIGN_OR_RETURN(const std::string out, required_out_path(o));
  const std::string root = archive_root(o);
  const HttpAgent agent = build_http_agent();
  std::vector<Station> held;
  std::unordered_set<std::string> seen;
  for (const auto& network : networks) {
    TESSOR_ASSIGN_OR_RETURN(const std::string body,
                            http_get_text(agent, network_metadata_url(root, network), "IEM network metadata"));
    const auto doc = json::parse_value(body);
    if (!doc) return std::unexpected(stations_error(network + " metadata is not JSON: " + doc.error().message()));
    const json::Value* features = doc->as_object() ? doc->find("features") : nullptr;
    if (!features || !features->as_array())
      return std::unexpected(stations_error(network + " metadata carries no feature list"));
    for (const auto& feature : *features->as_array()) {
      auto station = feature_station(feature, network, o.bbox);
      // A station listed by two networks is kept under the one named first. The identifier is
      // recorded only for a usable feature, so one that was dropped does not block a later usable
      // one with the same identifier.
      if (!station || !seen.insert(station->station_id).second) continue;
      held.push_back(std::move(*station));
    }
  }
  if (held.empty()) {
    return std::unexpected(stations_error(
        "no station survived; a frozen table with no stations would score every arm on nothing and report a clean "
        "zero"));
  }
  // The hash depends on row order, so sorting makes it independent of the order of the networks
  // and of the features in each reply, as long as the same rows are held.
  std::stable_sort(held.begin(), held.end(),
                   [](const Station& a, const Station& b) { return a.station_id < b.station_id; });
  StationTable table;
  table.schema = std::string(kStationsSchema);
  table.status = "READY";
  table.archive = root;
  table.networks = networks;
  table.frozen_at = format_utc_naive(base::time::now());
  // Must come after the sort and before the move on the next line, which empties held. The freeze
  // time is not hashed, so two runs with equal rows state the same hash.
  table.content_sha256 = hash_station_rows(held);
  table.stations = std::move(held);
  if (auto w = write_whole_file(out, render_station_table(table) + "\n"); !w)
    return std::unexpected(obs_error(ObsErrorKind::Storage, "cannot write " + out + ": " + w.error()));
  return stations_record(out, table);
}

}  // namespace sk_obs::asos

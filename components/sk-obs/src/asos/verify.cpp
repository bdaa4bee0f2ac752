// The verify command: a surface record re-proved against the CSV it was
// built from.
#include <set>

#include "base/result.hpp"
#include "sk_obs/asos/commands.hpp"
#include "sk_obs/asos/files.hpp"
#include "sk_obs/asos/surface_record.hpp"
#include "sk_obs/common.hpp"

namespace sk_obs::asos {

// The checks stop at the first failure, and each one builds on those before it. PASS rests on two
// facts: the source bytes still hash to the recorded digest, and each report names a station in
// the record's own list.
std::expected<std::string, ObsError> run_asos_verify(const AsosOptions& o) {
  // o.file wins when both are set; o.out is only the fallback.
  const auto& chosen = o.file ? o.file : o.out;
  if (!chosen) return std::unexpected(obs_error(ObsErrorKind::Usage, "verify needs the record path in --file"));
  const std::string& path = *chosen;
  const auto text = read_whole_text(path);
  if (!text) return std::unexpected(obs_error(ObsErrorKind::Input, "cannot read " + path + ": " + text.error()));
  const auto record = parse_surface_record(*text);
  if (!record) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, path + " is not a surface record: " + record.error().message()));
  }
  if (record->schema != kSurfaceSchema) {
    return std::unexpected(obs_error(ObsErrorKind::Input, path + " declares schema " + record->schema + ", expected " +
                                                              std::string(kSurfaceSchema)));
  }
  const std::string& uri = record->provenance.uri;
  // The uri is opened as a file path, so the source must still be readable under the name stored
  // in the record.
  const auto source = read_whole_file(uri);
  if (!source) {
    return std::unexpected(obs_error(
        ObsErrorKind::Input, "cannot re-read the source this record was built from (" + uri + "): " + source.error()));
  }
  const std::string computed = digest_sha256_hex(*source);
  // Compared as text, so the record must hold the hex in the form digest_sha256_hex gives.
  if (computed != record->provenance.sha256) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, "the source " + uri + " has changed since it was decoded: the record states " +
                                           record->provenance.sha256 + ", the bytes hash to " + computed));
  }
  // The set folds repeated station ids together, while the stations count in the result is the
  // length of the list, repeats included.
  std::set<std::string, std::less<>> station_set;
  for (const auto& s : record->stations) station_set.insert(s.station_id);
  // Membership is tested one way only: a station without any report passes.
  for (const auto& r : record->reports) {
    if (!station_set.contains(r.station_id)) {
      return std::unexpected(obs_error(ObsErrorKind::Input, "the record carries a report for " + r.station_id +
                                                                ", which is not in its own station set"));
    }
  }
  json::Writer w = record_writer();
  w.begin_object();
  json::write_member(w, "schema", std::string(kVerifySchema));
  json::write_member(w, "status", std::string("PASS"));
  json::write_member(w, "path", path);
  json::write_member(w, "source", uri);
  json::write_member(w, "source_sha256", computed);
  json::write_member(w, "stations", static_cast<std::uint64_t>(record->stations.size()));
  json::write_member(w, "reports", static_cast<std::uint64_t>(record->reports.size()));
  json::write_member(w, "valid_times", static_cast<std::uint64_t>(record->valid_times.size()));
  w.end_object();
  return w.take() + "\n";
}

}  // namespace sk_obs::asos

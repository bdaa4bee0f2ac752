// The records every observation tool shares: Provenance (the source object
// of a pack), the reading rules of pack metadata records, and the schema ids
// of the observation packs.
//
// Metadata records are read from an already parsed json::Value: object
// members in ascending byte order of their keys (a repeated key has already
// kept its last value), unknown keys skipped, or an array of the field values
// in field order. Every field is required. Counts take non-negative integers
// only ("usize"), numbers any JSON number ("f64"), flags true or false. The
// texts are the JSON reader's, with null named "unit value":
//   missing field `k`; invalid type: {found}, expected {what};
//   invalid value: integer `-1`, expected usize;
//   invalid length N, expected struct X with K elements;
//   invalid length N, expected fewer elements in array.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/value.hpp"
#include "sk_obs/error.hpp"

namespace sk_obs {

inline constexpr std::string_view kObsGridSchema = "nimbra-obs.obs-grid.v1";
inline constexpr std::string_view kObsGeoSchema = "nimbra-obs.obs-geo.v1";

// Where a pack's source object came from.
struct Provenance {
  std::string source;
  std::string product;
  std::string uri;
  std::string sha256;
  std::string fetched_at;
  bool is_stub = false;
  std::string stub_reason;
  friend bool operator==(const Provenance&, const Provenance&) = default;
};
const json::Record<Provenance>& json_record(json::Tag<Provenance>);

// The reader options of metadata records (null is "unit value").
json::ReaderOptions metadata_reader_options();

// Reads any record T with the rules above; the JSON reader's message. A
// tool whose texts name null otherwise passes its own options.
template <class T>
std::expected<T, ObsError> read_metadata_record(const json::Value& v,
                                                json::ReaderOptions options = metadata_reader_options()) {
  auto r = json::from_value<T>(v, std::move(options));
  if (!r) return std::unexpected(obs_error(ObsErrorKind::Input, r.error().message()));
  return std::move(*r);
}

inline std::expected<Provenance, ObsError> read_provenance(const json::Value& v) {
  return read_metadata_record<Provenance>(v);
}
// The same record read at a reader's cursor, inside a record that holds it.
inline std::expected<Provenance, json::Error> read_provenance(json::Reader& r) { return json::read<Provenance>(r); }

}  // namespace sk_obs

// Re-proving an observation pack: header, metadata, payload digest and the
// array index, then a short record. Shared by the tools' verify commands;
// each passes its own record schema and its metadata readers.
//
// The proof, first failure only:
//   "cannot read {path}: {os}"
//   "not an observation pack: {S} bytes, the header alone is 64"
//   "not an observation pack: magic {8 bytes as lossy UTF-8}"
//   "observation pack version {v}, this build reads 1"
//   "observation pack payload length overflows"
//   "truncated observation pack: header declares {T} bytes, file has {S}"
//   the JSON reader's message (metadata; only white space may follow it)
//   "observation pack metadata carries no schema"
//   "observation pack metadata carries no content_sha256"
//   "observation pack payload digest mismatch: metadata says {stored}, bytes hash to {computed}"
//   the tool's reader: its record reader's message or its unknown-schema text
//   the per-array proof (check_array_entries, or the proof the tool passes)
// payload_bytes is not compared with the header's P.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/text/debug_quote.hpp"
#include "json/value.hpp"
#include "pack/container.hpp"
#include "pack/payload.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/records.hpp"

namespace sk_obs {

struct PackVerifyRecord {
  std::string schema;  // the tool's verify record schema
  std::string status;  // "PASS"
  std::string path;    // exactly as given
  std::string pack_schema;
  std::uint64_t bytes = 0;          // the file length
  std::uint64_t payload_bytes = 0;  // P from the header
  std::string content_sha256;       // computed
  std::uint64_t arrays = 0;         // index entries
};

// The record in the record layout (no final line feed).
std::string serialize_pack_verify_record(const PackVerifyRecord& r);

// The per-array proof of the observation packs ("<f8" and "<u1").
std::expected<void, ObsError> check_array_entries(const pack::ArrayIndex& index, std::uint64_t payload_len);
// The same proof, with the same texts, as the OPERA verifier names it: the
// index read from a pack's metadata against its payload length.
std::expected<void, ObsError> check_pack_arrays(const pack::ArrayIndex& index, std::uint64_t payload_len);
// How a verifier proves the array index of its packs.
using ArrayIndexProof = std::expected<void, ObsError> (*)(const pack::ArrayIndex& index, std::uint64_t payload_len);

// Reads the metadata of a schema into its record and returns the record's
// array index, or the error that ends the proof.
using PackIndexReader =
    std::function<std::expected<pack::ArrayIndex, ObsError>(std::string_view schema, const json::Value& metadata)>;

// The index reader of a tool that writes grid and geolocation packs: the
// metadata of "nimbra-obs.obs-grid.v1" read by read_grid, of
// "nimbra-obs.obs-geo.v1" by read_geo (each returning a record with
// `arrays`); any other schema is refused with "pack declares schema {s};
// this bin writes nimbra-obs.obs-grid.v1 and nimbra-obs.obs-geo.v1".
template <class ReadGrid, class ReadGeo>
PackIndexReader grid_and_geo_index_reader(ReadGrid read_grid, ReadGeo read_geo) {
  return [read_grid, read_geo](std::string_view schema,
                               const json::Value& meta) -> std::expected<pack::ArrayIndex, ObsError> {
    if (schema == kObsGeoSchema) {
      auto m = read_geo(meta);
      if (!m) return std::unexpected(std::move(m.error()));
      return std::move(m->arrays);
    }
    if (schema == kObsGridSchema) {
      auto m = read_grid(meta);
      if (!m) return std::unexpected(std::move(m.error()));
      return std::move(m->arrays);
    }
    return std::unexpected(obs_error(ObsErrorKind::Input, "pack declares schema " + base::debug_escape(schema) +
                                                              "; this bin writes " + std::string(kObsGridSchema) +
                                                              " and " + std::string(kObsGeoSchema)));
  };
}

// The proof of the file at `path` (read whole, mapped). `words` say how a
// wrong magic is shown (kObsQuotedWords: in the quoted form). Texts from the
// file (magic, stored digest, schema, array names and dtypes) never carry a
// control character raw: it is escaped as in the quoted form.
std::expected<PackVerifyRecord, ObsError> prove_obs_pack(const std::string& path, std::string_view record_schema,
                                                         const PackIndexReader& read_index,
                                                         const pack::PackWords& words = pack::kObsWords,
                                                         ArrayIndexProof prove_arrays = check_array_entries);
// The proof of a file already in memory.
std::expected<PackVerifyRecord, ObsError> prove_obs_pack_bytes(const std::string& path, std::span<const std::byte> file,
                                                               std::string_view record_schema,
                                                               const PackIndexReader& read_index,
                                                               const pack::PackWords& words = pack::kObsWords,
                                                               ArrayIndexProof prove_arrays = check_array_entries);

}  // namespace sk_obs

// GRIB2 sources of the mapped engine: acquisition objects and envelopes,
// record identity, selectors, forecast time, the grid fingerprint, and the
// decode of one message against the mapping's declared grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "codec/codec.hpp"
#include "mapped_engine/mapping/mapping.hpp"
#include "mapped_engine/common/refusal.hpp"
#include "packel/grib2.hpp"

namespace mapped_engine {

using ByteBuffer = std::vector<std::byte>;

// ---- acquisition objects and envelopes
// A whole input file as stored, in a buffer that is not zero-filled first;
// once a bzip2 object is unwrapped, its inflated content instead.
struct InputBytes {
  std::unique_ptr<std::byte[]> data;
  std::size_t size = 0;
  ByteBuffer inflated;
  bool is_inflated = false;
  [[nodiscard]] std::span<const std::byte> bytes() const noexcept {
    return is_inflated ? std::span<const std::byte>(inflated) : std::span<const std::byte>(data.get(), size);
  }
};
// A "BZh" object is inflated (concatenated streams) and its compressed
// bytes released; anything else passes unchanged. The ceiling bounds the
// inflated size.
Outcome<InputBytes> read_acquisition_object(std::string_view label, InputBytes bytes,
                                            std::size_t ceiling = codec::kAcquisitionObjectCeiling);
Outcome<ByteBuffer> read_acquisition_object(std::string_view label, ByteBuffer bytes,
                                            std::size_t ceiling = codec::kAcquisitionObjectCeiling);
// Walks the GRIB2 framing; the number of envelopes (at least 1).
Outcome<std::uint64_t> split_grib2_envelopes(std::span<const std::byte> bytes, std::string_view label);

// ---- identity and selectors
struct GribRecordIdentity {
  std::optional<std::uint64_t> table_version;
  std::optional<std::uint64_t> center;
  std::optional<std::uint64_t> subcenter;
  std::optional<std::uint64_t> master_table_version;
  std::optional<std::uint64_t> local_table_version;
  std::optional<std::uint64_t> discipline;
  std::optional<std::uint64_t> category;
  std::optional<std::uint64_t> second_level_type;
  std::optional<double> second_level_value;
  std::vector<std::uint64_t> product_templates;
  std::optional<std::string> member;
  std::uint64_t index = 0;
  std::uint64_t parameter = 0;
  std::uint64_t level_type = 0;
  double level_value = 0;
};

GribRecordIdentity grib2_record_identity(const packel::Grib2Message& m, std::uint64_t index);
// A decoded GRIB2 record seen with the members of a mapping selector.
using GribSelectorView = GribRecordIdentity;
inline GribSelectorView grib2_selector_view(const packel::Grib2Message& m, std::uint64_t position) {
  return grib2_record_identity(m, position);
}
// The selector views of the messages, in order.
std::vector<GribRecordIdentity> grib2_record_identities(std::span<const packel::Grib2Message> messages);
// "center", "subcenter", "master_table_version"; any other key reads the
// local tables version. Distinct values, ascending.
std::set<std::int64_t> observed_identity_values(std::span<const GribRecordIdentity> identities, std::string_view key);
// One observed value as the explanations write it: 7, -1.
std::string observed_value_text(std::int64_t value);

std::optional<std::int64_t> selector_integer(const OrderedJson& selector, std::string_view name);
std::optional<double> selector_level_value(const OrderedJson& selector);
// "grib1" selects the GRIB1 rules, any other text the GRIB2 rules.
bool selector_matches_record(const OrderedJson& selector, const GribRecordIdentity& record, std::string_view format);

// ---- times
base::time::Instant grib2_reference_instant(const packel::DateTime& t);
// Reference time plus forecast time in the unit's seconds; an unlisted unit
// or a result outside the calendar is decode_failed.
Outcome<base::time::Instant> grib_forecast_offset(base::time::Instant reference, std::uint8_t unit,
                                                  std::int32_t forecast_time, std::uint8_t edition);

// ---- grid fingerprint
// Shortest digits, never an exponent: 30, 0.5, -0, NaN, inf.
std::string grib_double_text(double x);
// The canonical text the fingerprint hashes.
std::string grib2_grid_fingerprint_text(const packel::Grib2Message& m);
std::string grib2_grid_fingerprint(const packel::Grib2Message& m);

// ---- decode against the declared grid
struct GeneratingProcess {
  std::uint64_t generating_process = 0;
  std::uint64_t forecast_generating_process_id = 0;
};

struct DecodedField {
  GribRecordIdentity identity;
  std::optional<GeneratingProcess> generating_process;
  std::string source;
  std::vector<double> pv;
  std::vector<double> row_coordinates;
  std::vector<double> column_coordinates;
  std::vector<double> values;  // rows x columns, row by row; NaN where missing
  std::string grid_fingerprint;
  base::time::Instant reference_time;
  base::time::Instant valid_time;
};

// A copy of the identity a decoded field carries.
GribRecordIdentity identity_of_decoded_field(const DecodedField& field);

struct NormalizedLatLon {
  std::vector<double> rows;
  std::vector<double> columns;
  std::vector<double> values;
};

Outcome<NormalizedLatLon> normalize_regular_latlon_field(const packel::Grib2Message& m, std::vector<double> values);
Outcome<void> check_lambert_declaration(const packel::Grib2Message& m, std::uint64_t index, const MappingGrid& grid,
                                        std::string_view label);
Outcome<DecodedField> decode_grib2_field(std::span<const packel::Grib2Message> messages, std::string_view label,
                                         const MappingGrid& grid, std::uint64_t index);
// One task per index on the engine pool; the first refusal in index order.
Outcome<std::vector<DecodedField>> decode_grib2_messages_parallel(std::span<const packel::Grib2Message> messages,
                                                                  std::string_view label,
                                                                  std::span<const std::uint64_t> indices,
                                                                  const MappingGrid& grid);

// ---- shared refusals of the per-file steps
Refusal refuse_cannot_read_input(std::string_view path, std::string_view error);
Refusal refuse_grib2_parse_failed(std::string_view path, const packel::GribError& error);
Outcome<InputBytes> read_input_bytes(const std::string& path);
Outcome<ByteBuffer> read_input_file(const std::string& path);

}  // namespace mapped_engine

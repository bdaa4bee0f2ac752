// Assembled mapped fields: the field table keyed by (valid time, member,
// name), the assembled source, hybrid A/B coefficients and the water masking
// of land-only fields.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "mapped_engine/common/array.hpp"
#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

// One frame's key: valid time and optional member; an absent member sorts
// before any text, texts bytewise.
struct ValidTimeKey {
  base::time::Instant valid_time;
  std::optional<std::string> member;
  friend auto operator<=>(const ValidTimeKey&, const ValidTimeKey&) = default;
  friend bool operator==(const ValidTimeKey&, const ValidTimeKey&) = default;
};

struct FieldKey {
  base::time::Instant valid_time;
  std::optional<std::string> member;
  std::string name;
  friend auto operator<=>(const FieldKey&, const FieldKey&) = default;
  friend bool operator==(const FieldKey&, const FieldKey&) = default;
  [[nodiscard]] ValidTimeKey time_key() const { return {valid_time, member}; }
};

struct MappedField {
  std::string name;
  std::vector<std::string> axes;
  std::vector<std::string> source_references;
  std::optional<std::string> member;
  FieldArray values;
  std::uint64_t missing_count = 0;
  base::time::Instant valid_time;
  std::optional<base::time::Instant> reference_time;  // the source cycle
};

using FieldTable = std::map<FieldKey, MappedField>;

struct AssembledSource {
  std::vector<double> latitude;
  std::vector<double> longitude;
  std::vector<double> vertical;
  std::string grid_fingerprint;
  std::vector<double> hybrid_a;
  std::vector<double> hybrid_b;
  FieldTable fields;
  std::map<ValidTimeKey, std::optional<base::time::Instant>> valid_time_cycles;
};

// The A and B coefficients of a hybrid_sigma_pressure source from the pv list
// the selected records share (may be empty) or from the mapping's inline
// vertical.hybrid_a / hybrid_b literals; the pv values win when both exist.
Outcome<std::pair<std::vector<double>, std::vector<double>>> hybrid_coefficients_from_pv(const MappingDocument& mapping,
                                                                                         std::size_t level_count,
                                                                                         std::span<const double> pv);

// Sets the water cells (land fraction below 0.5) of every field whose
// missing.kind is "landmask_water" to NaN, at every time key, and recounts
// their missing values.
Outcome<FieldTable> apply_landmask_water(const MappingDocument& mapping, FieldTable fields);

}  // namespace mapped_engine

namespace mapped_engine {

// Source cycle of each time key; none when the records carried none.
using CycleMap = std::map<ValidTimeKey, std::optional<base::time::Instant>>;

struct BroadcastResult {
  FieldTable fields;
  CycleMap cycles;
};

// A zone-less date-time: date, the separator, hh:mm:ss, and a non-zero
// sub-second part as 3, 6 or 9 digits; years outside 0..9999 carry a sign.
std::string naive_datetime_text(base::time::Instant t, char separator);

// Takes the records of fields declared "time_binding": "cycle_invariant" out
// of the table and puts one copy at every time key of the time-dependent
// fields; the cycle map is trimmed to those keys.
Outcome<BroadcastResult> broadcast_cycle_invariant_fields(const MappingDocument& mapping, FieldTable fields,
                                                          CycleMap cycles);

// Turns grid-relative (eastward_wind, northward_wind) and the 10 m pair into
// earth-relative components on a Lambert conformal grid, and recounts their
// missing values.
Outcome<FieldTable> rotate_grid_relative_winds(FieldTable fields, const LambertParameters& grid);

}  // namespace mapped_engine

#include "mapped_engine/grib/grib.hpp"

namespace mapped_engine {

// What every field assembly of one source reads.
struct AssemblyContext {
  const MappingDocument* mapping = nullptr;
  std::span<const DecodedField> records;
  std::string_view format;
  std::span<const double> levels;  // declared or inferred source levels
};

struct AssembledField {
  MappedField field;
  base::time::Instant source_cycle;
};

// The decoded values of one record as a (rows, columns) array.
FieldArray record_array(const DecodedField& record);
// (rows, columns), or (values) when the axes do not fill the values.
std::vector<std::size_t> record_array_shape(const DecodedField& record);

// One (valid time, member, field) group of records turned into a field:
// stacked by level or soil selector or taken alone, missing values handled,
// units converted and axes put in target order.
// assemble_mapped_field for every (key, record positions) pair on the engine
// worker pool, the outcomes in pair order.
std::vector<Outcome<AssembledField>> assemble_fields_parallel(
    const AssemblyContext& context, std::span<const std::pair<const FieldKey*, const std::vector<std::size_t>*>> work);
Outcome<AssembledField> assemble_mapped_field(const AssemblyContext& context, const FieldKey& key,
                                              std::span<const std::size_t> indices);

}  // namespace mapped_engine

namespace mapped_engine {

// Every decoded record of a source (or of one valid time), in input-list
// order, matched against the mapping's selectors, checked for one grid, one
// set of axes, one member, one generating process per valid time and
// instantaneous times, then assembled field by field on the engine pool and
// finished with the time binding, the water masks and the wind rotation.
// True unless the field has a "vertical" source axis and the mapping declares
// levels of which none lies within 1e-6 of the level.
Outcome<bool> field_accepts_level(std::span<const double> levels, const MappingField& field, double level);
Outcome<AssembledSource> assemble_grib_fields(const MappingDocument& mapping, std::span<const DecodedField> records);

}  // namespace mapped_engine

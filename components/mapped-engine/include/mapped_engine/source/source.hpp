// The decoded source of a run: every input of any format decoded whole, and
// the validated GRIB2 source of a decode: every input scanned once for its
// selected messages (indexes only), valid times bound, and the frame of one
// valid time decoded on demand through a cache of parsed messages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mapped_engine/assemble/assemble.hpp"
#include "mapped_engine/inputs/request.hpp"
#include "mapped_engine/grib/grib.hpp"

namespace mapped_engine {

inline constexpr std::uint64_t kSelectionBatchBytes = 67108864;

// Consecutive runs of inputs whose sizes sum to at most 64 MiB; the first
// input of a run is always taken. Each run is (first, count).
std::vector<std::pair<std::size_t, std::size_t>> selection_batches(std::span<const std::uint64_t> sizes);

// Indices of the records some field's selector matches (at an accepted level).
Outcome<std::vector<std::uint64_t>> select_grib2_records(const MappingDocument& mapping,
                                                         std::span<const GribRecordIdentity> records);

struct GribFileInventory {
  std::vector<GribRecordIdentity> records;
  std::vector<std::uint64_t> invariant_indices;
  std::uint64_t selected = 0;
  std::map<ValidTimeKey, std::vector<std::uint64_t>> times;
  std::map<ValidTimeKey, base::time::Instant> first_reference;
};

// The parsed messages of one input: read, unwrapped, envelopes checked,
// parsed; an input without messages is refused.
Outcome<std::vector<packel::Grib2Message>> read_grib2_messages(const std::string& path, bool keep_data);

// One GRIB2 file decoded: every record's identity, the decoding of the
// selected messages (a decoding refusal is kept as a value) and the number of
// selected messages.
struct GribFileDecode {
  std::vector<GribRecordIdentity> records;
  Outcome<std::vector<DecodedField>> decoded = std::vector<DecodedField>{};
  std::uint64_t selected = 0;
};

// Reads, parses and selects the messages of one file and decodes the
// selected ones on the declared grid.
Outcome<GribFileDecode> decode_grib2_file(const MappingDocument& mapping, const MappingGrid& grid,
                                          const std::string& path);

Outcome<GribFileInventory> inventory_grib2_file(const MappingDocument& mapping,
                                                const std::set<std::string>& cycle_invariant, const std::string& path);

struct SourceSelection {
  std::string path;
  std::vector<std::uint64_t> invariant_indices;
  std::map<ValidTimeKey, std::vector<std::uint64_t>> times;
};

struct DecodedSource {
  const MappingDocument* mapping = nullptr;
  MappingGrid grid;
  std::vector<SourceSelection> selections;
  std::map<std::string, std::vector<packel::Grib2Message>> message_cache;
  std::vector<ValidTimeKey> valid_times;
  CycleMap valid_time_cycles;
  std::string grid_fingerprint;
  std::vector<double> latitude, longitude, vertical, hybrid_a, hybrid_b;
  std::set<std::string> field_names;
  std::optional<AssembledSource> first_frame;
  // How many times each input was read and parsed (for the cache's callers).
  std::map<std::string, std::uint64_t> reads;
  // The fully decoded form: every field of the source already assembled;
  // frames are cut out of it one valid time at a time.
  std::optional<AssembledSource> decoded_whole;
};

// The fully decoded form of a source: its valid-time list, cycles, reference
// values and first-frame field names taken from the assembled whole.
DecodedSource fully_decoded_source(const MappingDocument& mapping, AssembledSource whole);

// True when the record's valid time equals the key's (to the nanosecond) and
// both members are absent or equal texts.
bool time_member_matches(const ValidTimeKey& key, const FieldKey& record);
// Moves the field records of the key out of the whole source into a
// one-time source with copies of the shared members and the key's cycle.
AssembledSource select_decoded_time_slice(AssembledSource& whole, const ValidTimeKey& key);

// Every input decoded whole (all formats), with one event per input.
Outcome<AssembledSource> decode_mapped_inputs(const MappingDocument& mapping, const std::vector<std::string>& paths,
                                              const ProgressSink& sink);
// Scans and selects every input, raises one "inventory" event per input,
// binds the valid times and cycles, and decodes the first frame.
Outcome<DecodedSource> decode_and_validate_source(const MappingDocument& mapping, const std::vector<std::string>& paths,
                                                  const ProgressSink& sink);

Outcome<AssembledSource> decode_selected_grib_records(DecodedSource& source, const ValidTimeKey& key,
                                                      const std::optional<ValidTimeKey>& next);
// The frame of the key, checked against the first frame's grid, axes,
// levels and hybrid coefficients.
Outcome<AssembledSource> check_decoded_fields_consistent(DecodedSource& source, const ValidTimeKey& key);

}  // namespace mapped_engine

// GRIB1 sources: the envelope discipline of a file, one regular
// latitude/longitude grid per file taken from its largest message, rounded
// separable axes with their fingerprint, and one decoded record per message
// on that grid.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mapped_engine/grib/grib.hpp"
#include "packel/grib1.hpp"

namespace mapped_engine {

struct Grib1Grid {
  std::vector<double> latitudes, longitudes;
  std::string fingerprint;
  std::uint64_t nx = 0, ny = 0;
  // The grid description of the grid-defining message: a message of the
  // same size on another grid (first point, increments or scanning
  // direction) does not take its axes.
  packel::Grib1LatLon geometry;
};

Outcome<std::uint64_t> count_grib1_envelopes(std::span<const std::byte> bytes, std::string_view path);
// (nx, ny, scanning mode) of a regular latitude/longitude message.
Outcome<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>> grib1_latlon_grid_shape(
    const packel::Grib1Message& message, std::string_view context);
// Every value written with 15 decimals and read back.
void round_axis_values(std::vector<double>& values);
std::string grib1_grid_fingerprint(std::span<const double> latitudes, std::span<const double> longitudes);
// A record, none for a message on another grid than the file's, or a
// refusal.
Outcome<std::optional<DecodedField>> decode_grib1_message(std::uint64_t index, const packel::Grib1Message& message,
                                                          std::string_view path, const Grib1Grid& grid);
// decode_grib1_message for every message on the engine worker pool, the
// outcomes in message order.
std::vector<Outcome<std::optional<DecodedField>>> decode_grib1_messages_parallel(
    std::span<const packel::Grib1Message> messages, std::string_view path, const Grib1Grid& grid);
// "{context} carries the reference time Y-M-D H:M, which is not a date".
Refusal refuse_grib1_reference_time(const packel::Grib1Pds& pds, std::string_view context);
// "{context} does not fill its grid: {reason}", for values that cannot take
// the message's (Nj, Ni) shape.
Refusal refuse_grib1_array_shape(std::string_view context, std::string_view reason);
// (envelope count, records in message order).
Outcome<std::pair<std::uint64_t, std::vector<DecodedField>>> decode_grib1_source(std::span<const std::byte> bytes,
                                                                                 const std::string& path);

}  // namespace mapped_engine

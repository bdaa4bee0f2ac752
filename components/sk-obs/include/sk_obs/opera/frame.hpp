// Reading one OPERA composite frame (an ODIM HDF5 file held in memory): the
// LAEA grid rebuilt and checked against the declared corners, the stored
// codes widened to f64, calibrated and classified per cell, optionally
// cropped to a longitude/latitude box, with the production attributes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layra/dataset.hpp"
#include "sk_obs/error.hpp"
#include "sk_obs/opera/laea.hpp"
#include "sk_obs/opera/records.hpp"
#include "sk_obs/time.hpp"

namespace sk_obs::opera {

// The georeference of /where; corners are (latitude, longitude) in the
// order LL, UL, UR, LR.
struct OdimWhere {
  std::string projdef;
  std::uint64_t xsize = 0;
  std::uint64_t ysize = 0;
  double xscale = 0;
  double yscale = 0;
  CornerPair ll, ul, ur, lr;
};

// west < east, south < north, all finite (checked by the command line).
struct LonLatBox {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
};

struct OdimFrame {
  SentinelReport sentinels;
  ProductionNotes production;
  GridSpec grid;
  LaeaProjection projection;
  CornerCheck corner_check;
  // One entry per kept cell, rows from j_start (north first), columns from
  // i_start within each row.
  std::vector<double> latitude;
  std::vector<double> longitude;
  std::vector<double> values;
  std::vector<std::uint8_t> valid;
  double value_min_dbz = 0;
  double value_max_dbz = 0;
  Instant valid_time{};
};

// The value after `key` ("+lat_0=") in the first whitespace-separated token
// that starts with it and parses; "missing {key} in projdef {projdef quoted}".
std::expected<double, ObsError> projdef_parameter(std::string_view projdef, std::string_view key);

// The projection rebuilt from projdef and the check of the four outer
// corners against the declared ones (at most 0.0001 deg apart).
std::expected<std::pair<LaeaProjection, CornerCheck>, ObsError> check_opera_corners(const OdimWhere& where);

// Every stored code of the dataset as f64, row-major; the eight integer
// and float types up to 4 bytes (plus f64) are accepted, anything else is
// refused naming the datatype; a failed read is "cannot read the composite
// dataset: {path}: {cause}".
std::expected<std::vector<double>, ObsError> decode_opera_composite(const layra::Hdf5Dataset& d);

// Centre of cell (column, row): x = (column + 0.5) * xscale,
// y = -(row + 0.5) * yscale, through the inverse projection.
LatLon cell_center_lat_lon(const LaeaProjection& p, double xscale, double yscale, std::uint64_t column,
                           std::uint64_t row) noexcept;

// Pieces of a comma-separated list that are not blank.
std::uint64_t count_contributing_nodes(std::string_view nodes);

// The frame decoded; `no_echo_dbz` is written into no-echo cells.
std::expected<OdimFrame, ObsError> read_odim_frame(std::span<const std::byte> bytes,
                                                   const std::optional<LonLatBox>& box, double no_echo_dbz = -35.0);

}  // namespace sk_obs::opera

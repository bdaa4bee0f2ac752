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

// What a decoded frame may hold in memory: the kept cells times
// kOperaBytesPerCell plus twice the stored width (the stored code as read
// and as its element type, the code widened to f64, and the centre
// latitude and longitude, value and validity of each kept cell), checked
// before the dataset is read: 2 GiB, about 61 million cells of one-byte
// codes (the published composite has 16.7 million).
inline constexpr std::uint64_t kOperaFrameCeiling = std::uint64_t{2} << 30;
inline constexpr std::uint64_t kOperaBytesPerCell = 33;
// The most cells a frame's grid may declare: finding the cells of a box
// visits the centre of every cell of the grid. 2^28, 16 times the
// published 3800 x 4400 grid.
inline constexpr std::uint64_t kOperaMaxGridCells = std::uint64_t{1} << 28;

// Rows [row0, row0 + rows) and columns [col0, col0 + cols) of the composite.
struct CompositeWindow {
  std::uint64_t row0 = 0, rows = 0, col0 = 0, cols = 0;
};

// The width in bytes of the stored codes when the dataset is one of the
// eight storage types decode_opera_composite widens, else its refusal.
std::expected<std::uint64_t, ObsError> composite_stored_width(const layra::Hdf5Dataset& d);

// Every stored code of the dataset (or of one window of it) as f64,
// row-major; the eight integer and float types up to 4 bytes (plus f64) are
// accepted, anything else is refused naming the datatype; a failed read is
// "cannot read the composite dataset: {path}: {cause}". Only the window's
// codes are read and widened.
std::expected<std::vector<double>, ObsError> decode_opera_composite(
    const layra::Hdf5Dataset& d, const std::optional<CompositeWindow>& window = std::nullopt);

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

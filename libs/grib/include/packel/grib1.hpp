// GRIB edition 1: messages with their sections, grid coordinates and values.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "packel/bytes.hpp"
#include "packel/error.hpp"

namespace packel {

struct Grib1Pds {
  std::vector<std::uint8_t> raw;
  std::uint32_t length = 0;
  std::uint8_t table_version = 0;
  std::uint8_t centre = 0;
  std::uint8_t process = 0;
  std::uint8_t grid_id = 0;
  bool has_gds = false;
  bool has_bms = false;
  std::uint8_t parameter = 0;
  std::uint8_t level_type = 0;
  std::uint8_t level_octet_11 = 0;
  std::uint8_t level_octet_12 = 0;
  std::uint16_t level_value = 0;
  std::uint8_t year_of_century = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t time_unit = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  std::uint8_t time_range = 0;
  std::uint16_t number_in_average = 0;
  std::uint8_t number_missing = 0;
  std::uint8_t century = 0;
  std::uint8_t subcentre = 0;
  std::int16_t decimal_scale = 0;
};

struct Grib1LatLon {
  std::uint16_t Ni = 0, Nj = 0;
  double La1 = 0, Lo1 = 0, La2 = 0, Lo2 = 0;
  double Di = 0, Dj = 0;  // NaN when missing
  std::uint8_t scan_mode = 0;
};
struct Grib1Gaussian {
  std::uint16_t Ni = 0, Nj = 0;
  double La1 = 0, Lo1 = 0, La2 = 0, Lo2 = 0;
  double Di = 0;  // NaN when missing
  std::uint16_t N = 0;
  std::uint8_t scan_mode = 0;
};
struct Grib1Lambert {
  std::uint16_t Nx = 0, Ny = 0;
  double La1 = 0, Lo1 = 0;
  std::uint8_t resolution_flags = 0;
  double LoV = 0, Dx = 0, Dy = 0;
  std::uint8_t projection_centre = 0;
  std::uint8_t scan_mode = 0;
  double Latin1 = 0, Latin2 = 0, LatSP = 0, LonSP = 0;
};
struct Grib1Polar {
  std::uint16_t Nx = 0, Ny = 0;
  double La1 = 0, Lo1 = 0;
  std::uint8_t resolution_flags = 0;
  double LoV = 0, Dx = 0, Dy = 0;
  std::uint8_t projection_centre = 0;
  std::uint8_t scan_mode = 0;
};
struct Grib1OtherGrid {
  std::uint8_t type = 0;
};
using Grib1GridTemplate = std::variant<Grib1LatLon, Grib1Gaussian, Grib1Lambert, Grib1Polar, Grib1OtherGrid>;

struct Grib1Gds {
  std::vector<std::uint8_t> raw;
  std::uint32_t length = 0;
  std::uint8_t nv = 0;
  std::uint8_t pv_pl = 0;
  std::uint8_t data_representation_type = 0;
  Grib1GridTemplate grid_template;
  // A quasi-regular latitude/longitude or Gaussian grid (Ni or Nj all
  // ones): the PL list of the section (at octet pv_pl, after the 4 x nv
  // octets of vertical coordinates when there are any), the number of
  // points in each row, or in each column when reduced_columns is set (Nj all
  // ones); absent when the section holds none.
  bool is_reduced = false;
  bool reduced_columns = false;
  std::optional<std::vector<std::uint32_t>> points_per_row;
};

struct Grib1Bms {
  std::vector<std::uint8_t> bitmap;
  std::uint32_t length = 0;
  std::uint16_t table_reference = 0;
  std::uint8_t unused_bits = 0;
};

struct Grib1Bds {
  std::vector<std::uint8_t> raw;
  std::uint32_t length = 0;
  double reference_value = 0;
  std::int16_t binary_scale = 0;
  std::uint8_t flags = 0;
  std::uint8_t bits_per_value = 0;
};

struct Grib1Message {
  std::uint64_t offset = 0;
  std::uint32_t total_length = 0;
  std::uint8_t edition = 1;
  Grib1Pds pds;
  std::optional<Grib1Gds> gds;
  std::optional<Grib1Bms> bms;
  Grib1Bds bds;
};

// IBM System/360 single precision.
double ibm_float(std::uint32_t word) noexcept;

// Every GRIB1 message of the buffer; a refused message is reported on stderr
// and skipped.
Result<std::vector<Grib1Message>> parse_grib1_message(Bytes bytes, std::size_t length);
// Ni x Nj (Nx x Ny) of the grid, the sum of the PL list of a quasi-regular
// grid; 0 for a kind of grid this decoder does not read and for a
// quasi-regular grid without its list. Without a GDS, the values the data
// section holds at its width (0 for a constant field). The values of a
// message whose count is 0 for want of a known grid are refused.
std::uint64_t grib1_point_count(const Grib1Message& message) noexcept;

Result<Grib1Gds> parse_grib1_gds(Bytes buffer, std::size_t end, std::size_t start);
Result<Grib1Bms> parse_grib1_bms(Bytes buffer, std::size_t end, std::size_t start);
Result<Grib1Bds> parse_grib1_bds_header(Bytes buffer, std::size_t end, std::size_t start);
Result<Grib1LatLon> read_grib1_latlon_template(Bytes gds);
Result<Grib1Gaussian> read_grib1_gaussian_template(Bytes gds);
Result<Grib1Lambert> read_grib1_lambert_template(Bytes gds);
Result<Grib1Polar> read_grib1_polar_template(Bytes gds);

// (latitude, longitude) in degrees, in value order.
using LatLon = std::pair<double, double>;
Result<std::vector<LatLon>> grib1_grid_coordinates(const Grib1Message& message);
Result<std::vector<LatLon>> grib1_grid_latlon(const Grib1Gds& gds);
// The axes of a regular latitude/longitude grid: the latitude of each of its
// Nj rows and the longitude of each of its Ni columns, the values
// grib1_grid_coordinates pairs at every point, with the same checks and
// refusals, but without allocating the Ni x Nj pairs. Other grid kinds fail.
struct Grib1LatLonAxes {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
};
Result<Grib1LatLonAxes> grib1_grid_axes(const Grib1Message& message);
Result<double> grib1_longitude_increment(std::uint64_t points_per_row, double lo1, double lo2, double di,
                                         bool i_negative);

Result<std::vector<double>> unpack_grib1_values(const Grib1Message& message);
Result<std::vector<double>> unpack_grib1_bds(Bytes bds, std::int16_t decimal_scale, std::uint64_t value_count);
std::vector<double> expand_grib1_bitmap(const std::vector<double>& values, Bytes bitmap, std::uint64_t point_count);

}  // namespace packel

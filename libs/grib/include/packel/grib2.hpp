// GRIB edition 2: envelopes, sections, templates and the records a parsed
// field is held in. A parsed message owns copies of everything it holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "packel/bytes.hpp"
#include "packel/error.hpp"

namespace packel {

// A calendar date and time without time zone, one-second resolution.
struct DateTime {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  [[nodiscard]] std::uint32_t seconds_of_day() const noexcept { return hour * 3600u + minute * 60u + second; }
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// True for a valid proleptic Gregorian date.
bool is_valid_date(unsigned year, unsigned month, unsigned day) noexcept;

// Section 3. Fields a template does not set stay 0, false or absent.
struct Grib2Grid {
  std::uint16_t gdt = 0;
  std::uint32_t number_of_points = 0;
  std::uint8_t shape_of_earth = 0;
  // Octets 16 to 20: the radius of a spherical earth of shape 1 as scale
  // factor and scaled value (all ones: missing).
  std::uint8_t radius_scale_factor = 0xFF;
  std::uint32_t radius_scaled_value = 0xFFFFFFFF;
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
  double dx = 0, dy = 0;
  // The increment words were all ones: the message leaves them missing
  // (dx, dy then hold that word scaled, not an increment).
  bool dx_missing = false, dy_missing = false;
  double latin1 = 0, latin2 = 0;
  double lov = 0, lad = 0;
  double south_pole_lat = 0, south_pole_lon = 0;
  double rotation_angle = 0;
  double sub_satellite_lat = 0, sub_satellite_lon = 0;
  double xp = 0, yp = 0;
  double camera_height = 0;
  std::uint32_t gaussian_parallels = 0;
  std::uint8_t scan_mode = 0;
  std::uint8_t resolution_flags = 0;
  std::uint8_t projection_centre = 0;
  // A quasi-regular grid (Ni or Nj all ones, templates 3.0, 3.1 and 3.40):
  // points_per_row holds the optional list of Section 3 (entries as wide as
  // octet 11 gives), the number of points in each row, or in each column
  // when reduced_columns is set (Nj all ones); absent when the section does
  // not hold it.
  bool is_reduced = false;
  bool reduced_columns = false;
  std::optional<std::vector<std::uint32_t>> points_per_row;
  // Spherical harmonic templates 50 to 53: the pentagonal resolution
  // parameters J, K and M of the truncation, when the section holds them.
  bool has_spectral_truncation = false;
  std::uint32_t spectral_j = 0, spectral_k = 0, spectral_m = 0;
  friend bool operator==(const Grib2Grid&, const Grib2Grid&) = default;
};

// Section 4.
struct Grib2Product {
  std::uint16_t pdt = 0;
  std::uint8_t parameter_category = 0;
  std::uint8_t parameter_number = 0;
  std::uint8_t generating_process = 0;
  std::uint8_t background_process = 0;
  std::uint8_t forecast_generating_process_id = 0;
  std::uint8_t time_unit = 0;
  std::uint32_t forecast_time = 0;
  std::uint8_t level_type = 0;
  double level_value = 0;
  // Scale factor and scaled value both all ones: the surface has no value
  // (level_value stays 0).
  bool level_value_missing = false;
  std::uint8_t second_level_type = 255;
  double second_level_value = 0;
  bool second_level_value_missing = false;
  std::optional<std::uint8_t> ensemble_type;
  std::optional<std::uint8_t> member;
  std::optional<std::uint8_t> ensemble_size;
  std::optional<std::uint8_t> derived_forecast;
  std::optional<std::uint8_t> percentile;
  std::optional<std::uint8_t> probability_number;
  std::optional<std::uint8_t> probability_count;
  std::optional<std::uint8_t> probability_type;
  std::optional<double> lower_limit;
  std::optional<double> upper_limit;
  std::optional<DateTime> interval_end;
  std::optional<std::uint8_t> statistical_process;
  std::optional<std::uint8_t> interval_time_unit;
  std::optional<std::uint32_t> interval_length;
  std::vector<double> coordinate_values;
};

// Section 5. Fields a template does not set stay 0.
struct Grib2DataRepresentation {
  std::uint16_t drt = 0;
  std::uint32_t number_of_values = 0;
  float reference_value = 0;
  std::int16_t binary_scale = 0;
  std::int16_t decimal_scale = 0;
  std::uint8_t bits_per_value = 0;
  std::uint8_t original_field_type = 0;
  std::uint8_t group_splitting_method = 0;
  std::uint8_t missing_value_management = 0;
  std::uint32_t primary_missing_substitute = 0;
  std::uint32_t secondary_missing_substitute = 0;
  std::uint32_t number_of_groups = 0;
  std::uint8_t group_width_reference = 0;
  std::uint8_t group_width_bits = 0;
  std::uint32_t group_length_reference = 0;
  std::uint8_t group_length_increment = 0;
  std::uint32_t last_group_length = 0;
  std::uint8_t group_length_bits = 0;
  std::uint8_t spatial_difference_order = 0;
  std::uint8_t extra_descriptor_octets = 0;
  std::uint16_t ccsds_flags = 0;
  std::uint16_t ccsds_block_size = 0;
  std::uint16_t ccsds_reference_sample_interval = 0;
  // Template 5.51 (octets 21-35): the Laplacian scaling factor P x 10^6
  // (signed), the sub-truncation JS, KS, MS of the unpacked subset, its size
  // TS and precision (Code Table 5.7); present when the section carries them.
  bool has_spectral_subset = false;
  std::int32_t laplacian_scaling = 0;
  std::uint16_t subset_js = 0, subset_ks = 0, subset_ms = 0;
  std::uint32_t subset_size = 0;
  std::uint8_t subset_precision = 0;
  // Template 5.50: the real part of the (0,0) coefficient, an IEEE float at
  // octets 21-24, when the section holds them; Section 7 then holds the
  // other coefficients, packed.
  bool has_spectral_real_part = false;
  float spectral_real_part = 0;
  // Template 5.61: the pre-processing parameter B (octets 21-24, IEEE);
  // values were stored as ln(v + B).
  float preprocessing_parameter = 0;
};

// One field of one envelope.
struct Grib2Message {
  std::uint8_t discipline = 0;
  std::uint16_t center = 0;
  std::uint16_t subcenter = 0;
  std::uint8_t master_table_version = 0;
  std::uint8_t local_table_version = 0;
  std::uint8_t significance_of_reference_time = 0;
  DateTime reference_time;
  std::uint8_t production_status = 0;
  std::uint8_t type_of_processed_data = 0;
  Grib2Grid grid;
  Grib2Product product;
  Grib2DataRepresentation data_representation;
  std::optional<std::vector<std::uint8_t>> bitmap;  // one entry per grid point, 1 = present
  std::vector<std::uint8_t> data;                   // Section 7 octets 6 to the end
};

// Parses every envelope of the buffer; one message per field, in file order.
Result<std::vector<Grib2Message>> parse_grib2_messages(Bytes bytes);

struct Grib2ParseOptions {
  // False leaves every message's `data` empty (for listings that never
  // unpack values); everything else is read and checked as usual.
  bool keep_data = true;
};
Result<std::vector<Grib2Message>> parse_grib2_messages(Bytes bytes, const Grib2ParseOptions& options);
// One field of a parsed buffer without its payload: the message with no
// bitmap and no data, and where its packed bitmap and data sit in the buffer.
struct Grib2FieldLocation {
  Grib2Message header;
  std::size_t data_offset = 0;  // Section 7 octet 6
  std::size_t data_size = 0;
  bool has_bitmap = false;
  std::size_t bitmap_offset = 0;  // Section 6 octet 7 (the field's own or the remembered one)
  std::size_t bitmap_size = 0;
};

// Checks every envelope exactly as parse_grib2_messages does (same failures)
// but keeps no bitmap or data, so that fields can be loaded one at a time.
Result<std::vector<Grib2FieldLocation>> index_grib2_messages(Bytes bytes);
// The field as parse_grib2_messages gives it; bytes is the indexed buffer.
Grib2Message load_grib2_message(Bytes bytes, const Grib2FieldLocation& at);

// Reads the whole file (an I/O failure is the Io kind), then parses it.
Result<std::vector<Grib2Message>> read_grib2_file(const std::filesystem::path& path);

// The latitude and longitude (degrees) of every point of a grid, index k of
// both arrays describing value k of a message on that grid: rows of Ni points
// from the first grid point (columns of Nj points when scanning bit 0x20 is
// set), walked in the directions of scanning bits 0x80 and 0x40; bit 0x10
// does not reverse the coordinates of alternate rows. Reduced grids give
// their rows one after another, pl[r] points each.
struct Grib2Coordinates {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
};

// The radius of the sphere the projected templates place a grid's points on
// (see grib2_grid_coordinates).
double grib2_sphere_radius(const Grib2Grid& grid) noexcept;

// Places every point of templates 0 (regular), 1 (rotated), 10 (Mercator),
// 20 (polar stereographic), 30 (Lambert conformal), 40 (Gaussian) and 90
// (space view) and of reduced grids (rows of varying length on templates 0
// and 40: row r holds pl[r] points from Lo1 to Lo2, 360 / pl[r] apart when
// the rows go round the globe). The projected templates (10, 20, 30)
// place their points on the sphere the message declares: 6 367 470 m for
// shape 0, the scaled radius for shape 1 (when it is given and lies within
// 6 200 000 to 6 500 000 m), 6 371 229 m for shape 6; every other shape,
// an ellipsoid included, on a sphere of 6 371 229 m. Longitudes: templates 0 and 40 in
// [-180, 360], template 1 in [-180, 360), templates 20, 30 and 90 adjusted
// once into that range, template 10 and reduced grids as computed. Points a
// space view cannot see are NaN in both arrays. A grid with no points gives
// empty arrays. Failures (Parse unless noted):
//   "reduced (quasi-regular) grid carries no pl array; its points cannot be placed"
//   "reduced (quasi-regular) grid of columns of varying length (Nj all ones); its
//     points cannot be placed"
//   UnsupportedTemplate "grid definition (Section 3; supporting it needs this
//     template's point placement implemented in grib2/grid)" for any other template,
//     and for a reduced grid of any template but 0 and 40
//   "grid of {n} points is beyond the 100000000 points that placement allocates for"
//   Gaussian grids: "Gaussian grid declares N=0 parallels between a pole and the
//     equator; its latitudes cannot be placed", "... N={n} parallels ...; at most
//     1000000 are placed", "Gaussian grid La1={} is not one of the latitudes of N={}
//     (nearest is {})", "Gaussian grid of {} rows from row {} runs past the {}
//     latitudes of N={}"
Result<Grib2Coordinates> grib2_grid_coordinates(const Grib2Grid& grid);

// The evenly spaced latitude/longitude placement of templates 0 and 1 (the
// rotated grid before its rotation) for ni x nj = count points; arrays of
// count zeros when ni x nj differs from count.
Grib2Coordinates regular_lat_lon_coordinates(const Grib2Grid& grid, std::uint32_t ni, std::uint32_t nj,
                                             std::size_t count);

// Swaps row r with row ny - 1 - r (rows of nx values) for every r < ny / 2,
// in place; an array whose length is not nx x ny is left as it is.
void flip_rows(std::span<double> values, std::size_t nx, std::size_t ny);

// Section readers; each takes the section's bytes, octet 1 to n. A grid
// definition template number that names no template of Code Table 3.1 (nor
// one of NCEP's local 32768 and 32769) is refused with "Unsupported grid
// definition template: {n}".
Result<Grib2Grid> read_grid_section(Bytes section);
Result<Grib2Product> read_product_section(Bytes section);
Result<Grib2DataRepresentation> read_data_representation_section(Bytes section);

}  // namespace packel

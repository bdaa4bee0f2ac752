// Sections 3, 4 and 5: grid, product and data representation templates.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "octets.hpp"
#include "packel/grib2.hpp"
#include "failure.hpp"

namespace packel {
namespace {

using detail::Octets;

// A grid increment in the given units (divisor); a word of all ones marks it
// missing (reduced grids, or an increment the message does not give).
double grid_increment(const Octets& o, std::size_t at, double divisor, bool& missing) {
  const std::uint32_t raw = o.u32(at);
  missing = raw == 0xFFFFFFFFu;
  return raw / divisor;
}

// Regular and Gaussian latitude/longitude: angles in units of S / B degrees
// when the basic angle and its subdivisions are both given, else 1e-6.
void read_latlon_common(const Octets& o, Grib2Grid& g, bool gaussian) {
  std::uint32_t basic = o.u32(39);
  std::uint32_t subdivisions = o.u32(43);
  double u = 1e6;
  if (basic != 0 && subdivisions != 0) {
    u = static_cast<double>(subdivisions) / static_cast<double>(basic);
  }
  g.nx = o.u32(31);
  g.ny = o.u32(35);
  g.lat1 = o.i32(47) / u;
  g.lon1 = o.i32(51) / u;
  if (!gaussian) g.resolution_flags = o.u8(55);
  g.lat2 = o.i32(56) / u;
  g.lon2 = o.i32(60) / u;
  g.dx = grid_increment(o, 64, u, g.dx_missing);
  if (gaussian) {
    g.gaussian_parallels = o.u32(68);
  } else {
    g.dy = grid_increment(o, 68, u, g.dy_missing);
  }
  g.scan_mode = o.u8(72);
}

// The optional list of numbers of points that follows a template of
// `template_octets` octets: points in each row when Ni is all ones (a
// quasi-regular grid of rows of varying length), in each column when Nj is.
// Its entries are octet 11 octets wide; an octet 11 of 0 means 2 octets for
// template 3.40, whose list older writers give without it. A list the section
// does not hold, or entries of another width, leave the list absent: the
// grid's point count is then unknown. Template 3.40 also takes an Ni of
// 0xFFFFFFFE for rows of varying length.
void read_point_list(const Octets& o, Grib2Grid& g, std::size_t template_octets) {
  const bool rows = g.nx == 0xFFFFFFFFu || (g.gdt == 40 && g.nx == 0xFFFFFFFEu);
  const bool columns = g.ny == 0xFFFFFFFFu;
  if (!rows && !columns) return;
  g.is_reduced = true;
  if (rows && columns) return;
  g.reduced_columns = columns;
  unsigned width = o.u8(11);
  if (width == 0 && g.gdt == 40) width = 2;
  if (width == 0 || width > 4) return;
  const std::uint64_t entries = rows ? g.ny : g.nx;
  if (std::uint64_t{o.size()} < template_octets + width * entries) return;
  std::vector<std::uint32_t> list(static_cast<std::size_t>(entries));
  for (std::size_t r = 0; r < list.size(); ++r) {
    list[r] = static_cast<std::uint32_t>(o.be(template_octets + 1 + width * r, width));
  }
  g.points_per_row = std::move(list);
}

// The numbers of WMO Code Table 3.1 that name a grid definition template,
// and the two local templates of NCEP (32768, 32769: the rotated
// latitude/longitude grids of its Arakawa E and B staggered models), which
// ecCodes reads too. Every other number is reserved, local to a centre, or
// "missing" (65535): it names no layout, so nothing of the section can be
// read as a grid.
bool names_grid_template(std::uint16_t gdt) {
  static constexpr std::uint16_t kTemplates[] = {
      0,  1,  2,  3,  4,  5,  10,  12,  13,  20,  23,  30,  31,  33,  40,   41,   42,   43,    50,   51,
      52, 53, 61, 62, 63, 90, 100, 101, 110, 120, 130, 140, 150, 204, 1000, 1100, 1200, 32768, 32769};
  return std::find(std::begin(kTemplates), std::end(kTemplates), gdt) != std::end(kTemplates);
}

}  // namespace

Result<Grib2Grid> read_grid_section(Bytes section) {
  Octets o{section};
  const std::size_t n = section.size();
  if (n < 14) return std::unexpected(parse_fail("Section 3 too short"));
  Grib2Grid g;
  g.number_of_points = o.u32(7);
  g.gdt = o.u16(13);
  if (n > 14) g.shape_of_earth = o.u8(15);
  if (n > 19) {
    g.radius_scale_factor = o.u8(16);
    g.radius_scaled_value = o.u32(17);
  }
  switch (g.gdt) {
    case 0:
    case 1:
      if (n < 72) return std::unexpected(parse_fail("Section 3 template 0 too short"));
      read_latlon_common(o, g, false);
      if (g.gdt == 1) {
        if (n < 84) return std::unexpected(parse_fail("Section 3 template 1 (Rotated Lat/Lon) too short"));
        g.south_pole_lat = o.i32(73) / 1e6;
        g.south_pole_lon = o.i32(77) / 1e6;
        g.rotation_angle = o.f32(81);
      }
      read_point_list(o, g, g.gdt == 1 ? 84 : 72);
      break;
    case 10:
      if (n < 72) return std::unexpected(parse_fail("Section 3 template 10 (Mercator) too short"));
      g.nx = o.u32(31);
      g.ny = o.u32(35);
      g.lat1 = o.i32(39) / 1e6;
      g.lon1 = o.i32(43) / 1e6;
      g.lad = o.i32(48) / 1e6;
      g.lat2 = o.i32(52) / 1e6;
      g.lon2 = o.i32(56) / 1e6;
      g.scan_mode = o.u8(60);
      g.dx = grid_increment(o, 65, 1000.0, g.dx_missing);
      g.dy = grid_increment(o, 69, 1000.0, g.dy_missing);
      break;
    case 20:
      if (n < 65) return std::unexpected(parse_fail("Section 3 template 20 (Polar Stereographic) too short"));
      g.nx = o.u32(31);
      g.ny = o.u32(35);
      g.lat1 = o.i32(39) / 1e6;
      g.lon1 = o.i32(43) / 1e6;
      g.lad = o.i32(48) / 1e6;
      g.lov = o.i32(52) / 1e6;
      g.dx = grid_increment(o, 56, 1000.0, g.dx_missing);
      g.dy = grid_increment(o, 60, 1000.0, g.dy_missing);
      g.projection_centre = o.u8(64);
      g.scan_mode = o.u8(65);
      break;
    case 30:
      if (n < 81) return std::unexpected(parse_fail("Section 3 template 30 too short"));
      g.nx = o.u32(31);
      g.ny = o.u32(35);
      g.lat1 = o.i32(39) / 1e6;
      g.lon1 = o.i32(43) / 1e6;
      g.resolution_flags = o.u8(47);
      g.lad = o.i32(48) / 1e6;
      g.lov = o.i32(52) / 1e6;
      g.dx = grid_increment(o, 56, 1000.0, g.dx_missing);
      g.dy = grid_increment(o, 60, 1000.0, g.dy_missing);
      g.projection_centre = o.u8(64);
      g.scan_mode = o.u8(65);
      g.latin1 = o.i32(66) / 1e6;
      g.latin2 = o.i32(70) / 1e6;
      g.south_pole_lat = o.i32(74) / 1e6;
      g.south_pole_lon = o.i32(78) / 1e6;
      break;
    case 40: {
      if (n < 72) return std::unexpected(parse_fail("Section 3 template 40 (Gaussian) too short"));
      read_latlon_common(o, g, true);
      if (g.gaussian_parallels != 0) {
        g.dy = 90.0 / g.gaussian_parallels;
      } else if (g.ny >= 2) {
        g.dy = std::fabs(g.lat2 - g.lat1) / (static_cast<double>(g.ny) - 1);
      }
      read_point_list(o, g, 72);
      break;
    }
    case 90:
      if (n < 72) return std::unexpected(parse_fail("Section 3 template 90 (Space View) too short"));
      g.nx = o.u32(31);
      g.ny = o.u32(35);
      g.sub_satellite_lat = o.i32(39) / 1e6;
      g.sub_satellite_lon = o.i32(43) / 1e6;
      g.dx = grid_increment(o, 48, 1.0, g.dx_missing);
      g.dy = grid_increment(o, 52, 1.0, g.dy_missing);
      g.xp = o.u32(56) / 1000.0;
      g.yp = o.u32(60) / 1000.0;
      g.scan_mode = o.u8(64);
      g.camera_height = (o.u32(69) / 1e6 - 1) * 6371229.0;
      break;
    case 50:
    case 51:
    case 52:
    case 53:
      if (n >= 26) {
        g.has_spectral_truncation = true;
        g.spectral_j = o.u32(15);
        g.spectral_k = o.u32(19);
        g.spectral_m = o.u32(23);
      }
      break;
    case 101:
      // The general unstructured grid carries no rows or columns: its points
      // form one row of number_of_points cells.
      g.nx = g.number_of_points;
      g.ny = 1;
      break;
    default:
      if (!names_grid_template(g.gdt)) return std::unexpected(GribError::unsupported(g.gdt, "grid definition"));
      if (n >= 38) {
        g.nx = o.u32(31);
        g.ny = o.u32(35);
      }
      break;
  }
  return g;
}

namespace {

// A fixed surface from scale factor F and scaled value V.
void surface_value(std::uint8_t f, std::uint32_t v, double& value, bool& missing) {
  if (f == 0xFF && v == 0xFFFFFFFFu) {
    value = 0;
    missing = true;
    return;
  }
  if ((f & 0x80) == 0) {
    value = static_cast<double>(v) / std::pow(10.0, f);
  } else {
    value = static_cast<double>(v) * std::pow(10.0, static_cast<int>(f) - 128);
  }
}

std::optional<double> limit(std::uint8_t f, std::uint32_t v) {
  if (f == 0xFF || v == 0xFFFFFFFFu) return std::nullopt;
  return static_cast<double>(v) * std::pow(10.0, -sign_magnitude8(f));
}

std::optional<DateTime> date_time_at(const Octets& o, std::size_t s) {
  DateTime d{o.u16(s), o.u8(s + 2), o.u8(s + 3), o.u8(s + 4), o.u8(s + 5), o.u8(s + 6)};
  if (!is_valid_date(d.year, d.month, d.day) || d.hour >= 24 || d.minute >= 60 || d.second >= 60) {
    return std::nullopt;
  }
  return d;
}

void read_statistical(const Octets& o, std::size_t s, Grib2Product& p) {
  const std::size_t n = o.size();
  if (n >= s + 6) p.interval_end = date_time_at(o, s);
  if (n >= s + 23) {
    p.statistical_process = o.u8(s + 12);
    p.interval_time_unit = o.u8(s + 14);
    p.interval_length = o.u32(s + 15);
  }
}

// Probability block starting at octet s (all 13 octets present or none
// read).
void read_probability(const Octets& o, std::size_t s, Grib2Product& p) {
  if (o.size() < s + 12) return;
  p.probability_number = o.u8(s);
  p.probability_count = o.u8(s + 1);
  p.probability_type = o.u8(s + 2);
  p.lower_limit = limit(o.u8(s + 3), o.u32(s + 4));
  p.upper_limit = limit(o.u8(s + 8), o.u32(s + 9));
}

// Where the fields of a product definition template lie: the octet each one
// starts at, 0 where the template has no such field. Every template starts
// with the parameter category and number at octets 10 and 11; the other
// blocks move with what a template puts before them (chemical constituents,
// aerosol sizes, optical wavelengths, satellite bands and so on), so each
// template is listed with its own octets. Surfaces: type at S, scale factor
// S + 1, scaled value S + 2 to S + 5, the second surface at S + 6. Time: the
// unit at T, the forecast time T + 1 to T + 4. Probability: number P, count
// P + 1, type P + 2, limits P + 3 and P + 8. Statistical block: see
// read_statistical. The octets are those of ecCodes' template definitions
// (satellite templates with no band).
struct ProductLayout {
  std::uint16_t pdt;
  std::uint8_t generating_process;
  std::uint8_t background_process;
  std::uint8_t process_id;
  std::uint8_t time_unit;
  std::uint8_t forecast_time;
  std::uint8_t surfaces;
  std::uint8_t ensemble_type;
  std::uint8_t member;
  std::uint8_t ensemble_size;
  std::uint8_t derived_forecast;
  std::uint8_t percentile;
  std::uint8_t probability;
  std::uint8_t statistics;
  // Octet of the number of contributing spectral bands NB when fields follow
  // the band list (11 octets a band): octets past it move by 11 x NB.
  std::uint8_t bands;
};

constexpr ProductLayout kProductLayouts[] = {
    {0, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 0, 0},      {1, 12, 13, 14, 18, 19, 23, 35, 36, 37, 0, 0, 0, 0, 0},
    {2, 12, 13, 14, 18, 19, 23, 0, 0, 36, 35, 0, 0, 0, 0},    {3, 12, 13, 14, 18, 19, 23, 0, 0, 36, 35, 0, 0, 0, 0},
    {4, 12, 13, 14, 18, 19, 23, 0, 0, 36, 35, 0, 0, 0, 0},    {5, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 35, 0, 0},
    {6, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 35, 0, 0, 0},     {7, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 0, 0},
    {8, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 35, 0},     {9, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 35, 48, 0},
    {10, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 35, 0, 36, 0},   {11, 12, 13, 14, 18, 19, 23, 35, 36, 37, 0, 0, 0, 38, 0},
    {12, 12, 13, 14, 18, 19, 23, 0, 0, 36, 35, 0, 0, 37, 0},  {13, 12, 13, 14, 18, 19, 23, 0, 0, 36, 35, 0, 0, 69, 0},
    {14, 12, 13, 14, 18, 19, 23, 0, 0, 36, 35, 0, 0, 65, 0},  {15, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 0, 0},
    {20, 12, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},         {30, 12, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {31, 12, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},         {32, 12, 13, 14, 18, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {33, 12, 13, 14, 18, 19, 0, 24, 25, 26, 0, 0, 0, 0, 23},  {34, 12, 13, 14, 18, 19, 0, 24, 25, 26, 0, 0, 0, 27, 23},
    {35, 12, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},         {40, 14, 15, 16, 20, 21, 25, 0, 0, 0, 0, 0, 0, 0, 0},
    {41, 14, 15, 16, 20, 21, 25, 37, 38, 39, 0, 0, 0, 0, 0},  {42, 14, 15, 16, 20, 21, 25, 0, 0, 0, 0, 0, 0, 37, 0},
    {43, 14, 15, 16, 20, 21, 25, 37, 38, 39, 0, 0, 0, 40, 0}, {44, 25, 26, 27, 31, 32, 34, 0, 0, 0, 0, 0, 0, 0, 0},
    {45, 25, 26, 27, 31, 32, 36, 48, 49, 50, 0, 0, 0, 0, 0},  {46, 25, 26, 27, 31, 32, 36, 0, 0, 0, 0, 0, 0, 48, 0},
    {47, 25, 26, 27, 31, 32, 36, 48, 49, 50, 0, 0, 0, 51, 0}, {48, 36, 37, 38, 42, 43, 47, 0, 0, 0, 0, 0, 0, 0, 0},
    {49, 36, 37, 38, 42, 43, 47, 59, 60, 61, 0, 0, 0, 0, 0},  {51, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 0, 0},
    {53, 18, 19, 20, 24, 25, 29, 0, 0, 0, 0, 0, 0, 0, 0},     {54, 18, 19, 20, 24, 25, 29, 41, 42, 43, 0, 0, 0, 0, 0},
    {55, 18, 19, 20, 24, 25, 29, 0, 0, 0, 0, 0, 0, 0, 0},     {56, 18, 19, 20, 24, 25, 29, 0, 41, 42, 0, 0, 0, 0, 0},
    {57, 21, 22, 23, 27, 28, 32, 0, 0, 0, 0, 0, 0, 0, 0},     {58, 21, 22, 23, 27, 28, 32, 44, 45, 46, 0, 0, 0, 0, 0},
    {59, 18, 19, 20, 24, 25, 29, 41, 42, 43, 0, 0, 0, 0, 0},  {60, 12, 13, 14, 18, 19, 23, 35, 36, 37, 0, 0, 0, 0, 0},
    {61, 12, 13, 14, 18, 19, 23, 35, 36, 37, 0, 0, 0, 45, 0}, {67, 21, 22, 23, 27, 28, 32, 0, 0, 0, 0, 0, 0, 44, 0},
    {68, 21, 22, 23, 27, 28, 32, 44, 45, 46, 0, 0, 0, 47, 0}, {70, 17, 18, 19, 23, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0},
    {71, 17, 18, 19, 23, 24, 28, 40, 41, 42, 0, 0, 0, 0, 0},  {72, 17, 18, 19, 23, 24, 28, 0, 0, 0, 0, 0, 0, 40, 0},
    {73, 17, 18, 19, 23, 24, 28, 40, 41, 42, 0, 0, 0, 43, 0}, {76, 15, 16, 17, 21, 22, 26, 0, 0, 0, 0, 0, 0, 0, 0},
    {77, 15, 16, 17, 21, 22, 26, 38, 39, 40, 0, 0, 0, 0, 0},  {78, 15, 16, 17, 21, 22, 26, 0, 0, 0, 0, 0, 0, 38, 0},
    {79, 15, 16, 17, 21, 22, 26, 38, 39, 40, 0, 0, 0, 41, 0}, {80, 37, 38, 39, 43, 44, 48, 0, 0, 0, 0, 0, 0, 0, 0},
    {81, 37, 38, 39, 43, 44, 48, 60, 61, 62, 0, 0, 0, 0, 0},  {82, 26, 27, 28, 32, 33, 37, 0, 0, 0, 0, 0, 0, 49, 0},
    {83, 26, 27, 28, 32, 33, 37, 49, 50, 51, 0, 0, 0, 52, 0}, {84, 26, 27, 28, 32, 33, 37, 49, 50, 51, 0, 0, 0, 52, 0},
    {85, 25, 26, 27, 31, 32, 36, 48, 49, 50, 0, 0, 0, 51, 0}, {86, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 0, 0},
    {87, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 39, 0},    {88, 12, 13, 14, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0},
    {91, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 36, 0},    {92, 12, 13, 14, 0, 0, 15, 27, 28, 29, 0, 0, 0, 0, 0},
    {93, 17, 18, 19, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0},       {94, 17, 18, 19, 0, 0, 20, 32, 33, 34, 0, 0, 0, 0, 0},
    {95, 12, 13, 14, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0},       {96, 12, 13, 14, 0, 0, 15, 27, 28, 29, 0, 0, 0, 0, 0},
    {97, 17, 18, 19, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0},       {98, 17, 18, 19, 0, 0, 20, 32, 33, 34, 0, 0, 0, 0, 0},
    {254, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          {311, 12, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1000, 12, 13, 14, 18, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},    {1001, 12, 13, 14, 18, 19, 0, 0, 0, 0, 0, 0, 0, 23, 0},
    {1002, 12, 13, 14, 18, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0},    {1100, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 0, 0},
    {1101, 12, 13, 14, 18, 19, 23, 0, 0, 0, 0, 0, 0, 35, 0},
};

const ProductLayout* product_layout(std::uint16_t pdt) {
  for (const auto& l : kProductLayouts) {
    if (l.pdt == pdt) return &l;
  }
  return nullptr;
}

// Whether a template keeps its common fields where template 4.0 has them
// (the generating processes at 12 to 14, the time at 18 and 19, the surfaces
// from 23): every template this table does not list, and those it lists
// with these octets.
bool common_fields_at_fixed_octets(const ProductLayout* l) {
  return l == nullptr || (l->generating_process == 12 && l->background_process == 13 && l->process_id == 14 &&
                          l->time_unit == 18 && l->forecast_time == 19 && l->surfaces == 23);
}

// The octet of a field of the layout, moved past the band list of a
// satellite template.
std::size_t band_shifted(const ProductLayout& l, const Octets& o, std::uint8_t octet) {
  if (octet == 0) return 0;
  const std::size_t band_shift = l.bands != 0 ? std::size_t{11} * o.u8(l.bands) : 0;
  return l.bands != 0 && octet > l.bands ? octet + band_shift : octet;
}

// A field is read only when the section holds all of its octets.
bool holds(std::size_t n, std::size_t first, std::size_t width) { return first != 0 && first + width - 1 <= n; }

// The common fields of a template that keeps them at octets of its own.
// Category and number open every template.
void read_common_fields_of(const ProductLayout& l, const Octets& o, std::size_t n, Grib2Product& p) {
  p.parameter_category = o.u8(10);
  p.parameter_number = o.u8(11);
  if (holds(n, l.generating_process, 1)) p.generating_process = o.u8(l.generating_process);
  if (holds(n, l.background_process, 1)) p.background_process = o.u8(l.background_process);
  if (holds(n, l.process_id, 1)) p.forecast_generating_process_id = o.u8(l.process_id);
  if (holds(n, l.time_unit, 1)) p.time_unit = o.u8(l.time_unit);
  // Four octets, except where the surfaces follow sooner (template 4.44
  // keeps a two-octet forecast time).
  const std::size_t time_width =
      l.surfaces > l.forecast_time && l.surfaces - l.forecast_time < 4 ? l.surfaces - l.forecast_time : 4;
  if (holds(n, l.forecast_time, time_width)) {
    p.forecast_time = static_cast<std::uint32_t>(o.be(l.forecast_time, static_cast<unsigned>(time_width)));
  }
  if (holds(n, l.surfaces, 6)) {
    p.level_type = o.u8(l.surfaces);
    surface_value(o.u8(l.surfaces + 1), o.u32(l.surfaces + 2), p.level_value, p.level_value_missing);
  }
  if (holds(n, l.surfaces, 12)) {
    p.second_level_type = o.u8(l.surfaces + 6);
    if (p.second_level_type != 255) {
      surface_value(o.u8(l.surfaces + 7), o.u32(l.surfaces + 8), p.second_level_value, p.second_level_value_missing);
    }
  }
}

// The blocks a template adds: ensemble, percentile, probability and the
// statistical block.
void read_template_blocks(const ProductLayout& l, const Octets& o, std::size_t n, Grib2Product& p) {
  const auto at = [&](std::uint8_t octet) { return band_shifted(l, o, octet); };
  // The ensemble octets form one block: read whole or not at all.
  const std::size_t ensemble_end =
      std::max({at(l.ensemble_type), at(l.member), at(l.ensemble_size), at(l.derived_forecast)});
  if (ensemble_end != 0 && ensemble_end <= n) {
    if (l.ensemble_type != 0) p.ensemble_type = o.u8(at(l.ensemble_type));
    if (l.member != 0) p.member = o.u8(at(l.member));
    if (l.ensemble_size != 0) p.ensemble_size = o.u8(at(l.ensemble_size));
    if (l.derived_forecast != 0) p.derived_forecast = o.u8(at(l.derived_forecast));
  }
  if (holds(n, l.percentile, 1)) p.percentile = o.u8(l.percentile);
  if (l.probability != 0) read_probability(o, l.probability, p);
  if (l.statistics != 0) read_statistical(o, at(l.statistics), p);
}

}  // namespace

Result<Grib2Product> read_product_section(Bytes section) {
  Octets o{section};
  const std::size_t n = section.size();
  if (n < 11) return std::unexpected(parse_fail("Section 4 too short"));
  Grib2Product p;
  p.pdt = o.u16(8);
  if (p.pdt == 0 && n <= 33) {
    return std::unexpected(parse_fail("Section 4 template 0 is truncated before the second fixed surface"));
  }
  const ProductLayout* layout = product_layout(p.pdt);
  if (common_fields_at_fixed_octets(layout)) {
    // Template 4.0's octets, for every template that keeps its common fields
    // there (4.50, 4.52 and any template not known here among them): read
    // when the section holds all of them, else left at 0.
    if (n >= 28) {
      p.parameter_category = o.u8(10);
      p.parameter_number = o.u8(11);
      p.generating_process = o.u8(12);
      p.background_process = o.u8(13);
      p.forecast_generating_process_id = o.u8(14);
      p.time_unit = o.u8(18);
      p.forecast_time = o.u32(19);
      p.level_type = o.u8(23);
      surface_value(o.u8(24), o.u32(25), p.level_value, p.level_value_missing);
    }
    if (n >= 34) {
      p.second_level_type = o.u8(29);
      if (p.second_level_type != 255) {
        surface_value(o.u8(30), o.u32(31), p.second_level_value, p.second_level_value_missing);
      }
    }
  } else {
    read_common_fields_of(*layout, o, n, p);
  }
  if (layout != nullptr) read_template_blocks(*layout, o, n, p);
  const std::uint16_t nv = o.u16(6);
  if (nv > 0) {
    if (p.pdt > 2) {
      return std::unexpected(parse_fail(fmt::format(
          "Section 4 declares {} coordinate values behind product definition template {}, whose fixed length is "
          "not modeled here; the coordinate tail cannot be located",
          nv, p.pdt)));
    }
    const std::size_t fixed = p.pdt == 0 ? 34 : (p.pdt == 1 ? 37 : 36);
    const std::size_t need = fixed + 4 * std::size_t{nv};
    if (n < need) {
      return std::unexpected(parse_fail(fmt::format(
          "Section 4 declares {} coordinate values but is {} bytes; template {} plus the coordinate tail needs {}", nv,
          n, p.pdt, need)));
    }
    p.coordinate_values.reserve(nv);
    const std::size_t start = n - 4 * std::size_t{nv};
    for (std::size_t i = 0; i < nv; ++i) p.coordinate_values.push_back(o.f32(start + 1 + 4 * i));
  }
  return p;
}

namespace {

std::expected<void, GribError> read_simple_header(const Octets& o, Grib2DataRepresentation& d) {
  if (o.size() < 21) return std::unexpected(parse_fail("Section 5 simple packing too short"));
  d.reference_value = o.f32(12);
  d.binary_scale = o.i16(16);
  d.decimal_scale = o.i16(18);
  d.bits_per_value = o.u8(20);
  d.original_field_type = o.u8(21);
  return {};
}

}  // namespace

Result<Grib2DataRepresentation> read_data_representation_section(Bytes section) {
  Octets o{section};
  const std::size_t n = section.size();
  if (n < 12) return std::unexpected(parse_fail("Section 5 too short"));
  Grib2DataRepresentation d;
  d.number_of_values = o.u32(6);
  d.drt = o.u16(10);
  switch (d.drt) {
    case 0:
    case 40:
    case 41:
    case 200:
      TESSOR_TRY(read_simple_header(o, d));
      break;
    case 50:
      TESSOR_TRY(read_simple_header(o, d));
      if (n >= 24) {
        d.has_spectral_real_part = true;
        d.spectral_real_part = o.f32(21);
      }
      break;
    case 51:
      TESSOR_TRY(read_simple_header(o, d));
      if (n >= 35) {
        d.has_spectral_subset = true;
        d.laplacian_scaling = o.i32(21);
        d.subset_js = o.u16(25);
        d.subset_ks = o.u16(27);
        d.subset_ms = o.u16(29);
        d.subset_size = o.u32(31);
        d.subset_precision = o.u8(35);
      }
      break;
    case 61:
      TESSOR_TRY(read_simple_header(o, d));
      if (n >= 24) d.preprocessing_parameter = o.f32(21);
      break;
    case 2:
    case 3:
      TESSOR_TRY(read_simple_header(o, d));
      if (n < 47) return std::unexpected(parse_fail("Section 5 complex packing too short"));
      d.group_splitting_method = o.u8(22);
      d.missing_value_management = o.u8(23);
      d.primary_missing_substitute = o.u32(24);
      d.secondary_missing_substitute = o.u32(28);
      d.number_of_groups = o.u32(32);
      d.group_width_reference = o.u8(36);
      d.group_width_bits = o.u8(37);
      d.group_length_reference = o.u32(38);
      d.group_length_increment = o.u8(42);
      d.last_group_length = o.u32(43);
      d.group_length_bits = o.u8(47);
      if (d.drt == 3) {
        if (n < 49) return std::unexpected(parse_fail("Section 5 complex+spatial too short"));
        d.spatial_difference_order = o.u8(48);
        d.extra_descriptor_octets = o.u8(49);
      }
      break;
    case 4: {
      const std::uint8_t code = o.u8(12);
      if (code == 1) {
        d.bits_per_value = 32;
      } else if (code == 2) {
        d.bits_per_value = 64;
      } else if (code == 3) {
        d.bits_per_value = 128;
      } else {
        return std::unexpected(parse_fail(fmt::format(
            "Section 5 template 4 declares precision code {}, which is not an IEEE width in Code Table 5.7", code)));
      }
      break;
    }
    case 42:
      TESSOR_TRY(read_simple_header(o, d));
      if (n < 25) return std::unexpected(parse_fail("Section 5 CCSDS packing too short"));
      d.ccsds_flags = o.u8(22);
      d.ccsds_block_size = o.u8(23);
      d.ccsds_reference_sample_interval = o.u16(24);
      break;
    default:
      if (n >= 20) {
        TESSOR_TRY(read_simple_header(o, d));
      }
      break;
  }
  return d;
}

}  // namespace packel

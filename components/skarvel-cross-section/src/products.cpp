/*
 * Maps user text and metadata to section products and palettes, and supplies each product's
 * default style. Text is first reduced to a key by normalize_section_key and then looked up in one
 * of two constant tables, where the row index itself is the resulting id. Products and palettes
 * are numbered separately, and a product row names its palette by number. Unknown text gives
 * kNoProduct or kNoPalette, and the product lookups answer the former with an empty result.
 */
#include "skarvel_cross_section/products.hpp"

#include <array>
#include <initializer_list>

#include "base/text/utf8.hpp"

namespace skarvel::section {
namespace {

// One product's lookup names and drawing defaults. Rows are filled by position, so a new or moved
// field means changing every row of the table.
struct ProductRow {
  // Spellings must already be in the form that normalize_section_key produces, lower case with
  // underscores, or they can never match.
  std::initializer_list<std::string_view> keys;
  std::string_view title;
  std::string_view short_title;
  std::string_view unit;
  // Index into palette_names and the tables in palettes.cpp, not the row number of the product.
  SectionPalette palette;
  // When false, lo and hi are placeholders and section_product_style does not pass them on. The
  // smoke row is the one that uses this.
  bool has_range;
  float lo, hi;
  // Levels to mark on the scale. They need not reach the ends of the range: wind runs from 0 to
  // 100 but its last tick is 90.
  std::initializer_list<float> ticks;
  std::initializer_list<float> isotherms;
  bool has_zero;
};

// A row's position is its SectionProduct value, so inserting or reordering rows renumbers the
// products after it. The table is static, built on the first call, and the lists inside its rows
// live as long as it does.
const std::array<ProductRow, 20>& product_table() {
  static const std::array<ProductRow, 20> table{{
      {{"temp", "temperature"},
       "Temperature (C)",
       "TEMP",
       "C",
       0,
       true,
       -66,
       54,
       {-60, -40, -20, 0, 20, 40},
       {-30, -20, -10, 0, 10},
       true},
      {{"wind", "wind_speed"},
       "Wind Speed (kt)",
       "WIND",
       "kt",
       4,
       true,
       0,
       100,
       {0, 10, 20, 30, 40, 50, 70, 90},
       {},
       false},
      {{"theta_e"}, "Theta-E (K)", "THETA-E", "K", 6, true, 280, 360, {280, 300, 320, 340, 360}, {}, false},
      {{"rh", "relative_humidity"},
       "Relative Humidity (%)",
       "RH",
       "%",
       5,
       true,
       0,
       100,
       {0, 20, 40, 60, 80, 100},
       {},
       false},
      {{"q", "specific_humidity"},
       "Specific Humidity (g/kg)",
       "Q",
       "g/kg",
       7,
       true,
       0,
       20,
       {0, 5, 10, 15, 20},
       {},
       false},
      {{"omega", "vertical_velocity"},
       "Omega (hPa/hr)",
       "OMEGA",
       "hPa/hr",
       8,
       true,
       -20,
       20,
       {-20, -15, -10, -5, 0, 5, 10, 15, 20},
       {},
       false},
      {{"vorticity"},
       "Vorticity (1e-5 s^-1)",
       "VORT",
       "1e-5 s^-1",
       16,
       true,
       -30,
       30,
       {-30, -20, -10, 0, 10, 20, 30},
       {},
       false},
      {{"shear", "wind_shear"},
       "Shear (1e-3 s^-1)",
       "SHEAR",
       "1e-3 s^-1",
       9,
       true,
       0,
       10,
       {0, 2, 4, 6, 8, 10},
       {},
       false},
      {{"lapse_rate"}, "Lapse Rate (C/km)", "LAPSE RATE", "C/km", 13, true, 0, 12, {0, 2, 4, 6, 8, 10, 12}, {}, false},
      {{"cloud", "cloud_water"},
       "Cloud Water (g/kg)",
       "CLOUD WATER",
       "g/kg",
       10,
       true,
       0,
       0.5f,
       {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
       {},
       false},
      {{"cloud_total", "total_condensate"},
       "Total Condensate (g/kg)",
       "CONDENSATE",
       "g/kg",
       12,
       true,
       0,
       1,
       {0, 0.2f, 0.4f, 0.6f, 0.8f, 1},
       {},
       false},
      {{"wetbulb", "wet_bulb"},
       "Wet-Bulb Temp (C)",
       "WET BULB",
       "C",
       14,
       true,
       -40,
       30,
       {-40, -30, -20, -10, 0, 10, 20, 30},
       {-20, -10, 0},
       true},
      {{"icing"}, "Icing (SLW g/kg)", "ICING", "g/kg", 15, true, 0, 0.3f, {0, 0.1f, 0.2f, 0.3f}, {}, false},
      {{"frontogenesis"},
       "Frontogenesis (K/100km/3hr)",
       "FRONTO",
       "K/100km/3hr",
       18,
       true,
       -2,
       2,
       {-2, -1, 0, 1, 2},
       {},
       false},
      {{"smoke"}, "PM2.5 (ug/m^3)", "SMOKE", "ug/m^3", 17, false, 0, 0, {}, {}, false},
      {{"vpd", "vapor_pressure_deficit"}, "VPD (hPa)", "VPD", "hPa", 19, true, 0, 10, {0, 2, 4, 6, 8, 10}, {}, false},
      {{"dewpoint_dep", "dewpoint_depression"},
       "Dewpoint Depression (C)",
       "DPD",
       "C",
       20,
       true,
       0,
       40,
       {0, 8, 16, 24, 32, 40},
       {},
       false},
      {{"moisture_transport"},
       "Moisture Transport (g*m/kg/s)",
       "MOISTURE XPORT",
       "g*m/kg/s",
       21,
       true,
       0,
       200,
       {0, 50, 100, 150, 200},
       {},
       false},
      {{"pv", "potential_vorticity"},
       "Potential Vorticity (PVU)",
       "PV",
       "PVU",
       22,
       true,
       -2,
       10,
       {-2, 0, 2, 4, 6, 8, 10},
       {},
       false},
      {{"fire_wx", "fire_weather"},
       "Relative Humidity (%)",
       "FIRE WX",
       "RH% + wind",
       23,
       true,
       0,
       100,
       {0, 20, 40, 60, 80, 100},
       {},
       false},
  }};
  return table;
}

// A row's position is the palette id, so it must stay in step with value_palette for 0 to 3 and
// with the switch in fraction_palette for the rest. Ids 1, 2, 3 and 11 are no product's default
// and are reached here by name.
const std::array<std::initializer_list<std::string_view>, 24>& palette_names() {
  static const std::array<std::initializer_list<std::string_view>, 24> names{{
      {"temp", "temperature", "standard", "temp_standard", "temperature_standard"},
      {"white_zero", "temp_white_zero", "temperature_white_zero"},
      {"nws_ndfd", "temp_nws_ndfd", "temperature_nws_ndfd"},
      {"green_purple", "temp_green_purple", "temperature_green_purple"},
      {"wind", "wind_speed"},
      {"rh", "relative_humidity"},
      {"theta_e"},
      {"q", "specific_humidity"},
      {"omega", "vertical_velocity"},
      {"shear", "wind_shear"},
      {"cloud", "cloud_water"},
      {"ice", "cloud_ice"},
      {"cloud_total", "total_condensate"},
      {"lapse_rate"},
      {"wetbulb", "wet_bulb"},
      {"icing"},
      {"vorticity"},
      {"smoke"},
      {"frontogenesis"},
      {"vpd", "vapor_pressure_deficit"},
      {"dewpoint_dep", "dewpoint_depression"},
      {"moisture_transport"},
      {"pv", "potential_vorticity"},
      {"fire_wx", "fire_weather"},
  }};
  return names;
}

}  // namespace

// Trims the ends, lowers ASCII letters and turns hyphens and spaces into underscores, so " Theta-E
// " becomes "theta_e". Each character is replaced on its own: two spaces inside a name give two
// underscores and no longer match a key.
std::string normalize_section_key(std::string_view text) {
  std::string out(base::utf8::trim(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-' || c == ' ') c = '_';
  }
  return out;
}

// Compares the key with every spelling in turn, and the first match wins, so a spelling repeated
// in a later row would have no effect. "Relative Humidity" becomes "relative_humidity" and returns
// 3, the index of its row, although that row's palette is 5.
SectionProduct parse_section_product(std::string_view text) {
  const std::string key = normalize_section_key(text);
  const auto& table = product_table();
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::string_view k : table[i].keys)
      if (k == key) return static_cast<SectionProduct>(i);
  return kNoProduct;
}

// Copies the row into a style that owns its strings and vectors, so a caller can change it without
// touching the table.
SectionProductStyle section_product_style(SectionProduct product) {
  SectionProductStyle s;
  // An unknown product returns the default style. The check also guards the index below, so
  // kNoProduct must not be larger than the number of rows.
  if (product >= kNoProduct) return s;
  const ProductRow& row = product_table()[product];
  s.tick_levels.assign(row.ticks.begin(), row.ticks.end());
  s.isotherm_levels.assign(row.isotherms.begin(), row.isotherms.end());
  s.title = std::string(row.title);
  // Set for temperature and wet-bulb only; for other products the field keeps its default.
  if (row.has_zero) s.zero_line = 0.0f;
  // Without a range the field keeps its default, so a caller must be ready to find the scale for
  // smoke elsewhere.
  if (row.has_range) s.value_range = std::pair{row.lo, row.hi};
  s.product = product;
  s.palette = row.palette;
  return s;
}

// Works like parse_section_product but on palette names. Some words exist in both tables with
// different ids: "rh" is product 3 and palette 5.
SectionPalette parse_section_palette(std::string_view text) {
  const std::string key = normalize_section_key(text);
  const auto& names = palette_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::string_view k : names[i])
      if (k == key) return static_cast<SectionPalette>(i);
  return kNoPalette;
}

// Accepts a null map, which counts as having no attributes.
SectionPalette palette_from_metadata(const std::map<std::string, std::string>* attributes) {
  if (attributes == nullptr) return kNoPalette;
  // "palette" takes priority whenever it is present. If its text is unknown the result is
  // kNoPalette, and "palette_name" is not tried.
  if (auto it = attributes->find("palette"); it != attributes->end()) return parse_section_palette(it->second);
  if (auto it = attributes->find("palette_name"); it != attributes->end()) return parse_section_palette(it->second);
  return kNoPalette;
}

// The view points at a string literal, so it stays valid for the whole run. An unknown product
// gives an empty view.
std::string_view section_product_short_title(SectionProduct product) {
  return product < kNoProduct ? product_table()[product].short_title : std::string_view{};
}

// Display text, not a unit for conversion: the fire weather row holds "RH% + wind".
std::string_view section_product_unit(SectionProduct product) {
  return product < kNoProduct ? product_table()[product].unit : std::string_view{};
}

}  // namespace skarvel::section

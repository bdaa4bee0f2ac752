/*
 * Turns unit texts into conversion factors for soil water held per layer, and turns layer amounts
 * into volume fractions by dividing by layer thickness. Each unit text is first reduced by
 * units_key, so "kg m^-2" and "KG M**-2" both become "kgm-2" and meet the same literal. A factor
 * converts to metres; an unmatched text gives nullopt, or an error text where a Source is
 * classified. The factor then goes with the thicknesses in metres to divide_by_layer_thickness,
 * which changes the values in place.
 */
#include "sk_netcdf/water_layer.hpp"

#include <clocale>
#include <cmath>
#include <cwctype>
#include <locale.h>

#include "base/text/utf8.hpp"
#include "sk_netcdf/text.hpp"

namespace sk_netcdf {

namespace {

// Lower-cases s and drops "()*^" and either every Unicode space or only
// U+0020. Bytes that start no valid sequence are kept as they are.
std::string units_key(std::string_view s, bool all_spaces) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp = b0;
    std::size_t n = 1;
    if (b0 >= 0x80) {
      n = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
      // The length test has to come before the loop below, which reads s[i + k] up to n - 1 bytes
      // ahead.
      bool ok = n != 0 && i + n <= s.size();
      if (ok) {
        cp = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k) {
          const auto b = static_cast<unsigned char>(s[i + k]);
          if ((b & 0xC0) != 0x80) ok = false;
          cp = (cp << 6) | (b & 0x3F);
        }
      }
      if (!ok) {
        // Only one byte is passed over, so the byte after a broken lead is examined afresh: 0xC3
        // followed by "M" keeps 0xC3 and still lower-cases the "M".
        out += s[i];
        ++i;
        continue;
      }
    }
    i += n;
    if (cp == '(' || cp == ')' || cp == '*' || cp == '^') continue;
    if (all_spaces ? is_unicode_space(cp) : cp == 0x20) continue;
    base::utf8::append(out, base::utf8::lower(cp));
  }
  return out;
}

}  // namespace

std::string normalize_layer_units(std::string_view units) { return units_key(units, true); }

std::optional<double> layer_water_factor(std::string_view units) {
  const std::string key = normalize_layer_units(units);
  if (key == "m") return 1.0;
  if (key == "mm") return 0.001;
  // Mass per area divided by density is a depth in metres.
  if (key == "kgm-2" || key == "kg/m2") return 1.0 / kWaterDensityKgM3;
  return std::nullopt;
}

std::optional<double> layer_thickness_factor(std::string_view units) {
  const std::string key = normalize_layer_units(units);
  for (auto k : {"m", "meter", "metre", "meters", "metres"})
    if (key == k) return 1.0;
  for (auto k : {"cm", "centimeter", "centimetre", "centimeters", "centimetres"})
    if (key == k) return 0.01;
  for (auto k : {"mm", "millimeter", "millimetre", "millimeters", "millimetres"})
    if (key == k) return 0.001;
  return std::nullopt;
}

std::expected<WaterQuantity, std::string> classify_layer_water_quantity(const Source& s) {
  // Only U+0020 is dropped here, so "m" followed by a tab stays unmatched and is refused, while
  // normalize_layer_units drops every Unicode space.
  const std::string key = units_key(s.source_units, false);
  const std::string& q = s.source_quantity;
  // A volume fraction carries no factor; the other accepted pairs return one to metres. Quantity
  // and units must agree: "mm" with layer_water_mass is an error.
  if (q == "volume_fraction" && (key == "1" || key == "m3m-3" || key == "m3/m3")) return VolumeFraction{};
  if (q == "equivalent_water_depth" && key == "m") return 1.0;
  if (q == "equivalent_water_depth" && key == "mm") return 0.001;
  if (q == "layer_water_mass" && (key == "kgm-2" || key == "kg/m2")) return 1.0 / kWaterDensityKgM3;
  return std::unexpected(s.source_variable + ": quantity " + s.source_quantity + " and units " +
                         quote_text(s.source_units) + " do not identify a supported layer water quantity");
}

// Each layer covers stride consecutive values and the layers repeat: with stride 2 and 3 layers, j
// = 0..5 use layers 0,0,1,1,2,2 and j = 6 starts again at layer 0. On false, the values before the
// failing one are already converted.
bool divide_by_layer_thickness(std::span<double> values, double water_factor, std::span<const double> thickness_m,
                               std::size_t stride) {
  const std::size_t layers = thickness_m.size();
  // Without layers the modulo below would divide by zero, so only an empty span succeeds.
  if (layers == 0) return values.empty();
  if (stride == 0) stride = 1;
  for (std::size_t j = 0; j < values.size(); ++j) {
    double& v = values[j];
    // NaN and infinity pass through untouched, so a non-finite result below can only come from the
    // conversion, such as a zero thickness or an overflow.
    if (!std::isfinite(v)) continue;
    v = v * water_factor / thickness_m[(j / stride) % layers];
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace sk_netcdf

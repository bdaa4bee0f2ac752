// Parameter names for reports, by discipline, category and number.
#include "packel/names.hpp"

#include <algorithm>
#include <array>

namespace packel {
namespace {

// One table entry: the three code numbers that identify a parameter and the text reported for it.
// The rows are filled by position, so swapping two code numbers still compiles and may only show
// up as a broken sort order or a wrong name.
struct Row {
  // Eight bits per code bound the values to 0 to 255; a larger constant in the table is a
  // narrowing conversion in a braced initializer and does not compile.
  std::uint8_t discipline, category, number;
  // A view of a string literal, which lives as long as the program, so the lookup can hand it out
  // without copying. Names are not unique: "Snow Phase Change Heat Flux" stands at both 0, 0, 16
  // and 0, 0, 192, so a name cannot be turned back into its codes.
  std::string_view name;
};

// Sorted by (discipline, category, number).
constexpr Row kRows[] = {
    {0, 0, 0, "Temperature"},
    {0, 0, 1, "Virtual Temperature"},
    {0, 0, 2, "Potential Temperature"},
    {0, 0, 3, "Pseudo-Adiabatic Potential Temperature"},
    {0, 0, 4, "Maximum Temperature"},
    {0, 0, 5, "Minimum Temperature"},
    {0, 0, 6, "Dewpoint Temperature"},
    {0, 0, 7, "Dewpoint Depression"},
    {0, 0, 8, "Lapse Rate"},
    {0, 0, 9, "Temperature Anomaly"},
    {0, 0, 10, "Latent Heat Net Flux"},
    {0, 0, 11, "Sensible Heat Net Flux"},
    {0, 0, 12, "Heat Index"},
    {0, 0, 13, "Wind Chill Factor"},
    {0, 0, 14, "Minimum Dewpoint Depression"},
    {0, 0, 15, "Virtual Potential Temperature"},
    {0, 0, 16, "Snow Phase Change Heat Flux"},
    {0, 0, 17, "Skin Temperature"},
    {0, 0, 18, "Snow Temperature (top of snow)"},
    {0, 0, 19, "Turbulent Transfer Coefficient for Heat"},
    {0, 0, 20, "Turbulent Diffusion Coefficient for Heat"},
    {0, 0, 21, "Apparent Temperature"},
    {0, 0, 22, "Temperature Tendency due to Short-Wave Radiation"},
    {0, 0, 23, "Temperature Tendency due to Long-Wave Radiation"},
    {0, 0, 24, "Temperature Tendency due to Short-Wave Radiation, Clear Sky"},
    {0, 0, 25, "Temperature Tendency due to Long-Wave Radiation, Clear Sky"},
    {0, 0, 26, "Temperature Tendency due to Parameterizations"},
    {0, 0, 27, "Wet Bulb Temperature"},
    {0, 0, 28, "Unbalanced Component of Temperature"},
    {0, 0, 29, "Temperature Advection"},
    {0, 0, 30, "Latent Heat Net Flux Due to Evaporation"},
    {0, 0, 31, "Latent Heat Net Flux Due to Sublimation"},
    {0, 0, 32, "Wet-Bulb Potential Temperature"},
    {0, 0, 192, "Snow Phase Change Heat Flux"},
    {0, 0, 193, "Temperature Tendency by All Radiation"},
    {0, 0, 194, "Relative Error Variance"},
    {0, 0, 195, "Large Scale Condensate Heating Rate"},
    {0, 0, 196, "Deep Convective Heating Rate"},
    {0, 0, 197, "Total Downward Heat Flux at Surface"},
    {0, 0, 198, "Temperature Tendency by All Physics"},
    {0, 0, 199, "Temperature Tendency by Non-radiation Physics"},
    {0, 0, 200, "Standard Dev. of IR Temp. over 1x1 deg. area"},
    {0, 0, 201, "Shallow Convective Heating Rate"},
    {0, 0, 202, "Vertical Diffusion Heating rate"},
    {0, 0, 203, "Potential Temperature at Top of Viscous Sublayer"},
    {0, 0, 204, "Tropical Cyclone Heat Potential"},
    {0, 0, 205, "Effective Layer (EL) Temperature"},
    {0, 1, 0, "Specific Humidity"},
    {0, 1, 1, "Relative Humidity"},
    {0, 1, 2, "Humidity Mixing Ratio"},
    {0, 1, 3, "Precipitable Water"},
    {0, 1, 4, "Vapor Pressure"},
    {0, 1, 5, "Saturation Deficit"},
    {0, 1, 6, "Evaporation"},
    {0, 1, 7, "Precipitation Rate"},
    {0, 1, 8, "Total Precipitation"},
    {0, 1, 9, "Large-Scale Precipitation (non-convective)"},
    {0, 1, 10, "Convective Precipitation"},
    {0, 1, 11, "Snow Depth"},
    {0, 1, 12, "Snowfall Rate Water Equivalent"},
    {0, 1, 13, "Water Equivalent of Accumulated Snow Depth"},
    {0, 1, 16, "Snow Melt"},
    {0, 1, 29, "Total Snowfall"},
    {0, 1, 50, "Total Snow Precipitation"},
    {0, 1, 192, "Categorical Rain (yes=1; no=0)"},
    {0, 1, 200, "Potential Evaporation Rate"},
    {0, 1, 227, "Frozen Rain"},
    {0, 1, 242, "Relative Humidity with Respect to Precipitable Water"},
    {0, 2, 0, "Wind Direction (from which blowing)"},
    {0, 2, 1, "Wind Speed"},
    {0, 2, 2, "U-Component of Wind"},
    {0, 2, 3, "V-Component of Wind"},
    {0, 2, 8, "Vertical Velocity (Pressure)"},
    {0, 2, 10, "Absolute Vorticity"},
    {0, 2, 12, "Relative Vorticity"},
    {0, 2, 22, "Wind Speed (Gust)"},
    {0, 2, 220, "Hourly Maximum of Upward Vertical Velocity"},
    {0, 2, 221, "Hourly Maximum of Downward Vertical Velocity"},
    {0, 2, 222, "U Component of Hourly Maximum 10m Wind Speed"},
    {0, 2, 223, "V Component of Hourly Maximum 10m Wind Speed"},
    {0, 2, 234, "U Component Effective Layer Bulk Shear (Inflow Base to 50% of EL)"},
    {0, 2, 235, "V Component Effective Layer Bulk Shear (Inflow Base to 50% of EL)"},
    {0, 2, 236, "U Component Bunkers Effective Right Motion"},
    {0, 2, 237, "V Component Bunkers Effective Right Motion"},
    {0, 3, 0, "Pressure"},
    {0, 3, 1, "Pressure Reduced to MSL"},
    {0, 3, 5, "Geopotential Height"},
    {0, 3, 18, "Planetary Boundary Layer Height"},
    {0, 4, 8, "Upward Short-Wave Radiation Flux"},
    {0, 5, 4, "Upward Long-Wave Radiation Flux"},
    {0, 5, 7, "Brightness Temperature"},
    {0, 6, 1, "Total Cloud Cover"},
    {0, 6, 3, "Low Cloud Cover"},
    {0, 6, 4, "Medium Cloud Cover"},
    {0, 6, 5, "High Cloud Cover"},
    {0, 6, 202, "Fog (LWC)"},
    {0, 7, 6, "Convective Available Potential Energy"},
    {0, 7, 7, "Convective Inhibition"},
    {0, 7, 8, "Storm Relative Helicity"},
    {0, 7, 15, "Updraft Helicity"},
    {0, 7, 199, "Hourly Maximum of Updraft Helicity"},
    {0, 7, 200, "Hourly Minimum of Updraft Helicity"},
    {0, 7, 203, "Downdraft CAPE"},
    {0, 7, 204, "Effective Storm Relative Helicity"},
    {0, 7, 206, "Critical Angle"},
    {0, 16, 3, "Echo Top"},
    {0, 16, 5, "Composite Reflectivity"},
    {0, 16, 198, "Hourly Maximum of Simulated Reflectivity"},
    {0, 17, 0, "Lightning Strike Density"},
    {0, 17, 192, "Lightning"},
    {0, 19, 0, "Visibility"},
    {0, 19, 235, "Joint Fire Weather Probability"},
    {0, 20, 0, "Mass Density (Concentration)"},
    {0, 20, 1, "Column-Integrated Mass Density"},
    {0, 20, 3, "Atmosphere Emission Mass Flux"},
    {0, 20, 62, "Height of Mass Density"},
    {0, 20, 102, "Aerosol Optical Thickness"},
    {1, 1, 196, "Binary Probability of Precipitation Exceeding Average Recurrence Intervals"},
    {1, 1, 197, "Binary Probability of Precipitation Exceeding Flash Flood Guidance Values"},
    {2, 0, 0, "Land Cover (0=sea, 1=land)"},
    {2, 0, 2, "Soil Temperature"},
    {2, 0, 231, "Seasonally Minimum Green Vegetation Fraction"},
    {2, 0, 232, "Seasonally Maximum Green Vegetation Fraction"},
    {2, 3, 20, "Column-Integrated Soil Moisture"},
    {2, 4, 26, "Wildfire Potential"},
    {2, 4, 36, "Fire Radiative Power"},
    {3, 192, 7, "Simulated Brightness Temperature for GOES 11, Channel 3"},
    {3, 192, 77, "Simulated Brightness Temperature for ABI GOES-18, Band-8"},
    {3, 192, 78, "Simulated Brightness Temperature for ABI GOES-18, Band-9"},
    {3, 192, 79, "Simulated Brightness Temperature for ABI GOES-18, Band-10"},
    {3, 192, 80, "Simulated Brightness Temperature for ABI GOES-18, Band-11"},
    {3, 192, 81, "Simulated Brightness Temperature for ABI GOES-18, Band-12"},
    {3, 192, 82, "Simulated Brightness Temperature for ABI GOES-18, Band-13"},
    {3, 192, 83, "Simulated Brightness Temperature for ABI GOES-18, Band-14"},
    {3, 192, 84, "Simulated Brightness Temperature for ABI GOES-18, Band-15"},
    {3, 192, 85, "Simulated Brightness Temperature for ABI GOES-18, Band-16"},
    {10, 0, 3, "Significant Height of Combined Wind Waves and Swell"},
    {10, 2, 6, "Ice Growth Rate"},
};

// Packs the three codes into one integer whose numeric order is the order by discipline, then
// category, then number. For example 0, 1, 242 gives 256 + 242 = 498 and 0, 2, 1 gives 512 + 1 =
// 513, so the lower category sorts first even though its number is larger.
constexpr std::uint32_t key(std::uint8_t d, std::uint8_t c, std::uint8_t n) {
  // Each code fills its own eight bits, so the parts cannot overlap and different triples cannot
  // share a key.
  return (std::uint32_t{d} << 16) | (std::uint32_t{c} << 8) | n;
}

// Adding or removing a row stops the build until this count is changed to match, so a row lost in
// an edit does not go unnoticed.
static_assert(std::size(kRows) == 138);
// The binary search below finds rows reliably only in a sorted table, so a row put in the wrong
// place stops the build here. Gaps are fine, such as the jump from 0, 0, 32 to 0, 0, 192. Two
// neighbours with equal keys also pass this test, and the lookup would then return the first of
// them.
static_assert(std::is_sorted(std::begin(kRows), std::end(kRows), [](const Row& a, const Row& b) {
  // Ordering by the same key function as the lookup keeps the order checked here and the order
  // searched there from drifting apart.
  return key(a.discipline, a.category, a.number) < key(b.discipline, b.category, b.number);
}));

}  // namespace

// Every triple gets an answer: the table name on an exact match, otherwise a fixed text. Nothing
// is allocated and the table is constant, so concurrent calls need no lock, and the returned view
// stays valid for the life of the program.
std::string_view grib2_parameter_name(std::uint8_t discipline, std::uint8_t category, std::uint8_t number) noexcept {
  const std::uint32_t k = key(discipline, category, number);
  // Finds the first row whose key is not below k, in about eight comparisons for this table. That
  // row is only a candidate, because the search also stops somewhere when the triple is absent.
  auto it = std::lower_bound(std::begin(kRows), std::end(kRows), k,
                             [](const Row& r, std::uint32_t v) { return key(r.discipline, r.category, r.number) < v; });
  // The end test has to come first, as a triple past the last row, such as 255, 0, 0, leaves
  // nothing to dereference. The key test rejects near misses: 0, 1, 14 has key 270, the search
  // stops at 0, 1, 16 with key 272, and the result is the fallback and not "Snow Melt".
  if (it != std::end(kRows) && key(it->discipline, it->category, it->number) == k) return it->name;
  // No row in the table uses this text, so a caller can compare against it to tell a missing entry
  // from a known one.
  return "Unknown";
}

}  // namespace packel

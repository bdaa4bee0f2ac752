// Column thermodynamics: moisture and temperature formulas, the lifting
// condensation level, parcel choice, the parcel lift with CAPE and CIN, the
// equilibrium level and wet-bulb temperatures. Pure functions of their
// arguments. Profiles are parallel arrays, index 0 nearest the ground:
// pressure hPa (decreasing), temperature and dewpoint degC, height m AGL.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace morvent::met::thermo {

struct Parcel {
  double pressure;     // hPa
  double temperature;  // degC
  double dewpoint;     // degC
};

struct CapeCinResult {
  double cape;        // J/kg, never negative
  double cin;         // J/kg, never positive
  double lcl_height;  // m AGL
  double lfc_height;  // m AGL, NaN without a level of free convection
};

inline constexpr double kKappa = 0.28571426;
inline constexpr double kInvKappa = 3.5000003150000283;
inline constexpr double kT0 = 273.15;
inline constexpr double kRd = 287.058;

double lcl_temp(double t, double td);
double potential_temp(double p, double t);
double lcl_pressure(double t_lcl, double theta);
double sat_vapor_pressure(double t);
double sat_mixing_ratio(double p, double t);
double virtual_temp(double t, double w_gkg);
double wobus(double t);
// Temperature (degC) at 1000 hPa on the saturated adiabat through the LCL of
// the parcel (p, t, td).
double theta_m(double p, double t, double td);
// The temperature (degC) at which the mixing ratio w (g/kg) saturates at p
// (hPa): the thermodynamic kernels' temperature_at_mixing_ratio_c.
double temp_at_mixing_ratio(double w_gkg, double p);
double moist_adiabat_temp(double p, double theta_m_c);

// Height at pressure p, linear in pressure, clamped at both ends; NaN when p
// cannot be placed (or the profile is empty).
double get_height_at_pres(double p, std::span<const double> pres, std::span<const double> hgt);
// The profile level of highest equivalent potential temperature within
// depth hPa of level 0.
Parcel most_unstable_parcel(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                            double depth);
Parcel mixed_layer_parcel(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                          double depth);
std::pair<double, double> interp_t_td_at_pres(double p, std::span<const double> pres, std::span<const double> t,
                                              std::span<const double> td);

CapeCinResult parcel_cape_cin(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                              std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                              std::string_view parcel_type, double ml_depth, double mu_depth,
                              std::optional<double> top_m);

// The last downward crossing of the lifted parcel's buoyancy (level 0 is the
// parcel): (pressure hPa, environment temperature degC), or none.
std::optional<std::pair<double, double>> el(std::span<const double> p, std::span<const double> t,
                                            std::span<const double> td);

double wet_bulb_temp(double p, double t, double td);
// Kelvin.
double wet_bulb_potential_temp(double p, double t, double td);

}  // namespace morvent::met::thermo

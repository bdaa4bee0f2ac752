// Per-column formulas of the severe-weather composites: the terms, caps,
// cut-offs and zero rules applied to ingredients that other rows compute.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morvent/error.hpp"

namespace morvent::diag::severe {

// Fixed-layer STP over equal-length SBCAPE, SBLCL, 0-1 km SRH and 0-6 km shear;
// arrays of different lengths are a DimMismatch.
WrfResult<std::vector<double>> stp_fixed_values(std::span<const double> sbcape, std::span<const double> sblcl,
                                                std::span<const double> srh1, std::span<const double> s06);

// Effective-layer STP over equal-length MLCAPE, MLCIN, MLLCL, effective SRH and
// effective bulk wind difference; arrays of different lengths are a DimMismatch.
WrfResult<std::vector<double>> stp_effective_values(std::span<const double> mlcape, std::span<const double> mlcin,
                                                    std::span<const double> mllcl, std::span<const double> esrh,
                                                    std::span<const double> ebwd);

// The tornadic ingredients of one column.
struct TornadicColumn {
  double srh1, mlcape, mlcape03, s06, mllcl, mlcin, sbcin;
};

double tts_value(const TornadicColumn& c);
double tehi_value(const TornadicColumn& c);

double vtp_mod_value(double mlcape, double mlcin, double mllcl, double mlcape03, double esrh, double ebwd, double lr);

// Significant hail parameter of one column from its 500 hPa temperature (degC)
// and mixing ratio (g/kg), MUCAPE, lapse rate and 0-6 km shear.
double ship_value(double t500, double mucape, double q500, double lr, double s06);

// Bulk Richardson number from SBCAPE and the BRN shear.
double bri_value(double sbcape, double shear);

// A grid-relative column profile, lowest point first.
struct Profile {
  std::vector<double> u, v, z;
};

// Wind difference between the effective-layer base and halfway to the EL.
double ebwd_value(double base, std::optional<double> el, const Profile& p);

// Angle (degrees) between the storm-relative 10 m wind and the 0-500 m shear.
double critical_angle_value(double u10, double v10, double storm_u, double storm_v, double u500, double v500);

// Linear interpolation at height h over z[] (lowest first); below the first
// point the lowest value, above the last (or NaN) the highest.
double interp_scalar_at_height(std::span<const double> values, std::span<const double> z, double h);
std::pair<double, double> interp_profile_at_height(std::span<const double> u, std::span<const double> v,
                                                   std::span<const double> z, double h);

// Pressure-weighted mean wind from 0 m to top over a profile with pressures.
std::pair<double, double> pressure_weighted_mean_wind_from_surface(std::span<const double> u, std::span<const double> v,
                                                                   std::span<const double> z, std::span<const double> p,
                                                                   double top);

}  // namespace morvent::diag::severe

// Parcel thermodynamics of the severe-weather path: scalar formulas in two
// families (a polynomial family that places the LCL, LFC and EL, and an exact
// family whose moist adiabat gives the integrated buoyancy), the parcel
// sources and the per-column CAPE and CIN.
//
// Units: pressure hPa, temperature and dewpoint degrees Celsius, mixing ratio
// g/kg, height m above ground, energy J/kg, unless a name says otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace calcora {

// Refusals of inputs the formulas cannot work on (empty or short profiles,
// a negative mixed-layer depth, a grid without levels).
enum class CalcoraError : std::uint8_t { EmptyProfile, LengthMismatch, InvalidInput };

[[nodiscard]] std::string_view error_text(CalcoraError e) noexcept;

// --- polynomial family -----------------------------------------------------
[[nodiscard]] double vapor_pressure_poly_hpa(double t);
[[nodiscard]] double mixing_ratio_gkg(double p, double t);
[[nodiscard]] double virtual_temperature_c(double p, double t, double td);
[[nodiscard]] double lcl_temperature_c(double t, double td);
[[nodiscard]] double potential_temperature_k(double p, double t);
[[nodiscard]] double lcl_pressure_hpa(double t_lcl_k, double theta_k);
[[nodiscard]] double wobus_correction(double t);
[[nodiscard]] double saturated_parcel_temperature_c(double p, double thetam);
[[nodiscard]] double temperature_at_mixing_ratio_c(double w, double p);
[[nodiscard]] double equivalent_potential_temperature_c(double p, double t, double td);

// --- exact family ----------------------------------------------------------
// T in K, result Pa.
[[nodiscard]] double saturation_vapor_pressure_pa(double t_k);
// dT/dp (K per hPa) of a saturated parcel at p (hPa), T (K).
[[nodiscard]] double moist_lapse_rate(double p, double t_k);
// Fixed-step RK4 along the pseudo-adiabat through the listed pressures (hPa),
// starting at t0 (degrees C); one temperature per pressure.
[[nodiscard]] std::vector<double> moist_adiabat_temperatures(std::span<const double> pressures, double t0);

// Height at pressure x by linear interpolation in pressure over P (falling
// with the index) and H; NaN when x brackets nothing and is not beyond an
// end. Refused: an empty P (EmptyProfile), H shorter than P (LengthMismatch).
[[nodiscard]] std::expected<double, CalcoraError> height_at_pressure(double x, std::span<const double> pressures,
                                                                     std::span<const double> heights);

// --- parcels ---------------------------------------------------------------
struct ParcelState {
  double parcel_pressure_hpa = 0;
  double parcel_temperature_c = 0;
  double parcel_dewpoint_c = 0;
};

struct CapeCinResult {
  double cape_jkg = 0;
  double cin_jkg = 0;
  double lcl_height_m = 0;
  double lfc_height_m = 0;  // NaN without an LFC
};

// Lists start at the surface. Refused: an empty P (EmptyProfile), T or Td
// shorter than P (LengthMismatch), a negative or NaN depth (InvalidInput).
[[nodiscard]] std::expected<ParcelState, CalcoraError> mixed_layer_parcel_state(std::span<const double> p,
                                                                                std::span<const double> t,
                                                                                std::span<const double> td,
                                                                                double depth_hpa);
// Refused: an empty P (EmptyProfile), T or Td shorter than P (LengthMismatch).
[[nodiscard]] std::expected<ParcelState, CalcoraError> most_unstable_parcel_state(std::span<const double> p,
                                                                                  std::span<const double> t,
                                                                                  std::span<const double> td,
                                                                                  double depth_hpa);

// Lifts one parcel ("sb", "ml" or "mu"; any other text is surface-based)
// through one column. Pressures in hPa or Pa and temperatures in degrees C or
// K, told apart by the surface values. Refused: a level list shorter than
// level_pressure (LengthMismatch); an "ml" parcel with a negative or NaN
// ml_depth_hpa (InvalidInput).
[[nodiscard]] std::expected<CapeCinResult, CalcoraError> column_cape_cin(
    std::span<const double> level_pressure, std::span<const double> level_temperature,
    std::span<const double> level_dewpoint, std::span<const double> level_height_agl_m, double surface_pressure,
    double surface_temperature, double surface_dewpoint, std::string_view parcel_type, double ml_depth_hpa,
    double mu_depth_hpa, std::optional<double> top_m);

}  // namespace calcora

// The unit-named grid layer of the severe calculations: length checks in a
// fixed order, the ECAPE grids of three parcels, the composites STP, SCP and
// EHI, and parcel CAPE/CIN/LCL/LFC grids. Field names carry their units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calcora/thermo.hpp"
#include "quorval/ecape_grids.hpp"

namespace par {
// Named only through pointers here, so the incomplete type is enough.
class Pool;
}

namespace skarvel_calc {

// The kind decides which members of SevereCalcError carry meaning.
enum class SevereCalcErrorKind : std::uint8_t {
  LengthMismatch,
  MissingInputs,
  StormMotionPairing,
  InvalidInput,
  KernelFailure,
};

// Read kind before the other members; their notes say which kinds use them. A default-constructed
// error already reads as a LengthMismatch with both counts 0, so code that reports another kind
// has to set kind explicitly.
struct SevereCalcError {
  SevereCalcErrorKind kind = SevereCalcErrorKind::LengthMismatch;
  std::string field;           // LengthMismatch, MissingInputs; first text of InvalidInput
  std::uint64_t expected = 0;  // LengthMismatch
  std::uint64_t actual = 0;    // LengthMismatch
  std::string detail;          // second text of InvalidInput; KernelFailure message

  // The display text of the error.
  [[nodiscard]] std::string message() const;
};

// nx*ny when both are positive, the product fits and is at most 25,000,000;
// else 0.
[[nodiscard]] std::size_t grid_cell_count(std::size_t nx, std::size_t ny);

// Views only: the arrays behind the spans must stay alive until the call that takes them returns.
// For a one-cell grid the two permitted pressure lengths coincide (nz = nz*1), so there the length
// alone cannot tell the layouts apart.
struct SevereVolumeInputs {
  std::span<const double> pressure_pa;  // nz (isobaric) or nz*N
  std::span<const double> temperature_c;
  std::span<const double> qvapor_kgkg;
  std::span<const double> height_agl_m;
  std::span<const double> u_ms;
  std::span<const double> v_ms;
  std::size_t nz = 0;
};

struct SevereSurfaceInputs {
  std::span<const double> psfc_pa;
  // Kelvin, while the volume's temperature_c is in degrees C. Both feed the same column, so a
  // mix-up would put the surface 273.15 degrees off the levels above it.
  std::span<const double> t2_k;
  std::span<const double> q2_kgkg;
  std::span<const double> u10_ms;
  std::span<const double> v10_ms;
};

struct EcapeGridOptions {
  std::optional<double> entrainment_rate;
  // One optional around both components, so a u without a v cannot be expressed here, unlike the
  // separate storm_u and storm_v that the quorval grid routines take.
  std::optional<std::pair<double, double>> storm_motion;
  // Text rather than the enum, the form in which the quorval grid routines take it; the string is
  // owned, so the options do not depend on the caller's buffer.
  std::string storm_motion_type = "right_moving";
  std::optional<bool> pseudoadiabatic;
};

// Gives names to the three slots of quorval::EcapeGridResult, in the same order as its array.
struct EcapeGrids {
  quorval::EcapeParcelGrids surface_based;
  quorval::EcapeParcelGrids mixed_layer;
  quorval::EcapeParcelGrids most_unstable;
};

// A successful result can still hold refused cells. They carry zeros and a 1 in that parcel's
// failed list, so a zero ECAPE is a computed value only where failed is 0.
[[nodiscard]] std::expected<EcapeGrids, SevereCalcError> severe_column_inputs(std::size_t nx, std::size_t ny,
                                                                              const SevereVolumeInputs& volume,
                                                                              const SevereSurfaceInputs& surface,
                                                                              const EcapeGridOptions& options,
                                                                              par::Pool* pool = nullptr);

[[nodiscard]] std::uint64_t count_ecape_failures(const EcapeGrids& grids);

// --- composites ------------------------------------------------------------
struct ScpEhiInputs {
  // SCP and EHI have their own CAPE and helicity fields, so each index can use a different parcel
  // or layer; pass the same span twice to share one.
  std::span<const double> scp_cape_jkg;
  std::span<const double> scp_srh_m2s2;
  std::span<const double> scp_bulk_wind_difference_ms;
  std::span<const double> ehi_cape_jkg;
  std::span<const double> ehi_srh_m2s2;
};

struct StpEffectiveInputs {
  std::span<const double> mlcape_jkg;
  std::span<const double> mlcin_jkg;
  std::span<const double> ml_lcl_m;
  std::span<const double> effective_srh_m2s2;
  std::span<const double> effective_bulk_wind_difference_ms;
};

struct ScpEhiGrids {
  std::vector<double> scp;
  std::vector<double> ehi;
};

// Cell formulas of the composites.
[[nodiscard]] double supercell_composite(double cape_jkg, double srh_m2s2, double bulk_wind_difference_ms);
[[nodiscard]] double energy_helicity_index(double cape_jkg, double srh_m2s2);
[[nodiscard]] double significant_tornado_effective(double mlcape_jkg, double mlcin_jkg, double ml_lcl_m,
                                                   double effective_srh_m2s2, double effective_bulk_wind_difference_ms);

[[nodiscard]] std::expected<ScpEhiGrids, SevereCalcError> compute_scp_ehi_grids(std::size_t nx, std::size_t ny,
                                                                                const ScpEhiInputs& inputs);
[[nodiscard]] std::expected<std::vector<double>, SevereCalcError> compute_stp_effective_grid(
    std::size_t nx, std::size_t ny, const StpEffectiveInputs& inputs);

// --- parcel parameters -----------------------------------------------------
struct ParcelParameterGrids {
  std::vector<double> cape_jkg;
  std::vector<double> cin_jkg;
  std::vector<double> lcl_height_m;
  std::vector<double> lfc_height_m;
};

// Levels and surface values in hPa and degrees C, where the grid inputs use Pa and, for t2, K:
// 100000 Pa corresponds to 1000 here and 288.15 K to 15. The surface is kept apart from the level
// lists instead of being their first entry.
struct IsobaricColumn {
  std::vector<double> pressure_hpa;
  std::vector<double> temperature_c;
  std::vector<double> dewpoint_c;
  std::vector<double> height_m;
  double surface_pressure_hpa = 0;
  double surface_temperature_c = 0;
  double surface_dewpoint_c = 0;
};

// Column c of an isobaric grid (lengths already checked; N cells).
[[nodiscard]] IsobaricColumn build_isobaric_column(const SevereVolumeInputs& volume, const SevereSurfaceInputs& surface,
                                                   std::size_t n_cells, std::span<const double> pressures_hpa,
                                                   bool reverse, std::size_t cell);

[[nodiscard]] std::expected<ParcelParameterGrids, SevereCalcError> compute_column_parameters(
    std::size_t nx, std::size_t ny, const SevereVolumeInputs& volume, const SevereSurfaceInputs& surface,
    std::string_view parcel_type, std::optional<double> top_m, par::Pool* pool = nullptr);

}  // namespace skarvel_calc

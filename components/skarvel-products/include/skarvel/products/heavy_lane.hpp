// The heavy (ECAPE-class) recipe lane: the two input records every producer
// assembles, the one dewpoint-to-moisture conversion, the volume
// preparation, the ECAPE product grids and the per-recipe store grids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/num.hpp"
#include "skarvel/grid.hpp"
#include "quorval/wind.hpp"
#include "skarvel_calc/severe.hpp"
#include "skarvel_render/product/product_request.hpp"

namespace skarvel::products {

// One hour's surface planes; every array holds nx * ny values, row-major.
struct SurfaceFields {
  std::vector<double> lat;
  std::vector<double> lon;
  std::size_t nx = 0;
  std::size_t ny = 0;
  std::optional<GridProjection> projection;
  std::vector<double> psfc_pa;
  std::vector<double> orog_m;
  bool orog_is_proxy = false;
  std::vector<double> t2_k;
  std::vector<double> q2_kgkg;
  std::vector<double> u10_ms;
  std::vector<double> v10_ms;
  std::optional<std::vector<double>> native_sbcape_jkg;
  std::optional<std::vector<double>> native_mlcape_jkg;
  std::optional<std::vector<double>> native_mucape_jkg;
  std::optional<std::vector<double>> native_pblh_m;
};

// One hour's isobaric volumes, level-major (k * cells + cell), bottom level
// first; NaN where a level lies outside the column.
struct PressureFields {
  std::vector<double> pressure_levels_hpa;
  std::optional<std::vector<double>> pressure_3d_pa;
  std::vector<double> temperature_c_3d;
  std::vector<double> qvapor_kgkg_3d;
  std::vector<double> u_ms_3d;
  std::vector<double> v_ms_3d;
  std::vector<double> gh_m_3d;
  std::optional<std::vector<double>> omega_pa_s_3d;
  std::optional<std::vector<double>> absolute_vorticity_s_3d;
  std::optional<std::vector<double>> cloud_liquid_kgkg_3d;
  std::optional<std::vector<double>> cloud_ice_kgkg_3d;
  std::optional<std::vector<double>> rain_kgkg_3d;
  std::optional<std::vector<double>> snow_kgkg_3d;
  std::optional<std::vector<double>> graupel_kgkg_3d;
};

// Water-vapour mixing ratio (kg/kg) from a pressure (hPa) and a dewpoint
// (K); never NaN, never below 1e-10.
double mixing_ratio_from_dewpoint_k(double pressure_hpa, double dewpoint_k);

struct PreparedVolumes {
  std::vector<double> pressure_levels_pa;
  std::vector<double> height_agl_m_3d;
  std::optional<std::vector<double>> pressure_3d_pa;
  std::size_t nx = 0;
  std::size_t ny = 0;
  std::size_t nz = 0;
  base::num::u128 height_agl_ms = 0;
  base::num::u128 pressure_3d_ms = 0;
  std::uint64_t pressure_3d_bytes = 0;
};

enum class HeavyPrepErrorKind : std::uint8_t { Grid, SevereCalc };

// A grid error or a severe-calculation error; message() is its text.
struct HeavyPrepError {
  HeavyPrepErrorKind kind;
  std::variant<SkarvelError, skarvel_calc::SevereCalcError> error;

  HeavyPrepError(SkarvelError e) : kind(HeavyPrepErrorKind::Grid), error(std::move(e)) {}
  HeavyPrepError(skarvel_calc::SevereCalcError e) : kind(HeavyPrepErrorKind::SevereCalc), error(std::move(e)) {}

  [[nodiscard]] std::string message() const;
};

std::vector<double> compute_height_agl_3d(const SurfaceFields& surface, const PressureFields& pressure, std::size_t nx,
                                          std::size_t ny, std::size_t nz);
std::vector<double> broadcast_pressure_levels(std::span<const double> levels_hpa, std::size_t cells);
std::expected<PreparedVolumes, HeavyPrepError> prepare_heavy_volumes(const SurfaceFields& surface,
                                                                     const PressureFields& pressure,
                                                                     bool build_pressure_3d);

// Checks that `count` f64 values fit under the volume ceiling and can be
// allocated; the reserved (empty) buffer, or the text of the refusal.
std::expected<std::vector<double>, std::string> reserve_volume(std::size_t levels, std::size_t cells);

// ---------------------------------------------------------------- ECAPE grids

// The prepared column inputs of the heavy lane.
struct HeavyColumnInputs {
  std::span<const double> pressure_levels_pa;
  std::optional<std::span<const double>> pressure_3d_pa;
  std::span<const double> height_agl_3d_m;
  std::size_t nx = 0;
  std::size_t ny = 0;
  std::size_t nz = 0;
};
HeavyColumnInputs column_inputs_of(const PreparedVolumes& prepared);

using SevereGridKind = render::SevereProduct;
std::string_view severe_grid_slug(SevereGridKind kind) noexcept;

struct SevereGrid {
  SevereGridKind kind = SevereGridKind::Sbcape;
  std::string units;
  std::vector<double> values;
  std::optional<std::string> note;
  std::optional<std::string> title;
};
SevereGrid new_severe_grid(SevereGridKind kind, std::string_view units, std::vector<double> values);

struct EcapeGridSet {
  std::vector<SevereGrid> grids;
  std::uint64_t ecape_failure_count = 0;
  base::num::u128 ecape_ms = 0;
  base::num::u128 kinematics_ms = 0;
  base::num::u128 parcel_ms = 0;
  base::num::u128 composite_ms = 0;
};

// The kernels the ECAPE grids are computed with; the thermodynamic library's
// by default, replaceable to check the wiring.
struct EcapeKernels {
  std::function<std::expected<skarvel_calc::EcapeGrids, skarvel_calc::SevereCalcError>(
      std::size_t, std::size_t, const skarvel_calc::SevereVolumeInputs&, const skarvel_calc::SevereSurfaceInputs&,
      const skarvel_calc::EcapeGridOptions&)>
      ecape;
  std::function<std::expected<quorval::ColumnSevereGrids, std::string>(
      std::span<const double>, std::span<const double>, std::span<const double>, std::size_t, std::size_t, std::size_t)>
      kinematics;
  std::function<std::expected<skarvel_calc::ScpEhiGrids, skarvel_calc::SevereCalcError>(
      std::size_t, std::size_t, const skarvel_calc::ScpEhiInputs&)>
      scp_ehi;
  std::function<std::expected<skarvel_calc::ParcelParameterGrids, skarvel_calc::SevereCalcError>(
      std::size_t, std::size_t, const skarvel_calc::SevereVolumeInputs&, const skarvel_calc::SevereSurfaceInputs&,
      std::string_view)>
      parcel;
  std::function<std::expected<std::vector<double>, skarvel_calc::SevereCalcError>(
      std::size_t, std::size_t, const skarvel_calc::StpEffectiveInputs&)>
      stp_effective;
};
EcapeKernels thermo_ecape_kernels();

// ECAPE / CAPE where the CAPE is finite and at least 100 J/kg; NaN
// elsewhere; min(len a, len b) values.
std::vector<double> cape_ratio(std::span<const double> numerator, std::span<const double> denominator);

std::expected<EcapeGridSet, std::string> compute_ecape_grids(const SurfaceFields& surface,
                                                             const PressureFields& pressure,
                                                             const HeavyColumnInputs& columns);
std::expected<EcapeGridSet, std::string> compute_ecape_grids_with(const EcapeKernels& kernels,
                                                                  const SurfaceFields& surface,
                                                                  const PressureFields& pressure,
                                                                  const HeavyColumnInputs& columns);

// ---------------------------------------------------------------- store grids

struct StoreHeavyGrid {
  std::string_view slug;
  std::string units;
  std::vector<double> values;
};

struct StoreHeavySkip {
  std::string_view slug;
  std::string reason;
};

struct StoreHeavyGrids {
  std::vector<StoreHeavyGrid> grids;
  std::vector<StoreHeavySkip> skipped;
  std::uint64_t ecape_failure_count = 0;
  base::num::u128 ecape_ms = 0;
  base::num::u128 kinematics_ms = 0;
  base::num::u128 parcel_ms = 0;
  base::num::u128 composite_ms = 0;
};

// Claims one grid per heavy recipe slug, in the heavy list's order.
std::expected<StoreHeavyGrids, std::string> claim_store_heavy_grids(EcapeGridSet set);

std::expected<StoreHeavyGrids, std::string> compute_store_heavy_grids(const SurfaceFields& surface,
                                                                      const PressureFields& pressure);

}  // namespace skarvel::products

// The ECAPE family of product grids of one hour: the ECAPE solve of three
// parcels, the kinematics, the ECAPE composites and the CAPE ratios.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "quorval/wind.hpp"
#include "skarvel/products/heavy_lane.hpp"

namespace skarvel::products {
namespace {

using skarvel_calc::SevereCalcError;
using Clock = std::chrono::steady_clock;

// Indexed by the numeric value of SevereGridKind, so the order here must follow the enum; an entry
// put in the wrong place shifts the slugs of the kinds after it.
constexpr std::array<std::string_view, render::SEVERE_PRODUCT_COUNT> kSevereGridSlugs{
    "sbcape",
    "mlcape",
    "mucape",
    "sbecape",
    "mlecape",
    "muecape",
    "sb_ecape_derived_cape_ratio",
    "ml_ecape_derived_cape_ratio",
    "mu_ecape_derived_cape_ratio",
    "sb_ecape_native_cape_ratio",
    "ml_ecape_native_cape_ratio",
    "mu_ecape_native_cape_ratio",
    "sbncape",
    "mlncape",
    "muncape",
    "sbcin",
    "mlcin",
    "mucin",
    "sbecin",
    "mlecin",
    "muecin",
    "ecape_cape",
    "ecape_cin",
    "lcl",
    "lfc",
    "el",
    "ecape_lfc",
    "ecape_el",
    "srh1",
    "srh3",
    "stp",
    "stp_fixed",
    "stp_effective",
    "scp",
    "ehi",
    "tehi",
    "tts",
    "vtp_mod",
    "uhel",
    "ecape_scp",
    "ecape_ehi_0_1km",
    "ecape_ehi_0_3km",
    "ecape_stp",
};

SevereCalcError ecape_length_mismatch(std::string field, std::size_t expected, std::size_t actual) {
  SevereCalcError e;
  e.kind = skarvel_calc::SevereCalcErrorKind::LengthMismatch;
  e.field = std::move(field);
  e.expected = expected;
  e.actual = actual;
  return e;
}

// Whole milliseconds of an interval, from its seconds and its nanoseconds.
base::num::u128 ecape_whole_ms(Clock::duration d) {
  // Fractions are dropped, not rounded: 1.2349 s gives 1000 + 234 = 1234 ms. The interval must not
  // be negative, because the casts to an unsigned type would wrap.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  const auto s = ns / 1'000'000'000;
  const auto rest = ns % 1'000'000'000;
  return static_cast<base::num::u128>(s) * 1000 + static_cast<base::num::u128>(rest / 1'000'000);
}

// A failed parcel ascent leaves no value in its cell.
void blank_failed(quorval::EcapeParcelGrids& g) {
  // NaN marks the cell as missing, whereas a zero would read as a real result without energy. The
  // failed flags themselves stay set, so failures can still be counted afterwards.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t c = 0; c < g.failed.size(); ++c) {
    if (g.failed[c] == 0) continue;
    // Each grid is checked against its own length, since it may be shorter than the flag list.
    for (std::vector<double>* v : {&g.ecape, &g.ncape, &g.cape, &g.cin, &g.lfc, &g.el})
      if (c < v->size()) (*v)[c] = nan;
  }
}

// The column kernels of the kinematics and the parcel parameters read every
// level of a column; levels outside the column (below ground, above the model
// top) hold NaN and would spoil the whole column. Each column's levels where
// every volume is finite are moved down in order; the slots left over repeat
// the top finite level, 1 m higher (and, for a pressure volume, 1 Pa lower)
// each, which adds no shear, no helicity and nothing below the top level.
// None when every level is finite.
std::expected<std::optional<std::vector<std::vector<double>>>, std::string> compact_finite_levels(
    const std::vector<std::span<const double>>& volumes, std::size_t cells, std::size_t nz, std::size_t height_index,
    std::optional<std::size_t> pressure_index) {
  const std::size_t total = nz * cells;
  // A volume that is too short also gives none, so a caller that needs full volumes has to check
  // their sizes itself.
  for (const auto& v : volumes)
    if (v.size() < total) return std::optional<std::vector<std::vector<double>>>{};
  bool all_finite = true;
  for (const auto& v : volumes)
    for (std::size_t i = 0; i < total && all_finite; ++i) all_finite = std::isfinite(v[i]);
  if (all_finite) return std::optional<std::vector<std::vector<double>>>{};
  std::vector<std::vector<double>> out(volumes.size());
  for (auto& dst : out) {
    // A failed reservation is returned as an error before any level is copied.
    TESSOR_ASSIGN_OR_RETURN(auto reserved, reserve_volume(nz, cells));
    dst = std::move(reserved);
    // Columns without one finite level are skipped below and keep this NaN throughout.
    dst.assign(total, std::numeric_limits<double>::quiet_NaN());
  }
  for (std::size_t c = 0; c < cells; ++c) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < nz; ++k) {
      // Volumes are stored level by level: with 100 cells, level 2 of cell 5 is at index 205.
      const std::size_t i = k * cells + c;
      bool finite = true;
      // A level counts only if it is finite in all volumes; dropping it from just one would pair
      // values of different heights.
      for (const auto& v : volumes) finite = finite && std::isfinite(v[i]);
      if (!finite) continue;
      for (std::size_t m = 0; m < volumes.size(); ++m) out[m][kept * cells + c] = volumes[m][i];
      ++kept;
    }
    // There is no top level to repeat, and kept - 1 would wrap around.
    if (kept == 0) continue;
    const std::size_t top = (kept - 1) * cells + c;
    for (std::size_t k = kept; k < nz; ++k) {
      const std::size_t o = k * cells + c;
      // With nz 5 and 3 levels kept, slots 3 and 4 lie 1 and 2 m above the top level, and their
      // pressures 1 and 2 Pa below its pressure. Heights thus stay strictly increasing and no
      // layer has zero depth.
      const double step = static_cast<double>(k - kept + 1);
      for (std::size_t m = 0; m < volumes.size(); ++m) out[m][o] = out[m][top];
      // Must follow the plain copy above, which would otherwise overwrite the adjusted height and
      // pressure.
      out[height_index][o] = out[height_index][top] + step;
      if (pressure_index) out[*pressure_index][o] = out[*pressure_index][top] - step;
    }
  }
  return std::optional<std::vector<std::vector<double>>>{std::move(out)};
}

}  // namespace

// A kind beyond the table gives an empty slug instead of reading past its end.
std::string_view severe_grid_slug(SevereGridKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < kSevereGridSlugs.size() ? kSevereGridSlugs[i] : std::string_view{};
}

SevereGrid new_severe_grid(SevereGridKind kind, std::string_view units, std::vector<double> values) {
  return SevereGrid{kind, std::string(units), std::move(values), std::nullopt, std::nullopt};
}

// Binds each kernel slot to its library routine. compute_ecape_grids uses this set, while
// compute_ecape_grids_with accepts other kernels with the same signatures.
EcapeKernels thermo_ecape_kernels() {
  EcapeKernels k;
  k.ecape = [](std::size_t nx, std::size_t ny, const skarvel_calc::SevereVolumeInputs& v,
               const skarvel_calc::SevereSurfaceInputs& s,
               const skarvel_calc::EcapeGridOptions& o) { return skarvel_calc::severe_column_inputs(nx, ny, v, s, o); };
  k.kinematics = [](std::span<const double> u, std::span<const double> v, std::span<const double> z, std::size_t nx,
                    std::size_t ny, std::size_t nz) { return quorval::parallel_column_severe(u, v, z, nx, ny, nz); };
  k.scp_ehi = [](std::size_t nx, std::size_t ny, const skarvel_calc::ScpEhiInputs& in) {
    return skarvel_calc::compute_scp_ehi_grids(nx, ny, in);
  };
  k.parcel = [](std::size_t nx, std::size_t ny, const skarvel_calc::SevereVolumeInputs& v,
                const skarvel_calc::SevereSurfaceInputs& s, std::string_view parcel) {
    return skarvel_calc::compute_column_parameters(nx, ny, v, s, parcel, std::nullopt);
  };
  k.stp_effective = [](std::size_t nx, std::size_t ny, const skarvel_calc::StpEffectiveInputs& in) {
    return skarvel_calc::compute_stp_effective_grid(nx, ny, in);
  };
  return k;
}

// The result has the length of the shorter input. Denominators under 100 give NaN, because a tiny
// CAPE would blow the ratio up: 1500 over 2000 is 0.75, but 30 over 50 is left empty.
std::vector<double> cape_ratio(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::vector<double> out(n, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(a[i])) continue;
    if (std::isfinite(b[i]) && b[i] >= 100.0) out[i] = a[i] / b[i];
  }
  return out;
}

std::expected<EcapeGridSet, std::string> compute_ecape_grids(const SurfaceFields& surface,
                                                             const PressureFields& pressure,
                                                             const HeavyColumnInputs& columns) {
  return compute_ecape_grids_with(thermo_ecape_kernels(), surface, pressure, columns);
}

// Runs the stages in a fixed order: the ECAPE solve, the kinematics, the composites that need
// both, the mixed-layer parcel for its LCL, the effective STP that needs all of these, then the
// ratios and the assembly. The first failure returns its message and no partial set of grids.
std::expected<EcapeGridSet, std::string> compute_ecape_grids_with(const EcapeKernels& k, const SurfaceFields& surface,
                                                                  const PressureFields& pressure,
                                                                  const HeavyColumnInputs& columns) {
  const auto start = Clock::now();
  const std::size_t nx = columns.nx, ny = columns.ny, nz = columns.nz;
  skarvel_calc::SevereVolumeInputs vol;
  // Either a full volume or one value per level; the parcel stage below tells them apart by
  // length.
  vol.pressure_pa = columns.pressure_3d_pa ? *columns.pressure_3d_pa : columns.pressure_levels_pa;
  vol.temperature_c = pressure.temperature_c_3d;
  vol.qvapor_kgkg = pressure.qvapor_kgkg_3d;
  vol.height_agl_m = columns.height_agl_3d_m;
  vol.u_ms = pressure.u_ms_3d;
  vol.v_ms = pressure.v_ms_3d;
  vol.nz = nz;
  skarvel_calc::SevereSurfaceInputs sfc{surface.psfc_pa, surface.t2_k, surface.q2_kgkg, surface.u10_ms, surface.v10_ms};
  skarvel_calc::EcapeGridOptions options;
  // Applies to the ECAPE solve alone; the kinematics kernel is given no options.
  options.storm_motion_type = "right_moving";
  // 2. The ECAPE solve.
  auto solved = k.ecape(nx, ny, vol, sfc, options);
  if (!solved) return std::unexpected(solved.error().message());
  skarvel_calc::EcapeGrids& ec = *solved;
  // Done before anything reads the parcels, so that composites and ratios see NaN in failed cells
  // and not leftover numbers.
  for (quorval::EcapeParcelGrids* g : {&ec.surface_based, &ec.mixed_layer, &ec.most_unstable}) blank_failed(*g);
  EcapeGridSet out;
  out.ecape_ms = ecape_whole_ms(Clock::now() - start);
  // 3-4. Kinematics.
  const auto t_kin = Clock::now();
  const std::size_t cells = skarvel_calc::grid_cell_count(nx, ny);
  std::size_t expected = 0;
  if (cells != 0 && nz != 0) {
    expected = cells * nz;
    // Dividing back detects an overflowed product. The expected size then becomes 0, which turns
    // away any volume that holds data.
    if (expected / nz != cells) expected = 0;
  }
  // These checks come before the compaction, which passes over a short volume without an error.
  if (pressure.u_ms_3d.size() != expected)
    return std::unexpected(ecape_length_mismatch("u_3d_ms", expected, pressure.u_ms_3d.size()).message());
  if (pressure.v_ms_3d.size() != expected)
    return std::unexpected(ecape_length_mismatch("v_3d_ms", expected, pressure.v_ms_3d.size()).message());
  if (columns.height_agl_3d_m.size() != expected)
    return std::unexpected(
        ecape_length_mismatch("height_agl_3d_m", expected, columns.height_agl_3d_m.size()).message());
  // The three volumes are compacted together so that wind and height stay on the same levels.
  // Height is volume 2, and there is no pressure volume to adjust.
  TESSOR_ASSIGN_OR_RETURN(
      auto compact,
      compact_finite_levels({pressure.u_ms_3d, pressure.v_ms_3d, columns.height_agl_3d_m}, cells, nz, 2, std::nullopt));
  auto kin = compact ? k.kinematics((*compact)[0], (*compact)[1], (*compact)[2], nx, ny, nz)
                     : k.kinematics(pressure.u_ms_3d, pressure.v_ms_3d, columns.height_agl_3d_m, nx, ny, nz);
  compact.reset();
  // This kernel reports a bare string, so it is wrapped to give the message the same form as the
  // other failures.
  if (!kin) {
    SevereCalcError e;
    e.kind = skarvel_calc::SevereCalcErrorKind::KernelFailure;
    e.detail = kin.error();
    return std::unexpected(e.message());
  }
  out.kinematics_ms = ecape_whole_ms(Clock::now() - t_kin);
  // 5-6. SCP and EHI with ECAPE, and EHI over 0-3 km.
  const auto t_comp1 = Clock::now();
  auto scp_ehi = k.scp_ehi(nx, ny,
                           skarvel_calc::ScpEhiInputs{ec.most_unstable.ecape, kin->srh_0_3km, kin->bulk_shear_0_6km,
                                                      ec.surface_based.ecape, kin->srh_0_1km});
  if (!scp_ehi) return std::unexpected(scp_ehi.error().message());
  // Both grids are indexed up to cells in the loop below, so their lengths are checked first.
  if (ec.surface_based.ecape.size() != cells)
    return std::unexpected(ecape_length_mismatch("cape_jkg", cells, ec.surface_based.ecape.size()).message());
  if (kin->srh_0_3km.size() != cells)
    return std::unexpected(ecape_length_mismatch("srh", cells, kin->srh_0_3km.size()).message());
  std::vector<double> ehi03(cells);
  // An ECAPE of 2000 J/kg with a helicity of 200 m2/s2 gives 400000 / 160000 = 2.5. A NaN in
  // either input carries through.
  for (std::size_t i = 0; i < cells; ++i) ehi03[i] = ec.surface_based.ecape[i] * kin->srh_0_3km[i] / 160000.0;
  const auto comp1 = Clock::now() - t_comp1;
  // 7. Mixed-layer LCL.
  const auto t_parcel = Clock::now();
  std::optional<std::vector<std::vector<double>>> parcel_columns;
  {
    // Declared outside the branch because p3 may point into it until the compaction has made its
    // copies.
    std::vector<double> broadcast;
    std::span<const double> p3 = vol.pressure_pa;
    if (p3.size() == nz) {
      // Per-level pressures (Pa) as a volume, so that each column keeps its own.
      TESSOR_ASSIGN_OR_RETURN(auto reserved, reserve_volume(nz, cells));
      broadcast = std::move(reserved);
      // Repeats each level's pressure for all cells before the next level, the same layout as the
      // other volumes.
      for (double level : p3) broadcast.insert(broadcast.end(), cells, level);
      p3 = broadcast;
    }
    // Height is volume 2 and pressure volume 3, so padded levels rise in height and fall in
    // pressure.
    TESSOR_ASSIGN_OR_RETURN(
        auto c, compact_finite_levels({vol.temperature_c, vol.qvapor_kgkg, vol.height_agl_m, p3}, cells, nz, 2, 3));
    parcel_columns = std::move(c);
  }
  skarvel_calc::SevereVolumeInputs parcel_vol = vol;
  // When nothing was compacted, the kernel gets the original volumes, including per-level
  // pressures in their short form; the broadcast copy served only the compaction.
  if (parcel_columns) {
    parcel_vol.temperature_c = (*parcel_columns)[0];
    parcel_vol.qvapor_kgkg = (*parcel_columns)[1];
    parcel_vol.height_agl_m = (*parcel_columns)[2];
    parcel_vol.pressure_pa = (*parcel_columns)[3];
  }
  // Only the LCL height of this result is used below.
  auto parcel = k.parcel(nx, ny, parcel_vol, sfc, "ml");
  parcel_columns.reset();
  if (!parcel) return std::unexpected(parcel.error().message());
  out.parcel_ms = ecape_whole_ms(Clock::now() - t_parcel);
  // 8. STP with ML ECAPE and ML entraining CIN.
  const auto t_comp2 = Clock::now();
  auto stp =
      k.stp_effective(nx, ny,
                      skarvel_calc::StpEffectiveInputs{ec.mixed_layer.ecape, ec.mixed_layer.cin, parcel->lcl_height_m,
                                                       kin->srh_0_1km, kin->bulk_shear_0_6km});
  if (!stp) return std::unexpected(stp.error().message());
  // 9. Failed ascents, counted once per parcel.
  out.ecape_failure_count = skarvel_calc::count_ecape_failures(ec);
  // 10. Ratios over the derived CAPE of each parcel.
  auto sb_ratio = cape_ratio(ec.surface_based.ecape, ec.surface_based.cape);
  auto ml_ratio = cape_ratio(ec.mixed_layer.ecape, ec.mixed_layer.cape);
  auto mu_ratio = cape_ratio(ec.most_unstable.ecape, ec.most_unstable.cape);
  // Native CAPE planes are optional; an absent one yields no grid at all instead of a grid of NaN.
  // This array, the planes, the ECAPE pointers and the kinds below all run surface-based,
  // mixed-layer, most-unstable, and must keep that order.
  std::optional<std::vector<double>> native[3];
  const std::optional<std::vector<double>>* planes[3] = {&surface.native_sbcape_jkg, &surface.native_mlcape_jkg,
                                                         &surface.native_mucape_jkg};
  const std::vector<double>* ecapes[3] = {&ec.surface_based.ecape, &ec.mixed_layer.ecape, &ec.most_unstable.ecape};
  for (int p = 0; p < 3; ++p)
    if (*planes[p]) native[p] = cape_ratio(*ecapes[p], **planes[p]);
  // 11. Assemble.
  using K = SevereGridKind;
  auto& g = out.grids;
  // Room for the 13 grids that are present in every result and up to 3 native ratios.
  g.reserve(16);
  // From here on the parcel grids are moved out, so nothing after this may read them from the
  // solve result.
  g.push_back(new_severe_grid(K::Sbecape, "J/kg", std::move(ec.surface_based.ecape)));
  g.push_back(new_severe_grid(K::Mlecape, "J/kg", std::move(ec.mixed_layer.ecape)));
  g.push_back(new_severe_grid(K::Muecape, "J/kg", std::move(ec.most_unstable.ecape)));
  g.push_back(new_severe_grid(K::SbEcapeDerivedRatio, "ratio", std::move(sb_ratio)));
  g.push_back(new_severe_grid(K::MlEcapeDerivedRatio, "ratio", std::move(ml_ratio)));
  g.push_back(new_severe_grid(K::MuEcapeDerivedRatio, "ratio", std::move(mu_ratio)));
  g.push_back(new_severe_grid(K::Sbncape, "J/kg", std::move(ec.surface_based.ncape)));
  g.push_back(new_severe_grid(K::Sbecin, "J/kg", std::move(ec.surface_based.cin)));
  g.push_back(new_severe_grid(K::Mlecin, "J/kg", std::move(ec.mixed_layer.cin)));
  g.push_back(new_severe_grid(K::EcapeScp, "dimensionless", std::move(scp_ehi->scp)));
  g.push_back(new_severe_grid(K::EcapeEhi01, "dimensionless", std::move(scp_ehi->ehi)));
  g.push_back(new_severe_grid(K::EcapeEhi03, "dimensionless", std::move(ehi03)));
  g.push_back(new_severe_grid(K::EcapeStp, "dimensionless", std::move(*stp)));
  const K native_kinds[3] = {K::SbEcapeNativeRatio, K::MlEcapeNativeRatio, K::MuEcapeNativeRatio};
  for (int p = 0; p < 3; ++p)
    if (native[p]) g.push_back(new_severe_grid(native_kinds[p], "ratio", std::move(*native[p])));
  // Joins two intervals and leaves out the parcel stage between them, which has its own timing.
  // The second covers the ratios and the assembly as well as STP. Each is truncated by itself, so
  // 1.6 ms and 1.6 ms add up to 2.
  out.composite_ms = ecape_whole_ms(comp1) + ecape_whole_ms(Clock::now() - t_comp2);
  return out;
}

}  // namespace skarvel::products

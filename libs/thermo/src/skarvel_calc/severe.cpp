/*
 * Checks gridded inputs for severe-weather parameters, runs the parcel kernels on them and
 * combines finished fields into composite indices. The grid entry points first turn nx and ny into
 * a cell count, then compare list lengths with it, so the loops that follow can index without
 * further tests. Problems come back as a SevereCalcError, whose message() builds the text. Parcel
 * calculations take one of two routes, chosen by whether pressure is given per level or per level
 * and cell. The composite indices are plain per-cell formulas applied in a serial loop.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/checked.hpp"
#include "calcora/composite.hpp"
#include "shared_pool.hpp"
#include "skarvel_calc/severe.hpp"

namespace skarvel_calc {
namespace {

// Largest accepted grid: 5000 by 5000 cells just fits.
constexpr std::size_t kMaxCells = 25'000'000;

SevereCalcError length_mismatch(std::string_view field, std::uint64_t expected, std::uint64_t actual) {
  SevereCalcError e;
  e.kind = SevereCalcErrorKind::LengthMismatch;
  e.field = std::string(field);
  e.expected = expected;
  e.actual = actual;
  return e;
}

SevereCalcError invalid_input(std::string_view what, std::string_view why) {
  SevereCalcError e;
  e.kind = SevereCalcErrorKind::InvalidInput;
  e.field = std::string(what);
  e.detail = std::string(why);
  return e;
}

SevereCalcError kernel_failure(std::string message) {
  SevereCalcError e;
  e.kind = SevereCalcErrorKind::KernelFailure;
  e.detail = std::move(message);
  return e;
}

// nz*N; a product beyond 64 bits saturates (no list can be that long).
std::uint64_t volume_of(std::size_t nz, std::size_t n) {
  auto v = base::checked_mul<std::uint64_t>(nz, n);
  return v ? *v : std::numeric_limits<std::uint64_t>::max();
}

// Pairs a list with the name an error reports. The values are only viewed, so the caller's data
// must stay alive during the check.
struct Check {
  std::string_view name;
  std::span<const double> values;
};

// Lengths must match exactly, and the first mismatch in the listed order is the one reported.
std::optional<SevereCalcError> check_all(std::initializer_list<Check> checks, std::uint64_t expected) {
  for (const Check& c : checks) {
    if (c.values.size() != expected) return length_mismatch(c.name, expected, c.values.size());
  }
  return std::nullopt;
}

// Pressure may hold one value per level or one per level and cell: with 40 levels and 100 cells,
// 40 or 4000 values pass. Callers later use the same length to choose their route, so the two
// tests must stay in step. An error gives only the full volume as the expected length.
std::optional<SevereCalcError> check_volume(const SevereVolumeInputs& vol, std::uint64_t v, bool winds_optional) {
  if (vol.pressure_pa.size() != vol.nz && vol.pressure_pa.size() != v)
    return length_mismatch("pressure_pa", v, vol.pressure_pa.size());
  if (auto e = check_all(
          {{"temperature_c", vol.temperature_c}, {"qvapor_kgkg", vol.qvapor_kgkg}, {"height_agl_m", vol.height_agl_m}},
          v))
    return e;
  for (const Check& c : {Check{"u_ms", vol.u_ms}, Check{"v_ms", vol.v_ms}}) {
    // Empty winds pass only where the caller allows it; a wind that is given must still cover the
    // full volume.
    if (winds_optional && c.values.empty()) continue;
    if (c.values.size() != v) return length_mismatch(c.name, v, c.values.size());
  }
  return std::nullopt;
}

std::optional<SevereCalcError> check_surface(const SevereSurfaceInputs& s, std::uint64_t n) {
  return check_all(
      {{"psfc_pa", s.psfc_pa}, {"t2_k", s.t2_k}, {"q2_kgkg", s.q2_kgkg}, {"u10_ms", s.u10_ms}, {"v10_ms", s.v10_ms}},
      n);
}

// With nz = 0 the expected volume is 0, so empty lists pass the length checks even though the grid
// has columns. This test stops that case before any code reads level nz - 1.
std::optional<SevereCalcError> check_levels(std::size_t nz, std::size_t n) {
  if (nz == 0 && n > 0) return invalid_input("nz", "a grid with columns needs at least one level");
  return std::nullopt;
}

// Turns the mixing ratio (kg/kg) into a vapour pressure, then inverts e = 6.112 exp(17.67 T / (T +
// 243.5)) for T in degrees C. At 1000 hPa and 0.01 kg/kg, e is about 15.8 hPa and the dewpoint
// about 13.9.
double dewpoint_c(double p_hpa, double w) {
  // fmax returns its other operand when one is NaN, so a NaN, zero or negative mixing ratio
  // becomes 1e-10. The floor on e below works the same way and keeps the logarithm's argument
  // positive.
  const double wp = std::fmax(w, 1e-10);
  const double e = p_hpa * wp / (wp + 0.622);
  const double ep = std::fmax(e, 1e-10);
  const double l = std::log(ep / 6.112);
  return 243.5 * l / (17.67 - l);
}

}  // namespace

std::string SevereCalcError::message() const {
  const SevereCalcError& e = *this;
  // The kind decides which fields carry meaning: a length mismatch reads field, expected and
  // actual, a kernel failure only detail. A new kind needs its own case, or its message is empty.
  switch (e.kind) {
    case SevereCalcErrorKind::LengthMismatch:
      return "length mismatch for " + e.field + ": expected " + std::to_string(e.expected) + ", got " +
             std::to_string(e.actual);
    case SevereCalcErrorKind::MissingInputs:
      return e.field + " requires at least one input field";
    case SevereCalcErrorKind::StormMotionPairing:
      return "storm_u and storm_v must either both be provided or both be omitted";
    case SevereCalcErrorKind::InvalidInput:
      return "invalid " + e.field + ": " + e.detail;
    case SevereCalcErrorKind::KernelFailure:
      return "quorval error: " + e.detail;
  }
  return {};
}

// Returns 0 for an empty grid, for a product that overflows and for one above kMaxCells. Callers
// do not tell these apart: they then expect lists of length 0, so an oversized grid with data is
// reported as a length mismatch with 0 expected.
std::size_t grid_cell_count(std::size_t nx, std::size_t ny) {
  if (nx == 0 || ny == 0) return 0;
  auto n = base::checked_mul<std::uint64_t>(nx, ny);
  if (!n || *n > kMaxCells) return 0;
  return static_cast<std::size_t>(*n);
}

// Both winds are required here, unlike in compute_column_parameters, because the kernels take
// them. The checks run before the kernel call, and a kernel error is passed on as a KernelFailure
// with its text.
std::expected<EcapeGrids, SevereCalcError> severe_column_inputs(std::size_t nx, std::size_t ny,
                                                                const SevereVolumeInputs& vol,
                                                                const SevereSurfaceInputs& sfc,
                                                                const EcapeGridOptions& options, par::Pool* pool) {
  const std::size_t n = grid_cell_count(nx, ny);
  const std::uint64_t v = volume_of(vol.nz, n);
  if (auto e = check_volume(vol, v, false)) return std::unexpected(*e);
  if (auto e = check_surface(sfc, n)) return std::unexpected(*e);
  if (auto e = check_levels(vol.nz, n)) return std::unexpected(*e);
  // The storm motion is a pair or absent, so su and sv are either both set or both empty.
  std::optional<double> su, sv;
  if (options.storm_motion) {
    su = options.storm_motion->first;
    sv = options.storm_motion->second;
  }
  // The pressure length picks the kernel. For a single cell the volume equals nz, so its pressure
  // counts as one value per level.
  quorval::EcapeGridResult r =
      vol.pressure_pa.size() == vol.nz
          ? quorval::parcel_ecape_grids_isobaric(vol.pressure_pa, vol.temperature_c, vol.qvapor_kgkg, vol.height_agl_m,
                                                 vol.u_ms, vol.v_ms, sfc.psfc_pa, sfc.t2_k, sfc.q2_kgkg, sfc.u10_ms,
                                                 sfc.v10_ms, nx, ny, vol.nz, options.storm_motion_type,
                                                 options.entrainment_rate, options.pseudoadiabatic, su, sv, pool)
          : quorval::parcel_ecape_grids_3d(vol.pressure_pa, vol.temperature_c, vol.qvapor_kgkg, vol.height_agl_m,
                                           vol.u_ms, vol.v_ms, sfc.psfc_pa, sfc.t2_k, sfc.q2_kgkg, sfc.u10_ms,
                                           sfc.v10_ms, nx, ny, vol.nz, options.storm_motion_type,
                                           options.entrainment_rate, options.pseudoadiabatic, su, sv, pool);
  if (!r) return std::unexpected(kernel_failure(std::move(r.error())));
  // The kernel's three results are matched to the members by position, so their order must follow
  // the declaration of EcapeGrids. Moving them avoids copying whole grids.
  return EcapeGrids{std::move((*r)[0]), std::move((*r)[1]), std::move((*r)[2])};
}

// Counts failed parcels, not failed columns: a cell that fails for all three parcels adds 3. A
// nonzero flag adds one, whatever its value.
std::uint64_t count_ecape_failures(const EcapeGrids& grids) {
  std::uint64_t count = 0;
  for (const quorval::EcapeParcelGrids* g : {&grids.surface_based, &grids.mixed_layer, &grids.most_unstable}) {
    for (std::uint8_t f : g->failed) count += f != 0 ? 1 : 0;
  }
  return count;
}

// Product of scaled CAPE c, helicity h and wind difference b. For c = 2000, h = 150, b = 15 it is
// 2 * 3 * 0.75 = 4.5. The shear factor is 0 below 10 and jumps to 0.5 at 10. Negative or NaN c and
// h count as 0, while a NaN b reaches the last branch and makes the result NaN.
double supercell_composite(double c, double h, double b) {
  const double helicity = std::fmax(h / 50, 0);
  const double cape = std::fmax(c / 1000, 0);
  double shear;
  if (b > 20) {
    shear = 1;
  } else if (b < 10) {
    shear = 0;
  } else {
    shear = b / 20;
  }
  return helicity * cape * shear;
}

// Nothing is clipped here: negative helicity gives a negative index, and NaN passes through. c =
// 2000 with h = 160 gives 2.
double energy_helicity_index(double c, double h) { return c * h / 160000; }

// Product of five factors from CAPE c, inhibition i, condensation height l, helicity h and wind
// difference b. For c = 3000, i = -125, l = 1500, h = 300, b = 20 they are 2, 0.5, 0.5, 2 and 1,
// giving 1. A NaN in i, l or b makes the result NaN, but a NaN in c or h counts as 0 because of
// fmax.
double significant_tornado_effective(double c, double i, double l, double h, double b) {
  double lcl;
  if (l >= 2000) {
    lcl = 0;
  } else if (l <= 1000) {
    lcl = 1;
  } else {
    lcl = (2000 - l) / 1000;
  }
  double shear;
  // Below 12.5 the factor drops to 0 from 0.625; at 30 the cap of 1.5 equals b / 20, so there is
  // no jump there.
  if (b < 12.5) {
    shear = 0;
  } else if (b >= 30) {
    shear = 1.5;
  } else {
    shear = b / 20;
  }
  const double cape = std::fmax(c / 1500, 0);
  const double helicity = std::fmax(h / 150, 0);
  // Inhibition is expected as a negative number: -50 or weaker gives the full factor 1, -200 or
  // stronger gives 0.
  double cin = (i + 200) / 150;
  if (!std::isnan(cin)) cin = cin < 0 ? 0 : (cin > 1 ? 1 : cin);
  return cin * (cape * lcl * helicity * shear);
}

// The two indices take separate CAPE and helicity lists, so each can use its own parcel and layer
// depth. All five lists must hold one value per cell.
std::expected<ScpEhiGrids, SevereCalcError> compute_scp_ehi_grids(std::size_t nx, std::size_t ny,
                                                                  const ScpEhiInputs& in) {
  const std::size_t n = grid_cell_count(nx, ny);
  if (auto e = check_all({{"scp_cape_jkg", in.scp_cape_jkg},
                          {"scp_srh_m2s2", in.scp_srh_m2s2},
                          {"scp_bulk_wind_difference_ms", in.scp_bulk_wind_difference_ms},
                          {"ehi_cape_jkg", in.ehi_cape_jkg},
                          {"ehi_srh_m2s2", in.ehi_srh_m2s2}},
                         n))
    return std::unexpected(*e);
  ScpEhiGrids out;
  out.scp.resize(n);
  out.ehi.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    out.scp[c] = supercell_composite(in.scp_cape_jkg[c], in.scp_srh_m2s2[c], in.scp_bulk_wind_difference_ms[c]);
    out.ehi[c] = energy_helicity_index(in.ehi_cape_jkg[c], in.ehi_srh_m2s2[c]);
  }
  return out;
}

std::expected<std::vector<double>, SevereCalcError> compute_stp_effective_grid(std::size_t nx, std::size_t ny,
                                                                               const StpEffectiveInputs& in) {
  const std::size_t n = grid_cell_count(nx, ny);
  if (auto e = check_all({{"mlcape_jkg", in.mlcape_jkg},
                          {"mlcin_jkg", in.mlcin_jkg},
                          {"ml_lcl_m", in.ml_lcl_m},
                          {"effective_srh_m2s2", in.effective_srh_m2s2},
                          {"effective_bulk_wind_difference_ms", in.effective_bulk_wind_difference_ms}},
                         n))
    return std::unexpected(*e);
  std::vector<double> out(n);
  for (std::size_t c = 0; c < n; ++c)
    out[c] = significant_tornado_effective(in.mlcape_jkg[c], in.mlcin_jkg[c], in.ml_lcl_m[c], in.effective_srh_m2s2[c],
                                           in.effective_bulk_wind_difference_ms[c]);
  return out;
}

// Gathers one cell into a bottom-up column in hPa and degrees C. pressures_hpa must list the
// levels in the order of the volume, and reverse says that this order is top-down. Sizes are
// tested here as well, so the function does not rely on its caller's checks.
IsobaricColumn build_isobaric_column(const SevereVolumeInputs& vol, const SevereSurfaceInputs& sfc, std::size_t n_cells,
                                     std::span<const double> pressures_hpa, bool reverse, std::size_t c) {
  IsobaricColumn col;
  const std::size_t nz = vol.nz;
  // A cell the inputs do not cover gives an empty column.
  if (c >= n_cells || pressures_hpa.size() < nz || sfc.psfc_pa.size() <= c || sfc.t2_k.size() <= c ||
      sfc.q2_kgkg.size() <= c)
    return col;
  if (nz > 0) {
    // The highest index read is tested once and covers the lower ones: 3 levels of 4 cells with c
    // = 1 end at 2 * 4 + 1 = 9. An overflowing product becomes SIZE_MAX, which then either
    // overflows the addition or exceeds the list sizes, so the column stays empty.
    const auto last = base::checked_add(base::checked_mul(nz - 1, n_cells).value_or(SIZE_MAX), c);
    if (!last || vol.temperature_c.size() <= *last || vol.height_agl_m.size() <= *last ||
        vol.qvapor_kgkg.size() <= *last)
      return col;
  }
  col.pressure_hpa.assign(pressures_hpa.begin(), pressures_hpa.end());
  col.temperature_c.resize(nz);
  col.height_m.resize(nz);
  col.dewpoint_c.resize(nz);
  for (std::size_t k = 0; k < nz; ++k) {
    const std::size_t idx = k * n_cells + c;
    col.temperature_c[k] = vol.temperature_c[idx];
    col.height_m[k] = vol.height_agl_m[idx];
    col.dewpoint_c[k] = dewpoint_c(col.pressure_hpa[k], vol.qvapor_kgkg[idx]);
  }
  // Turning comes after the dewpoints, which pair each level's pressure with the volume's own
  // level order. All four lists must turn together.
  if (reverse) {
    std::reverse(col.pressure_hpa.begin(), col.pressure_hpa.end());
    std::reverse(col.temperature_c.begin(), col.temperature_c.end());
    std::reverse(col.dewpoint_c.begin(), col.dewpoint_c.end());
    std::reverse(col.height_m.begin(), col.height_m.end());
  }
  col.surface_pressure_hpa = sfc.psfc_pa[c] / 100;
  col.surface_temperature_c = sfc.t2_k[c] - 273.15;
  // Reads the surface pressure set just above, already in hPa.
  col.surface_dewpoint_c = dewpoint_c(col.surface_pressure_hpa, sfc.q2_kgkg[c]);
  return col;
}

// Winds may be left out, as neither parcel route takes them. Pressure per level and cell goes to
// the grid kernel in one call; pressure per level is handled here column by column.
std::expected<ParcelParameterGrids, SevereCalcError> compute_column_parameters(
    std::size_t nx, std::size_t ny, const SevereVolumeInputs& vol, const SevereSurfaceInputs& sfc,
    std::string_view parcel_type, std::optional<double> top_m, par::Pool* pool) {
  const std::size_t n = grid_cell_count(nx, ny);
  const std::uint64_t v = volume_of(vol.nz, n);
  if (auto e = check_volume(vol, v, true)) return std::unexpected(*e);
  if (auto e = check_surface(sfc, n)) return std::unexpected(*e);
  if (auto e = check_levels(vol.nz, n)) return std::unexpected(*e);
  ParcelParameterGrids out;
  const std::size_t nz = vol.nz;

  if (vol.pressure_pa.size() != nz) {
    auto g = calcora::grid_cape_cin(vol.pressure_pa, vol.temperature_c, vol.qvapor_kgkg, vol.height_agl_m, sfc.psfc_pa,
                                    sfc.t2_k, sfc.q2_kgkg, nx, ny, nz, parcel_type, top_m, pool);
    if (!g) return std::unexpected(kernel_failure(std::string(calcora::error_text(g.error()))));
    out.cape_jkg = std::move(g->cape_jkg);
    out.cin_jkg = std::move(g->cin_jkg);
    out.lcl_height_m = std::move(g->lcl_height_m);
    out.lfc_height_m = std::move(g->lfc_height_m);
    return out;
  }

  // check_levels lets nz = 0 through only for an empty grid, so past this return p_hpa[nz - 1]
  // exists.
  if (n == 0) return out;
  std::vector<double> p_hpa(nz);
  for (std::size_t k = 0; k < nz; ++k) p_hpa[k] = vol.pressure_pa[k] / 100;
  // The columns share one pressure list, so the direction is settled once: {200, 500, 1000} is
  // top-down and gets reversed.
  const bool reverse = nz != 1 && p_hpa[nz - 1] > p_hpa[0];
  const std::string type(parcel_type);
  std::vector<calcora::CapeCinResult> slots(n);
  // One byte per cell, not vector<bool>, whose packed bits would make neighbouring cells written
  // by different threads a data race.
  std::vector<unsigned char> failed(n, 0);
  const std::size_t written = thermo_detail::for_each_range(pool, n, [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c) {
      const IsobaricColumn col = build_isobaric_column(vol, sfc, n, p_hpa, reverse, c);
      auto r = calcora::column_cape_cin(col.pressure_hpa, col.temperature_c, col.dewpoint_c, col.height_m,
                                        col.surface_pressure_hpa, col.surface_temperature_c, col.surface_dewpoint_c,
                                        type, 100, 300, top_m);
      if (r) {
        slots[c] = *r;
      } else {
        failed[c] = 1;
      }
    }
  });
  if (written != n) return std::unexpected(kernel_failure("internal fault: not every column was computed"));
  // One refused column fails the whole call, and no partial grids are returned. The flags are read
  // only after the ranges have finished.
  for (std::size_t c = 0; c < n; ++c) {
    if (failed[c] != 0) return std::unexpected(kernel_failure("column parcel computation refused its inputs"));
  }
  out.cape_jkg.resize(n);
  out.cin_jkg.resize(n);
  out.lcl_height_m.resize(n);
  out.lfc_height_m.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    out.cape_jkg[c] = slots[c].cape_jkg;
    out.cin_jkg[c] = slots[c].cin_jkg;
    out.lcl_height_m[c] = slots[c].lcl_height_m;
    out.lfc_height_m[c] = slots[c].lfc_height_m;
  }
  return out;
}

}  // namespace skarvel_calc

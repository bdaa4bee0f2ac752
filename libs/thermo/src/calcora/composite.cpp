/*
 * Computes CAPE, CIN and the LCL and LFC heights for one grid column or for a whole grid. A column
 * is gathered into scratch storage, converted to hPa, degrees C and dewpoint, and ordered from
 * high to low pressure. The first half then either finishes it or leaves a moist path in the
 * scratch; moist_adiabats integrates that path, and the second half turns the same scratch into
 * the result. These steps must run in this order, with the scratch not refilled in between. The
 * grid routine integrates the paths of several columns together.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "calcora/composite.hpp"
#include "calcora/lane_kernels.hpp"
#include "calcora/vector_math.hpp"
#include "internal.hpp"
#include "shared_pool.hpp"

namespace calcora {

// Turns the mixing ratio into a vapour pressure in hPa and inverts e = 6.112 * exp(17.67 * Td /
// (Td + 243.5)). For 1000 hPa and 0.01 kg/kg, e is about 15.82, l about 0.951 and the dewpoint
// about 13.9 degrees C.
double dewpoint_from_mixing_ratio_c(double p_hpa, double mixing_ratio) {
  // fmax returns the other operand when one is NaN, so zero, negative and NaN humidity all become
  // 1e-10. The second floor does the same for a bad pressure and keeps the logarithm's argument
  // positive.
  const double q = std::fmax(mixing_ratio, 1e-10);
  const double e = std::fmax(p_hpa * q / (q + 0.622), 1e-10);
  const double l = calcora::vm::log(e / 6.112);
  return 243.5 * l / (17.67 - l);
}

// On refusal out is left as it was, because every check comes before the resize.
std::expected<void, CalcoraError> extract_grid_column(std::span<const double> field, std::size_t nz, std::size_t ny,
                                                      std::size_t nx, std::size_t j, std::size_t i,
                                                      std::vector<double>& out) {
  // With nz = 0 neither the indices nor the field length are checked: out is emptied and the call
  // succeeds.
  if (nz > 0) {
    if (i >= nx || j >= ny) return std::unexpected(CalcoraError::InvalidInput);
    // Checked products, since a wrapped volume could be small enough for a short field to pass the
    // length test. A field longer than the volume is accepted.
    const auto plane = base::checked_mul(ny, nx);
    const auto volume = plane ? base::checked_mul(*plane, nz) : std::nullopt;
    if (!volume || field.size() < *volume) return std::unexpected(CalcoraError::LengthMismatch);
  }
  out.resize(nz);
  // Level k is at (k * ny + j) * nx + i: one plane further on per level.
  const double* src = field.data();
  double* dst = out.data();
  // For nx = 3, ny = 2, j = 1, i = 2 the start is 5 and the step 6, so the levels are read from 5,
  // 11, 17.
  std::size_t at = j * nx + i;
  for (std::size_t k = 0; k < nz; ++k, at += ny * nx) dst[k] = src[at];
  return {};
}

std::expected<std::vector<double>, CalcoraError> extract_grid_column(std::span<const double> field, std::size_t nz,
                                                                     std::size_t ny, std::size_t nx, std::size_t j,
                                                                     std::size_t i) {
  std::vector<double> out;
  TESSOR_TRY(extract_grid_column(field, nz, ny, nx, j, i, out));
  return out;
}

namespace {

// The first half of cape_cin_at_column with the column gathered into reused
// storage: true when the result is already known (column_first_half).
std::expected<bool, CalcoraError> cape_cin_first_half(const GridCapeCinInputs& in, std::size_t col,
                                                      detail::ParcelKind kind, std::optional<double> top_m,
                                                      detail::ColumnScratch& s) {
  // Must come before the remainder and division by nx. With nx = 4, column 10 is i = 2, j = 2.
  if (in.nx == 0) return std::unexpected(CalcoraError::InvalidInput);
  const std::size_t i = col % in.nx;
  const std::size_t j = col / in.nx;
  // The surface fields are indexed by col directly; extract_grid_column checks only the level
  // fields.
  if (col >= in.surface_pressure.size() || col >= in.t2.size() || col >= in.q2.size())
    return std::unexpected(CalcoraError::LengthMismatch);
  const std::size_t nz = in.nz;
  auto& p = s.col_p;
  auto& t = s.col_t;
  auto& w = s.col_w;
  auto& h = s.col_h;
  auto& td = s.col_td;
  TESSOR_TRY(extract_grid_column(in.pressure, nz, in.ny, in.nx, j, i, p));
  TESSOR_TRY(extract_grid_column(in.temperature, nz, in.ny, in.nx, j, i, t));
  TESSOR_TRY(extract_grid_column(in.mixing_ratio, nz, in.ny, in.nx, j, i, w));
  TESSOR_TRY(extract_grid_column(in.height, nz, in.ny, in.nx, j, i, h));
  td.resize(nz);
  for (std::size_t k = 0; k < nz; ++k) {
    // Has to precede the dewpoint loop, which needs hPa to match the 6.112 hPa reference.
    p[k] = p[k] / 100;
  }
  // The dewpoints, their logarithms in lanes (each with the bits it has on
  // its own).
  for (std::size_t k = 0; k < nz; ++k) {
    const double q = std::fmax(w[k], 1e-10);
    // Same formula and floors as dewpoint_from_mixing_ratio_c, split so the logarithms run as a
    // batch; change both together. Until the last of these loops td holds e / 6.112 and then its
    // logarithm, not a dewpoint.
    td[k] = std::fmax(p[k] * q / (q + 0.622), 1e-10) / 6.112;
  }
  lift::logarithms(td.data(), nz, td.data());
  for (std::size_t k = 0; k < nz; ++k) td[k] = 243.5 * td[k] / (17.67 - td[k]);
  // Only the end levels are compared: 200, 500, 1000 hPa becomes 1000, 500, 200. The mixing ratios
  // stay unreversed, as td has already been derived from them and w is not used again.
  if (nz > 1 && p[nz - 1] > p[0]) {
    std::reverse(p.begin(), p.end());
    std::reverse(t.begin(), t.end());
    std::reverse(td.begin(), td.end());
    std::reverse(h.begin(), h.end());
  }
  const double ps = in.surface_pressure[col] / 100;
  const double ts = in.t2[col] - 273.15;
  const double tds = dewpoint_from_mixing_ratio_c(ps, in.q2[col]);
  return detail::column_first_half(p, t, td, h, ps, ts, tds, kind, 100, 300, top_m, s);
}

// cape_cin_at_column with reused storage.
std::expected<CapeCinResult, CalcoraError> cape_cin_at_column_with(const GridCapeCinInputs& in, std::size_t col,
                                                                   detail::ParcelKind kind, std::optional<double> top_m,
                                                                   detail::ColumnScratch& s) {
  TESSOR_ASSIGN_OR_RETURN(const bool done, cape_cin_first_half(in, col, kind, top_m, s));
  if (done) return s.state.result;
  // A batch of one, so a single column goes through the same integrator as the grid.
  detail::MoistPath* const one[] = {&s.path};
  detail::moist_adiabats(one);
  return detail::column_second_half(s);
}

}  // namespace

std::expected<CapeCinResult, CalcoraError> cape_cin_at_column(const GridCapeCinInputs& in, std::size_t col,
                                                              std::string_view parcel_type,
                                                              std::optional<double> top_m) {
  // Fresh scratch on each call; grid_cape_cin reuses its scratch across columns instead.
  detail::ColumnScratch scratch;
  return cape_cin_at_column_with(in, col, detail::parcel_kind(parcel_type), top_m, scratch);
}

std::expected<CapeCinGrids, CalcoraError> grid_cape_cin(
    std::span<const double> pressure, std::span<const double> temperature, std::span<const double> mixing_ratio,
    std::span<const double> height, std::span<const double> surface_pressure, std::span<const double> t2,
    std::span<const double> q2, std::size_t nx, std::size_t ny, std::size_t nz, std::string_view parcel_type,
    std::optional<double> top_m, par::Pool* pool) {
  const auto n_cells = base::checked_mul(nx, ny);
  const auto n_values = n_cells ? base::checked_mul(*n_cells, nz) : std::nullopt;
  if (!n_cells || !n_values) return std::unexpected(CalcoraError::LengthMismatch);
  const std::size_t n = *n_cells;
  const std::size_t v = *n_values;
  if (pressure.size() < v || temperature.size() < v || mixing_ratio.size() < v || height.size() < v ||
      surface_pressure.size() < n || t2.size() < n || q2.size() < n)
    return std::unexpected(CalcoraError::LengthMismatch);
  CapeCinGrids out;
  // Tested before nz, so a grid without cells gives empty lists even when nz is 0, while cells
  // without levels are refused.
  if (n == 0) return out;
  if (nz == 0) return std::unexpected(CalcoraError::InvalidInput);

  const detail::ParcelKind kind = detail::parcel_kind(parcel_type);
  const GridCapeCinInputs in{pressure, temperature, mixing_ratio, height, surface_pressure, t2, q2, nx, ny, nz};
  std::vector<CapeCinResult> slots(n);
  // One byte per column: the bits of a vector<bool> share storage, so ranges running in parallel
  // could not set neighbouring flags independently.
  std::vector<unsigned char> failed(n, 0);
  const std::size_t written = thermo_detail::for_each_range(pool, n, [&](std::size_t b, std::size_t e) {
    // Working storage per range of columns, reused column to column: the
    // columns go in groups, whose moist adiabats are integrated side by side
    // in lanes (each lane's values are those of a column on its own).
    constexpr std::size_t kGroup = 4 * vm::kLanes;
    std::array<detail::ColumnScratch, kGroup> scratch;
    for (std::size_t g = b; g < e; g += kGroup) {
      // The last group may be short: with groups of 16, a range of 40 columns runs as 16, 16 and
      // 8.
      const std::size_t count = std::min(kGroup, e - g);
      std::array<detail::MoistPath*, kGroup> paths{};
      std::array<bool, kGroup> pending{};
      std::size_t npaths = 0;
      for (std::size_t l = 0; l < count; ++l) {
        const std::size_t c = g + l;
        auto r = cape_cin_first_half(in, c, kind, top_m, scratch[l]);
        if (!r) {
          // Only the fact of failure is kept; the column's own error code is dropped.
          failed[c] = 1;
        } else if (*r) {
          slots[c] = scratch[l].state.result;
        } else {
          pending[l] = true;
          // Paths are packed without gaps while pending stays indexed by position in the group. If
          // columns 0 and 3 of a group are pending, paths holds two entries and pending marks 0
          // and 3.
          paths[npaths++] = &scratch[l].path;
        }
      }
      detail::moist_adiabats(std::span<detail::MoistPath* const>(paths.data(), npaths));
      for (std::size_t l = 0; l < count; ++l) {
        if (pending[l]) slots[g + l] = detail::column_second_half(scratch[l]);
      }
    }
  });
  // A count below n means some columns were not processed, and their slots would still hold
  // default values.
  if (written != n) return std::unexpected(CalcoraError::InvalidInput);
  for (unsigned char f : failed) {
    // One failed column refuses the whole grid, so no partly filled result is returned.
    if (f != 0) return std::unexpected(CalcoraError::InvalidInput);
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

}  // namespace calcora

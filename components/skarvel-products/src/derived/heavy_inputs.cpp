// The two input records of the heavy lane, the dewpoint conversion and the
// volume preparation (height above ground, broadcast pressure).
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "skarvel/products/heavy_lane.hpp"

namespace skarvel::products {
namespace {

// The steady clock never runs backwards, so the unsigned subtraction in heavy_ms_since cannot
// wrap. The value has meaning only as a difference between two readings.
std::uint64_t heavy_now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Integer division drops the fraction: 1,999,999 ns count as 1 ms, and anything under a
// millisecond as 0.
base::num::u128 heavy_ms_since(std::uint64_t start) {
  return static_cast<base::num::u128>((heavy_now_ns() - start) / 1'000'000);
}

}  // namespace

// Takes pressure in hPa and returns kg/kg, by way of the vapour pressure at the dewpoint. For 1000
// hPa and 293.15 K, td is 20, e about 23.4 hPa and the ratio about 0.0149.
double mixing_ratio_from_dewpoint_k(double p, double dewpoint_k) {
  const double td = dewpoint_k - 273.15;
  double e = 6.112 * std::exp(17.67 * td / (td + 243.5));
  // A NaN dewpoint is treated as no vapour, so the result is the floor of 1e-10 and not NaN.
  if (std::isnan(e) || e < 0.0) e = 0.0;
  // Vapour pressure is held at least 1 hPa below the total pressure, or at zero when p is under 1,
  // which keeps the denominator of the ratio from reaching zero or turning negative.
  e = std::min(e, std::max(p - 1.0, 0.0));
  const double w = 0.622 * e / std::max(p - e, 1e-6);
  if (std::isnan(w) || w < 1e-10) return 1e-10;
  return w;
}

std::string HeavyPrepError::message() const {
  // The error is taken to be one of two types. If a third were added to the variant, the std::get
  // below would throw for it.
  if (const auto* g = std::get_if<SkarvelError>(&error)) return g->message();
  return std::get<skarvel_calc::SevereCalcError>(error).message();
}

// Volumes are stored level by level, so level k of cell c sits at k * cells + c. The levels must
// run from the ground upwards, because the last pass builds each one on the level beneath.
std::vector<double> compute_height_agl_3d(const SurfaceFields& surface, const PressureFields& pressure, std::size_t nx,
                                          std::size_t ny, std::size_t nz) {
  const std::size_t cells = nx * ny;
  const std::vector<double>& gh = pressure.gh_m_3d;
  const std::size_t total = std::min(gh.size(), nz * cells);
  std::vector<double> terrain_proxy;
  std::span<const double> terrain = surface.orog_m;
  // When the orography is only a proxy, the lowest valid height of each column takes its place,
  // which puts that level at 0 m above ground.
  if (surface.orog_is_proxy) {
    terrain_proxy.assign(cells, std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < total; ++i) {
      const double v = gh[i];
      double& t = terrain_proxy[i % cells];
      if (!std::isnan(v) && v < t) t = v;
    }
    // A column without a single valid height is still at infinity here and gets a terrain of 0.
    for (double& t : terrain_proxy)
      if (!std::isfinite(t)) t = 0.0;
    terrain = terrain_proxy;
  }
  std::vector<double> height(nz * cells, 0.0);
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t c = i % cells;
    const double t = c < terrain.size() ? terrain[c] : std::numeric_limits<double>::quiet_NaN();
    const double d = gh[i] - t;
    // Levels below ground, and those with a missing height or terrain, become 0 and are left to
    // the next pass to separate.
    height[i] = (std::isnan(d) || d < 0.0) ? 0.0 : d;
  }
  // Raises each level to at least 1 m above the one below, working upwards so that a lift carries
  // on. Heights of 100, 250 and 900 m over 300 m terrain first give 0, 0, 600 and then 0, 1, 600.
  for (std::size_t k = 1; k < nz; ++k) {
    for (std::size_t c = 0; c < cells; ++c) {
      const double below = height[(k - 1) * cells + c];
      double& h = height[k * cells + c];
      if (below + 1.0 > h) h = below + 1.0;
    }
  }
  return height;
}

// Repeats each level for all cells, in the layout of the height volume, and turns hPa into Pa:
// 1000 and 850 with three cells give 100000 three times, then 85000 three times.
std::vector<double> broadcast_pressure_levels(std::span<const double> levels_hpa, std::size_t cells) {
  std::vector<double> out;
  out.reserve(levels_hpa.size() * cells);
  for (double level : levels_hpa) out.insert(out.end(), cells, level * 100.0);
  return out;
}

// The vector comes back empty, with capacity only, so the caller has to append and not index. An
// overflowing product is reported as too large, just like one above the ceiling.
std::expected<std::vector<double>, std::string> reserve_volume(std::size_t levels, std::size_t cells) {
  auto n = base::checked_mul<std::size_t>(levels, cells);
  if (!n || *n > MAX_VOLUME_ELEMENTS) return std::unexpected(SkarvelError::volume_too_large(levels, cells).message());
  std::vector<double> out;
  try {
    out.reserve(*n);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("not enough memory for a volume of {} values", *n));
  }
  return out;
}

std::expected<PreparedVolumes, HeavyPrepError> prepare_heavy_volumes(const SurfaceFields& surface,
                                                                     const PressureFields& pressure,
                                                                     bool build_pressure_3d) {
  const std::size_t nx = surface.nx, ny = surface.ny;
  auto cells = base::checked_mul<std::size_t>(nx, ny);
  // Zero dimensions and a product that overflows share one error, and the code below may rely on a
  // non-zero cell count.
  if (nx == 0 || ny == 0 || !cells) return std::unexpected(HeavyPrepError{SkarvelError::invalid_grid_shape(nx, ny)});
  if (*cells > MAX_GRID_CELLS) return std::unexpected(HeavyPrepError{SkarvelError::grid_too_large(nx, ny, *cells)});
  const std::size_t nz = pressure.pressure_levels_hpa.size();
  if (nz == 0) {
    skarvel_calc::SevereCalcError e;
    e.kind = skarvel_calc::SevereCalcErrorKind::LengthMismatch;
    e.field = "nz";
    e.expected = 1;
    e.actual = 0;
    return std::unexpected(HeavyPrepError{e});
  }
  // The height volume must fit under the volume ceiling before it is built.
  if (auto n = base::checked_mul<std::size_t>(nz, *cells); !n || *n > MAX_VOLUME_ELEMENTS)
    return std::unexpected(HeavyPrepError{SkarvelError::volume_too_large(nz, *cells)});
  PreparedVolumes out;
  out.nx = nx;
  out.ny = ny;
  out.nz = nz;
  out.pressure_levels_pa.reserve(nz);
  for (double p : pressure.pressure_levels_hpa) out.pressure_levels_pa.push_back(p * 100.0);
  std::uint64_t t = heavy_now_ns();
  out.height_agl_m_3d = compute_height_agl_3d(surface, pressure, nx, ny, nz);
  out.height_agl_ms = heavy_ms_since(t);
  if (build_pressure_3d) {
    t = heavy_now_ns();
    // A pressure volume supplied with the input takes precedence over the broadcast one. If the
    // flag is off, the member stays unset and column_inputs_of passes none on.
    out.pressure_3d_pa = pressure.pressure_3d_pa ? *pressure.pressure_3d_pa
                                                 : broadcast_pressure_levels(pressure.pressure_levels_hpa, *cells);
    out.pressure_3d_ms = heavy_ms_since(t);
    out.pressure_3d_bytes = 8 * static_cast<std::uint64_t>(out.pressure_3d_pa->size());
  }
  return out;
}

HeavyColumnInputs column_inputs_of(const PreparedVolumes& p) {
  HeavyColumnInputs c;
  c.pressure_levels_pa = p.pressure_levels_pa;
  // This is a view and not a copy, so the prepared volumes must outlive the returned inputs and
  // keep their storage unchanged.
  if (p.pressure_3d_pa) c.pressure_3d_pa = std::span<const double>(*p.pressure_3d_pa);
  c.height_agl_3d_m = p.height_agl_m_3d;
  c.nx = p.nx;
  c.ny = p.ny;
  c.nz = p.nz;
  return c;
}

}  // namespace skarvel::products

// The WRF hour's inputs to the shared heavy recipe lane, and its grids back
// into the hour.
#include "sk_reruraro/process/heavy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>

#include "base/checked.hpp"
#include "sk_reruraro/import/field_conversions.hpp"
#include "sk_reruraro/process/wrf_process.hpp"
#include "sk_reruraro/shared/small_services.hpp"
#include "sk_reruraro/process/run.hpp"
#include "shared/text_util.hpp"

namespace sk_reruraro {

namespace {

namespace products = skarvel::products;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SurfaceRow {
  std::string_view exact;
  std::optional<std::string_view> substitute;
  std::string_view producer;
};

// The row order is a contract: wrf_heavy_compute_inputs picks the loaded planes by index (0
// terrain, 1 surface pressure, 2 and 3 temperature and dewpoint, 4 and 5 wind), so a moved row
// would feed the wrong field without any error.
constexpr SurfaceRow kSurface[] = {
    {"orography", std::nullopt, "the WRF terrain field"},
    {"surface_pressure", "approx_surface_pressure", "WRF PSFC"},
    {"temperature_2m", "approx_temperature_2m", "the WRF 2 m temperature diagnostic"},
    {"dewpoint_2m", "approx_dewpoint_2m", "the WRF 2 m dewpoint diagnostic"},
    {"u_10m", "approx_u_10m", "the earth-relative uvmet10 diagnostic"},
    {"v_10m", "approx_v_10m", "the earth-relative uvmet10 diagnostic"},
};

// kVolumes and kBuffers run in parallel with the vol and buffers arrays. Entry 0 also supplies the
// reference level set, and entry 1 is dewpoint on the way in but mixing ratio on the way out. The
// kBuffers names serve the allocation errors.
constexpr std::string_view kVolumes[] = {"temperature_iso", "dewpoint_iso", "u_iso", "v_iso", "height_iso"};
constexpr std::string_view kBuffers[] = {"temperature_c_3d", "qvapor_kgkg_3d", "u_ms_3d", "v_ms_3d", "gh_m_3d"};

}  // namespace

std::optional<std::string> WrfHeavyInputBasis::note() const {
  if (substituted.empty()) return std::nullopt;
  return "shared heavy (ECAPE) recipe grids computed from lowest-model-level surface stand-ins for " +
         detail::comma_joined(substituted) + ": this file carries no true 2 m / 10 m plane for them";
}

// The result points into canonical and holds only while that container is left unchanged. The
// first match wins; nullptr means the name is absent.
const std::vector<float>* wrf_plane_values(const CanonicalPlanes& canonical, std::string_view name) {
  for (const auto& [store, field] : canonical)
    if (store == name) return &field.values;
  return nullptr;
}

std::expected<std::vector<double>, std::string> wrf_heavy_surface_input(const CanonicalPlanes& canonical,
                                                                        std::string_view exact,
                                                                        std::optional<std::string_view> substitute,
                                                                        std::string_view producer, std::size_t cells,
                                                                        WrfHeavyInputBasis& basis) {
  std::string_view used = exact;
  const std::vector<float>* plane = wrf_plane_values(canonical, exact);
  if (plane == nullptr) {
    if (!substitute)
      return std::unexpected("the heavy recipe inputs need the '" + std::string(exact) + "' plane (" +
                             std::string(producer) + ")");
    plane = wrf_plane_values(canonical, *substitute);
    if (plane == nullptr)
      return std::unexpected("the heavy recipe inputs need the '" + std::string(exact) + "' plane (" +
                             std::string(producer) + "); this hour stored neither it nor its '" +
                             std::string(*substitute) + "' stand-in");
    // Recorded so that the basis note can tell the user which inputs were not true 2 m or 10 m
    // values.
    basis.substituted.emplace_back(*substitute);
    used = *substitute;
  }
  if (plane->size() != cells)
    return std::unexpected("the '" + std::string(used) + "' plane has " + std::to_string(plane->size()) +
                           " values for a " + std::to_string(cells) + "-cell grid");
  return std::vector<double>(plane->begin(), plane->end());
}

std::expected<const IsoVolume*, std::string> wrf_heavy_volume(const std::vector<IsoVolume>& volumes,
                                                              std::string_view name) {
  for (const auto& v : volumes)
    if (v.name == name) return &v;
  return std::unexpected("the heavy recipe inputs need the '" + std::string(name) +
                         "' isobaric volume, which the sounding volume build produces");
}

// Returns an empty vector with capacity for the whole volume, to be filled with push_back. Turning
// the two reserve exceptions into errors lets a large grid fail with the buffer's name and element
// count in the message.
std::expected<std::vector<double>, std::string> try_heavy_volume_buffer(std::string_view name, std::size_t elements) {
  std::vector<double> out;
  try {
    out.reserve(elements);
  } catch (const std::length_error&) {
    return std::unexpected("reserve the " + std::to_string(elements) + "-element '" + std::string(name) +
                           "' heavy recipe input volume: capacity overflow");
  } catch (const std::bad_alloc&) {
    return std::unexpected("reserve the " + std::to_string(elements) + "-element '" + std::string(name) +
                           "' heavy recipe input volume: memory allocation failed");
  }
  return out;
}

// Gathers one hour's planes and volumes into the layout the recipe lane takes: surface planes in
// double, and five volumes stacked from the highest pressure upward. The first missing or
// mismatched input ends it with an error, so a returned result is complete.
std::expected<WrfHeavyInputs, std::string> wrf_heavy_compute_inputs(
    const skarvel::LatLonGrid& grid, const std::optional<skarvel::GridProjection>& projection,
    const CanonicalPlanes& canonical, const std::vector<IsoVolume>& volumes) {
  const auto checked_cells = skarvel::check_grid_shape(grid.shape.nx, grid.shape.ny);
  // A shape that fails its check is folded into zero cells, so it and an empty grid share one
  // error.
  const std::size_t cells = checked_cells ? *checked_cells : 0;
  if (cells == 0) return std::unexpected("the heavy recipe inputs need a non-empty grid");
  WrfHeavyInputs out;
  auto& basis = out.basis;

  std::vector<double> surface[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& row = kSurface[i];
    auto plane = wrf_heavy_surface_input(canonical, row.exact, row.substitute, row.producer, cells, basis);
    if (!plane) return std::unexpected(plane.error());
    surface[i] = std::move(*plane);
  }

  // These point into the caller's volumes; the values are copied only when the buffers are filled.
  const IsoVolume* vol[5];
  for (std::size_t i = 0; i < 5; ++i) {
    auto v = wrf_heavy_volume(volumes, kVolumes[i]);
    if (!v) return std::unexpected(v.error());
    vol[i] = *v;
  }
  const auto reference = plane_levels(vol[0]->levels);
  if (reference.size() < 2)
    return std::unexpected("the heavy recipe inputs need at least two isobaric levels, this hour has " +
                           std::to_string(reference.size()));
  // The comparison covers order as well as content, because one index k is used below to address
  // the same level in all five volumes.
  for (std::size_t i = 1; i < 5; ++i)
    if (plane_levels(vol[i]->levels) != reference)
      return std::unexpected("the '" + std::string(kVolumes[i]) +
                             "' volume's levels differ from 'temperature_iso'; the heavy recipe inputs need one "
                             "shared level set");

  // Bottom level first: highest pressure first, equal levels in stored order.
  std::vector<std::size_t> order(reference.size());
  // Sorting indices rather than levels leaves the volumes untouched. Stored levels {500, 850, 700}
  // give the order {1, 2, 0}.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return reference[a] > reference[b]; });
  const std::size_t nz = order.size();
  basis.levels = nz;
  // The product is checked before it sizes an allocation, since a wrapped value would reserve too
  // little and pass unnoticed.
  const auto elements = base::checked_mul(nz, cells);
  if (!elements) return std::unexpected("the heavy recipe input volume size overflows usize");

  std::vector<double> buffers[5];
  for (std::size_t i = 0; i < 5; ++i) {
    auto b = try_heavy_volume_buffer(kBuffers[i], *elements);
    if (!b) return std::unexpected(b.error());
    buffers[i] = std::move(*b);
  }
  // Levels are appended whole, so the value of cell c in the n-th sorted level sits at n * cells +
  // c: with 100 cells, cell 7 of the third level is element 207.
  for (std::size_t k : order) {
    const std::uint16_t level = reference[k];
    for (std::size_t i = 0; i < 5; ++i) {
      const auto& plane = vol[i]->levels[k].second;
      // Checked for all five planes before the cell loop, which indexes them up to cells without
      // further tests.
      if (plane.size() != cells)
        return std::unexpected("the '" + std::string(kVolumes[i]) + "' " + std::to_string(level) + " hPa plane has " +
                               std::to_string(plane.size()) + " values for a " + std::to_string(cells) + "-cell grid");
    }
    const auto& t = vol[0]->levels[k].second;
    const auto& td = vol[1]->levels[k].second;
    const auto& u = vol[2]->levels[k].second;
    const auto& v = vol[3]->levels[k].second;
    const auto& gh = vol[4]->levels[k].second;
    const double p = static_cast<double>(level);
    for (std::size_t c = 0; c < cells; ++c) {
      // Kelvin to Celsius; a NaN temperature stays NaN.
      buffers[0].push_back(static_cast<double>(t[c]) - 273.15);
      const double d = static_cast<double>(td[c]);
      // Dewpoint in kelvin becomes mixing ratio at the level's pressure in hPa. A missing dewpoint
      // is written as NaN, keeping the element count intact so that later cells do not shift.
      buffers[1].push_back(std::isfinite(d) ? products::mixing_ratio_from_dewpoint_k(p, d) : kNaN);
      buffers[2].push_back(static_cast<double>(u[c]));
      buffers[3].push_back(static_cast<double>(v[c]));
      buffers[4].push_back(static_cast<double>(gh[c]));
    }
  }

  // Has to be computed before the surface planes are moved out below. Pressure is stored in Pa and
  // the conversion takes hPa, so 100000 is passed as 1000; a non-finite or non-positive pressure,
  // or a missing dewpoint, gives NaN.
  std::vector<double> q2(cells);
  const auto& psfc = surface[1];
  const auto& td2 = surface[3];
  for (std::size_t c = 0; c < cells; ++c)
    q2[c] = (std::isfinite(psfc[c]) && psfc[c] > 0.0 && std::isfinite(td2[c]))
                ? products::mixing_ratio_from_dewpoint_k(psfc[c] / 100.0, td2[c])
                : kNaN;

  // The 2 m dewpoint, surface[3], is not handed over itself: it reaches the recipes through q2.
  auto& s = out.surface;
  s.lat.assign(grid.lat_deg.begin(), grid.lat_deg.end());
  s.lon.assign(grid.lon_deg.begin(), grid.lon_deg.end());
  s.nx = grid.shape.nx;
  s.ny = grid.shape.ny;
  s.projection = projection;
  s.orog_m = std::move(surface[0]);
  s.psfc_pa = std::move(surface[1]);
  s.t2_k = std::move(surface[2]);
  s.q2_kgkg = std::move(q2);
  s.u10_ms = std::move(surface[4]);
  s.v10_ms = std::move(surface[5]);
  s.orog_is_proxy = false;

  auto& pf = out.pressure;
  // Takes the same order the buffers were filled in, so that each pressure describes its own slab.
  pf.pressure_levels_hpa = heavy_pressure_levels(reference, order);
  pf.temperature_c_3d = std::move(buffers[0]);
  pf.qvapor_kgkg_3d = std::move(buffers[1]);
  pf.u_ms_3d = std::move(buffers[2]);
  pf.v_ms_3d = std::move(buffers[3]);
  pf.gh_m_3d = std::move(buffers[4]);
  return out;
}

std::expected<std::pair<products::StoreHeavyGrids, WrfHeavyInputBasis>, std::string> compute_wrf_heavy_store_grids(
    const skarvel::LatLonGrid& grid, const std::optional<skarvel::GridProjection>& projection,
    const CanonicalPlanes& canonical, const std::vector<IsoVolume>& volumes) {
  auto inputs = wrf_heavy_compute_inputs(grid, projection, canonical, volumes);
  if (!inputs) return std::unexpected(inputs.error());
  auto grids = products::compute_store_heavy_grids(inputs->surface, inputs->pressure);
  if (!grids) return std::unexpected("shared heavy recipe lane: " + grids.error());
  return std::pair{std::move(*grids), std::move(inputs->basis)};
}

// The heavy grids are an optional extra for the hour: a failure here becomes a note and a return,
// and the fields already in the hour are kept.
void push_shared_heavy_recipe_grids(WrfHourFields& hour, const WrfProcessOptions& options,
                                    const std::function<void(std::string)>& progress) {
  if (hour.volumes.empty()) {
    hour.notes.push_back(
        "shared heavy (ECAPE) recipe grids unavailable: this hour has no isobaric sounding volumes for the parcel "
        "columns");
    return;
  }
  // An empty std::function throws when called, so a caller without a progress sink is tested for
  // first.
  if (progress) progress("computing the shared heavy (ECAPE) recipe grids morvent carries no diagnostic for");
  const skarvel::LatLonGrid grid = hour.grid;
  const std::optional<skarvel::GridProjection> projection = hour.projection;
  auto result =
      isolate_panics("shared heavy recipe grids",
                     [&]() -> std::expected<std::pair<products::StoreHeavyGrids, WrfHeavyInputBasis>, std::string> {
                       return compute_wrf_heavy_store_grids(grid, projection, hour.canonical, hour.volumes);
                     });
  if (!result) {
    hour.notes.push_back("shared heavy (ECAPE) recipe grids unavailable: " + result.error());
    return;
  }
  auto& [grids, basis] = *result;
  if (auto note = basis.note()) hour.notes.push_back(std::move(*note));
  // Looks at the hour as it stands at the moment of the call. Grids pushed in the loop below
  // therefore count too, and a repeated slug is added once.
  auto present = [&](std::string_view name) {
    for (const auto& c : hour.canonical)
      if (c.first == name) return true;
    for (const auto& d : hour.derived)
      if (d.name == name) return true;
    return false;
  };
  std::vector<std::string> added;
  for (auto& g : grids.grids) {
    // Both the user's selection and a field already in the hour outrank a shared grid, which is
    // dropped here without a note.
    if (!should_process(options, g.slug, g.slug, WrfProductGroup::Heavy)) continue;
    if (present(g.slug)) continue;
    std::vector<float> values(g.values.size());
    // Computed in double, stored as float like the hour's other derived fields.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(g.values[i]);
    hour.derived.push_back(OwnedDerivedField{std::string(g.slug), g.units, std::move(values)});
    added.emplace_back(g.slug);
  }
  if (!added.empty())
    hour.notes.push_back("shared heavy (ECAPE) recipe grids added from " + std::to_string(basis.levels) +
                         " isobaric levels: " + detail::comma_joined(added));
  // Skipped recipes are reported whether or not the options selected them.
  for (const auto& s : grids.skipped)
    hour.notes.push_back("heavy recipe '" + std::string(s.slug) + "' skipped: " + s.reason);
  if (grids.ecape_failure_count > 0)
    hour.notes.push_back("shared heavy (ECAPE) recipe grids: " + std::to_string(grids.ecape_failure_count) +
                         " column(s) whose parcel ascent failed carry NaN");
}

}  // namespace sk_reruraro

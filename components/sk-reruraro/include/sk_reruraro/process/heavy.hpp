// The bridge from one processed WRF hour to the shared heavy (ECAPE-class)
// recipe lane: the hour's surface planes and isobaric sounding volumes
// become the lane's two input records, and the lane's grids become derived
// planes of the hour. No recipe lives here.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "skarvel/grid.hpp"
#include "skarvel/products/heavy_lane.hpp"
#include "sk_reruraro/process/wrf_volumes.hpp"

namespace sk_reruraro {

struct WrfHourFields;
struct WrfProcessOptions;

using CanonicalPlanes = std::vector<std::pair<std::string, skarvel::SelectedField2D>>;

// What an assembled input pair leaned on.
struct WrfHeavyInputBasis {
  std::vector<std::string> substituted;  // approx_* planes used for exact ones, in order of use
  std::size_t levels = 0;
  bool operator==(const WrfHeavyInputBasis&) const = default;
  // The stand-in note, or none when every surface input was exact.
  [[nodiscard]] std::optional<std::string> note() const;
};

struct WrfHeavyInputs {
  skarvel::products::SurfaceFields surface;
  skarvel::products::PressureFields pressure;
  WrfHeavyInputBasis basis;
};

// The values of the first canonical plane of that store name.
const std::vector<float>* wrf_plane_values(const CanonicalPlanes& canonical, std::string_view name);

std::expected<std::vector<double>, std::string> wrf_heavy_surface_input(const CanonicalPlanes& canonical,
                                                                        std::string_view exact,
                                                                        std::optional<std::string_view> substitute,
                                                                        std::string_view producer, std::size_t cells,
                                                                        WrfHeavyInputBasis& basis);

std::expected<const IsoVolume*, std::string> wrf_heavy_volume(const std::vector<IsoVolume>& volumes,
                                                              std::string_view name);

// An empty buffer with room for exactly `elements` values, or the refusal.
std::expected<std::vector<double>, std::string> try_heavy_volume_buffer(std::string_view name, std::size_t elements);

std::expected<WrfHeavyInputs, std::string> wrf_heavy_compute_inputs(
    const skarvel::LatLonGrid& grid, const std::optional<skarvel::GridProjection>& projection,
    const CanonicalPlanes& canonical, const std::vector<IsoVolume>& volumes);

std::expected<std::pair<skarvel::products::StoreHeavyGrids, WrfHeavyInputBasis>, std::string>
compute_wrf_heavy_store_grids(const skarvel::LatLonGrid& grid, const std::optional<skarvel::GridProjection>& projection,
                              const CanonicalPlanes& canonical, const std::vector<IsoVolume>& volumes);

// Adds the heavy grids the hour lacks as derived planes, with notes; never
// fails (every shortfall becomes a note).
void push_shared_heavy_recipe_grids(WrfHourFields& hour, const WrfProcessOptions& options,
                                    const std::function<void(std::string)>& progress);

}  // namespace sk_reruraro

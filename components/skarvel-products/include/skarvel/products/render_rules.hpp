// Contour, wind-spacing and chrome-kind rules of the direct products, with
// the caches shared by every product of one render run.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "skarvel/field_selector.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/models/plot_recipe.hpp"
#include "skarvel/products/display_units.hpp"
#include "skarvel/products/plot_design.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::products {

enum class ChromeKind : std::uint8_t { General = 0, UpperAir = 1, HeightFill = 2, Severe = 3 };

ChromeKind chrome_kind_for_product(const models::PlotRecipe& recipe, const FieldSelector& fill, bool contour_from_fill);

// Keys compare bounds bit for bit.
struct GeoBoundsBits {
  std::uint64_t west = 0, east = 0, south = 0, north = 0;
  static GeoBoundsBits of(const render::GeoBounds& b) noexcept;
  friend bool operator==(const GeoBoundsBits&, const GeoBoundsBits&) = default;
};

struct ContourCacheKey {
  FieldSelector selector;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  friend bool operator==(const ContourCacheKey&, const ContourCacheKey&) = default;
};
struct WindKey {
  FieldSelector u;
  FieldSelector v;
  GeoBoundsBits bounds;
  friend bool operator==(const WindKey&, const WindKey&) = default;
};
struct ContourCacheKeyHash {
  std::size_t operator()(const ContourCacheKey& k) const noexcept;
};
struct WindKeyHash {
  std::size_t operator()(const WindKey& k) const noexcept;
};

// A map guarded by one mutex, held only for one lookup or one insert; the
// first insert of a key wins and entries are never removed.
template <typename Key, typename Value, typename Hash>
class SharedCache {
 public:
  std::optional<Value> find(const Key& k) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(k);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  // Stores the value unless the key is present and returns the value to hand
  // out: the fresh one (a copy stays in the cache) or a copy of the one
  // another caller stored first.
  Value insert(const Key& k, Value v) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = map_.try_emplace(k, v);
    if (inserted) return v;
    return it->second;
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  [[nodiscard]] bool empty() const { return size() == 0; }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Key, Value, Hash> map_;
};

using ContourOverlayCache = SharedCache<ContourCacheKey, std::optional<ContourOverlay>, ContourCacheKeyHash>;
using BarbStrideCache = SharedCache<WindKey, std::pair<std::uint64_t, std::uint64_t>, WindKeyHash>;

// Passes of the 5 x 5 mean on sea-level pressure: 0..12.
std::uint32_t pressure_contour_smooth_passes_from_env();
// One pass: each cell becomes the mean of the finite values within two cells
// (clipped at the edges), summed in single precision (row sums first, then
// five of them); NaN without any.
std::vector<float> smooth_mean_5x5(std::span<const float> values, std::size_t nx, std::size_t ny);

std::optional<ContourOverlay> contour_overlay_for_field(const FieldSelector& selector, std::span<const float> values,
                                                        std::size_t nx, std::size_t ny, ContourOverlayCache& cache);
std::vector<ContourOverlay> recipe_contour_overlays(const models::PlotRecipe& recipe, const LoadedFields& fields,
                                                    ContourOverlayCache& cache);

double barb_density_from_env();
double streamline_density_from_env();

std::pair<std::uint64_t, std::uint64_t> barb_stride_for_domain(const FieldSelector& u, const FieldSelector& v,
                                                               const LatLonGrid& grid, const render::GeoBounds& b,
                                                               BarbStrideCache& cache);
std::pair<std::uint64_t, std::uint64_t> streamline_spacing_for_domain(const FieldSelector& u, const FieldSelector& v,
                                                                      const LatLonGrid& grid,
                                                                      const render::GeoBounds& b,
                                                                      BarbStrideCache& cache);

// Grows a row-major mask by one cell in every direction; cells beyond
// nx * ny stay clear. The result has the input's length.
std::vector<std::uint8_t> dilate_mask_one_cell(std::span<const std::uint8_t> mask, std::size_t nx, std::size_t ny);

}  // namespace skarvel::products

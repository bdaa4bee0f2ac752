// Small services of the mesh and processing paths: per-cell reductions of
// mesh variables, mesh coordinate conversions, ring shifts, the
// equilibrium-level height of one column, the heavy-recipe level list and
// the stored-hour keys of a run manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sk_reruraro/shared/severe_inputs.hpp"

namespace sk_reruraro {

// A range of cells [begin, end).
struct CellRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Level K (counted from 1) of every cell of the range.
std::vector<double> mesh_level_values(std::span<const double> values, std::size_t levels, CellRange cells,
                                      std::size_t level_k);
// Largest / smallest non-NaN level value of every cell (-inf / +inf when none).
std::vector<double> mesh_column_max(std::span<const double> values, std::size_t levels, CellRange cells);
std::vector<double> mesh_column_min(std::span<const double> values, std::size_t levels, CellRange cells);

std::vector<float> cell_latitudes_deg(std::span<const double> lat_rad);
// Degrees in -180..180 (180 and -180 kept).
std::vector<float> cell_longitudes_deg(std::span<const double> lon_rad);

using Ring = std::vector<std::pair<double, double>>;  // (lat, lon) degrees
Ring shift_ring_east(const Ring& ring);
Ring shift_ring_west(const Ring& ring);

// Per-worker scratch lists of column_el_height, reused from cell to cell.
struct ElScratch {
  std::vector<double> pressure, temperature, dewpoint, height;
  std::vector<double> parcel_pressure, parcel_temperature, parcel_dewpoint;
  void reserve(std::size_t nz);
};
// Height above ground (m) of the surface-based parcel's equilibrium level
// in column ij; NaN (missing) when the parcel has none.
double column_el_height(ElScratch& scratch, const SevereInputs& inputs, std::size_t ij);

// The levels, taken in index order, as f64.
std::vector<double> heavy_pressure_levels(std::span<const std::uint16_t> levels, std::span<const std::size_t> order);

// Slugs of catalogue entries, in order.
template <class Catalog>
std::vector<std::string_view> catalog_slugs(const Catalog& products) {
  std::vector<std::string_view> out;
  out.reserve(products.size());
  for (const auto& p : products) out.push_back(p.slug);
  return out;
}

// The name of worker `index` (from 0) of the severe suite's own pool:
// "postproc-severe-{index}".
std::string severe_suite_thread_name(std::uint64_t index);

// A stored-hour key: optional "+", decimal digits only, at most 65535.
std::optional<std::uint16_t> parse_hour_key(std::string_view key);
// Advances `it` past the next key that is an hour key and returns it; none
// at the end. Keys are walked in the object's own order.
template <class It>
std::optional<std::uint16_t> next_hour_key(It& it, It end) {
  while (it != end) {
    const std::string_view key = *it;
    ++it;
    if (auto h = parse_hour_key(key)) return h;
  }
  return std::nullopt;
}

}  // namespace sk_reruraro

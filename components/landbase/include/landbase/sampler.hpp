// The geography sampler: the model grid widened by a halo as the GEOG
// samplers see it, its corner meshes, pixel-to-cell maps, continuous and
// categorical sampling and the mandatory coverage check.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "landbase/fields.hpp"
#include "landbase/geog.hpp"
#include "landbase/grid.hpp"
#include "landbase/interp.hpp"

namespace landbase {

struct CornerMesh {
  bool lon_is_f32 = false;
  std::vector<float> lon32;   // when lon_is_f32
  std::vector<double> lon64;  // otherwise
  std::vector<float> lat;
  std::vector<float> lat_down;
  std::vector<bool> lon_snap;
  std::vector<bool> lat_snap;
  std::vector<float> lat_c;
  std::vector<double> lon_c;
  std::size_t pnx = 0;
  std::size_t pny = 0;

  [[nodiscard]] float lon_f32(std::size_t i) const { return lon_is_f32 ? lon32[i] : static_cast<float>(lon64[i]); }
  [[nodiscard]] double lon_f64(std::size_t i) const { return lon_is_f32 ? static_cast<double>(lon32[i]) : lon64[i]; }
};

struct SourcePositions;

using PixelCellMap = std::vector<std::int64_t>;
using CellMapKey = std::array<std::uint64_t, 11>;

struct GeographySampler {
  CornerMesh mesh;
  std::shared_ptr<const ModelGrid> grid;
  double dx = 0;
  std::size_t halo = 0;
  std::size_t nx = 0;
  std::size_t ny = 0;
  std::size_t pnx = 0;
  std::size_t pny = 0;
  // Sampling reads the sampler from any number of threads at once: what it
  // keeps between calls sits in these one-entry slots, each under its own
  // lock. The pixel-to-cell map of the last window, and the cell-centre
  // positions of the last source georeference (the planes of one dataset
  // share them).
  std::unique_ptr<std::mutex> cells_mu = std::make_unique<std::mutex>();
  mutable std::optional<std::pair<CellMapKey, std::shared_ptr<const PixelCellMap>>> cells_cache;
  std::unique_ptr<std::mutex> positions_mu = std::make_unique<std::mutex>();
  mutable std::optional<std::pair<std::array<std::uint64_t, 10>, std::shared_ptr<const SourcePositions>>> positions;

  [[nodiscard]] PaddedShape shape() const { return {halo, nx, ny, pnx, pny}; }
};

Result<GeographySampler> new_geography_sampler(std::shared_ptr<const ModelGrid> grid, std::size_t halo);
Result<CornerMesh> build_corner_mesh(std::size_t pnx, std::size_t pny, const std::vector<float>& lat32,
                                     const std::vector<float>& lon32, const std::vector<double>& lat64,
                                     const std::vector<double>& lon64, std::vector<float> lat_c,
                                     std::vector<double> lon_c, bool lambert, double dx);
std::vector<float> fine_lambert_longitudes(const std::vector<float>& lon32, const std::vector<double>& lon64);

// Rounding offset of a double against its single-precision rounding, and
// the bit distance of two floats.
double rounding_offset(double v);
std::int32_t bit_distance(float a, float b);

struct SourcePositions {
  bool single = false;
  std::vector<double> xs;  // values of the tagged precision, widened
  std::vector<double> ys;
};
SourcePositions cell_center_source_positions(const GeographySampler& s, const GeogDataset& ds);

struct SourceBounds {
  std::int64_t x_start = 0;
  std::int64_t x_end = 0;
  std::int64_t y_start = 0;
  std::int64_t y_end = 0;
};
SourceBounds domain_source_bounds(const GeographySampler& s, const GeogDataset& ds, std::int64_t margin);
Result<SourceWindow> domain_source_window(const GeographySampler& s, const GeogDataset& ds, std::int64_t margin);

Result<std::shared_ptr<const PixelCellMap>> map_grid_cells_to_source(const GeographySampler& s, const GeogDataset& ds,
                                                                     const SourceWindow& w);

// Whether continuous sampling averages the pixels of each cell: the cell is
// at least four source pixels wide.
bool averages_cells(const GeographySampler& s, const GeogDataset& ds, bool cell_averaging);
std::vector<double> average_binned_pixels(const GeographySampler& s, const PixelCellMap& map,
                                          const std::vector<double>& pixels);
Result<FieldPlane> sample_geog_source(const GeographySampler& s, const GeogDataset& ds, const SourceWindow& w,
                                      std::size_t plane, const std::vector<InterpMethod>& seq, double fill,
                                      bool cell_averaging, const std::vector<std::uint8_t>* active_mask);
Result<CategoryStack> sample_category_source(const GeographySampler& s, const GeogDataset& ds, const SourceWindow& w,
                                             bool cell_averaging);

// The receipt text of a window that tiles cover completely, or the failure
// that lists what is missing.
Result<std::string> check_mandatory_coverage(const GeogDataset& ds, const SourceWindow& w, const std::string& key);
std::string canonical_display_path(const std::filesystem::path& p);

}  // namespace landbase

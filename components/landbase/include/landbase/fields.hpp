// Field sets, category stacks and the derived land fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "landbase/error.hpp"

namespace landbase {

struct FieldPlane {
  std::vector<double> values;
  std::size_t ny = 0;
  std::size_t nx = 0;
};

struct CategoryStack {
  std::vector<double> values;
  std::size_t planes = 0;
  std::size_t ny = 0;
  std::size_t nx = 0;
};

// 2-D fields report nz = 1.
struct StaticField {
  std::vector<double> values;
  std::size_t nz = 1;
  std::size_t ny = 0;
  std::size_t nx = 0;
  bool three_d = false;

  static StaticField plane(FieldPlane p) { return {std::move(p.values), 1, p.ny, p.nx, false}; }
  static StaticField stack(std::vector<double> v, std::size_t nz, std::size_t ny, std::size_t nx) {
    return {std::move(v), nz, ny, nx, true};
  }
};

struct Fieldset {
  std::map<std::string, StaticField> fields;
  std::map<std::string, std::string> receipts;
};

// Halo-padded sizes as the sampler knows them.
struct PaddedShape {
  std::size_t halo = 0;
  std::size_t nx = 0;
  std::size_t ny = 0;
  std::size_t pnx = 0;
  std::size_t pny = 0;
};

FieldPlane crop_plane_to_interior(const PaddedShape& s, const std::vector<double>& padded);
CategoryStack crop_stack_to_interior(const PaddedShape& s, const std::vector<double>& padded, std::size_t planes);

Result<FieldPlane> dominant_category(const CategoryStack& stack);
Result<FieldPlane> landmask_from_landuse(const CategoryStack& stack, std::int64_t iswater,
                                         std::optional<std::int64_t> islake);
Result<FieldPlane> lu_index_from_landuse(const CategoryStack& stack, const FieldPlane& landmask, std::int64_t iswater,
                                         std::optional<std::int64_t> islake);
// One byte per cell of a LANDMASK plane: 1 where the value is above 0.5, 0
// otherwise (NaN included).
std::vector<std::uint8_t> land_mask_bytes(const std::vector<double>& landmask);
// One byte per cell over the shorter of two land masks: 1 where the new mask
// is set and the old one is not.
std::vector<std::uint8_t> became_land_bytes(const std::vector<std::uint8_t>& old_land,
                                            const std::vector<std::uint8_t>& new_land);
std::vector<double> deep_soil_temperature_at_terrain(const std::vector<double>& landmask,
                                                     const std::vector<double>& soiltemp,
                                                     const std::vector<double>& terrain);

// The terrain smoother: passes of a 0.5 smoothing and a -0.52 desmoothing
// sweep; a cell that was 0 or more never ends below 0.
Result<FieldPlane> smooth_grid_checked(const FieldPlane& field, std::size_t passes);
// The passes themselves, without the shape check or the floor at 0.
FieldPlane smooth_desmooth_passes(const FieldPlane& field, std::size_t passes);

}  // namespace landbase

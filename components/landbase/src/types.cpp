// Cropping, category derivations, the deep soil temperature rule and the
// terrain smoother.
#include <algorithm>
#include <cmath>
#include <limits>
#include <fmt/format.h>

#include "base/result.hpp"
#include "landbase/fields.hpp"

namespace landbase {

namespace {

// Turns a 1-based category number into a 0-based plane index, so category 17 becomes plane 16.
// Zero, negative numbers and numbers above the plane count are errors, which lets callers index
// the stack without further checks.
Result<std::size_t> category_plane(std::int64_t n, std::size_t planes) {
  if (n < 1 || static_cast<std::uint64_t>(n) > planes) {
    return invalid(fmt::format("category {} is outside the {}-plane land-use stack", n, planes));
  }
  return static_cast<std::size_t>(n - 1);
}

// Moves each point by weight w towards the mean of its two neighbours, first along rows and then
// along columns. With w=0.5 the row 1, 5, 1 becomes 1, 3, 1. A negative w pushes values away from
// that mean.
std::vector<double> smooth_pass(const std::vector<double>& f, std::size_t ny, std::size_t nx, double w) {
  // Reads come from f and writes go to g, so a point never sees an already updated neighbour. The
  // end points of each row keep their values, and a row with fewer than three points is left as it
  // is.
  std::vector<double> g = f;
  if (nx >= 3) {
    for (std::size_t r = 0; r < ny; ++r) {
      for (std::size_t c = 1; c + 1 < nx; ++c) {
        const double v = f[r * nx + c];
        g[r * nx + c] = v + w * ((f[r * nx + c - 1] + f[r * nx + c + 1]) / 2 - v);
      }
    }
  }
  // The column step reads the output of the row step and leaves the first and last rows at their
  // row step values. The four corner points therefore never change.
  std::vector<double> h = g;
  if (ny >= 3) {
    for (std::size_t r = 1; r + 1 < ny; ++r) {
      for (std::size_t c = 0; c < nx; ++c) {
        const double v = g[r * nx + c];
        h[r * nx + c] = v + w * ((g[(r - 1) * nx + c] + g[(r + 1) * nx + c]) / 2 - v);
      }
    }
  }
  return h;
}

}  // namespace

FieldPlane crop_plane_to_interior(const PaddedShape& s, const std::vector<double>& padded) {
  return {crop_stack_to_interior(s, padded, 1).values, s.ny, s.nx};
}

CategoryStack crop_stack_to_interior(const PaddedShape& s, const std::vector<double>& padded, std::size_t planes) {
  CategoryStack out;
  out.planes = planes;
  out.ny = s.ny;
  out.nx = s.nx;
  out.values.reserve(planes * s.ny * s.nx);
  for (std::size_t p = 0; p < planes; ++p) {
    for (std::size_t r = 0; r < s.ny; ++r) {
      // Skips p whole padded planes, then the halo rows, then the halo columns. With pnx=11 and a
      // halo of 3, row 0 of plane 0 starts at 3 + 3 * 11 = 36.
      const std::size_t start = p * s.pnx * s.pny + s.halo + (s.halo + r) * s.pnx;
      // Checked before the iterators are formed, since an iterator past the end of the vector is
      // undefined behaviour.
      if (start + s.nx > padded.size()) fatal("crop runs past the padded plane");
      out.values.insert(out.values.end(), padded.begin() + static_cast<std::ptrdiff_t>(start),
                        padded.begin() + static_cast<std::ptrdiff_t>(start + s.nx));
    }
  }
  return out;
}

// Planes are stored one after another, so cell i of plane k is at k * m + i. The result is a
// 1-based category number.
Result<FieldPlane> dominant_category(const CategoryStack& stack) {
  if (stack.planes == 0) return invalid("dominant_category of an empty stack");
  const std::size_t m = stack.ny * stack.nx;
  FieldPlane out{std::vector<double>(m), stack.ny, stack.nx};
  for (std::size_t i = 0; i < m; ++i) {
    double best = -std::numeric_limits<double>::infinity();
    std::size_t choice = 0;
    for (std::size_t k = 0; k < stack.planes; ++k) {
      const double v = stack.values[k * m + i];
      // The strict comparison gives ties to the lowest category. NaN never wins, so a cell with
      // NaN in every plane keeps choice 0 and reports category 1.
      if (v > best) {
        best = v;
        choice = k;
      }
    }
    out.values[i] = static_cast<double>(choice + 1);
  }
  return out;
}

Result<FieldPlane> landmask_from_landuse(const CategoryStack& stack, std::int64_t iswater,
                                         std::optional<std::int64_t> islake) {
  TESSOR_ASSIGN_OR_RETURN(const auto water, category_plane(iswater, stack.planes));
  std::optional<std::size_t> lake;
  if (islake) {
    TESSOR_ASSIGN_OR_RETURN(auto l, category_plane(*islake, stack.planes));
    lake = l;
  }
  const std::size_t m = stack.ny * stack.nx;
  FieldPlane out{std::vector<double>(m), stack.ny, stack.nx};
  for (std::size_t i = 0; i < m; ++i) {
    double w = stack.values[water * m + i];
    if (lake) w = w + stack.values[*lake * m + i];
    // Half water is enough to make a cell water: a water share of 0.3 plus a lake share of 0.2
    // gives 0. A NaN share fails the comparison and yields 1.
    out.values[i] = w >= 0.5 ? 0.0 : 1.0;
  }
  return out;
}

// Picks the category to agree with the given land mask rather than with the fractions alone. A
// cell with 0.4 water, 0.35 of one land category and 0.25 of another gets the 0.35 category when
// the mask says land.
Result<FieldPlane> lu_index_from_landuse(const CategoryStack& stack, const FieldPlane& landmask, std::int64_t iswater,
                                         std::optional<std::int64_t> islake) {
  if (landmask.ny != stack.ny || landmask.nx != stack.nx) {
    return invalid(
        fmt::format("landmask is {}x{}, land-use stack is {}x{}", landmask.ny, landmask.nx, stack.ny, stack.nx));
  }
  TESSOR_ASSIGN_OR_RETURN(const auto water, category_plane(iswater, stack.planes));
  std::optional<std::size_t> lake;
  if (islake) {
    TESSOR_ASSIGN_OR_RETURN(auto l, category_plane(*islake, stack.planes));
    lake = l;
  }
  const std::size_t m = stack.ny * stack.nx;
  FieldPlane out{std::vector<double>(m), stack.ny, stack.nx};
  for (std::size_t i = 0; i < m; ++i) {
    double best = -std::numeric_limits<double>::infinity();
    std::size_t choice = 0;
    for (std::size_t k = 0; k < stack.planes; ++k) {
      double v = stack.values[k * m + i];
      // Minus one ranks below any real fraction, so a water or lake plane loses even to a land
      // plane holding zero.
      if (k == water || (lake && k == *lake)) v = -1.0;
      if (v > best) {
        best = v;
        choice = k;
      }
    }
    std::int64_t water_choice = iswater;
    // The lake category needs a strictly larger share than water; on a tie the cell gets iswater.
    if (lake && stack.values[*lake * m + i] > stack.values[water * m + i]) water_choice = *islake;
    const double mask = landmask.values[i];
    out.values[i] = mask < 0.5 ? static_cast<double>(water_choice) : static_cast<double>(choice + 1);
  }
  return out;
}

std::vector<std::uint8_t> land_mask_bytes(const std::vector<double>& landmask) {
  std::vector<std::uint8_t> out(landmask.size());
  for (std::size_t i = 0; i < landmask.size(); ++i) out[i] = landmask[i] > 0.5 ? 1 : 0;
  return out;
}

std::vector<std::uint8_t> became_land_bytes(const std::vector<std::uint8_t>& old_land,
                                            const std::vector<std::uint8_t>& new_land) {
  std::vector<std::uint8_t> out(std::min(old_land.size(), new_land.size()));
  // Marks only cells that change from water to land. Cells that were land already, or that turn
  // into water, get 0.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = new_land[i] != 0 && old_land[i] == 0 ? 1 : 0;
  return out;
}

std::vector<double> deep_soil_temperature_at_terrain(const std::vector<double>& landmask,
                                                     const std::vector<double>& soiltemp,
                                                     const std::vector<double>& terrain) {
  const std::size_t n = std::min({landmask.size(), soiltemp.size(), terrain.size()});
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Land cells drop by 0.0065 per unit of terrain height, so 1000 lowers the value by 6.5. Water
    // cells keep soiltemp unchanged.
    out[i] = landmask[i] > 0.5 ? soiltemp[i] + -0.0065 * terrain[i] : soiltemp[i];
  }
  return out;
}

// Each pass smooths and then partly restores the amplitude, so the order of the two weights
// matters. The single row 0, 0, 4, 0, 0 becomes 0, 1, 2, 1, 0 and then 0, 1, 2.52, 1, 0. Zero
// passes return a copy.
FieldPlane smooth_desmooth_passes(const FieldPlane& field, std::size_t passes) {
  std::vector<double> v = field.values;
  for (std::size_t p = 0; p < passes; ++p) {
    v = smooth_pass(v, field.ny, field.nx, 0.5);
    v = smooth_pass(v, field.ny, field.nx, -0.52);
  }
  return FieldPlane{std::move(v), field.ny, field.nx};
}

Result<FieldPlane> smooth_grid_checked(const FieldPlane& field, std::size_t passes) {
  // smooth_pass indexes by ny and nx, so a values array of another length has to be refused before
  // it runs.
  if (field.values.size() != field.ny * field.nx) return invalid("smoother changed the grid shape");
  FieldPlane out = smooth_desmooth_passes(field, passes);
  if (out.ny != field.ny || out.nx != field.nx || out.values.size() != field.values.size()) {
    return invalid("smoother changed the grid shape");
  }
  for (std::size_t i = 0; i < out.values.size(); ++i) {
    // The restoring step can undershoot beside steep terrain: the single row 0, 0, 0, 8, 0 gets
    // -0.52 in its second cell after one pass. Such a cell goes back to its input value, while
    // cells that were negative on input keep the smoothed result.
    if (field.values[i] >= 0 && out.values[i] < 0) out.values[i] = field.values[i];
  }
  return out;
}

}  // namespace landbase

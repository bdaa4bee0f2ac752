// Categorical rasters with codes of their own: translated through a code
// table into model categories and warped onto the grid as fractions.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "landbase/highres.hpp"
#include "landbase/terrain.hpp"
#include "landbase/warp.hpp"

namespace landbase {

namespace {

// Truncation toward zero, saturating at the integer limits.
std::int64_t truncate_code(double v) {
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

}  // namespace

Result<std::vector<double>> map_category_raster(const Raster& raster, const std::string& label, const GridSpec& grid,
                                                const CodeTable& table, std::uint64_t k, std::optional<double> nodata) {
  const std::size_t n = raster.values.size();
  std::vector<std::uint8_t> usable(n, 0);
  std::vector<std::int64_t> codes(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const double v = raster.values[p];
    if (!std::isfinite(v) || (nodata && v == *nodata)) continue;
    usable[p] = 1;
    codes[p] = truncate_code(v);
  }

  std::vector<std::int64_t> distinct;
  for (std::size_t p = 0; p < n; ++p)
    if (usable[p] != 0) distinct.push_back(codes[p]);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::int64_t> unknown;
  for (std::int64_t c : distinct) {
    const auto it = table.find(c);
    if (it == table.end()) {
      unknown.push_back(c);
      continue;
    }
    // A category must be a 16-bit model category; cutting a larger value to
    // its low bits would silently file its pixels under another category.
    if (it->second < std::numeric_limits<std::int16_t>::min() || it->second > std::numeric_limits<std::int16_t>::max())
      return invalid(fmt::format("raster {} maps code {} to category {}, outside -32768..32767", label, c, it->second));
  }
  if (!unknown.empty())
    return invalid(fmt::format("raster {} contains unmapped categories [{}]", label, fmt::join(unknown, ", ")));

  std::vector<std::int16_t> categories(n, 0);
  std::vector<std::uint8_t> mask(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    if (usable[p] == 0) continue;
    const auto cat = static_cast<std::int16_t>(table.at(codes[p]));
    categories[p] = cat;
    mask[p] = cat > 0 ? 1 : 0;
  }
  const GridFrame frame = model_grid_as_raster(grid);
  return warp_categories(categories, mask, raster, frame.crs, frame.transform, frame.rows, frame.cols, k);
}

}  // namespace landbase

#include "skarvel/products/below_ground.hpp"

#include <cmath>
#include <limits>

#include "skarvel/products/render_rules.hpp"

namespace skarvel::products {
namespace {

void blank(std::vector<float>& values, const std::vector<std::uint8_t>& mask) {
  if (values.size() != mask.size()) return;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i] != 0) values[i] = std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

std::vector<std::uint8_t> below_level_mask(std::span<const float> values, float threshold) {
  std::vector<std::uint8_t> out(values.size(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = (std::isfinite(values[i]) && values[i] < threshold) ? 1 : 0;
  return out;
}

std::vector<TerrainPolygon> terrain_polygons(std::span<const std::uint8_t> mask, std::size_t nx, std::size_t ny,
                                             std::span<const double> x, std::span<const double> y) {
  std::vector<TerrainPolygon> out;
  if (nx < 2 || ny < 2 || mask.size() < nx * ny || x.size() < nx * ny || y.size() < nx * ny) return out;
  auto set = [&](std::size_t r, std::size_t c) { return mask[r * nx + c] != 0; };
  auto full = [&](std::size_t r, std::size_t j) {
    return set(r, j) && set(r, j + 1) && set(r + 1, j) && set(r + 1, j + 1);
  };
  for (std::size_t r = 0; r + 1 < ny; ++r) {
    std::size_t j = 0;
    while (j + 1 < nx) {
      if (!full(r, j)) {
        ++j;
        continue;
      }
      std::size_t k = j;
      while (k + 2 < nx && full(r, k + 1)) ++k;
      const std::size_t e = k + 1;
      TerrainPolygon p;
      p.ring.reserve(2 * (e - j + 1) + 1);
      for (std::size_t c = j; c <= e; ++c) p.ring.push_back({x[r * nx + c], y[r * nx + c]});
      for (std::size_t c = e + 1; c-- > j;) p.ring.push_back({x[(r + 1) * nx + c], y[(r + 1) * nx + c]});
      p.ring.push_back(p.ring.front());
      bool finite = true;
      for (const render::XY& pt : p.ring) finite = finite && std::isfinite(pt.x) && std::isfinite(pt.y);
      if (finite) out.push_back(std::move(p));
      j = e;
    }
  }
  return out;
}

std::vector<TerrainPolygon> below_ground_blanking(render::RenderRequest& request, const FieldSelector& fill,
                                                  const LoadedFields& fields) {
  if (fill.vertical.kind != VerticalKind::IsobaricHpa || !request.projected_domain) return {};
  const FieldSelector psfc = FieldSelector::surface(CanonicalField::Pressure);
  auto it = fields.find(psfc);
  if (it == fields.end()) return {};
  const SelectedField2D& sp = it->second;
  const std::size_t nx = sp.grid.shape.nx;
  const std::size_t ny = sp.grid.shape.ny;
  const render::ProjectedDomain& dom = *request.projected_domain;
  if (nx < 2 || ny < 2 || dom.x.size() != nx * ny || dom.y.size() != dom.x.size() || sp.values.size() != nx * ny)
    return {};
  const float threshold = static_cast<float>(fill.vertical.value) * 100.0f;
  std::vector<std::uint8_t> mask = below_level_mask(sp.values, threshold);
  bool any = false;
  for (std::uint8_t m : mask) any = any || m != 0;
  if (!any) return {};
  mask = dilate_mask_one_cell(mask, nx, ny);
  blank(request.field.values, mask);
  for (render::IsolineLayer& c : request.isolines) blank(c.values, mask);
  for (render::WindBarbLayer& b : request.wind_barbs) {
    blank(b.u, mask);
    blank(b.v, mask);
  }
  return terrain_polygons(mask, nx, ny, dom.x, dom.y);
}

}  // namespace skarvel::products

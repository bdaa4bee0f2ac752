// The projected map frames shared by the products of one render run, keyed
// by grid size, canvas, map-area aspect and the grid's projection.
#include <bit>

#include "base/result.hpp"
#include "fmt/format.h"
#include "skarvel/products/direct_render.hpp"

namespace skarvel::products {

std::string projection_text(const std::optional<GridProjection>& p) {
  if (!p) return "none";
  const MapProjection t = projection_from_grid(*p);
  std::string out = fmt::format("{}:{}:{}", p->index(), t.kind, t.flag);
  for (double v : t.params) out += fmt::format(":{:016x}", std::bit_cast<std::uint64_t>(v));
  return out;
}

FrameKey frame_key(const SelectedField2D& field, std::uint32_t width, std::uint32_t height, double aspect) {
  return {field.grid.shape.nx,
          field.grid.shape.ny,
          width,
          height,
          std::bit_cast<std::uint64_t>(aspect),
          projection_text(field.projection)};
}

std::size_t FrameKeyHash::operator()(const FrameKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.projection);
  auto mix = [&](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(k.nx);
  mix(k.ny);
  mix(k.width);
  mix(k.height);
  mix(k.aspect_bits);
  return h;
}

std::expected<SharedMapFrame, std::string> lookup_projected_frame(
    const FrameKey& key, const PreparedFrameMap& prepared, ProjectedFrameCache& cache,
    const std::function<std::expected<ProjectedMapFrame, std::string>()>& build) {
  if (auto it = prepared.find(key); it != prepared.end() && it->second.frame) return it->second.frame;
  if (auto hit = cache.find(key)) return std::move(*hit);
  TESSOR_ASSIGN_OR_RETURN(auto built, build());
  return cache.insert(key, std::make_shared<const ProjectedMapFrame>(std::move(built)));
}

}  // namespace skarvel::products

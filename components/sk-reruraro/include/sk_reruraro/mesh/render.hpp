// Mesh product renders: every cell coloured by its value on a projected map,
// plain or as the difference of two runs, written as PNG; and the driver
// that walks frames and products and prints the status lines.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sk_reruraro/mesh/grid.hpp"
#include "sk_reruraro/mesh/products.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/product/footer.hpp"
#include "skarvel_render/map/basemap_frame.hpp"
#include "skarvel_render/map/projection.hpp"
#include "skarvel_render/request/types.hpp"

namespace sk_reruraro {

struct MeshRenderContext {
  std::optional<std::uint64_t> frame_choice;
  std::optional<std::array<double, 4>> map_bounds;  // west, east, south, north
  std::array<std::string, 2> leg_labels{"run", "ref"};
  std::string source_text = "mpas";
  skarvel::render::FooterText footer;
  std::vector<std::filesystem::path> history_frames;
  std::filesystem::path output_directory;
  const MeshGrid* mesh = nullptr;
  std::optional<std::filesystem::path> reference;
  std::uint32_t width = 1200, height = 900;
};

struct MeshRenderCounts {
  std::uint64_t rendered = 0;
  std::uint64_t failed = 0;
};

// The map set up once per run: the geographic extent, the projected basemap
// frame of the cell centres, the projection, and every ring of the mesh
// projected once (one flat list, with each ring's start and length in it).
struct MeshMap {
  std::array<double, 4> extent{};  // west, east, south, north
  skarvel::render::ProjectedBasemapFrame frame;
  skarvel::render::ProjectionTransform transform;
  std::vector<skarvel::render::XY> ring_points;
  std::vector<std::pair<std::size_t, std::size_t>> ring_spans;
};

// The engineering scale of step 3: factor and unit text.
std::pair<double, std::string> mesh_engineering_scale(double lo, double hi, const std::optional<std::string>& units);
// The symmetric step of a difference scale (1, 2, 5 or 10 times a power of ten).
double mesh_difference_step(double magnitude);
// The colour scale of step 5: the symmetric diverging scale of a difference
// product, else the generic range presentation's scale of lo .. hi.
skarvel::render::ColorScale mesh_color_scale(const MeshProduct& product, const std::string& unit_text, double lo,
                                             double hi);
std::string mesh_product_title(const MeshProduct& product, const MeshRenderContext& ctx, const std::string& unit_text);
std::string mesh_file_name(const MeshGrid& mesh, const std::string& time, const std::string& stem);
// The geographic extent: the map bounds, else the extent of every ring
// vertex (dateline copies included), else the whole globe.
std::array<double, 4> mesh_map_extent(const MeshRenderContext& ctx);
// The map of the run, or the set-up's failure text: "project the mesh: {}",
// "project the mesh cells: {}" or "resolve the mesh projection: {}".
std::expected<MeshMap, std::string> set_up_mesh_map(const MeshRenderContext& ctx);
// On projections whose x grows linearly with the longitude's offset from the
// central meridian (Robinson, plate carree), a ring vertex past the
// antimeridian keeps going instead of wrapping to the far side of the map:
// the projected points of the rings are moved there.
void continue_rings_past_antimeridian(const MeshGrid& mesh, const skarvel::render::ProjectionTransform& transform,
                                      MeshMap& map);
// One polygon per ring of the mesh (dateline copies included), from the
// rings projected by the set-up; a cell whose entry in `drawn` is 0 carries
// weight 0 (no value).
std::vector<skarvel::render::MeshCell> mesh_cell_polygons(const MeshGrid& mesh, const MeshMap& map,
                                                          const std::vector<double>& values,
                                                          const std::vector<char>& drawn);

std::expected<std::filesystem::path, std::string> render_mesh_product(
    const MeshRenderContext& ctx, const MeshProduct& product, const std::vector<double>& values,
    const std::optional<std::string>& units, const std::string& time, const MeshMap& map, const std::string& stem);
std::expected<MeshRenderCounts, std::string> render_mesh_products(const MeshRenderContext& ctx,
                                                                  const std::vector<MeshProduct>& products);

}  // namespace sk_reruraro

// mesh_demo: mesh products of an MPAS history frame as PNG files.
//
//   mesh_demo GRID HISTORY OUT_DIR PRODUCT... [--reference FRAME_OR_DIR]
//
// Prints the MESH line of the grid, then MESH_RENDER / RENDERED lines on
// standard output and FAILED lines on standard error; exits 1 when a product
// failed or the run could not start.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/num.hpp"
#include "base/source_rev.hpp"
#include "sk_reruraro/mesh/grid.hpp"
#include "sk_reruraro/mesh/products.hpp"
#include "sk_reruraro/mesh/render.hpp"

namespace skr = sk_reruraro;

int main(int argc, char** argv) {
  base::keep_source_rev();
  std::vector<std::string> pos;
  std::optional<std::string> reference;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reference" && i + 1 < argc)
      reference = argv[++i];
    else
      pos.push_back(a);
  }
  if (pos.size() < 4) {
    return base::exit_with(1, "usage: mesh_demo GRID HISTORY OUT_DIR PRODUCT... [--reference FRAME_OR_DIR]\n");
  }
  std::string list;
  for (std::size_t i = 3; i < pos.size(); ++i) list += (i > 3 ? "," : "") + pos[i];
  auto parsed = skr::parse_mesh_products(list);
  if (!parsed) {
    return base::exit_with(1, "mesh_demo: " + parsed.error() + "\n");
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto mesh = skr::read_mpas_mesh(pos[0]);
  if (!mesh) {
    return base::exit_with(1, "mesh_demo: " + mesh.error() + "\n");
  }
  const auto read_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("MESH grid=%s cells=%llu spacing_km=%s-%s description=%s read_ms=%lld\n", pos[0].c_str(),
              static_cast<unsigned long long>(mesh->cell_count), base::num::fixed(mesh->smallest_spacing_km, 3).c_str(),
              base::num::fixed(mesh->largest_spacing_km, 3).c_str(), skr::describe_mesh(*mesh).c_str(),
              static_cast<long long>(read_ms));
  std::fflush(stdout);
  skr::MeshRenderContext ctx;
  ctx.mesh = &*mesh;
  ctx.history_frames = {pos[1]};
  ctx.output_directory = pos[2];
  if (reference) ctx.reference = *reference;
  auto counts = skr::render_mesh_products(ctx, parsed->products);
  if (!counts) {
    return base::exit_with(1, "mesh_demo: " + counts.error() + "\n");
  }
  return counts->failed == 0 ? 0 : 1;
}

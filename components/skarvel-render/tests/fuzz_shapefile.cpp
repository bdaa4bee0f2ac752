// Fuzz target: a shapefile pair. The first two bytes (little-endian) give
// the length of the index (.shx) that follows them, capped at what is
// left; the rest is the main file (.shp). Both are read record by record,
// then through the basemap's line and polygon loaders.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "skarvel_render/map/basemap.hpp"
#include "skarvel_render/map/shapefile.hpp"
#include "test_support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t shx = std::min<std::size_t>(data[0] | (std::size_t{data[1]} << 8), size - 2);
  // One folder for every input: each input's files are written anew, and the
  // readers write nothing there.
  const auto& scratch = test_support::FuzzScratch::reused();
  if (!scratch.ok()) return 0;
  if (scratch.write("in.shx", data + 2, shx).empty()) return 0;
  const auto shp = scratch.write("in.shp", data + 2 + shx, size - 2 - shx);
  if (shp.empty()) return 0;
  if (auto reader = skarvel::render::load_shapefile_layer(shp)) {
    for (;;) {
      auto record = reader->next();
      if (!record || !*record) break;
    }
  }
  (void)skarvel::render::load_line_shapes(shp);
  (void)skarvel::render::load_polygon_shapes(shp);
  return 0;
}

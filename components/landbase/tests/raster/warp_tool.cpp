// Warps and mosaics GeoTIFFs for the gdalwarp / gdalbuildvrt comparison.
//   landbase_warp_tool warp in.tif out.bin METHOD A C E F ROWS COLS
//     (target in the source's CRS, north-up; METHOD 0 average, 1 bilinear,
//     2 nearest; output rows south first)
//   landbase_warp_tool mosaic out.bin WEST SOUTH EAST NORTH tile.tif...
//   landbase_warp_tool write in.tif out.tif SAMPLE-TYPE-CODE [NODATA]
//     (reads unmasked and writes it back with the GeoTIFF writer)
// Output: f64 values; for a mosaic preceded by u64 rows, u64 cols.
// A refusal prints its message and exits with 3.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "landbase/warp.hpp"

namespace {
double num(const char* s) { return std::strtod(s, nullptr); }
int refuse(const landbase::LandbaseError& e) {
  std::fputs(e.message().c_str(), stdout);
  return 3;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const landbase::RasterCrs geographic{landbase::RasterCrsKind::Geographic, {}, {}};
  std::vector<double> out;
  if (mode == "warp" && argc == 11) {
    auto src = landbase::read_geotiff_raster(argv[2], geographic, std::nullopt, 1.0);
    if (!src) return refuse(src.error());
    const landbase::GeoTransform t{num(argv[5]), 0.0, num(argv[6]), 0.0, num(argv[7]), num(argv[8])};
    auto w = landbase::warp_continuous(*src, src->crs, t, std::strtoull(argv[9], nullptr, 10),
                                       std::strtoull(argv[10], nullptr, 10),
                                       static_cast<landbase::ResampleMethod>(std::atoi(argv[4])));
    if (!w) return refuse(w.error());
    out = std::move(*w);
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f) return 2;
    std::fwrite(out.data(), 8, out.size(), f);
    return std::fclose(f) == 0 ? 0 : 2;
  }
  if (mode == "write" && (argc == 5 || argc == 6)) {
    auto src = landbase::read_geotiff_unmasked(argv[2], std::nullopt, std::nullopt);
    if (!src) return refuse(src.error());
    std::optional<double> nodata;
    if (argc == 6) nodata = num(argv[5]);
    auto w =
        landbase::write_geotiff(argv[3], src->first, static_cast<landbase::SampleType>(std::atoi(argv[4])), nodata);
    if (!w) return refuse(w.error());
    return 0;
  }
  if (mode == "mosaic" && argc >= 8) {
    std::vector<landbase::Raster> tiles;
    for (int i = 7; i < argc; ++i) {
      auto t = landbase::read_geotiff_raster(argv[i], geographic, std::nullopt, 1.0);
      if (!t) return refuse(t.error());
      tiles.push_back(std::move(*t));
    }
    auto m = landbase::mosaic_tiles(tiles, {num(argv[3]), num(argv[4]), num(argv[5]), num(argv[6])}, std::nullopt,
                                    std::nullopt);
    if (!m) return refuse(m.error());
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 2;
    const std::uint64_t dims[2] = {m->first.height, m->first.width};
    std::fwrite(dims, 8, 2, f);
    std::fwrite(m->first.values.data(), 8, m->first.values.size(), f);
    return std::fclose(f) == 0 ? 0 : 2;
  }
  return 2;
}

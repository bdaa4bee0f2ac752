// Reads a GeoTIFF (optionally one window of it) and writes what the reader
// saw as a little binary record for the GDAL comparison script:
// u64 width, u64 height, 6 f64 transform, u8 has-nodata, f64 nodata,
// u8 crs kind (255 none), 6 f64 Albers numbers, u64 value count, values.
// A refusal prints its message on standard output and exits with 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "landbase/raster.hpp"

namespace {
void put(std::FILE* out, const void* p, std::size_t n) { std::fwrite(p, 1, n, out); }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 7) {
    std::fputs("usage: landbase_geotiff_dump in.tif out.bin [col0 row0 cols rows]\n", stderr);
    return 2;
  }
  auto f = landbase::read_geotiff(argv[1]);
  if (!f) {
    std::fputs(f.error().message().c_str(), stdout);
    return 3;
  }
  std::uint64_t c0 = 0, r0 = 0, cols = f->width, rows = f->height;
  if (argc == 7) {
    c0 = std::strtoull(argv[3], nullptr, 10);
    r0 = std::strtoull(argv[4], nullptr, 10);
    cols = std::strtoull(argv[5], nullptr, 10);
    rows = std::strtoull(argv[6], nullptr, 10);
  }
  auto values = landbase::read_geotiff_window(*f, c0, r0, cols, rows);
  if (!values) {
    std::fputs(values.error().message().c_str(), stdout);
    return 3;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 2;
  put(out, &f->width, 8);
  put(out, &f->height, 8);
  put(out, f->transform.data(), 48);
  const std::uint8_t has = f->nodata ? 1 : 0;
  const double nd = f->nodata.value_or(0.0);
  put(out, &has, 1);
  put(out, &nd, 8);
  const std::uint8_t kind = f->crs ? static_cast<std::uint8_t>(f->crs->kind) : 255;
  put(out, &kind, 1);
  const landbase::AlbersParams a = f->crs ? f->crs->albers : landbase::AlbersParams{};
  const double al[6] = {a.lat_1, a.lat_2, a.lat_0, a.lon_0, a.false_easting, a.false_northing};
  put(out, al, 48);
  const std::uint64_t n = values->size();
  put(out, &n, 8);
  put(out, values->data(), n * 8);
  return std::fclose(out) == 0 ? 0 : 2;
}

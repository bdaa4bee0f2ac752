// Reads a GeoTIFF (optionally one window of it) and writes what the reader
// saw as a little binary record for the GDAL comparison script:
// u64 width, u64 height, 6 f64 transform, u8 has-nodata, f64 nodata,
// u8 crs kind (255 none), 6 f64 Albers numbers, u64 value count, values.
// A refusal prints its message on standard output and exits with 3.
//
// With --list, reads many files in one run (starting the program costs more
// than reading a small file): each line of the list holds "in.tif out.bin"
// and optionally "col0 row0 cols rows"; a refusal's message is written to
// out.bin.refused instead, and the run goes on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "landbase/raster.hpp"

namespace {

void put(std::FILE* out, const void* p, std::size_t n) { std::fwrite(p, 1, n, out); }

struct Window {
  std::uint64_t c0 = 0, r0 = 0, cols = 0, rows = 0;
};

// 0 when written, 2 when the output cannot be written, 3 when the reader
// refuses (its message in `refusal`).
int dump(const std::string& in, const std::string& out_path, const std::optional<Window>& window,
         std::string& refusal) {
  auto f = landbase::read_geotiff(in);
  if (!f) {
    refusal = f.error().message();
    return 3;
  }
  const Window w = window.value_or(Window{0, 0, f->width, f->height});
  auto values = landbase::read_geotiff_window(*f, w.c0, w.r0, w.cols, w.rows);
  if (!values) {
    refusal = values.error().message();
    return 3;
  }
  std::FILE* out = std::fopen(out_path.c_str(), "wb");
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

int dump_list(const char* list_path) {
  std::ifstream list(list_path);
  if (!list) return 2;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string in, out;
    Window w;
    if (!(fields >> in >> out)) return 2;
    std::optional<Window> window;
    if (fields >> w.c0 >> w.r0 >> w.cols >> w.rows) window = w;
    std::string refusal;
    const int rc = dump(in, out, window, refusal);
    if (rc == 2) return 2;
    if (rc == 3) {
      std::ofstream(out + ".refused", std::ios::binary) << refusal;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return dump_list(argv[2]);
  if (argc != 3 && argc != 7) {
    std::fputs("usage: landbase_geotiff_dump in.tif out.bin [col0 row0 cols rows] | --list LIST\n", stderr);
    return 2;
  }
  std::optional<Window> window;
  if (argc == 7) {
    window = Window{std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10),
                    std::strtoull(argv[5], nullptr, 10), std::strtoull(argv[6], nullptr, 10)};
  }
  std::string refusal;
  const int rc = dump(argv[1], argv[2], window, refusal);
  if (rc == 3) std::fputs(refusal.c_str(), stdout);
  return rc;
}

// Fuzz target: the land-data readers. The input is read as a GeoTIFF (its
// directory, a window, the masked and the unmasked whole raster), as one
// TIFF LZW block, and as a GEOG dataset: the bytes before the first NUL are
// the folder's "index" and the bytes after it the tile at the origin
// (named for 4 x 4 pixel tiles, as the seeds declare).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "landbase/geog.hpp"
#include "landbase/raster.hpp"
#include "par/pool.hpp"
#include "test_support/fuzz_input.hpp"

namespace {

void geotiff(const std::string& path) {
  // The masked read takes the opened file (or its error) from the windows'
  // opening: the same reads as read_geotiff_raster, one directory parse less.
  auto f = landbase::read_geotiff(path);
  if (f) {
    (void)landbase::read_geotiff_window(*f, 0, 0, std::min<std::uint64_t>(f->width, 8),
                                        std::min<std::uint64_t>(f->height, 8));
    if (f->width > 2 && f->height > 2) (void)landbase::read_geotiff_window(*f, 1, 1, 2, 2);
  }
  (void)landbase::read_geotiff_raster_open(path, std::move(f), std::nullopt, std::nullopt, 1.0);
  (void)landbase::read_geotiff_unmasked(path, std::nullopt, 0.0);
}

void geog(const test_support::FuzzScratch& scratch, const std::uint8_t* data, std::size_t size) {
  const void* nul = size == 0 ? nullptr : std::memchr(data, 0, size);
  if (nul == nullptr) return;
  const std::size_t cut = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data);
  const auto folder = scratch.dir() / "geog";
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);
  if (ec) return;
  const std::string name = "geog/index";
  if (scratch.write(name, data, cut).empty()) return;
  if (scratch.write("geog/00001-00004.00001-00004", data + cut + 1, size - cut - 1).empty()) return;
  (void)landbase::parse_geog_index(folder / "index");
  auto ds = landbase::open_geog_dataset(folder);
  if (!ds) return;
  for (const bool halo : {false, true}) {
    if (auto tile = landbase::read_geog_tile(*ds, 1, 1, halo); tile && *tile) (void)(*tile)->words();
  }
  (void)landbase::load_tile_window(*ds, 1, 1);
  (void)landbase::load_geog_window(*ds, 1, 4, 1, 4, 0, ds->planes());
  (void)landbase::load_geog_window(*ds, 0, 5, -1, 3, 0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The library's pool runs its tasks on this thread: no hand-over to
  // workers per input, and the same coverage for the same input.
  static const par::ThreadCeiling one_thread(1);
  // One folder for every input: each input's files are written anew, and the
  // readers write nothing there.
  const auto& scratch = test_support::FuzzScratch::reused();
  if (!scratch.ok()) return 0;
  const auto path = scratch.write("raster.tif", data, size);
  if (!path.empty()) geotiff(path.string());
  (void)landbase::tiff_lzw_decode(data, size, 1 << 16);
  geog(scratch, data, size);
  return 0;
}

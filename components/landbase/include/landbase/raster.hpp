// Rasters of the high-resolution path and the GeoTIFF files they come from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "landbase/error.hpp"
#include "landbase/grid.hpp"

namespace landbase {

// The closed set of raster coordinate systems that files can declare.
enum class RasterCrsKind : std::uint8_t { Geographic, ModelGrid, SoilGridsGoode, AlbersEqualArea };

struct AlbersParams {
  double lat_1 = 0, lat_2 = 0, lat_0 = 0, lon_0 = 0, false_easting = 0, false_northing = 0;
};

struct RasterCrs {
  RasterCrsKind kind = RasterCrsKind::Geographic;
  AlbersParams albers;  // meaningful for AlbersEqualArea only
  GridSpec grid;        // meaningful for ModelGrid only
};

// x = c + a*col + b*row, y = f + d*col + e*row, (0,0) the outer corner of
// the first cell.
using GeoTransform = std::array<double, 6>;

enum class SampleType : std::uint8_t { U8 = 0, U16 = 1, I16 = 2, I32 = 3, F32 = 4, F64 = 5 };
std::size_t sample_bytes(SampleType t);

struct Raster {
  std::vector<double> values;  // row-major, NaN = no data
  RasterCrs crs;
  std::uint64_t height = 0;
  std::uint64_t width = 0;
  GeoTransform transform{};
};

// An open file descriptor closed on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct GeoTiffFile {
  std::string path;
  FileHandle file;
  std::uint64_t file_length = 0;
  // The whole file when it is small: its blocks are then read from memory.
  std::vector<std::uint8_t> image;
  bool little_endian = true;
  std::uint64_t width = 0, height = 0;
  bool tiled = false;
  std::uint64_t block_width = 0, block_height = 0;
  std::vector<std::uint64_t> block_offsets, block_byte_counts;
  std::uint16_t compression = 1;
  std::uint16_t predictor = 1;
  SampleType sample_type = SampleType::U8;
  GeoTransform transform{};
  std::optional<RasterCrs> crs;
  std::optional<double> nodata;
};

Result<GeoTiffFile> read_geotiff(const std::string& path);
// As read_geotiff on a file the caller has already opened (and checked).
Result<GeoTiffFile> read_geotiff_open(const std::string& path, FileHandle file);
Result<std::vector<double>> read_geotiff_window(const GeoTiffFile& file, std::uint64_t col0, std::uint64_t row0,
                                                std::uint64_t cols, std::uint64_t rows);
Result<Raster> read_geotiff_raster(const std::string& path, const std::optional<RasterCrs>& crs_fallback,
                                   std::optional<double> nodata_override, double scale_factor);
// The masked whole-raster read of an opened file (or of its opening error).
Result<Raster> read_geotiff_raster_open(const std::string& path, Result<GeoTiffFile> file,
                                        const std::optional<RasterCrs>& crs_fallback,
                                        std::optional<double> nodata_override, double scale_factor);
Result<std::pair<Raster, std::optional<double>>> read_geotiff_unmasked(const std::string& path,
                                                                       const std::optional<RasterCrs>& crs_fallback,
                                                                       std::optional<double> nodata_override);
// The unmasked whole-raster read of an opened file (or of its opening error).
Result<std::pair<Raster, std::optional<double>>> read_geotiff_unmasked_open(
    const std::string& path, Result<GeoTiffFile> file, const std::optional<RasterCrs>& crs_fallback,
    std::optional<double> nodata_override);

// Writes a little-endian classic GeoTIFF with 256x256 deflate tiles;
// publishes it through a temporary file, fsync and rename.
Result<void> write_geotiff(const std::string& path, const Raster& raster, SampleType sample_type,
                           std::optional<double> nodata);

// TIFF-variant LZW of one block: MSB-first codes, 8-bit symbols, early code
// width change. Output beyond `limit` bytes is dropped. On failure gives the
// decoder's reason text.
std::expected<std::vector<std::uint8_t>, std::string> tiff_lzw_decode(const std::uint8_t* data, std::size_t size,
                                                                      std::size_t limit);

}  // namespace landbase

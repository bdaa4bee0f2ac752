// The GeoTIFF writer: little-endian classic TIFF, 256x256 deflate tiles
// with the horizontal or floating-point predictor, GeoKeys for Geographic
// and Albers rasters, and an optional GDAL_NODATA entry. The file is
// published through a temporary sibling, fsynced and renamed into place.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "codec/codec.hpp"
#include "landbase/raster.hpp"

namespace landbase {

namespace {

// Held as 64 bits so that products such as ty * kTile are computed in 64-bit arithmetic. Every
// tile is stored at this full size, including those that overhang the right or bottom edge.
constexpr std::uint64_t kTile = 256;

// One directory entry before layout. The count is the number of values, not bytes, and payload
// holds those values already in little-endian order, so its size is count times the width of the
// type.
struct DirEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::vector<std::uint8_t> payload;
};

// Appends the low n bytes of v, least significant first; 300 with n = 2 gives 0x2C, 0x01. Higher
// bits are dropped silently, so callers must know that the value fits.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Type 3 is the 16-bit TIFF integer. A value above 65535 would lose its high bits, which is why
// the image dimensions switch to longs when needed.
DirEntry shorts(std::uint16_t tag, std::initializer_list<std::uint64_t> v) {
  DirEntry e{tag, 3, static_cast<std::uint32_t>(v.size()), {}};
  for (auto x : v) put_le(e.payload, x, 2);
  return e;
}
// Type 4 is the 32-bit TIFF integer, so the tile offsets and counts passed here have to stay below
// 2^32.
DirEntry longs(std::uint16_t tag, const std::vector<std::uint64_t>& v) {
  DirEntry e{tag, 4, static_cast<std::uint32_t>(v.size()), {}};
  for (auto x : v) put_le(e.payload, x, 4);
  return e;
}
DirEntry doubles(std::uint16_t tag, const std::vector<double>& v) {
  DirEntry e{tag, 12, static_cast<std::uint32_t>(v.size()), {}};
  for (auto x : v) put_le(e.payload, std::bit_cast<std::uint64_t>(x), 8);
  return e;
}

// Clamping comes before the cast because converting an out-of-range double to an integer is
// undefined. Fractions are cut towards zero and NaN becomes 0. The step through the unsigned type
// of the same width stops sign extension: for int16, -1.7 becomes -1 and then 0xFFFF, not 64 set
// bits.
template <class T>
std::uint64_t clamp_trunc(double v) {
  if (std::isnan(v)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  const double t = std::trunc(std::clamp(v, lo, hi));
  return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(static_cast<T>(t)));
}

// Returns the sample's bit pattern in the low bytes, ready to be split into little-endian bytes.
// Integers saturate, so 300.7 as U8 gives 255; F32 narrows to float first.
std::uint64_t encode(SampleType t, double v) {
  switch (t) {
    case SampleType::U8:
      return clamp_trunc<std::uint8_t>(v);
    case SampleType::U16:
      return clamp_trunc<std::uint16_t>(v);
    case SampleType::I16:
      return clamp_trunc<std::int16_t>(v);
    case SampleType::I32:
      return clamp_trunc<std::int32_t>(v);
    case SampleType::F32:
      return std::bit_cast<std::uint32_t>(static_cast<float>(v));
    case SampleType::F64:
      return std::bit_cast<std::uint64_t>(v);
  }
  return 0;
}

std::string debug_list(const GeoTransform& t) {
  std::string out = "[";
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i) out += ", ";
    out += base::num::debug_float(t[i]);
  }
  return out + "]";
}

}  // namespace

// Builds the whole image in memory: tiles are compressed first, because their sizes decide the
// layout, then the directory is laid out and serialised, and the file is written last. A rejected
// raster or a failed deflate therefore leaves the target path untouched.
Result<void> write_geotiff(const std::string& path, const Raster& raster, SampleType sample_type,
                           std::optional<double> nodata) {
  // The product is overflow-checked so that huge dimensions can't wrap round to a number that
  // happens to match values.size().
  const auto cells = base::checked_mul(raster.height, raster.width);
  if (raster.height == 0 || raster.width == 0 || !cells || raster.values.size() != *cells)
    return invalid(fmt::format("cannot write {}: raster is {}x{} with {} values", path, raster.height, raster.width,
                               raster.values.size()));
  const auto& t = raster.transform;
  // Written as a negated conjunction so that a NaN in any of these four terms also fails. Here
  // t[0] and t[4] are the x and y steps, and t[2] and t[5] the top-left corner.
  if (!(t[1] == 0 && t[3] == 0 && t[0] > 0 && t[4] < 0))
    return invalid(fmt::format("cannot write {}: transform {} is not north-up rectilinear", path, debug_list(t)));
  if (raster.crs.kind == RasterCrsKind::ModelGrid)
    return invalid(fmt::format("cannot write {}: model-grid CRS rasters are in-memory planes, never files", path));

  const std::size_t sb = sample_bytes(sample_type);
  const bool is_float = sample_type == SampleType::F32 || sample_type == SampleType::F64;
  // Rounds up, so a partly filled last tile is counted: width 257 gives (257 + 255) / 256 = 2
  // tiles across.
  const std::uint64_t across = (raster.width + kTile - 1) / kTile, down = (raster.height + kTile - 1) / kTile;
  // Uncompressed bytes alone bound nothing; the compressed size is checked below.
  std::vector<std::vector<std::uint8_t>> tiles;
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(kTile * kTile * sb));
  std::vector<std::uint8_t> planes(static_cast<std::size_t>(kTile * sb));
  // Replaces NaN cells before encoding. Without a nodata value, float files keep NaN while integer
  // files, which can't hold it, get 0.
  const double fill = nodata ? *nodata : (is_float ? std::nan("") : 0.0);
  for (std::uint64_t ty = 0; ty < down; ++ty) {
    for (std::uint64_t tx = 0; tx < across; ++tx) {
      // The buffer is reused and still holds the previous tile's differences, so it must be
      // cleared. Cells beyond the raster edge stay at zero bytes, not at the nodata value.
      std::fill(tile.begin(), tile.end(), 0);
      for (std::uint64_t r = 0; r < kTile; ++r) {
        const std::uint64_t row = ty * kTile + r;
        std::uint8_t* rowp = tile.data() + r * kTile * sb;
        if (row < raster.height) {
          for (std::uint64_t c = 0; c < kTile; ++c) {
            const std::uint64_t col = tx * kTile + c;
            if (col >= raster.width) break;
            double v = raster.values[static_cast<std::size_t>(row * raster.width + col)];
            if (std::isnan(v)) v = fill;
            const std::uint64_t u = encode(sample_type, v);
            for (std::size_t b = 0; b < sb; ++b) rowp[c * sb + b] = static_cast<std::uint8_t>(u >> (8 * b));
          }
        }
        // The predictor runs on all 256 rows, padding included, since a reader undoes it for the
        // full tile.
        if (is_float) {
          // Regroups the row by byte significance, highest byte first. For F32 the row becomes 256
          // top bytes, then 256 of each lower byte, whatever the file's byte order.
          for (std::uint64_t c = 0; c < kTile; ++c)
            for (std::size_t p = 0; p < sb; ++p) planes[p * kTile + c] = rowp[c * sb + (sb - 1 - p)];
          std::memcpy(rowp, planes.data(), planes.size());
          // Differences run over bytes and across the plane boundaries. Going from right to left
          // keeps the left neighbour unmodified until it has been used.
          for (std::size_t i = kTile * sb; i-- > 1;) rowp[i] = static_cast<std::uint8_t>(rowp[i] - rowp[i - 1]);
        } else {
          // Differences wrap at the sample width. For U8, 3 after 5 is stored as 254, and a reader
          // adding 5 + 254 modulo 256 gets 3 back.
          const std::uint64_t mask = (sb == 8) ? ~0ull : ((1ull << (8 * sb)) - 1);
          auto get = [&](std::uint64_t c) {
            std::uint64_t v = 0;
            for (std::size_t b = sb; b-- > 0;) v = (v << 8) | rowp[c * sb + b];
            return v;
          };
          // Runs backwards for the same reason as the float branch: get(c - 1) must still return
          // the original sample. The first sample of each row stays absolute.
          for (std::uint64_t c = kTile; c-- > 1;) {
            const std::uint64_t d = (get(c) - get(c - 1)) & mask;
            for (std::size_t b = 0; b < sb; ++b) rowp[c * sb + b] = static_cast<std::uint8_t>(d >> (8 * b));
          }
        }
      }
      auto z = codec::zlib_deflate(std::as_bytes(std::span(tile)), 6);
      if (!z) return invalid(fmt::format("cannot write {}: deflate failed: {}", path, z.error().text));
      std::vector<std::uint8_t> bytes(z->size());
      std::memcpy(bytes.data(), z->data(), z->size());
      // Tiles are collected left to right and then top to bottom, the order TIFF readers assume
      // for the offset and count arrays.
      tiles.push_back(std::move(bytes));
    }
  }

  std::vector<DirEntry> dir;
  // One test decides both dimensions, since 65535 is the largest value a short entry can hold.
  const bool wide = raster.width > 65535 || raster.height > 65535;
  dir.push_back(wide ? longs(256, {raster.width}) : shorts(256, {raster.width}));
  dir.push_back(wide ? longs(257, {raster.height}) : shorts(257, {raster.height}));
  dir.push_back(shorts(258, {8 * sb}));
  dir.push_back(shorts(259, {8}));
  dir.push_back(shorts(262, {1}));
  dir.push_back(shorts(277, {1}));
  dir.push_back(shorts(284, {1}));
  // Must agree with the branch taken in the tile loop: 3 for the float predictor, 2 for horizontal
  // differencing.
  dir.push_back(shorts(317, {is_float ? 3u : 2u}));
  dir.push_back(shorts(322, {kTile}));
  dir.push_back(shorts(323, {kTile}));
  std::vector<std::uint64_t> counts;
  for (const auto& z : tiles) counts.push_back(z.size());
  // Zeros stand in because offsets depend on the directory's size. The entry already has its final
  // length, so filling it in later moves nothing.
  dir.push_back(longs(324, std::vector<std::uint64_t>(tiles.size(), 0)));  // filled in below
  dir.push_back(longs(325, counts));
  const std::uint64_t format =
      is_float ? 3 : (sample_type == SampleType::I16 || sample_type == SampleType::I32 ? 2 : 1);
  dir.push_back(shorts(339, {format}));
  // The pixel scale is stored as positive magnitudes, so the negative y step is negated: -30 is
  // written as 30.
  dir.push_back(doubles(33550, {t[0], -t[4], 0.0}));
  // Ties raster point (0, 0) to the top-left corner of the image, not to the centre of the first
  // pixel.
  dir.push_back(doubles(33922, {0.0, 0.0, 0.0, t[2], t[5], 0.0}));
  if (raster.crs.kind == RasterCrsKind::Geographic) {
    // The first four shorts are the header, ending in the number of keys; each later group of four
    // is one key. Adding a key means raising that number and keeping the key ids in ascending
    // order.
    dir.push_back(shorts(34735, {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}));
  } else if (raster.crs.kind == RasterCrsKind::AlbersEqualArea) {
    const auto& a = raster.crs.albers;
    // Keys whose second short is 34736 take their value from the doubles entry below, at the index
    // given by their last short. The order there is thus fixed: index 3 is lon_0 and index 2 is
    // lat_0.
    dir.push_back(shorts(34735, {1,    1,     0, 11,    1024, 0,     1, 1,  1025, 0,     1, 1, 2048, 0,     1, 4269,
                                 3072, 0,     1, 32767, 3075, 0,     1, 11, 3078, 34736, 1, 0, 3079, 34736, 1, 1,
                                 3080, 34736, 1, 3,     3081, 34736, 1, 2,  3082, 34736, 1, 4, 3083, 34736, 1, 5}));
    dir.push_back(doubles(34736, {a.lat_1, a.lat_2, a.lat_0, a.lon_0, a.false_easting, a.false_northing}));
  }
  if (nodata) {
    std::string text = std::isnan(*nodata) ? "nan" : base::num::display_float(*nodata);
    // The count includes the terminating NUL appended below. "nan" thus takes 4 bytes, which still
    // fit inside the directory entry itself.
    DirEntry e{42113, 2, static_cast<std::uint32_t>(text.size() + 1), {text.begin(), text.end()}};
    e.payload.push_back(0);
    dir.push_back(std::move(e));
  }
  // TIFF requires ascending tags. Sorting must come before payload_at is filled, as that array is
  // matched to dir by index.
  std::sort(dir.begin(), dir.end(), [](const DirEntry& x, const DirEntry& y) { return x.tag < y.tag; });

  // Layout: header, directory, out-of-line payloads, tiles (odd lengths padded).
  std::uint64_t pos = 8 + 2 + 12 * dir.size() + 4;
  std::vector<std::uint64_t> payload_at(dir.size(), 0);
  for (std::size_t i = 0; i < dir.size(); ++i) {
    // Payloads of up to 4 bytes live in the entry itself. The same threshold is applied twice more
    // when writing, and all three tests must agree or the recorded offsets no longer match the
    // bytes.
    if (dir[i].payload.size() > 4) {
      payload_at[i] = pos;
      pos += dir[i].payload.size() + (dir[i].payload.size() & 1);
    }
  }
  std::vector<std::uint64_t> offsets;
  for (const auto& z : tiles) {
    offsets.push_back(pos);
    pos += z.size() + (z.size() & 1);
  }
  // Must precede the final offsets, which are cut to 32 bits. It also covers the tile counts
  // encoded earlier, since a tile too large for its count pushes pos over the limit.
  if (pos >= (std::uint64_t{1} << 32))
    return invalid(fmt::format("cannot write {}: the image needs {} bytes, beyond 32-bit TIFF offsets", path, pos));
  for (auto& e : dir)
    if (e.tag == 324) e = longs(324, offsets);
  std::vector<std::uint8_t> file;
  file.reserve(static_cast<std::size_t>(pos));
  // The header is the little-endian mark, the number 42 and the directory offset 8, directly after
  // these eight bytes.
  file.insert(file.end(), {'I', 'I'});
  put_le(file, 42, 2);
  put_le(file, 8, 4);
  put_le(file, dir.size(), 2);
  for (std::size_t i = 0; i < dir.size(); ++i) {
    put_le(file, dir[i].tag, 2);
    put_le(file, dir[i].type, 2);
    put_le(file, dir[i].count, 4);
    if (dir[i].payload.size() > 4) {
      put_le(file, payload_at[i], 4);
    } else {
      // Short values are left-justified and padded with zeros, so the entry keeps its fixed 12
      // bytes.
      std::uint8_t v[4] = {0, 0, 0, 0};
      std::memcpy(v, dir[i].payload.data(), dir[i].payload.size());
      file.insert(file.end(), v, v + 4);
    }
  }
  // A zero offset to the next directory ends the chain; these are the last 4 bytes counted in the
  // initial pos.
  put_le(file, 0, 4);
  // Payloads and then tiles must follow in the same order and with the same odd-length padding as
  // in the layout pass.
  for (const auto& e : dir) {
    if (e.payload.size() <= 4) continue;
    file.insert(file.end(), e.payload.begin(), e.payload.end());
    if (e.payload.size() & 1) file.push_back(0);
  }
  for (const auto& z : tiles) {
    file.insert(file.end(), z.begin(), z.end());
    if (z.size() & 1) file.push_back(0);
  }
  auto w = base::fs::atomic_write_bytes(path, std::as_bytes(std::span(file)), base::fs::Parents::Create);
  if (!w) return io_failure(w.error().located());
  return {};
}

}  // namespace landbase

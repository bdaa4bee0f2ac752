// Binary tile decoding and the per-dataset tile cache.
#include <limits>
#include <fmt/format.h>

#include "base/fs.hpp"
#include "landbase/geog.hpp"

namespace landbase {

namespace {

std::int64_t decode_word(const unsigned char* p, const GeogIndex& ix) {
  switch (ix.wordsize) {
    case 1: return ix.is_signed ? static_cast<std::int64_t>(static_cast<std::int8_t>(p[0])) : p[0];
    case 2: {
      const std::uint16_t v = ix.endian == Endian::Big ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                                                       : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
      return ix.is_signed ? static_cast<std::int64_t>(static_cast<std::int16_t>(v)) : v;
    }
    default: {
      const std::uint32_t v =
          ix.endian == Endian::Big
              ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
              : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      return ix.is_signed ? static_cast<std::int64_t>(static_cast<std::int32_t>(v)) : v;
    }
  }
}

void cache_geog_tile(const GeogDataset& ds, const TileKey& key, std::shared_ptr<const GeogTile> tile) {
  const std::uint64_t bytes = tile ? tile->words.size() * 8 : 0;
  std::lock_guard lock(ds.tile_cache->mu);
  auto& entries = ds.tile_cache->entries;
  std::uint64_t sum = bytes;
  for (const auto& [k, t] : entries) {
    const std::uint64_t b = t ? t->words.size() * 8 : 0;
    sum = sum > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : sum + b;
  }
  if ((sum > ds.tile_cache_budget && !entries.empty()) || (sum <= ds.tile_cache_budget && entries.size() > 1023)) {
    entries.clear();
  }
  if (bytes <= ds.tile_cache_budget) entries.insert_or_assign(key, std::move(tile));
}

}  // namespace

std::size_t TileKeyHash::operator()(const TileKey& k) const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint64_t v : {static_cast<std::uint64_t>(k.x), static_cast<std::uint64_t>(k.y),
                          static_cast<std::uint64_t>(k.keep_halo)}) {
    h ^= v;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h);
}

Result<std::shared_ptr<const GeogTile>> read_geog_tile(const GeogDataset& ds, std::int64_t x, std::int64_t y,
                                                       bool keep_halo) {
  const TileKey key{x, y, keep_halo};
  {
    std::lock_guard lock(ds.tile_cache->mu);
    auto it = ds.tile_cache->entries.find(key);
    if (it != ds.tile_cache->entries.end()) return it->second;
  }
  auto inv = ds.tile_inventory.find({x, y});
  if (inv == ds.tile_inventory.end()) {
    cache_geog_tile(ds, key, nullptr);
    return std::shared_ptr<const GeogTile>{};
  }
  const std::string shown = base::fs::display_path(inv->second);
  auto file = base::fs::MappedFile::open(inv->second);
  if (!file) return io_failure(file.error().text);
  const GeogIndex& ix = ds.index;
  // The index checks at open keep these products in range.
  const auto nz = static_cast<std::size_t>(ix.tile_z_end - ix.tile_z_start + 1);
  const auto rows = static_cast<std::size_t>(ix.tile_y + 2 * ix.tile_bdr);
  const auto cols = static_cast<std::size_t>(ix.tile_x + 2 * ix.tile_bdr);
  const std::size_t plane = rows * cols;
  const std::size_t expected = nz * plane;
  const auto* bytes = reinterpret_cast<const unsigned char*>(file->bytes().data());
  const std::size_t k = file->size() / ix.wordsize;
  if (k != expected) {
    if (k > expected && k % plane == 0) {
      const std::size_t planes = k / plane;
      for (std::size_t w = expected; w < k; ++w) {
        if (decode_word(bytes + w * ix.wordsize, ix) != 0) {
          const std::size_t z = w / plane;
          const std::size_t in = w % plane;
          return invalid(fmt::format(
              "tile {} has {} complete z planes but its index declares {}; undeclared trailing planes contain "
              "nonzero data (first at z={}, y={}, x={})",
              shown, planes, nz, z + 1, in / cols + 1, in % cols + 1));
        }
      }
    } else {
      return invalid(fmt::format("tile {} has {} words, expected {} ({}x{}x{})", shown, k, expected, nz, rows, cols));
    }
  }
  auto tile = std::make_shared<GeogTile>();
  const bool strip = !keep_halo && ix.tile_bdr >= 1;
  const auto b = static_cast<std::size_t>(strip ? ix.tile_bdr : 0);
  tile->nz = nz;
  tile->ny = rows - 2 * b;
  tile->nx = cols - 2 * b;
  tile->words.resize(nz * tile->ny * tile->nx);
  for (std::size_t p = 0; p < nz; ++p) {
    for (std::size_t r = 0; r < tile->ny; ++r) {
      const std::size_t out_row = ix.row_order == RowOrder::TopBottom ? tile->ny - 1 - r : r;
      std::int64_t* dst = tile->words.data() + (p * tile->ny + out_row) * tile->nx;
      const std::size_t src = p * plane + (r + b) * cols + b;
      for (std::size_t c = 0; c < tile->nx; ++c) dst[c] = decode_word(bytes + (src + c) * ix.wordsize, ix);
    }
  }
  std::shared_ptr<const GeogTile> shared = std::move(tile);
  cache_geog_tile(ds, key, shared);
  return shared;
}

}  // namespace landbase

// Binary tile reading and the per-dataset tile cache. A tile is checked
// when it is first read; its planes are then read one at a time and decoded
// run by run, so a many-plane tile costs at most two stored planes (and is
// charged them), not eight bytes per word of every plane.
#include <limits>
#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "landbase/geog.hpp"

namespace landbase {

namespace {

// The bytes are joined by shifts, so the result depends neither on the host's byte order nor on
// the alignment of src. A signed word passes through the signed type of its own width before it is
// widened, which is what extends the sign: the big-endian bytes FF FE give 65534 unsigned and -2
// signed. src must hold n * W bytes.
template <int W, bool Signed, bool Big>
void decode_run(const std::byte* src, std::size_t n, std::int64_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  for (std::size_t i = 0; i < n; ++i, p += W) {
    if constexpr (W == 1) {
      out[i] = Signed ? static_cast<std::int64_t>(static_cast<std::int8_t>(p[0])) : p[0];
    } else if constexpr (W == 2) {
      const auto v = static_cast<std::uint16_t>(Big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
      out[i] = Signed ? static_cast<std::int64_t>(static_cast<std::int16_t>(v)) : v;
    } else {
      const std::uint32_t v =
          Big ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
              : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      out[i] = Signed ? static_cast<std::int64_t>(static_cast<std::int32_t>(v)) : v;
    }
  }
}

// The format is resolved once per run, so the loop in decode_run carries no run-time tests.
// One-byte words have no byte order, so big is ignored for them. A wordsize other than 1 or 2 is
// read as four bytes.
void decode(const std::byte* src, std::size_t n, std::int64_t* out, std::uint8_t wordsize, bool is_signed, bool big) {
  switch (wordsize) {
    case 1:
      return is_signed ? decode_run<1, true, true>(src, n, out) : decode_run<1, false, true>(src, n, out);
    case 2:
      if (big) return is_signed ? decode_run<2, true, true>(src, n, out) : decode_run<2, false, true>(src, n, out);
      return is_signed ? decode_run<2, true, false>(src, n, out) : decode_run<2, false, false>(src, n, out);
    default:
      if (big) return is_signed ? decode_run<4, true, true>(src, n, out) : decode_run<4, false, true>(src, n, out);
      return is_signed ? decode_run<4, true, false>(src, n, out) : decode_run<4, false, false>(src, n, out);
  }
}

// Takes mu itself, so the caller must not hold it. A null tile is cached too, at a cost of 0
// bytes, as the record that the inventory has no such tile.
void cache_geog_tile(const GeogDataset& ds, const TileKey& key, std::shared_ptr<const GeogTile> tile) {
  const std::uint64_t bytes = tile ? tile->bytes() : 0;
  std::lock_guard lock(ds.tile_cache->mu);
  auto& entries = ds.tile_cache->entries;
  std::uint64_t sum = bytes;
  for (const auto& [k, t] : entries) {
    const std::uint64_t b = t ? t->bytes() : 0;
    // The sum stops at the largest uint64 instead of wrapping, since a wrapped sum would look
    // small and pass the budget test.
    sum = sum > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : sum + b;
  }
  // Eviction empties the whole map, either for the budget or once 1024 entries are held; null
  // entries cost nothing, so only the count limits them. With a budget of 100, 70 bytes cached and
  // a new tile of 40, the sum is 110 and only the new tile stays. Tiles still held by readers live
  // on through their shared_ptr.
  if ((sum > ds.tile_cache_budget && !entries.empty()) || (sum <= ds.tile_cache_budget && entries.size() > 1023)) {
    entries.clear();
  }
  if (bytes <= ds.tile_cache_budget) entries.insert_or_assign(key, std::move(tile));
}

}  // namespace

// Returns one stored plane with its halo, from the kept planes or from disk. The lock is released
// during the read, so a slow disk does not hold up readers of planes already kept.
Result<std::shared_ptr<const std::vector<std::byte>>> GeogTile::plane_bytes(std::size_t p) const {
  const std::size_t n = file_rows * file_cols * wordsize;
  std::shared_ptr<std::vector<std::byte>> buf;
  {
    std::lock_guard lock(mu_);
    for (const auto& [k, b] : planes_) {
      if (k == p) return std::shared_ptr<const std::vector<std::byte>>(b);
    }
    // The oldest of the kept planes makes room; its storage is reused when
    // no reader holds it any more.
    if (planes_.size() >= kKeptPlanes) {
      // References are handed out under this lock, so a count of 1 means that no reader has the
      // buffer. Reusing one still held would change the data under its reader.
      if (planes_.front().second.use_count() == 1) buf = std::move(planes_.front().second);
      planes_.erase(planes_.begin());
    }
  }
  if (!buf) buf = std::make_shared<std::vector<std::byte>>();
  buf->resize(n);
  // The file was checked when the tile was first read; one that has since
  // gone or shrunk fails the read that needs it.
  auto fd = base::fs::open_read(path);
  if (!fd)
    return io_failure("tile " + base::fs::display_path(path) + " can no longer be read: " + fd.error().located());
  if (auto ok = base::fs::read_exact_at(fd->get(), static_cast<std::uint64_t>(p) * n, *buf); !ok) {
    return io_failure("tile " + base::fs::display_path(path) + " changed while it was read: " + ok.error().located());
  }
  std::lock_guard lock(mu_);
  // The limit is tested again because another thread may have added a plane while the lock was
  // released.
  if (planes_.size() >= kKeptPlanes) planes_.erase(planes_.begin());
  planes_.emplace_back(p, buf);
  return std::shared_ptr<const std::vector<std::byte>>(buf);
}

// r and c0 count from 0 within the exposed tile, past any border that was cut off. The test n > nx
// - c0 comes after c0 > nx has been ruled out, so it cannot wrap as c0 + n could.
Result<void> GeogTile::copy_run(std::size_t p, std::size_t r, std::size_t c0, std::size_t n, std::int64_t* out) const {
  if (p >= nz || r >= ny || c0 > nx || n > nx - c0) fatal("tile run lies outside the tile");
  TESSOR_ASSIGN_OR_RETURN(const auto plane, plane_bytes(p));
  // Callers count rows in the direction of rising y; a TopBottom file is mirrored over its full
  // stored height, halo included. With file_rows 10 and border 2, r = 0 reads stored row 7 in such
  // a file and row 2 in any other.
  const std::size_t file_row = top_bottom ? file_rows - 1 - (r + border) : r + border;
  const std::size_t word = file_row * file_cols + border + c0;
  decode(plane->data() + word * wordsize, n, out, wordsize, is_signed, big_endian);
  return {};
}

Result<std::int64_t> GeogTile::word(std::size_t p, std::size_t r, std::size_t c) const {
  std::int64_t v = 0;
  TESSOR_TRY(copy_run(p, r, c, 1, &v));
  return v;
}

Result<std::vector<std::int64_t>> GeogTile::words() const {
  std::vector<std::int64_t> out(nz * ny * nx);
  for (std::size_t p = 0; p < nz; ++p) {
    for (std::size_t r = 0; r < ny; ++r) TESSOR_TRY(copy_run(p, r, 0, nx, out.data() + (p * ny + r) * nx));
  }
  return out;
}

// Each field is mixed by an xor and then a multiplication, so the order of the fields matters and
// swapping x and y normally changes the hash. The arithmetic is unsigned and may wrap.
std::size_t TileKeyHash::operator()(const TileKey& k) const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint64_t v :
       {static_cast<std::uint64_t>(k.x), static_cast<std::uint64_t>(k.y), static_cast<std::uint64_t>(k.keep_halo)}) {
    h ^= v;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h);
}

// A null pointer is a success and means that the inventory has no tile at (x, y). Errors are not
// cached, so a tile that failed is tried again on the next call. keep_halo belongs to the key
// because one file yields tiles of two shapes.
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
  const GeogIndex& ix = ds.index;
  // The index checks at open keep these products in range.
  const auto nz = static_cast<std::size_t>(ix.tile_z_end - ix.tile_z_start + 1);
  const auto rows = static_cast<std::size_t>(ix.tile_y + 2 * ix.tile_bdr);
  const auto cols = static_cast<std::size_t>(ix.tile_x + 2 * ix.tile_bdr);
  const std::size_t plane = rows * cols;
  const std::size_t expected = nz * plane;
  auto fd = base::fs::open_read(inv->second);
  if (!fd) return io_failure(fd.error().located());
  auto size = base::fs::file_size(fd->get());
  if (!size) return io_failure(size.error().located());
  const std::uint64_t k = *size / ix.wordsize;
  if (k != expected) {
    // Surplus whole planes are accepted if all their bytes are zero. With 12 declared planes of
    // 100 words, a file of 1300 words has its last 100 scanned, while one of 1250 words is refused
    // at once.
    if (k > expected && k % plane == 0) {
      const std::uint64_t planes = k / plane;
      // Scan the undeclared planes for a non-zero byte, a chunk (of at most
      // a mebibyte) at a time.
      const std::uint64_t end = k * ix.wordsize;
      const std::uint64_t begin = static_cast<std::uint64_t>(expected) * ix.wordsize;
      std::vector<std::byte> chunk(
          static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{1} << 20, end - begin)));
      for (std::uint64_t at = begin; at < end;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
        if (auto ok = base::fs::read_exact_at(fd->get(), at, std::span(chunk.data(), n)); !ok) {
          return io_failure(ok.error().located());
        }
        for (std::size_t i = 0; i < n; ++i) {
          if (chunk[i] == std::byte{0}) continue;
          const std::uint64_t word = (at + i) / ix.wordsize;
          const std::uint64_t z = word / plane;
          const std::uint64_t in = word % plane;
          return invalid(fmt::format(
              "tile {} has {} complete z planes but its index declares {}; undeclared trailing planes contain "
              "nonzero data (first at z={}, y={}, x={})",
              shown, planes, nz, z + 1, in / cols + 1, in % cols + 1));
        }
        at += n;
      }
    } else {
      return invalid(fmt::format("tile {} has {} words, expected {} ({}x{}x{})", shown, k, expected, nz, rows, cols));
    }
  }
  auto tile = std::make_shared<GeogTile>();
  tile->path = inv->second;
  tile->wordsize = ix.wordsize;
  tile->is_signed = ix.is_signed;
  tile->big_endian = ix.endian == Endian::Big;
  tile->top_bottom = ix.row_order == RowOrder::TopBottom;
  tile->file_rows = rows;
  tile->file_cols = cols;
  // Only ny and nx shrink when the halo is dropped; file_rows and file_cols keep it, since byte
  // offsets depend on them. With tile_y 100 and tile_bdr 3, rows is 106 and ny is 100, or 106 when
  // the halo is kept.
  tile->border = (!keep_halo && ix.tile_bdr >= 1) ? static_cast<std::size_t>(ix.tile_bdr) : 0;
  tile->nz = nz;
  tile->ny = rows - 2 * tile->border;
  tile->nx = cols - 2 * tile->border;
  std::shared_ptr<const GeogTile> shared = std::move(tile);
  cache_geog_tile(ds, key, shared);
  return shared;
}

}  // namespace landbase

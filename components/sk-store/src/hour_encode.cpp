/*
 * Turns the float planes of one hour into compressed chunks gathered in an HourBuilder. Surface
 * planes are cut into tiles that keep their 32-bit floats, while pressure volumes are cut into
 * columns over all levels and coded as 16-bit integers. Pool workers code and compress the chunks,
 * and the calling thread then stores them in index order, in memory or in a spill file. A
 * variable's record is added after its chunks are stored. The functions that take a PendingHour
 * wrap this work, adding the encoding time and the names of what was stored.
 */
#include "sk_store/hour_encode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "codec/codec.hpp"
#include "affine_kernel.hpp"
#include "le.hpp"
#include "pool.hpp"
#include "sk_store/hour_format.hpp"
#include "base/num.hpp"
#include "base/result.hpp"

namespace sk_store {
namespace {

using std::to_string;

// Shared by every builder of the process; together with the process id it keeps the spill names of
// concurrent builders apart.
std::atomic<std::uint64_t> g_spill_counter{0};

// Ids are 16-bit, so 65536 variables take the ids 0 to 65535.
constexpr std::uint64_t kMaxVariables = 65536;
// An absolute difference, not one relative to the size of the values. A chunk holding 1.0 and the
// next larger float is within it and is stored as the constant 1.0.
constexpr float kConstantTolerance = 1.1920929e-7f;

// Every pool worker keeps one zstd context for all the tiles it compresses.
std::expected<std::vector<std::byte>, SkStoreError> compress(std::span<const std::byte> raw) {
  // A context must not be used by two threads at once; one for each thread avoids both a lock and
  // a new context for every tile.
  thread_local codec::ZstdCompressor ctx(1);
  auto c = ctx.compress(raw);
  if (!c) return std::unexpected(SkStoreError::io(0, "zstd compression failed: " + c.error().text));
  return std::move(*c);
}

// Fills a chunk from its coding, compressing the raw bytes when there are any.
std::expected<EncodedChunk, SkStoreError> finish_chunk(ChunkCoding&& coding) {
  EncodedChunk c;
  c.offset = coding.offset;
  c.scale = coding.scale;
  c.min = coding.min;
  c.max = coding.max;
  c.valid_count = coding.valid_count;
  c.flags = coding.flags;
  // Empty and constant chunks without gaps carry no raw bytes. They skip compression, keep their
  // default lengths, and are described completely by the fields copied above.
  if (!coding.raw.empty()) {
    TESSOR_ASSIGN_OR_RETURN(auto z, compress(coding.raw));
    c.raw_len = static_cast<std::uint32_t>(coding.raw.size());
    c.len = static_cast<std::uint32_t>(z.size());
    c.bytes = std::move(z);
  }
  return c;
}

// Minimum and maximum stay NaN when no value is finite, so valid must be looked at before they are
// used.
struct Stats {
  float min = std::numeric_limits<float>::quiet_NaN();
  float max = std::numeric_limits<float>::quiet_NaN();
  std::uint32_t valid = 0;
  bool missing = false;
};

// Declared early because encode_f32_tile, which lies outside this unnamed namespace, uses it ahead
// of its definition.
Stats finite_range(const float* p, std::size_t n);

ChunkCoding empty_coding() {
  ChunkCoding c;
  c.flags = FLAG_EMPTY;
  c.min = std::numeric_limits<float>::quiet_NaN();
  c.max = std::numeric_limits<float>::quiet_NaN();
  return c;
}

// The id of a new surface variable `name`, after the stored ones and the
// planes of `pending` (given ids but not stored yet).
std::expected<std::uint16_t, SkStoreError> allocate_variable_id(const HourBuilder& b, std::string_view name,
                                                                std::span<const PlaneInput> pending = {}) {
  // Names are unique across surface planes, volumes and the batch being prepared, although volumes
  // do not count towards the id below.
  auto same = [&](const auto& v) { return v.name == name; };
  if (std::any_of(b.surface_variables.begin(), b.surface_variables.end(), same) ||
      std::any_of(b.deferred_variables.begin(), b.deferred_variables.end(), same) ||
      std::any_of(pending.begin(), pending.end(), same)) {
    return std::unexpected(SkStoreError::format("duplicate variable name '" + std::string(name) + "'"));
  }
  // With 3 surface variables stored and 2 pending the new id is 5, which is the position the
  // record will take in surface_variables.
  const std::size_t id = b.surface_variables.size() + pending.size();
  if (id >= kMaxVariables) {
    return std::unexpected(
        SkStoreError::format("too many variables: var id for '" + std::string(name) + "' exceeds u16"));
  }
  return static_cast<std::uint16_t>(id);
}

// Takes the chunks of one variable and appends them to b.chunks in the given order, wherever their
// bytes end up. The budget is tested for the whole group, so a group is not split between memory
// and file. Once a spill file exists, later groups go there even if they would fit: with a budget
// of 100 and 80 bytes held, a group of 30 opens the file and a following group of 5 is also
// written to it.
std::expected<void, SkStoreError> store_encoded_chunks(HourBuilder& b, std::vector<EncodedChunk>&& chunks) {
  std::uint64_t added = 0;
  for (const auto& c : chunks) added += c.bytes.size();
  // The chunks stay in memory while the hour's compressed bytes fit the
  // builder's budget; past it (or without a budget) they go to the spill
  // file.
  if (!b.spill_dir || (!b.spill && b.in_memory_bytes + added <= b.spill_threshold)) {
    b.in_memory_bytes += added;
    for (auto& c : chunks) b.chunks.push_back(std::move(c));
    return {};
  }
  if (!b.spill) {
    std::error_code ec;
    std::filesystem::create_directories(*b.spill_dir, ec);
    if (ec) {
      return std::unexpected(SkStoreError::io(ec.value()));
    }
    const std::uint64_t n = g_spill_counter.fetch_add(1);
    // Created new under a name no other process knows beforehand, so that
    // nothing planted in the spill folder is written through or stops the
    // hour.
    std::filesystem::path p = *b.spill_dir / (".sks-spill-" + to_string(::getpid()) + "-" + to_string(n) + "-" +
                                              base::fs::unguessable_token());
    auto created = base::fs::create_temporary(p, 0600, base::fs::NewFileAccess::ReadWrite);
    if (!created) return std::unexpected(SkStoreError::io(created.error()));
    b.spill = HourBuilder::Spill{std::move(created->fd), std::move(p), 0, std::move(created->held)};
  }
  // The offset is taken before the length is advanced, so each chunk points to its own first byte.
  // The bytes are released as soon as they are written, with shrink_to_fit because clear alone
  // keeps the allocation.
  for (auto& c : chunks) {
    if (!c.bytes.empty()) {
      if (auto w = base::fs::write_all(b.spill->fd.get(), c.bytes); !w) {
        return std::unexpected(SkStoreError::io(w.error()));
      }
    }
    c.spill_offset = b.spill->len;
    c.bytes.clear();
    c.bytes.shrink_to_fit();
    b.spill->len += c.len;
    b.chunks.push_back(std::move(c));
  }
  return {};
}

// Runs n jobs on the pool and returns their chunks in index order. When several jobs fail, the
// error with the lowest index is returned, whichever failed first in time.
template <class F>
std::expected<std::vector<EncodedChunk>, SkStoreError> run_jobs(std::size_t n, F&& job) {
  using R = std::expected<EncodedChunk, SkStoreError>;
  std::vector<R> results = store_pool().map<R>(n, [&](std::size_t i) -> R { return job(i); });
  std::vector<EncodedChunk> out;
  out.reserve(n);
  for (auto& r : results) {
    TESSOR_TRY(r);
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

// One eighth of the physical memory, but at least 256 MiB, which is also the answer when sysconf
// fails. With 16 GiB in pages of 4096 bytes, 4194304 / 8 * 4096 gives 2 GiB; with 1 GiB the eighth
// is 128 MiB and the floor applies. The value is computed once for the process.
std::uint64_t default_spill_threshold() {
  static const std::uint64_t threshold = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t floor = std::uint64_t{256} << 20;
    if (pages <= 0 || page <= 0) return floor;
    return std::max(floor, static_cast<std::uint64_t>(pages) / 8 * static_cast<std::uint64_t>(page));
  }();
  return threshold;
}

// Keeps the values bit for bit. A tile whose values are all finite and equal becomes a bare
// constant; if one of them is missing, all values are stored, since the gaps have to be located.
ChunkCoding encode_f32_tile(std::span<const float> values) {
  const Stats s = finite_range(values.data(), values.size());
  if (s.valid == 0) return empty_coding();
  ChunkCoding c;
  c.min = s.min;
  c.max = s.max;
  c.valid_count = s.valid;
  if (!s.missing && s.min == s.max) {
    c.flags = FLAG_CONSTANT;
    c.offset = s.min;
    return c;
  }
  c.flags = s.missing ? FLAG_MISSING : 0;
  c.offset = (s.min + s.max) * 0.5f;
  c.raw.resize(values.size() * 4);
  // Non-finite values are copied as they are, so they mark the gaps in the raw data without a
  // separate mask.
  std::memcpy(c.raw.data(), values.data(), c.raw.size());
  return c;
}

namespace {

// Minimum, maximum and count of the finite values of a run. Non-finite
// values leave min and max alone; written branch-free so that it vectorises.
Stats finite_range(const float* p, std::size_t n) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  float lo = kInf, hi = -kInf;
  std::uint32_t valid = 0;
  // Each non-finite value is replaced by the infinity that cannot win its comparison. A run
  // without finite values therefore leaves lo and hi infinite, and they are copied to the result
  // only when valid is above zero.
  for (std::size_t i = 0; i < n; ++i) {
    const float v = p[i];
    const bool finite = std::isfinite(v);
    const float a = finite ? v : kInf;
    const float b = finite ? v : -kInf;
    lo = a < lo ? a : lo;
    hi = b > hi ? b : hi;
    valid += finite ? 1u : 0u;
  }
  Stats s;
  s.valid = valid;
  s.missing = valid != n;
  if (valid > 0) {
    s.min = lo;
    s.max = hi;
  }
  return s;
}

// The affine coding of n contiguous values; the codes follow the values'
// order.
std::expected<ChunkCoding, SkStoreError> quantize_run(const float* p, std::size_t n) {
  const Stats s = finite_range(p, n);
  if (s.valid == 0) return empty_coding();
  ChunkCoding c;
  c.min = s.min;
  c.max = s.max;
  c.valid_count = s.valid;
  // The float difference can overflow to infinity for extreme ranges; it then fails this test and
  // the range is computed again in double below.
  if (std::fabs(s.max - s.min) <= kConstantTolerance) {
    c.offset = s.min;
    c.scale = 0.0f;
    // A constant run with gaps still needs codes to show where they are: finite cells get 0, which
    // with scale 0 stands for the offset, and the others get MISSING_CODE.
    if (s.missing) {
      c.flags = FLAG_CONSTANT | FLAG_MISSING;
      c.raw.resize(n * 2);
      for (std::size_t i = 0; i < n; ++i) {
        le::store<std::int16_t>(c.raw.data() + 2 * i, std::isfinite(p[i]) ? std::int16_t{0} : MISSING_CODE);
      }
    } else {
      c.flags = FLAG_CONSTANT;
    }
    return c;
  }
  const double lo = s.min, hi = s.max;
  // The codes -32767 to 32767 span 65534 steps, and -32768 is kept for missing values. For a range
  // of 200 to 300 the offset is 250 and the scale about 0.001526, so 200 becomes -32767, 250
  // becomes 0 and 300 becomes 32767.
  const float scale = static_cast<float>((hi - lo) / 65534.0);
  if (!(scale > 0.0f) || std::isinf(scale)) {
    return std::unexpected(SkStoreError::chunk("invalid affine quantization scale " + base::num::display_float(scale) +
                                               " (range " + base::num::display_float(s.min) + " .. " +
                                               base::num::display_float(s.max) + ")"));
  }
  const float offset = static_cast<float>(lo + (hi - lo) * 0.5);
  c.offset = offset;
  c.scale = scale;
  c.flags = s.missing ? FLAG_MISSING : 0;
  c.raw.resize(n * 2);
  // The kernel writes codes in the machine's own byte order, whereas the constant branch stores
  // them as little-endian; the two agree only on a little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  affine_codes(p, n, offset, scale, reinterpret_cast<std::int16_t*>(c.raw.data()));
  return c;
}

}  // namespace

std::expected<ChunkCoding, SkStoreError> quantize_affine_i16(std::span<const float> values) {
  return quantize_run(values.data(), values.size());
}

HourBuilder::HourBuilder(std::string model_, std::string run_, std::uint16_t slot_,
                         std::optional<SksExactTime> exact_time_, std::uint64_t nx_, std::uint64_t ny_,
                         std::string grid_hash_, std::string writer_build_)
    : exact_time(exact_time_),
      model(std::move(model_)),
      run(std::move(run_)),
      grid_hash(std::move(grid_hash_)),
      writer_build(std::move(writer_build_)),
      nx(nx_),
      ny(ny_),
      slot(slot_) {}

// The builder's own spill file is dropped before its members are replaced, as its path would
// otherwise be lost and the file would stay on disk.
HourBuilder& HourBuilder::operator=(HourBuilder&& o) noexcept {
  if (this != &o) {
    drop_spill();
    exact_time = o.exact_time;
    model = std::move(o.model);
    run = std::move(o.run);
    grid_hash = std::move(o.grid_hash);
    writer_build = std::move(o.writer_build);
    nx = o.nx;
    ny = o.ny;
    slot = o.slot;
    surface_variables = std::move(o.surface_variables);
    deferred_variables = std::move(o.deferred_variables);
    chunks = std::move(o.chunks);
    in_memory_bytes = o.in_memory_bytes;
    spill_threshold = o.spill_threshold;
    spill_dir = std::move(o.spill_dir);
    spill = std::move(o.spill);
    // A moved-from optional still counts as holding a value. The reset leaves the source without a
    // spill, so its destructor has no file to remove.
    o.spill.reset();
  }
  return *this;
}

HourBuilder::~HourBuilder() { drop_spill(); }

// Removes the spill file by name and then closes it. It does nothing for a builder without a
// spill, so it can be called repeatedly.
void HourBuilder::drop_spill() noexcept {
  if (spill && spill->fd.valid()) {
    ::unlink(spill->path.c_str());
    spill->fd = base::fs::Fd();
  }
  spill.reset();
}

// Until a folder is set, chunks stay in memory whatever their size. The call affects later stores
// and does not move chunks already held.
HourBuilder& HourBuilder::with_spill_dir(std::filesystem::path dir) & {
  spill_dir = std::move(dir);
  return *this;
}

namespace {

// Planes of one hour are encoded in batches of about this many values: the
// tiles of a batch share the pool (a plane alone has few tiles), and a
// batch's compressed bytes are all that is held before they are stored.
constexpr std::uint64_t kPlaneBatchValues = std::uint64_t{8} << 20;

// The derived flag changes the wording of the refusal, not the test.
std::expected<void, SkStoreError> check_plane_size(const HourBuilder& b, const PlaneInput& p) {
  const std::uint64_t cells = b.nx * b.ny;
  const std::string_view name = p.name;
  const std::span<const float> values = p.values;
  if (values.size() == cells) return {};
  if (p.derived) {
    return std::unexpected(SkStoreError::format("derived 2D field '" + std::string(name) + "': plane holds " +
                                                to_string(values.size()) + " values, expected " + to_string(cells) +
                                                " (" + to_string(b.ny) + " x " + to_string(b.nx) + ")"));
  }
  return std::unexpected(SkStoreError::format("variable '" + std::string(name) + "': expected " + to_string(cells) +
                                              " values (" + to_string(b.ny) + " x " + to_string(b.nx) + "), got " +
                                              to_string(values.size())));
}

// Tile j (row-major over the tile grid) of a plane of variable `id`.
std::expected<EncodedChunk, SkStoreError> encode_plane_tile(const HourBuilder& b, std::span<const float> values,
                                                            std::uint16_t id, std::size_t j) {
  const std::uint64_t nx = b.nx, ny = b.ny;
  const std::uint64_t cols = ceil_div(nx, TILE_EDGE);
  // With 4 tile columns, j = 6 is row 1, column 2. Tiles on the lower and right edges are cut to
  // the grid and not padded, so their value count is smaller.
  const std::uint64_t ty = j / cols, tx = j % cols;
  const std::uint64_t y0 = ty * TILE_EDGE, y1 = std::min(ny, y0 + TILE_EDGE);
  const std::uint64_t x0 = tx * TILE_EDGE, x1 = std::min(nx, x0 + TILE_EDGE);
  // The buffer is reused by the next tile of this thread. That is possible because the finished
  // chunk owns its compressed bytes and keeps no view of it.
  thread_local std::vector<float> tile;
  tile.clear();
  tile.reserve((y1 - y0) * (x1 - x0));
  for (std::uint64_t y = y0; y < y1; ++y) {
    const float* row = values.data() + y * nx;
    tile.insert(tile.end(), row + x0, row + x1);
  }
  TESSOR_ASSIGN_OR_RETURN(auto c, finish_chunk(encode_f32_tile(tile)));
  c.chunk_y = static_cast<std::uint32_t>(ty);
  c.chunk_x = static_cast<std::uint32_t>(tx);
  c.kind = CHUNK_KIND_TILE;
  c.var_id = id;
  return c;
}

// Encodes planes[0, n) (each already checked and given id first_id + k) in
// one parallel pass over all their tiles, then stores them in order.
std::expected<void, SkStoreError> encode_plane_batch(HourBuilder& b, std::span<const PlaneInput> planes,
                                                     std::uint16_t first_id) {
  const std::uint64_t tiles = ceil_div(b.ny, TILE_EDGE) * ceil_div(b.nx, TILE_EDGE);
  using R = std::expected<EncodedChunk, SkStoreError>;
  // All planes share one index range: with 12 tiles for each plane, i = 30 is tile 6 of plane 2.
  // The jobs read the builder but do not change it; storing waits for the loop below.
  std::vector<R> results = store_pool().map<R>(planes.size() * tiles, [&](std::size_t i) -> R {
    const std::size_t k = i / tiles;
    return encode_plane_tile(b, planes[k].values, static_cast<std::uint16_t>(first_id + k), i % tiles);
  });
  for (std::size_t k = 0; k < planes.size(); ++k) {
    std::vector<EncodedChunk> chunks;
    chunks.reserve(tiles);
    for (std::size_t t = 0; t < tiles; ++t) {
      // Results are read plane by plane, so when a tile failed, the planes ahead of it are already
      // stored and keep their records.
      auto& r = results[k * tiles + t];
      TESSOR_TRY(r);
      chunks.push_back(std::move(*r));
    }
    TESSOR_TRY(store_encoded_chunks(b, std::move(chunks)));
    const PlaneInput& p = planes[k];
    // Added after the chunks, so a plane whose chunks could not be stored has no record. The
    // position in the list equals the id because planes are stored in id order.
    b.surface_variables.push_back(SksVariableMeta{static_cast<std::uint16_t>(first_id + k),
                                                  std::string(p.name),
                                                  std::string(p.units),
                                                  std::string(KIND_SURFACE),
                                                  std::string(CODEC_F32),
                                                  {},
                                                  p.selector,
                                                  std::nullopt});
  }
  return {};
}

}  // namespace

// Stores the planes in order and stops at the first one refused. When stored is given, it receives
// the number of planes in completed batches, which lets a caller tell what was kept after an
// error. An empty list succeeds with 0.
std::expected<void, SkStoreError> encode_planes(HourBuilder& b, std::span<const PlaneInput> planes,
                                                std::size_t* stored) {
  if (stored) *stored = 0;
  std::size_t begin = 0;
  while (begin < planes.size()) {
    // A batch ends before the first plane that is refused (after the planes
    // ahead of it are stored, as one by one) or when it holds enough values.
    const auto first_id = static_cast<std::uint16_t>(b.surface_variables.size());
    std::size_t end = begin;
    std::uint64_t values = 0;
    std::optional<SkStoreError> refused;
    // The first plane of a batch is admitted whatever its size, so a plane above the limit forms a
    // batch by itself and the loop always moves on.
    while (end < planes.size() && (end == begin || values < kPlaneBatchValues)) {
      const PlaneInput& p = planes[end];
      if (auto sized = check_plane_size(b, p); !sized) {
        refused = sized.error();
        break;
      }
      // Planes already admitted to this batch are passed as pending, since they are not in the
      // builder yet. This catches a name used twice within the batch and counts them towards the
      // id.
      if (auto id = allocate_variable_id(b, p.name, planes.subspan(begin, end - begin)); !id) {
        refused = id.error();
        break;
      }
      values += p.values.size();
      ++end;
    }
    // Runs before the refusal is returned. If the first plane was refused the batch is empty, and
    // first_id is not used for a record.
    TESSOR_TRY(encode_plane_batch(b, planes.subspan(begin, end - begin), first_id));
    if (stored) *stored = end;
    if (refused) return std::unexpected(*refused);
    begin = end;
  }
  return {};
}

std::expected<void, SkStoreError> encode_plane_tiles(HourBuilder& b, std::string_view name, std::string_view units,
                                                     json::Value selector, std::span<const float> values) {
  const PlaneInput plane{name, units, std::move(selector), values};
  return encode_planes(b, std::span(&plane, 1));
}

// Codes a volume as columns: each chunk covers a small square of cells over all levels and has one
// offset and scale for the whole block. The levels must be strictly descending, which also rules
// out duplicates, and planes[i] belongs to levels_hpa[i]. All checks come before the first job, so
// refused input leaves the builder unchanged.
std::expected<void, SkStoreError> encode_volume_columns(HourBuilder& b, std::string_view name, std::string_view units,
                                                        json::Value selector, std::span<const std::uint16_t> levels_hpa,
                                                        std::span<const std::span<const float>> planes) {
  const std::string n(name);
  const std::uint64_t nx = b.nx, ny = b.ny, cells = nx * ny;
  if (levels_hpa.empty()) {
    return std::unexpected(SkStoreError::format("variable '" + n + "': levels_hpa must not be empty"));
  }
  for (std::size_t i = 1; i < levels_hpa.size(); ++i) {
    if (levels_hpa[i] >= levels_hpa[i - 1]) {
      return std::unexpected(SkStoreError::format("variable '" + n +
                                                  "': levels_hpa must be strictly descending, found " +
                                                  to_string(levels_hpa[i - 1]) + " then " + to_string(levels_hpa[i])));
    }
  }
  if (planes.size() != levels_hpa.size()) {
    return std::unexpected(SkStoreError::format("variable '" + n + "': " + to_string(planes.size()) +
                                                " level planes for " + to_string(levels_hpa.size()) + " levels"));
  }
  for (std::size_t i = 0; i < planes.size(); ++i) {
    if (planes[i].size() != cells) {
      return std::unexpected(SkStoreError::format("variable '" + n + "' level " + to_string(i) + " (" +
                                                  to_string(levels_hpa[i]) + " hPa): expected " + to_string(cells) +
                                                  " values (" + to_string(ny) + " x " + to_string(nx) + "), got " +
                                                  to_string(planes[i].size())));
    }
  }
  // Called for its checks of the name and the variable limit; the id it returns is not used, since
  // a volume is known by its deferred index.
  TESSOR_TRY(allocate_variable_id(b, name));
  if (b.deferred_variables.size() >= kMaxVariables) {
    return std::unexpected(SkStoreError::format("too many deferred variables: index for '" + n + "' exceeds u16"));
  }
  const auto deferred_index = static_cast<std::uint16_t>(b.deferred_variables.size());
  const std::size_t levels = levels_hpa.size();
  const std::uint64_t rows = ceil_div(ny, COLUMN_EDGE), cols = ceil_div(nx, COLUMN_EDGE);
  auto chunks = run_jobs(rows * cols, [&](std::size_t j) -> std::expected<EncodedChunk, SkStoreError> {
    const std::uint64_t cy = j / cols, cx = j % cols;
    const std::uint64_t y0 = cy * COLUMN_EDGE, y1 = std::min(ny, y0 + COLUMN_EDGE);
    const std::uint64_t x0 = cx * COLUMN_EDGE, x1 = std::min(nx, x0 + COLUMN_EDGE);
    // The values run cell by cell, row-major, each cell's profile in level
    // order. They are copied level by level (contiguous runs of each plane,
    // one pass over the input) and then coded from the copy.
    const std::uint64_t w = x1 - x0, h = y1 - y0;
    thread_local std::vector<float> block;
    // The block must have exactly this size because the quantizer reads the whole vector; a
    // smaller block at the grid edge shrinks it. Every element is then overwritten, so values of
    // an earlier chunk do not remain.
    block.resize(levels * h * w);
    for (std::size_t l = 0; l < levels; ++l) {
      for (std::uint64_t y = y0; y < y1; ++y) {
        // Level l, row y starts at (l * h + y - y0) * w. With w = h = 2, row 1 of level 1 starts
        // at element (1 * 2 + 1) * 2 = 6.
        std::memcpy(block.data() + (l * h + (y - y0)) * w, planes[l].data() + y * nx + x0, w * sizeof(float));
      }
    }
    // Coded level by level, then put into chunk order (cell-major).
    const std::size_t per_level = h * w;
    TESSOR_ASSIGN_OR_RETURN(auto q, quantize_affine_i16(block));
    // Without raw codes the chunk is empty or constant and there is nothing to reorder.
    if (!q.raw.empty()) {
      thread_local std::vector<std::byte> level_major;
      // The reordering writes over q.raw while reading the old order, so it needs a copy as its
      // source.
      level_major.assign(q.raw.begin(), q.raw.end());
      for (std::size_t l = 0; l < levels; ++l) {
        for (std::size_t cell = 0; cell < per_level; ++cell) {
          // Moves one 2-byte code. With 3 levels and 4 cells, the code of cell 2 at level 1 moves
          // from element 1 * 4 + 2 = 6 to element 2 * 3 + 1 = 7, which puts the 3 levels of a cell
          // next to each other.
          std::memcpy(q.raw.data() + 2 * (cell * levels + l), level_major.data() + 2 * (l * per_level + cell), 2);
        }
      }
    }
    TESSOR_ASSIGN_OR_RETURN(auto c, finish_chunk(std::move(q)));
    c.chunk_y = static_cast<std::uint32_t>(cy);
    c.chunk_x = static_cast<std::uint32_t>(cx);
    c.kind = CHUNK_KIND_COLUMN;
    c.var_id = 0;
    c.deferred = 1;
    // Ties the chunk to the record pushed below: the index was taken as the list's size before the
    // push, so it is that record's position. var_id stays 0 for these chunks.
    c.deferred_index = deferred_index;
    return c;
  });
  TESSOR_TRY(chunks);
  // Reached when every column succeeded, so a failed column stores nothing of the volume.
  TESSOR_TRY(store_encoded_chunks(b, std::move(*chunks)));
  b.deferred_variables.push_back(SksVariableMeta{
      0, n, std::string(units), std::string(KIND_PRESSURE), std::string(CODEC_AFFINE),
      std::vector<std::uint16_t>(levels_hpa.begin(), levels_hpa.end()), std::move(selector), std::nullopt});
  return {};
}

std::expected<void, SkStoreError> encode_plane_chunks(PendingHour& hour, std::span<const PlaneInput> planes) {
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t stored = 0;
  auto r = encode_planes(hour.builder, planes, &stored);
  hour.encode_duration += std::chrono::steady_clock::now() - t0;
  // Names are added for the planes that were stored even when r holds an error, and the time spent
  // is counted in both cases.
  for (std::size_t k = 0; k < stored; ++k) hour.plane_names.emplace_back(planes[k].name);
  return r;
}

std::expected<void, SkStoreError> encode_surface_chunks(PendingHour& hour, std::string_view name,
                                                        std::string_view units, json::Value selector,
                                                        std::span<const float> values) {
  const PlaneInput plane{name, units, std::move(selector), values};
  return encode_plane_chunks(hour, std::span(&plane, 1));
}

std::expected<void, SkStoreError> encode_derived_chunks(PendingHour& hour, std::string_view name,
                                                        std::string_view units, std::span<const float> values) {
  // The final true marks the plane as derived, which selects the matching text if its size is
  // refused.
  const PlaneInput plane{name, units, derived_selector(name), values, true};
  return encode_plane_chunks(hour, std::span(&plane, 1));
}

// Accepts levels in any order, checks them and passes them on in descending order. An empty list
// passes the checks here and is refused by encode_volume_columns. The time and the volume name are
// recorded on success alone.
std::expected<void, SkStoreError> encode_variable_chunks(PendingHour& hour, std::string_view name,
                                                         std::string_view units, json::Value selector,
                                                         std::vector<VolumeLevel> levels) {
  const std::string n(name);
  const std::uint64_t count = levels.size();
  std::uint64_t total = 0;
  // The product is checked for overflow first, because a wrapped total could fall below the
  // ceiling tested next.
  if (__builtin_mul_overflow(count, hour.cells, &total)) {
    return std::unexpected(SkStoreError::format("volume '" + n + "': " + to_string(count) + " levels x " +
                                                to_string(hour.cells) +
                                                " cells overflows the addressable element count"));
  }
  if (total > MAX_VOLUME_VALUES) {
    return std::unexpected(SkStoreError::format(
        "volume '" + n + "': " + to_string(total) + " values (" + to_string(count) + " levels x " +
        to_string(hour.cells) + " cells) exceeds the supported ceiling of " + to_string(MAX_VOLUME_VALUES)));
  }
  // Readers refuse volumes of more than 4,096 levels; never write one.
  if (count > MAX_LEVELS) {
    return std::unexpected(SkStoreError::format("volume '" + n + "': " + to_string(count) +
                                                " levels exceed the supported maximum of " + to_string(MAX_LEVELS)));
  }
  // Sorting by pressure puts equal levels side by side, so the loop below finds duplicates by
  // comparing neighbours. Input of 500, 1000 and 850 hPa becomes 1000, 850 and 500, each still
  // paired with its plane.
  std::stable_sort(levels.begin(), levels.end(),
                   [](const VolumeLevel& a, const VolumeLevel& b) { return a.first > b.first; });
  for (std::size_t i = 1; i < levels.size(); ++i) {
    if (levels[i].first == levels[i - 1].first) {
      return std::unexpected(
          SkStoreError::format("volume '" + n + "': duplicate level " + to_string(levels[i].first) + " hPa"));
    }
  }
  for (const auto& [hpa, plane] : levels) {
    if (plane.size() != hour.cells) {
      return std::unexpected(SkStoreError::format(
          "volume '" + n + "' level " + to_string(hpa) + " hPa: plane holds " + to_string(plane.size()) +
          " values, expected " + to_string(hour.cells) + " (" + to_string(hour.ny) + " x " + to_string(hour.nx) + ")"));
    }
  }
  // Splits the sorted pairs into two parallel lists. The plane list holds views, so the callers'
  // values must stay alive until the call below returns.
  std::vector<std::uint16_t> hpa;
  std::vector<std::span<const float>> planes;
  hpa.reserve(levels.size());
  planes.reserve(levels.size());
  for (const auto& [h, p] : levels) {
    hpa.push_back(h);
    planes.push_back(p);
  }
  const auto t0 = std::chrono::steady_clock::now();
  TESSOR_TRY(encode_volume_columns(hour.builder, name, units, std::move(selector), hpa, planes));
  hour.encode_duration += std::chrono::steady_clock::now() - t0;
  hour.volume_names.emplace_back(name);
  return {};
}

// For the name "x" the result is the object {"derived": "x"}; the name is copied, so the value
// does not depend on the caller's text.
json::Value derived_selector(std::string_view name) {
  json::Value::Object o;
  o.emplace("derived", json::Value(std::string(name)));
  return json::Value(std::move(o));
}

}  // namespace sk_store

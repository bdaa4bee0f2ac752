/*
 * Opens an hour file, checks it in full, and serves its variables as float arrays in which missing
 * values are NaN. Opening keeps the file's bytes, mapped or in RAM, together with the parsed
 * metadata, the sorted chunk index and a per-variable range into that index. Reads look up a
 * variable by name, find its chunk records by binary search, decompress each payload into a
 * per-thread scratch buffer and copy or scale the values into place. The grid-aware reads build on
 * the plain 2D read and add checks against a grid file. The reads are const and rely on the index
 * order and record sizes that opening established.
 */
#include "sk_store/hour_reader.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "codec/codec.hpp"
#include "le.hpp"
#include "pool.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_encode.hpp"
#include "sk_store/hour_format.hpp"
#include "sk_store/hour_meta.hpp"
#include "skarvel/selector_json.hpp"
#include "sk_store/stored_selector.hpp"
#include "base/result.hpp"

namespace sk_store {
namespace {

using std::to_string;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Tile count at which read_full_2d hands its jobs to the pool; a plane of eight tiles or fewer is
// decoded on the calling thread.
constexpr std::size_t kParallelTiles = 9;

std::string key_text(const ParsedChunk& c) {
  return "(" + to_string(c.var_id) + ", " + to_string(c.kind) + ", " + to_string(c.chunk_y) + ", " +
         to_string(c.chunk_x) + ")";
}

// Two lowercase digits with a leading zero kept: 8 gives "08" and 31 gives "1f".
std::string hex2(std::uint8_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {kHex[v >> 4], kHex[v & 15]};
}

// What the metadata says a variable's chunks must look like, so that each index record can be
// checked against it. The name is a view into the metadata strings, so the metadata must outlive
// this and stay unchanged.
struct VarShape {
  std::string_view name;
  std::uint8_t kind = 0;
  std::uint64_t edge = 0;
  std::uint64_t levels = 1;
  std::uint64_t bytes_per_value = 4;
};

// Index record checks against the metadata and the kept byte length n.
std::expected<ParsedChunk, SkStoreError> parse_record(std::span<const std::byte> b, const HourHeader& h,
                                                      std::uint64_t w, const SksHourMeta& meta,
                                                      const std::unordered_map<std::uint16_t, VarShape>& vars) {
  // Record w starts at index_offset + w * INDEX_RECORD_LEN. Each step is checked for overflow,
  // because a wrapped offset would point at unrelated bytes and decode them as a record.
  std::uint64_t rel = 0, start = 0, end = 0;
  if (__builtin_mul_overflow(w, INDEX_RECORD_LEN, &rel) || __builtin_add_overflow(h.index_offset, rel, &start)) {
    return std::unexpected(SkStoreError::format("chunk index record " + to_string(w) + " offset overflows usize"));
  }
  if (__builtin_add_overflow(start, INDEX_RECORD_LEN, &end)) {
    return std::unexpected(SkStoreError::format("chunk index record " + to_string(w) + " end overflows usize"));
  }
  const ParsedChunk c = decode_index_record(b.data() + start);
  auto it = vars.find(c.var_id);
  if (it == vars.end()) {
    return std::unexpected(SkStoreError::format("index record " + to_string(w) + ": variable id " +
                                                to_string(c.var_id) + " is absent from metadata"));
  }
  // The variable id is resolved first, since the expected kind, edge and value size all come from
  // its entry. From here on, error messages can carry the variable's name.
  const VarShape& v = it->second;
  const std::string head = "index record " + to_string(w) + " for '" + std::string(v.name) + "': ";
  if (c.kind != v.kind) {
    return std::unexpected(
        SkStoreError::format(head + "kind " + to_string(c.kind) + " does not match expected " + to_string(v.kind)));
  }
  // Flags are accepted up to 7, so a record with a bit above the lowest three set is refused
  // rather than read with that bit ignored.
  if (c.flags > 7) return std::unexpected(SkStoreError::format(head + "unknown flags 0x" + hex2(c.flags)));
  // Rounding up counts the partial chunks at the far edges: a width of 10 with edge 4 gives 3
  // columns, so chunk_x may be 0 to 2.
  const std::uint64_t rows = ceil_div(meta.ny, v.edge), cols = ceil_div(meta.nx, v.edge);
  if (c.chunk_y >= rows || c.chunk_x >= cols) {
    return std::unexpected(SkStoreError::format(head + "chunk (" + to_string(c.chunk_y) + "," + to_string(c.chunk_x) +
                                                ") is outside " + to_string(rows) + "x" + to_string(cols)));
  }
  // Chunks at the far edges are cut to the grid. With ny 10 and edge 4, chunk_y 2 covers min(4, 10
  // - 8) = 2 rows. The subtraction cannot wrap because chunk_y and chunk_x were bounded just
  // above.
  const std::uint64_t h_cells = std::min(v.edge, meta.ny - v.edge * c.chunk_y);
  const std::uint64_t w_cells = std::min(v.edge, meta.nx - v.edge * c.chunk_x);
  std::uint64_t count = 0, raw = 0;
  // The exact value and byte counts the chunk must have. A 2 by 4 cell chunk with 3 levels of
  // 2-byte codes holds 24 values and 48 raw bytes.
  if (__builtin_mul_overflow(h_cells * w_cells, v.levels, &count)) {
    return std::unexpected(SkStoreError::format("index record " + to_string(w) + ": value count overflows usize"));
  }
  if (__builtin_mul_overflow(count, v.bytes_per_value, &raw)) {
    return std::unexpected(SkStoreError::format("index record " + to_string(w) + ": raw byte count overflows usize"));
  }
  // A record with a payload must state exactly the raw size derived from the metadata. The
  // decoders size their output from that same geometry, and inflate_chunk sizes its scratch buffer
  // from raw_len, so the two have to agree.
  if (flags_have_payload(c.flags)) {
    if (c.len == 0 || c.raw_len != raw) {
      return std::unexpected(SkStoreError::format(head + "len=" + to_string(c.len) +
                                                  " raw_len=" + to_string(c.raw_len) +
                                                  " (expected nonzero len and raw_len " + to_string(raw) + ")"));
    }
    // Compressed data may be slightly larger than the raw data, but by no more than the fixed
    // allowance.
    if (c.len > raw + MAX_CHUNK_OVERHEAD) {
      return std::unexpected(SkStoreError::format(head + "compressed length " + to_string(c.len) + " exceeds limit " +
                                                  to_string(raw + MAX_CHUNK_OVERHEAD)));
    }
    // Payloads may not reach back into the sections before payload_offset.
    if (c.chunk_offset < h.payload_offset) {
      return std::unexpected(SkStoreError::format(head + "payload offset " + to_string(c.chunk_offset) +
                                                  " precedes payload section " + to_string(h.payload_offset)));
    }
    std::uint64_t stop = 0;
    if (__builtin_add_overflow(c.chunk_offset, static_cast<std::uint64_t>(c.len), &stop)) {
      return std::unexpected(SkStoreError::format(head + "payload range overflows u64"));
    }
    // A payload that ends exactly at the end of the file is accepted; one byte further is not.
    if (stop > b.size()) {
      return std::unexpected(SkStoreError::format(head + "payload ends at " + to_string(stop) +
                                                  ", beyond file length " + to_string(b.size())));
    }
  } else if (c.len != 0 || c.raw_len != 0) {
    // Chunks without a payload are filled from their flags and offset, so a nonzero length here
    // would contradict the flags.
    return std::unexpected(SkStoreError::format(head + "empty/constant chunk must have len=raw_len=0"));
  }
  if (c.valid_count > count) {
    return std::unexpected(SkStoreError::format(head + "valid_count " + to_string(c.valid_count) +
                                                " exceeds chunk value count " + to_string(count)));
  }
  return c;
}

// Fallback for when the file is not mapped. Copies the whole file into memory, with a size limit
// because the copy is held for as long as the reader lives.
std::expected<std::vector<std::byte>, SkStoreError> read_hour_into_ram(int fd, std::uint64_t length) {
  if (length > RAM_FALLBACK_LIMIT) {
    return std::unexpected(SkStoreError::format("memory mapping failed and the " + to_string(length) +
                                                "-byte hour file exceeds the " + to_string(RAM_FALLBACK_LIMIT) +
                                                "-byte RAM fallback limit"));
  }
  std::vector<std::byte> buf;
  try {
    buf.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc& e) {
    return std::unexpected(SkStoreError::format("cannot allocate " + to_string(length) +
                                                " bytes for hour-file RAM fallback: " + e.what()));
  }
  if (auto r = base::fs::read_exact_at(fd, 0, buf); !r) return std::unexpected(SkStoreError::io(r.error()));
  // Tries to read one byte past the expected end. Getting one means the file is longer than when
  // it was measured, so the buffer would be a truncated copy.
  std::byte extra[1];
  auto more = base::fs::read_at(fd, length, extra);
  if (!more) return std::unexpected(SkStoreError::io(more.error()));
  if (*more > 0) return std::unexpected(SkStoreError::format("hour file grew while it was being read into RAM"));
  return buf;
}

// n copies of fill. Large buffers are offered transparent huge pages before
// their first touch, which cuts the page faults of filling them.
std::vector<float> filled_buffer(std::size_t n, float fill) {
  // The order matters: reserve obtains the storage without writing to it, the advice is given
  // next, and assign then touches the pages for the first time. Since the capacity already
  // suffices, assign does not reallocate and the advised memory is the memory used.
  std::vector<float> v;
  v.reserve(n);
  constexpr std::uintptr_t kHuge = 2u << 20;
  // From 4 MiB upwards the buffer contains at least one whole aligned 2 MiB page, wherever it
  // starts.
  if (n * sizeof(float) >= 2 * kHuge) {
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    // Rounds the start up and the end down to 2 MiB boundaries, so neighbouring allocations are
    // not advised. A 4 MiB buffer at 0x300010 ends at 0x700010, which gives lo 0x400000 and hi
    // 0x600000. The masks need kHuge to be a power of two.
    const std::uintptr_t lo = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t hi = (begin + n * sizeof(float)) & ~(kHuge - 1);
    // The result is ignored on purpose: the advice affects speed, not content, and without it the
    // buffer is filled through ordinary pages.
    if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  }
  v.assign(n, fill);
  return v;
}

std::string tile_label(std::string_view name, const ParsedChunk& c) {
  return "variable '" + std::string(name) + "' tile (" + to_string(c.chunk_y) + "," + to_string(c.chunk_x) + ")";
}

// Decompresses the stored bytes of a record into exactly raw_len bytes of a
// per-thread scratch buffer, which stays valid until the thread's next call.
std::expected<std::span<const std::byte>, SkStoreError> inflate_chunk(std::span<const std::byte> file,
                                                                      const ParsedChunk& c, const std::string& label) {
  // Applies the same range test as parse_record, so that the subspan below stays within the bytes
  // passed in.
  std::uint64_t stop = 0;
  if (__builtin_add_overflow(c.chunk_offset, static_cast<std::uint64_t>(c.len), &stop)) {
    return std::unexpected(SkStoreError::format(label + ": payload range offset " + to_string(c.chunk_offset) +
                                                " len " + to_string(c.len) + " overflows"));
  }
  if (stop > file.size()) {
    return std::unexpected(SkStoreError::format(label + ": payload range " + to_string(c.chunk_offset) + ".." +
                                                to_string(stop) + " exceeds file length " + to_string(file.size())));
  }
  // The buffer grows but never shrinks, so each thread keeps room for the largest chunk it has
  // decoded. Growing it, or decoding another chunk, invalidates the span returned earlier; callers
  // must copy their values out before calling again on the same thread.
  thread_local std::vector<std::byte> scratch;
  try {
    if (scratch.size() < c.raw_len) scratch.resize(c.raw_len);
  } catch (const std::bad_alloc& e) {
    return std::unexpected(
        SkStoreError::format("cannot allocate " + to_string(c.raw_len) + " bytes for " + label + ": " + e.what()));
  }
  // Cut to raw_len, since the scratch buffer may be longer and still hold bytes of an earlier
  // chunk past that point.
  const std::span<std::byte> out(scratch.data(), c.raw_len);
  auto r = codec::zstd_decompress_exact(file.subspan(c.chunk_offset, c.len), out, CHUNK_WINDOW_LOG_MAX);
  if (!r) {
    // This case is recognised by the start of the codec's message as well as by its kind, so the
    // prefix must stay in step with the codec's wording. Otherwise the general decode error below
    // is returned.
    if (r.error().kind == codec::CodecErrorKind::SizeMismatch && r.error().text.starts_with("decompressed beyond")) {
      return std::unexpected(
          SkStoreError::chunk(label + ": decompressed beyond the expected " + to_string(c.raw_len) + " bytes"));
    }
    return std::unexpected(SkStoreError::chunk(label + ": zstd decode failed: " + r.error().text));
  }
  return std::span<const std::byte>(out);
}

}  // namespace

// Validates in two passes. The first reads the header and metadata through the descriptor, so a
// bad file is refused before it is mapped or copied whole. The second repeats the checks on the
// bytes that are kept, because mapping opens the path again and may see other content than the
// descriptor did. The reader's fields are filled from the second pass.
std::expected<HourReader, SkStoreError> HourReader::open(const std::filesystem::path& path, HourOpenOptions options) {
  // Phase A: header and metadata through the file handle.
  auto fd = base::fs::open_read(path);
  if (!fd) return std::unexpected(SkStoreError::io(fd.error()));
  auto len = base::fs::file_size(fd->get());
  if (!len) return std::unexpected(SkStoreError::io(len.error()));
  const std::uint64_t L = *len;
  if (L < HOUR_HEADER_LEN)
    return std::unexpected(SkStoreError::format("header requires 64 bytes, got " + to_string(L)));
  if (L > MAX_HOUR_FILE_LEN) {
    return std::unexpected(SkStoreError::format("hour file is " + to_string(L) + " bytes; limit is " +
                                                to_string(MAX_HOUR_FILE_LEN) + " bytes"));
  }
  std::array<std::byte, HOUR_HEADER_LEN> head{};
  if (auto r = base::fs::read_exact_at(fd->get(), 0, head); !r) return std::unexpected(SkStoreError::io(r.error()));
  TESSOR_ASSIGN_OR_RETURN(auto h, parse_hour_header(head));
  // The header limits are checked before meta_len is used to size a buffer.
  TESSOR_TRY(check_hour_limits(h, L));
  {
    // These metadata bytes and the parsed result serve as an early check and are freed at the end
    // of this block, before the file is kept.
    std::vector<std::byte> meta_bytes;
    try {
      meta_bytes.resize(h.meta_len);
    } catch (const std::bad_alloc& e) {
      return std::unexpected(
          SkStoreError::format("cannot allocate " + to_string(h.meta_len) + " bytes for hour metadata: " + e.what()));
    }
    if (auto r = base::fs::read_exact_at(fd->get(), HOUR_HEADER_LEN, meta_bytes); !r) {
      return std::unexpected(SkStoreError::io(r.error()));
    }
    TESSOR_ASSIGN_OR_RETURN(auto m, parse_hour_meta(meta_bytes));
    TESSOR_TRY(validate_hour_meta_rules(m, h.index_count));
  }
  HourReader reader;
  bool have_map = false;
  if (options.allow_map) {
    auto map = base::fs::MappedFile::open(path);
    // A failed mapping is not an error; the reader then falls back to the copy in RAM.
    if (map) {
      reader.map_ = std::move(*map);
      have_map = true;
    }
  }
  if (!have_map) {
    TESSOR_ASSIGN_OR_RETURN(auto ram, read_hour_into_ram(fd->get(), L));
    reader.ram_ = std::move(ram);
  }
  // The mapping or the copy no longer needs the descriptor, so it is released before the longer
  // index checks.
  fd = base::fs::Fd();

  // Phase B: everything again, and the index in full, on the kept bytes.
  const std::span<const std::byte> b = reader.bytes();
  const std::uint64_t n = b.size();
  TESSOR_ASSIGN_OR_RETURN(auto hb, parse_hour_header(b));
  TESSOR_TRY(check_hour_limits(hb, n));
  TESSOR_ASSIGN_OR_RETURN(auto m, parse_hour_meta(b.subspan(HOUR_HEADER_LEN, hb.meta_len)));
  TESSOR_TRY(validate_hour_meta_rules(m, hb.index_count));
  // Stored before the shapes are built, because their names are views into reader.meta_. The
  // metadata must not be replaced while vars is in use.
  reader.meta_ = std::move(m);
  std::unordered_map<std::uint16_t, VarShape> vars;
  for (const auto& v : reader.meta_.variables) {
    VarShape s;
    s.name = v.name;
    // Surface variables are stored as 4-byte floats with one level in tiles; the others as 2-byte
    // codes in columns that hold all pressure levels of a cell. For 5 levels, a full column chunk
    // therefore has edge * edge * 5 values of 2 bytes.
    if (v.kind == KIND_SURFACE) {
      s = VarShape{v.name, CHUNK_KIND_TILE, TILE_EDGE, 1, 4};
    } else {
      s = VarShape{v.name, CHUNK_KIND_COLUMN, COLUMN_EDGE, v.levels_hpa.size(), 2};
    }
    vars.emplace(v.id, s);
  }
  // Catches std::exception rather than bad_alloc alone, as reserve throws length_error for a count
  // beyond the vector's maximum size.
  try {
    reader.chunks_.reserve(static_cast<std::size_t>(hb.index_count));
  } catch (const std::exception& e) {
    return std::unexpected(
        SkStoreError::format("cannot allocate " + to_string(hb.index_count) + " parsed chunk records: " + e.what()));
  }
  for (std::uint64_t w = 0; w < hb.index_count; ++w) {
    TESSOR_ASSIGN_OR_RETURN(auto c, parse_record(b, hb, w, reader.meta_, vars));
    reader.chunks_.push_back(c);
  }
  auto key = [](const ParsedChunk& c) { return std::tie(c.var_id, c.kind, c.chunk_y, c.chunk_x); };
  // Keys must rise strictly, so duplicates are refused along with misordered records. Comparison
  // goes field by field: (3, 0, 1, 9) comes before (3, 0, 2, 0). Both the ranges built below and
  // the binary search in find_chunk depend on this order.
  for (std::size_t i = 1; i < reader.chunks_.size(); ++i) {
    if (!(key(reader.chunks_[i - 1]) < key(reader.chunks_[i]))) {
      return std::unexpected(SkStoreError::format("chunk index sort order violated at records " + to_string(i - 1) +
                                                  ".." + to_string(i) + ": " + key_text(reader.chunks_[i - 1]) +
                                                  " !< " + key_text(reader.chunks_[i])));
    }
  }
  // Sorting puts a variable's records next to each other, so each run becomes one half-open range.
  // Ids 5, 5, 5, 9 give {0, 3} for 5 and {3, 4} for 9.
  for (std::size_t i = 0; i < reader.chunks_.size();) {
    std::size_t j = i;
    while (j < reader.chunks_.size() && reader.chunks_[j].var_id == reader.chunks_[i].var_id) ++j;
    reader.ranges_[reader.chunks_[i].var_id] = {i, j};
    i = j;
  }
  return reader;
}

// Scans in metadata order and returns the first match, or null if the name is unknown. The pointer
// refers to an element of meta_, so it is not owned by the caller.
const SksVariableMeta* HourReader::variable(std::string_view name) const noexcept {
  for (const auto& v : meta_.variables) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

// Narrows the search to the variable's range, then bisects it. Returns null when the variable has
// no records or the chunk is absent; otherwise a pointer into chunks_.
const ParsedChunk* HourReader::find_chunk(std::uint16_t id, std::uint8_t kind, std::uint32_t cy,
                                          std::uint32_t cx) const noexcept {
  auto r = ranges_.find(id);
  if (r == ranges_.end()) return nullptr;
  const auto first = chunks_.begin() + static_cast<std::ptrdiff_t>(r->second.first);
  const auto last = chunks_.begin() + static_cast<std::ptrdiff_t>(r->second.second);
  const auto want = std::make_tuple(id, kind, cy, cx);
  auto it = std::lower_bound(first, last, want, [](const ParsedChunk& c, const auto& k) {
    return std::tie(c.var_id, c.kind, c.chunk_y, c.chunk_x) < k;
  });
  // lower_bound yields the first record not below the key, which may be a later chunk or the end
  // of the range, so equality has to be tested separately.
  if (it == last || std::tie(it->var_id, it->kind, it->chunk_y, it->chunk_x) != want) return nullptr;
  return &*it;
}

// Returns nx * ny values in row order. All chunk records are looked up before the plane is
// allocated, so a missing tile fails without any decoding.
std::expected<std::vector<float>, SkStoreError> HourReader::read_full_2d(std::string_view name) const {
  const SksVariableMeta* v = variable(name);
  if (!v) return std::unexpected(SkStoreError::unknown_variable(std::string(name)));
  const std::string n(name);
  const std::uint64_t nx = meta_.nx, ny = meta_.ny;
  const std::uint64_t rows = ceil_div(ny, TILE_EDGE), cols = ceil_div(nx, TILE_EDGE);
  std::uint64_t jobs_n = 0;
  if (__builtin_mul_overflow(rows, cols, &jobs_n)) {
    return std::unexpected(SkStoreError::format("variable '" + n + "': tile count overflows usize"));
  }
  struct Job {
    std::uint32_t r, c;
    const ParsedChunk* rec;
  };
  std::vector<Job> jobs;
  jobs.reserve(jobs_n);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      // Tested ahead of the lookup so that a variable with no records at all gets its own message
      // instead of a missing-tile one.
      if (ranges_.find(v->id) == ranges_.end()) {
        return std::unexpected(
            SkStoreError::format("variable '" + n + "' (id " + to_string(v->id) + ") has no chunk index entries"));
      }
      const ParsedChunk* rec =
          find_chunk(v->id, CHUNK_KIND_TILE, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
      if (!rec) {
        return std::unexpected(SkStoreError::format("missing kind-0 chunk record for variable '" + n + "' chunk (" +
                                                    to_string(r) + "," + to_string(c) + ")"));
      }
      jobs.push_back(Job{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), rec});
    }
  }
  std::vector<float> plane;
  try {
    // The tiles together cover the grid, so on success the initial NaNs have all been overwritten
    // by tile data.
    plane = filled_buffer(nx * ny, kNaN);
  } catch (const std::bad_alloc& e) {
    return std::unexpected(SkStoreError::format("cannot allocate " + to_string(nx * ny) + " f32 values for variable '" +
                                                n + "': " + e.what()));
  }
  const std::span<const std::byte> file = bytes();
  // Each job fills its own tile of the plane.
  auto decode = [&](std::size_t i) -> std::expected<void, SkStoreError> {
    const Job& j = jobs[i];
    const std::uint64_t w = std::min<std::uint64_t>(TILE_EDGE, nx - TILE_EDGE * j.c);
    const std::uint64_t h = std::min<std::uint64_t>(TILE_EDGE, ny - TILE_EDGE * j.r);
    // Index of the tile's first cell in the plane. With nx 1000 and an edge of 256, tile (1, 2)
    // starts at 256 * 1000 + 2 * 256 = 256512.
    float* origin = plane.data() + TILE_EDGE * j.r * nx + TILE_EDGE * j.c;
    const ParsedChunk& rec = *j.rec;
    // The empty flag wins over the constant one. A constant record that does carry a payload is
    // not handled here but decoded below like any other.
    if ((rec.flags & FLAG_EMPTY) || ((rec.flags & FLAG_CONSTANT) && rec.len == 0)) {
      const float fill = (rec.flags & FLAG_EMPTY) ? kNaN : rec.offset;
      for (std::uint64_t k = 0; k < h; ++k) std::fill_n(origin + k * nx, w, fill);
      return {};
    }
    TESSOR_ASSIGN_OR_RETURN(auto raw, inflate_chunk(file, rec, tile_label(name, rec)));
    // Guards the copy below, which reads exactly 4 * w * h bytes from the payload.
    if (raw.size() != 4 * w * h) {
      return std::unexpected(SkStoreError::chunk("dense f32 payload has " + to_string(raw.size()) +
                                                 " bytes, expected " + to_string(4 * w * h)));
    }
    // Payload rows are w cells apart and plane rows nx cells apart, hence one copy per row. The
    // bytes are taken as floats unchanged.
    for (std::uint64_t k = 0; k < h; ++k) std::memcpy(origin + k * nx, raw.data() + 4 * k * w, 4 * w);
    return {};
  };
  if (jobs.size() >= kParallelTiles) {
    TESSOR_TRY(store_pool().try_for_each_index<SkStoreError>(jobs.size(), decode));
  } else {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      TESSOR_TRY(decode(i));
    }
  }
  return plane;
}

// Expands one column chunk into floats in stored order, with the levels of a cell next to each
// other. The count must be the chunk's width times height times levels.
std::expected<std::vector<float>, SkStoreError> HourReader::decode_column(const SksVariableMeta& v,
                                                                          const ParsedChunk& rec,
                                                                          std::size_t count) const {
  if (rec.flags & FLAG_EMPTY) return std::vector<float>(count, kNaN);
  if ((rec.flags & FLAG_CONSTANT) && rec.len == 0) return std::vector<float>(count, rec.offset);
  const std::string label =
      "variable '" + v.name + "' column (" + to_string(rec.chunk_y) + "," + to_string(rec.chunk_x) + ")";
  TESSOR_ASSIGN_OR_RETURN(auto raw, inflate_chunk(bytes(), rec, label));
  if (raw.size() != 2 * count) {
    return std::unexpected(SkStoreError::chunk("affine i16 payload has " + to_string(raw.size()) + " bytes, expected " +
                                               to_string(2 * count)));
  }
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t code = le::load<std::int16_t>(raw.data() + 2 * i);
    // Codes map to offset + scale * code: with offset 250 and scale 0.5, code -20 gives 240. The
    // missing marker is tested first, since scaling it would produce a plausible number.
    out[i] = code == MISSING_CODE ? kNaN : rec.offset + rec.scale * static_cast<float>(code);
  }
  return out;
}

// Returns the levels one after another, each a full plane in row order, so the value for level l
// at (x, y) is at l * nx * ny + y * nx + x. Needs a pressure variable, as the chunk kind and value
// type differ for others.
std::expected<std::vector<float>, SkStoreError> HourReader::read_full_3d(std::string_view name) const {
  const SksVariableMeta* v = variable(name);
  if (!v) return std::unexpected(SkStoreError::unknown_variable(std::string(name)));
  if (v->kind != KIND_PRESSURE) {
    return std::unexpected(
        SkStoreError::format("variable '" + v->name + "' has kind '" + v->kind + "', expected 'pressure3d'"));
  }
  const std::uint64_t nx = meta_.nx, ny = meta_.ny, levels = v->levels_hpa.size(), cells = nx * ny;
  const std::uint64_t rows = ceil_div(ny, COLUMN_EDGE), cols = ceil_div(nx, COLUMN_EDGE);
  std::vector<float> out = filled_buffer(levels * cells, kNaN);
  using R = std::expected<void, SkStoreError>;
  auto job = [&](std::size_t i) -> R {
    // Jobs number the chunks row by row: with 5 columns, job 13 is chunk (2, 3).
    const std::uint64_t cy = i / cols, cx = i % cols;
    const ParsedChunk* rec =
        find_chunk(v->id, CHUNK_KIND_COLUMN, static_cast<std::uint32_t>(cy), static_cast<std::uint32_t>(cx));
    if (!rec) {
      return std::unexpected(SkStoreError::format("missing kind-1 chunk record for variable '" + v->name + "' chunk (" +
                                                  to_string(cy) + "," + to_string(cx) + ")"));
    }
    const std::uint64_t y0 = cy * COLUMN_EDGE, y1 = std::min(ny, y0 + COLUMN_EDGE);
    const std::uint64_t x0 = cx * COLUMN_EDGE, x1 = std::min(nx, x0 + COLUMN_EDGE);
    const std::uint64_t w = x1 - x0, count = (y1 - y0) * w * levels;
    const bool empty = rec->flags & FLAG_EMPTY;
    if (empty || ((rec->flags & FLAG_CONSTANT) && rec->len == 0)) {
      const float fill = empty ? kNaN : rec->offset;
      for (std::uint64_t l = 0; l < levels; ++l) {
        // The fill goes through the same level and row runs as decoded data, because a chunk is
        // not contiguous in the output.
        for (std::uint64_t y = y0; y < y1; ++y) std::fill_n(out.data() + l * cells + y * nx + x0, w, fill);
      }
      return {};
    }
    const std::string label = "variable '" + v->name + "' column (" + to_string(cy) + "," + to_string(cx) + ")";
    TESSOR_ASSIGN_OR_RETURN(auto raw, inflate_chunk(bytes(), *rec, label));
    // The code index in the loops below goes up to count - 1, so this check keeps those reads
    // inside the payload.
    if (raw.size() != 2 * count) {
      return std::unexpected(SkStoreError::chunk("affine i16 payload has " + to_string(raw.size()) +
                                                 " bytes, expected " + to_string(2 * count)));
    }
    // Level-major output: each (level, row) of the chunk is one contiguous run.
    const std::byte* codes = raw.data();
    for (std::uint64_t l = 0; l < levels; ++l) {
      for (std::uint64_t y = y0; y < y1; ++y) {
        float* dst = out.data() + l * cells + y * nx + x0;
        const std::uint64_t row = (y - y0) * w;
        for (std::uint64_t x = 0; x < w; ++x) {
          // The chunk stores all levels of a cell together, while the output wants whole planes,
          // so codes are read with a stride of levels. With w 4 and 3 levels, the cell at row 1, x
          // 2 and level 1 is code (4 + 2) * 3 + 1 = 19, at byte 38.
          const auto code = le::load<std::int16_t>(codes + 2 * ((row + x) * levels + l));
          dst[x] = code == MISSING_CODE ? kNaN : rec->offset + rec->scale * static_cast<float>(code);
        }
      }
    }
    return {};
  };
  TESSOR_TRY(store_pool().try_for_each_index<SkStoreError>(rows * cols, job));
  return out;
}

// Returns one value per level for a single cell, in the order of levels_hpa. The whole chunk
// around the cell is decoded to get it, so reading many neighbouring cells this way repeats that
// work.
std::expected<std::vector<float>, SkStoreError> HourReader::read_profile_3d(std::string_view name, std::uint64_t x,
                                                                            std::uint64_t y) const {
  const SksVariableMeta* v = variable(name);
  if (!v) return std::unexpected(SkStoreError::unknown_variable(std::string(name)));
  if (v->kind != KIND_PRESSURE) {
    return std::unexpected(
        SkStoreError::format("variable '" + v->name + "' has kind '" + v->kind + "', expected 'pressure3d'"));
  }
  if (x >= meta_.nx || y >= meta_.ny) {
    return std::unexpected(SkStoreError::format("variable '" + v->name + "': column (" + to_string(x) + "," +
                                                to_string(y) + ") is outside the " + to_string(meta_.nx) + "x" +
                                                to_string(meta_.ny) + " grid"));
  }
  const std::uint64_t cy = y / COLUMN_EDGE, cx = x / COLUMN_EDGE, levels = v->levels_hpa.size();
  const ParsedChunk* rec =
      find_chunk(v->id, CHUNK_KIND_COLUMN, static_cast<std::uint32_t>(cy), static_cast<std::uint32_t>(cx));
  if (!rec) {
    return std::unexpected(SkStoreError::format("missing kind-1 chunk record for variable '" + v->name + "' chunk (" +
                                                to_string(cy) + "," + to_string(cx) + ")"));
  }
  const std::uint64_t y0 = cy * COLUMN_EDGE, x0 = cx * COLUMN_EDGE;
  // The chunk's real width, not the nominal edge, is the row stride in the payload. Using the edge
  // would pick wrong cells in the last chunk column.
  const std::uint64_t w = std::min(meta_.nx, x0 + COLUMN_EDGE) - x0;
  const std::uint64_t h = std::min(meta_.ny, y0 + COLUMN_EDGE) - y0;
  TESSOR_ASSIGN_OR_RETURN(auto vals, decode_column(*v, *rec, w * h * levels));
  // With nx 10, edge 4 and cell x 9, y 5, the chunk starts at (8, 4) and is 2 wide, so the cell is
  // (5 - 4) * 2 + (9 - 8) = 3. For 3 levels its values are 9 up to but not including 12.
  const std::uint64_t cell = (y - y0) * w + (x - x0);
  return std::vector<float>(vals.begin() + static_cast<std::ptrdiff_t>(cell * levels),
                            vals.begin() + static_cast<std::ptrdiff_t>((cell + 1) * levels));
}

std::expected<std::vector<float>, SkStoreError> HourReader::read_grid_values_2d(const GridFile& grid,
                                                                                std::string_view name) const {
  const SksVariableMeta* v = variable(name);
  if (!v) return std::unexpected(SkStoreError::unknown_variable(std::string(name)));
  if (v->kind != KIND_SURFACE) {
    return std::unexpected(
        SkStoreError::format("variable '" + v->name + "' has kind '" + v->kind + "', expected 'surface2d'"));
  }
  // Compared before any decoding: values from another grid would be placed at the wrong
  // coordinates even if the dimensions agreed.
  if (meta_.grid_hash != grid.hash) {
    return std::unexpected(SkStoreError::grid("hour file was written against grid " + meta_.grid_hash +
                                              " but the supplied grid file is " + grid.hash));
  }
  TESSOR_ASSIGN_OR_RETURN(auto values, read_full_2d(name));
  // The grid file's own shape and coordinate lengths are checked here too, because read_grid_2d
  // builds its grid from them without further tests.
  auto shape = skarvel::GridShape::create(grid.nx, grid.ny);
  if (!shape) return std::unexpected(SkStoreError::grid("stored grid shape is invalid: " + shape.error().message()));
  if (auto ok = skarvel::check_lat_lon_lengths(*shape, grid.lat.size(), grid.lon.size()); !ok)
    return std::unexpected(SkStoreError::grid("stored grid shape is invalid: " + ok.error().message()));
  if (values.size() != shape->len()) {
    return std::unexpected(SkStoreError::grid("hour grid " + to_string(meta_.nx) + "x" + to_string(meta_.ny) +
                                              " does not match the grid file " + to_string(grid.nx) + "x" +
                                              to_string(grid.ny)));
  }
  return values;
}

std::expected<GridPlane2D, SkStoreError> HourReader::read_grid_2d(const GridFile& grid, std::string_view name) const {
  TESSOR_ASSIGN_OR_RETURN(auto values, read_grid_values_2d(grid, name));
  // Cannot be null here, since the read above already found the same name in the unchanged
  // metadata.
  const SksVariableMeta* v = variable(name);
  // The shape and the coordinate lengths were checked with the values.
  skarvel::LatLonGrid g{skarvel::GridShape{grid.nx, grid.ny}, grid.lat, grid.lon};
  return GridPlane2D{v->units, v->selector, std::move(g), grid.projection, std::move(values)};
}

// Adds the parsed selector to the plane from read_grid_2d. Grid and payload errors are therefore
// reported before selector errors.
std::expected<skarvel::SelectedField2D, SkStoreError> HourReader::read_selected_2d(const GridFile& grid,
                                                                                   std::string_view name) const {
  TESSOR_ASSIGN_OR_RETURN(auto plane, read_grid_2d(grid, name));
  auto sel = read_stored_selector(*variable(name));
  if (!sel) {
    std::string suffix;
    // A derived variable's selector does not have to parse as a stored one, so the error then
    // names the call that can read it.
    if (auto d = variable_is_derived(plane.selector))
      suffix = " ('" + *d + "' is a derived variable; use read_grid_2d)";
    return std::unexpected(
        SkStoreError::meta("variable '" + std::string(name) + "': selector JSON: " + sel.error().message() + suffix));
  }
  // The grid and values are moved out of the plane; the projection is left in place because it is
  // still needed below.
  auto f = skarvel::SelectedField2D::create(*sel, plane.units, std::move(plane.grid), std::move(plane.values));
  if (!f) return std::unexpected(SkStoreError::grid("stored grid shape is invalid: " + f.error().message()));
  if (plane.projection) return std::move(*f).with_projection(*plane.projection);
  return std::move(*f);
}

}  // namespace sk_store

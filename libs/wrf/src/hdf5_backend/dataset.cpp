// Dataset reads: the per-file dataset-information cache, and whole-dataset
// and one-time-slab reads converted to f64. The chunk index is walked and the
// chunks decoded by layra; this reader adds its own texts and checks, the
// selection of one time slab, and the placing of chunks decoded in parallel.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include <sys/mman.h>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "layra/attribute.hpp"
#include "layra/dataset.hpp"
#include "layra/internal/chunk_read.hpp"
#include "layra/internal/format.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/netcdf_backend.hpp"
#include "par/pool.hpp"
#include "convert.hpp"
#include "reader.hpp"
#include "result_buffer.hpp"

namespace morvent::h5 {
namespace {

// Deflate cannot expand its input by more than about 1032 times.
constexpr std::uint64_t kMaxInflateRatio = 1100;
// Results of at least this many bytes are sized beside the chunk decodes.
constexpr std::uint64_t kOverlapSizing = std::uint64_t{4} << 20;

// The product of `values` times `factor`, or "<what> overflows".
WrfResult<std::uint64_t> checked_size(std::span<const std::uint64_t> values, std::uint64_t factor,
                                      std::string_view what) {
  auto p = base::checked_product(values);
  if (p) p = base::checked_mul(*p, factor);
  if (!p) return std::unexpected(netcdf_error(std::string(what) + " overflows"));
  return *p;
}

// ---------------------------------------------------------------- dataset information

H5Layout layout_from(const layra::DataLayout& dl) {
  if (const auto* c = std::get_if<layra::ContiguousLayout>(&dl)) {
    if (!is_defined_address(c->address) || c->size == 0) return NoStorage{};
    return ContiguousStorage{c->address, c->size};
  }
  if (const auto* c = std::get_if<layra::ChunkedLayout>(&dl)) {
    if (!is_defined_address(c->address)) return NoStorage{};
    ChunkedStorage s;
    s.index_address = c->address;
    s.btree_v1 = !c->index.has_value();
    s.chunk_dims.assign(c->chunk_dims.begin(), c->chunk_dims.end());
    return s;
  }
  return NoStorage{};  // data kept inside the header is not read
}

WrfResult<H5DatasetInfo> read_info_from_header(const H5Reader& r, std::uint64_t address) {
  H5DatasetInfo info;
  std::optional<H5Dtype> dtype;
  std::optional<H5Layout> layout;
  std::optional<std::uint64_t> empty_contiguous;
  TESSOR_TRY(h5_walk_messages(r, address, [&](const layra::HeaderMessage& m) -> WrfResult<void> {
    if (const auto* ds = std::get_if<layra::Dataspace>(&m)) {
      info.dims = h5_parse_dataspace(*ds);
    } else if (const auto* dt = std::get_if<layra::Datatype>(&m)) {
      TESSOR_ASSIGN_OR_RETURN(dtype, h5_parse_datatype(*dt));
    } else if (const auto* dl = std::get_if<layra::DataLayout>(&m)) {
      layout = layout_from(*dl);
      empty_contiguous = std::nullopt;
      if (const auto* c = std::get_if<layra::ContiguousLayout>(dl); c && is_defined_address(c->address) && c->size == 0)
        empty_contiguous = c->address;
    } else if (const auto* fp = std::get_if<layra::FilterPipeline>(&m)) {
      info.filters = fp->filters;
    } else if (std::holds_alternative<layra::ExternalDataFiles>(m)) {
      // Elements kept in raw files outside this one; those are never opened.
      return std::unexpected(
          netcdf_error("Dataset keeps its elements in external raw files: external storage is not "
                       "supported"));
    }
    return {};
  }));
  // A layout of 0 bytes at a defined address holds none of the elements.
  if (empty_contiguous && base::checked_product(std::span<const std::uint64_t>(info.dims)).value_or(1) != 0) {
    return std::unexpected(
        netcdf_error(fmt::format("Contiguous layout at address {} holds no storage", *empty_contiguous)));
  }
  if (!dtype) return std::unexpected(netcdf_error("No datatype message in dataset object header"));
  if (!layout) return std::unexpected(netcdf_error("No layout message in dataset object header"));
  if (const auto* c = std::get_if<ChunkedStorage>(&*layout); c && c->btree_v1) {
    if (c->chunk_dims.size() != info.dims.size() || c->chunk_dims.empty()) {
      return std::unexpected(netcdf_error(fmt::format("Chunked layout gives {} chunk sizes for {} dimensions",
                                                      c->chunk_dims.size(), info.dims.size())));
    }
    if (std::find(c->chunk_dims.begin(), c->chunk_dims.end(), 0) != c->chunk_dims.end()) {
      return std::unexpected(netcdf_error("Chunked layout has a chunk size of 0"));
    }
  }
  info.dtype = *dtype;
  info.layout = std::move(*layout);
  return info;
}

// ---------------------------------------------------------------- chunk index

using ChunkRec = H5ChunkRecord;

// Every node of a chunk index must be a raw-data node; its failures name it.
layra::Status check_chunk_node(std::uint64_t address, std::span<const std::uint8_t> head) {
  if (std::memcmp(head.data(), "TREE", 4) != 0) {
    return std::unexpected(
        layra::other_error("Expected TREE at " + hex_address(address) + ", got " + byte_list(head.first(4))));
  }
  if (head[4] != 1) {
    return std::unexpected(
        layra::other_error("Expected B-tree v1 node_type=1 (raw data chunks), got " + std::to_string(head[4])));
  }
  return {};
}

// The records of the chunk index whose first-dimension chunk index lies in
// `first_chunks` (every record when none), in index order.
WrfResult<std::vector<ChunkRec>> h5_collect_chunks(const H5Reader& r, const ChunkedStorage& c,
                                                   const std::optional<layra::ChunkRange>& first_chunks) {
  if (!c.btree_v1) {
    // Only version-1 B-tree chunk indexes are read.
    layra::Bytes got;
    TESSOR_TRY(has_signature(r, c.index_address, "TREE", &got));
    return std::unexpected(
        netcdf_error("Expected TREE at " + hex_address(c.index_address) + ", got " + byte_list(got)));
  }
  return lifted(layra::walk_btree_v1_checked(*r.file->storage, c.index_address, 8, 8, c.chunk_dims.size(), c.chunk_dims,
                                             first_chunks, check_chunk_node));
}

// ---------------------------------------------------------------- filters

WrfResult<void> check_filters(const H5DatasetInfo& info) {
  for (const auto& f : info.filters) {
    if (f.id == 1 || f.id == 2 || f.id == 3) continue;
    return std::unexpected(netcdf_error("Unsupported filter id " + std::to_string(f.id)));
  }
  return {};
}

// The registry of the rarer filter orders; the shuffle's element size is its
// first client value.
const layra::FilterRegistry& filter_registry() {
  static const layra::FilterRegistry registry = [] {
    layra::FilterRegistry reg;
    reg.decoders[1] = [](const layra::FilterDescription&, std::span<const std::uint8_t> in,
                         const layra::FilterContext& ctx) { return layra::deflate_filter_decode(in, ctx); };
    reg.decoders[2] = [](const layra::FilterDescription& f, std::span<const std::uint8_t> in,
                         const layra::FilterContext& ctx) -> layra::Result<layra::Bytes> {
      return layra::shuffle_filter_decode(in, f.client_data.empty() ? ctx.element_size : f.client_data.front());
    };
    reg.decoders[3] = [](const layra::FilterDescription&, std::span<const std::uint8_t> in,
                         const layra::FilterContext&) { return layra::verify_fletcher32(in); };
    return reg;
  }();
  return registry;
}

WrfError size_error(const ChunkRec& rec, std::uint64_t got, std::uint64_t expected) {
  return netcdf_error(
      fmt::format("decoded chunk at {} holds {} bytes, expected {}", hex_address(rec.child), got, expected));
}

// A filter failure in this reader's words.
WrfError filter_error(const layra::Hdf5Error& outer, const ChunkRec& rec, std::uint64_t expected) {
  const auto& e = outer.root();
  switch (e.kind) {
    case layra::Hdf5ErrorKind::DecompressionFailed:
      if (e.text.find("larger") != std::string::npos) {
        return netcdf_error(
            fmt::format("decoded chunk at {} is larger than {} bytes", hex_address(rec.child), expected));
      }
      return netcdf_error("corrupt deflate stream");
    case layra::Hdf5ErrorKind::ChecksumMismatch:
      return netcdf_error("Fletcher-32 checksum mismatch in chunk at " + hex_address(rec.child));
    case layra::Hdf5ErrorKind::FilterPipelineFailed:
      if (e.text == layra::kDecodedSizeMismatch) return size_error(rec, e.available, e.needed);
      return from_layra(outer);
    default:
      return from_layra(outer);
  }
}

}  // namespace

WrfResult<layra::DecodedChunk> h5_apply_filters(std::span<const std::uint8_t> stored, const H5DatasetInfo& info,
                                                const H5ChunkRecord& rec, std::uint64_t expected,
                                                layra::ChunkDecodeScratch& s, bool may_stay_shuffled) {
  auto decoded = layra::decode_chunk_reusing(stored, info.filters, rec.key.filter_mask, element_size(info.dtype),
                                             &filter_registry(), expected, s, may_stay_shuffled);
  if (!decoded) return std::unexpected(filter_error(decoded.error(), rec, expected));
  return *decoded;
}

namespace {

// The chunk's bytes after the filters, held by `view` or by `s` until they
// are reused (see h5_apply_filters).
WrfResult<layra::DecodedChunk> decode_chunk(const H5Reader& r, const H5DatasetInfo& info, const ChunkRec& rec,
                                            std::uint64_t expected, layra::StorageBytes& view,
                                            layra::ChunkDecodeScratch& s, bool may_stay_shuffled) {
  bool inflates = false;
  for (std::size_t i = 0; i < info.filters.size(); ++i) {
    if (((rec.key.filter_mask >> (i % 32)) & 1U) == 0 && info.filters[i].id == 1) inflates = true;
  }
  // No chunk is decoded to more than its stored bytes can give.
  const std::uint64_t stored = rec.key.chunk_size;
  const std::uint64_t reach = inflates ? stored * kMaxInflateRatio + 65536 : stored;
  if (expected > reach) {
    if (inflates) return std::unexpected(netcdf_error("corrupt deflate stream"));
    return std::unexpected(size_error(rec, stored, expected));
  }
  TESSOR_ASSIGN_OR_RETURN(view, lifted(r.file->storage->read_range(rec.child, stored)));
  std::span<const std::uint8_t> bytes = layra::storage_bytes(view);
  if (view.form == layra::StorageBytes::Form::Mapped && stored > 0) {
    if (r.data_fd.valid()) {
      // The view's offset is the chunk's place in the file itself.
      TESSOR_ASSIGN_OR_RETURN(bytes, lifted(layra::read_stored_at(r.data_fd.get(), view.offset, stored, s.stored)));
    } else {
      // One request maps the chunk's pages in, rather than a fault for
      // every few of them as the decoder reaches them.
      const auto from = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~std::uintptr_t{kSmallPage - 1};
      const auto to = reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size();
      (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
    }
  }
  return h5_apply_filters(bytes, info, rec, expected, s, may_stay_shuffled);
}

// ---------------------------------------------------------------- copying

// Calls run(chunk element, destination element, count) for each row of the
// part of a chunk (sizes `chunk`, first element at `origin`) that lies inside
// a row-major destination over `dims`.
template <class Run>
void for_each_run(std::span<const std::uint64_t> chunk, std::span<const std::uint64_t> origin,
                  std::span<const std::uint64_t> dims, Run&& run) {
  const std::size_t n = dims.size();
  if (n == 0) {
    run(0, 0, 1);
    return;
  }
  std::vector<std::uint64_t> count(n);
  for (std::size_t d = 0; d < n; ++d) {
    if (origin[d] >= dims[d]) return;
    count[d] = std::min(chunk[d], dims[d] - origin[d]);
    if (count[d] == 0) return;
  }
  std::vector<std::uint64_t> src_stride(n, 1), dst_stride(n, 1);
  for (std::size_t d = n - 1; d > 0; --d) {
    src_stride[d - 1] = src_stride[d] * chunk[d];
    dst_stride[d - 1] = dst_stride[d] * dims[d];
  }
  std::vector<std::uint64_t> idx(n, 0);
  while (true) {
    std::uint64_t s = 0, t = 0;
    for (std::size_t d = 0; d < n; ++d) {
      s += idx[d] * src_stride[d];
      t += (origin[d] + idx[d]) * dst_stride[d];
    }
    run(s, t, count[n - 1]);
    if (n == 1) return;
    // Next row: advance every index but the last.
    std::size_t d = n - 1;
    while (true) {
      --d;
      if (++idx[d] < count[d]) break;
      idx[d] = 0;
      if (d == 0) return;
    }
  }
}

// Pieces of this many bytes at most are read at a time for the values of
// contiguous data.
constexpr std::uint64_t kContiguousPiece = std::uint64_t{4} << 20;

// The values held by a view of contiguous data, as doubles. The bytes of a
// mapped file are read with positional reads, a piece at a time, when the
// reader has its descriptor: a file cut short meanwhile then fails the read
// rather than giving zeros or ending the program.
WrfResult<std::vector<double>> values_of(const H5Reader& r, const layra::StorageBytes& view, const H5Dtype& t) {
  if (view.form != layra::StorageBytes::Form::Mapped || !r.data_fd.valid()) {
    return to_f64(layra::storage_bytes(view), t);
  }
  const std::uint64_t unit = t.kind == DtypeKind::FixedString ? 1 : element_size(t);
  const std::uint64_t n = view.length / unit;
  std::vector<double> out;
  size_buffer(out, static_cast<std::size_t>(n));
  const std::uint64_t per_piece = std::max<std::uint64_t>(1, kContiguousPiece / unit);
  layra::Bytes piece;
  for (std::uint64_t done = 0; done < n; done += per_piece) {
    const std::uint64_t count = std::min(per_piece, n - done);
    TESSOR_ASSIGN_OR_RETURN(const auto bytes, lifted(layra::read_stored_at(r.data_fd.get(), view.offset + done * unit,
                                                                           count * unit, piece)));
    convert(bytes.data(), static_cast<std::size_t>(count), t, out.data() + done);
  }
  return out;
}

// Room for n values of a result, or the failure to make it. With `touch`
// the pages of a large buffer are faulted in on the pool.
template <class T>
WrfResult<std::vector<T>> reserved(const H5Reader& r, std::uint64_t n, bool touch) {
  // Chunks missing from the index read as zeros, so a buffer may be larger
  // than the file; it may not be absurdly so.
  const std::uint64_t cap = std::max<std::uint64_t>(std::uint64_t{1} << 24, r.file->storage->len() * kMaxInflateRatio);
  if (n > cap / sizeof(T)) {
    return std::unexpected(netcdf_error(fmt::format("dataset of {} bytes is too large to read", n * sizeof(T))));
  }
  try {
    std::vector<T> b;
    reserve_buffer(b, static_cast<std::size_t>(n), touch);
    return b;
  } catch (const std::bad_alloc&) {
    return std::unexpected(netcdf_error(fmt::format("dataset of {} bytes cannot be allocated", n * sizeof(T))));
  }
}

template <class T>
WrfResult<std::vector<T>> zeroed(const H5Reader& r, std::uint64_t n) {
  TESSOR_ASSIGN_OR_RETURN(auto b, reserved<T>(r, n, true));
  b.resize(static_cast<std::size_t>(n));
  return b;
}

std::unique_ptr<layra::ChunkDecodeScratch> take_scratch(const H5Reader& r) {
  std::lock_guard lock(r.scratch_mutex);
  if (r.scratch_pool.empty()) return std::make_unique<layra::ChunkDecodeScratch>();
  auto s = std::move(r.scratch_pool.back());
  r.scratch_pool.pop_back();
  return s;
}

// Keeps at most one scratch per worker of the pool for later reads.
void give_scratch(const H5Reader& r, std::unique_ptr<layra::ChunkDecodeScratch> s, std::size_t keep) {
  s->general = {};
  std::lock_guard lock(r.scratch_mutex);
  if (r.scratch_pool.size() < keep) r.scratch_pool.push_back(std::move(s));
}

// The records of distinct chunks, each on the chunk grid; a later record of
// a chunk replaces an earlier one. Chunks then never overlap, so each may be
// placed by the task that decoded it.
WrfResult<std::vector<ChunkRec>> distinct_chunks(std::vector<ChunkRec> records, const ChunkedStorage& c) {
  std::map<std::vector<std::uint64_t>, std::size_t> seen;
  std::vector<ChunkRec> out;
  for (auto& rec : records) {
    if (!is_defined_address(rec.child)) continue;
    for (std::size_t d = 0; d < c.chunk_dims.size(); ++d) {
      if (rec.key.offsets[d] % c.chunk_dims[d] != 0) {
        return std::unexpected(netcdf_error("chunk at " + hex_address(rec.child) + " lies off the chunk grid"));
      }
    }
    std::vector<std::uint64_t> key(rec.key.offsets.begin(),
                                   rec.key.offsets.begin() + static_cast<std::ptrdiff_t>(c.chunk_dims.size()));
    auto [it, fresh] = seen.emplace(std::move(key), out.size());
    if (fresh)
      out.push_back(std::move(rec));
    else
      out[it->second] = std::move(rec);
  }
  return out;
}

// Whether chunks are decoded on more than one thread.
bool parallel_decode() { return met::composite::default_pool().width() > 1; }

// Lists the chunk records with `list()` and decodes them on the pool,
// placing each with `place(record, decoded)` on the thread that decoded it.
// The first worker lists the records while the others run `prepare()` (work
// that must precede the placing, such as faulting in the result's pages),
// and once the others may start, runs `listed(count)` with the number of
// records; then every worker takes the next record in index order until none is
// left, keeping one scratch for all its chunks, so that the workers finish
// together and memory in flight is one scratch per worker. A listing failure
// is returned as it is; a listing that throws lets the waiting workers go
// before the throw reaches the caller. A decoding failure stops the records after it; the
// one reported is the first in record order, as a serial read would report
// it.
template <class List, class Prepare, class Listed, class Place>
WrfResult<void> list_and_decode(const H5Reader& r, const H5DatasetInfo& info, std::uint64_t chunk_bytes,
                                bool may_stay_shuffled, List&& list, Prepare&& prepare, Listed&& listed_count,
                                Place&& place) {
  par::Pool& pool = met::composite::default_pool();
  std::optional<WrfResult<std::vector<ChunkRec>>> listed;
  std::atomic<bool> listing_taken{false};
  std::atomic<bool> listing_done{false};
  std::vector<std::optional<WrfError>> errors;
  std::size_t n = 0;
  std::atomic<std::size_t> first_failure{0};
  std::atomic<std::size_t> next{0};
  auto worker = [&](std::size_t) {
    if (!listing_taken.exchange(true, std::memory_order_acq_rel)) {
      // The others are let go however the listing ends, also when it throws
      // (no memory for the records): they then find no records and end, and
      // the throw reaches the caller.
      struct LetGo {
        std::atomic<bool>& done;
        ~LetGo() {
          done.store(true, std::memory_order_release);
          done.notify_all();
        }
      };
      {
        const LetGo let_go{listing_done};
        listed.emplace(list());
        if (*listed) {
          // The count is published last, once every slot is there.
          errors.resize((*listed)->size());
          first_failure.store((*listed)->size(), std::memory_order_relaxed);
          n = (*listed)->size();
        }
      }
      if (*listed) listed_count(n);
    } else {
      prepare();
      listing_done.wait(false, std::memory_order_acquire);
    }
    if (!listed || !*listed) return;
    const std::vector<ChunkRec>& records = **listed;
    auto scratch = take_scratch(r);
    while (true) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n || i > first_failure.load(std::memory_order_relaxed)) break;
      layra::StorageBytes view;
      auto decoded = decode_chunk(r, info, records[i], chunk_bytes, view, *scratch, may_stay_shuffled);
      if (decoded) {
        place(records[i], *decoded);
        continue;
      }
      errors[i] = decoded.error();
      std::size_t seen = first_failure.load(std::memory_order_relaxed);
      while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
    give_scratch(r, std::move(scratch), pool.width());
  };
  if (pool.width() < 2) {
    worker(0);
  } else {
    pool.for_each_index(pool.width(), worker);
  }
  if (!*listed) return std::unexpected(std::move(listed->error()));
  const std::size_t f = first_failure.load();
  if (f < n) return std::unexpected(std::move(*errors[f]));
  return {};
}

// ---------------------------------------------------------------- whole reads

WrfResult<layra::Bytes> h5_read_dataset_bytes(const H5Reader& r, const H5DatasetInfo& info) {
  TESSOR_TRY(check_filters(info));
  const std::uint64_t e = element_size(info.dtype);
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t total, checked_size(info.dims, e, "dataset size"));

  if (std::holds_alternative<NoStorage>(info.layout)) return layra::Bytes{};
  if (const auto* c = std::get_if<ContiguousStorage>(&info.layout)) {
    if (c->size < total) {
      return std::unexpected(netcdf_error(
          fmt::format("contiguous data of {} bytes is shorter than the dataset's {} bytes", c->size, total)));
    }
    TESSOR_ASSIGN_OR_RETURN(const auto view, lifted(r.file->storage->read_range(c->address, total)));
    if (view.form != layra::StorageBytes::Form::Mapped || !r.data_fd.valid()) {
      const auto bytes = layra::storage_bytes(view);
      return layra::Bytes(bytes.begin(), bytes.end());
    }
    // Read rather than copied out of the map, as chunk data is.
    layra::Bytes out;
    TESSOR_TRY(lifted(layra::read_stored_at(r.data_fd.get(), view.offset, total, out)));
    return out;
  }
  const auto& c = std::get<ChunkedStorage>(info.layout);
  TESSOR_ASSIGN_OR_RETURN(auto all, h5_collect_chunks(r, c, std::nullopt));
  TESSOR_ASSIGN_OR_RETURN(const auto records, distinct_chunks(std::move(all), c));
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t chunk_bytes, checked_size(c.chunk_dims, e, "chunk size"));
  TESSOR_ASSIGN_OR_RETURN(const auto dest_strides, lifted(layra::row_major_strides(info.dims, "dataset size")));
  TESSOR_ASSIGN_OR_RETURN(const auto chunk_strides, lifted(layra::row_major_strides(c.chunk_dims, "chunk size")));
  TESSOR_ASSIGN_OR_RETURN(auto out, zeroed<std::uint8_t>(r, total));
  TESSOR_TRY(list_and_decode(
      r, info, chunk_bytes, false, [&]() -> WrfResult<std::vector<ChunkRec>> { return records; }, [] {},
      [](std::size_t) {},
      [&](const ChunkRec& rec, const layra::DecodedChunk& decoded) {
        const std::vector<std::uint64_t> origin(
            rec.key.offsets.begin(), rec.key.offsets.begin() + static_cast<std::ptrdiff_t>(info.dims.size()));
        layra::copy_chunk_region(decoded.bytes, out,
                                 layra::ChunkCopyPlan{origin, c.chunk_dims, info.dims, dest_strides, chunk_strides, e});
      }));
  return out;
}

}  // namespace

WrfResult<H5DatasetInfo> h5_read_dataset_info(const H5Reader& r, std::string_view name) {
  const std::string key(name);
  {
    std::lock_guard lock(r.dataset_mutex);
    if (auto it = r.dataset_cache.find(key); it != r.dataset_cache.end()) return it->second;
  }
  auto at = r.var_index.find(key);
  if (at == r.var_index.end()) return wrf_error(WrfErrorKind::VarNotFound, key);
  TESSOR_ASSIGN_OR_RETURN(auto info, read_info_from_header(r, at->second));
  std::lock_guard lock(r.dataset_mutex);
  r.dataset_cache.insert_or_assign(key, info);
  return info;
}

WrfResult<std::vector<std::uint64_t>> h5_var_shape(const H5Reader& r, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(auto info, h5_read_dataset_info(r, name));
  return std::move(info.dims);
}

WrfResult<std::vector<std::uint8_t>> h5_read_raw_bytes(const H5Reader& r, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(const auto info, h5_read_dataset_info(r, name));
  return h5_read_dataset_bytes(r, info);
}

WrfResult<std::vector<double>> h5_read_all_f64(const H5Reader& r, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(const H5DatasetInfo info, h5_read_dataset_info(r, name));
  TESSOR_ASSIGN_OR_RETURN(const auto bytes, h5_read_dataset_bytes(r, info));
  return to_f64(bytes, info.dtype);
}

WrfResult<std::vector<double>> h5_read_var(const H5Reader& r, std::string_view name, std::uint64_t t) {
  TESSOR_ASSIGN_OR_RETURN(const H5DatasetInfo info, h5_read_dataset_info(r, name));
  // A scalar or one-dimensional variable comes back whole, whatever index
  // is asked.
  if (info.dims.size() <= 1) return h5_read_all_f64(r, name);
  if (t >= info.dims[0]) {
    return wrf_error(WrfErrorKind::NetCdf,
                     "time_index " + std::to_string(t) + " out of range for shape " + shape_text(info.dims));
  }
  TESSOR_TRY(check_filters(info));
  const std::uint64_t e = element_size(info.dtype);
  const std::span<const std::uint64_t> inner = std::span(info.dims).subspan(1);
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t slab_elems, checked_size(inner, 1, "slab size"));
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t slab, checked_size(inner, e, "slab size"));

  if (std::holds_alternative<NoStorage>(info.layout)) return std::vector<double>{};
  if (const auto* c = std::get_if<ContiguousStorage>(&info.layout)) {
    const auto start = base::checked_mul(t, slab);
    if (!start || !base::range_within(*start, slab, c->size)) {
      return std::unexpected(netcdf_error(
          fmt::format("contiguous data of {} bytes does not hold time index {} of {} bytes", c->size, t, slab)));
    }
    const auto at = base::checked_add(c->address, *start);
    if (!at) return std::unexpected(netcdf_error("data address overflows"));
    TESSOR_ASSIGN_OR_RETURN(const auto view, lifted(r.file->storage->read_range(*at, slab)));
    return values_of(r, view, info.dtype);
  }

  const auto& c = std::get<ChunkedStorage>(info.layout);
  const std::uint64_t c0 = c.chunk_dims[0];
  const std::uint64_t per = values_per_element(info.dtype);
  const std::uint64_t values = slab_elems * per;
  const auto chunk_elems = checked_size(c.chunk_dims, 1, "chunk size");
  const auto chunk_bytes = checked_size(c.chunk_dims, e, "chunk size");
  // The records of the chunks holding time t (those whose first chunk index
  // is t / c0); a failure of the index comes before one of the chunk size.
  auto list = [&]() -> WrfResult<std::vector<ChunkRec>> {
    const layra::ChunkRange holding_t{{t / c0}, {t / c0}};
    TESSOR_ASSIGN_OR_RETURN(auto all, h5_collect_chunks(r, c, holding_t));
    TESSOR_ASSIGN_OR_RETURN(auto records, distinct_chunks(std::move(all), c));
    if (!chunk_elems) return std::unexpected(chunk_elems.error());
    if (!chunk_bytes) return std::unexpected(chunk_bytes.error());
    return records;
  };
  auto room = reserved<double>(r, values, false);
  if (!room) {
    // Failures of the index are reported before the result's.
    TESSOR_TRY(list());
    return std::unexpected(std::move(room.error()));
  }
  std::vector<double>& out = *room;
  // The result is sized beside the chunk decodes while the other threads
  // populate its pages and decode; only a large result is worth it. Each run
  // of a chunk is written once the sizing has passed it.
  const bool aside = values * sizeof(double) >= kOverlapSizing && parallel_decode();
  SizingFront sizing(out, static_cast<std::size_t>(values), aside);
  double* const dst_values = out.data();
  const std::uint64_t plane = chunk_elems.value_or(0) / c0;  // elements of one time in a chunk
  const std::span<const std::uint64_t> chunk_inner = std::span(c.chunk_dims).subspan(1);
  const bool numeric = info.dtype.kind != DtypeKind::FixedString && (e == 4 || e == 8);
  TESSOR_TRY(list_and_decode(
      r, info, chunk_bytes.value_or(0), numeric, list, [&] { sizing.populate_ahead(); },
      [&](std::size_t count) {
        // With records enough to keep every worker busy, the lister sizes
        // the result and then decodes; with fewer, every worker is needed
        // for a chunk and the sizing runs on a thread of its own.
        if (count > met::composite::default_pool().width()) {
          sizing.take_sizing();
        } else {
          sizing.take_sizing_aside();
        }
      },
      [&](const ChunkRec& rec, const layra::DecodedChunk& decoded) {
        const auto data = decoded.bytes;
        const std::uint64_t base = (t - rec.key.offsets[0]) * plane;
        for_each_run(
            chunk_inner, std::span(rec.key.offsets).subspan(1, inner.size()), inner,
            [&](std::uint64_t src, std::uint64_t dst, std::uint64_t n) {
              src += base;
              if ((src + n) * e > data.size() || (dst + n) * per > values) return;
              sizing.ready_for(static_cast<std::size_t>((dst + n) * per));
              if (decoded.shuffled) {
                convert_shuffled(data.data(), static_cast<std::size_t>(*chunk_elems), static_cast<std::size_t>(src),
                                 static_cast<std::size_t>(n), info.dtype, dst_values + dst);
              } else {
                convert(data.data() + src * e, static_cast<std::size_t>(n * per), info.dtype, dst_values + dst * per);
              }
            });
      }));
  sizing.finish();
  return std::move(out);
}

std::string h5_var_units(const H5Reader& r, std::string_view name) {
  auto at = r.var_index.find(std::string(name));
  if (at == r.var_index.end()) return {};
  auto header = load_header(r, at->second);
  if (!header) return {};
  auto messages = layra::collect_attribute_messages(**header, *r.file->storage, 8, 8);
  if (!messages) return {};
  for (const auto& m : *messages) {
    if (m.name != "units") continue;
    auto v = attr_value(m);
    return v && v->kind == H5AttrValue::Kind::Text ? v->text : std::string{};
  }
  return {};
}

}  // namespace morvent::h5

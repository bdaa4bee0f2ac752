// Dataset reads: the per-file dataset-information cache, the chunk index,
// the filters, and whole-dataset and one-time-slab reads converted to f64.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <set>

#include <sys/mman.h>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "layra/attribute.hpp"
#include "layra/format.hpp"
#include "morvent/met/composite.hpp"
#include "par/pool.hpp"
#include "reader.hpp"

namespace morvent::h5 {
namespace {

constexpr int kMaxChunkTreeDepth = 64;
// Chunks decoded at the same time by one read.
constexpr std::size_t kChunksInFlight = 2;
// Deflate cannot expand its input by more than about 1032 times.
constexpr std::uint64_t kMaxInflateRatio = 1100;

bool defined(std::uint64_t address) { return address != kUndefinedAddress; }

// Sizes a large result buffer, asking for transparent huge pages before its
// memory is first touched: a 40 MB field otherwise costs ten thousand page
// faults.
template <class T>
void size_buffer(std::vector<T>& v, std::size_t n) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t bytes = n * sizeof(T);
  if (bytes < 2 * kHuge) {
    v.resize(n);
    return;
  }
  // Room for the last huge page to lie wholly inside the allocation.
  v.reserve(n + kHuge / sizeof(T));
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t lo = (begin + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  const std::uintptr_t hi = (begin + bytes + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  v.resize(n);
}

std::string shape_text(const std::vector<std::uint64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

WrfResult<std::uint64_t> checked_product(std::span<const std::uint64_t> values, std::uint64_t start,
                                         std::string_view what) {
  std::uint64_t p = start;
  for (auto v : values) {
    if (__builtin_mul_overflow(p, v, &p)) return std::unexpected(netcdf_error(std::string(what) + " overflows"));
  }
  return p;
}

// ---------------------------------------------------------------- dataset information

WrfResult<H5Layout> layout_from(const layra::DataLayout& dl) {
  if (const auto* c = std::get_if<layra::ContiguousLayout>(&dl)) {
    if (!defined(c->address) || c->size == 0) return H5Layout{NoStorage{}};
    return H5Layout{ContiguousStorage{c->address, c->size}};
  }
  if (const auto* c = std::get_if<layra::ChunkedLayout>(&dl)) {
    if (!defined(c->address)) return H5Layout{NoStorage{}};
    ChunkedStorage s;
    s.index_address = c->address;
    s.btree_v1 = !c->index.has_value();
    s.chunk_dims.assign(c->chunk_dims.begin(), c->chunk_dims.end());
    return H5Layout{std::move(s)};
  }
  return H5Layout{NoStorage{}};  // data kept inside the header is not read
}

WrfResult<H5DatasetInfo> read_info_from_header(const H5Reader& r, std::uint64_t address) {
  auto header = load_header(r, address);
  if (!header) return std::unexpected(header.error());
  H5DatasetInfo info;
  std::optional<H5Dtype> dtype;
  std::optional<H5Layout> layout;
  for (const auto& m : (*header)->messages) {
    if (const auto* ds = std::get_if<layra::Dataspace>(&m)) {
      info.dims = ds->dims;
    } else if (const auto* dt = std::get_if<layra::Datatype>(&m)) {
      auto t = dtype_from(*dt);
      if (!t) return std::unexpected(t.error());
      dtype = *t;
    } else if (const auto* dl = std::get_if<layra::DataLayout>(&m)) {
      auto l = layout_from(*dl);
      if (!l) return std::unexpected(l.error());
      layout = std::move(*l);
    } else if (const auto* fp = std::get_if<layra::FilterPipeline>(&m)) {
      info.filters = fp->filters;
    }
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

struct ChunkRec {
  std::vector<std::uint64_t> offsets;  // one per dataset dimension, then the element offset
  std::uint64_t address = 0;
  std::uint32_t stored_size = 0;
  std::uint32_t filter_mask = 0;
};

struct ChunkTreeWalk {
  const H5Reader& r;
  std::uint64_t rank;
  std::set<std::uint64_t> visited;
  std::vector<ChunkRec> out;

  WrfResult<void> node(std::uint64_t address, int depth) {
    if (depth > kMaxChunkTreeDepth) return std::unexpected(netcdf_error("chunk B-tree is deeper than 64 levels"));
    if (!visited.insert(address).second) {
      return std::unexpected(netcdf_error("chunk B-tree node at " + hex_address(address) + " is reached twice"));
    }
    layra::Bytes got;
    auto tree = has_signature(r, address, "TREE", &got);
    if (!tree) return std::unexpected(tree.error());
    if (!*tree) {
      return std::unexpected(netcdf_error("Expected TREE at " + hex_address(address) + ", got " + byte_list(got)));
    }
    auto head = read_bytes_at(r, address, 8);
    if (!head) return std::unexpected(head.error());
    const std::uint8_t type = (*head)[4];
    if (type != 1) {
      return std::unexpected(
          netcdf_error("Expected B-tree v1 node_type=1 (raw data chunks), got " + std::to_string(type)));
    }
    const std::uint64_t entries = std::uint64_t{(*head)[6]} | (std::uint64_t{(*head)[7]} << 8);
    const std::uint64_t key = 8 + 8 * (rank + 1);
    auto bytes = read_bytes_at(r, address, 24 + entries * (key + 8) + key);
    if (!bytes) return std::unexpected(bytes.error());
    auto n = layra::read_btree_v1_node(*bytes, 8, 8, rank);
    if (!n) return std::unexpected(from_layra(n.error()));
    for (std::size_t i = 0; i < n->children.size(); ++i) {
      if (n->level > 0) {
        auto ok = node(n->children[i], depth + 1);
        if (!ok) return ok;
        continue;
      }
      const auto& k = n->keys[i];
      out.push_back(ChunkRec{k.offsets, n->children[i], k.chunk_size, k.filter_mask});
    }
    return {};
  }
};

WrfResult<std::vector<ChunkRec>> collect_chunks(const H5Reader& r, const ChunkedStorage& c) {
  if (!c.btree_v1) {
    // Only version-1 B-tree chunk indexes are read.
    layra::Bytes got;
    auto sig = has_signature(r, c.index_address, "TREE", &got);
    if (!sig) return std::unexpected(sig.error());
    return std::unexpected(netcdf_error("Expected TREE at " + hex_address(c.index_address) + ", got " + byte_list(got)));
  }
  ChunkTreeWalk walk{r, c.chunk_dims.size(), {}, {}};
  auto ok = walk.node(c.index_address, 0);
  if (!ok) return std::unexpected(ok.error());
  return std::move(walk.out);
}

// ---------------------------------------------------------------- filters

WrfResult<void> check_filters(const H5DatasetInfo& info) {
  for (const auto& f : info.filters) {
    if (f.id == 1 || f.id == 2 || f.id == 3) continue;
    return std::unexpected(netcdf_error("Unsupported filter id " + std::to_string(f.id)));
  }
  return {};
}

// A zero-filled buffer of n bytes for decoded data.
layra::Result<layra::Bytes> decode_buffer(std::uint64_t n) {
  try {
    layra::Bytes b;
    size_buffer(b, static_cast<std::size_t>(n));
    return b;
  } catch (const std::bad_alloc&) {
    return std::unexpected(layra::invalid_data("decoded chunk cannot be allocated"));
  }
}

// The decoders of the three filters read here. Deflate and shuffle write into
// buffers sized like the result buffers above, which keeps page faults of
// multi-megabyte chunks cheap.
const layra::FilterRegistry& filter_registry() {
  static const layra::FilterRegistry registry = [] {
    layra::FilterRegistry reg;
    reg.decoders[1] = [](const layra::FilterDescription&, std::span<const std::uint8_t> in,
                         const layra::FilterContext& ctx) -> layra::Result<layra::Bytes> {
      if (!ctx.exact_output) return layra::deflate_filter_decode(in, ctx);
      auto out = decode_buffer(*ctx.exact_output);
      if (!out) return out;
      auto r = codec::zlib_inflate_exact(std::as_bytes(in), std::as_writable_bytes(std::span<std::uint8_t>(*out)));
      if (r) return out;
      // Not exactly the chunk: the general decoder tells what went wrong.
      return layra::deflate_filter_decode(in, ctx);
    };
    reg.decoders[2] = [](const layra::FilterDescription& f, std::span<const std::uint8_t> in,
                         const layra::FilterContext& ctx) -> layra::Result<layra::Bytes> {
      const std::uint64_t size = f.client_data.empty() ? ctx.element_size : f.client_data.front();
      if (size <= 1 || in.size() < size) return layra::shuffle_filter_decode(in, size);
      auto out = decode_buffer(in.size());
      if (!out) return out;
      // Element i's byte k sits at k * n + i of the shuffled bytes.
      const std::size_t n = in.size() / size;
      std::uint8_t* dst = out->data();
      constexpr std::size_t kBlock = 4096;
      for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t i1 = std::min(n, i0 + kBlock);
        for (std::size_t k = 0; k < size; ++k) {
          const std::uint8_t* src = in.data() + k * n;
          for (std::size_t i = i0; i < i1; ++i) dst[i * size + k] = src[i];
        }
      }
      std::memcpy(dst + n * size, in.data() + n * size, in.size() - n * size);
      return out;
    };
    reg.decoders[3] = [](const layra::FilterDescription&, std::span<const std::uint8_t> in,
                         const layra::FilterContext&) { return layra::verify_fletcher32(in); };
    return reg;
  }();
  return registry;
}

// The chunk's bytes after the filters: exactly `expected` bytes.
WrfResult<layra::Bytes> decode_chunk(const H5Reader& r, const H5DatasetInfo& info, const ChunkRec& rec,
                                     std::uint64_t expected) {
  bool inflates = false;
  for (std::size_t i = 0; i < info.filters.size(); ++i) {
    if (info.filters[i].id == 1 && ((rec.filter_mask >> (i % 32)) & 1U) == 0) inflates = true;
  }
  const std::uint64_t reach = inflates ? std::uint64_t{rec.stored_size} * kMaxInflateRatio + 65536 : rec.stored_size;
  if (expected > reach) {
    return std::unexpected(netcdf_error(inflates ? "corrupt deflate stream"
                                                 : fmt::format("chunk at {} holds {} bytes, expected {}",
                                                               hex_address(rec.address), rec.stored_size, expected)));
  }
  auto view = r.file->storage->read_range(rec.address, rec.stored_size);
  if (!view) return std::unexpected(from_layra(view.error()));
  const auto stored = layra::storage_bytes(*view);
  layra::Bytes data;
  if (info.filters.empty()) {
    data.assign(stored.begin(), stored.end());
  } else {
    auto out = layra::apply_filter_pipeline(stored, info.filters, rec.filter_mask, element_size(info.dtype),
                                            &filter_registry(), expected);
    if (!out) {
      const auto& e = out.error().root();
      switch (e.kind) {
        case layra::Hdf5ErrorKind::DecompressionFailed:
          if (e.text.find("larger") != std::string::npos) {
            return std::unexpected(netcdf_error(fmt::format("decoded chunk at {} is larger than {} bytes",
                                                            hex_address(rec.address), expected)));
          }
          return std::unexpected(netcdf_error("corrupt deflate stream"));
        case layra::Hdf5ErrorKind::ChecksumMismatch:
          return std::unexpected(netcdf_error("Fletcher-32 checksum mismatch in chunk at " + hex_address(rec.address)));
        default: return std::unexpected(from_layra(out.error()));
      }
    }
    data = std::move(*out);
  }
  if (data.size() != expected) {
    return std::unexpected(netcdf_error(fmt::format("decoded chunk at {} holds {} bytes, expected {}",
                                                    hex_address(rec.address), data.size(), expected)));
  }
  return data;
}

// ---------------------------------------------------------------- copying

// Copies the part of one chunk that lies inside the destination: the chunk
// (sizes `chunk`, first element at `origin`) starts at byte `base` of `src`;
// the destination is row-major over `dims`.
void copy_region(std::span<const std::uint8_t> src, std::uint64_t base, std::span<const std::uint64_t> chunk,
                 std::span<const std::uint64_t> origin, std::span<std::uint8_t> dest,
                 std::span<const std::uint64_t> dims, std::uint64_t e) {
  const std::size_t n = dims.size();
  if (n == 0) {
    if (base + e <= src.size() && e <= dest.size()) std::memcpy(dest.data(), src.data() + base, e);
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
  const std::uint64_t run = count[n - 1] * e;
  std::vector<std::uint64_t> idx(n, 0);
  while (true) {
    std::uint64_t s = 0, t = 0;
    for (std::size_t d = 0; d < n; ++d) {
      s += idx[d] * src_stride[d];
      t += (origin[d] + idx[d]) * dst_stride[d];
    }
    s = base + s * e;
    t *= e;
    if (s <= src.size() && run <= src.size() - s && t <= dest.size() && run <= dest.size() - t) {
      std::memcpy(dest.data() + t, src.data() + s, run);
    }
    // Next row: advance every index but the last.
    std::size_t d = n - 1;
    while (d > 0) {
      --d;
      if (++idx[d] < count[d]) break;
      idx[d] = 0;
      if (d == 0) return;
    }
    if (n == 1) return;
  }
}

WrfResult<layra::Bytes> zeroed(const H5Reader& r, std::uint64_t n) {
  // Chunks missing from the index read as zeros, so a buffer may be larger
  // than the file; it may not be absurdly so.
  const std::uint64_t cap = std::max<std::uint64_t>(std::uint64_t{1} << 24, r.file->storage->len() * kMaxInflateRatio);
  if (n > cap) return std::unexpected(netcdf_error(fmt::format("dataset of {} bytes is too large to read", n)));
  try {
    layra::Bytes b;
    size_buffer(b, static_cast<std::size_t>(n));
    return b;
  } catch (const std::bad_alloc&) {
    return std::unexpected(netcdf_error(fmt::format("dataset of {} bytes cannot be allocated", n)));
  }
}

// Decodes the records in batches on the pool; `place` copies each decoded
// chunk on the calling thread, in record order, after its batch.
template <class Place>
WrfResult<void> decode_records(const H5Reader& r, const H5DatasetInfo& info, const std::vector<ChunkRec>& records,
                               std::uint64_t chunk_bytes, Place&& place) {
  par::Pool& pool = met::composite::default_pool();
  const std::size_t width = pool.width() < 2 ? 1 : kChunksInFlight;
  for (std::size_t b = 0; b < records.size(); b += width) {
    const std::size_t n = std::min(width, records.size() - b);
    std::vector<std::optional<WrfResult<layra::Bytes>>> slots(n);
    std::atomic<bool> stop{false};
    pool.for_each_index(n, [&](std::size_t i) {
      if (stop.load(std::memory_order_relaxed)) return;
      slots[i].emplace(decode_chunk(r, info, records[b + i], chunk_bytes));
      if (!*slots[i]) stop.store(true, std::memory_order_relaxed);
    });
    for (auto& s : slots) {
      if (s && !*s) return std::unexpected(s->error());
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (slots[i]) place(records[b + i], **slots[i]);
    }
  }
  return {};
}

// ---------------------------------------------------------------- whole reads

WrfResult<layra::Bytes> read_dataset_bytes(const H5Reader& r, const H5DatasetInfo& info) {
  auto ok = check_filters(info);
  if (!ok) return std::unexpected(ok.error());
  const std::uint64_t e = element_size(info.dtype);
  auto count = checked_product(info.dims, 1, "dataset size");
  if (!count) return std::unexpected(count.error());
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(*count, e, &total)) return std::unexpected(netcdf_error("dataset size overflows"));

  if (std::holds_alternative<NoStorage>(info.layout)) return layra::Bytes{};
  if (const auto* c = std::get_if<ContiguousStorage>(&info.layout)) {
    if (c->size < total) {
      return std::unexpected(netcdf_error(
          fmt::format("contiguous data of {} bytes is shorter than the dataset's {} bytes", c->size, total)));
    }
    return read_bytes_at(r, c->address, total);
  }
  const auto& c = std::get<ChunkedStorage>(info.layout);
  auto records = collect_chunks(r, c);
  if (!records) return std::unexpected(records.error());
  std::erase_if(*records, [&](const ChunkRec& rec) { return !defined(rec.address); });
  auto chunk_elems = checked_product(c.chunk_dims, 1, "chunk size");
  if (!chunk_elems) return std::unexpected(chunk_elems.error());
  std::uint64_t chunk_bytes = 0;
  if (__builtin_mul_overflow(*chunk_elems, e, &chunk_bytes)) return std::unexpected(netcdf_error("chunk size overflows"));
  auto out = zeroed(r, total);
  if (!out) return out;
  auto placed = decode_records(r, info, *records, chunk_bytes, [&](const ChunkRec& rec, const layra::Bytes& data) {
    copy_region(data, 0, c.chunk_dims, std::span(rec.offsets).first(info.dims.size()), *out, info.dims, e);
  });
  if (!placed) return std::unexpected(placed.error());
  return out;
}

// ---------------------------------------------------------------- conversion

template <class T>
T load_at(const std::uint8_t* p, bool big_endian) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if (big_endian) {
    if constexpr (sizeof(T) == 4) v = std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    else if constexpr (sizeof(T) == 8) v = std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v)));
  }
  return v;
}

std::vector<double> to_f64(std::span<const std::uint8_t> bytes, const H5Dtype& t) {
  std::vector<double> out;
  const std::uint8_t* p = bytes.data();
  switch (t.kind) {
    case DtypeKind::Float32:
      size_buffer(out, bytes.size() / 4);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(load_at<float>(p + 4 * i, t.big_endian));
      break;
    case DtypeKind::Float64:
      size_buffer(out, bytes.size() / 8);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_at<double>(p + 8 * i, t.big_endian);
      break;
    case DtypeKind::Int32:
      size_buffer(out, bytes.size() / 4);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t u = load_at<std::uint32_t>(p + 4 * i, t.big_endian);
        out[i] = t.is_signed ? static_cast<double>(static_cast<std::int32_t>(u)) : static_cast<double>(u);
      }
      break;
    case DtypeKind::Byte:
      out.resize(bytes.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = t.is_signed ? static_cast<double>(static_cast<std::int8_t>(p[i])) : static_cast<double>(p[i]);
      }
      break;
    case DtypeKind::FixedString:
      out.resize(bytes.size());
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(p[i]);
      break;
  }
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
  auto info = read_info_from_header(r, at->second);
  if (!info) return info;
  std::lock_guard lock(r.dataset_mutex);
  r.dataset_cache.insert_or_assign(key, *info);
  return info;
}

WrfResult<std::vector<std::uint64_t>> h5_var_shape(const H5Reader& r, std::string_view name) {
  auto info = h5_read_dataset_info(r, name);
  if (!info) return std::unexpected(info.error());
  return std::move(info->dims);
}

WrfResult<std::vector<std::uint8_t>> h5_read_raw_bytes(const H5Reader& r, std::string_view name) {
  auto info = h5_read_dataset_info(r, name);
  if (!info) return std::unexpected(info.error());
  return read_dataset_bytes(r, *info);
}

WrfResult<std::vector<double>> h5_read_var(const H5Reader& r, std::string_view name, std::uint64_t t) {
  auto info_r = h5_read_dataset_info(r, name);
  if (!info_r) return std::unexpected(info_r.error());
  const H5DatasetInfo& info = *info_r;
  if (info.dims.size() <= 1) {
    auto bytes = read_dataset_bytes(r, info);
    if (!bytes) return std::unexpected(bytes.error());
    return to_f64(*bytes, info.dtype);
  }
  if (t >= info.dims[0]) {
    return wrf_error(WrfErrorKind::NetCdf,
                     "time_index " + std::to_string(t) + " out of range for shape " + shape_text(info.dims));
  }
  auto ok = check_filters(info);
  if (!ok) return std::unexpected(ok.error());
  const std::uint64_t e = element_size(info.dtype);
  const std::span<const std::uint64_t> inner = std::span(info.dims).subspan(1);
  auto slab_elems = checked_product(inner, 1, "slab size");
  if (!slab_elems) return std::unexpected(slab_elems.error());
  std::uint64_t slab = 0;
  if (__builtin_mul_overflow(*slab_elems, e, &slab)) return std::unexpected(netcdf_error("slab size overflows"));

  if (std::holds_alternative<NoStorage>(info.layout)) return std::vector<double>{};
  if (const auto* c = std::get_if<ContiguousStorage>(&info.layout)) {
    std::uint64_t end = 0, start = 0;
    if (__builtin_mul_overflow(t, slab, &start) || __builtin_add_overflow(start, slab, &end) || end > c->size) {
      return std::unexpected(netcdf_error(fmt::format(
          "contiguous data of {} bytes does not hold time index {} of {} bytes", c->size, t, slab)));
    }
    std::uint64_t at = 0;
    if (__builtin_add_overflow(c->address, start, &at)) return std::unexpected(netcdf_error("data address overflows"));
    auto view = r.file->storage->read_range(at, slab);
    if (!view) return std::unexpected(from_layra(view.error()));
    return to_f64(layra::storage_bytes(*view), info.dtype);
  }

  const auto& c = std::get<ChunkedStorage>(info.layout);
  auto records = collect_chunks(r, c);
  if (!records) return std::unexpected(records.error());
  const std::uint64_t c0 = c.chunk_dims[0];
  std::erase_if(*records, [&](const ChunkRec& rec) {
    return !defined(rec.address) || rec.offsets.empty() || rec.offsets[0] > t || t - rec.offsets[0] >= c0;
  });
  auto chunk_elems = checked_product(c.chunk_dims, 1, "chunk size");
  if (!chunk_elems) return std::unexpected(chunk_elems.error());
  std::uint64_t chunk_bytes = 0;
  if (__builtin_mul_overflow(*chunk_elems, e, &chunk_bytes)) return std::unexpected(netcdf_error("chunk size overflows"));
  const std::uint64_t plane_bytes = chunk_bytes / c0;
  auto out = zeroed(r, slab);
  if (!out) return std::unexpected(out.error());
  const std::span<const std::uint64_t> chunk_inner = std::span(c.chunk_dims).subspan(1);
  auto placed = decode_records(r, info, *records, chunk_bytes, [&](const ChunkRec& rec, const layra::Bytes& data) {
    const std::uint64_t lt = t - rec.offsets[0];
    copy_region(data, lt * plane_bytes, chunk_inner, std::span(rec.offsets).subspan(1, inner.size()), *out, inner, e);
  });
  if (!placed) return std::unexpected(placed.error());
  return to_f64(*out, info.dtype);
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

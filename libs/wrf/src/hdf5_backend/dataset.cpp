// Dataset reads: the per-file dataset-information cache, the chunk index,
// the filters, and whole-dataset and one-time-slab reads converted to f64.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>

#include <sys/mman.h>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "codec/codec.hpp"
#include "layra/attribute.hpp"
#include "layra/internal/format.hpp"
#include "morvent/met/composite.hpp"
#include "par/pool.hpp"
#include "reader.hpp"

namespace morvent::h5 {
namespace {

constexpr int kMaxChunkTreeDepth = 64;
// Deflate cannot expand its input by more than about 1032 times.
constexpr std::uint64_t kMaxInflateRatio = 1100;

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

// The product of `values` times `factor`, or "<what> overflows".
WrfResult<std::uint64_t> checked_size(std::span<const std::uint64_t> values, std::uint64_t factor,
                                      std::string_view what) {
  auto p = base::checked_product(values);
  if (p) p = base::checked_mul(*p, factor);
  if (!p) return std::unexpected(netcdf_error(std::string(what) + " overflows"));
  return *p;
}

// ---------------------------------------------------------------- dataset information

WrfResult<H5Layout> layout_from(const layra::DataLayout& dl) {
  if (const auto* c = std::get_if<layra::ContiguousLayout>(&dl)) {
    if (!is_defined_address(c->address) || c->size == 0) return H5Layout{NoStorage{}};
    return H5Layout{ContiguousStorage{c->address, c->size}};
  }
  if (const auto* c = std::get_if<layra::ChunkedLayout>(&dl)) {
    if (!is_defined_address(c->address)) return H5Layout{NoStorage{}};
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
    return std::unexpected(
        netcdf_error("Expected TREE at " + hex_address(c.index_address) + ", got " + byte_list(got)));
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

// Grows a scratch buffer to at least n bytes; its contents are not kept.
WrfResult<void> ensure_size(layra::Bytes& b, std::uint64_t n) {
  if (b.size() >= n) return {};
  try {
    layra::Bytes fresh;
    size_buffer(fresh, static_cast<std::size_t>(n));
    b.swap(fresh);
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(netcdf_error(fmt::format("chunk of {} bytes cannot be allocated", n)));
  }
}

// Element i's byte k sits at k * n + i of the shuffled bytes.
template <std::size_t Size>
void unshuffle_fixed(const std::uint8_t* in, std::size_t n, std::uint8_t* dst) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < Size; ++k) dst[i * Size + k] = in[k * n + i];
  }
}

void unshuffle(std::span<const std::uint8_t> in, std::uint64_t size, std::uint8_t* dst) {
  const std::size_t n = in.size() / size;
  if (size == 4) {
    unshuffle_fixed<4>(in.data(), n, dst);
  } else if (size == 8) {
    unshuffle_fixed<8>(in.data(), n, dst);
  } else {
    for (std::size_t k = 0; k < size; ++k) {
      const std::uint8_t* src = in.data() + k * n;
      for (std::size_t i = 0; i < n; ++i) dst[i * size + k] = src[i];
    }
  }
  std::memcpy(dst + n * size, in.data() + n * size, in.size() - n * size);
}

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

WrfError filter_error(const layra::Hdf5Error& outer, const ChunkRec& rec, std::uint64_t expected) {
  const auto& e = outer.root();
  switch (e.kind) {
    case layra::Hdf5ErrorKind::DecompressionFailed:
      if (e.text.find("larger") != std::string::npos) {
        return netcdf_error(
            fmt::format("decoded chunk at {} is larger than {} bytes", hex_address(rec.address), expected));
      }
      return netcdf_error("corrupt deflate stream");
    case layra::Hdf5ErrorKind::ChecksumMismatch:
      return netcdf_error("Fletcher-32 checksum mismatch in chunk at " + hex_address(rec.address));
    default:
      return from_layra(outer);
  }
}

WrfError size_error(const ChunkRec& rec, std::uint64_t got, std::uint64_t expected) {
  return netcdf_error(
      fmt::format("decoded chunk at {} holds {} bytes, expected {}", hex_address(rec.address), got, expected));
}

// A decoded chunk: exactly the chunk's bytes, or, when `shuffled` is not 0,
// those bytes still shuffled with that element size.
struct Decoded {
  std::span<const std::uint8_t> bytes;
  std::uint64_t shuffled = 0;
};

// The chunk's bytes after the filters, held by `view` or by `s` until they
// are reused. With `may_stay_shuffled` a final shuffle of the element size
// is left for the caller to undo while it copies.
WrfResult<Decoded> decode_chunk(const H5Reader& r, const H5DatasetInfo& info, const ChunkRec& rec,
                                std::uint64_t expected, layra::StorageBytes& view, DecodeScratch& s,
                                bool may_stay_shuffled) {
  const std::size_t nf = info.filters.size();
  auto active = [&](std::size_t i) { return ((rec.filter_mask >> (i % 32)) & 1U) == 0; };
  bool inflates = false;
  // The usual pipelines (shuffle, then deflate, then Fletcher-32, each
  // optional) are undone here into reused buffers; any other order goes
  // through the general pipeline.
  int shuffle = -1, deflate = -1, fletcher = -1, last = 0;
  bool usual = true;
  for (std::size_t i = 0; i < nf; ++i) {
    if (!active(i)) continue;
    const int id = info.filters[i].id;
    const int rank = id == 2 ? 1 : id == 1 ? 2 : 3;
    if (rank <= last) usual = false;
    last = rank;
    (id == 2 ? shuffle : id == 1 ? deflate : fletcher) = static_cast<int>(i);
    if (id == 1) inflates = true;
  }
  const std::uint64_t reach = inflates ? std::uint64_t{rec.stored_size} * kMaxInflateRatio + 65536 : rec.stored_size;
  if (expected > reach) {
    if (inflates) return std::unexpected(netcdf_error("corrupt deflate stream"));
    return std::unexpected(size_error(rec, rec.stored_size, expected));
  }
  auto v = r.file->storage->read_range(rec.address, rec.stored_size);
  if (!v) return std::unexpected(from_layra(v.error()));
  view = std::move(*v);
  std::span<const std::uint8_t> cur = layra::storage_bytes(view);
  const std::uint64_t e = element_size(info.dtype);

  if (!usual) {
    auto out = layra::apply_filter_pipeline(cur, info.filters, rec.filter_mask, e, &filter_registry(), expected);
    if (!out) return std::unexpected(filter_error(out.error(), rec, expected));
    s.general = std::move(*out);
    cur = s.general;
  } else {
    if (fletcher >= 0) {
      auto out = layra::verify_fletcher32(cur);
      if (!out) return std::unexpected(filter_error(out.error(), rec, expected));
      s.general = std::move(*out);
      cur = s.general;
    }
    if (deflate >= 0) {
      auto ok = ensure_size(s.inflated, expected);
      if (!ok) return std::unexpected(ok.error());
      const auto out = std::span<std::uint8_t>(s.inflated).first(static_cast<std::size_t>(expected));
      auto z = codec::zlib_inflate_exact(std::as_bytes(cur), std::as_writable_bytes(out));
      if (!z) {
        // Not exactly the chunk: the general decoder tells what went wrong.
        layra::FilterContext ctx;
        ctx.element_size = e;
        ctx.output_limit = expected + std::min<std::uint64_t>(expected, 1 << 20) + 4096;
        ctx.exact_output = expected;
        auto again = layra::deflate_filter_decode(cur, ctx);
        if (!again) return std::unexpected(filter_error(again.error(), rec, expected));
        return std::unexpected(size_error(rec, again->size(), expected));
      }
      cur = out;
    }
    if (shuffle >= 0) {
      const auto& f = info.filters[static_cast<std::size_t>(shuffle)];
      const std::uint64_t size = f.client_data.empty() ? e : f.client_data.front();
      if (size > 1 && cur.size() >= size && may_stay_shuffled && size == e && cur.size() == expected) {
        return Decoded{cur, size};
      }
      if (size > 1 && cur.size() >= size) {
        auto ok = ensure_size(s.unshuffled, cur.size());
        if (!ok) return std::unexpected(ok.error());
        unshuffle(cur, size, s.unshuffled.data());
        cur = std::span<const std::uint8_t>(s.unshuffled).first(cur.size());
      }
    }
  }
  if (cur.size() != expected) return std::unexpected(size_error(rec, cur.size(), expected));
  return Decoded{cur, 0};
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

template <class T>
T load_at(const std::uint8_t* p, bool big_endian) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if (big_endian) {
    if constexpr (sizeof(T) == 4)
      v = std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    else if constexpr (sizeof(T) == 8)
      v = std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v)));
  }
  return v;
}

// n values of the element type at p, as doubles. A string element gives one
// value per byte.
void convert(const std::uint8_t* p, std::size_t n, const H5Dtype& t, double* out) {
  switch (t.kind) {
    case DtypeKind::Float32:
      if (!t.big_endian) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(load_at<float>(p + 4 * i, false));
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(load_at<float>(p + 4 * i, true));
      }
      break;
    case DtypeKind::Float64:
      for (std::size_t i = 0; i < n; ++i) out[i] = load_at<double>(p + 8 * i, t.big_endian);
      break;
    case DtypeKind::Int32:
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t u = load_at<std::uint32_t>(p + 4 * i, t.big_endian);
        out[i] = t.is_signed ? static_cast<double>(static_cast<std::int32_t>(u)) : static_cast<double>(u);
      }
      break;
    case DtypeKind::Byte:
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = t.is_signed ? static_cast<double>(static_cast<std::int8_t>(p[i])) : static_cast<double>(p[i]);
      }
      break;
    case DtypeKind::FixedString:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(p[i]);
      break;
  }
}

// `count` values from element `first` of a chunk of `n` elements whose bytes
// are still shuffled (byte k of element i at k * n + i), as doubles. Only
// 4- and 8-byte numeric types are left shuffled.
void convert_shuffled(const std::uint8_t* p, std::size_t n, std::size_t first, std::size_t count, const H5Dtype& t,
                      double* out) {
  if (element_size(t) == 4) {
    const std::uint8_t *b0 = p + first, *b1 = b0 + n, *b2 = b1 + n, *b3 = b2 + n;
    for (std::size_t j = 0; j < count; ++j) {
      std::uint32_t u = std::uint32_t{b0[j]} | (std::uint32_t{b1[j]} << 8) | (std::uint32_t{b2[j]} << 16) |
                        (std::uint32_t{b3[j]} << 24);
      if (t.big_endian) u = __builtin_bswap32(u);
      if (t.kind == DtypeKind::Float32)
        out[j] = static_cast<double>(std::bit_cast<float>(u));
      else
        out[j] = t.is_signed ? static_cast<double>(static_cast<std::int32_t>(u)) : static_cast<double>(u);
    }
    return;
  }
  for (std::size_t j = 0; j < count; ++j) {
    std::uint64_t u = 0;
    for (std::size_t k = 0; k < 8; ++k) u |= std::uint64_t{p[k * n + first + j]} << (8 * k);
    if (t.big_endian) u = __builtin_bswap64(u);
    out[j] = std::bit_cast<double>(u);
  }
}

// Values per element: the string width for strings, else 1.
std::uint64_t values_per_element(const H5Dtype& t) { return t.kind == DtypeKind::FixedString ? t.width : 1; }

std::vector<double> to_f64(std::span<const std::uint8_t> bytes, const H5Dtype& t) {
  // Trailing bytes that do not fill a whole value are dropped.
  const std::size_t unit = t.kind == DtypeKind::FixedString ? 1 : static_cast<std::size_t>(element_size(t));
  const std::size_t n = bytes.size() / unit;
  std::vector<double> out;
  size_buffer(out, n);
  convert(bytes.data(), n, t, out.data());
  return out;
}

template <class T>
WrfResult<std::vector<T>> zeroed(const H5Reader& r, std::uint64_t n) {
  // Chunks missing from the index read as zeros, so a buffer may be larger
  // than the file; it may not be absurdly so.
  const std::uint64_t cap = std::max<std::uint64_t>(std::uint64_t{1} << 24, r.file->storage->len() * kMaxInflateRatio);
  if (n > cap / sizeof(T)) {
    return std::unexpected(netcdf_error(fmt::format("dataset of {} bytes is too large to read", n * sizeof(T))));
  }
  try {
    std::vector<T> b;
    size_buffer(b, static_cast<std::size_t>(n));
    return b;
  } catch (const std::bad_alloc&) {
    return std::unexpected(netcdf_error(fmt::format("dataset of {} bytes cannot be allocated", n * sizeof(T))));
  }
}

std::unique_ptr<DecodeScratch> take_scratch(const H5Reader& r) {
  std::lock_guard lock(r.scratch_mutex);
  if (r.scratch_pool.empty()) return std::make_unique<DecodeScratch>();
  auto s = std::move(r.scratch_pool.back());
  r.scratch_pool.pop_back();
  return s;
}

// Keeps at most one scratch per worker of the pool for later reads.
void give_scratch(const H5Reader& r, std::unique_ptr<DecodeScratch> s, std::size_t keep) {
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
    if (!is_defined_address(rec.address)) continue;
    for (std::size_t d = 0; d < c.chunk_dims.size(); ++d) {
      if (rec.offsets[d] % c.chunk_dims[d] != 0) {
        return std::unexpected(netcdf_error("chunk at " + hex_address(rec.address) + " lies off the chunk grid"));
      }
    }
    std::vector<std::uint64_t> key(rec.offsets.begin(),
                                   rec.offsets.begin() + static_cast<std::ptrdiff_t>(c.chunk_dims.size()));
    auto [it, fresh] = seen.emplace(std::move(key), out.size());
    if (fresh)
      out.push_back(std::move(rec));
    else
      out[it->second] = std::move(rec);
  }
  return out;
}

// Decodes the records on the pool, every chunk its own task; each task
// places its chunk with `place(record, bytes)`. Memory in flight is one
// chunk and one scratch per busy worker. A failure stops the chunks after
// it; the one reported is the first in record order, as a serial read
// would report it.
template <class Place>
WrfResult<void> decode_records(const H5Reader& r, const H5DatasetInfo& info, const std::vector<ChunkRec>& records,
                               std::uint64_t chunk_bytes, bool may_stay_shuffled, Place&& place) {
  par::Pool& pool = met::composite::default_pool();
  const std::size_t n = records.size();
  std::vector<std::optional<WrfError>> errors(n);
  std::atomic<std::size_t> first_failure{n};
  auto one = [&](std::size_t i) {
    if (i > first_failure.load(std::memory_order_relaxed)) return;
    auto scratch = take_scratch(r);
    layra::StorageBytes view;
    auto bytes = decode_chunk(r, info, records[i], chunk_bytes, view, *scratch, may_stay_shuffled);
    if (bytes) {
      place(records[i], *bytes);
    } else {
      errors[i] = bytes.error();
      std::size_t seen = first_failure.load(std::memory_order_relaxed);
      while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
    give_scratch(r, std::move(scratch), pool.width());
  };
  if (pool.width() < 2 || n < 2) {
    for (std::size_t i = 0; i < n; ++i) one(i);
  } else {
    pool.for_each_index(n, one);
  }
  const std::size_t f = first_failure.load();
  if (f < n) return std::unexpected(std::move(*errors[f]));
  return {};
}

// ---------------------------------------------------------------- whole reads

WrfResult<layra::Bytes> read_dataset_bytes(const H5Reader& r, const H5DatasetInfo& info) {
  auto ok = check_filters(info);
  if (!ok) return std::unexpected(ok.error());
  const std::uint64_t e = element_size(info.dtype);
  auto total_bytes = checked_size(info.dims, e, "dataset size");
  if (!total_bytes) return std::unexpected(total_bytes.error());
  const std::uint64_t total = *total_bytes;

  if (std::holds_alternative<NoStorage>(info.layout)) return layra::Bytes{};
  if (const auto* c = std::get_if<ContiguousStorage>(&info.layout)) {
    if (c->size < total) {
      return std::unexpected(netcdf_error(
          fmt::format("contiguous data of {} bytes is shorter than the dataset's {} bytes", c->size, total)));
    }
    return read_bytes_at(r, c->address, total);
  }
  const auto& c = std::get<ChunkedStorage>(info.layout);
  auto all = collect_chunks(r, c);
  if (!all) return std::unexpected(all.error());
  auto records = distinct_chunks(std::move(*all), c);
  if (!records) return std::unexpected(records.error());
  auto chunk_size = checked_size(c.chunk_dims, e, "chunk size");
  if (!chunk_size) return std::unexpected(chunk_size.error());
  const std::uint64_t chunk_bytes = *chunk_size;
  auto out = zeroed<std::uint8_t>(r, total);
  if (!out) return out;
  auto placed = decode_records(r, info, *records, chunk_bytes, false, [&](const ChunkRec& rec, const Decoded& decoded) {
    const auto data = decoded.bytes;
    for_each_run(c.chunk_dims, std::span(rec.offsets).first(info.dims.size()), info.dims,
                 [&](std::uint64_t src, std::uint64_t dst, std::uint64_t n) {
                   if ((src + n) * e <= data.size() && (dst + n) * e <= out->size()) {
                     std::memcpy(out->data() + dst * e, data.data() + src * e, n * e);
                   }
                 });
  });
  if (!placed) return std::unexpected(placed.error());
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
  auto slab_elems = checked_size(inner, 1, "slab size");
  if (!slab_elems) return std::unexpected(slab_elems.error());
  auto slab_bytes = checked_size(inner, e, "slab size");
  if (!slab_bytes) return std::unexpected(slab_bytes.error());
  const std::uint64_t slab = *slab_bytes;

  if (std::holds_alternative<NoStorage>(info.layout)) return std::vector<double>{};
  if (const auto* c = std::get_if<ContiguousStorage>(&info.layout)) {
    const auto start = base::checked_mul(t, slab);
    if (!start || !base::range_within(*start, slab, c->size)) {
      return std::unexpected(netcdf_error(
          fmt::format("contiguous data of {} bytes does not hold time index {} of {} bytes", c->size, t, slab)));
    }
    const auto at = base::checked_add(c->address, *start);
    if (!at) return std::unexpected(netcdf_error("data address overflows"));
    auto view = r.file->storage->read_range(*at, slab);
    if (!view) return std::unexpected(from_layra(view.error()));
    return to_f64(layra::storage_bytes(*view), info.dtype);
  }

  const auto& c = std::get<ChunkedStorage>(info.layout);
  auto all = collect_chunks(r, c);
  if (!all) return std::unexpected(all.error());
  const std::uint64_t c0 = c.chunk_dims[0];
  std::erase_if(*all, [&](const ChunkRec& rec) { return rec.offsets[0] > t || t - rec.offsets[0] >= c0; });
  auto records = distinct_chunks(std::move(*all), c);
  if (!records) return std::unexpected(records.error());
  auto chunk_elems = checked_size(c.chunk_dims, 1, "chunk size");
  if (!chunk_elems) return std::unexpected(chunk_elems.error());
  auto chunk_size = checked_size(c.chunk_dims, e, "chunk size");
  if (!chunk_size) return std::unexpected(chunk_size.error());
  const std::uint64_t chunk_bytes = *chunk_size;
  const std::uint64_t plane = *chunk_elems / c0;  // elements of one time in a chunk
  const std::uint64_t per = values_per_element(info.dtype);
  auto out = zeroed<double>(r, *slab_elems * per);
  if (!out) return std::unexpected(out.error());
  const std::span<const std::uint64_t> chunk_inner = std::span(c.chunk_dims).subspan(1);
  const bool numeric = info.dtype.kind != DtypeKind::FixedString && (e == 4 || e == 8);
  auto placed =
      decode_records(r, info, *records, chunk_bytes, numeric, [&](const ChunkRec& rec, const Decoded& decoded) {
        const auto data = decoded.bytes;
        const std::uint64_t base = (t - rec.offsets[0]) * plane;
        for_each_run(
            chunk_inner, std::span(rec.offsets).subspan(1, inner.size()), inner,
            [&](std::uint64_t src, std::uint64_t dst, std::uint64_t n) {
              src += base;
              if ((src + n) * e > data.size() || (dst + n) * per > out->size()) return;
              if (decoded.shuffled) {
                convert_shuffled(data.data(), static_cast<std::size_t>(*chunk_elems), static_cast<std::size_t>(src),
                                 static_cast<std::size_t>(n), info.dtype, out->data() + dst);
              } else {
                convert(data.data() + src * e, static_cast<std::size_t>(n * per), info.dtype, out->data() + dst * per);
              }
            });
      });
  if (!placed) return std::unexpected(placed.error());
  return std::move(*out);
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

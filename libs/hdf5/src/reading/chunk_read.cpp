// Chunk reads for sibling readers that place chunks themselves: a checked
// walk of a version-1 B-tree and a chunk decode into reused buffers.
#include "layra/internal/chunk_read.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <set>

#include <sys/mman.h>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "codec/codec.hpp"

namespace layra {
namespace {

constexpr int kMaxWalkDepth = 64;
// Scratch buffers of at least this many bytes are populated in one request.
constexpr std::uint64_t kPopulateFrom = std::uint64_t{256} << 10;

struct ChunkTreeWalk {
  const StorageBackend& storage;
  std::uint8_t o;
  std::uint8_t l;
  std::optional<std::uint64_t> rank;
  const std::vector<std::uint64_t>& chunk_dims;
  const std::optional<ChunkRange>& range;
  const BTreeV1NodeCheck& check;
  std::set<std::uint64_t> visited;
  std::vector<BTreeV1Entry> out;

  Status node(std::uint64_t address, int depth) {
    if (is_undefined_address(address, o)) return {};
    if (depth > kMaxWalkDepth) return std::unexpected(invalid_data("v1 B-tree is deeper than 64 levels"));
    if (!visited.insert(address).second) {
      return std::unexpected(invalid_data(fmt::format("v1 B-tree node at address {} is reached twice", address)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto head_view, storage.read_range(address, 8));
    const auto head = storage_bytes(head_view);
    if (check) TESSOR_TRY(check(address, head));
    const std::uint64_t entries = std::uint64_t{head[6]} | (std::uint64_t{head[7]} << 8);
    // A group key is one length; a chunk key a size and a mask (8 bytes)
    // and rank + 1 offsets. With at most 65535 entries, keys of at most 528
    // bytes and offsets of at most 8, the node size cannot overflow; a node
    // type the keys cannot be read for is refused by the node reader.
    const std::uint64_t key = head[4] == 1 && rank ? 8 * (*rank + 2) : std::uint64_t{l};
    const std::uint64_t whole = 8 + 2 * std::uint64_t{o} + entries * (key + o) + key;
    TESSOR_ASSIGN_OR_RETURN(auto view, storage.read_range(address, whole));
    TESSOR_ASSIGN_OR_RETURN(auto n, read_btree_v1_node(storage_bytes(view), o, l, rank));
    if (n.level == 0) {
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        if (!btree_v1_key_in_range(n.keys[i], chunk_dims, range)) continue;
        out.push_back(BTreeV1Entry{n.keys[i], n.children[i]});
      }
      return {};
    }
    for (auto child : n.children) TESSOR_TRY(node(child, depth + 1));
    return {};
  }
};

// Asks for the pages of [p, p + n) to be mapped in with one request (on huge
// pages where they fit), rather than faulting them one by one as they are
// first written. A refused request changes nothing.
void populate_for_write(std::uint8_t* p, std::size_t n) {
  constexpr std::uintptr_t kSmall = 4096;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t lo = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t hi = (at + n) & ~(kHuge - 1);
  if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  const std::uintptr_t from = at & ~(kSmall - 1);
  const std::uintptr_t to = (at + n + kSmall - 1) & ~(kSmall - 1);
  (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// Grows a buffer to at least n bytes; its contents are not kept. A buffer
// that grows takes half as much again as it had, when that can be had, so
// that chunks of slowly growing sizes (stored bytes differ from chunk to
// chunk) make few fresh buffers, each of which is populated and zero-filled.
Status ensure_size(Bytes& b, std::uint64_t n) {
  if (b.size() >= n) return {};
  const std::uint64_t roomy = std::max<std::uint64_t>(n, b.size() + b.size() / 2);
  for (const std::uint64_t size : {roomy, n}) {
    try {
      Bytes fresh;
      fresh.reserve(static_cast<std::size_t>(size));
      // Large buffers are populated before they are zero-filled.
      if (size >= kPopulateFrom) populate_for_write(fresh.data(), static_cast<std::size_t>(size));
      fresh.resize(static_cast<std::size_t>(size));
      b.swap(fresh);
      return {};
    } catch (const std::bad_alloc&) {
    }
  }
  return std::unexpected(invalid_data("decoded chunk cannot be allocated"));
}

template <std::size_t Size>
void unshuffle_fixed(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < Size; ++k) out[i * Size + k] = in[k * n + i];
  }
}

Hdf5Error size_mismatch(std::uint64_t got, std::uint64_t expected) {
  Hdf5Error e = text_error(Hdf5ErrorKind::FilterPipelineFailed, std::string(kDecodedSizeMismatch));
  e.available = got;
  e.needed = expected;
  return e;
}

}  // namespace

Result<std::vector<BTreeV1Entry>> walk_btree_v1_checked(const StorageBackend& storage, std::uint64_t root,
                                                        std::uint8_t o, std::uint8_t l,
                                                        std::optional<std::uint64_t> rank,
                                                        const std::vector<std::uint64_t>& chunk_dims,
                                                        const std::optional<ChunkRange>& range,
                                                        const BTreeV1NodeCheck& check) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfOffsets, o));
  if (rank && *rank > 64) return std::unexpected(invalid_data("chunk B-tree rank exceeds 64 dimensions"));
  ChunkTreeWalk w{storage, o, l, rank, chunk_dims, range, check, {}, {}};
  TESSOR_TRY(w.node(root, 0));
  return std::move(w.out);
}

Result<std::span<const std::uint8_t>> read_stored_at(int fd, std::uint64_t offset, std::uint64_t length, Bytes& into) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end)) return std::unexpected(offset_out_of_bounds(offset));
  if (length > std::numeric_limits<std::size_t>::max()) return std::unexpected(offset_out_of_bounds(offset));
  TESSOR_TRY(ensure_size(into, length));
  const auto out = std::span<std::uint8_t>(into).first(static_cast<std::size_t>(length));
  auto n = base::fs::read_at(fd, offset, std::as_writable_bytes(out));
  if (!n) return std::unexpected(io_error(n.error().text, n.error().code));
  if (*n != length) return std::unexpected(unexpected_eof(offset, length, *n));
  return std::span<const std::uint8_t>(out);
}

void unshuffle_into(std::span<const std::uint8_t> in, std::uint64_t size, std::uint8_t* out) {
  if (size <= 1 || in.size() < size) {
    if (!in.empty()) std::memcpy(out, in.data(), in.size());
    return;
  }
  const std::size_t n = in.size() / size;
  if (size == 4) {
    unshuffle_fixed<4>(in.data(), n, out);
  } else if (size == 8) {
    unshuffle_fixed<8>(in.data(), n, out);
  } else {
    for (std::size_t k = 0; k < size; ++k) {
      const std::uint8_t* src = in.data() + k * n;
      for (std::size_t i = 0; i < n; ++i) out[i * size + k] = src[i];
    }
  }
  const std::size_t rest = in.size() - n * size;
  if (rest) std::memcpy(out + n * size, in.data() + n * size, rest);
}

Result<DecodedChunk> decode_chunk_reusing(std::span<const std::uint8_t> stored,
                                          const std::vector<FilterDescription>& filters, std::uint32_t filter_mask,
                                          std::uint64_t element_size, const FilterRegistry* registry,
                                          std::uint64_t expected_size, ChunkDecodeScratch& scratch,
                                          bool leave_shuffled) {
  auto active = [&](std::size_t i) { return ((filter_mask >> (i % 32)) & 1U) == 0; };
  // Positions of the active shuffle, deflate and Fletcher-32 filters when
  // they come in that order and nothing else is active.
  int shuffle = -1, deflate = -1, fletcher = -1, last = 0;
  bool usual = true;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (!active(i)) continue;
    const std::uint16_t id = filters[i].id;
    const int rank = id == 2 ? 1 : id == 1 ? 2 : id == 3 ? 3 : 4;
    if (rank <= last || rank == 4) usual = false;
    last = rank;
    if (id == 2) shuffle = static_cast<int>(i);
    if (id == 1) deflate = static_cast<int>(i);
    if (id == 3) fletcher = static_cast<int>(i);
  }
  std::span<const std::uint8_t> cur = stored;
  if (!usual) {
    TESSOR_ASSIGN_OR_RETURN(scratch.general,
                            apply_filter_pipeline(cur, filters, filter_mask, element_size, registry, expected_size));
    cur = scratch.general;
  } else {
    if (fletcher >= 0) {
      TESSOR_ASSIGN_OR_RETURN(scratch.general, verify_fletcher32(cur));
      cur = scratch.general;
    }
    if (deflate >= 0) {
      TESSOR_TRY(ensure_size(scratch.inflated, expected_size));
      const auto out = std::span<std::uint8_t>(scratch.inflated).first(static_cast<std::size_t>(expected_size));
      if (!codec::zlib_inflate_exact(std::as_bytes(cur), std::as_writable_bytes(out))) {
        // Not exactly the chunk: the general decoder tells what went wrong.
        FilterContext ctx;
        ctx.element_size = element_size;
        ctx.output_limit = expected_size + std::min<std::uint64_t>(expected_size, 1 << 20) + 4096;
        ctx.exact_output = expected_size;
        TESSOR_ASSIGN_OR_RETURN(auto again, deflate_filter_decode(cur, ctx));
        return std::unexpected(size_mismatch(again.size(), expected_size));
      }
      cur = out;
    }
    if (shuffle >= 0) {
      const auto& f = filters[static_cast<std::size_t>(shuffle)];
      const std::uint64_t size = f.client_data.empty() ? element_size : f.client_data.front();
      if (size > 1 && cur.size() >= size) {
        if (leave_shuffled && size == element_size && cur.size() == expected_size) return DecodedChunk{cur, size};
        TESSOR_TRY(ensure_size(scratch.unshuffled, cur.size()));
        unshuffle_into(cur, size, scratch.unshuffled.data());
        cur = std::span<const std::uint8_t>(scratch.unshuffled).first(cur.size());
      }
    }
  }
  if (cur.size() != expected_size) return std::unexpected(size_mismatch(cur.size(), expected_size));
  return DecodedChunk{cur, 0};
}

}  // namespace layra

// Version-1 B-trees: group trees (node type 0) and chunk trees (type 1).
#include <set>

#include <fmt/format.h>

#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

namespace {

// Bounds the recursion of the walk: the visited set stops loops, but not a long chain of distinct
// nodes, which could exhaust the stack.
constexpr int kMaxTreeDepth = 64;

// Bytes one key takes in a node. A chunk key holds two 4-byte fields and rank + 1 offsets of 8
// bytes, so rank 2 gives 8 + 8 * 3 = 32. The cap on rank keeps a key to 528 bytes, so the node
// length computed from it cannot overflow.
Result<std::uint64_t> key_size(std::uint8_t type, std::uint8_t l, std::optional<std::uint64_t> rank) {
  if (type == 0) return std::uint64_t{l};
  if (type == 1) {
    if (!rank) return std::unexpected(invalid_data("ndims required for raw data chunk B-tree keys"));
    if (*rank > 64) return std::unexpected(invalid_data("chunk B-tree rank exceeds 64 dimensions"));
    return 8 + 8 * (*rank + 1);
  }
  return std::unexpected(invalid_data(fmt::format("unknown v1 B-tree node type: {}", unsigned{type})));
}

// State shared by the whole recursion. The reference members borrow the caller's arguments, so a
// Walk must not outlive the call that builds it.
struct Walk {
  const StorageBackend& storage;
  std::uint8_t o;
  std::uint8_t l;
  std::optional<std::uint64_t> rank;
  const std::vector<std::uint64_t>& chunk_dims;
  const std::optional<ChunkRange>& range;
  std::set<std::uint64_t> visited;
  std::vector<BTreeV1Entry> out;
};

// One node and its subtree, appended to the walk's list.
Status walk_btree_v1_node(Walk& w, std::uint64_t address, int depth) {
  // An undefined root gives an empty list rather than an error, and an undefined child is skipped.
  if (is_undefined_address(address, w.o)) return {};
  if (depth > kMaxTreeDepth) return std::unexpected(invalid_data("v1 B-tree is deeper than 64 levels"));
  // The set covers the whole tree, not just the current path, so a node shared by two parents is
  // refused as well as a loop.
  if (!w.visited.insert(address).second) {
    return std::unexpected(invalid_data(fmt::format("v1 B-tree node at address {} is reached twice", address)));
  }
  // The node's full length depends on its type and entry count, so this fixed part is read first.
  TESSOR_ASSIGN_OR_RETURN(auto head_view, w.storage.read_range(address, 8 + 2 * std::uint64_t{w.o}));
  ByteReader hr(storage_bytes(head_view));
  TESSOR_ASSIGN_OR_RETURN(auto sig, hr.read_bytes(4));
  if (!(sig[0] == 'T' && sig[1] == 'R' && sig[2] == 'E' && sig[3] == 'E')) {
    return std::unexpected(simple_error(Hdf5ErrorKind::InvalidBTreeSignature));
  }
  TESSOR_ASSIGN_OR_RETURN(auto type, hr.read_u8());
  TESSOR_TRY(hr.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto entries, hr.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto k, key_size(type, w.l, w.rank));
  // Keys bracket the children, hence one more key than entries. With 8-byte offsets, a rank 2
  // chunk node of 3 entries takes 24 + 3 * 8 + 4 * 32 = 176 bytes.
  const std::uint64_t whole = 8 + 2 * std::uint64_t{w.o} + entries * std::uint64_t{w.o} + (entries + 1ULL) * k;
  TESSOR_ASSIGN_OR_RETURN(auto view, w.storage.read_range(address, whole));
  TESSOR_ASSIGN_OR_RETURN(auto n, read_btree_v1_node(storage_bytes(view), w.o, w.l, w.rank));
  if (n.level == 0) {
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      // Only chunk keys in leaves are filtered; group entries are all kept, and inner nodes are
      // descended whatever the range.
      if (n.keys[i].is_chunk && !btree_v1_key_in_range(n.keys[i], w.chunk_dims, w.range)) continue;
      w.out.push_back(BTreeV1Entry{n.keys[i], n.children[i]});
    }
    return {};
  }
  for (auto child : n.children) TESSOR_TRY(walk_btree_v1_node(w, child, depth + 1));
  return {};
}

}  // namespace

Result<BTreeV1Node> read_btree_v1_node(std::span<const std::uint8_t> bytes, std::uint8_t o, std::uint8_t l,
                                       std::optional<std::uint64_t> rank) {
  ByteReader r(bytes);
  TESSOR_ASSIGN_OR_RETURN(auto sig, r.read_bytes(4));
  if (!(sig[0] == 'T' && sig[1] == 'R' && sig[2] == 'E' && sig[3] == 'E')) {
    return std::unexpected(simple_error(Hdf5ErrorKind::InvalidBTreeSignature));
  }
  BTreeV1Node n;
  TESSOR_ASSIGN_OR_RETURN(auto type, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto level, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto entries, r.read_u16());
  n.node_type = type;
  n.level = level;
  n.entries_used = entries;
  // Called for its checks alone: they ensure that rank is set before read_key dereferences it for
  // a chunk node.
  TESSOR_ASSIGN_OR_RETURN(auto ksize, key_size(type, l, rank));
  (void)ksize;
  TESSOR_ASSIGN_OR_RETURN(auto left, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto right, r.read_offset(o));
  n.left_sibling = left;
  n.right_sibling = right;
  auto read_key = [&]() -> Result<BTreeV1Key> {
    BTreeV1Key k;
    if (type == 0) {
      TESSOR_ASSIGN_OR_RETURN(auto off, r.read_length(l));
      k.heap_offset = off;
      return k;
    }
    k.is_chunk = true;
    TESSOR_ASSIGN_OR_RETURN(auto size, r.read_u32());
    TESSOR_ASSIGN_OR_RETURN(auto mask, r.read_u32());
    k.chunk_size = size;
    k.filter_mask = mask;
    // The bound is inclusive, giving the rank + 1 offsets that key_size counts.
    for (std::uint64_t d = 0; d <= *rank; ++d) {
      TESSOR_ASSIGN_OR_RETURN(auto x, r.read_u64());
      k.offsets.push_back(x);
    }
    return k;
  };
  for (unsigned i = 0; i < entries; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto k, read_key());
    n.keys.push_back(std::move(k));
    TESSOR_ASSIGN_OR_RETURN(auto c, r.read_offset(o));
    n.children.push_back(c);
  }
  // The closing key has no child, so keys ends up one longer than children.
  TESSOR_ASSIGN_OR_RETURN(auto last, read_key());
  n.keys.push_back(std::move(last));
  return n;
}

bool btree_v1_key_in_range(const BTreeV1Key& key, const std::vector<std::uint64_t>& chunk_dims,
                           const std::optional<ChunkRange>& range) {
  if (!range) return true;
  // A key carries one offset more than the rank; taking the shortest length leaves surplus offsets
  // out of the comparison.
  const std::size_t n = std::min({chunk_dims.size(), key.offsets.size(), range->first.size(), range->last.size()});
  for (std::size_t d = 0; d < n; ++d) {
    if (chunk_dims[d] == 0) return false;
    // Offsets are in elements, range bounds in chunks and inclusive: with chunks of 10, offset 30
    // is chunk 3, which a range of 2 to 3 keeps.
    const std::uint64_t c = key.offsets[d] / chunk_dims[d];
    if (c < range->first[d] || c > range->last[d]) return false;
  }
  return true;
}

Result<std::vector<BTreeV1Entry>> walk_btree_v1(const StorageBackend& storage, std::uint64_t root, std::uint8_t o,
                                                std::uint8_t l, std::optional<std::uint64_t> rank,
                                                const std::vector<std::uint64_t>& chunk_dims,
                                                const std::optional<ChunkRange>& range) {
  if (o != 2 && o != 4 && o != 8) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedSizeOfOffsets, o));
  Walk w{storage, o, l, rank, chunk_dims, range, {}, {}};
  TESSOR_TRY(walk_btree_v1_node(w, root, 0));
  return std::move(w.out);
}

}  // namespace layra

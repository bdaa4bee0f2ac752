/*
 * Turns the symbols gathered for one block into deflate bits, in the stored, fixed or dynamic
 * form, whichever takes the fewest bytes. flush_block drives it: it builds the literal/length and
 * distance trees, then the tree that codes their lengths, compares sizes, writes the block and
 * resets the counts. Building the trees also adds up opt_len and static_len, so sizes can be
 * compared only once all three trees exist. heap, weight and bl_count are scratch that the trees
 * use in turn, so one tree must be finished before the next begins.
 */
#include "deflate_blocks.hpp"

namespace image::detail::deflate {
namespace {

// The code lengths 0..max_code cut into the pieces their run-length
// coding sends: emit(length, count, previous length, min_count) for each.
template <typename Emit>
void length_runs(const Node* tree, int max_code, Emit emit) {
  // No length equals -1, so the first run is never taken for a repeat of an earlier one.
  int prevlen = -1;
  int nextlen = tree[0].len;
  int count = 0;
  int max_count = 7;
  int min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n <= max_code; ++n) {
    const int curlen = nextlen;
    nextlen = tree[n + 1].len;
    // A run ends when the next length differs or the limit is reached. Seven 8s at the start give
    // emit(8, 7, -1, 4): one plain 8 and a repeat of six. If more 8s follow, the limit drops to 6,
    // since no plain 8 is needed again.
    if (++count < max_count && curlen == nextlen) continue;
    emit(curlen, count, prevlen, min_count);
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) {
      max_count = 138, min_count = 3;
    } else if (curlen == nextlen) {
      max_count = 6, min_count = 3;
    } else {
      max_count = 7, min_count = 4;
    }
  }
}

}  // namespace

BlockCoder::BlockCoder() {
  l_desc = {dyn_ltree.data(), 0, kTables.static_ltree.data(), kExtraLBits.data(), kLiterals + 1, kLCodes, kMaxBits};
  d_desc = {dyn_dtree.data(), 0, kTables.static_dtree.data(), kExtraDBits.data(), 0, kDCodes, kMaxBits};
  bl_desc = {bl_tree.data(), 0, nullptr, kExtraBLBits.data(), 0, kBLCodes, kMaxBLBits};
  init_block();
}

void BlockCoder::init_block() {
  for (int n = 0; n < kLCodes; ++n) dyn_ltree[n].freq = 0;
  for (int n = 0; n < kDCodes; ++n) dyn_dtree[n].freq = 0;
  for (int n = 0; n < kBLCodes; ++n) bl_tree[n].freq = 0;
  // The tally functions do not count the end-of-block code, but compress_block sends it once per
  // block.
  dyn_ltree[kEndBlock].freq = 1;
  opt_len = static_len = 0;
  sym_next = 0;
}

// Sifts heap[k] down a heap that starts at index 1, with the children of k at 2k and 2k + 1. Equal
// keys matter for the output: the right child wins over the left, and v stays above a child equal
// to it.
void BlockCoder::down_heap(int k) {
  const int v = heap[k];
  int j = k << 1;
  while (j <= heap_len) {
    if (j < heap_len && smaller(heap[j + 1], heap[j])) ++j;
    if (smaller(v, heap[j])) break;
    heap[k] = heap[j];
    k = j;
    j <<= 1;
  }
  heap[k] = v;
}

void BlockCoder::gen_bitlen(TreeDesc& desc) {
  Node* tree = desc.tree;
  const int max_code = desc.max_code;
  const Node* stree = desc.stree;
  const std::uint8_t* extra = desc.extra_bits;
  const int base = desc.extra_base;
  const int max_length = desc.max_length;
  int overflow = 0;
  for (int bits = 0; bits <= kMaxBits; ++bits) bl_count[bits] = 0;
  tree[heap[heap_max]].len = 0;
  // From heap_max on, the heap array holds the nodes with the root first and each parent before
  // its children, so the parent's length is already set when a child reads it.
  int h = heap_max + 1;
  for (; h < kHeapSize; ++h) {
    const int n = heap[h];
    int bits = tree[tree[n].dad].len + 1;
    if (bits > max_length) bits = max_length, ++overflow;
    tree[n].len = static_cast<std::uint16_t>(bits);
    if (n > max_code) continue;  // not a leaf
    ++bl_count[bits];
    int xbits = 0;
    if (n >= base) xbits = extra[n - base];
    const std::uint64_t f = tree[n].freq;
    opt_len += f * static_cast<std::uint64_t>(bits + xbits);
    if (stree != nullptr) static_len += f * static_cast<std::uint64_t>(stree[n].len + xbits);
  }
  if (overflow == 0) return;
  // Each round takes a leaf from the deepest level above the limit that has one, and hangs it one
  // level lower beside an overflowing leaf. With a limit of 7 and counts of 1, 0 and 4 at lengths
  // 5, 6 and 7, one round gives 0, 2 and 3: still five codes.
  do {
    int bits = max_length - 1;
    while (bl_count[bits] == 0) --bits;
    --bl_count[bits];
    bl_count[bits + 1] = static_cast<std::uint16_t>(bl_count[bits + 1] + 2);
    --bl_count[max_length];
    overflow -= 2;
  } while (overflow > 0);
  // Hands the corrected counts out again from the rarest leaf up, longest lengths first. A leaf
  // that gets shorter makes the difference negative; the unsigned product wraps, and the addition
  // still subtracts the right amount.
  for (int bits = max_length; bits != 0; --bits) {
    int n = bl_count[bits];
    while (n != 0) {
      const int m = heap[--h];
      if (m > max_code) continue;
      if (tree[m].len != static_cast<unsigned>(bits)) {
        opt_len += static_cast<std::uint64_t>(bits - static_cast<int>(tree[m].len)) * tree[m].freq;
        tree[m].len = static_cast<std::uint16_t>(bits);
      }
      --n;
    }
  }
}

void BlockCoder::build_tree(TreeDesc& desc) {
  Node* tree = desc.tree;
  const Node* stree = desc.stree;
  const int elems = desc.elems;
  int max_code = -1;
  heap_len = 0;
  heap_max = kHeapSize;
  for (int n = 0; n < elems; ++n) {
    if (tree[n].freq != 0) {
      heap[++heap_len] = max_code = n;
      weight[n] = std::uint32_t{tree[n].freq} << 8;
    } else {
      tree[n].len = 0;
    }
  }
  // At least two codes of non-zero frequency.
  while (heap_len < 2) {
    // A tree with no symbols gets codes 0 and 1; one with only code 5 gets code 0 besides. The
    // added code never occurs in the block, so its cost is taken off here before gen_bitlen adds
    // it: one bit, as a tree of two leaves has lengths of 1. The totals may wrap below zero in
    // between.
    const int node = heap[++heap_len] = (max_code < 2 ? ++max_code : 0);
    tree[node].freq = 1;
    weight[node] = 1u << 8;
    --opt_len;
    if (stree != nullptr) static_len -= stree[node].len;
  }
  desc.max_code = max_code;
  for (int n = heap_len / 2; n >= 1; --n) down_heap(n);
  int node = elems;
  do {
    const int n = heap[1];
    heap[1] = heap[heap_len--];
    down_heap(1);
    const int m = heap[1];
    heap[--heap_max] = n;
    heap[--heap_max] = m;
    // A block has at most 16383 symbols and one end code, so the root's count fits in 16 bits.
    tree[node].freq = static_cast<std::uint16_t>(tree[n].freq + tree[m].freq);
    const std::uint32_t depth_n = weight[n] & 0xff, depth_m = weight[m] & 0xff;
    const auto depth = static_cast<std::uint8_t>((depth_n >= depth_m ? depth_n : depth_m) + 1);
    weight[node] = std::uint32_t{tree[node].freq} << 8 | depth;
    tree[n].dad = tree[m].dad = static_cast<std::uint16_t>(node);
    heap[1] = node++;
    down_heap(1);
  } while (heap_len >= 2);
  heap[--heap_max] = heap[1];
  gen_bitlen(desc);
  assign_codes(tree, max_code, bl_count);
}

void BlockCoder::scan_tree(Node* tree, int max_code) {
  // Differs from any real length, so the last run ends at max_code. send_tree relies on this mark
  // still being there.
  tree[max_code + 1].len = 0xffff;  // guard
  length_runs(tree, max_code, [&](int curlen, int count, int prevlen, int min_count) {
    // These cases must match those of send_tree one for one: a symbol sent there but not counted
    // here would have no code.
    if (count < min_count) {
      bl_tree[curlen].freq = static_cast<std::uint16_t>(bl_tree[curlen].freq + count);
    } else if (curlen != 0) {
      if (curlen != prevlen) ++bl_tree[curlen].freq;
      ++bl_tree[kRep3To6].freq;
    } else if (count <= 10) {
      ++bl_tree[kRepZero3To10].freq;
    } else {
      ++bl_tree[kRepZero11To138].freq;
    }
  });
}

void BlockCoder::send_tree(const Node* tree, int max_code) {
  length_runs(tree, max_code, [&](int curlen, int count, int prevlen, int min_count) {
    if (count < min_count) {
      do bw.code(bl_tree[curlen]);
      while (--count != 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        bw.code(bl_tree[curlen]);
        // The plain length sent first uses up one of the run, leaving 3 to 6 for the two-bit
        // repeat count.
        --count;
      }
      bw.code(bl_tree[kRep3To6]);
      bw.put(static_cast<unsigned>(count - 3), 2);
    } else if (count <= 10) {
      bw.code(bl_tree[kRepZero3To10]);
      bw.put(static_cast<unsigned>(count - 3), 3);
    } else {
      bw.code(bl_tree[kRepZero11To138]);
      bw.put(static_cast<unsigned>(count - 11), 7);
    }
  });
}

int BlockCoder::build_bl_tree() {
  scan_tree(dyn_ltree.data(), l_desc.max_code);
  scan_tree(dyn_dtree.data(), d_desc.max_code);
  build_tree(bl_desc);
  int max_blindex = kBLCodes - 1;
  // This stops at rank 4 or later: the end-of-block code has a nonzero length, and its first
  // appearance is sent as one of 1 to 15.
  for (; max_blindex >= 3; --max_blindex) {
    if (bl_tree[kBLOrder[max_blindex]].len != 0) break;
  }
  opt_len += 3 * (static_cast<std::uint64_t>(max_blindex) + 1) + 5 + 5 + 4;
  return max_blindex;
}

void BlockCoder::send_all_trees(int lcodes, int dcodes, int blcodes) {
  bw.put(static_cast<unsigned>(lcodes - 257), 5);
  bw.put(static_cast<unsigned>(dcodes - 1), 5);
  bw.put(static_cast<unsigned>(blcodes - 4), 4);
  for (int rank = 0; rank < blcodes; ++rank) bw.put(bl_tree[kBLOrder[rank]].len, 3);
  send_tree(dyn_ltree.data(), lcodes - 1);
  send_tree(dyn_dtree.data(), dcodes - 1);
}

void BlockCoder::compress_block(const Node* ltree, const Node* dtree) {
  // A symbol takes at most 48 bits (15 + 5 for its length, 15 + 13 for
  // its distance): room for the whole block at once.
  bw.room(std::size_t{sym_next} / 3 * 6 + 16);
  // put may have left up to 31 bits held; with fewer than 8, a whole 48-bit symbol fits on top.
  bw.flush_bytes();
  // Symbols are three bytes each, so every read lies below sym_next.
  const std::uint8_t* const syms = sym_buf.data();
  unsigned sx = 0;
  while (sx < sym_next) {
    unsigned dist = syms[sx++];
    dist += static_cast<unsigned>(syms[sx++]) << 8;
    const unsigned lc = syms[sx++];
    if (dist == 0) {
      bw.add(ltree[lc].code, ltree[lc].len);
      // A literal right after: two take at most 30 bits, with fewer than 8
      // held, so both go in before the bytes are stored.
      if (sx < sym_next && syms[sx] == 0 && syms[sx + 1] == 0) {
        const unsigned next = syms[sx + 2];
        sx += 3;
        bw.add(ltree[next].code, ltree[next].len);
      }
    } else {
      // The code and its extra bits at once. The mask matters for length
      // 258: its code has no extra bits, and no base either. Length codes
      // are below 29 and distance codes below 30 (as the tables are built),
      // so the code indexes every table directly.
      unsigned code = kTables.length_code[lc];
      const Node& l = ltree[code + kLiterals + 1];
      unsigned extra = kExtraLBits.data()[code];
      // A match of 20 is stored as 17: code 12 has base 16, so the offset is 1 in two extra bits.
      unsigned offset = (lc - static_cast<unsigned>(kTables.base_length.data()[code])) & ((1u << extra) - 1);
      bw.add(l.code | (std::uint64_t{offset} << l.len), l.len + extra);
      // The tables count distances from zero: distance 10 becomes 9, which is code 6 with base 8
      // and offset 1.
      --dist;
      code = dist_code(dist);
      const Node& d = dtree[code];
      extra = kExtraDBits.data()[code];
      offset = dist - static_cast<unsigned>(kTables.base_dist.data()[code]);
      bw.add(d.code | (std::uint64_t{offset} << d.len), d.len + extra);
    }
    bw.flush_bytes();
  }
  bw.code(ltree[kEndBlock]);
}

void BlockCoder::stored_block(const std::uint8_t* buf, std::uint64_t stored_len, bool last) {
  stored_some = true;
  bw.put(last ? 1u : 0u, 3);  // stored block type 0
  bw.align();
  // The length field has 16 bits, so stored_len must not exceed 65535. A length of 5 gives the
  // bytes 05 00 fa ff.
  const auto len = static_cast<std::uint16_t>(stored_len);
  const auto nlen = static_cast<std::uint16_t>(~len);
  const std::uint8_t head[4] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                static_cast<std::uint8_t>(nlen), static_cast<std::uint8_t>(nlen >> 8)};
  bw.bytes(head, 4);
  bw.bytes(buf, stored_len);
}

void BlockCoder::flush_block(const std::uint8_t* buf, std::uint64_t stored_len, bool last) {
  build_tree(l_desc);
  build_tree(d_desc);
  const int max_blindex = build_bl_tree();
  // Adds the 3 header bits and rounds up to whole bytes: 100 bits give 110 >> 3 = 13.
  std::uint64_t opt_lenb = (opt_len + 3 + 7) >> 3;
  const std::uint64_t static_lenb = (static_len + 3 + 7) >> 3;
  if (static_lenb <= opt_lenb) opt_lenb = static_lenb;
  // The 4 is for the two length fields. An empty block needs 2 bytes in fixed form, so it is not
  // stored.
  if (stored_len + 4 <= opt_lenb && buf != nullptr) {
    stored_block(buf, stored_len, last);
  } else if (static_lenb == opt_lenb) {
    bw.put((1u << 1) + (last ? 1u : 0u), 3);
    compress_block(kTables.static_ltree.data(), kTables.static_dtree.data());
  } else {
    bw.put((2u << 1) + (last ? 1u : 0u), 3);
    send_all_trees(l_desc.max_code + 1, d_desc.max_code + 1, max_blindex + 1);
    compress_block(dyn_ltree.data(), dyn_dtree.data());
  }
  // Only now, as writing still needed the symbols and the trees' lengths.
  init_block();
  if (last && align_last) bw.align();
}

}  // namespace image::detail::deflate

// zlib's deflate at level 6, filtered strategy, 15-bit window, memory level
// 8, written out for that one configuration. Every decision is zlib 1.2.13's
// in the same order (hash chains, lazy matching, the block cut when the
// symbol buffer fills, the stored/fixed/dynamic choice, the Huffman tree
// construction with its tie-breaks), so the stream is zlib's byte for byte.
// Where it is faster: match lengths are compared eight bytes at a time, a
// symbol's codes and extra bits are written in one go, and the constants of
// the configuration are fixed at compile time. The input arrives one row at
// a time, as libpng feeds zlib, which fixes when the window fills and slides.
#include "png_deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace image::detail {
namespace {

constexpr unsigned kWSize = 1u << 15;
constexpr unsigned kWMask = kWSize - 1;
constexpr unsigned kWindowSize = 2 * kWSize;
constexpr unsigned kHashSize = 1u << 15;  // memory level 8: 15 hash bits
constexpr unsigned kHashMask = kHashSize - 1;
constexpr unsigned kHashShift = 5;  // (15 + 3 - 1) / 3
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDist = kWSize - kMinLookahead;
constexpr unsigned kWinInit = kMaxMatch;
constexpr unsigned kLitBufSize = 1u << 14;  // memory level 8
constexpr unsigned kSymEnd = (kLitBufSize - 1) * 3;
// Level 6.
constexpr unsigned kGoodMatch = 8;
constexpr unsigned kMaxLazy = 16;
constexpr unsigned kNiceMatch = 128;
constexpr unsigned kMaxChain = 128;

constexpr int kLengthCodes = 29;
constexpr int kLiterals = 256;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes;
constexpr int kDCodes = 30;
constexpr int kBLCodes = 19;
constexpr int kHeapSize = 2 * kLCodes + 1;
constexpr int kMaxBits = 15;
constexpr int kMaxBLBits = 7;
constexpr int kEndBlock = 256;
constexpr int kRep3To6 = 16;
constexpr int kRepZero3To10 = 17;
constexpr int kRepZero11To138 = 18;

constexpr std::array<std::uint8_t, kLengthCodes> kExtraLBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, kDCodes> kExtraDBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, kBLCodes> kExtraBLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::array<std::uint8_t, kBLCodes> kBLOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

// A tree node: its count, its parent while the tree is built, then its
// code length and code.
struct Node {
  std::uint16_t freq = 0;
  std::uint16_t len = 0;
  std::uint16_t dad = 0;
  std::uint16_t code = 0;
};

constexpr unsigned bit_reverse(unsigned code, int len) {
  unsigned res = 0;
  do {
    res |= code & 1;
    code >>= 1;
    res <<= 1;
  } while (--len > 0);
  return res >> 1;
}

// Canonical codes from the count of codes of each length.
constexpr void assign_codes(Node* tree, int max_code, const std::array<std::uint16_t, kMaxBits + 1>& count) {
  std::array<unsigned, kMaxBits + 1> next{};
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int n = 0; n <= max_code; ++n) {
    const int len = tree[n].len;
    if (len == 0) continue;
    tree[n].code = static_cast<std::uint16_t>(bit_reverse(next[len]++, len));
  }
}

struct Tables {
  std::array<std::uint8_t, 256> length_code{};
  std::array<std::uint8_t, 512> dist_code{};
  std::array<int, kLengthCodes> base_length{};
  std::array<int, kDCodes> base_dist{};
  std::array<Node, kLCodes + 2> static_ltree{};
  std::array<Node, kDCodes> static_dtree{};
};

constexpr Tables make_tables() {
  Tables t;
  int length = 0;
  int code = 0;
  for (code = 0; code < kLengthCodes - 1; ++code) {
    t.base_length[code] = length;
    for (int n = 0; n < (1 << kExtraLBits[code]); ++n) t.length_code[length++] = static_cast<std::uint8_t>(code);
  }
  // Length 258 has two codes: 284 with five extra bits and 285; zlib uses 285.
  t.length_code[length - 1] = static_cast<std::uint8_t>(code);
  int dist = 0;
  for (code = 0; code < 16; ++code) {
    t.base_dist[code] = dist;
    for (int n = 0; n < (1 << kExtraDBits[code]); ++n) t.dist_code[dist++] = static_cast<std::uint8_t>(code);
  }
  dist >>= 7;
  for (; code < kDCodes; ++code) {
    t.base_dist[code] = dist << 7;
    for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); ++n)
      t.dist_code[256 + dist++] = static_cast<std::uint8_t>(code);
  }
  std::array<std::uint16_t, kMaxBits + 1> count{};
  int n = 0;
  while (n <= 143) t.static_ltree[n++].len = 8, ++count[8];
  while (n <= 255) t.static_ltree[n++].len = 9, ++count[9];
  while (n <= 279) t.static_ltree[n++].len = 7, ++count[7];
  while (n <= 287) t.static_ltree[n++].len = 8, ++count[8];
  assign_codes(t.static_ltree.data(), kLCodes + 1, count);
  for (n = 0; n < kDCodes; ++n) {
    t.static_dtree[n].len = 5;
    t.static_dtree[n].code = static_cast<std::uint16_t>(bit_reverse(static_cast<unsigned>(n), 5));
  }
  return t;
}

constexpr Tables kTables = make_tables();

constexpr unsigned dist_code(unsigned dist) {
  return dist < 256 ? kTables.dist_code[dist] : kTables.dist_code[256 + (dist >> 7)];
}

// LSB-first bits into the output. The output keeps eight spare bytes past
// `pos` so that a whole word can be stored at once; `finish` trims them.
struct BitWriter {
  std::vector<std::uint8_t>* out = nullptr;
  std::size_t pos = 0;
  std::uint64_t bits = 0;
  unsigned count = 0;

  void start(std::vector<std::uint8_t>& o) {
    out = &o;
    pos = o.size();
    o.resize(pos + 4096);
  }
  void room(std::size_t n) {
    if (out->size() - pos < n + 8) out->resize(std::max(out->size() * 2, pos + n + 8));
  }
  void put(unsigned value, unsigned len) {
    bits |= std::uint64_t{value} << count;
    count += len;
    if (count >= 32) {
      room(4);
      static_assert(std::endian::native == std::endian::little, "the low four bytes are the next ones");
      std::memcpy(out->data() + pos, &bits, 8);
      pos += 4;
      bits >>= 32;
      count -= 32;
    }
  }
  void code(const Node& n) { put(n.code, n.len); }
  // Bits with no check for room, for a caller that made room first: at
  // most 56 in all between flush_bytes calls, which leave fewer than 8 held.
  void add(std::uint64_t value, unsigned len) {
    bits |= value << count;
    count += len;
  }
  void flush_bytes() {
    std::memcpy(out->data() + pos, &bits, 8);
    pos += count >> 3;
    bits >>= count & ~7u;
    count &= 7;
  }
  // To the next byte boundary, zero bits.
  void align() {
    room(8);
    while (count > 0) {
      (*out)[pos++] = static_cast<std::uint8_t>(bits);
      bits >>= 8;
      count = count > 8 ? count - 8 : 0;
    }
    bits = 0;
  }
  // Whole bytes, after align().
  void bytes(const std::uint8_t* p, std::size_t n) {
    room(n);
    if (n != 0) std::memcpy(out->data() + pos, p, n);
    pos += n;
  }
  void finish() { out->resize(pos); }
};

struct TreeDesc {
  Node* tree = nullptr;
  int max_code = 0;
  const Node* stree = nullptr;
  const std::uint8_t* extra_bits = nullptr;
  int extra_base = 0;
  int elems = 0;
  int max_length = 0;
};

struct Deflater {
  std::array<std::uint8_t, kWindowSize> window{};
  std::array<std::uint16_t, kWSize> prev{};
  std::array<std::uint16_t, kHashSize> head{};
  std::array<std::uint8_t, kSymEnd> sym_buf{};

  unsigned strstart = 0;
  unsigned lookahead = 0;
  unsigned match_start = 0;
  unsigned prev_match = 0;
  unsigned match_length = kMinMatch - 1;
  unsigned prev_length = kMinMatch - 1;
  unsigned ins_h = 0;
  unsigned insert = 0;
  std::uint64_t high_water = 0;
  long block_start = 0;
  bool match_available = false;
  unsigned sym_next = 0;

  const std::uint8_t* next_in = nullptr;
  std::size_t avail_in = 0;
  std::uint32_t adler = 1;

  std::array<Node, kHeapSize> dyn_ltree{};
  std::array<Node, 2 * kDCodes + 1> dyn_dtree{};
  std::array<Node, 2 * kBLCodes + 1> bl_tree{};
  TreeDesc l_desc, d_desc, bl_desc;
  std::array<std::uint16_t, kMaxBits + 1> bl_count{};
  std::array<int, kHeapSize> heap{};
  int heap_len = 0;
  int heap_max = 0;
  std::array<std::uint8_t, kHeapSize> depth{};
  std::uint64_t opt_len = 0;
  std::uint64_t static_len = 0;

  BitWriter bw;

  Deflater() {
    l_desc = {dyn_ltree.data(), 0, kTables.static_ltree.data(), kExtraLBits.data(), kLiterals + 1, kLCodes, kMaxBits};
    d_desc = {dyn_dtree.data(), 0, kTables.static_dtree.data(), kExtraDBits.data(), 0, kDCodes, kMaxBits};
    bl_desc = {bl_tree.data(), 0, nullptr, kExtraBLBits.data(), 0, kBLCodes, kMaxBLBits};
    init_block();
  }

  // ---- Huffman trees ----

  void init_block() {
    for (int n = 0; n < kLCodes; ++n) dyn_ltree[n].freq = 0;
    for (int n = 0; n < kDCodes; ++n) dyn_dtree[n].freq = 0;
    for (int n = 0; n < kBLCodes; ++n) bl_tree[n].freq = 0;
    dyn_ltree[kEndBlock].freq = 1;
    opt_len = static_len = 0;
    sym_next = 0;
  }

  bool smaller(const Node* tree, int n, int m) const {
    return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && depth[n] <= depth[m]);
  }

  void down_heap(const Node* tree, int k) {
    const int v = heap[k];
    int j = k << 1;
    while (j <= heap_len) {
      if (j < heap_len && smaller(tree, heap[j + 1], heap[j])) ++j;
      if (smaller(tree, v, heap[j])) break;
      heap[k] = heap[j];
      k = j;
      j <<= 1;
    }
    heap[k] = v;
  }

  void gen_bitlen(TreeDesc& desc) {
    Node* tree = desc.tree;
    const int max_code = desc.max_code;
    const Node* stree = desc.stree;
    const std::uint8_t* extra = desc.extra_bits;
    const int base = desc.extra_base;
    const int max_length = desc.max_length;
    int overflow = 0;
    for (int bits = 0; bits <= kMaxBits; ++bits) bl_count[bits] = 0;
    tree[heap[heap_max]].len = 0;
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
    do {
      int bits = max_length - 1;
      while (bl_count[bits] == 0) --bits;
      --bl_count[bits];
      bl_count[bits + 1] = static_cast<std::uint16_t>(bl_count[bits + 1] + 2);
      --bl_count[max_length];
      overflow -= 2;
    } while (overflow > 0);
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

  void build_tree(TreeDesc& desc) {
    Node* tree = desc.tree;
    const Node* stree = desc.stree;
    const int elems = desc.elems;
    int max_code = -1;
    heap_len = 0;
    heap_max = kHeapSize;
    for (int n = 0; n < elems; ++n) {
      if (tree[n].freq != 0) {
        heap[++heap_len] = max_code = n;
        depth[n] = 0;
      } else {
        tree[n].len = 0;
      }
    }
    // At least two codes of non-zero frequency.
    while (heap_len < 2) {
      const int node = heap[++heap_len] = (max_code < 2 ? ++max_code : 0);
      tree[node].freq = 1;
      depth[node] = 0;
      --opt_len;
      if (stree != nullptr) static_len -= stree[node].len;
    }
    desc.max_code = max_code;
    for (int n = heap_len / 2; n >= 1; --n) down_heap(tree, n);
    int node = elems;
    do {
      const int n = heap[1];
      heap[1] = heap[heap_len--];
      down_heap(tree, 1);
      const int m = heap[1];
      heap[--heap_max] = n;
      heap[--heap_max] = m;
      tree[node].freq = static_cast<std::uint16_t>(tree[n].freq + tree[m].freq);
      depth[node] = static_cast<std::uint8_t>((depth[n] >= depth[m] ? depth[n] : depth[m]) + 1);
      tree[n].dad = tree[m].dad = static_cast<std::uint16_t>(node);
      heap[1] = node++;
      down_heap(tree, 1);
    } while (heap_len >= 2);
    heap[--heap_max] = heap[1];
    gen_bitlen(desc);
    assign_codes(tree, max_code, bl_count);
  }

  // The code lengths 0..max_code cut into the pieces their run-length
  // coding sends: emit(length, count, previous length, min_count) for each.
  template <typename Emit>
  static void length_runs(const Node* tree, int max_code, Emit emit) {
    int prevlen = -1;
    int nextlen = tree[0].len;
    int count = 0;
    int max_count = 7;
    int min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    for (int n = 0; n <= max_code; ++n) {
      const int curlen = nextlen;
      nextlen = tree[n + 1].len;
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

  void scan_tree(Node* tree, int max_code) {
    tree[max_code + 1].len = 0xffff;  // guard
    length_runs(tree, max_code, [&](int curlen, int count, int prevlen, int min_count) {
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

  void send_tree(const Node* tree, int max_code) {
    length_runs(tree, max_code, [&](int curlen, int count, int prevlen, int min_count) {
      if (count < min_count) {
        do bw.code(bl_tree[curlen]);
        while (--count != 0);
      } else if (curlen != 0) {
        if (curlen != prevlen) {
          bw.code(bl_tree[curlen]);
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

  int build_bl_tree() {
    scan_tree(dyn_ltree.data(), l_desc.max_code);
    scan_tree(dyn_dtree.data(), d_desc.max_code);
    build_tree(bl_desc);
    int max_blindex = kBLCodes - 1;
    for (; max_blindex >= 3; --max_blindex) {
      if (bl_tree[kBLOrder[max_blindex]].len != 0) break;
    }
    opt_len += 3 * (static_cast<std::uint64_t>(max_blindex) + 1) + 5 + 5 + 4;
    return max_blindex;
  }

  void send_all_trees(int lcodes, int dcodes, int blcodes) {
    bw.put(static_cast<unsigned>(lcodes - 257), 5);
    bw.put(static_cast<unsigned>(dcodes - 1), 5);
    bw.put(static_cast<unsigned>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; ++rank) bw.put(bl_tree[kBLOrder[rank]].len, 3);
    send_tree(dyn_ltree.data(), lcodes - 1);
    send_tree(dyn_dtree.data(), dcodes - 1);
  }

  void compress_block(const Node* ltree, const Node* dtree) {
    // A symbol takes at most 48 bits (15 + 5 for its length, 15 + 13 for
    // its distance): room for the whole block at once.
    bw.room(std::size_t{sym_next} / 3 * 6 + 16);
    bw.flush_bytes();
    unsigned sx = 0;
    while (sx < sym_next) {
      unsigned dist = sym_buf[sx++];
      dist += static_cast<unsigned>(sym_buf[sx++]) << 8;
      const unsigned lc = sym_buf[sx++];
      if (dist == 0) {
        bw.add(ltree[lc].code, ltree[lc].len);
      } else {
        // The code and its extra bits at once. The mask matters for length
        // 258: its code has no extra bits, and no base either.
        unsigned code = kTables.length_code[lc];
        const Node& l = ltree[code + kLiterals + 1];
        unsigned extra = kExtraLBits[code];
        unsigned offset = (lc - static_cast<unsigned>(kTables.base_length[code])) & ((1u << extra) - 1);
        bw.add(l.code | (std::uint64_t{offset} << l.len), l.len + extra);
        --dist;
        code = dist_code(dist);
        const Node& d = dtree[code];
        extra = kExtraDBits[code];
        offset = dist - static_cast<unsigned>(kTables.base_dist[code]);
        bw.add(d.code | (std::uint64_t{offset} << d.len), d.len + extra);
      }
      bw.flush_bytes();
    }
    bw.code(ltree[kEndBlock]);
  }

  void stored_block(const std::uint8_t* buf, std::uint64_t stored_len, bool last) {
    bw.put(last ? 1u : 0u, 3);  // stored block type 0
    bw.align();
    const auto len = static_cast<std::uint16_t>(stored_len);
    const auto nlen = static_cast<std::uint16_t>(~len);
    const std::uint8_t head[4] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                  static_cast<std::uint8_t>(nlen), static_cast<std::uint8_t>(nlen >> 8)};
    bw.bytes(head, 4);
    bw.bytes(buf, stored_len);
  }

  void flush_block(const std::uint8_t* buf, std::uint64_t stored_len, bool last) {
    build_tree(l_desc);
    build_tree(d_desc);
    const int max_blindex = build_bl_tree();
    std::uint64_t opt_lenb = (opt_len + 3 + 7) >> 3;
    const std::uint64_t static_lenb = (static_len + 3 + 7) >> 3;
    if (static_lenb <= opt_lenb) opt_lenb = static_lenb;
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
    init_block();
    if (last) bw.align();
  }

  void flush_block_here(bool last) {
    flush_block(block_start >= 0 ? window.data() + block_start : nullptr,
                static_cast<std::uint64_t>(static_cast<long>(strstart) - block_start), last);
    block_start = strstart;
  }

  bool tally_lit(std::uint8_t c) {
    sym_buf[sym_next++] = 0;
    sym_buf[sym_next++] = 0;
    sym_buf[sym_next++] = c;
    ++dyn_ltree[c].freq;
    return sym_next == kSymEnd;
  }

  bool tally_dist(unsigned distance, unsigned length) {
    sym_buf[sym_next++] = static_cast<std::uint8_t>(distance);
    sym_buf[sym_next++] = static_cast<std::uint8_t>(distance >> 8);
    sym_buf[sym_next++] = static_cast<std::uint8_t>(length);
    --distance;
    ++dyn_ltree[kTables.length_code[length] + kLiterals + 1].freq;
    ++dyn_dtree[dist_code(distance)].freq;
    return sym_next == kSymEnd;
  }

  // ---- Matching ----

  unsigned insert_string(unsigned str) {
    ins_h = ((ins_h << kHashShift) ^ window[str + (kMinMatch - 1)]) & kHashMask;
    const unsigned match_head = prev[str & kWMask] = head[ins_h];
    head[ins_h] = static_cast<std::uint16_t>(str);
    return match_head;
  }

  void slide_hash() {
    for (auto& h : head) h = static_cast<std::uint16_t>(h >= kWSize ? h - kWSize : 0);
    for (auto& p : prev) p = static_cast<std::uint16_t>(p >= kWSize ? p - kWSize : 0);
  }

  unsigned read_buf(std::uint8_t* buf, unsigned size) {
    const auto len = static_cast<unsigned>(avail_in < size ? avail_in : size);
    if (len == 0) return 0;
    avail_in -= len;
    std::memcpy(buf, next_in, len);
    adler = libdeflate_adler32(adler, buf, len);
    next_in += len;
    return len;
  }

  void fill_window() {
    do {
      unsigned more = kWindowSize - lookahead - strstart;
      if (strstart >= kWSize + kMaxDist) {
        std::memcpy(window.data(), window.data() + kWSize, kWSize - more);
        match_start -= kWSize;
        strstart -= kWSize;
        block_start -= static_cast<long>(kWSize);
        if (insert > strstart) insert = strstart;
        slide_hash();
        more += kWSize;
      }
      if (avail_in == 0) break;
      const unsigned n = read_buf(window.data() + strstart + lookahead, more);
      lookahead += n;
      if (lookahead + insert >= kMinMatch) {
        unsigned str = strstart - insert;
        ins_h = window[str];
        ins_h = ((ins_h << kHashShift) ^ window[str + 1]) & kHashMask;
        while (insert != 0) {
          ins_h = ((ins_h << kHashShift) ^ window[str + kMinMatch - 1]) & kHashMask;
          prev[str & kWMask] = head[ins_h];
          head[ins_h] = static_cast<std::uint16_t>(str);
          ++str;
          --insert;
          if (lookahead + insert < kMinMatch) break;
        }
      }
    } while (lookahead < kMinLookahead && avail_in != 0);
    // Zero the bytes past the data that a match may read.
    if (high_water < kWindowSize) {
      const std::uint64_t curr = std::uint64_t{strstart} + lookahead;
      if (high_water < curr) {
        std::uint64_t init = kWindowSize - curr;
        if (init > kWinInit) init = kWinInit;
        std::memset(window.data() + curr, 0, init);
        high_water = curr + init;
      } else if (high_water < curr + kWinInit) {
        std::uint64_t init = curr + kWinInit - high_water;
        if (init > kWindowSize - high_water) init = kWindowSize - high_water;
        std::memset(window.data() + high_water, 0, init);
        high_water += init;
      }
    }
  }

  // Bytes 0 and 1 of both are equal and so, by the hash, is byte 2; the
  // length of the common run from there, at most kMaxMatch.
  static unsigned common_length(const std::uint8_t* scan, const std::uint8_t* match) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, scan + 2, 8);
    std::memcpy(&b, match + 2, 8);
    std::uint64_t x = (a ^ b) & ~std::uint64_t{0xff};
    if (x != 0) return 2 + static_cast<unsigned>(__builtin_ctzll(x) >> 3);
    for (unsigned at = 10; at < kMaxMatch; at += 8) {
      std::memcpy(&a, scan + at, 8);
      std::memcpy(&b, match + at, 8);
      x = a ^ b;
      if (x != 0) return at + static_cast<unsigned>(__builtin_ctzll(x) >> 3);
    }
    return kMaxMatch;
  }

  unsigned longest_match(unsigned cur_match) {
    unsigned chain_length = kMaxChain;
    const std::uint8_t* scan = window.data() + strstart;
    unsigned best_len = prev_length;
    unsigned nice_match = kNiceMatch;
    const unsigned limit = strstart > kMaxDist ? strstart - kMaxDist : 0;
    // Bytes best_len - 1 and best_len, and bytes 0 and 1, as 16-bit words.
    auto pair = [](const std::uint8_t* p) {
      std::uint16_t v = 0;
      std::memcpy(&v, p, 2);
      return v;
    };
    std::uint16_t scan_end = pair(scan + best_len - 1);
    const std::uint16_t scan_start = pair(scan);
    if (prev_length >= kGoodMatch) chain_length >>= 2;
    if (nice_match > lookahead) nice_match = lookahead;
    do {
      const std::uint8_t* match = window.data() + cur_match;
      if (pair(match + best_len - 1) != scan_end || pair(match) != scan_start) continue;
      const unsigned len = common_length(scan, match);
      if (len > best_len) {
        match_start = cur_match;
        best_len = len;
        if (len >= nice_match) break;
        scan_end = pair(scan + best_len - 1);
      }
    } while ((cur_match = prev[cur_match & kWMask]) > limit && --chain_length != 0);
    return best_len <= lookahead ? best_len : lookahead;
  }

  // deflate_slow: lazy matching. Returns when it needs more input (unless
  // finishing), or after the last block when finishing.
  void run(bool finish) {
    unsigned hash_head = 0;
    for (;;) {
      if (lookahead < kMinLookahead) {
        fill_window();
        if (lookahead < kMinLookahead && !finish) return;
        if (lookahead == 0) break;
      }
      hash_head = 0;
      if (lookahead >= kMinMatch) hash_head = insert_string(strstart);
      prev_length = match_length;
      prev_match = match_start;
      match_length = kMinMatch - 1;
      if (hash_head != 0 && prev_length < kMaxLazy && strstart - hash_head <= kMaxDist) {
        match_length = longest_match(hash_head);
        // The filtered strategy drops short matches.
        if (match_length <= 5) match_length = kMinMatch - 1;
      }
      if (prev_length >= kMinMatch && match_length <= prev_length) {
        const unsigned max_insert = strstart + lookahead - kMinMatch;
        const bool flush = tally_dist(strstart - 1 - prev_match, prev_length - kMinMatch);
        lookahead -= prev_length - 1;
        prev_length -= 2;
        do {
          if (++strstart <= max_insert) insert_string(strstart);
        } while (--prev_length != 0);
        match_available = false;
        match_length = kMinMatch - 1;
        ++strstart;
        if (flush) flush_block_here(false);
      } else if (match_available) {
        if (tally_lit(window[strstart - 1])) flush_block_here(false);
        ++strstart;
        --lookahead;
      } else {
        match_available = true;
        ++strstart;
        --lookahead;
      }
    }
    if (match_available) {
      (void)tally_lit(window[strstart - 1]);
      match_available = false;
    }
    insert = strstart < kMinMatch - 1 ? strstart : kMinMatch - 1;
    flush_block_here(true);
  }
};

}  // namespace

void deflate_rows_level6_filtered(std::size_t rows,
                                  const std::function<std::span<const std::uint8_t>(std::size_t)>& row,
                                  std::vector<std::uint8_t>& out) {
  auto d = std::make_unique<Deflater>();
  // CMF 0x78 (deflate, 32 KiB window), FLG 0x9C (level 6, check bits).
  out.push_back(0x78);
  out.push_back(0x9C);
  d->bw.start(out);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::span<const std::uint8_t> r = row(y);
    d->next_in = r.data();
    d->avail_in = r.size();
    while (d->avail_in != 0) d->run(false);
  }
  d->run(true);
  d->bw.align();
  d->bw.finish();
  const std::uint32_t a = d->adler;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(a >> shift));
}

}  // namespace image::detail

// The block half of zlib's deflate at level 6, filtered strategy, memory
// level 8: the buffer of symbols the matcher gathers, and the coder that
// writes them out as zlib does, with its Huffman trees built the same way
// (the same heap, tie-breaks and length limit) and the same choice of a
// stored, fixed or dynamic block.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace image::detail::deflate {

inline constexpr unsigned kLitBufSize = 1u << 14;  // memory level 8
inline constexpr unsigned kSymEnd = (kLitBufSize - 1) * 3;

inline constexpr int kLengthCodes = 29;
inline constexpr int kLiterals = 256;
inline constexpr int kLCodes = kLiterals + 1 + kLengthCodes;
inline constexpr int kDCodes = 30;
inline constexpr int kBLCodes = 19;
inline constexpr int kHeapSize = 2 * kLCodes + 1;
inline constexpr int kMaxBits = 15;
inline constexpr int kMaxBLBits = 7;
inline constexpr int kEndBlock = 256;
inline constexpr int kRep3To6 = 16;
inline constexpr int kRepZero3To10 = 17;
inline constexpr int kRepZero11To138 = 18;

inline constexpr std::array<std::uint8_t, kLengthCodes> kExtraLBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint8_t, kDCodes> kExtraDBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::array<std::uint8_t, kBLCodes> kExtraBLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                    0, 0, 0, 0, 0, 0, 2, 3, 7};
inline constexpr std::array<std::uint8_t, kBLCodes> kBLOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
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

inline constexpr Tables kTables = make_tables();

// The code of a distance less one (below 2^15; the mask keeps the index in
// the table on its face).
constexpr unsigned dist_code(unsigned dist) {
  return dist < 256 ? kTables.dist_code[dist] : kTables.dist_code[(256 + (dist >> 7)) & 511];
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

// The symbols of the block being gathered, their counts, and the trees and
// bits of the block being written.
struct BlockCoder {
  std::array<std::uint8_t, kSymEnd> sym_buf{};
  unsigned sym_next = 0;

  std::array<Node, kHeapSize> dyn_ltree{};
  std::array<Node, 2 * kDCodes + 1> dyn_dtree{};
  std::array<Node, 2 * kBLCodes + 1> bl_tree{};
  TreeDesc l_desc, d_desc, bl_desc;
  std::array<std::uint16_t, kMaxBits + 1> bl_count{};
  std::array<int, kHeapSize> heap{};
  int heap_len = 0;
  int heap_max = 0;
  // Each heap node's frequency and depth as one key, frequency << 8 | depth:
  // zlib's ordering (the lower frequency, then the lower depth, first) is the
  // order of the keys.
  std::array<std::uint32_t, kHeapSize> weight{};
  std::uint64_t opt_len = 0;
  std::uint64_t static_len = 0;

  BitWriter bw;
  // Whether a block has been stored (its bits then depend on where in a byte
  // it began), and whether the last block ends on a byte boundary here (a
  // coder whose bits are joined to others' leaves that to the whole).
  bool stored_some = false;
  bool align_last = true;

  BlockCoder();

  // A symbol's three bytes from sym_next on: sym_next only ever moves by
  // three, and kSymEnd is a multiple of three.
  std::uint8_t* next_symbol() {
    std::uint8_t* s = &sym_buf[sym_next];
    sym_next += 3;
    return s;
  }

  // A literal or a match gathered; true when the buffer is full and the
  // block must be written.
  bool tally_lit(std::uint8_t c) {
    std::uint8_t* s = next_symbol();
    s[0] = 0;
    s[1] = 0;
    s[2] = c;
    ++dyn_ltree[c].freq;
    return sym_next == kSymEnd;
  }

  bool tally_dist(unsigned distance, unsigned length) {
    std::uint8_t* s = next_symbol();
    s[0] = static_cast<std::uint8_t>(distance);
    s[1] = static_cast<std::uint8_t>(distance >> 8);
    s[2] = static_cast<std::uint8_t>(length);
    --distance;
    // Length codes are below 29 and distance codes below 30: the masks
    // change nothing.
    ++dyn_ltree[(kTables.length_code[length & 255] & 31u) + kLiterals + 1].freq;
    ++dyn_dtree[dist_code(distance) & 31u].freq;
    return sym_next == kSymEnd;
  }

  // Writes the gathered block and starts the next. buf holds the block's
  // stored_len input bytes, or is null when they have left the window (no
  // stored block then).
  void flush_block(const std::uint8_t* buf, std::uint64_t stored_len, bool last);

  void init_block();
  bool smaller(int n, int m) const { return weight[n] <= weight[m]; }
  void down_heap(int k);
  void gen_bitlen(TreeDesc& desc);
  void build_tree(TreeDesc& desc);
  void scan_tree(Node* tree, int max_code);
  void send_tree(const Node* tree, int max_code);
  int build_bl_tree();
  void send_all_trees(int lcodes, int dcodes, int blcodes);
  void compress_block(const Node* ltree, const Node* dtree);
  void stored_block(const std::uint8_t* buf, std::uint64_t stored_len, bool last);
};

}  // namespace image::detail::deflate

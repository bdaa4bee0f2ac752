// zlib's deflate at level 1 (deflate_fast: greedy matching, four links of a
// chain at most, a match of eight bytes taken at once, the positions of a
// match of more than four bytes left out of the chains), 15-bit window and
// memory level 8, written out for that one configuration over the block
// coder of deflate_blocks.hpp. Every decision is zlib 1.2.13's in the same
// order, so the stream is zlib's byte for byte; the filtered strategy
// changes nothing at this level. The input arrives one row at a time, as
// libpng feeds zlib, which fixes when the window fills and slides (and so
// whether a block may still be stored). Where it is faster: match lengths
// are compared sixteen bytes at a time, and the constants are fixed at
// compile time.
#pragma once

#include "deflate_blocks.hpp"
#include "deflate_window.hpp"

#include <libdeflate.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace image::detail::fast {

using matcher::kHashMask;
using matcher::kHashShift;
using matcher::kHashSize;
using matcher::kMaxDist;
using matcher::kMinLookahead;
using matcher::kMinMatch;
using matcher::kWindowSize;
using matcher::kWMask;
using matcher::kWSize;
// Level 1.
constexpr unsigned kMaxInsert = 4;
constexpr unsigned kNiceMatch = 8;
constexpr unsigned kMaxChain = 4;

struct Deflater {
  matcher::Window window{};
  std::array<std::uint16_t, kHashSize> head{};
  std::array<std::uint16_t, kWSize> prev{};

  unsigned strstart = 0;
  unsigned lookahead = 0;
  unsigned match_start = 0;
  unsigned match_length = kMinMatch - 1;
  unsigned ins_h = 0;
  unsigned insert = 0;
  std::uint64_t high_water = 0;
  long block_start = 0;

  const std::uint8_t* next_in = nullptr;
  std::size_t avail_in = 0;
  std::uint32_t adler = 1;

  deflate::BlockCoder blocks;

  std::uint8_t window_byte(unsigned i) const { return matcher::window_byte(window, i); }

  void flush_block_here(bool last) {
    blocks.flush_block(block_start >= 0 ? window.data() + block_start : nullptr,
                       static_cast<std::uint64_t>(static_cast<long>(strstart) - block_start), last);
    block_start = strstart;
  }

  void update_hash(std::uint8_t c) { ins_h = ((ins_h << kHashShift) ^ c) & kHashMask; }

  // INSERT_STRING: puts str in its chain and gives the chain's head before.
  unsigned insert_string(unsigned str) {
    update_hash(window_byte(str + (kMinMatch - 1)));
    const unsigned head_before = head[ins_h];
    prev[str & kWMask] = static_cast<std::uint16_t>(head_before);
    head[ins_h] = static_cast<std::uint16_t>(str);
    return head_before;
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
    adler = static_cast<std::uint32_t>(libdeflate_adler32(adler, buf, len));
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
        ins_h = window_byte(str);
        update_hash(window_byte(str + 1));
        while (insert != 0) {
          (void)insert_string(str);
          ++str;
          --insert;
          if (lookahead + insert < kMinMatch) break;
        }
      }
    } while (lookahead < kMinLookahead && avail_in != 0);
    matcher::zero_past_data(window, high_water, strstart, lookahead);
  }

  // zlib's longest_match from strstart at this level: of the first four
  // positions of the chain from cur (each nearer than the farthest reach),
  // the first with the longest common run, the walk ending at one of eight
  // bytes or more. The chain's positions share the first three bytes'
  // hash, so they share the third byte once they share the first two.
  unsigned longest_match(unsigned cur) {
    const std::uint8_t* scan = window.data() + strstart;
    unsigned best_len = kMinMatch - 1;
    unsigned nice_match = kNiceMatch;
    if (nice_match > lookahead) nice_match = lookahead;
    const unsigned limit = strstart > kMaxDist ? strstart - kMaxDist : 0;
    unsigned chain = kMaxChain;
    std::uint16_t scan_start = 0;
    std::memcpy(&scan_start, scan, 2);
    do {
      const std::uint8_t* match = window.data() + cur;
      std::uint16_t match_start2 = 0;
      std::memcpy(&match_start2, match, 2);
      if (match_start2 == scan_start && match[best_len] == scan[best_len]) {
        const unsigned len = matcher::common_length(scan, match);
        if (len > best_len) {
          match_start = cur;
          best_len = len;
          if (len >= nice_match) break;
        }
      }
      cur = prev[cur & kWMask];
    } while (cur > limit && --chain != 0);
    return best_len <= lookahead ? best_len : lookahead;
  }

  // deflate_fast. Returns when it needs more input (unless finishing), or
  // after the last block when finishing.
  void run(bool finish) {
    for (;;) {
      if (lookahead < kMinLookahead) {
        fill_window();
        if (lookahead < kMinLookahead && !finish) return;
        if (lookahead == 0) break;
      }
      unsigned hash_head = 0;
      if (lookahead >= kMinMatch) hash_head = insert_string(strstart);
      if (hash_head != 0 && strstart - hash_head <= kMaxDist) match_length = longest_match(hash_head);
      bool flush = false;
      if (match_length >= kMinMatch) {
        flush = blocks.tally_dist(strstart - match_start, match_length - kMinMatch);
        lookahead -= match_length;
        if (match_length <= kMaxInsert && lookahead >= kMinMatch) {
          --match_length;
          do {
            ++strstart;
            (void)insert_string(strstart);
          } while (--match_length != 0);
          ++strstart;
        } else {
          strstart += match_length;
          match_length = 0;
          ins_h = window_byte(strstart);
          update_hash(window_byte(strstart + 1));
        }
      } else {
        flush = blocks.tally_lit(window_byte(strstart));
        --lookahead;
        ++strstart;
      }
      if (flush) flush_block_here(false);
    }
    insert = strstart < kMinMatch - 1 ? strstart : kMinMatch - 1;
    flush_block_here(true);
  }
};

}  // namespace image::detail::fast

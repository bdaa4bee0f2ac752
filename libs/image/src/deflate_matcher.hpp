// zlib's deflate at level 6, filtered strategy, 15-bit window, memory level
// 8, written out for that one configuration: the matcher, which feeds the
// block coder of deflate_blocks.hpp. Every decision is zlib 1.2.13's in the
// same order (hash chains, lazy matching, the block cut when the symbol
// buffer fills, the stored/fixed/dynamic choice, the Huffman tree
// construction with its tie-breaks), so the stream is zlib's byte for byte.
// The input arrives one row at a time, as libpng feeds zlib, which fixes
// when the window fills and slides. Where it is faster:
// - The filtered strategy drops every match of five bytes or fewer, so a
//   match that counts begins with six bytes equal to the position's own.
//   zlib walks the chain of positions whose first three bytes hash alike;
//   here the walk follows a second chain, of positions whose first six bytes
//   hash alike, and skips every position whose six bytes differ. Each
//   position carries its count along its three-byte chain, so the walk still
//   stops where zlib's would, after the same number of links, and takes the
//   same match.
// - When the position begins with six or more of one byte value c, every
//   position that walk meets lies in a stretch of c's, and down a stretch
//   the lengths follow from where it ends: each length short of the
//   position's own stretch comes once, one position a step, the one as long
//   compares what follows both stretches, and none further on betters them.
//   So the walk crosses a stretch in one step: from where it ends, and
//   where it starts or where the budget or the farthest reach stops the
//   walk in it, to the match zlib's walk holds after it, comparing bytes
//   once at most.
// - The positions inside a match go into the chains with their hashes read
//   off directly; inside a run of one byte value, whatever the distance the
//   match copies it from, each links to the one before without hashing.
// - Match lengths are compared sixteen bytes at a time (eight without
//   SSE2); the constants of the configuration are fixed at compile time.
#pragma once

#include "deflate_blocks.hpp"
#include "deflate_window.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace image::detail::matcher {

// The filtered strategy keeps no match of 5 bytes or fewer.
constexpr unsigned kFilteredDrop = 5;
// Slots of the six-byte string table.
constexpr unsigned kHash6Bits = 16;
constexpr unsigned kHash6Mask = (1u << kHash6Bits) - 1;
// Level 6.
constexpr unsigned kGoodMatch = 8;
constexpr unsigned kMaxLazy = 16;
constexpr unsigned kNiceMatch = 128;
constexpr unsigned kMaxChain = 128;

// One symbol of a parse written down: a literal (length 0) or a copy, at its
// stream position.
struct Symbol {
  std::uint32_t at = 0;
  std::uint16_t length = 0;
  // A copy's distance; for a literal, 1 marks the one a finishing parse
  // codes after its last step (it never ends a block).
  std::uint16_t distance = 0;
};

// A parse written down: its symbols in order, and the stream positions of
// the steps at which the window slid.
struct ParseLog {
  std::vector<Symbol> symbols;
  std::vector<std::uint64_t> slides;
};

struct Deflater {
  Window window{};
  // Six-byte chains: the latest position whose first six bytes hash to each
  // slot (0: none), and for each position the one before it in its chain.
  std::array<std::uint16_t, std::size_t{1} << kHash6Bits> head6{};
  std::array<std::uint16_t, kWSize> prev6{};
  // zlib's three-byte chains, counted: each position's count of positions in
  // its chain so far, modulo 2^16 (a chain in reach is far shorter), so the
  // difference of two counts is the number of links between them.
  std::array<std::uint16_t, kHashSize> count3{};
  std::array<std::uint16_t, kWSize> rank3{};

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

  const std::uint8_t* next_in = nullptr;
  std::size_t avail_in = 0;
  std::uint32_t adler = 1;
  // The stream position of window[0].
  std::uint64_t origin = 0;
  // Set when the parse is written down instead of coded (then no Adler-32
  // and no blocks here).
  ParseLog* log = nullptr;

  deflate::BlockCoder blocks;

  std::uint8_t window_byte(unsigned i) const { return matcher::window_byte(window, i); }

  void flush_block_here(bool last) {
    blocks.flush_block(block_start >= 0 ? window.data() + block_start : nullptr,
                       static_cast<std::uint64_t>(static_cast<long>(strstart) - block_start), last);
    block_start = strstart;
  }

  // ---- Matching ----

  // The six bytes from p as the low bits of the product, whose top bits
  // mix all of them.
  static unsigned hash6(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return static_cast<unsigned>(((v & 0xffffffffffffull) * 0x9E3779B97F4A7C15ull) >> (64 - kHash6Bits));
  }

  // Puts position str, whose three-byte hash is h and six-byte hash h6, in
  // both chains.
  void link_in(unsigned str, unsigned h, unsigned h6) {
    rank3[str & kWMask] = ++count3[h & kHashMask];
    prev6[str & kWMask] = head6[h6 & kHash6Mask];
    head6[h6 & kHash6Mask] = static_cast<std::uint16_t>(str);
  }

  void insert_string(unsigned str, unsigned h6) {
    ins_h = ((ins_h << kHashShift) ^ window_byte(str + (kMinMatch - 1))) & kHashMask;
    link_in(str, ins_h, h6);
  }

  // The hash of the three bytes at str, as the rolling hash has it once those
  // three bytes have gone in.
  unsigned hash3(unsigned str) const {
    return ((unsigned{window_byte(str)} << (2 * kHashShift)) ^ (unsigned{window_byte(str + 1)} << kHashShift) ^
            window_byte(str + 2)) &
           kHashMask;
  }

  // out[i] = first + i (modulo 2^16) for i < n.
  static void count_up(std::uint16_t* out, unsigned n, std::uint16_t first) {
    unsigned i = 0;
#if defined(__SSE2__)
    __m128i v = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(first)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i eight = _mm_set1_epi16(8);
    for (; i + 8 <= n; i += 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
      v = _mm_add_epi16(v, eight);
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<std::uint16_t>(first + i);
  }

  // Positions a ... b - 1 inside a stretch of one byte value that reaches
  // five bytes past b - 1, a - 1 being in the chains already: each has the
  // stretch's hashes and links to the one before.
  void link_run(unsigned a, unsigned b) {
    const unsigned h = hash3(a);
    for (unsigned p = a; p < b;) {
      const unsigned stop = std::min(b, (p | kWMask) + 1);
      const std::uint16_t count = count3[h];
      count_up(prev6.data() + (p & kWMask), stop - p, static_cast<std::uint16_t>(p - 1));
      count_up(rank3.data() + (p & kWMask), stop - p, static_cast<std::uint16_t>(count + 1));
      count3[h] = static_cast<std::uint16_t>(count + (stop - p));
      p = stop;
    }
    head6[hash6(window.data() + a)] = static_cast<std::uint16_t>(b - 1);
  }

  // insert_string for each of the n positions from `from` on, the position
  // before `from` being in the chains already. Wherever the byte before a
  // position and the six from it on are one value, the position has the same
  // hashes as the one before and links to it; such stretches (runs of a
  // byte, whatever the match that copies them) go in without hashing.
  void insert_span(unsigned from, unsigned n) {
    unsigned at = from;
    const unsigned end = from + n;
    while (at < end) {
      const std::uint8_t c = window_byte(at - 1);
      if (window_byte(at) == c) {
        // window[at - 1] ... window[stop - 1] are all c, and hash6 reads as
        // far as end + 5 anyway.
        const unsigned stop = first_other(window, at + 1, end + 5, c);
        const unsigned tail = std::min(end, stop);
        if (stop >= at + 6) {
          const unsigned b = std::min(end, stop - 5);
          link_run(at, b);
          at = b;
        }
        for (; at < tail; ++at) link_in(at, hash3(at), hash6(window.data() + at));
        continue;
      }
      link_in(at, hash3(at), hash6(window.data() + at));
      ++at;
    }
    ins_h = hash3(end - 1);
  }

  // The farthest back a match from strstart may start (0: none is that far).
  unsigned reach_limit() const { return strstart > kMaxDist ? strstart - kMaxDist : 0; }

  void slide_hash() {
    for (auto& h : head6) h = static_cast<std::uint16_t>(h >= kWSize ? h - kWSize : 0);
    for (auto& p : prev6) p = static_cast<std::uint16_t>(p >= kWSize ? p - kWSize : 0);
  }

  unsigned read_buf(std::uint8_t* buf, unsigned size) {
    const auto len = static_cast<unsigned>(avail_in < size ? avail_in : size);
    if (len == 0) return 0;
    avail_in -= len;
    std::memcpy(buf, next_in, len);
    if (log == nullptr) adler = libdeflate_adler32(adler, buf, len);
    next_in += len;
    return len;
  }

  void fill_window() {
    do {
      unsigned more = kWindowSize - lookahead - strstart;
      if (strstart >= kWSize + kMaxDist) {
        if (log != nullptr) log->slides.push_back(origin + strstart);
        origin += kWSize;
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
        ins_h = ((ins_h << kHashShift) ^ window_byte(str + 1)) & kHashMask;
        while (insert != 0) {
          ins_h = ((ins_h << kHashShift) ^ window_byte(str + kMinMatch - 1)) & kHashMask;
          link_in(str, ins_h, hash6(window.data() + str));
          ++str;
          --insert;
          if (lookahead + insert < kMinMatch) break;
        }
      }
    } while (lookahead < kMinLookahead && avail_in != 0);
    matcher::zero_past_data(window, high_water, strstart, lookahead);
  }

  // The match zlib's longest_match finds from strstart: the first longest
  // of the first chain_length positions of its three-byte chain, the first
  // of them allowed at the farthest reach, the rest nearer. first6 is the
  // latest earlier position of the six-byte chain.
  unsigned longest_match(unsigned first6) {
    const unsigned chain_length = prev_length >= kGoodMatch ? kMaxChain >> 2 : kMaxChain;
    const std::uint8_t* scan = window.data() + strstart;
    unsigned best_len = prev_length > kFilteredDrop ? prev_length : kFilteredDrop;
    unsigned nice_match = kNiceMatch;
    const unsigned limit = reach_limit();
    const std::uint16_t count = rank3[strstart & kWMask];
    // Bytes best_len - 1 and best_len as a 16-bit word.
    auto pair = [](const std::uint8_t* p) {
      std::uint16_t v = 0;
      std::memcpy(&v, p, 2);
      return v;
    };
    std::uint64_t scan_start = 0;
    std::memcpy(&scan_start, scan, 8);
    std::uint16_t scan_end = pair(scan + best_len - 1);
    if (nice_match > lookahead) nice_match = lookahead;
    // When the scan begins with six bytes of one value c, the c's it begins
    // with (at most kMaxMatch); else 0.
    const std::uint8_t c = scan[0];
    const unsigned run = (scan_start << 16) == ((0x0101010101010101ull * c) << 16)
                             ? first_other(window, strstart + 6, strstart + kMaxMatch, c) - strstart
                             : 0;
    if (run != 0) {
      for (unsigned cur = first6; cur >= limit && cur != 0; cur = prev6[cur & kWMask]) {
        std::uint64_t start = 0;
        std::memcpy(&start, window.data() + cur, 8);
        if (((start ^ scan_start) << 16) != 0) continue;  // another six bytes, same hash
        const unsigned links = static_cast<std::uint16_t>(count - rank3[cur & kWMask]);
        if (links > chain_length || (cur == limit && links != 1)) break;
        const Stride stride = walk_stretch(cur, links, chain_length, limit, run, best_len, nice_match);
        best_len = stride.best_len;
        if (stride.found) match_start = stride.match_start;
        if (stride.done) break;
        cur = stride.low;
      }
      return best_len <= lookahead ? best_len : lookahead;
    }
    for (unsigned cur = first6; cur >= limit && cur != 0;) {
      // The next link is read first, so that it is on its way whichever
      // way the tests below go.
      unsigned next = prev6[cur & kWMask];
#if defined(__GNUC__)
      asm("" : "+r"(next));  // kept here, not moved down into each branch
#endif
      const std::uint8_t* match = window.data() + cur;
      std::uint64_t start = 0;
      std::memcpy(&start, match, 8);
      if (((start ^ scan_start) << 16) == 0) {  // else another six bytes, same hash
        // Six bytes alike, so three alike: cur is in the three-byte chain.
        const unsigned links = static_cast<std::uint16_t>(count - rank3[cur & kWMask]);
        if (links > chain_length || (cur == limit && links != 1)) break;
        if (pair(match + best_len - 1) == scan_end) {
          const unsigned len = common_length(scan, match);
          if (len > best_len) {
            match_start = cur;
            best_len = len;
            if (len >= nice_match) break;
            scan_end = pair(scan + best_len - 1);
          }
        }
      }
      cur = next;
    }
    return best_len <= lookahead ? best_len : lookahead;
  }

  // Where longest_match's walk goes down one stretch of a byte value c.
  struct Stride {
    unsigned low = 0;  // the last position the walk takes in the stretch
    unsigned best_len = 0;
    unsigned match_start = 0;
    bool found = false;  // match_start is the walk's new one
    bool done = false;   // the walk stops in the stretch
  };

  // The walk from cur, links down the three-byte chain, when the scan
  // begins with `run` c's (six or more, at most kMaxMatch) and so does cur:
  // cur lies in a stretch of c's [s, e), whose positions with six c's each
  // link to the one before in both chains. The walk takes cur, cur - 1, ...
  // down to s unless it stops first: at the chain's budget, at the farthest
  // reach (taken only as a first link), at position 0, or at a match of
  // nice_match bytes. From p the match is e - p bytes long while that is
  // under run, run plus whatever follows both stretches at e - p == run,
  // and run beyond. So going down the stretch, every length from best_len + 1
  // to run - 1 comes once, one position a step, then the one at run, and
  // none after betters that: the walk's end state follows from e and from
  // where it stops, with one comparison of bytes at most.
  Stride walk_stretch(unsigned cur, unsigned links, unsigned chain_length, unsigned limit, unsigned run,
                      unsigned best_len, unsigned nice_match) const {
    const std::uint8_t c = window_byte(cur);
    // The stretch's end, looked for only as far as tells whether it lies
    // more than run bytes past cur. The scan's own run bytes from strstart
    // on are c's, so the search stops at strstart: a stretch that reaches it
    // lies more than run bytes past cur.
    const unsigned top = std::min(strstart, cur + run + 1);
    unsigned e = cur + 6 < top ? first_other(window, cur + 6, top, c) : top;
    if (e == top) e = cur + run + 1;
    unsigned floor = limit < cur ? std::max(limit + 1, 1u) : cur;
    if (cur - floor > chain_length - links) floor = cur - (chain_length - links);
    const unsigned s = stretch_start(window, cur, floor, c);
    // The lengths of the stretch the walk takes: e - cur up to e - s.
    const unsigned first = e - cur;
    const unsigned last = e - s;
    Stride out{s, best_len, 0, false, false};
    auto take = [&](unsigned len, unsigned at) {
      out.best_len = len;
      out.match_start = at;
      out.found = true;
      out.done = len >= nice_match;
    };
    // Each length under run that betters best_len, one after another.
    const unsigned lo = std::max(first, best_len + 1);
    const unsigned hi = std::min(last, run - 1);
    if (lo <= hi) {
      const unsigned len = nice_match <= hi ? std::max(lo, nice_match) : hi;
      take(len, e - len);
      if (out.done) return out;
    }
    if (first <= run && run <= last) {
      const unsigned len = common_length(window.data() + strstart, window.data() + (e - run));
      if (len > out.best_len) take(len, e - run);
      if (out.done) return out;
    }
    if (std::max(first, run + 1) <= last && run > out.best_len) take(run, e - std::max(first, run + 1));
    return out;
  }

  // One symbol: coded into the block buffer (true when the buffer is full
  // and the block ends here), or written to the log.
  template <bool kLogged>
  bool literal(unsigned at, bool last = false) {
    if constexpr (kLogged) {
      log->symbols.push_back({static_cast<std::uint32_t>(origin + at), 0, static_cast<std::uint16_t>(last ? 1 : 0)});
      return false;
    } else {
      return blocks.tally_lit(window_byte(at));
    }
  }
  template <bool kLogged>
  bool copy(unsigned at, unsigned length, unsigned distance) {
    if constexpr (kLogged) {
      log->symbols.push_back({static_cast<std::uint32_t>(origin + at), static_cast<std::uint16_t>(length),
                              static_cast<std::uint16_t>(distance)});
      return false;
    } else {
      return blocks.tally_dist(distance, length - kMinMatch);
    }
  }

  // deflate_slow: lazy matching. Returns when it needs more input (unless
  // finishing), or after the last block when finishing. kLogged writes the
  // symbols down and leaves the blocks to whoever reads the log.
  template <bool kLogged = false>
  void run(bool finish) {
    for (;;) {
      if (lookahead < kMinLookahead) {
        fill_window();
        if (lookahead < kMinLookahead && !finish) return;
        if (lookahead == 0) break;
      }
      // Read before this position goes in: the latest earlier one.
      const unsigned h6 = hash6(window.data() + strstart);
      const unsigned last6 = head6[h6 & kHash6Mask];
      const bool inserted = lookahead >= kMinMatch;
      if (inserted) insert_string(strstart, h6);
      prev_length = match_length;
      prev_match = match_start;
      match_length = kMinMatch - 1;
      // Without an earlier six-byte string in reach no match can be longer
      // than five bytes: nothing to walk.
      if (inserted && prev_length < kMaxLazy && last6 != 0 && last6 >= reach_limit()) {
        match_length = longest_match(last6);
        // The filtered strategy drops short matches.
        if (match_length <= kFilteredDrop) match_length = kMinMatch - 1;
      }
      if (prev_length >= kMinMatch && match_length <= prev_length) {
        const unsigned max_insert = strstart + lookahead - kMinMatch;
        const unsigned distance = strstart - 1 - prev_match;
        const bool flush = copy<kLogged>(strstart - 1, prev_length, distance);
        lookahead -= prev_length - 1;
        // Positions strstart + 1 ... strstart + prev_length - 2, those up to max_insert.
        const unsigned last = std::min(strstart + prev_length - 2, max_insert);
        if (last > strstart) insert_span(strstart + 1, last - strstart);
        strstart += prev_length - 2;
        prev_length = 0;
        match_available = false;
        match_length = kMinMatch - 1;
        ++strstart;
        if (flush) flush_block_here(false);
      } else if (match_available) {
        if (literal<kLogged>(strstart - 1)) flush_block_here(false);
        ++strstart;
        --lookahead;
      } else {
        match_available = true;
        ++strstart;
        --lookahead;
      }
    }
    if (match_available) {
      (void)literal<kLogged>(strstart - 1, true);
      match_available = false;
    }
    insert = strstart < kMinMatch - 1 ? strstart : kMinMatch - 1;
    if constexpr (!kLogged) flush_block_here(true);
  }
};

}  // namespace image::detail::matcher

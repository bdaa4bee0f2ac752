// The level-6 stream made in parts. The stream is cut into stretches; each
// stretch after the first is parsed on its own, from a state zlib's own
// parse may reach there: a full window of history in the chains, no match
// pending, the window's origin and fill as zlib has them at that point.
// zlib's parse is then followed from the start, and it hands over to the
// next stretch's parse at the first position where both have just ended a
// match with the same window origin: from such a step on, every decision
// depends only on the bytes, so both parses take the same steps. Each
// stretch runs a little past the next one's start for the two to meet;
// where they do not meet there, zlib's parse goes on by itself. The joined
// symbols are coded into blocks in one pass, cut where zlib cuts them.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "deflate_matcher.hpp"
#include "png_deflate.hpp"

namespace image::detail {
namespace {

using matcher::Deflater;
using matcher::ParseLog;
using matcher::Symbol;

constexpr std::uint64_t kWSize = matcher::kWSize;
// A stretch starts this far past its window's origin: a whole window of
// history lies behind it, and zlib's window slides only from 65274 bytes
// past an origin on (by 65532 at the latest), so at the start the origin is
// the one zlib's parse has there too.
constexpr std::uint64_t kStartPastOrigin = 40000;
// The least stream a stretch is cut for.
constexpr std::uint64_t kLeastStretch = std::uint64_t{1} << 18;
// How far a parse runs past the start of the next stretch to meet its parse.
constexpr std::uint64_t kOverrun = std::uint64_t{1} << 14;

struct Rows {
  std::span<const std::uint8_t> bytes;
  std::size_t row_bytes = 0;
  std::size_t count = 0;
};

// One parse and what it has written down.
struct Stretch {
  std::unique_ptr<Deflater> d = std::make_unique<Deflater>();
  ParseLog log;
  std::uint64_t start = 0;   // the stream position of its first step
  std::uint64_t origin = 0;  // the window's origin at that step
  std::size_t next_row = 0;  // the first row not yet handed in
  bool finished = false;
};

// Hands rows in, as libpng would, until the rows handed in reach `until`
// bytes of stream, and finishes the stream after the last row.
void advance(Stretch& s, const Rows& rows, std::uint64_t until) {
  Deflater& d = *s.d;
  while (d.avail_in != 0) d.run<true>(false);
  while (s.next_row < rows.count && std::uint64_t{s.next_row} * rows.row_bytes < until) {
    d.next_in = rows.bytes.data() + s.next_row * rows.row_bytes;
    d.avail_in = rows.row_bytes;
    ++s.next_row;
    while (d.avail_in != 0) d.run<true>(false);
  }
  if (s.next_row == rows.count && !s.finished) {
    d.run<true>(true);
    s.finished = true;
  }
}

// Sets a stretch up at `start` with the window at `origin`: the bytes zlib
// has in its window there (it has read up to the first row end at least a
// full lookahead past the step, as far as the window holds), the window of
// history before the step in the chains, and no match pending.
void prime(Stretch& s, const Rows& rows, std::uint64_t start, std::uint64_t origin) {
  Deflater& d = *s.d;
  const std::uint64_t total = rows.bytes.size();
  const std::uint64_t r = rows.row_bytes;
  const std::uint64_t row_end = std::min(total, (start + matcher::kMinLookahead + r - 1) / r * r);
  const std::uint64_t data_end = std::min(origin + matcher::kWindowSize, row_end);
  s.start = start;
  s.origin = origin;
  s.next_row = static_cast<std::size_t>(row_end / r);
  d.log = &s.log;
  d.origin = origin;
  std::memcpy(d.window.data(), rows.bytes.data() + origin, data_end - origin);
  d.strstart = static_cast<unsigned>(start - origin);
  d.lookahead = static_cast<unsigned>(data_end - start);
  d.high_water = matcher::kWindowSize;
  if (data_end < row_end) {
    d.next_in = rows.bytes.data() + data_end;
    d.avail_in = row_end - data_end;
  }
  for (auto at = static_cast<unsigned>(start - origin - kWSize); at < d.strstart; ++at) {
    d.link_in(at, d.hash3(at), Deflater::hash6(d.window.data() + at));
  }
  d.ins_h = d.hash3(d.strstart - 1);
}

// The window's origin after the step at `at` (and any slide there).
std::uint64_t origin_at(const Stretch& s, std::uint64_t at) {
  const auto slid = std::upper_bound(s.log.slides.begin(), s.log.slides.end(), at) - s.log.slides.begin();
  return s.origin + kWSize * static_cast<std::uint64_t>(slid);
}

struct Meeting {
  std::uint64_t at = 0;     // the step both parses reach with no match pending
  std::size_t a_end = 0;    // a's symbols before it
  std::size_t b_begin = 0;  // b's symbols from it on
};

// The first step at or past b's start where a (zlib's parse) and b have both
// just ended a match (b's start counts as such) with the window at the same
// origin. Runs a further while needed; none when a passes the end of b's
// parse without meeting it.
std::optional<Meeting> meet(Stretch& a, const Stretch& b, const Rows& rows) {
  const std::vector<Symbol>& as = a.log.symbols;
  const std::vector<Symbol>& bs = b.log.symbols;
  // The first of a's symbols that can end at or past b's start.
  std::size_t ia = static_cast<std::size_t>(
      std::lower_bound(as.begin(), as.end(), b.start - std::min<std::uint64_t>(b.start, matcher::kMaxMatch),
                       [](const Symbol& s, std::uint64_t at) { return s.at < at; }) -
      as.begin());
  std::uint64_t qb = b.start;
  std::size_t ib = 0;
  for (;;) {
    if (ia == as.size()) {
      if (a.finished) return std::nullopt;
      advance(a, rows, std::uint64_t{a.next_row} * rows.row_bytes + kOverrun);
      continue;
    }
    const Symbol& s = as[ia++];
    if (s.length == 0) continue;
    const std::uint64_t qa = std::uint64_t{s.at} + s.length;
    if (qa < b.start) continue;
    while (qb < qa) {
      while (ib < bs.size() && bs[ib].length == 0) ++ib;
      if (ib == bs.size()) return std::nullopt;
      qb = std::uint64_t{bs[ib].at} + bs[ib].length;
      ++ib;
    }
    if (qb == qa && origin_at(a, qa) == origin_at(b, qa)) return Meeting{qa, ia, ib};
  }
}

// A run of one stretch's symbols in the joined parse, with the slides of
// that stretch after `from` up to `to`.
struct Piece {
  const Stretch* stretch = nullptr;
  std::size_t begin = 0, end = 0;
  std::uint64_t from = 0, to = 0;
};

// A place in the joined parse: a piece and an index into its stretch's
// symbols.
struct Cursor {
  std::size_t piece = 0;
  std::size_t index = 0;
};

// The symbol at a cursor, moving past finished pieces first.
const Symbol& symbol_at(const std::vector<Piece>& pieces, Cursor& c) {
  while (c.index == pieces[c.piece].end) c = {c.piece + 1, pieces[c.piece + 1].begin};
  return pieces[c.piece].stretch->log.symbols[c.index];
}

// Moves a cursor `count` symbols on.
Cursor skip(const std::vector<Piece>& pieces, Cursor c, std::size_t count) {
  while (count > 0) {
    (void)symbol_at(pieces, c);
    const std::size_t n = std::min(count, pieces[c.piece].end - c.index);
    c.index += n;
    count -= n;
  }
  return c;
}

// One block of the joined parse as zlib's deflate_slow cuts it: the symbols
// up to the one that fills the symbol buffer (the last block: the rest), its
// bytes, and those bytes when they are still in the window as the block ends
// (then it may be stored).
struct Block {
  Cursor first;
  std::size_t count = 0;
  std::uint64_t length = 0;
  const std::uint8_t* stored = nullptr;
  bool last = false;
};

std::vector<Block> plan_blocks(const std::vector<Piece>& pieces, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint64_t> slides;
  std::size_t total = 0;
  for (const Piece& p : pieces) {
    total += p.end - p.begin;
    for (std::uint64_t at : p.stretch->log.slides)
      if (at > p.from && at <= p.to) slides.push_back(at);
  }
  // The finishing literal (the last symbol, when there is one) never fills
  // the buffer.
  const Piece& tail = pieces.back();
  const bool finishing_literal = tail.end > tail.begin && tail.stretch->log.symbols[tail.end - 1].length == 0 &&
                                 tail.stretch->log.symbols[tail.end - 1].distance == 1;
  const std::size_t per_block = deflate::kSymEnd / 3;
  const std::size_t full = (total - (finishing_literal ? 1 : 0)) / per_block;
  std::vector<Block> blocks;
  Cursor c{0, pieces.front().begin};
  std::uint64_t block_start = 0;
  const auto origin_when = [&](std::uint64_t step) {
    return kWSize * static_cast<std::uint64_t>(std::upper_bound(slides.begin(), slides.end(), step) - slides.begin());
  };
  for (std::size_t b = 0; b <= full; ++b) {
    Block block;
    block.first = c;
    block.last = b == full;
    block.count = block.last ? total - full * per_block : per_block;
    std::uint64_t end = bytes.size();
    std::uint64_t origin = origin_when(std::numeric_limits<std::uint64_t>::max());
    if (!block.last) {
      // The step that codes a symbol is the one after its first byte.
      Cursor last = skip(pieces, c, per_block - 1);
      const Symbol& s = symbol_at(pieces, last);
      end = std::uint64_t{s.at} + (s.length == 0 ? 1 : s.length);
      origin = origin_when(std::uint64_t{s.at} + 1);
      c = skip(pieces, last, 1);
    }
    block.length = end - block_start;
    block.stored = block_start >= origin ? bytes.data() + block_start : nullptr;
    blocks.push_back(block);
    block_start = end;
  }
  return blocks;
}

// Codes blocks [first, last) with `coder` as zlib's deflate_slow would.
void code_blocks(const std::vector<Piece>& pieces, std::span<const std::uint8_t> bytes,
                 const std::vector<Block>& blocks, std::size_t first, std::size_t last, deflate::BlockCoder& coder) {
  for (std::size_t b = first; b < last; ++b) {
    Cursor c = blocks[b].first;
    for (std::size_t n = blocks[b].count; n > 0;) {
      (void)symbol_at(pieces, c);
      const Piece& p = pieces[c.piece];
      const std::size_t run = std::min(n, p.end - c.index);
      const Symbol* s = p.stretch->log.symbols.data() + c.index;
      for (std::size_t i = 0; i < run; ++i) {
        if (s[i].length == 0) {
          (void)coder.tally_lit(bytes[s[i].at]);
        } else {
          (void)coder.tally_dist(s[i].distance, s[i].length - matcher::kMinMatch);
        }
      }
      c.index += run;
      n -= run;
    }
    coder.flush_block(blocks[b].stored, blocks[b].length, blocks[b].last);
  }
}

// Appends another writer's bits (its bytes and the bits it holds).
void append_bits(deflate::BitWriter& to, const std::vector<std::uint8_t>& bytes, const deflate::BitWriter& from) {
  std::size_t i = 0;
  for (; i + 4 <= from.pos; i += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + i, 4);
    to.put(word, 32);
  }
  for (; i < from.pos; ++i) to.put(bytes[i], 8);
  if (from.count > 0) to.put(static_cast<unsigned>(from.bits), from.count);
}

// Codes the joined parse into blocks, groups of blocks at once, each into
// bits of its own joined in order. A group with a stored block is coded
// again in place: a stored block's bits depend on where in a byte it begins.
void code(const std::vector<Piece>& pieces, std::span<const std::uint8_t> bytes, std::size_t parts,
          const FanOut& fan_out, deflate::BlockCoder& coder) {
  const std::vector<Block> blocks = plan_blocks(pieces, bytes);
  const std::size_t groups = std::max<std::size_t>(1, std::min(parts, blocks.size()));
  struct Group {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<deflate::BlockCoder> coder = std::make_unique<deflate::BlockCoder>();
  };
  std::vector<Group> coded(groups);
  const auto first_of = [&](std::size_t g) { return blocks.size() * g / groups; };
  fan_out(groups, [&](std::size_t g) {
    deflate::BlockCoder& c = *coded[g].coder;
    c.align_last = false;
    c.bw.start(coded[g].bytes);
    code_blocks(pieces, bytes, blocks, first_of(g), first_of(g + 1), c);
  });
  for (std::size_t g = 0; g < groups; ++g) {
    if (coded[g].coder->stored_some) {
      code_blocks(pieces, bytes, blocks, first_of(g), first_of(g + 1), coder);
    } else {
      append_bits(coder.bw, coded[g].bytes, coded[g].coder->bw);
    }
  }
}

}  // namespace

void deflate_level6_filtered_in_parts(std::span<const std::uint8_t> filtered, std::size_t row_bytes, std::size_t parts,
                                      const FanOut& fan_out, std::vector<std::uint8_t>& out) {
  const Rows rows{filtered, row_bytes, row_bytes == 0 ? 0 : filtered.size() / row_bytes};
  const std::uint64_t total = filtered.size();
  // Where the stretches start, far enough apart to be worth a parse each.
  std::vector<std::uint64_t> starts{0};
  const std::uint64_t cut = std::min<std::uint64_t>(parts, total / kLeastStretch);
  if (row_bytes != 0 && total % row_bytes == 0 && total <= std::numeric_limits<std::uint32_t>::max()) {
    for (std::uint64_t k = 1; k < cut; ++k) {
      const std::uint64_t origin = (total * k / cut - kStartPastOrigin) / kWSize * kWSize;
      const std::uint64_t start = origin + kStartPastOrigin;
      if (origin < kWSize || start < starts.back() + kLeastStretch / 2 || start + kLeastStretch / 2 > total) continue;
      starts.push_back(start);
    }
  }
  if (starts.size() < 2) {
    deflate_rows_level6_filtered(
        rows.count, [&](std::size_t y) { return filtered.subspan(y * row_bytes, row_bytes); }, out);
    return;
  }
  std::vector<Stretch> stretches(starts.size());
  fan_out(stretches.size(), [&](std::size_t k) {
    Stretch& s = stretches[k];
    if (k == 0) {
      s.d->log = &s.log;
    } else {
      prime(s, rows, starts[k], starts[k] - kStartPastOrigin);
    }
    advance(s, rows, k + 1 < starts.size() ? starts[k + 1] + kOverrun : total);
  });
  // zlib's parse, handed from stretch to stretch where they meet.
  std::vector<Piece> pieces;
  std::size_t current = 0, begin = 0;
  std::uint64_t from = 0;
  for (std::size_t k = 1; k < stretches.size(); ++k) {
    const std::optional<Meeting> m = meet(stretches[current], stretches[k], rows);
    if (!m) continue;
    pieces.push_back({&stretches[current], begin, m->a_end, from, m->at});
    current = k;
    begin = m->b_begin;
    from = m->at;
  }
  advance(stretches[current], rows, total);
  pieces.push_back({&stretches[current], begin, stretches[current].log.symbols.size(), from,
                    std::numeric_limits<std::uint64_t>::max()});

  // CMF 0x78 (deflate, 32 KiB window), FLG 0x9C (level 6, check bits).
  out.push_back(0x78);
  out.push_back(0x9C);
  const auto blocks = std::make_unique<deflate::BlockCoder>();
  blocks->bw.start(out);
  code(pieces, filtered, parts, fan_out, *blocks);
  blocks->bw.align();
  blocks->bw.finish();
  const std::uint32_t a = libdeflate_adler32(1, filtered.data(), filtered.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(a >> shift));
}

}  // namespace image::detail

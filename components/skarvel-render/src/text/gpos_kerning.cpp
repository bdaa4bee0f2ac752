#include "skarvel_render/text/gpos_kerning.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>

namespace skarvel::render {
namespace {

// Bounds-checked big-endian reads over the table; a read past the end
// marks the reader bad and returns 0.
struct Reader {
  std::span<const std::uint8_t> b;
  bool bad = false;
  std::uint16_t u16(std::size_t at) {
    if (at + 2 > b.size() || at + 2 < at) {
      bad = true;
      return 0;
    }
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
  }
  std::uint32_t u32(std::size_t at) { return (std::uint32_t{u16(at)} << 16) | u16(at + 2); }
};

// Coverage index of a glyph, or none.
std::optional<std::uint32_t> coverage_index(Reader& r, std::size_t at, std::uint16_t glyph) {
  const std::uint16_t format = r.u16(at);
  const std::uint16_t count = r.u16(at + 2);
  if (format == 1) {
    for (std::uint32_t i = 0; i < count && !r.bad; ++i)
      if (r.u16(at + 4 + 2 * i) == glyph) return i;
  } else if (format == 2) {
    for (std::uint32_t i = 0; i < count && !r.bad; ++i) {
      const std::size_t rec = at + 4 + 6 * i;
      const std::uint16_t start = r.u16(rec), end = r.u16(rec + 2), base = r.u16(rec + 4);
      if (glyph >= start && glyph <= end) return std::uint32_t{base} + (glyph - start);
    }
  }
  return std::nullopt;
}

std::uint16_t class_of(Reader& r, std::size_t at, std::uint16_t glyph) {
  const std::uint16_t format = r.u16(at);
  if (format == 1) {
    const std::uint16_t start = r.u16(at + 2), count = r.u16(at + 4);
    if (glyph >= start && glyph - start < count) return r.u16(at + 6 + 2 * (glyph - start));
  } else if (format == 2) {
    const std::uint16_t count = r.u16(at + 2);
    for (std::uint32_t i = 0; i < count && !r.bad; ++i) {
      const std::size_t rec = at + 4 + 6 * i;
      if (glyph >= r.u16(rec) && glyph <= r.u16(rec + 2)) return r.u16(rec + 4);
    }
  }
  return 0;
}

// The XAdvance of a value record (0 when its format has none).
std::int16_t x_advance(Reader& r, std::size_t at, std::uint16_t format) {
  if (!(format & 0x0004)) return 0;
  const int before = std::popcount(static_cast<unsigned>(format & 0x0003));
  return static_cast<std::int16_t>(r.u16(at + 2 * static_cast<std::size_t>(before)));
}

// What a PairPos subtable holds for one first glyph: whether it covers the
// glyph depends on that glyph alone, and so do its pair set or its class.
struct FirstGlyphPairs {
  std::size_t st = 0;
  std::uint16_t format = 0, vf1 = 0;
  std::size_t size1 = 0, size2 = 0;
  std::size_t set = 0;   // format 1: the glyph's pair set
  std::uint16_t c1 = 0;  // format 2: the glyph's class
};

// The subtable's part for the first glyph, or none when it does not cover
// that glyph.
std::optional<FirstGlyphPairs> first_glyph_pairs(Reader& r, std::size_t st, std::uint16_t left) {
  FirstGlyphPairs p;
  p.st = st;
  p.format = r.u16(st);
  const auto cov = coverage_index(r, st + r.u16(st + 2), left);
  if (!cov) return std::nullopt;
  p.vf1 = r.u16(st + 4);
  const std::uint16_t vf2 = r.u16(st + 6);
  p.size1 = 2 * static_cast<std::size_t>(std::popcount(static_cast<unsigned>(p.vf1)));
  p.size2 = 2 * static_cast<std::size_t>(std::popcount(static_cast<unsigned>(vf2)));
  if (p.format == 1) {
    if (*cov >= r.u16(st + 8)) return std::nullopt;
    p.set = st + r.u16(st + 10 + 2 * *cov);
    return p;
  }
  if (p.format == 2) {
    p.c1 = class_of(r, st + r.u16(st + 8), left);
    return p;
  }
  return std::nullopt;
}

// The adjustment of the pair (first glyph, right) by the subtable that
// covers the first glyph.
std::int16_t pair_value(Reader& r, const FirstGlyphPairs& p, std::uint16_t right) {
  const std::size_t st = p.st;
  if (p.format == 1) {
    const std::uint16_t count = r.u16(p.set);
    for (std::uint32_t i = 0; i < count && !r.bad; ++i) {
      const std::size_t rec = p.set + 2 + i * (2 + p.size1 + p.size2);
      if (r.u16(rec) == right) return x_advance(r, rec + 2, p.vf1);
    }
    return 0;
  }
  const std::uint16_t c2 = class_of(r, st + r.u16(st + 10), right);
  const std::uint16_t n1 = r.u16(st + 12), n2 = r.u16(st + 14);
  if (p.c1 >= n1 || c2 >= n2) return 0;
  const std::size_t rec = st + 16 + (std::size_t{p.c1} * n2 + c2) * (p.size1 + p.size2);
  return x_advance(r, rec, p.vf1);
}

}  // namespace

std::span<const std::uint8_t> sfnt_table(std::span<const std::uint8_t> file, std::uint32_t tag) {
  Reader r{file};
  const std::uint16_t tables = r.u16(4);
  for (std::uint32_t i = 0; i < tables && !r.bad; ++i) {
    const std::size_t rec = 12 + 16 * std::size_t{i};
    if (r.u32(rec) != tag) continue;
    const std::uint64_t offset = r.u32(rec + 8), length = r.u32(rec + 12);
    if (r.bad || offset > file.size() || length > file.size() - offset) return {};
    return file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }
  return {};
}

std::vector<std::pair<std::uint32_t, std::int16_t>> gpos_pair_kerning(std::span<const std::uint8_t> gpos,
                                                                      const std::vector<std::uint16_t>& glyphs) {
  std::vector<std::pair<std::uint32_t, std::int16_t>> out;
  Reader r{gpos};
  if (gpos.size() < 10 || r.u16(0) != 1) return out;
  const std::size_t features = r.u16(6), lookups = r.u16(8);
  // The lookups of every 'kern' feature record.
  std::vector<std::uint16_t> wanted;
  const std::uint16_t feature_count = r.u16(features);
  for (std::uint32_t i = 0; i < feature_count && !r.bad; ++i) {
    const std::size_t rec = features + 2 + 6 * i;
    if (r.u32(rec) != 0x6B65726Eu) continue;  // 'kern'
    const std::size_t table = features + r.u16(rec + 4);
    const std::uint16_t n = r.u16(table + 2);
    for (std::uint32_t k = 0; k < n && !r.bad; ++k) wanted.push_back(r.u16(table + 4 + 2 * k));
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  // Pair subtables of those lookups (extension lookups unwrapped).
  std::vector<std::vector<std::size_t>> subtables;
  const std::uint16_t lookup_count = r.u16(lookups);
  for (std::uint16_t index : wanted) {
    if (index >= lookup_count) continue;
    const std::size_t lookup = lookups + r.u16(lookups + 2 + 2 * index);
    const std::uint16_t type = r.u16(lookup), n = r.u16(lookup + 4);
    std::vector<std::size_t> list;
    for (std::uint32_t k = 0; k < n && !r.bad; ++k) {
      std::size_t st = lookup + r.u16(lookup + 6 + 2 * k);
      if (type == 9) {
        if (r.u16(st + 2) != 2) continue;
        st += r.u32(st + 4);
      } else if (type != 2) {
        continue;
      }
      if (st < gpos.size()) list.push_back(st);
    }
    subtables.push_back(std::move(list));
  }
  if (r.bad || subtables.empty()) return {};
  std::vector<FirstGlyphPairs> applying;
  for (std::uint16_t left : glyphs) {
    // Of each lookup, the first subtable covering the pair applies: which
    // one depends on the first glyph alone.
    applying.clear();
    for (const auto& list : subtables) {
      for (std::size_t st : list) {
        if (auto p = first_glyph_pairs(r, st, left)) {
          applying.push_back(*p);
          break;
        }
      }
    }
    for (std::uint16_t right : glyphs) {
      int total = 0;
      for (const auto& p : applying) total += pair_value(r, p, right);
      if (r.bad) return {};
      if (total != 0)
        out.emplace_back((std::uint32_t{left} << 16) | right,
                         static_cast<std::int16_t>(std::clamp(total, -32768, 32767)));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace skarvel::render

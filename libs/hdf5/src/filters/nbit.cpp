// The N-bit filter (id 5).
#include <cstring>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "bits.hpp"
#include "layra/internal/format.hpp"

namespace layra {

namespace {

// Unpacks elements stored with just their significant bits. The filter's client data is parsed
// into a tree of descriptors, and that tree is then walked once per element, drawing bits from one
// cursor and writing bytes at the places the tree gives. Order in the tree is therefore order in
// the packed stream. Parsing must finish first, since the root's size sets the size of the output.
Hdf5Error fail(const std::string& text) { return text_error(Hdf5ErrorKind::FilterPipelineFailed, text); }

// Bounds the recursion of parse, and so also that of decode, which walks the same tree.
constexpr int kMaxDescriptorDepth = 32;

// One node of the type tree. Size is in bytes for each kind; order, precision and offset are
// filled for Atomic alone, with precision and offset in bits. Array uses base, and Compound uses
// members, which pair a byte offset in the record with a descriptor.
struct Desc {
  enum class Kind { Atomic, Array, Compound, NoOp } kind = Kind::NoOp;
  std::uint64_t size = 0;
  std::uint64_t order = 0;
  std::uint64_t precision = 0;
  std::uint64_t offset = 0;
  std::unique_ptr<Desc> base;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<Desc>>> members;
};

struct Parser {
  std::span<const std::uint32_t> v;
  // Starts at 3 because nbit_filter_decode reads the first three words itself.
  std::size_t i = 3;

  Result<std::uint64_t> take(const char* name) {
    if (i >= v.size()) return std::unexpected(fail(std::string(name) + " is missing"));
    return v[i++];
  }

  // Reads one descriptor and, recursively, those nested in it, leaving i just past the last word
  // used. The root is depth 0.
  Result<std::unique_ptr<Desc>> parse(int depth) {
    if (depth > kMaxDescriptorDepth) return std::unexpected(fail("nbit type descriptor nests too deeply"));
    if (i >= v.size()) return std::unexpected(fail("nbit client data ended while parsing a type descriptor"));
    const std::uint32_t cls = v[i++];
    auto d = std::make_unique<Desc>();
    switch (cls) {
      case 1: {
        d->kind = Desc::Kind::Atomic;
        TESSOR_ASSIGN_OR_RETURN(auto s, take("nbit atomic size"));
        TESSOR_ASSIGN_OR_RETURN(auto o, take("nbit atomic byte order"));
        TESSOR_ASSIGN_OR_RETURN(auto p, take("nbit atomic precision"));
        TESSOR_ASSIGN_OR_RETURN(auto off, take("nbit atomic offset"));
        d->size = s;
        d->order = o;
        d->precision = p;
        d->offset = off;
        if (d->size == 0) return std::unexpected(fail("nbit atomic size must be non-zero"));
        if (d->precision == 0 || d->precision > d->size * 8)
          return std::unexpected(fail("nbit atomic precision is invalid"));
        // Keeps the byte indexes that decode derives from precision and offset inside the element.
        if (d->precision + d->offset > d->size * 8) {
          return std::unexpected(fail("nbit atomic precision and offset exceed the type width"));
        }
        return d;
      }
      case 2: {
        d->kind = Desc::Kind::Array;
        TESSOR_ASSIGN_OR_RETURN(auto s, take("nbit array size"));
        d->size = s;
        TESSOR_ASSIGN_OR_RETURN(auto b, parse(depth + 1));
        d->base = std::move(b);
        // A 12-byte array of 4-byte elements passes; one of 10 bytes does not.
        if (d->size != 0 && (d->base->size == 0 || d->size % d->base->size != 0)) {
          return std::unexpected(fail("nbit array size is inconsistent with its base type"));
        }
        return d;
      }
      case 3: {
        d->kind = Desc::Kind::Compound;
        TESSOR_ASSIGN_OR_RETURN(auto s, take("nbit compound size"));
        TESSOR_ASSIGN_OR_RETURN(auto n, take("nbit compound member count"));
        d->size = s;
        // Nothing is reserved from the count. Each member uses up words, so a count that is too
        // large ends in a "missing" error.
        for (std::uint64_t k = 0; k < n; ++k) {
          TESSOR_ASSIGN_OR_RETURN(auto off, take("nbit compound member offset"));
          TESSOR_ASSIGN_OR_RETURN(auto m, parse(depth + 1));
          d->members.emplace_back(off, std::move(m));
        }
        return d;
      }
      case 4: {
        d->kind = Desc::Kind::NoOp;
        TESSOR_ASSIGN_OR_RETURN(auto s, take("nbit no-op size"));
        d->size = s;
        return d;
      }
      default:
        return std::unexpected(fail("nbit encountered an unknown descriptor class"));
    }
  }
};

// Writes one value of d.size bytes at out, which the caller must provide. Bytes of an atomic
// outside its significant bits are not written, so they keep what the output buffer was made with.
Status decode(const Desc& d, std::uint8_t* out, detail::BitCursor& bc) {
  const auto ended = [] { return std::unexpected(fail("nbit packed stream ended early")); };
  switch (d.kind) {
    case Desc::Kind::Atomic: {
      const std::uint64_t p = d.precision;
      const std::uint64_t o = d.offset;
      const std::uint64_t s = d.size;
      std::int64_t b = 0;
      std::int64_t e = 0;
      // b is the byte holding the highest significant bits and e the one holding the lowest; the
      // stream runs from b to e. For size 4, precision 12 and offset 4, order 0 gives b = 1 and e
      // = 0, and order 1 gives b = 2 and e = 3.
      if (d.order == 0) {
        b = static_cast<std::int64_t>((p + o) / 8) - ((p + o) % 8 == 0 ? 1 : 0);
        e = static_cast<std::int64_t>(o / 8);
      } else if (d.order == 1) {
        b = static_cast<std::int64_t>((8 * s - p - o) / 8);
        e = static_cast<std::int64_t>((8 * s - o) / 8) - (o % 8 == 0 ? 1 : 0);
      } else {
        return std::unexpected(fail("nbit encountered an unknown byte order"));
      }
      // A field within one byte needs its own case: with precision 3 and offset 2, the loop's rule
      // for the last byte would read 6 bits instead of 3.
      if (b == e) {
        auto v = bc.read(static_cast<unsigned>(p));
        if (!v) return ended();
        out[b] = static_cast<std::uint8_t>(*v << (o % 8));
        return {};
      }
      const std::int64_t step = d.order == 0 ? -1 : 1;
      for (std::int64_t k = b;; k += step) {
        unsigned bits = 8;
        unsigned shift = 0;
        // The first byte holds the bits left over at the top, or 8 when they end on a byte
        // boundary. Precision 12 with offset 6 reads 2 bits, then 8, then 2 shifted left by 6.
        if (k == b) bits = static_cast<unsigned>(8 - ((8 - (p + o) % 8) % 8));
        if (k == e) {
          bits = static_cast<unsigned>(8 - o % 8);
          shift = static_cast<unsigned>(o % 8);
        }
        auto v = bc.read(bits);
        if (!v) return ended();
        out[k] = static_cast<std::uint8_t>(*v << shift);
        if (k == e) break;
      }
      return {};
    }
    case Desc::Kind::Array: {
      const std::uint64_t bs = d.base->size;
      if (bs == 0 || d.size % bs != 0)
        return std::unexpected(fail("nbit array size is inconsistent with its base type"));
      for (std::uint64_t k = 0; k < d.size / bs; ++k) {
        if (auto st = decode(*d.base, out + k * bs, bc); !st) return st;
      }
      return {};
    }
    case Desc::Kind::Compound: {
      for (const auto& [q, m] : d.members) {
        // Parsing does not compare members with their record, so this check is what keeps their
        // writes inside it. The sum cannot wrap, as both terms come from 32-bit words.
        if (q + m->size > d.size) return std::unexpected(fail("nbit compound member extends past the record size"));
        if (auto st = decode(*m, out + q, bc); !st) return st;
      }
      return {};
    }
    case Desc::Kind::NoOp: {
      // These bytes are kept whole but still go through the cursor, since they may start in the
      // middle of a stream byte.
      for (std::uint64_t k = 0; k < d.size; ++k) {
        auto v = bc.read(8);
        if (!v) return ended();
        out[k] = *v;
      }
      return {};
    }
  }
  return {};
}

}  // namespace

Result<Bytes> nbit_filter_decode(std::span<const std::uint8_t> in, std::span<const std::uint32_t> cd,
                                 std::uint64_t output_limit) {
  if (cd.size() < 3) return std::unexpected(fail("nbit filter is missing required client data"));
  if (cd[0] != cd.size())
    return std::unexpected(fail("nbit client data length does not match the encoded parameter count"));
  // A non-zero second word means the chunk was stored unpacked: the input is returned as it is,
  // and no descriptor is parsed.
  if (cd[1] != 0) {
    if (in.size() > output_limit) return std::unexpected(fail("nbit output exceeds the chunk size"));
    return Bytes(in.begin(), in.end());
  }
  Parser p{cd};
  TESSOR_ASSIGN_OR_RETURN(auto d, p.parse(0));
  // A leftover word means the descriptor was not read as it was written, so the chunk is refused
  // rather than decoded with a doubtful layout.
  if (p.i != cd.size()) return std::unexpected(fail("nbit client data contained trailing parameters"));
  const std::uint64_t count = cd[2];
  const std::uint64_t size = d->size;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(count, size, &total) || total > output_limit) {
    return std::unexpected(fail("nbit output exceeds the chunk size"));
  }
  Bytes out(total);
  // The cursor is shared by all elements because they are packed without padding: three 12-bit
  // values take 36 bits, and the second starts in the middle of a byte.
  detail::BitCursor bc(in);
  for (std::uint64_t i = 0; i < count; ++i) {
    TESSOR_TRY(decode(*d, out.data() + i * size, bc));
  }
  return out;
}

}  // namespace layra

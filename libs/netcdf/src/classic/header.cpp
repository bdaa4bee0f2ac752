// Classic header: record count, dimension list, global attributes and
// variable list, read big-endian from the mapped file in one forward pass.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "varlume/classic.hpp"

namespace varlume {
namespace {

// Turns the leading bytes of a classic NetCDF file into a ClassicHeader, or into an error at the
// first thing that does not fit. One HeaderCursor is passed by reference through the readers, so
// each continues where the last stopped and the calls must follow the order of the fields in the
// file. The format sets the field widths: counts and lengths take 8 bytes in CDF-5 and 4
// otherwise, while data offsets take 4 bytes in the plain classic format alone. Dimensions come
// before variables because variables refer to them by index. Checks that need the header's end,
// and the filling in of record lengths, wait until everything is read.
constexpr std::uint32_t kTagDimension = 0x0A;
constexpr std::uint32_t kTagVariable = 0x0B;
constexpr std::uint32_t kTagAttribute = 0x0C;
// Bound on the name bytes the variables' dimension lists copy: this many
// times the header read so far, plus a fixed allowance.
constexpr std::uint64_t kNameCopyFactor = 16;
// The fixed allowance is 1 MiB, so a short header that reuses a few long names stays under the
// bound.
constexpr std::uint64_t kNameCopySlack = std::uint64_t{1} << 20;

// Reads from bytes it does not own, so the mapping must outlive the cursor and the spans it hands
// out. pos never passes bytes.size(): each read compares its need with remaining() first and moves
// pos only on success. A failed read therefore leaves pos where it was, and the error reports that
// offset.
struct HeaderCursor {
  std::span<const std::byte> bytes;
  std::uint64_t pos = 0;

  // Unsigned subtraction, which holds only while pos is at most the size; a larger pos would wrap
  // to a huge remainder and let every length check pass.
  [[nodiscard]] std::uint64_t remaining() const { return bytes.size() - pos; }

  NcError eof(std::uint64_t need) const {
    return NcError::invalid_data(
        fmt::format("unexpected end of header at offset {}: need {} bytes, have {}", pos, need, remaining()));
  }

  std::expected<std::span<const std::byte>, NcError> take(std::uint64_t n) {
    // Compares n with what is left instead of testing pos + n, because n may be any 64-bit value
    // from the file and the sum could wrap.
    if (remaining() < n) return std::unexpected(eof(n));
    auto s = bytes.subspan(pos, n);
    pos += n;
    return s;
  }
  std::expected<void, NcError> skip_bytes(std::uint64_t n) {
    if (remaining() < n) return std::unexpected(eof(n));
    pos += n;
    return {};
  }
  template <class T>
  std::expected<T, NcError> read_be() {
    if (remaining() < sizeof(T)) return std::unexpected(eof(sizeof(T)));
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      // Shifts in one byte at a time, so the result does not depend on the host's byte order. The
      // bytes 00 00 01 02 give 0x0102, which is 258.
      v = static_cast<T>((v << 8) | static_cast<T>(static_cast<std::uint8_t>(bytes[pos + i])));
    }
    pos += sizeof(T);
    return v;
  }
  // One big-endian 2-byte value; its bytes serve Short and UShort alike.
  std::expected<std::int16_t, NcError> read_i16() {
    TESSOR_ASSIGN_OR_RETURN(auto v, read_be<std::uint16_t>());
    return static_cast<std::int16_t>(v);
  }
};

// Reads a count field: 4 bytes (widened) or 8 bytes.
std::expected<std::uint64_t, NcError> read_w(HeaderCursor& c, bool wide) {
  if (wide) return c.read_be<std::uint64_t>();
  // The 4-byte count is read unsigned, so 0xFFFFFFFF widens to 4294967295 and never turns
  // negative.
  TESSOR_ASSIGN_OR_RETURN(auto v, c.read_be<std::uint32_t>());
  return v;
}

// Validation with the error texts of a strict UTF-8 decoder: the index is
// the length of the valid prefix; the length is that of the invalid
// sequence, or absent when the input ends inside a sequence.
std::optional<std::string> utf8_error(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto bad = [&](std::size_t start, std::size_t len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, start);
  };
  auto incomplete = [&](std::size_t start) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", start);
  };
  while (i < n) {
    unsigned char b = at(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length. 0x80 to 0xC1 and 0xF5 upward get width 0 and are
    // rejected at once: they are continuation bytes, leads of overlong two-byte forms, or leads
    // beyond the Unicode range.
    std::size_t w = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (w == 0) return bad(i, 1);
    // Only the second byte has a narrower range, and only after four lead bytes. E0 and F0 raise
    // the lower limit to shut out overlong forms, ED lowers the upper limit to shut out
    // surrogates, and F4 lowers it to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    for (std::size_t k = 1; k < w; ++k) {
      // Tested before the byte is fetched, so input that ends too early is reported as incomplete
      // and not as invalid. E2 82 at the end of a name is incomplete from its first byte.
      if (i + k >= n) return incomplete(i);
      unsigned char c = at(i + k);
      unsigned char l = k == 1 ? lo : 0x80;
      unsigned char h = k == 1 ? hi : 0xBF;
      // k is the number of bytes that were still acceptable. E2 28 is reported as 1 byte and E2 82
      // 41 as 2 bytes, both from the index of E2.
      if (c < l || c > h) return bad(i, k);
    }
    i += w;
  }
  return std::nullopt;
}

std::expected<std::string, NcError> read_name(HeaderCursor& c, bool wide) {
  TESSOR_ASSIGN_OR_RETURN(auto len, read_w(c, wide));
  TESSOR_ASSIGN_OR_RETURN(auto raw, c.take(len));
  // Names are padded to a multiple of four, and the stored length leaves the padding out: a 5-byte
  // name is followed by 3 more bytes. The test keeps a length that is already a multiple from
  // skipping 4 bytes too many.
  if (len % 4 != 0) {
    TESSOR_TRY(c.skip_bytes(4 - len % 4));
  }
  std::string name(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (auto err = utf8_error(name)) return std::unexpected(NcError::invalid_data("invalid UTF-8 name: " + *err));
  return name;
}

// Room for a list whose entries need at least `min_entry` bytes each,
// bounded by what the remaining header could hold.
std::size_t bounded_reserve(std::uint64_t count, const HeaderCursor& c, std::uint64_t min_entry) {
  // count comes straight from the file, so reserving it unchecked could ask for far more memory
  // than the file can fill. A count of 4000000000 with 1200 bytes left and 12-byte entries
  // reserves 100. This is only a hint: the callers still loop to the full count and fail when the
  // bytes run out. min_entry must not be 0.
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, c.remaining() / min_entry));
}

std::optional<NcType> type_from_code(std::uint32_t code) {
  // File codes run from 1 to 11 and are turned into enumerators by subtracting 1, so the order of
  // NcTypeKind must match the order of the codes.
  if (code < 1 || code > 11) return std::nullopt;
  return NcType(static_cast<NcTypeKind>(code - 1));
}

template <class T>
std::expected<std::vector<T>, NcError> read_values(HeaderCursor& c, std::uint64_t n) {
  std::vector<T> out;
  out.reserve(bounded_reserve(n, c, sizeof(T)));
  using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The value is assembled as an unsigned integer of the same width and its bits are then copied
    // into T. A plain conversion would change floats: 0x3F800000 must become 1.0f, not
    // 1065353216.0f.
    U v = 0;
    if constexpr (sizeof(T) == 2) {
      TESSOR_ASSIGN_OR_RETURN(auto w, c.read_i16());
      // The round trip through a signed value keeps the bits: 0xFFFE becomes -2 and then 0xFFFE
      // again.
      v = static_cast<U>(w);
    } else {
      TESSOR_ASSIGN_OR_RETURN(v, c.read_be<U>());
    }
    T x;
    std::memcpy(&x, &v, sizeof(T));
    out.push_back(x);
  }
  return out;
}

std::expected<void, NcError> skip_pad4(HeaderCursor& c, std::uint64_t n) {
  // The outer remainder turns a full 4 into 0, so n = 5 gives 3 and n = 8 gives 0.
  std::uint64_t pad = (4 - n % 4) % 4;
  return c.skip_bytes(pad);
}

// Leaves the cursor on the 4-byte boundary after the value, where the next list entry or field
// starts. Each case must consume its own padding, or everything read afterwards is shifted.
std::expected<NcAttributeValue, NcError> read_attribute_value(HeaderCursor& c, NcTypeKind kind, std::uint64_t n) {
  switch (kind) {
    case NcTypeKind::Byte:
    case NcTypeKind::Char:
    case NcTypeKind::UByte: {
      TESSOR_ASSIGN_OR_RETURN(auto raw, c.take(n));
      NcAttributeValue value;
      if (kind == NcTypeKind::Char) {
        // Attribute text that is not valid UTF-8 does not fail the parse, unlike a name. NUL bytes
        // at the end are then dropped while inner ones stay, so a value made only of NULs becomes
        // an empty string.
        std::string text = base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
        while (!text.empty() && text.back() == '\0') text.pop_back();
        value = std::move(text);
      } else if (kind == NcTypeKind::Byte) {
        std::vector<std::int8_t> v(raw.size());
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // a length of 0.
        if (!v.empty()) std::memcpy(v.data(), raw.data(), raw.size());
        value = std::move(v);
      } else {
        std::vector<std::uint8_t> v(raw.size());
        if (!v.empty()) std::memcpy(v.data(), raw.data(), raw.size());
        value = std::move(v);
      }
      // The padding follows from the stored count n, not from the length of the text, which may
      // have lost its trailing NULs.
      TESSOR_TRY(skip_pad4(c, n));
      return value;
    }
    case NcTypeKind::Short:
    case NcTypeKind::UShort: {
      NcAttributeValue value;
      if (kind == NcTypeKind::Short) {
        TESSOR_ASSIGN_OR_RETURN(auto v, read_values<std::int16_t>(c, n));
        value = std::move(v);
      } else {
        TESSOR_ASSIGN_OR_RETURN(auto v, read_values<std::uint16_t>(c, n));
        value = std::move(v);
      }
      // Two-byte values fill whole 4-byte groups only when their count is even: 3 values take 6
      // bytes, and 2 more reach 8.
      if (n % 2 == 1) {
        TESSOR_TRY(c.skip_bytes(2));
      }
      return value;
    }
#define VARLUME_VALUES(K, T)                               \
  case NcTypeKind::K: {                                    \
    TESSOR_ASSIGN_OR_RETURN(auto v, read_values<T>(c, n)); \
    return NcAttributeValue(std::move(v));                 \
  }
      // These types are 4 or 8 bytes wide, so any number of them ends on a 4-byte boundary and no
      // padding is skipped.
      VARLUME_VALUES(Int, std::int32_t)
      VARLUME_VALUES(Float, float)
      VARLUME_VALUES(Double, double)
      VARLUME_VALUES(UInt, std::uint32_t)
      VARLUME_VALUES(Int64, std::int64_t)
      VARLUME_VALUES(UInt64, std::uint64_t)
#undef VARLUME_VALUES
    default:
      break;
  }
  return std::unexpected(NcError::invalid_data("unknown NC type code"));
}

std::string tag_message(const char* list, std::uint32_t own, std::uint32_t got) {
  return fmt::format("expected {} tag (0x{:08X}), got 0x{:08X}", list, own, got);
}

// Reads a list head; the result is the entry count (0 for an absent list).
std::expected<std::uint64_t, NcError> read_list_head(HeaderCursor& c, bool wide, std::uint32_t own, const char* list) {
  // Tag and count are both consumed before the tag is judged, since an absent list still stores
  // its count. With tag 0 the count is ignored.
  TESSOR_ASSIGN_OR_RETURN(auto tag, c.read_be<std::uint32_t>());
  TESSOR_ASSIGN_OR_RETURN(auto count, read_w(c, wide));
  if (tag == own) return count;
  if (tag == 0) return 0;
  return std::unexpected(NcError::invalid_data(tag_message(list, own, tag)));
}

std::expected<std::vector<NcAttribute>, NcError> read_attribute_list(HeaderCursor& c, bool wide) {
  TESSOR_ASSIGN_OR_RETURN(auto count, read_list_head(c, wide, kTagAttribute, "NC_ATTRIBUTE"));
  std::vector<NcAttribute> out;
  // An entry holds at least a name length, a type code and a value count.
  out.reserve(bounded_reserve(count, c, wide ? 20 : 12));
  for (std::uint64_t i = 0; i < count; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto name, read_name(c, wide));
    TESSOR_ASSIGN_OR_RETURN(auto code, c.read_be<std::uint32_t>());
    TESSOR_ASSIGN_OR_RETURN(auto n, read_w(c, wide));
    // The code must resolve before the value is read, because the kind decides how many bytes n
    // values take and how they are padded.
    auto type = type_from_code(code);
    if (!type) return std::unexpected(NcError::invalid_data(fmt::format("unknown NC type code {}", code)));
    TESSOR_ASSIGN_OR_RETURN(auto value, read_attribute_value(c, type->kind, n));
    out.push_back(NcAttribute{std::move(name), std::move(value)});
  }
  return out;
}

}  // namespace

std::expected<ClassicHeader, NcError> parse_classic_header(std::span<const std::byte> bytes, NcFormat format) {
  const bool wide = format == NcFormat::Cdf5;
  const bool wide_begin = format != NcFormat::Classic;
  HeaderCursor c{bytes, 0};
  if (bytes.size() < 4) return std::unexpected(c.eof(4));
  // Steps over the four bytes that open the file without comparing them; the caller has already
  // settled the format, and that alone sets the field widths.
  c.pos = 4;

  ClassicHeader h;
  if (wide) {
    TESSOR_ASSIGN_OR_RETURN(auto n, c.read_be<std::uint64_t>());
    h.numrecs = n;
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto n, c.read_be<std::uint32_t>());
    // All ones in the 4-byte field means that the writer left the record count open. It is stored
    // as 0, and numrecs_unknown tells it apart from a file that really has no records.
    h.numrecs = n == 0xFFFFFFFFu ? 0 : n;
    h.numrecs_unknown = n == 0xFFFFFFFFu;
  }

  TESSOR_ASSIGN_OR_RETURN(auto ndims, read_list_head(c, wide, kTagDimension, "NC_DIMENSION"));
  h.dimensions.reserve(bounded_reserve(ndims, c, wide ? 16 : 8));
  for (std::uint64_t i = 0; i < ndims; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto name, read_name(c, wide));
    TESSOR_ASSIGN_OR_RETURN(auto len, read_w(c, wide));
    // A stored length of 0 marks the unlimited dimension. The flag keeps that fact after the
    // length is replaced by the record count below.
    h.dimensions.push_back(NcDimension{std::move(name), len, len == 0});
  }

  TESSOR_ASSIGN_OR_RETURN(auto gatts, read_attribute_list(c, wide));
  h.attributes = std::move(gatts);

  TESSOR_ASSIGN_OR_RETURN(auto nvars, read_list_head(c, wide, kTagVariable, "NC_VARIABLE"));
  // name length, dimension count, attribute list head, type, vsize, begin
  h.variables.reserve(bounded_reserve(nvars, c, wide ? 48 : 24));
  // Every dimension reference copies its dimension's name: a long name
  // referenced from each of many four-byte entries would make a small header
  // expand without bound. Real headers copy about as many bytes as they hold.
  std::uint64_t copied_names = 0;
  for (std::uint64_t i = 0; i < nvars; ++i) {
    NcVariable v;
    TESSOR_ASSIGN_OR_RETURN(auto name, read_name(c, wide));
    v.name = std::move(name);
    TESSOR_ASSIGN_OR_RETURN(auto nd, read_w(c, wide));
    v.dimensions.reserve(bounded_reserve(nd, c, wide ? 8 : 4));
    for (std::uint64_t k = 0; k < nd; ++k) {
      TESSOR_ASSIGN_OR_RETURN(auto id, read_w(c, wide));
      // Must precede the lookup, as the index comes from the file. It works only because the
      // dimension list is complete by now.
      if (id >= h.dimensions.size()) {
        return std::unexpected(NcError::invalid_data(
            fmt::format("variable '{}' references dimension index {} but only {} dimensions exist", v.name, id,
                        h.dimensions.size())));
      }
      const NcDimension& d = h.dimensions[static_cast<std::size_t>(id)];
      // Added and tested for each reference, so the total can pass the bound by one name at most
      // before parsing stops. With 1000 bytes read the bound is 16 * 1000 + 1048576 = 1064576
      // bytes.
      copied_names += d.name.size();
      if (copied_names > kNameCopyFactor * c.pos + kNameCopySlack) {
        return std::unexpected(NcError::invalid_data(
            fmt::format("variable '{}' dimension references copy {} bytes of names, too many for a header of {} bytes",
                        v.name, copied_names, c.pos)));
      }
      v.dimensions.push_back(d);
    }
    TESSOR_ASSIGN_OR_RETURN(auto atts, read_attribute_list(c, wide));
    v.attributes = std::move(atts);
    TESSOR_ASSIGN_OR_RETURN(auto code, c.read_be<std::uint32_t>());
    auto type = type_from_code(code);
    if (!type) return std::unexpected(NcError::invalid_data(fmt::format("unknown NC type code {}", code)));
    v.dtype = *type;
    TESSOR_ASSIGN_OR_RETURN(auto vsize, read_w(c, wide));
    TESSOR_ASSIGN_OR_RETURN(auto begin, read_w(c, wide_begin));
    v.begin = begin;
    // One unlimited dimension makes this a record variable, and vsize then means the bytes of one
    // record instead of the whole variable. An Int variable over an unlimited dimension and one of
    // length 10 with vsize 40 gets record_size 40 and size 0.
    v.is_record =
        std::any_of(v.dimensions.begin(), v.dimensions.end(), [](const NcDimension& d) { return d.is_unlimited; });
    v.size = v.is_record ? 0 : vsize;
    v.record_size = v.is_record ? vsize : 0;
    h.variables.push_back(std::move(v));
  }
  // Variable data lies after the header; a begin inside it would read header
  // bytes as values.
  for (const auto& v : h.variables) {
    if (v.begin < c.pos) {
      return std::unexpected(NcError::invalid_data(fmt::format(
          "variable '{}' data begins at offset {}, inside the header that ends at offset {}", v.name, v.begin, c.pos)));
    }
  }

  // With no records the unlimited lengths are already 0. Otherwise both loops are needed, because
  // the variables hold their own copies of the dimensions.
  if (h.numrecs != 0) {
    for (auto& d : h.dimensions) {
      if (d.is_unlimited) d.length = h.numrecs;
    }
    for (auto& v : h.variables) {
      for (auto& d : v.dimensions) {
        if (d.is_unlimited) d.length = h.numrecs;
      }
    }
  }
  return h;
}

}  // namespace varlume

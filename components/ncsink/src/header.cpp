/*
 * Turns a schema and its computed slots into the big-endian bytes at the front of a classic file.
 * Everything is appended to one growing buffer in file order: magic, record count, dimensions,
 * global attributes, variables. Each list is a tag, a count and its entries, or a zero tag and
 * zero count when empty. The layout code also calls the encoder just to measure the header, so the
 * length must not depend on the record count or on the values in the slots.
 */
#include "ncsink/header.hpp"

#include <bit>
#include <cstring>
#include <type_traits>

namespace ncsink {
namespace {

constexpr std::uint32_t kTagDimension = 0x0A;
constexpr std::uint32_t kTagVariable = 0x0B;
constexpr std::uint32_t kTagAttribute = 0x0C;

// Writes the low width bytes of v, highest first: 258 in width 4 becomes 00 00 01 02. Higher bytes
// are dropped without notice, so callers must have checked that the value fits.
void put_be(Bytes& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u32(Bytes& out, std::uint32_t v) { put_be(out, v, 4); }
void put_non_neg(Bytes& out, NcFormat f, std::uint64_t v) { put_be(out, v, non_neg_width(f)); }
// Here n is the length of the item just written, not the size of the buffer. A length of 5 adds
// three zero bytes, and 8 adds none.
void pad4(Bytes& out, std::size_t n) {
  while (n % 4 != 0) {
    out.push_back(0);
    ++n;
  }
}

template <class T>
void put_values(Bytes& out, const std::vector<T>& values) {
  for (T v : values) {
    if constexpr (sizeof(T) == 1) {
      out.push_back(static_cast<std::uint8_t>(v));
    } else {
      using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                   std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
      // bit_cast keeps the exact bit pattern of floating-point values, NaN payloads included,
      // where a numeric cast would convert them. The float 1.0 is written as 3F 80 00 00.
      put_be(out, std::bit_cast<U>(v), sizeof(T));
    }
  }
}

}  // namespace

std::uint64_t header_vsize(NcFormat format, std::uint64_t vsize) noexcept {
  // 4294967292 is the largest multiple of four that fits 32 bits. A larger padded size is stored
  // as 4294967295, a value no padded size can equal, instead of being cut to its low 32 bits.
  if (format != NcFormat::Cdf5 && vsize > 4294967292ULL) return 4294967295ULL;
  return vsize;
}

void encode_absent_list(Bytes& out, NcFormat format) {
  put_u32(out, 0);
  put_non_neg(out, format, 0);
}

void encode_name(Bytes& out, NcFormat format, std::string_view name) {
  // The stored length excludes the padding. In CDF-1 the name "abcde" takes 4 + 5 + 3 = 12 bytes.
  put_non_neg(out, format, name.size());
  out.insert(out.end(), name.begin(), name.end());
  pad4(out, name.size());
}

void encode_attribute_list(Bytes& out, NcFormat format, std::span<const AttributeDef> attributes) {
  if (attributes.empty()) {
    encode_absent_list(out, format);
    return;
  }
  put_u32(out, kTagAttribute);
  put_non_neg(out, format, attributes.size());
  for (const AttributeDef& a : attributes) {
    encode_name(out, format, a.name);
    put_u32(out, static_cast<std::uint32_t>(type_code(a.value.type())));
    put_non_neg(out, format, a.value.count());
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            out.insert(out.end(), v.begin(), v.end());
          } else {
            put_values(out, v);
          }
        },
        a.value.data);
    // Padding follows the whole value list, not each element: three shorts take 6 bytes and get 2
    // zero bytes.
    pad4(out, a.value.count() * element_size(a.value.type()));
  }
}

Bytes encode_classic_header(const ClassicSchema& schema, std::span<const VariableSlot> slots,
                            std::uint64_t record_count) {
  const NcFormat f = schema.format();
  Bytes out;
  out.reserve(1024);
  out.push_back('C');
  out.push_back('D');
  out.push_back('F');
  out.push_back(version_byte(f));
  put_non_neg(out, f, record_count);

  const auto& dims = schema.dimensions();
  if (dims.empty()) {
    encode_absent_list(out, f);
  } else {
    put_u32(out, kTagDimension);
    put_non_neg(out, f, dims.size());
    for (const DimensionDef& d : dims) {
      encode_name(out, f, d.name);
      // An unlimited dimension is stored with length 0, which is the mark the scanner uses to
      // recognise the record dimension.
      put_non_neg(out, f, d.unlimited ? 0 : d.length);
    }
  }

  encode_attribute_list(out, f, schema.global_attributes());

  const auto& vars = schema.variables();
  if (vars.empty()) {
    encode_absent_list(out, f);
  } else {
    put_u32(out, kTagVariable);
    put_non_neg(out, f, vars.size());
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const VariableDef& v = vars[i];
      encode_name(out, f, v.name);
      put_non_neg(out, f, v.dimension_ids.size());
      for (std::uint64_t id : v.dimension_ids) put_non_neg(out, f, id);
      encode_attribute_list(out, f, v.attributes);
      put_u32(out, static_cast<std::uint32_t>(type_code(v.type)));
      // A slot list shorter than the variable list is tolerated: the rest get a default slot, and
      // the header keeps the same length.
      const VariableSlot slot = i < slots.size() ? slots[i] : VariableSlot{};
      put_non_neg(out, f, header_vsize(f, slot.vsize));
      // The begin field has its own width: CDF-2 pairs 4-byte counts with 8-byte offsets, so
      // put_non_neg would be wrong here.
      put_be(out, slot.begin, offset_width(f));
    }
  }
  return out;
}

}  // namespace ncsink

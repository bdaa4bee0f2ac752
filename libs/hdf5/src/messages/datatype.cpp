// Datatype descriptions (all eleven classes of the format).
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

namespace {

// Descriptions nest through members and base types; deeper nesting than
// this is refused as hostile input.
constexpr int kMaxDatatypeDepth = 32;

// Bit 0 of the class bits picks the byte order: set means big-endian. Fixed-point and bitfield
// types use this helper; floating-point types test a second bit as well and work out their order
// themselves.
ByteOrder order_bit(std::uint32_t bits) { return (bits & 1U) ? ByteOrder::BigEndian : ByteOrder::LittleEndian; }

// Declared ahead because nested and parse_at_depth call each other. The second half of the pair is
// the size field exactly as the description stores it.
Result<std::pair<Datatype, std::uint32_t>> parse_at_depth(ByteReader& r, int depth);

// Reads a member or base type in place, one level down, and drops its stored size. The recursion
// runs only through here, so the depth + 1 is what makes the nesting limit take effect.
Result<Datatype> nested(ByteReader& r, int depth) {
  TESSOR_ASSIGN_OR_RETURN(auto p, parse_at_depth(r, depth + 1));
  return std::move(p.first);
}

// Before version 3, names fill a multiple of 8 bytes counted from the start of the name, not of
// the message. The reader must stand just past the terminator: "abc" with its terminator uses 4
// bytes, so 4 more are skipped, while a name using exactly 8 skips none.
Status skip_name_padding(ByteReader& r, std::uint64_t name_start) {
  const std::uint64_t used = r.position() - name_start;
  const std::uint64_t padded = (used + 7) / 8 * 8;
  return r.skip(padded - used);
}

// A type whose elements have no bytes cannot carry data, and it would let
// a tiny file declare endless elements (an element count times a size of 0
// passes every bound on a read's bytes), so it is refused.
Status no_bytes_per_element(std::uint32_t size, const char* kind) {
  return std::unexpected(invalid_data(fmt::format("{} datatype of {} bytes has no bytes per element", kind, size)));
}

// Strings must not go through this check, because a size of 0 has a meaning of its own there.
Status check_size(std::uint32_t size, const char* kind) {
  if (size == 0) return no_bytes_per_element(size, kind);
  return {};
}

// An array's elements: its base's size times the product of its dimensions,
// neither 0 nor past 64 bits.
Status check_array_size(const Datatype& base, const std::vector<std::uint64_t>& dims) {
  // Starting from the base size lets one product cover both refusals: a base of 4 with dimensions
  // [3, 5] goes 4, 12, 60, while an empty base or a zero dimension leaves 0 for the test after the
  // loop. With no dimensions the result is the base size.
  std::uint64_t n = datatype_element_size(base);
  for (auto d : dims) {
    if (__builtin_mul_overflow(n, d, &n)) return std::unexpected(capacity_error("array datatype element size"));
  }
  if (n == 0) {
    return std::unexpected(
        invalid_data(fmt::format("array datatype of dimensions [{}] has no bytes per element", fmt::join(dims, ", "))));
  }
  return {};
}

// Reads the 8-byte header shared by the classes, then the properties of the one class it names.
// Nested descriptions follow each other with no length in front, so each branch must consume its
// properties exactly, even those it does not keep; one byte too few would make the next member's
// header start in the wrong place.
Result<std::pair<Datatype, std::uint32_t>> parse_at_depth(ByteReader& r, int depth) {
  // The outermost description has depth 0, so 32 levels below it are accepted and the next is
  // refused before any of its bytes are read.
  if (depth > kMaxDatatypeDepth) {
    return std::unexpected(invalid_data(fmt::format("datatype nesting exceeds {} levels", kMaxDatatypeDepth)));
  }
  TESSOR_ASSIGN_OR_RETURN(auto word, r.read_u32());
  TESSOR_ASSIGN_OR_RETURN(auto size, r.read_u32());
  // The first word packs three values: class in the low 4 bits, version in the next 4, class bits
  // in the upper 24. For example 0x00000810 gives class 0, version 1 and bits 0x08, a signed
  // little-endian integer.
  const auto cls = static_cast<std::uint8_t>(word & 0x0F);
  const auto stored_version = static_cast<std::uint8_t>((word >> 4) & 0x0F);
  const std::uint32_t bits = word >> 8;
  // Four bits can hold 11 to 15 too; refusing them here means the default branch of the switch is
  // never reached.
  if (cls > 10) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedDatatypeClass, cls));
  Datatype dt;
  // The format numbers its datatype descriptions from version 1 to 5. One of
  // another version is read as the nearest of those lays its properties out,
  // so that the object holding it still lists; the version is kept and no
  // element of it is read (check_datatype_readable).
  std::uint8_t version = stored_version;
  // Version 0 is laid out as 1, and 6 to 15 as 5. The branches below must test version, not
  // stored_version, to get this fallback.
  if (stored_version < 1 || stored_version > 5) {
    dt.unsupported_version = stored_version;
    version = stored_version < 1 ? 1 : 5;
  }
  switch (cls) {
    case 0: {
      TESSOR_ASSIGN_OR_RETURN(auto bit_offset, r.read_u16());
      TESSOR_ASSIGN_OR_RETURN(auto precision, r.read_u16());
      TESSOR_TRY(check_size(size, "fixed-point"));
      // Bit 3 of the class bits marks the integer as signed.
      FixedPoint f{size, (bits & 0x08U) != 0, order_bit(bits)};
      // A value of no bits, or one whose bits lie partly outside the
      // element, cannot be read: the description is damaged. It is kept as
      // stored, and refused where its elements would be read
      // (check_datatype_readable).
      f.unreadable_bits = precision == 0 || std::uint64_t{bit_offset} + precision > 8ULL * f.size;
      // With a size of 2, offset 4 and precision 12 end at bit 16 and fit; offset 8 with the same
      // precision ends at bit 20 and sets the flag. The stored numbers are kept either way, since
      // the later error message prints them.
      f.bit_offset = bit_offset;
      f.precision = precision;
      dt.v = f;
      break;
    }
    case 1: {
      FloatBitFields fields;
      TESSOR_ASSIGN_OR_RETURN(fields.bit_offset, r.read_u16());
      TESSOR_ASSIGN_OR_RETURN(fields.precision, r.read_u16());
      TESSOR_ASSIGN_OR_RETURN(fields.exponent_location, r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(fields.exponent_size, r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(fields.mantissa_location, r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(fields.mantissa_size, r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(fields.exponent_bias, r.read_u32());
      // The sign position and the normalization come from the class bits in the header, not from
      // the property bytes just read. Both must be set before the comparison with the IEEE layout
      // below.
      fields.sign_location = static_cast<std::uint8_t>((bits >> 8) & 0xFF);
      fields.normalization = static_cast<std::uint8_t>((bits >> 4) & 0x03);
      TESSOR_TRY(check_size(size, "floating-point"));
      const bool big = (bits & 1U) && !(bits & 0x40U);
      FloatingPoint fp{size, big ? ByteOrder::BigEndian : ByteOrder::LittleEndian, std::nullopt};
      // The bit fields are kept only when they differ from the IEEE layout for this size, so an
      // empty non_ieee_fields stands for the standard format.
      if (fields != ieee_float_bit_fields(fp.size)) fp.non_ieee_fields = fields;
      dt.v = fp;
      break;
    }
    case 2: {
      // The two property bytes are passed over and the elements are presented as opaque bytes
      // under a fixed tag, so a time value is carried raw and not interpreted.
      TESSOR_TRY(r.skip(2));
      TESSOR_TRY(check_size(size, "time"));
      dt.v = Opaque{size, "HDF5_TIME"};
      break;
    }
    case 3: {
      String s;
      const std::uint32_t pad = bits & 0x0F;
      // A padding code other than 1 or 2 falls back to null-terminated, and below, an encoding
      // code other than 1 falls back to ASCII, so an unknown code does not fail the description.
      s.padding = pad == 1 ? StringPadding::NullPad : pad == 2 ? StringPadding::SpacePad : StringPadding::NullTerminate;
      s.encoding = ((bits >> 4) & 0x0F) == 1 ? StringEncoding::Utf8 : StringEncoding::Ascii;
      // A size of 0 is not an error for this class: it becomes the flagged form of StringSize, and
      // any other size is a fixed length in bytes.
      s.size = size == 0 ? StringSize{true, 0} : StringSize{false, size};
      dt.v = s;
      break;
    }
    case 4: {
      // Bit offset and precision take two bytes each. They are not kept, but must be consumed so
      // that whatever follows is read from the right byte.
      TESSOR_TRY(r.skip(2));
      TESSOR_TRY(r.read_u16());
      TESSOR_TRY(check_size(size, "bitfield"));
      dt.v = Bitfield{size, order_bit(bits)};
      break;
    }
    case 5: {
      const std::uint32_t t = bits & 0xFF;
      std::string tag;
      if (t > 0) {
        TESSOR_ASSIGN_OR_RETURN(auto raw, r.read_bytes(t));
        // Trailing zero bytes are padding and are cut from the tag; zeros in the middle stay.
        std::size_t len = raw.size();
        while (len > 0 && raw[len - 1] == 0) --len;
        tag = base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(raw.data()), len));
        // The tag is padded to a multiple of 8: a length of 5 skips 3 bytes, a length of 8 skips
        // none.
        TESSOR_TRY(r.skip((t + 7) / 8 * 8 - t));
      }
      TESSOR_TRY(check_size(size, "opaque"));
      dt.v = Opaque{size, std::move(tag)};
      break;
    }
    case 6: {
      const std::uint32_t n = bits & 0xFFFF;
      TESSOR_TRY(check_size(size, "compound"));
      Compound c;
      c.size = size;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t name_start = r.position();
        TESSOR_ASSIGN_OR_RETURN(auto name, r.read_nul_terminated_string());
        if (version < 3) TESSOR_TRY(skip_name_padding(r, name_start));
        std::uint32_t offset = 0;
        if (version >= 3) {
          // From version 3 on, a member offset takes the fewest bytes that can hold the compound's
          // size: 1 for a size of 255, 2 for 256, 3 for 65536. The width is not stored anywhere,
          // so a wrong one would shift every later member.
          const std::uint64_t w = size < 256 ? 1 : size < 65536 ? 2 : size < 16777216 ? 3 : 4;
          TESSOR_ASSIGN_OR_RETURN(auto o, r.read_var_uint(w));
          offset = static_cast<std::uint32_t>(o);
        } else {
          TESSOR_ASSIGN_OR_RETURN(auto o, r.read_u32());
          offset = o;
        }
        // Only version 1 has 28 more bytes between the offset and the member's type; unless they
        // are passed, the member's header would be read from the middle of them.
        if (version == 1) TESSOR_TRY(r.skip(28));
        TESSOR_ASSIGN_OR_RETURN(auto member, nested(r, depth));
        c.fields.push_back(CompoundField{std::move(name), offset, std::move(member)});
      }
      dt.v = std::move(c);
      break;
    }
    case 7: {
      TESSOR_TRY(check_size(size, "reference"));
      dt.v = Reference{(bits & 0x0F) == 1 ? ReferenceType::DatasetRegion : ReferenceType::Object, size};
      break;
    }
    case 8: {
      // The order is fixed: base type, then all the names, then all the values. The names are
      // therefore collected first and paired with their values by index in a second loop.
      TESSOR_ASSIGN_OR_RETURN(auto base, nested(r, depth));
      const std::uint32_t n = bits & 0xFFFF;
      std::vector<std::string> names;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t name_start = r.position();
        TESSOR_ASSIGN_OR_RETURN(auto name, r.read_nul_terminated_string());
        if (version < 3) TESSOR_TRY(skip_name_padding(r, name_start));
        names.push_back(std::move(name));
      }
      Enum e;
      e.base = std::move(base);
      for (std::uint32_t i = 0; i < n; ++i) {
        // Each value takes as many bytes as the size in the enum's own header, and is kept as raw
        // bytes, not converted to a number.
        TESSOR_ASSIGN_OR_RETURN(auto v, r.read_bytes(size));
        e.members.push_back(EnumMember{std::move(names[i]), Bytes(v.begin(), v.end())});
      }
      dt.v = std::move(e);
      break;
    }
    case 9: {
      TESSOR_ASSIGN_OR_RETURN(auto base, nested(r, depth));
      // The stored size is not part of VarLen; it goes back to the caller only through the
      // returned pair.
      dt.v = VarLen{std::move(base)};
      break;
    }
    case 10: {
      TESSOR_ASSIGN_OR_RETURN(auto d, r.read_u8());
      // Older versions put 3 filler bytes after the dimension count and, after the dimensions,
      // another 4 bytes per dimension; with 2 dimensions the second skip is 8 bytes. Both come
      // before the base type.
      if (version < 3) TESSOR_TRY(r.skip(3));
      std::vector<std::uint64_t> dims;
      for (unsigned i = 0; i < d; ++i) {
        TESSOR_ASSIGN_OR_RETURN(auto x, r.read_u32());
        dims.push_back(x);
      }
      if (version < 3) TESSOR_TRY(r.skip(std::uint64_t{d} * 4));
      TESSOR_ASSIGN_OR_RETURN(auto base, nested(r, depth));
      // This must run before base and dims are moved into the Array.
      TESSOR_TRY(check_array_size(base, dims));
      dt.v = Array{std::move(base), std::move(dims)};
      break;
    }
    default:
      break;
  }
  return std::pair<Datatype, std::uint32_t>(std::move(dt), size);
}

}  // namespace

// The reader is left just past the description, so a caller that knows the message's length has to
// skip any padding itself.
Result<std::pair<Datatype, std::uint32_t>> parse_datatype_message(ByteReader& r) { return parse_at_depth(r, 0); }

// Kept apart from parsing so that a damaged or unknown type can still be listed, and is refused
// only when its elements are wanted. The version is tested again at each level, since a nested
// description carries its own.
Status check_datatype_readable(const Datatype& dt) {
  if (dt.unsupported_version) {
    return std::unexpected(
        invalid_data(fmt::format("unsupported datatype version: {}", unsigned{*dt.unsupported_version})));
  }
  // Descriptions nest at most kMaxDatatypeDepth levels (the parser refuses
  // deeper ones), so this walk is bounded.
  return std::visit(
      [](const auto& t) -> Status {
        using V = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<V, FixedPoint>) {
          if (!t.unreadable_bits) return {};
          return std::unexpected(
              invalid_data(fmt::format("fixed-point datatype of {} bytes has bit offset {} and precision {}",
                                       unsigned{t.size}, t.bit_offset, t.precision)));
        } else if constexpr (std::is_same_v<V, Compound>) {
          // One unreadable member refuses the whole compound; the first failure is the one
          // returned.
          for (const auto& f : t.fields) TESSOR_TRY(check_datatype_readable(*f.datatype));
          return {};
        } else if constexpr (std::is_same_v<V, Array> || std::is_same_v<V, Enum> || std::is_same_v<V, VarLen>) {
          return check_datatype_readable(*t.base);
        } else {
          return {};
        }
      },
      dt.v);
}

}  // namespace layra

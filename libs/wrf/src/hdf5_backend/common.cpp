// Helpers shared by the structure and dataset reads: error texts, positioned
// reads, signatures, headers, element types and attribute values.
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "layra/internal/format.hpp"
#include "layra/internal/little_endian.hpp"
#include "reader.hpp"

namespace morvent::h5 {
namespace {

// A datatype message's fixed part: class and bit field (4 bytes), then the
// element size (4 bytes).
constexpr std::uint64_t kDatatypeFixedPart = 8;

}  // namespace

// Bytes taken by one stored element. A fixed string has no size of its own and uses the width from
// its datatype; attr_value multiplies this by the element count.
std::uint64_t element_size(const H5Dtype& t) {
  switch (t.kind) {
    case DtypeKind::Float32:
    case DtypeKind::Int32:
      return 4;
    case DtypeKind::Float64:
      return 8;
    case DtypeKind::Byte:
      return 1;
    case DtypeKind::FixedString:
      return t.width;
  }
  return 1;
}

WrfError netcdf_error(std::string text) { return WrfError{WrfErrorKind::NetCdf, std::move(text)}; }

WrfError wrap_io_error(const std::string& text) { return netcdf_error(text); }

WrfError from_layra(const layra::Hdf5Error& outer) {
  // Works on the root error, so the kind and text reported are those of the underlying cause and
  // not of the layers wrapped around it.
  const layra::Hdf5Error& e = outer.root();
  using K = layra::Hdf5ErrorKind;
  switch (e.kind) {
    case K::Io:
      return wrap_io_error(e.text);
    case K::UnsupportedDatatypeClass:
      return netcdf_error("Unsupported datatype class " + std::to_string(e.byte));
    case K::UnsupportedDataspaceVersion:
      return netcdf_error("Unsupported dataspace version " + std::to_string(e.byte));
    default:
      return netcdf_error(e.message());
  }
}

std::string hex_address(std::uint64_t address) { return fmt::format("0x{:x}", address); }

// Decimal values in brackets: the bytes 1 and 255 give "[1, 255]", and no bytes give "[]".
std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(bytes[i]);
  }
  return s + "]";
}

// The bytes are copied out of the storage view, so the result stays valid after the view is gone.
WrfResult<layra::Bytes> h5_read_bytes_at(const H5Reader& r, std::uint64_t offset, std::uint64_t n) {
  TESSOR_ASSIGN_OR_RETURN(const auto view, lifted(r.file->storage->read_range(offset, n)));
  const auto bytes = layra::storage_bytes(view);
  return layra::Bytes(bytes.begin(), bytes.end());
}

namespace {

// Reads sizeof(T) bytes and assembles them as a little-endian number, whatever the byte order of
// the host. The value has no more bytes than T, so the narrowing cast loses nothing.
template <class T>
WrfResult<T> read_le_at(const layra::StorageBackend& s, std::uint64_t offset) {
  TESSOR_ASSIGN_OR_RETURN(const auto view, lifted(s.read_range(offset, sizeof(T))));
  return static_cast<T>(layra::detail::little_endian_value(layra::storage_bytes(view).data(), sizeof(T)));
}

}  // namespace

WrfResult<std::uint8_t> h5_read_u8_at(const layra::StorageBackend& s, std::uint64_t offset) {
  return read_le_at<std::uint8_t>(s, offset);
}
WrfResult<std::uint16_t> h5_read_u16_at(const layra::StorageBackend& s, std::uint64_t offset) {
  return read_le_at<std::uint16_t>(s, offset);
}
WrfResult<std::uint32_t> h5_read_u32_at(const layra::StorageBackend& s, std::uint64_t offset) {
  return read_le_at<std::uint32_t>(s, offset);
}
WrfResult<std::uint64_t> h5_read_u64_at(const layra::StorageBackend& s, std::uint64_t offset) {
  return read_le_at<std::uint64_t>(s, offset);
}

// The overloads taking an H5Reader forward to the storage of its file, so both forms read the same
// bytes.
WrfResult<std::uint8_t> h5_read_u8_at(const H5Reader& r, std::uint64_t offset) {
  return h5_read_u8_at(*r.file->storage, offset);
}
WrfResult<std::uint16_t> h5_read_u16_at(const H5Reader& r, std::uint64_t offset) {
  return h5_read_u16_at(*r.file->storage, offset);
}
WrfResult<std::uint32_t> h5_read_u32_at(const H5Reader& r, std::uint64_t offset) {
  return h5_read_u32_at(*r.file->storage, offset);
}
WrfResult<std::uint64_t> h5_read_u64_at(const H5Reader& r, std::uint64_t offset) {
  return h5_read_u64_at(*r.file->storage, offset);
}

// A mismatch is the answer false, not an error; an error means that the four bytes could not be
// read. When got is given it receives those bytes in either case, and sig must point to at least
// four characters.
WrfResult<bool> has_signature(const H5Reader& r, std::uint64_t address, const char* sig, layra::Bytes* got) {
  TESSOR_ASSIGN_OR_RETURN(auto b, h5_read_bytes_at(r, address, 4));
  const bool same = std::memcmp(b.data(), sig, 4) == 0;
  if (got) *got = std::move(b);
  return same;
}

// Turns a mismatch into an error. With name_bytes the text also lists what was found, for example
// "Expected OHDR at 0x60, got [1, 0, 5, 0]".
WrfResult<void> expect_signature(const H5Reader& r, std::uint64_t address, const char* sig, bool name_bytes) {
  layra::Bytes got;
  TESSOR_ASSIGN_OR_RETURN(const bool same, has_signature(r, address, sig, &got));
  if (same) return {};
  std::string text = "Expected " + std::string(sig, 4) + " at " + hex_address(address);
  if (name_bytes) text += ", got " + byte_list(got);
  return std::unexpected(netcdf_error(std::move(text)));
}

// Returns a reference into ds, so it must not be used after ds is gone.
const std::vector<std::uint64_t>& h5_parse_dataspace(const layra::Dataspace& ds) { return ds.dims; }

// Decodes a raw message: version in byte 0, rank in byte 1, then one 8-byte little-endian size per
// dimension. Bytes after those sizes are ignored.
WrfResult<std::vector<std::uint64_t>> h5_parse_dataspace(std::span<const std::uint8_t> message) {
  if (message.size() <= 2) return std::unexpected(netcdf_error("Dataspace message too short"));
  const std::uint8_t version = message[0];
  if (version != 1 && version != 2)
    return std::unexpected(netcdf_error("Unsupported dataspace version " + std::to_string(version)));
  // The sizes begin at byte 8 in version 1 and at byte 4 in version 2, so rank 3 needs 32 or 28
  // bytes. The rank comes from one byte, so the sum below cannot overflow.
  const std::uint64_t start = version == 1 ? 8 : 4;
  const std::uint64_t rank = message[1];
  if (start + 8 * rank > message.size()) return std::unexpected(netcdf_error("Dataspace dimensions truncated"));
  std::vector<std::uint64_t> dims(static_cast<std::size_t>(rank));
  for (std::uint64_t k = 0; k < rank; ++k)
    dims[k] = layra::detail::little_endian_value(message.data() + start + 8 * k, 8);
  return dims;
}

namespace {

// The datatype and dataspace an attribute message embeds (versions 1 to 3;
// version 1 pads each part to 8 bytes), checked as messages of their own.
std::optional<std::string> short_attribute_parts(std::span<const std::uint8_t> b) {
  // An empty result means that nothing was found to complain about, not that the message is valid.
  // Other versions, and parts that run past the message, are left to the error the caller already
  // holds.
  if (b.size() < 8 || b[0] < 1 || b[0] > 3) return std::nullopt;
  const std::uint64_t name = b[2] | (std::uint64_t{b[3]} << 8);
  const std::uint64_t type = b[4] | (std::uint64_t{b[5]} << 8);
  const std::uint64_t space = b[6] | (std::uint64_t{b[7]} << 8);
  // Rounds up to a multiple of 8 for version 1: a 5-byte name takes 8 bytes and a 12-byte datatype
  // 16, so the datatype starts at 16 and the dataspace at 32.
  auto padded = [&](std::uint64_t n) { return b[0] == 1 ? (n + 7) / 8 * 8 : n; };
  // Version 3 has one more byte ahead of the name, hence 9 in place of 8.
  const std::uint64_t type_at = (b[0] == 3 ? 9 : 8) + padded(name);
  const std::uint64_t space_at = type_at + padded(type);
  // The lengths are 16-bit values held in 64 bits, so these sums cannot wrap, and passing this
  // test keeps the subspan below within the message.
  if (type_at + type > b.size() || space_at + space > b.size()) return std::nullopt;
  if (type < kDatatypeFixedPart) return "Datatype message too short";
  if (auto dims = h5_parse_dataspace(b.subspan(space_at, space)); !dims) return dims.error().text;
  return std::nullopt;
}

// The refusal of a dataspace, datatype or layout message too short for its
// fields (also those an attribute message embeds), the first found among
// the header's stored messages, or nothing.
std::optional<std::string> short_message(const H5Reader& r, std::uint64_t address) {
  auto raw = layra::object_header_raw_messages(*r.file->storage, address, 8, 8);
  // If the raw messages cannot be listed either, there is nothing to add and load_header reports
  // the error from layra.
  if (!raw) return std::nullopt;
  for (const auto& m : *raw) {
    const auto& b = m.body;
    if (m.type == 1) {
      if (auto dims = h5_parse_dataspace(b); !dims) return dims.error().text;
    } else if (m.type == 3) {
      // Read by its class and size alone, as the layra parse of its class
      // properties failed.
      if (auto t = h5_parse_datatype(std::span<const std::uint8_t>(b)); !t) return t.error().text;
    } else if (m.type == 12) {
      if (auto t = short_attribute_parts(b)) return t;
    } else if (m.type == 8) {
      if (b.size() <= 1) return "Layout message too short";
      // A contiguous layout of version 3 or 4 needs 18 bytes: version, class, an 8-byte address
      // and an 8-byte size.
      if (b[1] == 1 && b.size() < 18) {
        if (b[0] == 3) return "Contiguous layout too short";
        if (b[0] == 4) return "Contiguous layout v4 too short";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Loads the header through layra and looks for a more exact error text only after that fails. An
// unsupported version is handled first, then a message that is too short, and at last the
// translated layra error. The order matters because the first match decides what the caller sees.
WrfResult<std::shared_ptr<const layra::ObjectHeader>> load_header(const H5Reader& r, std::uint64_t address) {
  auto h = layra::load_object_header(r.file, address);
  if (h) return *h;
  if (h.error().root().kind == layra::Hdf5ErrorKind::UnsupportedObjectHeaderVersion) {
    // The header's first five bytes were there for layra to read.
    TESSOR_ASSIGN_OR_RETURN(const bool ohdr, has_signature(r, address, "OHDR"));
    // With the signature present, the version is the byte after it; without it, the first byte of
    // the header is itself the version.
    if (ohdr) {
      TESSOR_ASSIGN_OR_RETURN(const std::uint8_t version, h5_read_u8_at(r, address + 4));
      return std::unexpected(netcdf_error("OHDR signature found but unexpected version " + std::to_string(version)));
    }
    TESSOR_ASSIGN_OR_RETURN(const std::uint8_t first, h5_read_u8_at(r, address));
    return std::unexpected(
        netcdf_error("Unsupported object header version " + std::to_string(first) + " at " + hex_address(address)));
  }
  if (auto text = short_message(r, address)) return std::unexpected(netcdf_error(std::move(*text)));
  return std::unexpected(from_layra(h.error()));
}

// Calls visit for the messages in header order and stops at the first error, which it returns.
// Continuation markers are skipped, as they link parts of a header and hold no content for a
// visitor.
WrfResult<void> h5_walk_messages(const H5Reader& r, std::uint64_t address, const H5MessageVisitor& visit) {
  TESSOR_ASSIGN_OR_RETURN(const auto header, load_header(r, address));
  for (const auto& m : header->messages) {
    if (std::holds_alternative<layra::ContinuationMarker>(m)) continue;
    TESSOR_TRY(visit(m));
  }
  return {};
}

namespace {

WrfError unsupported_class(unsigned cls) { return netcdf_error("Unsupported datatype class " + std::to_string(cls)); }

// The element type of a datatype of class `cls` whose elements are `size`
// bytes (the datatype message's byte 0 and bytes 4 to 7), or its refusal.
// Sign and byte order are the caller's.
WrfResult<H5Dtype> dtype_of_class(unsigned cls, std::uint32_t size) {
  H5Dtype t;
  switch (cls) {
    // Integers of 2 or 8 bytes are refused here. Attributes of those sizes get their value from
    // wide_or_short_integer, which attr_value calls before it reaches this function.
    case 0:
      if (size == 1) {
        t.kind = DtypeKind::Byte;
      } else if (size == 4) {
        t.kind = DtypeKind::Int32;
      } else {
        return std::unexpected(netcdf_error("Unsupported integer size " + std::to_string(size)));
      }
      return t;
    case 1:
      if (size == 4) {
        t.kind = DtypeKind::Float32;
      } else if (size == 8) {
        t.kind = DtypeKind::Float64;
      } else {
        return std::unexpected(netcdf_error("Unsupported float size " + std::to_string(size)));
      }
      return t;
    case 3:
      // A variable-length string also ends here, because h5_parse_datatype passes its size as 0.
      if (size == 0) return std::unexpected(netcdf_error("Fixed-length string has zero byte width"));
      t.kind = DtypeKind::FixedString;
      t.width = size;
      return t;
    default:
      return std::unexpected(unsupported_class(cls));
  }
}

// Copies with memcpy since p need not be aligned for T. Bytes are swapped for big-endian data
// alone, which takes the host to be little-endian; bit_cast lets a float be swapped as an integer
// of the same width.
template <class T>
T load_value(const std::uint8_t* p, bool big_endian) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if (big_endian) {
    if constexpr (sizeof(T) == 4) {
      v = std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    } else if constexpr (sizeof(T) == 8) {
      v = std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v)));
    }
  }
  return v;
}

}  // namespace

// Checks run from general to specific: the class, then whether the description is readable, then
// the size, then the float layout. The first that fails names the reason. Sign and byte order are
// filled in last, once the type is known to be supported.
WrfResult<H5Dtype> h5_parse_datatype(const layra::Datatype& dt) {
  struct ClassOf {
    unsigned cls;
    std::uint32_t size;
  };
  // Maps the parsed variant back to the class number of the file format, so that refusals can name
  // it. A time type arrives as an Opaque tagged "HDF5_TIME" and is reported as class 2; an
  // alternative not listed counts as class 10. Sizes are kept just for the three classes that can
  // be read.
  const ClassOf c = std::visit(
      [](const auto& v) -> ClassOf {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, layra::FixedPoint>) return {0, v.size};
        if constexpr (std::is_same_v<V, layra::FloatingPoint>) return {1, v.size};
        if constexpr (std::is_same_v<V, layra::String>) return {3, v.size.variable ? 0 : v.size.fixed};
        if constexpr (std::is_same_v<V, layra::Bitfield>) return {4, 0};
        if constexpr (std::is_same_v<V, layra::Opaque>) return {v.tag == "HDF5_TIME" ? 2U : 5U, 0};
        if constexpr (std::is_same_v<V, layra::Compound>) return {6, 0};
        if constexpr (std::is_same_v<V, layra::Reference>) return {7, 0};
        if constexpr (std::is_same_v<V, layra::Enum>) return {8, 0};
        if constexpr (std::is_same_v<V, layra::VarLen>) return {9, 0};
        return {10, 0};
      },
      dt.v);
  // Only integers, floats and fixed-length strings are read: another class
  // is refused as such, whatever its description holds.
  if (c.cls != 0 && c.cls != 1 && c.cls != 3) return std::unexpected(unsupported_class(c.cls));
  // A description of an undefined version, or one that gives a fixed-point
  // value no bits or bits past the element.
  if (auto readable = layra::check_datatype_readable(dt); !readable)
    return std::unexpected(from_layra(readable.error()));
  // The size is the description's whole size field: one of no supported
  // width is refused by it.
  TESSOR_ASSIGN_OR_RETURN(H5Dtype t, dtype_of_class(c.cls, c.size));
  if (const auto* fl = std::get_if<layra::FloatingPoint>(&dt.v); fl && fl->non_ieee_fields) {
    // Values are read as IEEE 754 numbers; one whose sign, exponent,
    // mantissa or normalisation are laid out otherwise is not one.
    return std::unexpected(
        netcdf_error("Float of " + std::to_string(fl->size) + " bytes is not laid out as an IEEE 754 number"));
  }
  // A fixed-length string matches neither branch and keeps the sign and byte order that H5Dtype
  // starts with.
  if (const auto* fp = std::get_if<layra::FixedPoint>(&dt.v)) {
    t.is_signed = fp->is_signed;
    t.big_endian = fp->byte_order == layra::ByteOrder::BigEndian;
  } else if (const auto* fl = std::get_if<layra::FloatingPoint>(&dt.v)) {
    t.big_endian = fl->byte_order == layra::ByteOrder::BigEndian;
  }
  return t;
}

// Raw form used when layra could not parse the header. It relies on the fixed part alone, so the
// length test covers all the bytes it reads.
WrfResult<H5Dtype> h5_parse_datatype(std::span<const std::uint8_t> message) {
  if (message.size() < kDatatypeFixedPart) return std::unexpected(netcdf_error("Datatype message too short"));
  // The low four bits hold the class; the upper four hold the version, which is not examined here.
  // A byte of 0x11 gives class 1.
  const unsigned cls = message[0] & 0x0FU;
  TESSOR_ASSIGN_OR_RETURN(
      H5Dtype t,
      dtype_of_class(cls, static_cast<std::uint32_t>(layra::detail::little_endian_value(message.data() + 4, 4))));
  // Bit 0 of the class bit field: big-endian (with bit 6 of a float: VAX
  // order, read as little-endian here as layra reads it); bit 3 of an
  // integer: signed.
  const std::uint8_t bits = message[1];
  if (cls == 0) {
    t.is_signed = (bits & 0x08U) != 0;
    t.big_endian = (bits & 0x01U) != 0;
  } else if (cls == 1) {
    t.big_endian = (bits & 0x01U) != 0 && (bits & 0x40U) == 0;
  }
  return t;
}

// Invalid UTF-8 is replaced before the padding is removed. NUL characters are dropped from the end
// alone, so one inside the text stays.
std::string lossy_text(std::span<const std::uint8_t> bytes) {
  std::string s = base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// The first value of a 2- or 8-byte integer attribute, when it fits a signed
// 64-bit integer.
std::optional<H5AttrValue> wide_or_short_integer(const layra::AttributeMessage& m, const layra::FixedPoint& fp) {
  // There must be at least one whole element, since the loop below reads fp.size bytes without
  // further checks.
  if (m.dataspace.kind == layra::DataspaceKind::Null || m.data.size() < fp.size) return std::nullopt;
  const auto counted = base::checked_product(std::span<const std::uint64_t>(m.dataspace.dims));
  if (!counted || *counted == 0) return std::nullopt;
  std::uint64_t u = 0;
  for (std::size_t k = 0; k < fp.size; ++k) {
    // Picks the most significant byte first for either byte order. The little-endian bytes 0x34
    // 0x12 are taken at index 1, then 0, and give 0x1234.
    const std::size_t at = fp.byte_order == layra::ByteOrder::BigEndian ? k : fp.size - 1 - k;
    u = (u << 8) | m.data[at];
  }
  H5AttrValue v;
  v.kind = H5AttrValue::Kind::I64;
  if (fp.size == 2) {
    // Going through int16_t extends the sign: 0xFFFF becomes -1 when signed and 65535 when
    // unsigned.
    v.i64 = fp.is_signed ? static_cast<std::int16_t>(u) : static_cast<std::int64_t>(u);
  } else {
    // An unsigned value above the signed maximum would turn negative in the cast, so it gives no
    // value.
    if (!fp.is_signed && u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    v.i64 = static_cast<std::int64_t>(u);
  }
  return v;
}

// Gives the attribute's value, or nothing if its type is unsupported, its dataspace is empty or
// its data is too short. None of these is reported as an error. Numeric attributes yield their
// first element, text attributes all their bytes.
std::optional<H5AttrValue> attr_value(const layra::AttributeMessage& m) {
  // A datatype of an undefined version, or whose bits lie outside its
  // elements, gives no value.
  if (!layra::check_datatype_readable(m.datatype)) return std::nullopt;
  // Must come before h5_parse_datatype, which refuses integers of these two sizes.
  if (const auto* fp = std::get_if<layra::FixedPoint>(&m.datatype.v); fp && (fp->size == 2 || fp->size == 8)) {
    return wide_or_short_integer(m, *fp);
  }
  auto t = h5_parse_datatype(m.datatype);
  if (!t) return std::nullopt;
  if (m.dataspace.kind == layra::DataspaceKind::Null) return std::nullopt;
  const auto counted = base::checked_product(std::span<const std::uint64_t>(m.dataspace.dims));
  // An element count that overflows or is zero leaves no first element to read.
  if (!counted || *counted == 0) return std::nullopt;
  const std::uint64_t count = *counted;
  // The data must hold all the elements, even where just the first is returned: three Float64
  // values need 24 bytes.
  const auto bytes = base::checked_mul(count, element_size(*t));
  if (!bytes || m.data.size() < *bytes) return std::nullopt;
  H5AttrValue v;
  const std::uint8_t* p = m.data.data();
  switch (t->kind) {
    case DtypeKind::Float32:
      v.kind = H5AttrValue::Kind::F32;
      v.f32 = load_value<float>(p, t->big_endian);
      return v;
    case DtypeKind::Float64:
      v.kind = H5AttrValue::Kind::F64;
      v.f64 = load_value<double>(p, t->big_endian);
      return v;
    case DtypeKind::Int32: {
      // Loaded as unsigned so that the range test sees the raw bits. 0xFFFFFFFF becomes -1 if the
      // type is signed and gives no value if it is not.
      const std::uint32_t u = load_value<std::uint32_t>(p, t->big_endian);
      // An unsigned value beyond the signed range has no faithful form here.
      if (!t->is_signed && u > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
      }
      v.kind = H5AttrValue::Kind::I32;
      v.i32 = static_cast<std::int32_t>(u);
      return v;
    }
    case DtypeKind::Byte:
    case DtypeKind::FixedString:
      v.kind = H5AttrValue::Kind::Text;
      // The elements are joined into one text: two strings of width 4 are read as 8 bytes, and
      // data beyond the counted bytes is left out.
      v.text = lossy_text(std::span<const std::uint8_t>(m.data).first(static_cast<std::size_t>(*bytes)));
      return v;
  }
  return std::nullopt;
}

}  // namespace morvent::h5

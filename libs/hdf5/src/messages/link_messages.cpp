// Link, link info, group info, attribute, attribute info and modification
// time messages, and object references.
#include <optional>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "common.hpp"
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

// Decodes message bodies whose layout depends on flags: the parsers check the version byte first,
// then read the optional fields in a fixed order, as nothing in the body marks where a field
// begins. They note the start position before the first read so that trailing_skip can account for
// the rest of the body. The attribute parser builds on the datatype and dataspace parsers and gets
// its value's size from attribute_value_length. With a committed datatype that size is not yet
// known, so it keeps all remaining bytes. The reference decoder works on value bytes, not on a
// message.
Result<LinkMessage> parse_link_message(ByteReader& r, std::uint8_t o, std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 1) return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedLinkMessageVersion, version));
  TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
  // Without flag 0x08 there is no type byte, and the link is a hard link, type 0.
  std::uint8_t type = 0;
  if (flags & 0x08U) {
    TESSOR_ASSIGN_OR_RETURN(auto t, r.read_u8());
    type = t;
  }
  LinkMessage m;
  if (flags & 0x04U) {
    TESSOR_ASSIGN_OR_RETURN(auto co, r.read_u64());
    m.creation_order = co;
  }
  // The character set byte is consumed but not kept; leaving it unread would make it part of the
  // name length.
  if (flags & 0x10U) TESSOR_TRY(r.read_u8());
  // The low two flag bits give the width of the name length as a power of two: 0 to 3 mean 1, 2, 4
  // or 8 bytes.
  TESSOR_ASSIGN_OR_RETURN(auto name_len, r.read_var_uint(std::uint64_t{1} << (flags & 3U)));
  TESSOR_ASSIGN_OR_RETURN(auto name, r.read_fixed_string(name_len));
  m.name = std::move(name);
  if (type == 0) {
    TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
    m.target = HardLink{a};
  } else if (type == 1) {
    TESSOR_ASSIGN_OR_RETURN(auto s, r.read_u16());
    TESSOR_ASSIGN_OR_RETURN(auto path, r.read_fixed_string(s));
    m.target = SoftLink{std::move(path)};
  } else if (type == 64) {
    TESSOR_ASSIGN_OR_RETURN(auto e, r.read_u16());
    // The declared length e counts from here and includes the leading byte that is read and
    // dropped. Skipping by it after the two strings puts the reader at the end of the link value
    // even when the strings are shorter.
    const std::uint64_t vstart = r.position();
    TESSOR_TRY(r.read_u8());
    TESSOR_ASSIGN_OR_RETURN(auto file, r.read_nul_terminated_string());
    TESSOR_ASSIGN_OR_RETURN(auto obj, r.read_nul_terminated_string());
    TESSOR_TRY(trailing_skip(r, vstart, e));
    m.target = ExternalLink{std::move(file), std::move(obj)};
  } else {
    return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedLinkType, type));
  }
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return m;
}

namespace {

// Link info and attribute info messages share one layout; they differ only in
// the width of the maximum creation index (8 and 2 bytes) and the name in the
// version error.
template <class Info>
Result<Info> parse_index_info_message(ByteReader& r, std::uint8_t o, std::uint64_t body_length, std::string_view what) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 0)
    return std::unexpected(invalid_data(fmt::format("unsupported {} info version: {}", what, unsigned{version})));
  TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
  Info info;
  info.order_tracked = (flags & 1U) != 0;
  info.order_indexed = (flags & 2U) != 0;
  // Bit 0 governs the maximum creation index here, and bit 1 the order index address at the end;
  // the two addresses between them are present in either case.
  if (flags & 1U) {
    // The width read from the file follows from the type of the field in Info: an optional 64-bit
    // field reads 8 bytes, anything else 2. Changing that field's type therefore changes the
    // parsing.
    if constexpr (std::is_same_v<decltype(info.max_creation_index), std::optional<std::uint64_t>>) {
      TESSOR_ASSIGN_OR_RETURN(auto mc, r.read_u64());
      info.max_creation_index = mc;
    } else {
      TESSOR_ASSIGN_OR_RETURN(auto mc, r.read_u16());
      info.max_creation_index = mc;
    }
  }
  TESSOR_ASSIGN_OR_RETURN(auto heap, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto name_idx, r.read_offset(o));
  info.fractal_heap_address = heap;
  info.name_index_address = name_idx;
  if (flags & 2U) {
    TESSOR_ASSIGN_OR_RETURN(auto oi, r.read_offset(o));
    info.order_index_address = oi;
  }
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return info;
}

}  // namespace

Result<LinkInfo> parse_link_info_message(ByteReader& r, std::uint8_t o, std::uint64_t body_length) {
  return parse_index_info_message<LinkInfo>(r, o, body_length, "link");
}

Result<AttributeInfo> parse_attribute_info_message(ByteReader& r, std::uint8_t o, std::uint64_t body_length) {
  return parse_index_info_message<AttributeInfo>(r, o, body_length, "attribute");
}

Result<GroupInfo> parse_group_info_message(ByteReader& r, std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 0)
    return std::unexpected(invalid_data(fmt::format("unsupported group info version: {}", unsigned{version})));
  TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
  GroupInfo g;
  // Each flag brings two 16-bit values, and a clear flag leaves both fields as GroupInfo
  // initializes them.
  if (flags & 1U) {
    TESSOR_ASSIGN_OR_RETURN(auto a, r.read_u16());
    TESSOR_ASSIGN_OR_RETURN(auto b, r.read_u16());
    g.max_compact = a;
    g.min_dense = b;
  }
  if (flags & 2U) {
    TESSOR_ASSIGN_OR_RETURN(auto a, r.read_u16());
    TESSOR_ASSIGN_OR_RETURN(auto b, r.read_u16());
    g.est_num_entries = a;
    g.est_name_length = b;
  }
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return g;
}

Result<std::uint32_t> parse_modification_time_message(ByteReader& r, std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version != 1)
    return std::unexpected(invalid_data(fmt::format("unsupported modification time version: {}", unsigned{version})));
  // Three filler bytes lie between the version and the 32-bit time.
  TESSOR_TRY(r.skip(3));
  TESSOR_ASSIGN_OR_RETURN(auto t, r.read_u32());
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return t;
}

// Multiplies the dimensions and the element size with overflow checks, as both come from the file:
// dimensions [2, 3] with 8-byte elements give 48. A zero dimension gives 0, which callers treat as
// no value.
Result<std::uint64_t> attribute_value_length(const Dataspace& dataspace, std::uint64_t element_size) {
  std::uint64_t count = 1;
  if (dataspace.dims.empty()) {
    // No dimensions means one element for a scalar dataspace and none for any other kind, so the
    // empty product of 1 cannot be used as it stands.
    count = dataspace.kind == DataspaceKind::Scalar ? 1 : 0;
  } else {
    for (auto d : dataspace.dims) {
      if (__builtin_mul_overflow(count, d, &count)) return std::unexpected(capacity_error("attribute value size"));
    }
  }
  std::uint64_t value_len = 0;
  if (__builtin_mul_overflow(count, element_size, &value_len))
    return std::unexpected(capacity_error("attribute value size"));
  return value_len;
}

Result<AttributeMessage> parse_attribute_message(ByteReader& r, std::uint8_t o, std::uint8_t l,
                                                 std::uint64_t body_length) {
  const std::uint64_t start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto version, r.read_u8());
  if (version < 1 || version > 3)
    return std::unexpected(byte_error(Hdf5ErrorKind::UnsupportedAttributeMessageVersion, version));
  TESSOR_ASSIGN_OR_RETURN(auto flags, r.read_u8());
  TESSOR_ASSIGN_OR_RETURN(auto nn, r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto nt, r.read_u16());
  TESSOR_ASSIGN_OR_RETURN(auto ns, r.read_u16());
  // Version 3 adds one byte before the name; it is consumed and not kept.
  if (version == 3) TESSOR_TRY(r.read_u8());
  // Flag 1: the datatype is a committed one, named by a shared message;
  // flag 2: the dataspace is shared.
  if (version == 3 && (flags & 2U)) {
    return std::unexpected(invalid_data("shared datatype/dataspace in attribute v3 is not supported"));
  }
  if (version == 2 && (flags & 2U)) {
    return std::unexpected(invalid_data("shared dataspace in attribute v2 is not supported"));
  }
  // Gives the filler up to the next multiple of 8: 3 for a length of 5, 0 for 8. Only version 1
  // pads, and does so separately after name, datatype and dataspace.
  auto pad8 = [](std::uint64_t n) { return (n + 7) / 8 * 8 - n; };
  AttributeMessage a;
  TESSOR_ASSIGN_OR_RETURN(auto name, r.read_fixed_string(nn));
  a.name = std::move(name);
  if (version == 1) TESSOR_TRY(r.skip(pad8(nn)));
  if (version >= 2 && (flags & 1U)) {
    // The element size is the committed datatype's; the value is cut to it
    // once that datatype has been read.
    TESSOR_ASSIGN_OR_RETURN(auto ref_bytes, r.read_bytes(nt));
    // The reference gets a reader over just its nt bytes, so the main reader already stands at the
    // dataspace however much of the reference is parsed.
    ByteReader rr(ref_bytes);
    TESSOR_ASSIGN_OR_RETURN(auto ref, parse_shared_message_ref(rr, o));
    const auto* at = std::get_if<SharedAddress>(&ref);
    if (!at)
      return std::unexpected(invalid_data("attribute datatype held in the shared message table is not supported"));
    a.committed_datatype_address = at->address;
    TESSOR_ASSIGN_OR_RETURN(auto ds, parse_dataspace_message(r, l, ns));
    a.dataspace = std::move(ds);
    // The comparison keeps the subtraction from wrapping below zero; with nothing left, data stays
    // empty.
    const std::uint64_t used = r.position() - start;
    if (used < body_length) {
      TESSOR_ASSIGN_OR_RETURN(auto v, r.read_bytes(body_length - used));
      a.data.assign(v.begin(), v.end());
    }
    return a;
  }
  // Must be noted before the datatype is parsed, since the size field is read again from this
  // position below.
  const std::uint64_t type_start = r.position();
  TESSOR_ASSIGN_OR_RETURN(auto dt, parse_sized_datatype(r, nt));
  // The element size comes from the datatype message's own size field.
  std::uint32_t declared_size = 0;
  {
    // A second reader starts 4 bytes in, past the word holding class and version, and reads the
    // size without moving the main reader.
    ByteReader tr(r.data(), type_start + 4);
    TESSOR_ASSIGN_OR_RETURN(auto sz, tr.read_u32());
    declared_size = sz;
  }
  a.datatype = std::move(dt);
  if (version == 1) TESSOR_TRY(r.skip(pad8(nt)));
  TESSOR_ASSIGN_OR_RETURN(auto ds, parse_dataspace_message(r, l, ns));
  a.dataspace = std::move(ds);
  if (version == 1) TESSOR_TRY(r.skip(pad8(ns)));
  // The value's length is computed, not taken from what is left of the body, because the body may
  // end in padding that is not part of the value.
  TESSOR_ASSIGN_OR_RETURN(const std::uint64_t value_len, attribute_value_length(a.dataspace, declared_size));
  if (value_len > 0) {
    TESSOR_ASSIGN_OR_RETURN(auto v, r.read_bytes(value_len));
    a.data.assign(v.begin(), v.end());
  }
  TESSOR_TRY(trailing_skip(r, start, body_length));
  return a;
}

Result<std::vector<std::uint64_t>> decode_object_references(std::span<const std::uint8_t> bytes, std::uint8_t o) {
  std::vector<std::uint64_t> out;
  // A width of 0 would divide by zero below. Bytes too few for a whole reference are ignored: 20
  // bytes at width 8 give 2 references.
  if (o == 0) return out;
  ByteReader r(bytes);
  const std::uint64_t n = bytes.size() / o;
  for (std::uint64_t i = 0; i < n; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
    out.push_back(a);
  }
  return out;
}

}  // namespace layra

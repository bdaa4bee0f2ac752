// Header message dispatch by message type.
#include "common.hpp"
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

namespace {

// Chooses a decoder by the message's type number and brings its result into the one HeaderMessage
// variant. Where a parser returns a message type of its own, wrap passes the error on or moves the
// value in; short bodies are decoded in place. The widths of file offsets and lengths, o and l,
// are handed on only where a body holds such fields.
template <class R>
Result<HeaderMessage> wrap(R r) {
  if (!r) return std::unexpected(std::move(r.error()));
  // The alternative is chosen by the parser's value type, so that type must occur exactly once in
  // the variant. Parsers returning a bare integer, as for types 18 and 19, are put into their
  // message struct by hand instead.
  return HeaderMessage{std::in_place_type<typename R::value_type>, std::move(*r)};
}

}  // namespace

Result<HeaderMessage> parse_header_message(std::uint16_t type, ByteReader& r, std::uint8_t o, std::uint8_t l) {
  const std::uint64_t n = r.length();
  switch (type) {
    case 0:
      TESSOR_TRY(r.skip(r.available()));
      return HeaderMessage{NilMessage{}};
    case 1:
      return wrap(parse_dataspace_message(r, l, n));
    case 2:
      return wrap(parse_link_info_message(r, o, n));
    case 3:
      return wrap(parse_sized_datatype(r, n));
    case 4: {
      TESSOR_ASSIGN_OR_RETURN(auto size, r.read_u32());
      FillValue fv;
      // A size of 0 leaves the FillValue as constructed, so an empty value is not marked as
      // defined.
      if (size > 0) {
        TESSOR_ASSIGN_OR_RETURN(auto b, r.read_bytes(size));
        fv.value = Bytes(b.begin(), b.end());
        fv.defined = true;
      }
      return HeaderMessage{std::move(fv)};
    }
    case 5:
      return wrap(parse_fill_value_message(r, n));
    case 6:
      return wrap(parse_link_message(r, o, n));
    case 7:
      return wrap(parse_external_files_message(r, o, l, n));
    case 8:
      return wrap(parse_data_layout_message(r, o, l, n));
    case 10:
      return wrap(parse_group_info_message(r, n));
    case 11:
      return wrap(parse_filter_pipeline_message(r, n));
    case 12:
      return wrap(parse_attribute_message(r, o, l, n));
    case 13: {
      // The text has no length field of its own; the whole body is the comment.
      TESSOR_ASSIGN_OR_RETURN(auto v, r.read_fixed_string(n));
      return HeaderMessage{CommentMessage{std::move(v)}};
    }
    case 14:
      return HeaderMessage{ModificationTime{0}};
    case 16: {
      TESSOR_ASSIGN_OR_RETURN(auto a, r.read_offset(o));
      TESSOR_ASSIGN_OR_RETURN(auto len, r.read_length(l));
      return HeaderMessage{ObjectHeaderContinuation{a, len}};
    }
    case 17: {
      TESSOR_ASSIGN_OR_RETURN(auto bt, r.read_offset(o));
      TESSOR_ASSIGN_OR_RETURN(auto heap, r.read_offset(o));
      return HeaderMessage{SymbolTableMessage{bt, heap}};
    }
    case 18: {
      TESSOR_ASSIGN_OR_RETURN(auto v, parse_modification_time_message(r, n));
      return HeaderMessage{ModificationTime{v}};
    }
    case 19: {
      TESSOR_ASSIGN_OR_RETURN(auto v, parse_btree_k_message(r, n));
      return HeaderMessage{BTreeKValues{v}};
    }
    case 21:
      return wrap(parse_attribute_info_message(r, o, n));
    case 22: {
      TESSOR_TRY(r.read_u8());
      TESSOR_ASSIGN_OR_RETURN(auto c, r.read_u32());
      return HeaderMessage{ReferenceCount{c}};
    }
    default: {
      // An unlisted type is not an error: its number and a copy of its body are kept, so the rest
      // of the header can still be parsed.
      auto d = r.data();
      return HeaderMessage{UnknownMessage{type, Bytes(d.begin(), d.end())}};
    }
  }
}

}  // namespace layra

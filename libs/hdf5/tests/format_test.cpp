// Unit-level edge cases of the byte reader, datatypes, element decoding,
// messages, filters and selection arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "codec/codec.hpp"

#include "layra/internal/format.hpp"
#include "layra/layra.hpp"
#include "layra_testing/counting_storage.hpp"

#include "indexes/array_common.hpp"

using namespace layra;

namespace {

// Takes ints so that character literals and values above 127 can stand in one braced list without
// narrowing errors; each is cut to its low 8 bits.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

// Besides the values, this fixes what a failed read leaves behind: the position stays where it
// was, so a caller can report it or try another reading from the same place.
TEST(Hdf5ByteReader, BoundsWidthsAndStrings) {
  Bytes one = b({7});
  ByteReader r(one);
  auto e = r.read_u16();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "unexpected end of data at offset 0 (need 2 bytes, have 1)");
  EXPECT_EQ(r.position(), 0U);
  // Starts at 5 in one byte of data. The bytes available must come out as 0; a plain unsigned 1 -
  // 5 would wrap to a huge number and let the read through.
  ByteReader beyond(one, 5);
  EXPECT_EQ(beyond.read_u8().error().available, 0U);
  Bytes ff = b({0xFF, 0xFF, 0, 0});
  ByteReader r2(ff);
  // Four bytes are there, so this is refused for the width itself and not for lack of data, and
  // nothing is consumed.
  EXPECT_EQ(r2.read_offset(3).error().message(), "unsupported size of offsets: 3");
  EXPECT_EQ(r2.position(), 0U);
  EXPECT_EQ(r2.read_offset(2).value(), 65535U);
  // An undefined address is all one bits at the file's own offset width. 65535 fills two bytes but
  // is an ordinary address when offsets take four.
  EXPECT_TRUE(is_undefined_address(65535, 2));
  EXPECT_FALSE(is_undefined_address(65535, 4));
  Bytes three = b({1, 2, 3});
  ByteReader r3(three);
  // Little-endian at an odd width: bytes 1, 2, 3 give 0x030201.
  EXPECT_EQ(r3.read_var_uint(3).value(), 0x030201U);
  EXPECT_EQ(ByteReader(three).read_var_uint(0).error().message(), "invalid data: unsupported variable integer size: 0");
  // With three bytes of data a width of 9 is also too long, yet the message names the width, so
  // that check runs before the bounds check.
  EXPECT_EQ(ByteReader(three).read_var_uint(9).error().message(), "invalid data: unsupported variable integer size: 9");
  Bytes nul = b({0, 'a'});
  ByteReader r4(nul);
  // A NUL in first place is a valid empty string, and the position moves past it. The next read
  // finds 'a' with no NUL after it and reports offset 1, where that string starts, not the end of
  // the data.
  EXPECT_EQ(r4.read_nul_terminated_string().value(), "");
  EXPECT_EQ(r4.position(), 1U);
  EXPECT_EQ(r4.read_nul_terminated_string().error().message(),
            "unexpected end of data at offset 1 (need 1 bytes, have 0)");
  // 0xC3 opens a two-byte sequence but 0x28 can't continue one. The index in the message counts
  // from the start of the string.
  Bytes bad = b({'a', 0xC3, 0x28, 0});
  EXPECT_EQ(ByteReader(bad).read_nul_terminated_string().error().message(),
            "invalid data: invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 1");
  // 0xE2 0x82 are the first two bytes of a three-byte sequence, so the text is cut short rather
  // than malformed, and the message says so in different words.
  Bytes cut = b({'a', 0xE2, 0x82});
  EXPECT_EQ(ByteReader(cut).read_fixed_string(3).error().message(),
            "invalid data: invalid UTF-8 string: incomplete utf-8 byte sequence from index 1");
  // Five bytes are read but the text ends at the first NUL; the padding doesn't become part of the
  // name.
  Bytes padded = b({'d', 'e', 'f', 0, 0});
  EXPECT_EQ(ByteReader(padded).read_fixed_string(5).value(), "def");
}

TEST(Hdf5ByteReader, Lookup3) {
  // For empty input lookup3 returns its starting constant, with no mixing done.
  EXPECT_EQ(lookup3_hash({}), 0xdeadbeefU);
  const std::string s = "Four score and seven years ago";
  // The known test string of the hash. Its 30 bytes make two blocks of 12 and a tail of 6, so both
  // the block loop and the tail handling are covered.
  EXPECT_EQ(lookup3_hash(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())),
            0x17770551U);
}

// Takes the bytes by value so they outlive the reader that walks over them. On a parse failure the
// test is marked failed and a default Datatype is returned, which lets the caller's next
// comparison run.
Datatype parse(Bytes bytes) {
  ByteReader r(bytes);
  auto p = parse_datatype_message(r);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return p ? p->first : Datatype{};
}

// The first byte of a message holds the version in its high half and the class in its low half
// (0x13 is version 1, class 3), three bytes of class bits follow, and bytes 4 to 7 are the size,
// little-endian.
TEST(Hdf5Datatypes, ClassesAndTextForms) {
  // A string of size 0 reads as variable-length. That makes strings the exception to the refusal
  // of zero sizes tested further down.
  EXPECT_EQ(fmt_datatype_debug(parse(b({0x13, 0, 0, 0, 0, 0, 0, 0}))),
            "String { size: Variable, encoding: Ascii, padding: NullTerminate }");
  // 0x15 splits into 1 for the UTF-8 character set and 5 for the padding. 5 isn't one of the
  // defined paddings and reads as NullTerminate instead of failing.
  EXPECT_EQ(fmt_datatype_debug(parse(b({0x13, 0x15, 0, 0, 12, 0, 0, 0}))),
            "String { size: Fixed(12), encoding: Utf8, padding: NullTerminate }");
  // A time type has no form of its own here: it becomes an opaque of the same size with a fixed
  // tag, so its raw bytes stay readable.
  EXPECT_EQ(fmt_datatype_debug(parse(b({0x12, 0, 0, 0, 8, 0, 0, 0, 64, 0}))), "Opaque { size: 8, tag: \"HDF5_TIME\" }");
  // Byte order comes from two bits of the second byte taken together: 0x41 has bits 0 and 6 set
  // and gives LittleEndian, while 0x01 in the next case has bit 0 alone and gives BigEndian.
  EXPECT_EQ(fmt_datatype_debug(parse(b({0x11, 0x41, 0, 0, 4, 0, 0, 0, 0, 0, 32, 0, 23, 8, 0, 23, 127, 0, 0, 0}))),
            "FloatingPoint { size: 4, byte_order: LittleEndian }");
  EXPECT_EQ(fmt_datatype_debug(parse(b({0x11, 0x01, 0, 0, 4, 0, 0, 0, 0, 0, 32, 0, 23, 8, 0, 23, 127, 0, 0, 0}))),
            "FloatingPoint { size: 4, byte_order: BigEndian }");
  // The size bytes 0x2C 0x01 make 0x012C = 300, a value that doesn't fit in one byte.
  auto wide = parse(b({0x10, 0x08, 0, 0, 0x2C, 0x01, 0, 0, 0, 0, 32, 0}));
  EXPECT_EQ(std::get<FixedPoint>(wide.v).size, 300U);
  // A variable-length string as h5py writes it.
  auto vl = parse(b({0x19, 0x01, 0, 0, 16, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 8, 0}));
  EXPECT_EQ(fmt_datatype_debug(vl), "VarLen { base: FixedPoint { size: 1, signed: false, byte_order: LittleEndian } }");
  // The element size follows the file's offset width and not the 16 stored in the message: 4 bytes
  // of length, the address and 4 bytes of index make 16 with 8-byte addresses and 12 with 4-byte
  // ones.
  EXPECT_EQ(datatype_element_size(vl, 8), 16U);
  EXPECT_EQ(datatype_element_size(vl, 4), 12U);
  // An opaque tag of length 5 reads 5 bytes and skips 3.
  auto op = parse(b({0x15, 5, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0, 0, 9, 9, 9}));
  // The five tag bytes are 'a', 'b' and three NULs; the NULs are dropped from the text, and the 9s
  // after them are padding.
  EXPECT_EQ(std::get<Opaque>(op.v).tag, "ab");
  // A type whose elements have no bytes is refused, whatever its class: no
  // data can be read through it, and it would let a tiny file declare
  // endless elements. So is an array type whose size passes 64 bits.
  const std::pair<Bytes, std::string> empty_numbers[] = {
      {b({0x10, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "invalid data: fixed-point datatype of 0 bytes has no bytes per element"},
      {b({0x11, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 23, 8, 0, 23, 127, 0, 0, 0}),
       "invalid data: floating-point datatype of 0 bytes has no bytes per element"},
      {b({0x12, 0, 0, 0, 0, 0, 0, 0, 64, 0}), "invalid data: time datatype of 0 bytes has no bytes per element"},
      {b({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0}),
       "invalid data: bitfield datatype of 0 bytes has no bytes per element"},
      {b({0x15, 0, 0, 0, 0, 0, 0, 0}), "invalid data: opaque datatype of 0 bytes has no bytes per element"},
      {b({0x15, 2, 0, 0, 0, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0}),
       "invalid data: opaque datatype of 0 bytes has no bytes per element"},
      {b({0x16, 0, 0, 0, 0, 0, 0, 0}), "invalid data: compound datatype of 0 bytes has no bytes per element"},
      {b({0x17, 0, 0, 0, 0, 0, 0, 0}), "invalid data: reference datatype of 0 bytes has no bytes per element"},
      // Arrays (version 3) of one-byte integers: dimensions [2, 0], and
      // dimensions [2^32 - 1, 2^32 - 1] of 8-byte integers.
      {b({0x3A, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 8, 0}),
       "invalid data: array datatype of dimensions [2, 0] has no bytes per element"},
      {b({0x3A, 0,    0,    0, 0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0x10, 0, 0, 0, 8, 0, 0, 0,    0,    0,    64,   0}),
       "invalid data: array datatype element size exceeds platform usize capacity"},
  };
  for (const auto& [bytes, text] : empty_numbers) {
    ByteReader reader(bytes);
    auto refused = parse_datatype_message(reader);
    // An accepted type has no error to read, so the row is reported and the loop goes on to the
    // others.
    if (refused) {
      ADD_FAILURE() << "accepted: " << text;
      continue;
    }
    EXPECT_EQ(refused.error().message(), text);
  }
  // The size of a number, bitfield or reference is the whole 32-bit field,
  // never cut to its low byte (a size of 260 is not one of 4, nor 256 one of
  // 0).
  for (std::uint32_t size : {256U, 260U, 0x10004U, 0x20000000U, 0xFFFFFFFFU}) {
    // Builds a message around the size under test: four head bytes, the size in little-endian
    // order at bytes 4 to 7, then the class's own properties. Both arguments are copies, so head
    // can be extended in place.
    auto le = [&](Bytes head, Bytes properties) {
      for (int k = 0; k < 4; ++k) head.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
      head.insert(head.end(), properties.begin(), properties.end());
      return head;
    };
    // The '@' marks where the decimal size goes in the expected text, so four templates serve the
    // five sizes.
    const std::pair<Bytes, std::string> numbers[] = {
        {le({0x10, 0x08, 0, 0}, {0, 0, 32, 0}), "FixedPoint { size: @, signed: true, byte_order: LittleEndian }"},
        {le({0x11, 0x20, 0x1F, 0}, {0, 0, 32, 0, 23, 8, 0, 23, 127, 0, 0, 0}),
         "FloatingPoint { size: @, byte_order: LittleEndian }"},
        {le({0x14, 0x01, 0, 0}, {0, 0, 8, 0}), "Bitfield { size: @, byte_order: BigEndian }"},
        {le({0x17, 0, 0, 0}, {}), "Reference { ref_type: Object, size: @ }"},
    };
    for (const auto& [bytes, form] : numbers) {
      ByteReader reader(bytes);
      auto p = parse_datatype_message(reader);
      // Must be ASSERT, since the lines below dereference p.
      ASSERT_TRUE(p) << size << " " << form << ": " << p.error().message();
      // The second half of the parser's result is the element size, and it must agree with what
      // datatype_element_size works out from the parsed type.
      EXPECT_EQ(p->second, size);
      EXPECT_EQ(datatype_element_size(p->first), size) << form;
      std::string text = form;
      text.replace(text.find('@'), 1, std::to_string(size));
      EXPECT_EQ(fmt_datatype_debug(p->first), text);
      // 32 bits of value lie inside any element of 4 bytes or more.
      EXPECT_TRUE(check_datatype_readable(p->first)) << size << " " << form;
    }
  }
  // A reader of 4-byte integers is not one of 260-byte ones.
  const Bytes wide_element(260, 0);
  // The data really is 260 bytes long, so a length check can't be what refuses it. 260 is 0x104,
  // which would pass for a 4-byte integer if only the low byte were compared.
  auto i260 = decode_one_element<std::int32_t>(wide_element, Datatype{FixedPoint{260, true, ByteOrder::LittleEndian}});
  ASSERT_FALSE(i260);
  EXPECT_EQ(i260.error().kind, Hdf5ErrorKind::TypeMismatch);
  EXPECT_NE(i260.error().message().find("FixedPoint(size=260)"), std::string::npos) << i260.error().message();
  // 0x1B is version 1 with class 11, the first number past the classes that are known.
  Bytes class11 = b({0x1B, 0, 0, 0, 4, 0, 0, 0});
  ByteReader over(class11);
  EXPECT_EQ(parse_datatype_message(over).error().message(), "unsupported datatype class 11");
}

// Decoding doesn't convert: the requested C++ type must match the stored class and size exactly.
// Signedness is the one difference that is let through.
TEST(Hdf5Datatypes, StrictElementDecoding) {
  Datatype i4{FixedPoint{4, false, ByteOrder::LittleEndian}};
  Bytes ones = b({0xFF, 0xFF, 0xFF, 0xFF});
  // The type says unsigned, yet the reader asks for a signed value and gets the same four bytes as
  // -1. The C++ type decides the sign, as the next line shows with 4294967295.
  EXPECT_EQ(decode_one_element<std::int32_t>(ones, i4).value(), -1);
  EXPECT_EQ(decode_one_element<std::uint32_t>(ones, i4).value(), 4294967295U);
  Datatype i2be{FixedPoint{2, true, ByteOrder::BigEndian}};
  // Big-endian bytes 1, 2 make 1 * 256 + 2 = 258; read as little-endian they make 2 * 256 + 1 =
  // 513.
  EXPECT_EQ(decode_one_element<std::int16_t>(b({1, 2}), i2be).value(), 258);
  EXPECT_EQ(decode_one_element<std::int16_t>(b({1, 2}), Datatype{FixedPoint{2, true, ByteOrder::LittleEndian}}).value(),
            513);
  Datatype f8{FloatingPoint{8, ByteOrder::LittleEndian, std::nullopt}};
  EXPECT_EQ(decode_one_element<float>(Bytes(8, 0), f8).error().message(),
            "type mismatch: expected f32, got FloatingPoint(size=8)");
  // Widening would lose nothing here, but a 4-byte integer is still refused for a 64-bit request.
  EXPECT_EQ(decode_one_element<std::int64_t>(Bytes(4, 0), i4).error().message(),
            "type mismatch: expected i64, got FixedPoint(size=4)");
  // The type matches, so this reaches the length check. Empty input gives an error, not a zero.
  EXPECT_EQ(
      decode_one_element<std::uint8_t>({}, Datatype{FixedPoint{1, false, ByteOrder::LittleEndian}}).error().message(),
      "invalid data: expected 1 bytes, got 0");
  // An enum whose base type is a float, which can't be read as a number even though the base alone
  // would match double. The message prints the enum's full debug form instead of the short class
  // and size.
  Datatype en{Enum{Box<Datatype>(f8), {}}};
  EXPECT_EQ(decode_one_element<double>(Bytes(8, 0), en).error().message(),
            "type mismatch: expected f64, got Enum { base: FloatingPoint { size: 8, byte_order: LittleEndian }, "
            "members: [] }");
  // Three doubles need 24 bytes. 20 is an error, while 30 is accepted and the 6 bytes past the
  // third element are ignored.
  EXPECT_FALSE(decode_element_slice<double>(Bytes(20, 0), f8, 3).has_value());
  EXPECT_EQ(decode_element_slice<double>(Bytes(30, 0), f8, 3)->size(), 3U);
  // Byte order has no effect on one-byte elements, so BigEndian data comes back in its stored
  // order.
  EXPECT_EQ(*decode_element_slice<std::uint8_t>(b({1, 2}), Datatype{FixedPoint{1, false, ByteOrder::BigEndian}}, 2),
            (std::vector<std::uint8_t>{1, 2}));
}

TEST(Hdf5Datatypes, AttributeElementByIndex) {
  const Datatype i2be{FixedPoint{2, true, ByteOrder::BigEndian}};
  const Datatype f4{FloatingPoint{4, ByteOrder::LittleEndian, std::nullopt}};
  const Datatype i4{FixedPoint{4, false, ByteOrder::LittleEndian}};
  // Two big-endian elements, 0x1234 and 0xFFFE. The second is -2 as a signed 16-bit value and
  // 65534 as an unsigned one, so the lines below test both the indexing and the sign.
  const Bytes two = b({0x12, 0x34, 0xFF, 0xFE});
  EXPECT_EQ(decode_attribute_element<std::uint16_t>(i2be, two, 0).value(), 0x1234);
  EXPECT_EQ(decode_attribute_element<std::int16_t>(i2be, two, 1).value(), -2);
  EXPECT_EQ(decode_attribute_element<std::uint16_t>(i2be, two, 1).value(), 0xFFFE);
  // Little-endian 00 00 C0 3F is 0x3FC00000, the single-precision pattern of 1.5.
  EXPECT_EQ(decode_attribute_element<float>(f4, b({0, 0, 0xC0, 0x3F}), 0).value(), 1.5F);
  // The result is stored in the row, so the calls run while the table is built and the loop only
  // inspects them.
  struct Case {
    const char* what;
    Result<std::int16_t> got;
    const char* text;
  };
  // The bytes needed are (index + 1) times the element size: index 2 needs 6, index 1 needs 4. For
  // the largest index that product would wrap to 0 and pass the length check, so it is held at the
  // 64-bit maximum instead. The last row has both a wrong type and no data, and must report the
  // type.
  const Case cases[] = {
      {"past the end", decode_attribute_element<std::int16_t>(i2be, two, 2),
       "invalid data: attribute data too short: need 6 bytes, have 4"},
      {"half an element", decode_attribute_element<std::int16_t>(i2be, b({1, 2, 3}), 1),
       "invalid data: attribute data too short: need 4 bytes, have 3"},
      {"an index whose end overflows", decode_attribute_element<std::int16_t>(i2be, two, ~std::uint64_t{0}),
       "invalid data: attribute data too short: need 18446744073709551615 bytes, have 4"},
      {"the type check comes first", decode_attribute_element<std::int16_t>(i4, {}, 0),
       "type mismatch: expected i16, got FixedPoint(size=4)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().message(), c.text) << c.what;
  }
}

TEST(Hdf5Messages, LayoutFillValueAndLinks) {
  // Version 4 chunked layout with encoded length 0 decodes on its second
  // reading with one-byte sizes; version 5 refuses it.
  Bytes v4 = b({4, 2, 0, 2, 0, 10, 20, 2, 0x10, 0, 0, 0, 0, 0, 0, 0});
  ByteReader r4(v4);
  auto l4 = parse_data_layout_message(r4, 8, 8, v4.size());
  // ASSERT guards the std::get below, which dereferences the result. After the encoded length 0
  // come 10 and 20 as one-byte chunk dimensions, the index type 2 and the 8-byte address 0x10.
  ASSERT_TRUE(l4.has_value()) << l4.error().message();
  EXPECT_EQ(std::get<ChunkedLayout>(*l4).chunk_dims, (std::vector<std::uint32_t>{10, 20}));
  Bytes v5 = v4;
  // Only the version byte differs from the message accepted above, so the refusal can come from
  // nothing else.
  v5[0] = 5;
  ByteReader r5(v5);
  EXPECT_EQ(parse_data_layout_message(r5, 8, 8, v5.size()).error().message(),
            "invalid data: unsupported variable integer size: 0");
  // The message ends right after its class byte. The answer must be the unsupported class and not
  // an end-of-data error, so the class is judged before anything more is read.
  Bytes virt = b({4, 3});
  ByteReader rv(virt);
  EXPECT_EQ(parse_data_layout_message(rv, 8, 8, 2).error().message(), "unsupported layout class 3");
  // Flags 0x2A are binary 101010: bits 2 and 3 give the write time 2, and bit 5 says a value is
  // present. The size 4 and its four bytes follow.
  Bytes fv = b({3, 0x2A, 4, 0, 0, 0, 1, 2, 3, 4});
  ByteReader rf(fv);
  auto f = parse_fill_value_message(rf, fv.size()).value();
  EXPECT_TRUE(f.defined);
  EXPECT_EQ(f.write_time, 2);
  EXPECT_EQ(*f.value, b({1, 2, 3, 4}));
  // Bit 4 marks the fill value as undefined. No size follows, so the parser must not try to read
  // one from this two-byte message.
  Bytes undef = b({3, 0x10});
  ByteReader ru(undef);
  EXPECT_FALSE(parse_fill_value_message(ru, 2)->defined);
  // Soft link with creation order.
  Bytes soft = b({1, 0x0C, 1, 5, 0, 0, 0, 0, 0, 0, 0, 1, 'x', 1, 0, 'y'});
  // Flags 0x0C announce a link type byte (bit 3) and a creation order (bit 2). Hence type 1, then
  // 5 in eight bytes, then the one-byte name 'x', then a two-byte target length and 'y'.
  ByteReader rs(soft);
  auto lm = parse_link_message(rs, 8, soft.size()).value();
  EXPECT_EQ(lm.creation_order, 5U);
  EXPECT_EQ(std::get<SoftLink>(lm.target).path, "y");
  // Flags 0x08 announce only the link type, so 65 comes straight after them. The name is well
  // formed; the type alone is refused.
  Bytes user = b({1, 0x08, 65, 1, 'z'});
  ByteReader rl(user);
  EXPECT_EQ(parse_link_message(rl, 8, user.size()).error().message(), "unsupported link type 65");
  // 17 bytes hold two 8-byte references, and the odd byte at the end is ignored. A width of 0 in
  // the next line gives an empty list, where a count by division would have no answer.
  EXPECT_EQ(decode_object_references(Bytes(17, 1), 8)->size(), 2U);
  EXPECT_TRUE(decode_object_references(Bytes(17, 1), 0)->empty());
}

TEST(Hdf5Messages, SharedDataspaceOfAnAttributeIsRefusedByVersion) {
  struct Case {
    Bytes body;
    const char* text;
  };
  // The refusal depends on bit 1 alone: flags 3, which also set bit 0, get the same text as flags
  // 2. The sizes are zero in these bodies, so the flags have to be judged before the datatype or
  // dataspace is parsed.
  const Case cases[] = {
      // version, flags (bit 1: shared dataspace), name, datatype and
      // dataspace sizes, and for version 3 the name's character set.
      {b({3, 2, 0, 0, 0, 0, 0, 0, 0}), "invalid data: shared datatype/dataspace in attribute v3 is not supported"},
      {b({3, 3, 0, 0, 0, 0, 0, 0, 0}), "invalid data: shared datatype/dataspace in attribute v3 is not supported"},
      {b({2, 2, 0, 0, 0, 0, 0, 0}), "invalid data: shared dataspace in attribute v2 is not supported"},
  };
  for (const auto& c : cases) {
    ByteReader r(c.body);
    // The body is kept in the row because the reader refers to those bytes while it parses.
    auto a = parse_attribute_message(r, 8, 8, c.body.size());
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().message(), c.text);
  }
}

TEST(Hdf5Filters, LosslessFilters) {
  Bytes shuffled = b({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // With 4-byte elements the ten bytes hold two whole ones, stored as four groups of two. Element
  // 0 takes the first byte of each group (0, 2, 4, 6), element 1 the second, and the leftover 8
  // and 9 stay at the end unchanged.
  EXPECT_EQ(shuffle_filter_decode(shuffled, 4), b({0, 2, 4, 6, 1, 3, 5, 7, 8, 9}));
  EXPECT_EQ(shuffle_filter_decode(shuffled, 1), shuffled);
  // The last four bytes are the checksum, so four zero bytes are an empty payload with a sum of 0,
  // which matches.
  EXPECT_TRUE(verify_fletcher32(b({0, 0, 0, 0}))->empty());
  // The stored checksum is now nonzero while the empty payload still sums to 0.
  EXPECT_EQ(verify_fletcher32(b({0, 0, 0, 1})).error().kind, Hdf5ErrorKind::ChecksumMismatch);
  EXPECT_EQ(verify_fletcher32(b({1, 2})).error().message(),
            "filter pipeline error: data too short for Fletcher-32 checksum");
  // One odd byte: word 0x0500, sum1 = 0x500, sum2 = 0x500.
  EXPECT_EQ(verify_fletcher32(b({5, 0x00, 0x05, 0x00, 0x05}))->size(), 1U);

  // Deflate: a stream cut short is an error, not a short chunk.
  auto z = codec::zlib_deflate(std::as_bytes(std::span<const std::uint8_t>(Bytes(1000, 7))), 6).value();
  Bytes zs(z.size());
  std::memcpy(zs.data(), z.data(), z.size());
  FilterContext ctx{1, 2000, std::nullopt};
  EXPECT_EQ(deflate_filter_decode(zs, ctx)->size(), 1000U);
  // A zlib stream ends in a four-byte checksum. Cutting three bytes leaves the compressed data
  // whole, so the decoder can already hold the full 1000 bytes and must still refuse the chunk.
  Bytes cut(zs.begin(), zs.end() - 3);
  EXPECT_EQ(deflate_filter_decode(cut, ctx).error().message(),
            "decompression error: DEFLATE decompression failed: truncated deflate stream");
  // The third field now gives the true decoded length. Reaching it doesn't excuse the missing end
  // of the stream.
  FilterContext exact{1, 2000, 1000};
  EXPECT_EQ(deflate_filter_decode(cut, exact).error().kind, Hdf5ErrorKind::DecompressionFailed);
  EXPECT_EQ(deflate_filter_decode(b({1, 2, 3}), ctx).error().message(),
            "decompression error: DEFLATE decompression failed: corrupt deflate stream");

  // LZ4 frames of the HDF5 filter.
  EXPECT_EQ(lz4_filter_decode(b({0, 0}), 100).error().message(),
            "decompression error: LZ4: input too short for header");
  // The eight bytes are a total size of 0. With nothing to decode, the block size that normally
  // follows isn't required.
  EXPECT_TRUE(lz4_filter_decode(Bytes(8, 0), 100)->empty());
  // S = 6, B = 4: a stored block of 4, then a compressed block of 2 ("ab").
  Bytes lz = b({0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 4, 0, 0, 0, 4, 'w', 'x', 'y', 'z', 0, 0, 0, 3, 0x20, 'a', 'b'});
  // The header is big-endian. A block whose stored length equals its decoded length is copied as
  // it is ("wxyz"). The second block stores 3 bytes for the last 2: token 0x20 means two literals,
  // 'a' and 'b'.
  EXPECT_EQ(lz4_filter_decode(lz, 100).value(), b({'w', 'x', 'y', 'z', 'a', 'b'}));
  Bytes short_data = lz;
  // The second block still declares 3 bytes but only 2 are left.
  short_data.pop_back();
  EXPECT_EQ(lz4_filter_decode(short_data, 100).error().message(), "decompression error: LZ4: truncated block data");
  // A match with offset 0, and one reaching before the block.
  Bytes off0 = b({0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 4, 0x10, 'a', 0, 0});
  // Token 0x10 copies the literal 'a' and then starts a match, whose two-byte offset is 0 and so
  // points at no earlier byte.
  EXPECT_EQ(lz4_filter_decode(off0, 100).error().message(), "decompression error: LZ4: 0 is not a valid match offset");
  // One byte has been decoded when this match asks to go back 5.
  Bytes far = b({0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 4, 0x10, 'a', 5, 0});
  EXPECT_EQ(lz4_filter_decode(far, 100).error().message(),
            "decompression error: LZ4: the offset to copy is not contained in the decompressed buffer");
  // A declared total larger than the chunk is refused before allocating.
  Bytes huge = b({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1});
  // The declared total is far above the limit of 100 passed in.
  EXPECT_EQ(lz4_filter_decode(huge, 100).error().kind, Hdf5ErrorKind::DecompressionFailed);
  // A declared total within the chunk but beyond what the stored bytes can
  // hold (255 bytes per byte) is refused before its buffer is made.
  Bytes beyond = b({0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 1, 0x1F});
  // The limit of 2^40 lets the total through, so the second check has to catch it: 17 stored bytes
  // can give at most 17 * 255 = 4335 bytes, well short of 1048576.
  EXPECT_EQ(lz4_filter_decode(beyond, std::uint64_t{1} << 40).error().message(),
            "decompression error: LZ4: declared size 1048576 exceeds what 17 stored bytes can hold");
  // Fewer bytes than declared is an error.
  Bytes under = b({0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0, 4, 'w', 'x', 'y', 'z'});
  // The total is 9, but the data ends after the first block of 4, leaving 5 bytes with no block to
  // supply them.
  EXPECT_EQ(lz4_filter_decode(under, 100).error().kind, Hdf5ErrorKind::DecompressionFailed);

  // The pipeline: shuffle (0) then deflate (1); mask bit 1 skips deflate.
  std::vector<FilterDescription> pipe{{2, std::nullopt, {}}, {1, std::nullopt, {}}};
  auto reg = default_filter_registry();
  // Mask bits count positions in the pipeline, not filter ids: bit 1 is the second entry, deflate,
  // so only the shuffle is undone. Mask 0x3 at the end of this test skips both entries and returns
  // the input unchanged.
  EXPECT_EQ(apply_filter_pipeline(shuffled, pipe, 0x2, 4, &reg, 10).value(), b({0, 2, 4, 6, 1, 3, 5, 7, 8, 9}));
  FilterRegistry empty;
  // Filters are undone from last to first, so an empty registry fails on deflate (id 1) before it
  // gets to shuffle (id 2).
  EXPECT_EQ(apply_filter_pipeline(shuffled, pipe, 0, 4, &empty, 10).error().message(),
            "unsupported filter: filter id 1");
  std::vector<FilterDescription> szip{{4, std::nullopt, {}}};
  EXPECT_EQ(apply_filter_pipeline(shuffled, szip, 0, 1, &reg, 10).error().message(), "unsupported filter: filter id 4");
  // The same filter is named differently by the two paths: a registry that lacks it reports the
  // number, while with no registry the name is given.
  EXPECT_EQ(apply_filter_pipeline(shuffled, szip, 0, 1, nullptr, 10).error().message(), "unsupported filter: szip");
  EXPECT_EQ(apply_filter_pipeline(shuffled, pipe, 0x3, 4, &reg, 10).value(), shuffled);
}

// Huge objects whose ID holds their place directly (heaps created with IDs
// long enough), plain and deflated, and the refusals around them.
TEST(Hdf5FractalHeap, DirectHugeObjectIds) {
  // The padding puts the object at address 64, so an ID whose address was misread as 0 would
  // return zero bytes and fail.
  Bytes file(64, 0);
  const Bytes object = b({'h', 'u', 'g', 'e', ' ', 'o', 'b', 'j'});
  file.insert(file.end(), object.begin(), object.end());
  auto packed = codec::zlib_deflate(std::as_bytes(std::span<const std::uint8_t>(object)), 6);
  ASSERT_TRUE(packed.has_value());
  // Taken before the append, so it is the address where the deflated copy starts: 64 + 8 = 72.
  const std::uint64_t packed_at = file.size();
  for (auto c : *packed) file.push_back(static_cast<std::uint8_t>(c));
  auto storage = make_memory_storage(file);
  // Appends the low n bytes of v in little-endian order, the way the fields of an ID are stored.
  auto le = [](Bytes& id, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) id.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  FractalHeap plain;
  plain.max_heap_size_bits = 32;
  // The first byte carries the kind of object: 0x10 is huge and 0x20 tiny. With 8-byte offsets and
  // lengths, an address and a size follow, 17 bytes in all.
  Bytes id = b({0x10});
  le(id, 64, 8);
  le(id, object.size(), 8);
  EXPECT_EQ(read_fractal_heap_object(plain, id, *storage, 8, 8).value(), object);

  FractalHeap zipped = plain;
  // A nonzero value tells the reader that the heap is filtered. A direct ID then has two more
  // fields, a 4-byte filter mask and the 8-byte decoded length, for 29 bytes in all.
  zipped.io_filters_encoded_length = 16;
  zipped.filters = {FilterDescription{1, std::nullopt, {6}}};
  Bytes zid = b({0x10});
  le(zid, packed_at, 8);
  // In a filtered heap this is the stored, deflated size; the size after decoding comes last in
  // the ID.
  le(zid, packed->size(), 8);
  le(zid, 0, 4);
  le(zid, object.size(), 8);
  EXPECT_EQ(read_fractal_heap_object(zipped, zid, *storage, 8, 8).value(), object);
  // A decoded length that disagrees with the stream, or one far beyond what
  // the stored bytes can hold, is refused.
  Bytes wrong = zid;
  // Index 21 is the low byte of the decoded length, so the ID now claims 9 bytes while the stream
  // gives 8.
  wrong[1 + 8 + 8 + 4] = 9;
  EXPECT_FALSE(read_fractal_heap_object(zipped, wrong, *storage, 8, 8).has_value());
  Bytes bomb = zid;
  // The fourth byte of the decoded length becomes 0x40, a claim of over 1 GiB. The kind is
  // InvalidData and not DecompressionFailed: the claim is rejected for its size, not by the
  // decoder.
  bomb[1 + 8 + 8 + 4 + 3] = 0x40;
  EXPECT_EQ(read_fractal_heap_object(zipped, bomb, *storage, 8, 8).error().kind, Hdf5ErrorKind::InvalidData);
  // A short ID needs the huge-object B-tree, and this heap has none.
  plain.huge_object_btree_address = ~std::uint64_t{0};
  // Seven bytes after the kind can't hold an address and a size, so they are a key, 3, to look up.
  // The all-ones address set above means that the heap has no tree to look in.
  EXPECT_EQ(read_fractal_heap_object(plain, b({0x10, 3, 0, 0, 0, 0, 0, 0}), *storage, 8, 8).error().message(),
            "invalid data: fractal heap huge object 3 has no B-tree to find it in");
  // Past the end of the file.
  Bytes past = b({0x10});
  // The object starts two bytes before the end of the file and claims 8, so its first bytes exist
  // and only the end check can refuse it.
  le(past, file.size() - 2, 8);
  le(past, 8, 8);
  EXPECT_FALSE(read_fractal_heap_object(plain, past, *storage, 8, 8).has_value());
  EXPECT_EQ(read_fractal_heap_object(plain, b({0x20, 1}), *storage, 8, 8).error().message(),
            "fractal heap tiny objects not yet supported");
}

// Names of old-style groups from a local heap's data segment: the string
// runs to the first NUL of the rest of the segment, whose bytes must lie in
// the file, and is read in pieces up to that NUL.
TEST(Hdf5LocalHeap, StringsRunToTheFirstNulOfTheSegment) {
  const std::string long_name(1000, 'n');
  Bytes file(16, 0xEE);  // bytes before the segment
  const std::uint64_t segment_at = file.size();
  // With a NUL after each part, the strings start at segment offsets 0, 1, 3 and 1004. These are
  // the offsets used in the table, so a change to this list moves them.
  for (const std::string& part : {std::string(), std::string("T"), long_name, std::string("\xC3(")}) {
    file.insert(file.end(), part.begin(), part.end());
    file.push_back(0);
  }
  // The offset of "abc", which has no NUL between it and the end of the segment.
  const std::uint64_t unterminated = file.size() - segment_at;
  for (char c : std::string("abc")) file.push_back(static_cast<std::uint8_t>(c));
  // The same start, followed by more than 64 KiB of filler, for the read-size check at the end of
  // the test.
  Bytes big = file;
  big.resize(big.size() + 65536, 'x');
  big.push_back(0);
  const LocalHeap heap{file.size() - segment_at, 0, segment_at};
  // One byte longer than what the file holds. "T" and its NUL are still present, so a reader that
  // looked only as far as the NUL would accept it.
  const LocalHeap past_file{file.size() - segment_at + 1, 0, segment_at};
  auto storage = make_memory_storage(file);
  const struct {
    LocalHeap heap;
    std::uint64_t offset;
    std::string text;  // the string, or the refusal
  } cases[] = {
      {heap, 0, ""},
      {heap, 1, "T"},
      {heap, 3, long_name},
      {heap, 4 + long_name.size(),
       "invalid data: invalid UTF-8 in local heap string: invalid utf-8 sequence of 1 "
       "bytes from index 0"},
      {heap, unterminated, "invalid data: local heap string missing null terminator"},
      {heap, heap.data_segment_size, fmt::format("offset {:#x} is out of bounds", heap.data_segment_size)},
      // A segment running past the end of the file is refused even where
      // the NUL comes first.
      {past_file, 1,
       "unexpected end of data at offset " + std::to_string(segment_at + 1) + " (need " +
           std::to_string(past_file.data_segment_size - 1) + " bytes, have " +
           std::to_string(past_file.data_segment_size - 2) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto got = read_local_heap_string(c.heap, c.offset, *storage);
    // A wrongly accepted string is compared with the refusal text, so the failure output shows
    // what was read.
    EXPECT_EQ(got ? *got : got.error().message(), c.text);
  }
  // A short name at the start of a 64 KiB segment reads about the name.
  auto counted = std::make_shared<layra_test::CountingStorage>(make_memory_storage(big));
  const LocalHeap large{big.size() - segment_at, 0, segment_at};
  EXPECT_EQ(read_local_heap_string(large, 1, *counted).value(), "T");
  // The bound sits far under the segment's size, so reading the segment whole would fail here,
  // while one small piece passes.
  EXPECT_LT(counted->bytes(), 1024u);
}

// In the scale-offset parameters, index 0 is the scale type, 2 the element count, 3 the class, 4
// the element size, 7 whether a fill value exists and 8 the fill value. The variants below change
// these entries one or two at a time.
TEST(Hdf5Filters, ScaleOffsetAndNbit) {
  // Integer scale-offset with minbits 0: every element is the minimum.
  std::vector<std::uint32_t> cd = {2, 0, 3, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes chunk(21, 0);
  // A chunk opens with four bytes of minbits, the width of the minimum, and the minimum itself.
  // With minbits 0 there are no packed bits, so the 21 header bytes are the whole chunk.
  chunk[4] = 4;
  chunk[5] = 7;  // minimum 7
  auto out = scaleoffset_filter_decode(chunk, cd, 1000).value();
  // Three elements of 4 bytes. Bytes 0 and 8 are the low bytes of the first and last, and both
  // must be the minimum, 7.
  ASSERT_EQ(out.size(), 12U);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[8], 7);
  auto fill = cd;
  fill[7] = 1;
  fill[8] = 0xFFFFFFFF;  // fill value -1; the fill mark is 0 with minbits 0
  auto filled = scaleoffset_filter_decode(chunk, fill, 1000).value();
  // The mark for a fill value is the largest packed value, which with minbits 0 is 0. The elements
  // therefore come out as -1 instead of the minimum.
  EXPECT_EQ(filled[0], 0xFF);
  auto escale = cd;
  escale[0] = 1;
  escale[3] = 1;
  EXPECT_EQ(scaleoffset_filter_decode(chunk, escale, 1000).error().message(),
            "unsupported filter: scaleoffset float E-scale");
  EXPECT_EQ(scaleoffset_filter_decode(chunk, std::vector<std::uint32_t>(3, 0), 1000).error().message(),
            "filter pipeline error: scaleoffset client data length does not match the required parameter count");
  auto toolarge = cd;
  // 0xFFFFFFFF elements of 4 bytes are far beyond the limit of 1000, so the count is refused and
  // no output of that size is made.
  toolarge[2] = 0xFFFFFFFF;
  EXPECT_EQ(scaleoffset_filter_decode(chunk, toolarge, 1000).error().kind, Hdf5ErrorKind::FilterPipelineFailed);

  // The three parameters end where the description of the element type should begin.
  EXPECT_EQ(nbit_filter_decode({}, std::vector<std::uint32_t>{3, 0, 1}, 100).error().message(),
            "filter pipeline error: nbit client data ended while parsing a type descriptor");
  // A second parameter of 1 means that the data was stored without packing, so the input comes
  // back as it is and no type description is needed.
  EXPECT_EQ(nbit_filter_decode(b({9}), std::vector<std::uint32_t>{3, 1, 1}, 100).value(), b({9}));
  // Atomic, size 2, little-endian, precision 12, offset 0: byte 1 takes 4
  // bits, byte 0 takes 8.
  std::vector<std::uint32_t> atomic = {8, 0, 1, 1, 2, 0, 12, 0};
  // The 12 bits are read from the top: 0xA goes to the low half of byte 1, then 0xBC fills byte 0.
  // Together they are 0x0ABC in little-endian order.
  EXPECT_EQ(nbit_filter_decode(b({0xAB, 0xC0}), atomic, 100).value(), b({0xBC, 0x0A}));
  std::vector<std::uint32_t> small = {8, 0, 1, 1, 2, 0, 3, 2};
  // Precision 3 at bit offset 2: the top bits 101 of 0xA0 are shifted left by two to give 10100,
  // or 0x14. The bits outside the field are zero.
  EXPECT_EQ(nbit_filter_decode(b({0xA0}), small, 100).value(), b({0x14, 0}));
  EXPECT_EQ(nbit_filter_decode({}, atomic, 100).error().message(),
            "filter pipeline error: nbit packed stream ended early");
}

TEST(Hdf5Selections, ResolutionAndArithmetic) {
  auto s = resolve_selection({SliceInfoElem::Slice(2, 9, 3)}, {10}).value();
  // The slice takes 2, 5 and 8, so its count is 3, rounded up from 7 / 3.
  EXPECT_EQ(s.axes[0], (AxisSelection{2, 9, 3, 3}));
  // An end past the dimension is clamped, which leaves 8 and 9.
  EXPECT_EQ(resolve_selection({SliceInfoElem::Slice(8, ~0ULL, 1)}, {10})->axes[0].count, 2U);
  // A start equal to the size is allowed and selects nothing; one past it, at 11 below, is an
  // error.
  EXPECT_EQ(resolve_selection({SliceInfoElem::Slice(10, 20, 1)}, {10})->element_count, 0U);
  EXPECT_EQ(resolve_selection({SliceInfoElem::Slice(11, 20, 1)}, {10}).error().message(),
            "slice out of bounds: dimension 0, index 11, size 10");
  // The start is out of bounds too, so this fixes the order: the step is checked first.
  EXPECT_EQ(resolve_selection({SliceInfoElem::Slice(20, 30, 0)}, {10}).error().message(),
            "invalid data: slice step cannot be 0");
  auto mixed = resolve_selection({SliceInfoElem::Index(2), SliceInfoElem::All()}, {4, 5}).value();
  EXPECT_EQ(mixed.shape, std::vector<std::uint64_t>{5});
  // A single index removes its axis from the shape, which leaves {5}, while this form keeps it as
  // length 1 so that the rank still matches the dataset.
  EXPECT_EQ(selection_result_shape(mixed), (std::vector<std::uint64_t>{1, 5}));
  EXPECT_EQ(row_major_strides(std::vector<std::uint64_t>{3, 4, 5}, "x").value(),
            (std::vector<std::uint64_t>{20, 5, 1}));
  // Partial chunks count: 10 / 3 rounds up to 4 and 10 / 4 to 3, so 4 * 3 = 12.
  EXPECT_EQ(full_chunk_count(std::vector<std::uint64_t>{10, 10}, std::vector<std::uint64_t>{3, 4}).value(), 12U);
  // 2^63 * 2 is 2^64, one more than 64 bits can hold. The product is refused instead of wrapping
  // to 0.
  EXPECT_EQ(checked_usize_mul(1ULL << 63, 2, "chunk stride").error().message(),
            "invalid data: chunk stride exceeds platform usize capacity");
  auto sel = resolve_selection({SliceInfoElem::Slice(5, 9)}, {10}).value();
  std::vector<std::uint64_t> origin{8}, chunk{4}, shape{10};
  // The chunk covers 8 to 11, the dataset ends at 10 and the selection is 5 to 8, so only index 8
  // is shared. It is the fourth selected element, hence the result offset 3.
  auto ov = chunk_overlap(origin, chunk, shape, 1, sel);
  EXPECT_EQ(ov.count, std::vector<std::uint64_t>{1});
  EXPECT_EQ(ov.result_offset, std::vector<std::uint64_t>{3});
  std::vector<std::uint64_t> strides{6, 1};
  std::vector<std::uint64_t> dims{4, 6};
  auto rows = resolve_selection({SliceInfoElem::Slice(1, 3), SliceInfoElem::All()}, dims).value();
  // Whole rows lie next to each other: rows 1 and 2 are elements 6 to 17, so with 8-byte elements
  // the range is offset 48, length 96.
  EXPECT_EQ(contiguous_selection_range(dims, strides, rows, 8, 192).value(),
            (std::pair<std::uint64_t, std::uint64_t>{48, 96}));
  auto cols = resolve_selection({SliceInfoElem::Index(1), SliceInfoElem::Slice(2, 5)}, dims).value();
  // Part of a single row is one run too: it starts at element 1 * 6 + 2 = 8, byte 64, and holds 3
  // elements.
  EXPECT_EQ(contiguous_selection_range(dims, strides, cols, 8, 192).value(),
            (std::pair<std::uint64_t, std::uint64_t>{64, 24}));
  auto none = resolve_selection({SliceInfoElem::All(), SliceInfoElem::Slice(2, 5)}, dims).value();
  // Columns 2 to 4 of four rows leave gaps between them. That isn't an error but an empty result,
  // which tells the caller to use another way of reading.
  EXPECT_FALSE(contiguous_selection_range(dims, strides, none, 8, 192).value().has_value());
  // The same rows end at 48 + 96 = 144, past a storage length of 100.
  EXPECT_EQ(contiguous_selection_range(dims, strides, rows, 8, 100).error().message(),
            "invalid data: contiguous selection byte range 48..144 exceeds dataset storage length 100");
  // A chunk at the far edge copies only the rows inside the dataset.
  Bytes chunkb(16, 9);
  Bytes dest(40, 0);
  // The chunk starts at row 8 of 10, so two of its four rows exist, and 2 * 4 one-byte elements
  // are copied.
  copy_chunk_region(chunkb, dest, ChunkCopyPlan{{8, 0}, {4, 4}, {10, 4}, {4, 1}, {4, 1}, 1});
  EXPECT_EQ(std::count(dest.begin(), dest.end(), 9), 8);
}

TEST(Hdf5ChunkIndex, ImplicitRecordsCountOverTheMaximumGrid) {
  // Dimensions (5, 7), chunks (2, 3): nine records in row-major order.
  auto all = implicit_chunk_records(1000, 2, {5, 7}, {5, 7}, {2, 3}, 4, 1U << 20, std::nullopt).value();
  // Axis 0 needs 3 chunks for 5 and axis 1 needs 3 for 7. A chunk takes 2 * 3 * 4 = 24 bytes, so
  // record 4, chunk (1, 1), sits at 1000 + 4 * 24.
  ASSERT_EQ(all.size(), 9U);
  EXPECT_EQ(all[4].offsets, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(all[4].address, 1000U + 4 * 24);
  // With a maximum of 13 on axis 1 the grid has 5 columns: chunk (1, 1) is
  // chunk number 6.
  auto wide = implicit_chunk_records(1000, 2, {5, 7}, {5, 13}, {2, 3}, 4, 1U << 20, ChunkRange{{1, 1}, {1, 2}}).value();
  // Both ends of the range are included: (1, 1) to (1, 2) is two chunks. Their numbers are 1 * 5 +
  // 1 = 6 and 7.
  ASSERT_EQ(wide.size(), 2U);
  EXPECT_EQ(wide[0].address, 1000U + 6 * 24);
  EXPECT_EQ(wide[1].address, 1000U + 7 * 24);
  auto scalar = implicit_chunk_records(64, 0, {}, {}, {}, 8, 72, std::nullopt).value();
  // With no dimensions there is still one chunk, holding one 8-byte element. It ends at 64 + 8 =
  // 72, exactly the limit passed in, so a range that just fits is accepted.
  ASSERT_EQ(scalar.size(), 1U);
  EXPECT_EQ(scalar[0].size, 8U);
  // An unlimited maximum can't size a grid, so the current dimension is used for that axis. A
  // finite maximum, as in the next line, replaces the current size.
  EXPECT_EQ(chunk_index_grid_dims({5, 7}, std::vector<std::uint64_t>{5, ~0ULL}), (std::vector<std::uint64_t>{5, 7}));
  EXPECT_EQ(chunk_index_grid_dims({5, 7}, std::vector<std::uint64_t>{9, 7}), (std::vector<std::uint64_t>{9, 7}));
}

TEST(Hdf5ChunkIndex, OneArrayElementIsReadAtItsAddressFromItsCheckedBlock) {
  // A block of three 16-byte filtered elements (O = 8, S = 4, mask 4) at file
  // address 500, and the same bytes read as unfiltered 10-byte elements.
  Bytes bytes;
  // Appends v in little-endian order, width bytes long.
  auto put = [&](std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (std::uint64_t k = 0; k < 3; ++k) {
    put(0x1000 + k, 8);
    put(300 + k, 4);
    put(k, 4);
  }
  auto view = make_memory_storage(bytes)->read_range(0, bytes.size()).value();
  // The block is addressed by file position, so its 48 bytes cover 500 to 547 and its second
  // element is at 516.
  const detail::CheckedBlock block(500, view);
  const char* size_error = "invalid fixed array entry size";

  auto second = detail::read_array_entry_at(block, 516, true, 8, 16, size_error).value();
  EXPECT_EQ(second.address, 0x1001U);
  EXPECT_EQ(second.chunk_size, 301U);
  EXPECT_EQ(second.filter_mask, 1U);
  EXPECT_FALSE(second.placeholder);
  // Unfiltered elements hold an address only. At 532 the size 302 and mask 2 lie right behind the
  // address, and they must not leak into the result, where both fields stay 0.
  auto plain = detail::read_array_entry_at(block, 532, false, 8, 10, size_error).value();
  EXPECT_EQ(plain.address, 0x1002U);
  EXPECT_EQ(plain.chunk_size, 0U);
  EXPECT_EQ(plain.filter_mask, 0U);

  // Bytes before, across the end of, or after the block were never checked.
  for (std::uint64_t at : {std::uint64_t{499}, std::uint64_t{540}, std::uint64_t{548}, ~std::uint64_t{0}}) {
    // 499 is one byte too early, 540 would run to 556, and 548 is just past the end. The last
    // value would wrap to a small number when 16 is added, so the check can't rest on a plain sum.
    auto r = detail::read_array_entry_at(block, at, true, 8, 16, size_error);
    ASSERT_FALSE(r.has_value()) << at;
    EXPECT_NE(r.error().message().find("outside the checked block at 500"), std::string::npos) << r.error().message();
  }
  // A filtered element with no room for its size and mask.
  auto small = detail::read_array_entry_at(block, 500, true, 8, 11, size_error);
  ASSERT_FALSE(small.has_value());
  EXPECT_NE(small.error().message().find(size_error), std::string::npos) << small.error().message();
}

}  // namespace

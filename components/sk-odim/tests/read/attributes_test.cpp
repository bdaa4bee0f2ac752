// Numeric ODIM attributes: element decoding in the datatype's byte order and
// the refusals that name the expected type.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sk_odim/read/attributes.hpp"

namespace {

// Shape and data are stored as given, with no check that they agree, so a case can declare more
// elements than its bytes hold. The fixed name "v" is the one the test looks up.
layra::Hdf5Attribute attribute(layra::Datatype datatype, std::vector<std::uint64_t> shape, layra::Bytes data) {
  layra::Hdf5Attribute a;
  a.name = "v";
  a.shape = std::move(shape);
  a.data = std::move(data);
  a.datatype = std::move(datatype);
  return a;
}

// The size is in bytes, so fixed(2, false) is a u16.
layra::Datatype fixed(std::uint32_t size, bool is_signed, layra::ByteOrder order = layra::ByteOrder::LittleEndian) {
  return layra::Datatype{layra::FixedPoint{size, is_signed, order}};
}

layra::Datatype floating(std::uint32_t size) {
  return layra::Datatype{layra::FloatingPoint{size, layra::ByteOrder::LittleEndian, std::nullopt}};
}

TEST(OdimNumericAttribute, DecodesElementsOrNamesTheExpectedType) {
  layra::FixedPoint narrow{2, false, layra::ByteOrder::LittleEndian};
  // The value is the 8 bits above the lowest 4: bytes 0x30 0x01 read as 0x0130, and shifted right
  // by 4 give 0x13, which is 19.
  narrow.bit_offset = 4;
  narrow.precision = 8;
  layra::FixedPoint damaged{2, false, layra::ByteOrder::LittleEndian};
  // Only this flag makes the case a refusal: its two bytes would otherwise fill a u16.
  damaged.unreadable_bits = true;
  struct Case {
    const char* what;
    layra::Hdf5Attribute a;
    // Compared only when `expected` is null; refusal cases leave it empty.
    std::vector<double> values;
    const char* expected;  // the refusal's expected text, or nullptr
  };
  // An empty shape is a scalar with one element, while {0} has no elements and must still give a
  // value, an empty list. Three i32 need 12 bytes, so 8 are refused.
  const Case cases[] = {
      {"u16 little-endian", attribute(fixed(2, false), {}, {0xFF, 0xFF}), {65535.0}, nullptr},
      {"u16 big-endian", attribute(fixed(2, false, layra::ByteOrder::BigEndian), {}, {0x01, 0x02}), {258.0}, nullptr},
      {"i8", attribute(fixed(1, true), {2}, {0xFF, 0x05}), {-1.0, 5.0}, nullptr},
      {"two f32", attribute(floating(4), {2}, {0, 0, 0xC0, 0x3F, 0, 0, 0x20, 0xC1}), {1.5, -10.0}, nullptr},
      {"empty dataspace", attribute(floating(8), {0}, {}), {}, nullptr},
      {"value bits inside the element", attribute(layra::Datatype{narrow}, {}, {0x30, 0x01}), {19.0}, nullptr},
      {"3 i32 in 8 bytes", attribute(fixed(4, true), {3}, layra::Bytes(8, 0)), {}, "i32"},
      {"f64 too short", attribute(floating(8), {}, layra::Bytes(4, 0)), {}, "f64"},
      {"value bits outside the element", attribute(layra::Datatype{damaged}, {}, {1, 0}), {}, "u16"},
      {"3-byte integer", attribute(fixed(3, false), {}, layra::Bytes(3, 0)), {}, "a 1-, 2-, 4- or 8-byte integer"},
      {"2-byte float", attribute(floating(2), {}, layra::Bytes(2, 0)), {}, "a 4- or 8-byte float"},
      {"string",
       attribute(layra::Datatype{layra::String{layra::StringSize{false, 4}}}, {}, layra::Bytes(4, 0)),
       {},
       "a numeric type"},
  };
  for (const auto& c : cases) {
    const sk_odim::AttributeSet set{"/where", {c.a}};
    auto got = sk_odim::numeric_attribute(set, "v");
    if (c.expected) {
      // A failed ASSERT ends the whole test, so later cases do not run; a failed EXPECT lets them
      // go on.
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().kind, sk_odim::OdimErrorKind::AttributeType) << c.what;
      EXPECT_EQ(got.error().group, "/where") << c.what;
      EXPECT_EQ(got.error().expected, c.expected) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what << ": " << got.error().expected;
      // The result has two layers, a refusal outside and an optional inside; both are checked
      // before the double dereference below.
      ASSERT_TRUE(got->has_value()) << c.what;
      // Exact comparison works because every expected value is exactly representable in binary.
      EXPECT_EQ(**got, c.values) << c.what;
    }
  }
}

}  // namespace

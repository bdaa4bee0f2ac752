/*
 * Checks the arithmetic that places variables in a classic NetCDF file, and the header bytes that
 * record those places, without writing a file. Each test builds a schema in memory and passes it
 * to compute_classic_layout; the resulting slots then go into encode_classic_header or are
 * compared directly. Dimension and variable ids are positions in order of definition, so the Ids
 * lists depend on the order of the define calls. Sizes of several billion bytes are plain numbers
 * here and no data of that size is allocated.
 */
#include <gtest/gtest.h>

#include "ncsink/header.hpp"
#include "ncsink/layout.hpp"

namespace ncsink {
namespace {

using Ids = std::vector<std::uint64_t>;

// Success becomes "ok", so a schema that is accepted by mistake shows up as a readable mismatch
// against the expected message.
std::string failure(const std::expected<ClassicLayout, NcWriteError>& r) { return r ? "ok" : r.error().message(); }

// The layout has to be computed first because the header stores each variable's begin offset. The
// 0 passed at the end goes with the zero record count in the expected bytes.
Bytes header_of(const ClassicSchema& s) {
  auto layout = compute_classic_layout(s);
  EXPECT_TRUE(layout) << layout.error().message();
  return encode_classic_header(s, layout->slots, 0);
}

// An empty schema still has a complete header: magic, record count and three absent lists for
// dimensions, attributes and variables.
TEST(Header, EmptySchemas) {
  const Bytes one = header_of(ClassicSchema(NcFormat::Classic));
  // 4 bytes of magic, 4 of record count and three lists of 8 bytes, a tag and a count each, make
  // 32.
  Bytes want(32, 0);
  want[0] = 'C', want[1] = 'D', want[2] = 'F', want[3] = 1;
  EXPECT_EQ(one, want);
  Bytes two = header_of(ClassicSchema(NcFormat::Offset64));
  // CDF-2 widens just the begin field of variables. With no variables, the version byte is the one
  // difference from CDF-1.
  want[3] = 2;
  EXPECT_EQ(two, want);
  const Bytes five = header_of(ClassicSchema(NcFormat::Cdf5));
  // CDF-5 counts take 8 bytes, so the sum is 4 + 8 + 3 * 12 = 48.
  Bytes want5(48, 0);
  want5[0] = 'C', want5[1] = 'D', want5[2] = 'F', want5[3] = 5;
  EXPECT_EQ(five, want5);

  auto layout = compute_classic_layout(ClassicSchema(NcFormat::Classic)).value();
  EXPECT_EQ(layout.header_length, 32u);
  // With no fixed data the record section starts directly behind the header.
  EXPECT_EQ(layout.record_start, 32u);
  EXPECT_EQ(layout.record_size, 0u);
}

// A whole header compared byte by byte, so a change in field order, width or padding shows up at
// its exact position.
TEST(Header, EightyFourByteCdf2Example) {
  ClassicSchema s(NcFormat::Offset64);
  ASSERT_TRUE(s.define_dimension("x", 3, false));
  ASSERT_TRUE(s.define_variable("v", ClassicType::Float, Ids{0}));
  const Bytes want = {
      0x43, 0x44, 0x46, 0x02, 0, 0, 0, 0,                                               // magic, numrecs
      0,    0,    0,    0x0A, 0, 0, 0, 1,    0, 0, 0, 1, 0x78, 0, 0, 0,    0, 0, 0, 3,  // dimensions
      0,    0,    0,    0,    0, 0, 0, 0,                                               // no global attributes
      0,    0,    0,    0x0B, 0, 0, 0, 1,    0, 0, 0, 1, 0x76, 0, 0, 0,    0, 0, 0, 1,  // variables, name v, ndims
      0,    0,    0,    0,    0, 0, 0, 0,    0, 0, 0, 0,                                // dimid 0, no attributes
      0,    0,    0,    5,    0, 0, 0, 0x0C, 0, 0, 0, 0, 0,    0, 0, 0x54,              // NC_FLOAT, vsize 12, begin 84
  };
  // The begin field in the table is 0x54, which is 84. The table must have that length for the
  // data to start right behind the header.
  ASSERT_EQ(want.size(), 84u);
  EXPECT_EQ(header_of(s), want);
}

// Names and attribute values are padded with zeros to a multiple of 4, while their length fields
// keep the unpadded count.
TEST(Header, NamesAndAttributesArePadded) {
  Bytes four, five;
  encode_name(four, NcFormat::Classic, "abcd");
  // Five letters take 8 bytes after the length field, which still says 5. The four letters above
  // need no padding.
  encode_name(five, NcFormat::Classic, "abcde");
  EXPECT_EQ(four, (Bytes{0, 0, 0, 4, 'a', 'b', 'c', 'd'}));
  EXPECT_EQ(five, (Bytes{0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}));

  // The four attributes cover padded text, an empty list, a padded short and a value that needs no
  // padding.
  const std::vector<AttributeDef> atts = {
      {"t", AttributeValue::text("hello")},
      {"e", AttributeValue::doubles({})},
      {"s", AttributeValue::shorts({-2})},
      {"d", AttributeValue::doubles({1.0})},
  };
  Bytes out;
  encode_attribute_list(out, NcFormat::Classic, atts);
  // Numbers are big-endian: the short -2 is FF FE and the double 1.0 starts with 3F F0. The empty
  // attribute still has its type and a count of 0, with no value bytes behind them.
  const Bytes want = {
      0, 0, 0, 0x0C, 0,   0, 0, 4,  // tag, count
      0, 0, 0, 1,    't', 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5, 'h',  'e',  'l', 'l', 'o', 0, 0, 0,
      0, 0, 0, 1,    'e', 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0,                      // no values
      0, 0, 0, 1,    's', 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0xFF, 0xFE, 0,   0,  // short -2, padded
      0, 0, 0, 1,    'd', 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 1, 0x3F, 0xF0, 0,   0,   0,   0, 0, 0,
  };
  EXPECT_EQ(out, want);

  Bytes absent5;
  // A 4-byte tag and an 8-byte count, all zero.
  encode_absent_list(absent5, NcFormat::Cdf5);
  EXPECT_EQ(absent5, Bytes(12, 0));
}

// A size that does not fit the 32-bit vsize field is replaced in the header by the largest 32-bit
// value, while the layout keeps the true size.
TEST(Header, HugeVsizeMarker) {
  for (NcFormat f : {NcFormat::Offset64, NcFormat::Cdf5}) {
    ClassicSchema s(f);
    ASSERT_TRUE(s.define_dimension("n", 5000000000ULL, false));
    ASSERT_TRUE(s.define_variable("big", ClassicType::Byte, Ids{0}));
    auto layout = compute_classic_layout(s).value();
    // Holds for both formats, so code working from the slots never sees the marker.
    EXPECT_EQ(layout.slots[0].vsize, 5000000000ULL);
    const Bytes h = encode_classic_header(s, layout.slots, 0);
    // vsize sits just before the 8-byte begin.
    const std::size_t w = non_neg_width(f);
    // Rebuilds the big-endian number from its bytes. In CDF-2 these are the 4 bytes that end 8
    // before the end of the header, in CDF-5 the 8 bytes there.
    std::uint64_t vsize = 0;
    for (std::size_t i = h.size() - 8 - w; i < h.size() - 8; ++i) vsize = (vsize << 8) | h[i];
    EXPECT_EQ(vsize, f == NcFormat::Cdf5 ? 5000000000ULL : 4294967295ULL);
  }
}

// Fixed and record variables are defined in mixed order to show that the layout separates them:
// all fixed data comes first, then the records, each group in order of definition.
TEST(Layout, PlacesFixedAndRecordData) {
  ClassicSchema s(NcFormat::Classic);
  ASSERT_TRUE(s.define_dimension("t", 0, true));
  ASSERT_TRUE(s.define_dimension("n", 3, false));
  ASSERT_TRUE(s.define_variable("a", ClassicType::Short, Ids{1}));
  ASSERT_TRUE(s.define_variable("r1", ClassicType::Byte, Ids{0, 1}));
  ASSERT_TRUE(s.define_variable("b", ClassicType::Short, Ids{1}));
  ASSERT_TRUE(s.define_variable("r2", ClassicType::Byte, Ids{0, 1}));
  ASSERT_TRUE(s.define_variable("r0", ClassicType::Double, Ids{0}));
  const auto l = compute_classic_layout(s).value();
  EXPECT_EQ(l.slots[0].begin, l.header_length);
  EXPECT_EQ(l.slots[2].begin, l.header_length + 8);  // 6 bytes rounded to 8
  // The variables a and b take 8 bytes each after rounding.
  EXPECT_EQ(l.record_start, l.header_length + 16);
  EXPECT_EQ(l.slots[1].begin, l.record_start);
  // One record of r1 is 3 bytes, rounded up to 4.
  EXPECT_EQ(l.slots[3].begin, l.record_start + 4);
  EXPECT_EQ(l.slots[4].begin, l.record_start + 8);
  // 4 bytes for r1, 4 for r2 and 8 for the double r0.
  EXPECT_EQ(l.record_size, 16u);
  EXPECT_EQ(l.record_variable_count, 3u);
  EXPECT_TRUE(l.pad_record_slices);
  // r0 has no dimension besides the record dimension, so it holds one value per record.
  EXPECT_EQ(l.slots[4].element_count, 1u);
  // Slot 2 is b, a fixed variable. The ordinal is the number of record variables defined before
  // it, here just r1, so r2 in slot 3 gets the same value.
  EXPECT_EQ(l.slots[2].record_ordinal, 1u);
  EXPECT_EQ(l.slots[3].record_ordinal, 1u);
  EXPECT_EQ(l.slots[4].record_ordinal, 2u);
}

// The classic format has an exception: a lone record variable has its records packed without
// padding.
TEST(Layout, SingleRecordVariableIsNotPadded) {
  ClassicSchema s(NcFormat::Offset64);
  ASSERT_TRUE(s.define_dimension("t", 0, true));
  ASSERT_TRUE(s.define_dimension("n", 3, false));
  ASSERT_TRUE(s.define_variable("r", ClassicType::Byte, Ids{0, 1}));
  const auto l = compute_classic_layout(s).value();
  EXPECT_EQ(l.record_size, 3u);
  // vsize is still rounded up to 4 even though consecutive records are 3 bytes apart.
  EXPECT_EQ(l.slots[0].vsize, 4u);
  EXPECT_FALSE(l.pad_record_slices);

  // A second record variable ends the exception and changes the spacing of the first one too, so
  // an earlier layout of this schema no longer applies.
  ASSERT_TRUE(s.define_variable("r2", ClassicType::Byte, Ids{0, 1}));
  const auto l2 = compute_classic_layout(s).value();
  EXPECT_EQ(l2.record_size, 8u);
  EXPECT_EQ(l2.slots[1].begin, l2.slots[0].begin + 4);
}

// A CDF-1 schema whose fixed section ends at byte 4294967292 and whose only
// record variable holds `per_record` bytes.
ClassicSchema cdf1_near_limit(std::uint64_t per_record) {
  // A first schema is laid out just to learn the header length. Dimension lengths are stored in
  // fields of fixed width, so the value 4 used for n here gives the same header length as the huge
  // one below.
  ClassicSchema probe(NcFormat::Classic);
  (void)probe.define_dimension("t", 0, true);
  (void)probe.define_dimension("n", 4, false);
  (void)probe.define_dimension("r", per_record, false);
  (void)probe.define_variable("fixed", ClassicType::Byte, Ids{1});
  (void)probe.define_variable("rec", ClassicType::Byte, Ids{0, 2});
  const std::uint64_t header = compute_classic_layout(probe).value().header_length;
  // Must match the probe in names, types and order. The header plus 4294967292 - header bytes of
  // fixed data end exactly at 4294967292, a multiple of 4, so no padding is added.
  ClassicSchema s(NcFormat::Classic);
  (void)s.define_dimension("t", 0, true);
  (void)s.define_dimension("n", 4294967292ULL - header, false);
  (void)s.define_dimension("r", per_record, false);
  (void)s.define_variable("fixed", ClassicType::Byte, Ids{1});
  (void)s.define_variable("rec", ClassicType::Byte, Ids{0, 2});
  return s;
}

// Tests both sides of the limit: 3 bytes per record end at 4294967295 and are accepted, while 4
// bytes end one past it and are refused.
TEST(Layout, Cdf1OffsetLimit) {
  const auto ok = compute_classic_layout(cdf1_near_limit(3));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->record_start + ok->record_size, 4294967295ULL);
  EXPECT_EQ(failure(compute_classic_layout(cdf1_near_limit(4))),
            "ncsink capacity: the data section ends at byte 4294967296, past CDF-1's 32-bit offset limit of "
            "4294967295; write this file as CDF-2 (NcFormat::Offset64) or CDF-5");
}

// Each schema is legal to define and is refused when it is laid out. The whole message is
// compared, including the advice it gives.
TEST(Layout, EveryCapacityText) {
  struct Case {
    const char* what;
    NcFormat format;
    std::vector<std::pair<std::uint64_t, bool>> dims;  // length, unlimited
    std::vector<std::pair<ClassicType, Ids>> vars;     // named v0, v1, ...
    std::string message;
  };
  // Larger than both the 32-bit range and the CDF-2 limit of 4294967292 that the messages quote,
  // and a multiple of 4, so rounding does not change it.
  const std::uint64_t big = 5000000000ULL;
  // In the CDF-1 case v1 starts at 5000000128, which is a 128-byte header plus the 5000000000
  // bytes of v0. The overflow cases go past 2^64 in different places: 2^40 * 2^40 elements, 2^62
  // values of 8 bytes, and two sizes of 2^63 added up in the fixed section or in one record.
  const Case cases[] = {
      {"fixed variable past the limit, not last",
       NcFormat::Offset64,
       {{big, false}, {2, false}},
       {{ClassicType::Byte, {0}}, {ClassicType::Byte, {1}}},
       "ncsink capacity: variable 'v0' needs 5000000000 bytes, past the CDF-2 limit of 4294967292; only the last "
       "such variable may exceed it. Write this file as CDF-5 (NcFormat::Cdf5), or move the variable last"},
      {"fixed variable past the limit with record variables",
       NcFormat::Offset64,
       {{0, true}, {big, false}},
       {{ClassicType::Byte, {0}}, {ClassicType::Byte, {1}}},
       "ncsink capacity: variable 'v1' needs 5000000000 bytes, past the CDF-2 limit of 4294967292; only the last "
       "such variable may exceed it. Write this file as CDF-5 (NcFormat::Cdf5), or move the variable last"},
      {"record variable past the limit, not last",
       NcFormat::Offset64,
       {{0, true}, {big, false}},
       {{ClassicType::Byte, {0, 1}}, {ClassicType::Byte, {0}}},
       "ncsink capacity: one record of variable 'v0' needs 5000000000 bytes, past the CDF-2 limit of 4294967292; "
       "only the last such variable may exceed it. Write this file as CDF-5 (NcFormat::Cdf5), or move the "
       "variable last"},
      {"CDF-1 begin past 32 bits",
       NcFormat::Classic,
       {{big, false}, {2, false}},
       {{ClassicType::Byte, {0}}, {ClassicType::Byte, {1}}},
       "ncsink capacity: variable 'v1' starts at byte 5000000128 which does not fit CDF-1's 32-bit begin field; "
       "write this file as CDF-2 (NcFormat::Offset64) or CDF-5"},
      {"element count overflow",
       NcFormat::Cdf5,
       {{1ULL << 40, false}, {1ULL << 40, false}},
       {{ClassicType::Byte, {0, 1}}},
       "ncsink capacity: variable 'v0' element count overflows 64 bits"},
      {"byte size overflow",
       NcFormat::Cdf5,
       {{1ULL << 62, false}},
       {{ClassicType::Double, {0}}},
       "ncsink capacity: variable 'v0' byte size overflows 64 bits"},
      {"fixed section overflow",
       NcFormat::Cdf5,
       {{1ULL << 63, false}},
       {{ClassicType::Byte, {0}}, {ClassicType::Byte, {0}}},
       "ncsink capacity: fixed data section size overflows 64 bits"},
      {"record size overflow",
       NcFormat::Cdf5,
       {{0, true}, {1ULL << 63, false}},
       {{ClassicType::Byte, {0, 1}}, {ClassicType::Byte, {0, 1}}},
       "ncsink capacity: record size overflows 64 bits"},
  };
  for (const Case& c : cases) {
    ClassicSchema s(c.format);
    // The definitions themselves must succeed, otherwise the message checked below would not come
    // from the layout step.
    for (std::size_t i = 0; i < c.dims.size(); ++i)
      ASSERT_TRUE(s.define_dimension("d" + std::to_string(i), c.dims[i].first, c.dims[i].second)) << c.what;
    for (std::size_t i = 0; i < c.vars.size(); ++i)
      ASSERT_TRUE(s.define_variable("v" + std::to_string(i), c.vars[i].first, c.vars[i].second)) << c.what;
    EXPECT_EQ(failure(compute_classic_layout(s)), c.message) << c.what;
  }
}

// The counterpart of the refusals above: the same large size is accepted where the format permits
// it.
TEST(Layout, LargeVariablesThatAreAllowed) {
  const std::uint64_t big = 5000000000ULL;
  {  // CDF-2, no record variables, the big one last.
    ClassicSchema s(NcFormat::Offset64);
    ASSERT_TRUE(s.define_dimension("small", 2, false));
    ASSERT_TRUE(s.define_dimension("big", big, false));
    ASSERT_TRUE(s.define_variable("a", ClassicType::Byte, Ids{0}));
    // The order matters: with b before a, this would be the refused case of a large variable that
    // is not last.
    ASSERT_TRUE(s.define_variable("b", ClassicType::Byte, Ids{1}));
    EXPECT_TRUE(compute_classic_layout(s));
  }
  {  // CDF-2, the last record variable may exceed the limit per record.
    ClassicSchema s(NcFormat::Offset64);
    ASSERT_TRUE(s.define_dimension("t", 0, true));
    ASSERT_TRUE(s.define_dimension("big", big, false));
    ASSERT_TRUE(s.define_variable("a", ClassicType::Byte, Ids{0}));
    ASSERT_TRUE(s.define_variable("b", ClassicType::Byte, Ids{0, 1}));
    EXPECT_TRUE(compute_classic_layout(s));
  }
  {  // CDF-5 has no such limits.
    ClassicSchema s(NcFormat::Cdf5);
    ASSERT_TRUE(s.define_dimension("t", 0, true));
    ASSERT_TRUE(s.define_dimension("big", big, false));
    ASSERT_TRUE(s.define_variable("a", ClassicType::Byte, Ids{1}));
    ASSERT_TRUE(s.define_variable("b", ClassicType::Byte, Ids{0, 1}));
    // One large fixed variable and two large record variables, a mix that CDF-2 refuses.
    ASSERT_TRUE(s.define_variable("c", ClassicType::Byte, Ids{0, 1}));
    EXPECT_TRUE(compute_classic_layout(s));
  }
}

}  // namespace
}  // namespace ncsink

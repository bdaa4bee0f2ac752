// Damaged or unusual metadata (tests/data/amplification, written by
// make_inputs.py): chunk index blocks whose checksums or addresses are
// wrong, datatypes whose bit fields are damaged or not IEEE's, a _FillValue
// of another type, committed attribute datatypes, and group listings whose
// members do not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "layra/internal/format.hpp"
#include "reading/fill_value.hpp"
#include "base/result.hpp"
#include "layra/layra.hpp"
#include "test_support/files.hpp"

namespace ts = test_support;
using namespace layra;

namespace {

Hdf5File open_input(const std::string& name) {
  auto f = open_hdf5_storage(make_memory_storage(ts::read_u8(ts::data_path("amplification/" + name))));
  EXPECT_TRUE(f) << name << ": " << (f ? "" : f.error().message());
  return f ? *f : nullptr;
}

template <class R>
std::string outcome(const R& r) {
  return r ? std::string("read") : r.error().message();
}

Result<Hdf5Dataset> only_dataset(const Hdf5File& f) {
  TESSOR_ASSIGN_OR_RETURN(auto root, root_group(f));
  TESSOR_ASSIGN_OR_RETURN(auto members, group_members(root));
  if (members.datasets.size() != 1) return std::unexpected(invalid_data("expected one dataset"));
  return std::move(members.datasets.front());
}

TEST(Hdf5DamagedIndexes, BlocksWhoseChecksumOrAddressIsWrongAreRefused) {
  // Each file's damaged chunk is among the selected ones, so whole reads
  // and slices (the selective index reads) meet the damage alike.
  const std::string zero = "invalid data: fixed array data block element 2 holds chunk address 0";
  const struct {
    const char* file;
    std::string refusal;        // a part of every read's error
    std::uint64_t first, last;  // a slice holding the damaged chunk
  } cases[] = {
      {"fa_zero_address.h5", "checksum mismatch", 8, 12},
      {"fa_zero_address_sum.h5", zero, 8, 12},
      {"ea_zero_address.h5", "checksum mismatch", 5, 8},
      {"ea_page_zero_address.h5", "checksum mismatch", 139990, 140001},
  };
  for (const auto& c : cases) {
    auto f = open_input(c.file);
    ASSERT_TRUE(f);
    auto d = only_dataset(f);
    ASSERT_TRUE(d) << c.file << ": " << d.error().message();
    const std::vector<std::string> outcomes = {
        outcome(read_raw(*d)),
        outcome(read_typed_dataset<double>(*d)),
        outcome(read_typed_slice<double>(*d, {SliceInfoElem::Slice(c.first, c.last)})),
    };
    for (const auto& o : outcomes) EXPECT_NE(o.find(c.refusal), std::string::npos) << c.file << ": " << o;
  }
}

TEST(Hdf5DamagedIndexes, IntactPagesReadInWholeAndSelectiveWalks) {
  // Chunks 139000 (7) and 140000 (42) of an extensible array, in pages of
  // paged data blocks; every other element is the fill value -7.
  auto f = open_input("ea_paged.h5");
  ASSERT_TRUE(f);
  auto d = only_dataset(f);
  ASSERT_TRUE(d) << d.error().message();
  auto whole = read_typed_dataset<double>(*d);
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->data.size(), 140001U);
  EXPECT_EQ(std::count(whole->data.begin(), whole->data.end(), -7.0), 139999);
  EXPECT_EQ(whole->data[139000], 7.0);
  EXPECT_EQ(whole->data[140000], 42.0);
  auto slice = read_typed_slice<double>(*d, {SliceInfoElem::Slice(138000, 140001, 1000)});
  ASSERT_TRUE(slice) << slice.error().message();
  EXPECT_EQ(slice->data, (std::vector<double>{-7.0, 7.0, 42.0}));
  auto tail = read_typed_slice<double>(*d, {SliceInfoElem::Slice(139999, 140001)});
  ASSERT_TRUE(tail) << tail.error().message();
  EXPECT_EQ(tail->data, (std::vector<double>{-7.0, 42.0}));
}

TEST(Hdf5DamagedIndexes, ExtensiblePageWhoseBitmapNamesAnUnwrittenPageIsRefused) {
  // A hostile input: its page bitmap marks a page initialised that was never
  // written, so the page's addresses read 0 and its checksum does not match.
  const std::filesystem::path path = "/work/shared/fuzz/2026-12-29/ea_sparse_bitmap_ones.h5";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
  auto f = open_hdf5_file(path);
  ASSERT_TRUE(f) << f.error().message();
  auto d = resolve_dataset_path(*f, "/v");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_NE(outcome(read_typed_dataset<double>(*d)).find("checksum mismatch"), std::string::npos);
}

TEST(Hdf5DamagedDatatypes, FixedPointBitsOutsideTheElementAreRefused) {
  // Class 0, version 1, signed little-endian, 4 bytes; bit offset, precision.
  auto fixed = [](std::uint16_t offset, std::uint16_t precision) {
    return Bytes{0x10,
                 0x08,
                 0,
                 0,
                 4,
                 0,
                 0,
                 0,
                 static_cast<std::uint8_t>(offset),
                 static_cast<std::uint8_t>(offset >> 8),
                 static_cast<std::uint8_t>(precision),
                 static_cast<std::uint8_t>(precision >> 8)};
  };
  const struct {
    std::uint16_t offset, precision;
    bool accepted;
  } cases[] = {{0, 32, true}, {3, 13, true},  {27, 5, true}, {3, 0, false},
               {0, 0, false}, {5, 29, false}, {0, 33, false}};
  for (const auto& c : cases) {
    auto bytes = fixed(c.offset, c.precision);
    ByteReader r(bytes);
    // The description is kept as stored; its elements are what is refused.
    auto p = parse_datatype_message(r);
    ASSERT_TRUE(p) << c.offset << "+" << c.precision << ": " << p.error().message();
    auto readable = check_datatype_bits(p->first);
    EXPECT_EQ(readable.has_value(), c.accepted) << c.offset << "+" << c.precision;
    if (!readable) {
      EXPECT_EQ(readable.error().message(), "invalid data: fixed-point datatype of 4 bytes has bit offset " +
                                                std::to_string(c.offset) + " and precision " +
                                                std::to_string(c.precision));
    }
  }
  // A file holding such a dataset lists; reading that dataset fails with its
  // datatype's error.
  auto f = open_input("fixed_point_fields.h5");
  ASSERT_TRUE(f);
  auto members = group_members(*root_group(f));
  ASSERT_TRUE(members) << members.error().message();
  ASSERT_FALSE(members->datasets.empty());
  for (const auto& d : members->datasets) {
    auto raw = read_raw(d);
    ASSERT_FALSE(raw) << d.name;
    EXPECT_NE(raw.error().message().find("fixed-point datatype of 4 bytes has bit offset"), std::string::npos)
        << raw.error().message();
  }
}

TEST(Hdf5DamagedDatatypes, FloatsAreReadByTheirOwnBitFields) {
  // 27 bits: sign 26, exponent 18..25 (bias 127), mantissa 0..17.
  auto f = open_input("float_fields.h5");
  ASSERT_TRUE(f);
  auto d = only_dataset(f);
  ASSERT_TRUE(d) << d.error().message();
  const std::vector<float> expected = {-7.0F, -5.5F, -4.0F, -2.5F, -1.0F, 0.5F};
  auto whole = read_typed_dataset<float>(*d);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->data, expected);
  auto slice = read_typed_slice<float>(*d, {SliceInfoElem::Slice(1, 3)});
  ASSERT_TRUE(slice) << slice.error().message();
  EXPECT_EQ(slice->data, (std::vector<float>{-5.5F, -4.0F}));
  std::vector<double> banded;
  auto bands = read_typed_dataset_bands<float>(*d, [&](std::span<double> v) {
    banded.insert(banded.end(), v.begin(), v.end());
    return true;
  });
  ASSERT_TRUE(bands) << bands.error().message();
  EXPECT_EQ(banded, std::vector<double>(expected.begin(), expected.end()));
  // The IEEE layouts keep their fast path.
  EXPECT_EQ(ieee_float_bit_fields(4).exponent_bias, 127U);
}

TEST(Hdf5FillValues, AFillValueAttributeOfAnotherTypeIsConvertedByValue) {
  // f64 values in two chunks of 4, the second never written; the fill value
  // comes from a float32 _FillValue attribute of -7.
  auto f = open_input("fill_other_type.h5");
  ASSERT_TRUE(f);
  auto d = only_dataset(f);
  ASSERT_TRUE(d) << d.error().message();
  auto v = read_typed_dataset<double>(*d);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->data, (std::vector<double>{0, 1, 2, 3, -7, -7, -7, -7}));
}

TEST(Hdf5FillValues, ConversionByValueBetweenNumericTypes) {
  const Datatype f64{FloatingPoint{8, ByteOrder::LittleEndian, std::nullopt}};
  const Datatype f32{FloatingPoint{4, ByteOrder::LittleEndian, std::nullopt}};
  const Datatype i16be{FixedPoint{2, true, ByteOrder::BigEndian, 0, 16}};
  const Datatype u8{FixedPoint{1, false, ByteOrder::LittleEndian, 0, 8}};
  auto attribute = [](const Datatype& t, Bytes data) {
    AttributeMessage a;
    a.name = "_FillValue";
    a.datatype = t;
    a.data = std::move(data);
    return a;
  };
  const struct {
    AttributeMessage attribute;
    Datatype dataset;
    std::optional<Bytes> fill;
  } cases[] = {
      // -7 as float32 on an f64 dataset.
      {attribute(f32, {0x00, 0x00, 0xE0, 0xC0}), f64, Bytes{0, 0, 0, 0, 0, 0, 0x1C, 0xC0}},
      // -999 as f64 on a big-endian i16 dataset.
      {attribute(f64, {0, 0, 0, 0, 0, 0x38, 0x8F, 0xC0}), i16be, Bytes{0xFC, 0x19}},
      // -1 as i16 on a u8 dataset cannot be held; 0.5 cannot be an integer.
      {attribute(i16be, {0xFF, 0xFF}), u8, std::nullopt},
      {attribute(f32, {0x00, 0x00, 0x00, 0x3F}), u8, std::nullopt},
      // The dataset's own type keeps its bytes.
      {attribute(u8, {0xFE}), u8, Bytes{0xFE}},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_from_attribute(c.attribute, c.dataset), c.fill);
}

TEST(Hdf5Attributes, CommittedDatatypesAreResolved) {
  auto f = open_input("committed_attribute.h5");
  ASSERT_TRUE(f);
  auto d = resolve_dataset_path(f, "/x");
  ASSERT_TRUE(d) << d.error().message();
  auto attrs = dataset_attributes(*d);
  ASSERT_TRUE(attrs) << attrs.error().message();
  ASSERT_EQ(attrs->size(), 1U);
  EXPECT_EQ(attrs->front().name, "a");
  auto values = attribute_read_values<double>(attrs->front());
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(*values, std::vector<double>{2.5});
  auto members = group_members(*root_group(f));
  ASSERT_TRUE(members) << members.error().message();
  EXPECT_EQ(members->datasets.size(), 1U);
}

TEST(Hdf5Groups, AMemberThatDoesNotOpenFailsTheListing) {
  const struct {
    const char* file;
    std::string error;
  } cases[] = {
      {"dense_bad_heap.h5", "/x: invalid fractal heap signature"},
      {"damaged_header.h5", "/x: "},
  };
  for (const auto& c : cases) {
    auto f = open_input(c.file);
    ASSERT_TRUE(f);
    auto root = root_group(f);
    ASSERT_TRUE(root);
    auto members = group_members(*root);
    ASSERT_FALSE(members) << c.file;
    EXPECT_EQ(members.error().message().rfind(c.error, 0), 0U) << c.file << ": " << members.error().message();
  }
}

}  // namespace

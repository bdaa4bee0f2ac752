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
    auto readable = check_datatype_readable(p->first);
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

// Damaged datasets beside intact ones (tests/data/hostile, written by
// make_fixtures.py): every read of a damaged dataset is refused with what is
// wrong, and the intact dataset of the same file reads as h5py reads it.
namespace {

Hdf5File open_hostile(const std::string& name) {
  auto f = open_hdf5_file(ts::data_path("hostile/" + name));
  EXPECT_TRUE(f) << name << ": " << (f ? "" : f.error().message());
  return f ? *f : nullptr;
}

// The outcomes of the whole typed read, a slice of all but the first
// element, in the element type the dataset holds, and the whole raw read.
std::vector<std::string> read_outcomes(const Hdf5Dataset& d) {
  std::vector<std::string> out;
  auto typed = [&]<class T>() {
    out.push_back(outcome(read_typed_dataset<T>(d)));
    out.push_back(outcome(read_typed_slice<T>(d, {SliceInfoElem::Slice(1, d.shape.at(0))})));
  };
  if (const auto* f = std::get_if<FloatingPoint>(&d.datatype.v)) {
    if (f->size == 8)
      typed.operator()<double>();
    else
      typed.operator()<float>();
  } else if (const auto* i = std::get_if<FixedPoint>(&d.datatype.v); i && i->size == 1) {
    typed.operator()<std::uint8_t>();
  } else {
    typed.operator()<std::int32_t>();
  }
  out.push_back(outcome(read_raw(d)));
  return out;
}

}  // namespace

TEST(Hdf5HostileFiles, DamagedDatasetsAreRefusedAndTheirNeighboursRead) {
  const struct {
    const char* file;
    const char* dataset;
    std::string refusal;     // a part of every read's error; empty: intact
    bool raw_reads = false;  // the stored bytes are sound; their values are not
  } cases[] = {
      {"outside_storage.h5", "v",
       "invalid data: its elements lie in external raw files: external storage is not supported"},
      {"outside_storage.h5", "z", "invalid data: contiguous layout at address 2048 holds no storage"},
      {"outside_storage.h5", "x", ""},
      {"chunk_keys.h5", "off_grid", "invalid data: chunk B-tree key at offsets [7] lies off the chunk grid of [5]"},
      {"chunk_keys.h5", "twice", "invalid data: chunk B-tree names the chunk at offsets [5] twice"},
      {"chunk_keys.h5", "x", ""},
      {"fixed_point_bits.h5", "prec0",
       "invalid data: fixed-point datatype of 4 bytes has bit offset 3 and precision 0"},
      {"fixed_point_bits.h5", "off30",
       "invalid data: fixed-point datatype of 4 bytes has bit offset 30 and precision 5"},
      {"fixed_point_bits.h5", "x", ""},
      {"float_normalisation.h5", "msb_ieee_bits",
       "invalid data: floating-point element 0x3f800000 lacks the most significant mantissa bit its datatype sets",
       true},
      {"scaleoffset_size.h5", "scaled",
       "filter pipeline error: scaleoffset integer decode only supports 1-, 2-, 4-, and 8-byte values"},
      // Each element takes the whole size its datatype states.
      {"datatype_size.h5", "i260", "invalid data: contiguous storage holds 16 bytes, the dataset needs 1040"},
      {"datatype_size.h5", "u65540", "invalid data: contiguous storage holds 16 bytes, the dataset needs 262160"},
      {"datatype_size.h5", "f260", "invalid data: contiguous storage holds 16 bytes, the dataset needs 1040"},
      {"datatype_size.h5", "x", ""},
  };
  for (const auto& c : cases) {
    auto f = open_hostile(c.file);
    ASSERT_TRUE(f);
    // The file lists whole: only the damaged datasets' reads fail.
    auto members = group_members(*root_group(f));
    ASSERT_TRUE(members) << c.file << ": " << members.error().message();
    auto d = resolve_dataset_path(f, c.dataset);
    ASSERT_TRUE(d) << c.file << " " << c.dataset << ": " << d.error().message();
    auto outcomes = read_outcomes(*d);
    if (c.raw_reads) {
      EXPECT_EQ(outcomes.back(), "read") << c.file << " " << c.dataset;
      outcomes.pop_back();
    }
    for (const auto& o : outcomes) {
      if (c.refusal.empty()) {
        EXPECT_EQ(o, "read") << c.file << " " << c.dataset;
      } else {
        EXPECT_NE(o.find(c.refusal), std::string::npos)
            << c.file << " " << c.dataset << " #" << (&o - &outcomes[0]) << ": " << o;
      }
    }
  }
  // The intact neighbours hold what h5py reads.
  auto ints = read_typed_dataset<std::int32_t>(*resolve_dataset_path(open_hostile("chunk_keys.h5"), "x"));
  ASSERT_TRUE(ints);
  std::vector<std::int32_t> twenty(20);
  for (int i = 0; i < 20; ++i) twenty[i] = i;
  EXPECT_EQ(ints->data, twenty);
  auto doubles = read_typed_dataset<double>(*resolve_dataset_path(open_hostile("fixed_point_bits.h5"), "x"));
  ASSERT_TRUE(doubles);
  EXPECT_EQ(doubles->data, (std::vector<double>{0, 1, 2, 3}));
}

TEST(Hdf5HostileFiles, FloatsWhoseMantissaHoldsItsLeadingBitReadAsH5pyReadsThem) {
  // "none_f4" and "none_f8" (big-endian) were written by libhdf5 with no
  // mantissa normalisation, "msb_f4" holds the same bits under "most
  // significant bit set"; h5py reads the first two as these values.
  const std::vector<double> expected = {0, 1, 2, 3, -1.5, 0.375, 1024, -0.046875};
  auto f = open_hostile("float_normalisation.h5");
  ASSERT_TRUE(f);
  for (const char* name : {"none_f4", "none_f8", "msb_f4"}) {
    auto d = resolve_dataset_path(f, name);
    ASSERT_TRUE(d) << name;
    const bool wide = std::get<FloatingPoint>(d->datatype.v).size == 8;
    std::vector<double> whole, slice;
    if (wide) {
      auto a = read_typed_dataset<double>(*d);
      auto s = read_typed_slice<double>(*d, {SliceInfoElem::Slice(2, 8, 3)});
      ASSERT_TRUE(a && s) << name;
      whole = a->data;
      slice = s->data;
    } else {
      auto a = read_typed_dataset<float>(*d);
      auto s = read_typed_slice<float>(*d, {SliceInfoElem::Slice(2, 8, 3)});
      ASSERT_TRUE(a && s) << name << ": " << (a ? s.error().message() : a.error().message());
      whole.assign(a->data.begin(), a->data.end());
      slice.assign(s->data.begin(), s->data.end());
    }
    EXPECT_EQ(whole, expected) << name;
    EXPECT_EQ(slice, (std::vector<double>{expected[2], expected[5]})) << name;
  }
}

TEST(Hdf5HostileFiles, DatatypeDescriptionsOfNoKnownVersionAreRefusedWhereRead) {
  // A 4-byte little-endian float description (class 1) of version v.
  auto description = [](std::uint8_t version) {
    return Bytes{static_cast<std::uint8_t>(0x01 | (version << 4)),
                 0x20,
                 0x1F,
                 0,
                 4,
                 0,
                 0,
                 0,
                 0,
                 0,
                 32,
                 0,
                 23,
                 8,
                 0,
                 23,
                 127,
                 0,
                 0,
                 0};
  };
  for (std::uint8_t v = 0; v < 16; ++v) {
    auto bytes = description(v);
    ByteReader r(bytes);
    // The description is kept as its class and size give it; its elements
    // are what is refused.
    auto p = parse_datatype_message(r);
    ASSERT_TRUE(p) << unsigned{v} << ": " << p.error().message();
    EXPECT_EQ(r.position(), bytes.size()) << unsigned{v};
    ASSERT_TRUE(std::holds_alternative<FloatingPoint>(p->first.v)) << unsigned{v};
    EXPECT_EQ(std::get<FloatingPoint>(p->first.v).size, 4U) << unsigned{v};
    auto readable = check_datatype_readable(p->first);
    if (v >= 1 && v <= 5) {
      EXPECT_TRUE(readable) << unsigned{v} << ": " << readable.error().message();
    } else {
      ASSERT_FALSE(readable) << unsigned{v};
      EXPECT_EQ(readable.error().message(), "invalid data: unsupported datatype version: " + std::to_string(v));
    }
  }
  // The file lists whole; the dataset "v0" is refused where it is read, and
  // the datasets beside it read as h5py reads them.
  auto f = open_hostile("datatype_v0.h5");
  ASSERT_TRUE(f);
  auto members = group_members(*root_group(f));
  ASSERT_TRUE(members) << members.error().message();
  EXPECT_EQ(members->datasets.size(), 3U);
  auto v0 = resolve_dataset_path(f, "v0");
  ASSERT_TRUE(v0) << v0.error().message();
  for (const auto& o : read_outcomes(*v0)) {
    EXPECT_NE(o.find("invalid data: unsupported datatype version: 0"), std::string::npos) << o;
  }
  auto x = resolve_dataset_path(f, "x");
  ASSERT_TRUE(x) << x.error().message();
  auto shorts = read_typed_dataset<std::int16_t>(*x);
  ASSERT_TRUE(shorts) << shorts.error().message();
  EXPECT_EQ(shorts->data, (std::vector<std::int16_t>{0, 1, 2, 3}));
  auto a = resolve_dataset_path(f, "a");
  ASSERT_TRUE(a) << a.error().message();
  auto ints = read_typed_dataset<std::int32_t>(*a);
  ASSERT_TRUE(ints) << ints.error().message();
  EXPECT_EQ(ints->data, (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(Hdf5HostileFiles, AttributesWhoseDatatypeCannotBeReadAreRefusedWhereRead) {
  const struct {
    const char* file;
    const char* dataset;
    const char* attribute;
    std::string refusal;  // of every read; empty: the attribute holds `value`
    std::int32_t value = 0;
  } cases[] = {
      {"datatype_v0.h5", "a", "v6", "invalid data: unsupported datatype version: 6"},
      {"datatype_v0.h5", "a", "ok", "", 7},
      {"fixed_point_bits.h5", "x", "prec0",
       "invalid data: fixed-point datatype of 4 bytes has bit offset 2 and precision 0"},
      {"fixed_point_bits.h5", "x", "ok", "", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.dataset + "/" + c.attribute);
    auto f = open_hostile(c.file);
    ASSERT_TRUE(f);
    // The object lists with all its attributes.
    auto members = group_members(*root_group(f));
    ASSERT_TRUE(members) << members.error().message();
    auto d = resolve_dataset_path(f, c.dataset);
    ASSERT_TRUE(d) << d.error().message();
    auto all = dataset_attributes(*d);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->size(), 2U);
    auto a = dataset_attribute(*d, c.attribute);
    ASSERT_TRUE(a) << a.error().message();
    if (c.refusal.empty()) {
      auto v = attribute_read_values<std::int32_t>(*a);
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(*v, std::vector<std::int32_t>{c.value});
      continue;
    }
    for (const auto& r : {outcome(attribute_read_values<double>(*a)), outcome(attribute_read_values<float>(*a)),
                          outcome(attribute_read_values<std::int32_t>(*a)), outcome(attribute_read_string(*a))}) {
      EXPECT_EQ(r, c.refusal);
    }
  }
}

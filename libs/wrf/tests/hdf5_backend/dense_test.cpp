// The root group's dense storage through the built-in NetCDF-4 reader: a
// filtered heap read in one bounded walk, unreadable records and names held
// twice refused at open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "../../src/hdf5_backend/reader.hpp"
#include "layra/internal/format.hpp"
#include "layra/io.hpp"
#include "layra_testing/counting_storage.hpp"
#include "morvent/file.hpp"
#include "../support/test_data.hpp"
#include "test_support/files.hpp"

using namespace morvent;

namespace {

layra::Bytes fixture(const std::string& name) { return test_support::read_u8(kData + "/" + name); }

WrfResult<std::unique_ptr<h5::H5Reader>> open_bytes(layra::Bytes bytes) {
  return h5::h5_open_storage(layra::make_memory_storage(std::move(bytes)));
}

// The fractal heap that holds the root's dense attributes.
layra::FractalHeap root_attribute_heap(const h5::H5Reader& r) {
  const auto header = h5::load_header(r, r.file->superblock.root_object_header_address.value());
  EXPECT_TRUE(header.has_value());
  for (const auto& m : (*header)->messages) {
    if (const auto* info = std::get_if<layra::AttributeInfo>(&m)) {
      auto heap = layra::load_fractal_heap_header(*r.file->storage, info->fractal_heap_address, 8, 8);
      EXPECT_TRUE(heap.has_value());
      return *heap;
    }
  }
  ADD_FAILURE() << "no dense attributes";
  return {};
}

std::size_t only_place_of(const layra::Bytes& b, const std::string& text) {
  const auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
  EXPECT_NE(at, b.end()) << text;
  EXPECT_EQ(std::search(std::next(at), b.end(), text.begin(), text.end()), b.end()) << text << " occurs twice";
  return static_cast<std::size_t>(at - b.begin());
}

}  // namespace

// Sixteen root attributes share one deflated direct block: the open decodes
// it once for all of them, and every value reads as netCDF4-python reads it.
TEST(Hdf5BackendDense, AFilteredAttributeHeapIsDecodedOnceAtOpen) {
  auto counted =
      std::make_shared<layra_test::CountingStorage>(layra::make_memory_storage(fixture("hdf5_filtered_attrs.nc")));
  auto r = h5::h5_open_storage(counted);
  ASSERT_TRUE(r) << r.error().text;
  for (int i = 0; i < 10; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "EXTRA_%02d", i);
    auto v = h5::h5_global_attr_f64(**r, name);
    ASSERT_TRUE(v) << name << ": " << v.error().text;
    EXPECT_EQ(*v, i + 0.25) << name;
  }
  EXPECT_EQ(*h5::h5_global_attr_str(**r, "TITLE"), " OUTPUT FROM WRF V4.5 MODEL");
  EXPECT_EQ(*h5::h5_global_attr_f64(**r, "DX"), 3000.0);
  EXPECT_EQ(*h5::h5_global_attr_i32(**r, "MAP_PROJ"), 1);
  const layra::FractalHeap heap = root_attribute_heap(**r);
  ASSERT_FALSE(heap.filters.empty());
  EXPECT_EQ(counted->reads_at(heap.root_block_address), 1u);

  // The data reads as in the unfiltered file of the same fields.
  auto plain = open_bytes(fixture("hdf5_dense_attrs.nc"));
  ASSERT_TRUE(plain);
  for (std::uint64_t t : {0, 2}) EXPECT_EQ(*h5::h5_read_var(**r, "T", t), *h5::h5_read_var(**plain, "T", t));
}

// A dense record that cannot be read would leave its attribute or link
// missing without a word: the open is refused, naming the store and why.
// A heap block declared past the read limit is refused before anything of
// it is decoded.
TEST(Hdf5BackendDense, AnUnreadableRecordRefusesTheOpen) {
  const struct {
    const char* fixture;
    std::function<void(layra::Bytes&)> damage;
    std::string refusal;
  } cases[] = {
      {"hdf5_filtered_attrs_32gib.nc", nullptr,
       "dense attribute record cannot be read: invalid data: decoded fractal heap blocks of 34359738368 bytes pass "
       "the 17179869184-byte read limit"},
      // The deflated block's stream, its first data bytes broken.
      {"hdf5_filtered_attrs.nc",
       [](layra::Bytes& b) {
         auto r = open_bytes(b);
         ASSERT_TRUE(r);
         const auto at = root_attribute_heap(**r).root_block_address;
         for (std::size_t i = 2; i < 6; ++i) b[at + i] ^= 0xFF;
       },
       "dense attribute record cannot be read: decompression error: DEFLATE decompression failed: corrupt deflate "
       "stream"},
      // A dense link whose name runs past its record.
      {"wrf_nc4.nc",
       [](layra::Bytes& b) {
         const std::size_t at = only_place_of(b, "QVAPOR");
         ASSERT_EQ(b[at - 1], 6);
         b[at - 1] = 200;
       },
       "dense link record cannot be read: unexpected end of data at offset 11 (need 200 bytes, have 14)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    layra::Bytes bytes = fixture(c.fixture);
    if (c.damage) c.damage(bytes);
    auto r = open_bytes(std::move(bytes));
    if (r) {
      ADD_FAILURE() << "opened with " << (*r)->global_attrs.size() << " attributes, " << (*r)->var_index.size()
                    << " links";
      continue;
    }
    EXPECT_EQ(r.error().kind, WrfErrorKind::NetCdf);
    EXPECT_EQ(r.error().text, c.refusal);
  }
}

// A root that holds a name twice, as links of two objects or as two
// attributes, in any of its stores, is damaged: which of the two is meant is
// unknown, so the open is refused with the name.
TEST(Hdf5BackendDense, ANameHeldTwiceRefusesTheOpen) {
  const struct {
    const char* fixture;
    const char* refusal;
  } cases[] = {
      {"hdf5_twin_dense_links.nc", "invalid data: group / holds two links named 'TWIN_1'"},
      {"hdf5_twin_dense_attrs.nc", "invalid data: group / holds two attributes named 'EXTRA_01'"},
      {"hdf5_twin_compact_links.h5", "invalid data: group / holds two links named 'TWIN_1'"},
      {"hdf5_twin_compact_attrs.h5", "invalid data: group / holds two attributes named 'TWIN_1'"},
      {"hdf5_twin_symbol_table.h5", "invalid data: group / holds two links named 'TWIN_1'"},
      {"hdf5_twin_v1_attrs.h5", "invalid data: group / holds two attributes named 'TWIN_1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto r = open_bytes(fixture(c.fixture));
    auto f = WrfFile::open(kData + "/" + c.fixture);
    if (r || f) {
      ADD_FAILURE() << "opened";
      continue;
    }
    EXPECT_EQ(r.error().kind, WrfErrorKind::NetCdf);
    EXPECT_EQ(r.error().text, c.refusal);
    EXPECT_EQ(f.error().text, c.refusal);
  }
}

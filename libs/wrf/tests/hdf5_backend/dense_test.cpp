// The root group's dense storage through the built-in NetCDF-4 reader: a
// filtered heap read in one bounded walk, unreadable records and names held
// twice refused at open; name indexes two levels deep and heaps with child
// indirect blocks, and the damage of their nodes and blocks named.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// The bundled sample with 2,500 more root attributes, made by the dense
// fixtures' generator: their name index is two levels deep and their heap
// has child indirect blocks.
layra::Bytes sample_with_many_attributes() {
  test_support::TempDir dir("morvent-many-attrs");
  const auto out = dir / "many_attrs.nc";
  const auto made =
      test_support::run_command("/usr/bin/python3 " + kData + "/make_dense_fixtures.py many-attrs " +
                                TESSOR_SOURCE_DIR + "/samples/wrfout_d01_small.nc " + out.string() + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.out;
  return test_support::read_u8(out);
}

std::string many_attr_text(int i) {
  char head[16];
  std::snprintf(head, sizeof head, "value %04d ", i);
  std::string text;
  for (int k = 0; k < 30; ++k) text += head;
  return text;
}

// Where the root's dense attributes live: the nodes of their name index
// below its root, and a direct block of their heap that only a child
// indirect block lists.
struct AttributeStore {
  std::vector<std::uint64_t> leaves;
  std::vector<std::uint64_t> inner_nodes;
  std::uint64_t deep_block = 0;
};

AttributeStore attribute_store(const layra::Bytes& bytes) {
  AttributeStore s;
  auto r = open_bytes(bytes);
  EXPECT_TRUE(r) << r.error().text;
  if (!r) return s;
  const auto& storage = *(*r)->file->storage;
  const auto header = h5::load_header(**r, (*r)->file->superblock.root_object_header_address.value());
  EXPECT_TRUE(header.has_value());
  const layra::AttributeInfo* info = nullptr;
  for (const auto& m : (*header)->messages) {
    if (const auto* i = std::get_if<layra::AttributeInfo>(&m)) info = i;
  }
  EXPECT_NE(info, nullptr);
  if (!info) return s;
  const auto tree = layra::load_btree_v2_header(storage, info->name_index_address, 8, 8);
  EXPECT_TRUE(tree.has_value());
  EXPECT_EQ(tree->depth, 2);
  auto nodes = layra::collect_btree_v2_records(
      storage, *tree, 8, 8, std::nullopt, std::nullopt,
      [&](std::uint64_t address, std::span<const std::uint8_t>, bool leaf) -> layra::Status {
        if (leaf) {
          s.leaves.push_back(address);
        } else if (address != tree->root_address) {
          s.inner_nodes.push_back(address);
        }
        return {};
      });
  EXPECT_TRUE(nodes.has_value());

  // The direct blocks the root indirect block lists itself.
  const layra::FractalHeap heap = root_attribute_heap(**r);
  std::vector<std::uint64_t> listed;
  const std::uint64_t entries = heap.root_block_address + 5 + 8 + (heap.max_heap_size_bits + 7) / 8;
  for (std::uint64_t row = 0, size = heap.starting_block_size; size <= heap.max_direct_block_size; ++row) {
    for (std::uint64_t c = 0; c < heap.table_width; ++c) {
      std::uint64_t a = 0;
      std::memcpy(&a, bytes.data() + entries + 8 * (row * heap.table_width + c), 8);
      listed.push_back(a);
    }
    if (row > 0) size *= 2;
  }
  auto ids = h5::h5_btree2_heap_ids(**r, info->name_index_address);
  EXPECT_TRUE(ids.has_value());
  layra::FractalHeapWalk walk;
  std::uint64_t block = 0;
  walk.check_direct_block = [&](std::uint64_t b) -> layra::Status {
    block = b;
    return {};
  };
  for (const auto& id : *ids) {
    EXPECT_TRUE(layra::read_fractal_heap_object(heap, id, storage, 8, 8, walk).has_value());
    if (std::find(listed.begin(), listed.end(), block) == listed.end()) s.deep_block = block;
  }
  return s;
}

}  // namespace

// Attributes indexed by a name index two levels deep, in a heap with child
// indirect blocks, read back whole; a damaged leaf or inner node of the
// index, and a damaged direct block below a child indirect block, refuse
// the open naming their addresses.
TEST(Hdf5BackendDense, DeepNameIndexesAndHeapsAreReadAndTheirDamageNamed) {
  const layra::Bytes original = sample_with_many_attributes();
  ASSERT_FALSE(original.empty());
  auto whole = open_bytes(original);
  ASSERT_TRUE(whole) << whole.error().text;
  for (int i : {0, 1234, 2499}) {
    char name[16];
    std::snprintf(name, sizeof name, "EXTRA_%04d", i);
    auto v = h5::h5_global_attr_str(**whole, name);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(*v, many_attr_text(i)) << name;
  }
  EXPECT_EQ(*h5::h5_global_attr_str(**whole, "TITLE"), " OUTPUT FROM WRF V4.5.2 MODEL");

  const AttributeStore store = attribute_store(original);
  ASSERT_FALSE(store.leaves.empty());
  ASSERT_FALSE(store.inner_nodes.empty());
  ASSERT_NE(store.deep_block, 0u);
  const struct {
    std::uint64_t at;
    const char* signature;
    std::string refusal;
  } cases[] = {
      {store.leaves.back(), "BTLF", "Expected BTLF at " + h5::hex_address(store.leaves.back())},
      {store.inner_nodes.front(), "BTIN",
       "Expected BTIN at " + h5::hex_address(store.inner_nodes.front()) + ", got [88, 84, 73, 78]"},
      {store.deep_block, "FHDB",
       "dense attribute record cannot be read: Expected FHDB at " + h5::hex_address(store.deep_block)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature);
    ASSERT_EQ(std::memcmp(original.data() + c.at, c.signature, 4), 0);
    layra::Bytes b = original;
    b[c.at] = 'X';
    auto r = open_bytes(std::move(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WrfErrorKind::NetCdf);
    EXPECT_EQ(r.error().text, c.refusal);
  }
}

// Damaged NetCDF-4 files: every byte flip and truncation of real files must
// give an answer or an error, never a crash or a hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../src/hdf5_backend/reader.hpp"
#include "layra/internal/format.hpp"
#include "layra/io.hpp"
#include "../support/test_data.hpp"

using namespace morvent;

namespace {

layra::Bytes load(const std::string& name) {
  std::ifstream in(kData + "/" + name, std::ios::binary);
  return layra::Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Opens the bytes and asks every question of every member; returns how many
// answers came back without an error.
int exercise(layra::Bytes bytes) {
  auto r = h5::h5_open_storage(layra::make_memory_storage(std::move(bytes)));
  if (!r) {
    EXPECT_EQ(r.error().kind, WrfErrorKind::NetCdf);
    return 0;
  }
  int answers = 1;
  for (const auto& [name, address] : (*r)->var_index) {
    answers += h5::h5_var_shape(**r, name).has_value();
    for (std::uint64_t t : {0, 1, 2}) answers += h5::h5_read_var(**r, name, t).has_value();
    answers += h5::h5_read_raw_bytes(**r, name).has_value();
    (void)h5::h5_var_units(**r, name);
  }
  for (const auto& [name, value] : (*r)->global_attrs) {
    answers += h5::h5_global_attr_f64(**r, name).has_value();
    answers += h5::h5_global_attr_i32(**r, name).has_value();
    answers += h5::h5_global_attr_str(**r, name).has_value();
  }
  return answers;
}

// The bytes with the superblock's end-of-file address set to `eof` (and a
// version-2 or -3 superblock's checksum made again), so that a cut file
// passes the open's length check and its reads meet the missing bytes.
layra::Bytes with_end_of_file(layra::Bytes b, std::uint64_t eof) {
  if (b.size() < 48) return b;
  const std::uint8_t version = b[8];
  const std::size_t at = version == 0 ? 40 : version == 1 ? 44 : 28;
  for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(eof >> (8 * i));
  if (version >= 2) {
    const std::uint32_t sum = layra::lookup3_hash(std::span<const std::uint8_t>(b.data(), 44));
    for (std::size_t i = 0; i < 4; ++i) b[44 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  }
  return b;
}

class Damaged : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(Damaged, ByteFlipsAndTruncationsNeverCrash) {
  const layra::Bytes original = load(GetParam());
  ASSERT_GT(original.size(), 1000u);
  EXPECT_GT(exercise(original), 5);
  const std::size_t step = std::max<std::size_t>(1, original.size() / 400);
  for (std::size_t at = 0; at < original.size(); at += step) {
    for (std::uint8_t mask : {std::uint8_t{0xFF}, std::uint8_t{0x10}}) {
      layra::Bytes b = original;
      b[at] ^= mask;
      exercise(std::move(b));
    }
  }
  for (std::size_t len = 0; len < original.size(); len += std::max<std::size_t>(1, original.size() / 60)) {
    layra::Bytes cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(len));
    // A cut file is refused at open; with its end-of-file address moved to
    // the cut, every read meets the missing bytes instead.
    EXPECT_EQ(exercise(cut), 0) << len;
    exercise(with_end_of_file(std::move(cut), len));
  }
}

INSTANTIATE_TEST_SUITE_P(Hdf5Backend, Damaged,
                         ::testing::Values("hdf5_edge.nc", "hdf5_oldstyle.h5", "hdf5_dense_attrs.nc", "hdf5_direct.h5",
                                           "hdf5_contig.nc", "hdf5_latest.nc"));

namespace {

std::uint64_t u64_at(const layra::Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

std::string open_error(layra::Bytes bytes) {
  auto r = h5::h5_open_storage(layra::make_memory_storage(std::move(bytes)));
  return r ? std::string("(opened)") : r.error().text;
}

std::string hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

namespace {

// The fractal heap and name index of the root's dense links.
std::pair<std::uint64_t, std::uint64_t> root_link_storage(const layra::Bytes& original) {
  auto r = h5::h5_open_storage(layra::make_memory_storage(original));
  EXPECT_TRUE(r);
  if (!r) return {0, 0};
  const auto header = h5::load_header(**r, (*r)->file->superblock.root_object_header_address.value());
  EXPECT_TRUE(header);
  for (const auto& m : (*header)->messages) {
    if (const auto* li = std::get_if<layra::LinkInfo>(&m)) return {li->fractal_heap_address, li->name_index_address};
  }
  return {0, 0};
}

}  // namespace

// A damaged direct block of the root's link heap, and a damaged leaf below
// the root node of its name index, are named with their addresses.
TEST(Hdf5BackendStructure, DamagedDenseBlocksAndLeavesAreNamed) {
  for (const std::string file : {"wrf_nc4.nc", "hdf5_dense_attrs.nc"}) {
    const layra::Bytes original = load(file);
    const auto [heap, index] = root_link_storage(original);
    ASSERT_NE(heap, 0u) << file;
    auto h = layra::load_fractal_heap_header(*layra::make_memory_storage(original), heap, 8, 8);
    ASSERT_TRUE(h) << file;
    // The block of the first object: the root block itself, or the first
    // entry of the root indirect block.
    std::uint64_t block = h->root_block_address;
    if (h->current_root_rows != 0) block = u64_at(original, block + 5 + 8 + (h->max_heap_size_bits + 7) / 8);
    ASSERT_EQ(std::memcmp(original.data() + block, "FHDB", 4), 0) << file;
    layra::Bytes b = original;
    b[block] = 'X';
    EXPECT_EQ(open_error(b), "dense link record cannot be read: Expected FHDB at " + hex(block)) << file;
  }
  // The bundled sample's link index has a root node of depth 1 over leaves.
  std::ifstream in(std::string(TESSOR_SOURCE_DIR) + "/samples/wrfout_d01_small.nc", std::ios::binary);
  const layra::Bytes original((std::istreambuf_iterator<char>(in)), {});
  const auto [heap, index] = root_link_storage(original);
  ASSERT_NE(index, 0u);
  ASSERT_EQ(original[index + 12], 1);  // depth
  const std::uint64_t node_size = original[index + 6] | (std::uint64_t{original[index + 7]} << 8);
  const std::uint64_t record_size = original[index + 10] | (std::uint64_t{original[index + 11]} << 8);
  const std::uint64_t root = u64_at(original, index + 16);
  const std::uint64_t count = original[index + 24] | (std::uint64_t{original[index + 25]} << 8);
  const std::uint64_t width = (node_size - 10) / record_size < 256 ? 1 : 2;
  const std::uint64_t second = u64_at(original, root + 6 + count * record_size + 8 + width);
  ASSERT_EQ(std::memcmp(original.data() + second, "BTLF", 4), 0);
  layra::Bytes b = original;
  b[second] = 'X';
  EXPECT_EQ(open_error(b), "Expected BTLF at " + hex(second));
}

TEST(Hdf5BackendStructure, DamagedRootStructuresAreNamedWithTheirAddresses) {
  // New-style root with dense links: the heap and its name index.
  {
    const layra::Bytes original = load("wrf_nc4.nc");
    auto r = h5::h5_open_storage(layra::make_memory_storage(original));
    ASSERT_TRUE(r);
    // The link-info message gives both addresses; find them through layra.
    const auto header = h5::load_header(**r, (*r)->file->superblock.root_object_header_address.value());
    ASSERT_TRUE(header);
    std::uint64_t heap = 0, index = 0;
    for (const auto& m : (*header)->messages) {
      if (const auto* li = std::get_if<layra::LinkInfo>(&m)) {
        heap = li->fractal_heap_address;
        index = li->name_index_address;
      }
    }
    ASSERT_NE(heap, 0u);
    layra::Bytes b = original;
    b[heap] = 'X';
    EXPECT_EQ(open_error(b), "Expected FRHP at " + hex(heap));
    b = original;
    b[index] = 'X';
    EXPECT_EQ(open_error(b), "Expected BTHD at " + hex(index));
  }
  // Old-style root: the scratch pad of the root entry names the group's
  // B-tree and local heap.
  {
    const layra::Bytes original = load("hdf5_oldstyle.h5");
    const std::uint64_t tree = u64_at(original, 80), heap = u64_at(original, 88);
    layra::Bytes b = original;
    std::memcpy(b.data() + heap, "PEAH", 4);
    EXPECT_EQ(open_error(b), "Expected HEAP at " + hex(heap) + ", got [80, 69, 65, 72]");
    b = original;
    std::memcpy(b.data() + tree, "TRE!", 4);
    EXPECT_EQ(open_error(b), "Expected TREE at " + hex(tree) + ", got [84, 82, 69, 33]");
    b = original;
    b[tree + 4] = 1;
    EXPECT_EQ(open_error(b), "Expected B-tree v1 node_type=0 (group), got 1");
    const std::uint64_t snod = u64_at(original, tree + 32);  // child 0, after key 0
    b = original;
    std::memcpy(b.data() + snod, "SNOB", 4);
    EXPECT_EQ(open_error(b), "Expected SNOD at " + hex(snod) + ", got [83, 78, 79, 66]");

    // A dataset header of an unknown version fails its reads, not the open.
    auto r = h5::h5_open_storage(layra::make_memory_storage(original));
    ASSERT_TRUE(r);
    const std::uint64_t t = (*r)->var_index.at("T");
    b = original;
    b[t] = 3;
    auto damaged = h5::h5_open_storage(layra::make_memory_storage(b));
    ASSERT_TRUE(damaged);
    auto shape = h5::h5_var_shape(**damaged, "T");
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().text, "Unsupported object header version 3 at " + hex(t));
    auto info = h5::h5_var_shape(**damaged, "U");
    EXPECT_TRUE(info) << "other datasets still read";
  }
}

extern "C" const char tessor_source_dir[];

// Damaged datasets of the HDF5 reader's tests (libs/hdf5/tests/data/hostile):
// elements kept in outside files or in a layout of no bytes, floats that are
// not IEEE 754 numbers, fixed-point types whose bits lie outside their
// elements, datatype descriptions of no known version and numbers whose size
// no reader supports (260 bytes: not 4) are refused, not read as zeros, as
// IEEE bits or as smaller numbers; the file opens and its intact datasets
// read.
TEST(Hdf5BackendStructure, DatasetsWhoseElementsCannotBeReadAreRefused) {
  const std::string dir = std::string(tessor_source_dir) + "/libs/hdf5/tests/data/hostile/";
  const struct {
    const char* file;
    const char* name;
    std::string refusal;  // empty: the dataset reads
  } cases[] = {
      {"outside_storage.h5", "v",
       "Dataset keeps its elements in external raw files: external storage is not supported"},
      {"outside_storage.h5", "z", "Contiguous layout at address 2048 holds no storage"},
      {"outside_storage.h5", "x", ""},
      {"float_normalisation.h5", "none_f4", "Float of 4 bytes is not laid out as an IEEE 754 number"},
      {"fixed_point_bits.h5", "prec0", "fixed-point datatype of 4 bytes has bit offset 3 and precision 0"},
      {"fixed_point_bits.h5", "x", ""},
      {"datatype_v0.h5", "v0", "unsupported datatype version: 0"},
      {"datatype_v0.h5", "a", ""},
      {"datatype_size.h5", "i260", "Unsupported integer size 260"},
      {"datatype_size.h5", "u65540", "Unsupported integer size 65540"},
      {"datatype_size.h5", "f260", "Unsupported float size 260"},
      {"datatype_size.h5", "x", ""},
  };
  for (const auto& c : cases) {
    std::ifstream in(dir + c.file, std::ios::binary);
    auto r = h5::h5_open_storage(layra::make_memory_storage(layra::Bytes((std::istreambuf_iterator<char>(in)), {})));
    ASSERT_TRUE(r) << c.file << ": " << r.error().message();
    auto raw = h5::h5_read_raw_bytes(**r, c.name);
    auto values = h5::h5_read_var(**r, c.name, 0);
    if (c.refusal.empty()) {
      EXPECT_TRUE(raw && values) << c.file << " " << c.name;
      continue;
    }
    for (const auto* e : {raw ? nullptr : &raw.error(), values ? nullptr : &values.error()}) {
      ASSERT_NE(e, nullptr) << c.file << " " << c.name;
      EXPECT_NE(e->message().find(c.refusal), std::string::npos) << c.file << " " << c.name << ": " << e->message();
    }
  }
}

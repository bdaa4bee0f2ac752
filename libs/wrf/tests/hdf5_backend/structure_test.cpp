// The built-in NetCDF-4 reader's structure reads: its positioned integer
// reads, the walk over an object header's messages, and datatypes read by
// their class and size alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "../../src/hdf5_backend/reader.hpp"
#include "layra/internal/format.hpp"
#include "layra/internal/little_endian.hpp"
#include "layra/io.hpp"
#include "../support/test_data.hpp"
#include "test_support/files.hpp"

using namespace morvent;

namespace {

layra::Bytes structure_fixture(const std::string& name) { return test_support::read_u8(kData + "/" + name); }

std::unique_ptr<h5::H5Reader> open_memory(layra::Bytes bytes) {
  auto r = h5::h5_open_storage(layra::make_memory_storage(std::move(bytes)));
  EXPECT_TRUE(r) << r.error().text;
  return r ? std::move(*r) : nullptr;
}

void put_u32(layra::Bytes& b, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The bytes with the class of the datatype message in the chunk 0 of the
// version-2 object header at `header` set to `cls`, and the header's
// checksum made again.
layra::Bytes with_datatype_class(layra::Bytes b, std::uint64_t header, unsigned cls) {
  EXPECT_EQ(std::memcmp(b.data() + header, "OHDR", 4), 0);
  const std::uint8_t flags = b[header + 5];
  std::uint64_t p = header + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
  const std::uint64_t width = std::uint64_t{1} << (flags & 3);
  const std::uint64_t chunk0 = layra::detail::little_endian_value(b.data() + p, width);
  p += width;
  const std::uint64_t end = p + chunk0;
  const std::uint64_t head = (flags & 0x04) ? 6 : 4;
  bool found = false;
  while (p + head <= end) {
    const std::uint8_t type = b[p];
    const std::uint64_t size = b[p + 1] | (std::uint64_t{b[p + 2]} << 8);
    if (type == 3) {
      b[p + head] = static_cast<std::uint8_t>((b[p + head] & 0xF0) | cls);
      found = true;
      break;
    }
    p += head + size;
  }
  EXPECT_TRUE(found);
  put_u32(b, end, layra::lookup3_hash(std::span<const std::uint8_t>(b.data() + header, end - header)));
  return b;
}

}  // namespace

// Each integer read is the little-endian value of its bytes at the offset;
// a read past the end of the file fails with the I/O error's text.
TEST(Hdf5BackendStructure, PositionedIntegerReadsAreLittleEndian) {
  const layra::Bytes bytes = structure_fixture("wrf_nc4.nc");
  auto r = open_memory(bytes);
  ASSERT_TRUE(r);
  // A version-2 superblock: its version at 8, the sizes of offsets and
  // lengths at 9 and 10, the end-of-file address at 28 and its checksum of
  // the 44 bytes before it at 44.
  EXPECT_EQ(*h5::h5_read_u8_at(*r, 8), 2);
  EXPECT_EQ(*h5::h5_read_u16_at(*r, 9), 0x0808);
  EXPECT_EQ(*h5::h5_read_u32_at(*r, 44), layra::lookup3_hash(std::span<const std::uint8_t>(bytes.data(), 44)));
  EXPECT_EQ(*h5::h5_read_u64_at(*r, 28), bytes.size());
  for (std::uint64_t at : {bytes.size() - 7, bytes.size(), bytes.size() + 100}) {
    auto past = h5::h5_read_u64_at(*r, at);
    ASSERT_FALSE(past) << at;
    EXPECT_EQ(past.error().kind, WrfErrorKind::NetCdf);
    EXPECT_FALSE(past.error().text.empty());
  }
}

// The open reads the superblock's version and sizes with the same reads: a
// file cut short within them fails with the bytes it lacks.
TEST(Hdf5BackendStructure, ASuperblockCutShortNamesTheBytesItLacks) {
  const layra::Bytes original = structure_fixture("hdf5_oldstyle.h5");
  ASSERT_EQ(original[8], 0);  // version 0: the sizes at 13 and 14
  const std::pair<std::size_t, const char*> cases[] = {
      {8, "unexpected end of data at offset 8 (need 1 bytes, have 0)"},
      {12, "unexpected end of data at offset 13 (need 2 bytes, have 0)"},
      {14, "unexpected end of data at offset 13 (need 2 bytes, have 1)"},
  };
  for (const auto& [size, text] : cases) {
    auto r = h5::h5_open_storage(layra::make_memory_storage(layra::Bytes(original.begin(), original.begin() + size)));
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error().kind, WrfErrorKind::NetCdf);
    EXPECT_EQ(r.error().text, text) << size;
  }
}

// The walk hands a dataset header's messages over in header order, the
// continuations left out, and a visit that fails stops it with its error.
TEST(Hdf5BackendStructure, TheMessageWalkStopsAtAFailingVisit) {
  auto r = open_memory(structure_fixture("wrf_nc4.nc"));
  ASSERT_TRUE(r);
  const std::uint64_t t = r->var_index.at("T");
  std::vector<std::size_t> kinds;
  std::vector<std::uint64_t> dims;
  ASSERT_TRUE(h5::h5_walk_messages(*r, t, [&](const layra::HeaderMessage& m) -> WrfResult<void> {
    kinds.push_back(m.index());
    if (const auto* ds = std::get_if<layra::Dataspace>(&m)) dims = ds->dims;
    EXPECT_FALSE(std::holds_alternative<layra::ContinuationMarker>(m));
    return {};
  }));
  EXPECT_EQ(dims, (std::vector<std::uint64_t>{3, 4, 5, 6}));
  ASSERT_GE(kinds.size(), 3u);

  std::size_t visits = 0;
  auto stopped = h5::h5_walk_messages(*r, t, [&](const layra::HeaderMessage&) -> WrfResult<void> {
    if (++visits == 2) return wrf_error(WrfErrorKind::NetCdf, "stop here");
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "stop here");
  EXPECT_EQ(visits, 2u);
}

// A dataset's datatype of a class this reader does not read is refused by
// its class alone, however its class properties read (a float's properties
// read as those of a compound, an enumeration, a variable-length sequence
// or an array do not parse); the other datasets still read.
TEST(Hdf5BackendStructure, DatatypesOfOtherClassesAreRefusedByTheirClass) {
  const layra::Bytes original = structure_fixture("hdf5_oldstyle.h5");
  auto intact = open_memory(original);
  ASSERT_TRUE(intact);
  const std::uint64_t t = intact->var_index.at("T");
  for (unsigned cls : {2U, 4U, 5U, 6U, 7U, 8U, 9U, 10U}) {
    SCOPED_TRACE(cls);
    auto r = open_memory(with_datatype_class(original, t, cls));
    ASSERT_TRUE(r);
    const std::string refusal = "Unsupported datatype class " + std::to_string(cls);
    auto slab = h5::h5_read_var(*r, "T", 0);
    ASSERT_FALSE(slab);
    EXPECT_EQ(slab.error().kind, WrfErrorKind::NetCdf);
    EXPECT_EQ(slab.error().text, refusal);
    auto shape = h5::h5_var_shape(*r, "T");
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().text, refusal);
    EXPECT_TRUE(h5::h5_read_var(*r, "U", 0)) << "other datasets still read";
  }
}

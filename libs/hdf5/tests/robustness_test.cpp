// Truncated and corrupted files always give Hdf5Error values, never a
// crash; the unit-level refusals of hostile structures.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "layra/internal/format.hpp"
#include "walk.hpp"

using namespace layra;

namespace {

TEST(Hdf5Robustness, IntactFixturesWalkWithoutErrors) {
  for (const char* name : {"latest.h5", "earliest.h5", "userblock.h5"}) {
    auto s = layra_test::walk_bytes(layra_test::fixture_bytes(name));
    EXPECT_GT(s.datasets, 0U) << name;
    // Only the deliberately refused values fail: several variable-length
    // strings read as one text, and typed reads of string datasets.
    EXPECT_EQ(s.errors, 0U) << name;
  }
}

TEST(Hdf5Robustness, TruncationSweep) {
  for (const char* name : {"earliest.h5", "latest.h5"}) {
    const auto& full = layra_test::fixture_bytes(name);
    const std::size_t step = full.size() / 41 + 1;
    for (std::size_t len = 0; len < full.size(); len += step) {
      std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
      auto s = layra_test::walk_bytes(std::move(cut));
      EXPECT_GT(s.errors, 0U) << name << " truncated to " << len;
    }
  }
}

TEST(Hdf5Robustness, EndOfFileAddressTellsATruncatedFile) {
  struct Case {
    const char* file;
    std::ptrdiff_t change;  // bytes added (positive) or cut (negative)
    bool whole;
  };
  // earliest.h5 has a version-0 superblock, latest.h5 a version-3 one;
  // userblock.h5 keeps 512 bytes before its superblock, which its
  // end-of-file address counts.
  const Case cases[] = {
      {"earliest.h5", 0, true},   {"latest.h5", 0, true},      {"userblock.h5", 0, true},
      {"earliest.h5", 100, true}, {"latest.h5", 1, true},      {"earliest.h5", -1, false},
      {"latest.h5", -1, false},   {"userblock.h5", -1, false}, {"latest.h5", -1000, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = layra_test::fixture_bytes(c.file);
    const std::uint64_t eof = bytes.size();
    if (c.change >= 0)
      bytes.resize(bytes.size() + static_cast<std::size_t>(c.change), 0);
    else
      bytes.resize(bytes.size() - static_cast<std::size_t>(-c.change));
    const std::uint64_t held = bytes.size();
    auto f = open_hdf5_storage(make_memory_storage(std::move(bytes)));
    ASSERT_TRUE(f) << c.file << " " << c.change << ": " << f.error().message();
    ASSERT_EQ((*f)->superblock.end_of_file_address, eof) << c.file;
    auto r = check_end_of_file(*f);
    if (c.whole) {
      EXPECT_TRUE(r) << c.file << " " << c.change << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.file << " " << c.change;
      EXPECT_EQ(r.error().kind, Hdf5ErrorKind::InvalidData);
      EXPECT_EQ(r.error().message(), "invalid data: file is truncated: it holds " + std::to_string(held) +
                                         " bytes, but its superblock's end-of-file address is " + std::to_string(eof));
    }
  }
  // An undefined address says nothing about the length.
  std::vector<std::uint8_t> undefined = layra_test::fixture_bytes("earliest.h5");
  std::fill_n(undefined.begin() + 40, 8, std::uint8_t{0xFF});
  undefined.resize(undefined.size() / 2);
  auto f = open_hdf5_storage(make_memory_storage(std::move(undefined)));
  ASSERT_TRUE(f);
  EXPECT_TRUE(check_end_of_file(*f));
}

TEST(Hdf5Robustness, CorruptionSweep) {
  std::uint64_t checksum_errors = 0;
  for (const char* name : {"latest.h5", "earliest.h5"}) {
    const auto& full = layra_test::fixture_bytes(name);
    const std::size_t step = full.size() / 67 + 1;
    int k = 0;
    for (std::size_t at = 0; at < full.size(); at += step) {
      auto bad = full;
      bad[at] ^= (++k % 2) ? 0x01 : 0xFF;
      (void)layra_test::walk_bytes(std::move(bad));
    }
    // Corrupting a checksummed structure of the latest format is detected.
    if (std::string(name) == "latest.h5") {
      auto bad = full;
      bad[20] ^= 0x10;  // inside the superblock
      auto f = open_hdf5_storage(make_memory_storage(bad));
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().kind, Hdf5ErrorKind::ChecksumMismatch);
      ++checksum_errors;
    }
  }
  EXPECT_EQ(checksum_errors, 1U);
}

TEST(Hdf5Robustness, ChecksummedHeadersDetectEveryFlippedByte) {
  // Every object header of the latest format carries a checksum: flipping
  // any byte of a dataset's header makes loading it fail.
  auto f = layra_test::open_fixture("latest.h5");
  auto d = resolve_dataset_path(f, "/index/btree2").value();
  const auto& full = layra_test::fixture_bytes("latest.h5");
  const std::uint64_t at = d.object_header_address;
  for (std::uint64_t k = 0; k < 40; ++k) {
    auto bad = full;
    bad[at + k] ^= 0x04;
    auto g = open_hdf5_storage(make_memory_storage(bad)).value();
    auto h = load_object_header(g, at);
    EXPECT_FALSE(h.has_value()) << k;
  }
}

TEST(Hdf5Robustness, SuperblockSearch) {
  auto open_bytes = [](std::vector<std::uint8_t> b) { return open_hdf5_storage(make_memory_storage(std::move(b))); };
  EXPECT_EQ(open_bytes(std::vector<std::uint8_t>(7, 0)).error().message(), "invalid HDF5 magic bytes");
  EXPECT_EQ(open_bytes(std::vector<std::uint8_t>(519, 0)).error().message(), "invalid HDF5 magic bytes");
  const std::uint8_t sig[8] = {0x89, 'H', 'D', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> b(520, 0);
  std::copy(sig, sig + 8, b.begin() + 512);
  EXPECT_EQ(open_bytes(b).error().message(), "unexpected end of data at offset 8 (need 1 bytes, have 0)");
  std::vector<std::uint8_t> v4(64, 0);
  std::copy(sig, sig + 8, v4.begin());
  v4[8] = 4;
  EXPECT_EQ(open_bytes(v4).error().message(), "unsupported superblock version 4");
  std::vector<std::uint8_t> o1(100, 0);
  std::copy(sig, sig + 8, o1.begin());
  o1[13] = 1;
  o1[14] = 8;
  EXPECT_EQ(open_bytes(o1).error().message(), "unsupported size of offsets: 1");
}

TEST(Hdf5Robustness, HostileStructuresAreRefused) {
  // A version-2 object header whose continuation points back at itself.
  // Built by hand: OHDR, version 2, flags 0 (1-byte chunk size), one
  // continuation message to an OCHK block that continues to itself.
  Bytes file(256, 0);
  auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> v) {
    std::copy(v.begin(), v.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Header at 0: OHDR 02 00 <chunk0 = 20> then message type 16 size 16 flags 0.
  put(0, {'O', 'H', 'D', 'R', 2, 0, 20, 16, 16, 0, 0});
  put(11, {100, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0});  // continuation to 100, length 32
  put32(27, lookup3_hash(std::span<const std::uint8_t>(file).first(27)));
  // OCHK block at 100 (32 bytes): one continuation message back to 100.
  put(100, {'O', 'C', 'H', 'K', 16, 16, 0, 0});
  put(108, {100, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0});
  put32(128, lookup3_hash(std::span<const std::uint8_t>(file).subspan(100, 28)));
  auto h = parse_object_header(*make_memory_storage(file), 0, 8, 8);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().kind, Hdf5ErrorKind::InvalidData);

  // A datatype nested deeper than the cap.
  Bytes dt;
  for (int i = 0; i < 40; ++i) {
    const std::uint8_t vl[8] = {0x19, 0, 0, 0, 16, 0, 0, 0};  // class 9, version 1
    dt.insert(dt.end(), vl, vl + 8);
  }
  ByteReader r(dt);
  auto p = parse_datatype_message(r);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().kind, Hdf5ErrorKind::InvalidData);

  // A version-1 B-tree whose child is itself.
  Bytes tree(200, 0);
  std::copy_n("TREE", 4, tree.begin());
  tree[4] = 0;                                  // group node
  tree[5] = 1;                                  // level 1
  tree[6] = 1;                                  // one entry
  for (int i = 8; i < 24; ++i) tree[i] = 0xFF;  // siblings undefined
  // key 0 (8 bytes), child 0 = address 0 (itself), key 1
  auto w = walk_btree_v1(*make_memory_storage(tree), 0, 8, 8, std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind, Hdf5ErrorKind::InvalidData);
}

// A contiguous layout whose address lies so near the top of the address
// space that the selected bytes would wrap around to the start of the file:
// every slice of it is refused, whether or not the selection is one run.
TEST(Hdf5Robustness, ContiguousAddressThatWrapsIsRefused) {
  auto bytes = layra_test::fixture_bytes("earliest.h5");
  auto f = layra_test::open_fixture("earliest.h5");
  auto d = resolve_dataset_path(f, "/typed/f8le_contiguous");
  ASSERT_TRUE(d) << d.error().message();
  const auto* c = std::get_if<ContiguousLayout>(&d->layout);
  ASSERT_TRUE(c);
  // The layout message body: version 3, class 1, the address, the size.
  std::vector<std::uint8_t> body{3, 1};
  for (int i = 0; i < 8; ++i) body.push_back(static_cast<std::uint8_t>(c->address >> (8 * i)));
  for (int i = 0; i < 8; ++i) body.push_back(static_cast<std::uint8_t>(c->size >> (8 * i)));
  auto at = std::search(bytes.begin(), bytes.end(), body.begin(), body.end());
  ASSERT_NE(at, bytes.end());
  const std::uint64_t wrapping = ~std::uint64_t{0} - 15;  // 2^64 - 16
  for (int i = 0; i < 8; ++i) at[2 + i] = static_cast<std::uint8_t>(wrapping >> (8 * i));
  auto patched = open_hdf5_storage(make_memory_storage(std::move(bytes)), {});
  ASSERT_TRUE(patched) << patched.error().message();
  auto p = resolve_dataset_path(*patched, "/typed/f8le_contiguous");
  ASSERT_TRUE(p) << p.error().message();
  const SliceInfo run{SliceInfoElem::Slice(1, 3), SliceInfoElem::All()};
  const SliceInfo rows{SliceInfoElem::All(), SliceInfoElem::Slice(1, 3)};
  const SliceInfo picks{SliceInfoElem::Slice(1, 7, 2), SliceInfoElem::Slice(0, 5, 2)};
  // One run from byte 40; rows 0 to 6 from byte 8, whose end passes the top
  // of the address space; every other element from byte 40, which wraps.
  const struct {
    const SliceInfo* sel;
    const char* refusal;
  } cases[] = {
      {&run, "invalid data: contiguous selection address 18446744073709551600 + 40 overflows"},
      {&rows, "offset 0xfffffffffffffff8 is out of bounds"},
      {&picks, "invalid data: contiguous selection address 18446744073709551600 + 40 overflows"},
  };
  for (const auto& c : cases) {
    auto r = read_typed_slice<double>(*p, *c.sel);
    ASSERT_FALSE(r) << "a wrapped address read " << r->data.size() << " values";
    EXPECT_EQ(r.error().message(), c.refusal);
  }
}

}  // namespace

// The checked chunk B-tree walk, positional reads of stored chunk bytes and
// the chunk decode into reused buffers, against the general walk and filter
// pipeline on h5py-written chunks.
#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "fixtures.hpp"
#include "layra/internal/chunk_read.hpp"
#include "layra/layra.hpp"

using namespace layra;

namespace {

// Compares the checked B-tree walk and the buffer-reusing chunk decode with the general walk and
// filter pipeline, which serve as the reference. chunked() opens a fixture and picks out its
// dataset and layout; the tests walk from the layout's address to chunk entries, read each entry's
// stored bytes and decode them. Small helpers build shuffled and deflated input in memory for
// filter orders and damage that need no file. The last test reads byte ranges through a raw
// descriptor and checks them against the file's full contents.
struct ChunkedFixture {
  // The walks and range reads go through file->storage, so the handle travels with the dataset and
  // layout.
  Hdf5File file;
  Hdf5Dataset dataset;
  ChunkedLayout layout;
};

// A path that does not resolve, or a dataset that is not chunked, throws from value() or std::get
// and fails the calling test.
ChunkedFixture chunked(const std::string& path) {
  ChunkedFixture f;
  f.file = layra_test::open_fixture("earliest.h5");
  f.dataset = resolve_dataset_path(f.file, path).value();
  f.layout = std::get<ChunkedLayout>(f.dataset.layout);
  return f;
}

// The shuffle as a writer applies it: byte k of element i to k * n + i.
Bytes shuffled_for_writing(const Bytes& in, std::size_t size) {
  // Starting from a copy leaves the bytes after the last whole element in place: with 10 bytes and
  // size 4, n is 2 and bytes 8 and 9 stay where they are.
  Bytes out = in;
  const std::size_t n = in.size() / size;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < size; ++k) out[k * n + i] = in[i * size + k];
  }
  return out;
}

// The compressed bytes are copied into a Bytes so they can be passed to the decoder or shuffled
// again.
Bytes deflated(const Bytes& in) {
  auto d = codec::zlib_deflate(std::as_bytes(std::span<const std::uint8_t>(in)), 6).value();
  Bytes out(d.size());
  std::memcpy(out.data(), d.data(), d.size());
  return out;
}

// Takes the first rank entries of chunk_dims, one per dataset axis, as 64-bit values. chunk_dims
// must hold at least rank entries, or the iterator range runs past its end.
std::vector<std::uint64_t> dims64(const ChunkedLayout& l, std::size_t rank) {
  return std::vector<std::uint64_t>(l.chunk_dims.begin(), l.chunk_dims.begin() + static_cast<std::ptrdiff_t>(rank));
}

TEST(Hdf5ChunkRead, CheckedWalkGivesTheEntriesOfTheGeneralWalkAndSeesEveryNode) {
  for (const char* path : {"/index/btree1_deep", "/typed/f4le_gzip", "/index/btree1_sparse"}) {
    auto f = chunked(path);
    const std::uint64_t rank = f.dataset.shape.size();
    const auto cd = dims64(f.layout, rank);
    const auto& storage = *f.file->storage;
    std::vector<std::uint64_t> nodes;
    // Uses EXPECT because ASSERT returns void and would not compile in a lambda that returns
    // Status. Returning an empty Status lets the walk go on.
    auto check = [&](std::uint64_t address, std::span<const std::uint8_t> head) -> Status {
      EXPECT_EQ(std::memcmp(head.data(), "TREE", 4), 0) << path;
      nodes.push_back(address);
      return {};
    };
    auto ours = walk_btree_v1_checked(storage, f.layout.address, 8, 8, rank, cd, std::nullopt, check);
    auto general = walk_btree_v1(storage, f.layout.address, 8, 8, rank, cd, std::nullopt);
    ASSERT_TRUE(ours) << path << ": " << ours.error().message();
    ASSERT_TRUE(general) << path;
    // Equal sizes are required first, since the loop indexes both results by one counter; entries
    // must also come in the same order.
    ASSERT_EQ(ours->size(), general->size()) << path;
    for (std::size_t i = 0; i < ours->size(); ++i) {
      EXPECT_EQ((*ours)[i].child, (*general)[i].child) << path;
      EXPECT_EQ((*ours)[i].key.offsets, (*general)[i].key.offsets) << path;
      EXPECT_EQ((*ours)[i].key.chunk_size, (*general)[i].key.chunk_size) << path;
    }
    EXPECT_FALSE(nodes.empty());
    // A single-level tree is one node, so more than two recorded addresses show that the check
    // also ran on nodes below the root.
    if (std::string(path) == "/index/btree1_deep") {
      EXPECT_GT(nodes.size(), 2U) << "a tree of more than one level";
    }

    // A range keeps the chunks inside it, as the general walk does.
    const ChunkRange first{{1}, {1}};
    // The empty callback walks without a node check. The range counts chunks, not elements: with a
    // chunk edge of 3, index 1 on the first axis is the chunk at offset 3.
    auto ranged = walk_btree_v1_checked(storage, f.layout.address, 8, 8, rank, cd, first, {});
    auto general_ranged = walk_btree_v1(storage, f.layout.address, 8, 8, rank, cd, first);
    ASSERT_TRUE(ranged && general_ranged);
    EXPECT_EQ(ranged->size(), general_ranged->size()) << path;
    for (const auto& e : *ranged) EXPECT_EQ(e.key.offsets[0] / cd[0], 1U) << path;
  }
}

TEST(Hdf5ChunkRead, GroupTreesWalkAsTheGeneralWalk) {
  auto file = layra_test::open_fixture("earliest.h5");
  // The tree address comes from the superblock's cached root entry, so the fixture must be a file
  // that stores one; value() throws otherwise.
  const auto& entry = file->superblock.root_symbol_table_entry.value();
  const std::uint64_t tree = entry.cached_btree_address.value();
  std::vector<std::uint8_t> types;
  // No rank and no chunk dimensions: the tree is walked as a group tree, whose keys carry no chunk
  // offsets.
  auto ours = walk_btree_v1_checked(*file->storage, tree, 8, 8, std::nullopt, {}, std::nullopt,
                                    [&](std::uint64_t, std::span<const std::uint8_t> head) -> Status {
                                      // Byte 4 follows the "TREE" signature and holds the node
                                      // type, which is 0 for group nodes and 1 for chunk nodes.
                                      types.push_back(head[4]);
                                      return {};
                                    });
  auto general = walk_btree_v1(*file->storage, tree, 8, 8, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(ours && general);
  ASSERT_EQ(ours->size(), general->size());
  for (std::size_t i = 0; i < ours->size(); ++i) EXPECT_EQ((*ours)[i].child, (*general)[i].child);
  EXPECT_EQ(types, std::vector<std::uint8_t>(types.size(), 0)) << "group nodes only";
}

TEST(Hdf5ChunkRead, ANodeCheckFailureStopsTheWalkWithItsError) {
  auto f = chunked("/index/btree1_deep");
  const std::vector<std::uint64_t> cd = dims64(f.layout, 1);
  int calls = 0;
  auto r = walk_btree_v1_checked(*f.file->storage, f.layout.address, 8, 8, 1, cd, std::nullopt,
                                 [&](std::uint64_t, std::span<const std::uint8_t>) -> Status {
                                   // The first node passes and the second fails. The count of 2
                                   // checked below shows that the callback is not called again
                                   // after its error, and the message must arrive unchanged.
                                   if (++calls == 2) return std::unexpected(other_error("second node refused"));
                                   return {};
                                 });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "second node refused");
  EXPECT_EQ(calls, 2);
  // Rank 65 is one past the limit named in the error.
  EXPECT_EQ(walk_btree_v1_checked(*f.file->storage, f.layout.address, 8, 8, 65, cd, std::nullopt, {}).error().message(),
            "invalid data: chunk B-tree rank exceeds 64 dimensions");
}

TEST(Hdf5ChunkRead, ReusedBuffersDecodeAsTheGeneralPipeline) {
  auto f = chunked("/typed/f4le_gzip");
  const std::uint64_t rank = f.dataset.shape.size();
  const auto cd = dims64(f.layout, rank);
  const auto& filters = f.dataset.filter_pipeline.value().filters;
  // One decoded chunk: 3 x 2 elements of 4 bytes, 24 bytes in all.
  const std::uint64_t expected = 3 * 2 * 4;
  auto entries = walk_btree_v1_checked(*f.file->storage, f.layout.address, 8, 8, rank, cd, std::nullopt, {}).value();
  ASSERT_FALSE(entries.empty());
  // Shared by all entries and by the three decodes of each, so contents or sizes left from an
  // earlier decode would show up as a mismatch.
  ChunkDecodeScratch scratch;
  for (const auto& e : entries) {
    auto view = f.file->storage->read_range(e.child, e.key.chunk_size).value();
    const auto stored = storage_bytes(view);
    const auto registry = default_filter_registry();
    auto general = apply_filter_pipeline(stored, filters, e.key.filter_mask, 4, &registry, expected).value();
    // With the last argument false the shuffle is undone too, reported as shuffled == 0. The bytes
    // are compared before the next decode, which reuses the same scratch.
    auto ours = decode_chunk_reusing(stored, filters, e.key.filter_mask, 4, &registry, expected, scratch, false);
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_EQ(ours->shuffled, 0U);
    EXPECT_EQ(Bytes(ours->bytes.begin(), ours->bytes.end()), general);

    // With true, the result is still in shuffled order and shuffled gives the element size, 4,
    // that the caller must pass to unshuffle_into.
    auto left = decode_chunk_reusing(stored, filters, e.key.filter_mask, 4, &registry, expected, scratch, true);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->shuffled, 4U) << "the last shuffle is left to the caller";
    Bytes unshuffled(left->bytes.size());
    unshuffle_into(left->bytes, 4, unshuffled.data());
    EXPECT_EQ(unshuffled, general);

    // Asks for 28 bytes where the chunk decodes to 24: the error must carry 24 as available and 28
    // as needed.
    auto wrong = decode_chunk_reusing(stored, filters, e.key.filter_mask, 4, &registry, expected + 4, scratch, false);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, Hdf5ErrorKind::FilterPipelineFailed);
    EXPECT_EQ(wrong.error().text, kDecodedSizeMismatch);
    EXPECT_EQ(wrong.error().available, expected);
    EXPECT_EQ(wrong.error().needed, expected + 4);
  }
}

TEST(Hdf5ChunkRead, MasksOrdersAndDamagedStreams) {
  // Ten 4-byte elements whose 40 byte values all differ, so a byte put in the wrong place changes
  // the result.
  Bytes plain(40);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // Filters are listed in the order a writer applies them, here shuffle (2) and then deflate (1);
  // decoding runs the list backwards.
  const std::vector<FilterDescription> shuffle_deflate = {{2, std::nullopt, {4}}, {1, std::nullopt, {6}}};
  const Bytes stored = deflated(shuffled_for_writing(plain, 4));
  ChunkDecodeScratch scratch;

  // No registry is passed, so shuffle and deflate must decode without one.
  auto whole = decode_chunk_reusing(stored, shuffle_deflate, 0, 4, nullptr, 40, scratch, false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(Bytes(whole->bytes.begin(), whole->bytes.end()), plain);

  // Every filter masked: the stored bytes as they are.
  auto masked = decode_chunk_reusing(plain, shuffle_deflate, 3, 4, nullptr, 40, scratch, false);
  ASSERT_TRUE(masked);
  // Mask 3 sets bits 0 and 1, which skips both filters. Equal pointers show that the result is a
  // view of the input rather than a copy, so the input must outlive it.
  EXPECT_EQ(masked->bytes.data(), plain.data());

  // Deflate before shuffle in the pipeline: the general pipeline.
  const std::vector<FilterDescription> reversed = {{1, std::nullopt, {6}}, {2, std::nullopt, {4}}};
  // Here the shuffle moves the bytes of the compressed stream, whose length need not be a multiple
  // of 4; leftover bytes keep their place.
  const Bytes reversed_stored = shuffled_for_writing(deflated(plain), 4);
  auto general = decode_chunk_reusing(reversed_stored, reversed, 0, 4, nullptr, 40, scratch, false);
  ASSERT_TRUE(general) << general.error().message();
  EXPECT_EQ(Bytes(general->bytes.begin(), general->bytes.end()), plain);

  Bytes damaged = stored;
  damaged[damaged.size() / 2] ^= 0x5A;
  // A zlib stream ends in a 4-byte checksum, so cutting 3 bytes leaves it incomplete even if the
  // flipped bits still inflate.
  damaged.resize(damaged.size() - 3);
  auto bad = decode_chunk_reusing(damaged, shuffle_deflate, 0, 4, nullptr, 40, scratch, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Hdf5ErrorKind::DecompressionFailed);
}

TEST(Hdf5ChunkRead, UnshuffleIntoMatchesTheShuffleFilter) {
  // The lengths cover empty input, whole elements and leftovers: 27 bytes of size 4 are 6 elements
  // and 3 trailing bytes, and 5 bytes of size 8 hold no whole element. Size 1 must leave the order
  // unchanged.
  for (std::uint64_t size : {1, 2, 3, 4, 8}) {
    for (std::size_t len : {0, 5, 24, 27}) {
      Bytes in(len);
      for (std::size_t i = 0; i < len; ++i) in[i] = static_cast<std::uint8_t>(i * 13 + size);
      Bytes out(len);
      unshuffle_into(in, size, out.data());
      EXPECT_EQ(out, shuffle_filter_decode(in, size)) << size << " " << len;
    }
  }
}

}  // namespace

TEST(Hdf5ChunkRead, StoredBytesReadAtAnOffsetIntoAReusedBuffer) {
  const std::string path = layra_test::fixture_path("earliest.h5").string();
  const Bytes& whole = layra_test::fixture_bytes("earliest.h5");
  // The cases below read up to byte 4096, and the expected bytes are taken from whole by iterator.
  ASSERT_GT(whole.size(), 4096U);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    std::uint64_t offset, length;
    std::string error;  // empty when the bytes are read
  };
  const std::uint64_t n = whole.size();
  // A zero-length read at the end succeeds. A range that crosses the end reports what is left, 5
  // of 9 bytes, and one that starts past it reports 0 rather than a wrapped difference. In the
  // last case offset plus length wraps to 4, so a plain comparison of the sum with the file size
  // would accept it.
  const Case cases[] = {
      {0, 4096, ""},
      {100, 17, ""},  // a smaller read into the grown buffer
      {n - 5, 5, ""},
      {n, 0, ""},
      {n - 5, 9, "unexpected end of data at offset " + std::to_string(n - 5) + " (need 9 bytes, have 5)"},
      {n + 10, 1, "unexpected end of data at offset " + std::to_string(n + 10) + " (need 1 bytes, have 0)"},
      {~std::uint64_t{0} - 3, 8, fmt::format("offset 0x{:x} is out of bounds", ~std::uint64_t{0} - 3)},
  };
  // One buffer serves all cases, failed ones included. After the 4096-byte read, the 17-byte read
  // must return a view of 17 bytes, not of the whole buffer.
  Bytes buffer;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.length));
    auto got = read_stored_at(fd, c.offset, c.length, buffer);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(Bytes(got->begin(), got->end()),
                Bytes(whole.begin() + static_cast<std::ptrdiff_t>(c.offset),
                      whole.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length)));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  ::close(fd);
  // A descriptor that cannot be read is an I/O failure.
  auto bad = read_stored_at(-1, 0, 8, buffer);
  ASSERT_FALSE(bad);
  // The kind separates a failed system call from a range outside the file.
  EXPECT_EQ(bad.error().kind, Hdf5ErrorKind::Io);
}

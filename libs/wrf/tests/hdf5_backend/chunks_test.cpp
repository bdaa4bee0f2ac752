// Damaged chunk indexes and chunks of a real NetCDF-4 file: each failure
// names the node or chunk it concerns, and reads of one time slab never touch
// the chunks of other times. Large slabs of many chunks read whole, and the
// result's sizing beside the decodes lets no element be written before it
// exists. A chunk's filters are undone as its filter mask says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../src/hdf5_backend/reader.hpp"
#include "../../src/hdf5_backend/result_buffer.hpp"
#include "codec/codec.hpp"
#include "layra/internal/format.hpp"
#include "test_support/files.hpp"
#include "test_support/threadless_child.hpp"
#include "../support/test_data.hpp"

using namespace morvent;

namespace {

layra::Bytes fixture_bytes(const std::string& name) {
  std::ifstream in(kData + "/" + name, std::ios::binary);
  return layra::Bytes((std::istreambuf_iterator<char>(in)), {});
}

std::string hex_text(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

struct ChunkIndexAt {
  std::uint64_t address = 0;
  std::uint64_t rank = 0;
  std::vector<std::uint64_t> chunk_dims;
};

ChunkIndexAt chunk_index_of(const layra::Bytes& bytes, const char* name) {
  auto r = h5::h5_open_storage(layra::make_memory_storage(bytes));
  EXPECT_TRUE(r);
  auto info = h5::h5_read_dataset_info(**r, name);
  EXPECT_TRUE(info);
  const auto& c = std::get<h5::ChunkedStorage>(info->layout);
  return {c.index_address, c.chunk_dims.size(), c.chunk_dims};
}

// The text of reading `name` at time t from the bytes, or "(read)".
std::string read_error(layra::Bytes bytes, const char* name, std::uint64_t t) {
  auto r = h5::h5_open_storage(layra::make_memory_storage(std::move(bytes)));
  if (!r) return "open: " + r.error().text;
  auto v = h5::h5_read_var(**r, name, t);
  return v ? std::string("(read)") : v.error().text;
}

void put_u64(layra::Bytes& b, std::uint64_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_u64(const layra::Bytes& b, std::uint64_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

}  // namespace

TEST(Hdf5BackendChunks, DamagedChunkIndexNodesAndKeysAreNamed) {
  const layra::Bytes original = fixture_bytes("wrf_nc4.nc");
  const ChunkIndexAt idx = chunk_index_of(original, "T");
  ASSERT_EQ(original[idx.address + 5], 0) << "a single-level index";
  // Key i of a leaf: stored size, filter mask, rank + 1 offsets; then child i.
  const std::uint64_t key_bytes = 8 + 8 * (idx.rank + 1);
  const std::uint64_t first_key = idx.address + 24;
  const std::uint64_t first_child = first_key + key_bytes;

  layra::Bytes b = original;
  std::memcpy(b.data() + idx.address, "TREX", 4);
  EXPECT_EQ(read_error(b, "T", 0), "Expected TREE at " + hex_text(idx.address) + ", got [84, 82, 69, 88]");

  b = original;
  b[idx.address + 4] = 0;
  EXPECT_EQ(read_error(b, "T", 0), "Expected B-tree v1 node_type=1 (raw data chunks), got 0");

  // The first chunk moved off the chunk grid along its last dimension.
  b = original;
  const std::uint64_t t0 = get_u64(b, first_key + 8);
  ASSERT_EQ(t0, 0U);
  const std::uint64_t last = first_key + 8 + 8 * (idx.rank - 1);
  ASSERT_GT(idx.chunk_dims.back(), 1U);
  put_u64(b, last, get_u64(b, last) + 1);
  const std::uint64_t chunk = get_u64(b, first_child);
  EXPECT_EQ(read_error(b, "T", 0), "chunk at " + hex_text(chunk) + " lies off the chunk grid");

  // A chunk's stored size claimed far too small for its bytes.
  b = original;
  b[first_key] = 1;
  b[first_key + 1] = b[first_key + 2] = b[first_key + 3] = 0;
  EXPECT_EQ(read_error(b, "T", 0), "corrupt deflate stream");
}

TEST(Hdf5BackendChunks, ASlabReadDecodesOnlyTheChunksOfItsTime) {
  const layra::Bytes original = fixture_bytes("wrf_nc4.nc");
  const ChunkIndexAt idx = chunk_index_of(original, "T");
  ASSERT_EQ(idx.chunk_dims.front(), 1U) << "one time per chunk";
  // Every chunk of time 1 is damaged: times 0 and 2 still read.
  layra::Bytes b = original;
  const std::uint64_t entries = std::uint64_t{b[idx.address + 6]} | (std::uint64_t{b[idx.address + 7]} << 8);
  const std::uint64_t key_bytes = 8 + 8 * (idx.rank + 1);
  int damaged = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t key = idx.address + 24 + i * (key_bytes + 8);
    if (get_u64(b, key + 8) != 1) continue;
    const std::uint64_t chunk = get_u64(b, key + key_bytes);
    for (std::uint64_t k = 0; k < 16; ++k) b[chunk + k] ^= 0xA5;
    ++damaged;
  }
  ASSERT_GT(damaged, 0);
  EXPECT_EQ(read_error(b, "T", 0), "(read)");
  EXPECT_EQ(read_error(b, "T", 2), "(read)");
  EXPECT_NE(read_error(b, "T", 1), "(read)");
}

TEST(Hdf5BackendChunks, LargeSlabsOfManyChunksReadWhole) {
  // 32 chunks per time and a slab of 8 MB of doubles: the result is faulted
  // in by the pool and sized beside the decodes when the pool has more than
  // one thread.
  auto r = h5::h5_open(kData + "/hdf5_large_slab.nc");
  ASSERT_TRUE(r) << r.error().text;
  constexpr std::size_t kNz = 10, kCells = 320 * 320;
  auto expected = [&](std::uint64_t t) {
    std::vector<double> v(kNz * kCells);
    for (std::size_t k = 0; k < kNz; ++k) {
      for (std::size_t c = 0; c < kCells; ++c) v[k * kCells + c] = static_cast<double>(t * 1000 + k * 10 + c % 7);
    }
    return v;
  };
  std::vector<std::thread> threads;
  std::vector<int> same(4, 0);
  for (std::size_t i = 0; i < same.size(); ++i) {
    threads.emplace_back([&, i] {
      const std::uint64_t t = i % 2;
      auto v = h5::h5_read_var(**r, "T", t);
      same[i] = v && *v == expected(t);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(same, std::vector<int>(same.size(), 1));
}

TEST(Hdf5BackendChunks, LargeSlabsOfChunksCutByTheEdgeReadWhole) {
  // 75 chunks per time, those of the last level, row and column cut by the
  // variable's edge, and a slab of 5 MB of doubles sized beside the decodes
  // when the pool has more than one thread; reads of both times at once
  // give every value.
  auto r = h5::h5_open(kData + "/hdf5_edge_slab.nc");
  ASSERT_TRUE(r) << r.error().text;
  constexpr std::size_t kNz = 7, kNy = 300, kNx = 301;
  auto expected = [&](std::uint64_t t) {
    std::vector<double> v(kNz * kNy * kNx);
    for (std::size_t k = 0; k < kNz; ++k) {
      for (std::size_t c = 0; c < kNy * kNx; ++c) v[k * kNy * kNx + c] = static_cast<double>(t * 1000 + k * 10 + c % 7);
    }
    return v;
  };
  const std::vector<double> want[] = {expected(0), expected(1)};
  std::vector<std::thread> threads;
  std::vector<int> same(6, 0);
  for (std::size_t i = 0; i < same.size(); ++i) {
    threads.emplace_back([&, i] {
      const std::uint64_t t = i % 2;
      for (int round = 0; round < 3; ++round) {
        auto v = h5::h5_read_var(**r, "T", t);
        same[i] += v && *v == want[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(same, std::vector<int>(same.size(), 3));
}

TEST(Hdf5BackendChunks, TheResultIsWrittenOnlyWhereItIsSized) {
  // Threads write every element of a result of several huge pages once the
  // sizing has passed it, waiting for it (or running it) when it has not.
  // An element written before the sizing reached it would be zero-filled
  // afterwards.
  struct Case {
    const char* name;
    bool aside;       // sized beside the writers rather than at once
    bool sizer;       // one writer runs the sizing before it writes
    bool own_thread;  // the sizing runs on a thread of its own
  };
  const Case cases[] = {{"at once", false, false, false},
                        {"by the first writer that waits", true, false, false},
                        {"by one writer first", true, true, false},
                        {"on a thread of its own", true, false, true}};
  constexpr std::size_t kThreads = 6;
  constexpr std::size_t kN = (std::size_t{12} << 20) / sizeof(double) + 12345;
  for (const auto& c : cases) {
    std::vector<double> v;
    h5::reserve_buffer(v, kN, false);
    double* const data = v.data();
    {
      h5::SizingFront<double> sizing(v, kN, c.aside);
      if (c.own_thread) sizing.take_sizing_aside();
      std::vector<std::thread> threads;
      for (std::size_t k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
          if (c.sizer && k == 0) sizing.take_sizing();
          if (k % 2) sizing.populate_ahead();
          for (std::size_t i = k; i < kN; i += kThreads) {
            sizing.ready_for(i + 1);
            data[i] = static_cast<double>(k + 1);
          }
        });
      }
      for (auto& th : threads) th.join();
      sizing.finish();
    }
    ASSERT_EQ(v.size(), kN) << c.name;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kN; ++i) wrong += v[i] != static_cast<double>(i % kThreads + 1);
    EXPECT_EQ(wrong, 0U) << c.name;
  }
}

TEST(Hdf5BackendChunks, AFailedChunkOfALargeSlabIsTheFirstInIndexOrder) {
  // Chunks of time 0 taken as stored (every filter masked off) fail with
  // their decoded size. Several threads read the slab at once while its
  // result is sized beside the decodes: each sees the failure of the first
  // damaged chunk in index order, and time 1 still reads whole.
  const layra::Bytes original = fixture_bytes("hdf5_large_slab.nc");
  const ChunkIndexAt idx = chunk_index_of(original, "T");
  ASSERT_EQ(original[idx.address + 5], 0) << "a single-level index";
  const std::uint64_t entries =
      std::uint64_t{original[idx.address + 6]} | (std::uint64_t{original[idx.address + 7]} << 8);
  const std::uint64_t key_bytes = 8 + 8 * (idx.rank + 1);
  // Keys and chunk addresses of time 0, in index order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> time0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t key = idx.address + 24 + i * (key_bytes + 8);
    if (get_u64(original, key + 8) == 0) time0.emplace_back(key, get_u64(original, key + key_bytes));
  }
  ASSERT_EQ(time0.size(), 32U);
  struct Case {
    std::vector<std::size_t> masked;  // positions among the chunks of time 0
    std::size_t reported;
  };
  const Case cases[] = {{{0}, 0}, {{31}, 31}, {{5, 17}, 5}, {{30, 2, 16}, 2}};
  for (const auto& c : cases) {
    layra::Bytes b = original;
    for (std::size_t at : c.masked) put_u64(b, time0[at].first, get_u64(b, time0[at].first) | (0xFFFFFFFFULL << 32));
    const std::uint64_t stored = get_u64(b, time0[c.reported].first) & 0xFFFFFFFFU;
    const std::string expected = "decoded chunk at " + hex_text(time0[c.reported].second) + " holds " +
                                 std::to_string(stored) + " bytes, expected " + std::to_string(5 * 80 * 80 * 4);
    auto r = h5::h5_open_storage(layra::make_memory_storage(std::move(b)));
    ASSERT_TRUE(r);
    std::vector<std::string> got(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] {
        auto v = h5::h5_read_var(**r, "T", i % 2);
        got[i] = v ? (v->size() == 1024000 && (*v)[0] == 1000.0 ? "time 1" : "wrong values") : v.error().text;
      });
    }
    for (auto& th : threads) th.join();
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 2 ? "time 1" : expected) << i;
  }
}

namespace {

// The bytes shuffled as HDF5's shuffle filter stores them: byte k of every
// element of `size` bytes, for each k in turn.
layra::Bytes shuffled(const layra::Bytes& in, std::size_t size) {
  const std::size_t n = in.size() / size;
  layra::Bytes out(in.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < size; ++k) out[k * n + i] = in[i * size + k];
  }
  return out;
}

layra::Bytes deflated(const layra::Bytes& in) {
  auto z = codec::zlib_deflate(std::as_bytes(std::span(in)), 6);
  EXPECT_TRUE(z.has_value());
  layra::Bytes out(z->size());
  std::memcpy(out.data(), z->data(), z->size());
  return out;
}

}  // namespace

// A chunk's filters are undone in reverse pipeline order, those its filter
// mask skips excepted; a damaged stream and a decoded size other than the
// chunk's are refused.
TEST(Hdf5BackendChunks, FiltersAreUndoneInReverseOrderExceptTheMaskedOnes) {
  layra::Bytes data(240);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 251);
  h5::H5DatasetInfo info;
  info.dtype.kind = h5::DtypeKind::Float32;
  info.filters = {layra::FilterDescription{2, std::nullopt, {4}}, layra::FilterDescription{1, std::nullopt, {6}}};
  h5::H5ChunkRecord rec;
  rec.child = 0x1234;
  const layra::Bytes garbage(40, 0x5A);
  const struct {
    const char* what;
    layra::Bytes stored;
    std::uint32_t mask;
    bool filtered;
    std::uint64_t expected;
    std::string result;  // "" for the data itself
  } cases[] = {
      {"shuffle then deflate", deflated(shuffled(data, 4)), 0, true, data.size(), ""},
      {"deflate skipped", shuffled(data, 4), 0b10, true, data.size(), ""},
      {"both skipped", data, 0b11, true, data.size(), ""},
      {"no filters", data, 0, false, data.size(), ""},
      {"damaged stream", garbage, 0, true, data.size(), "corrupt deflate stream"},
      {"short chunk", deflated(shuffled(data, 4)), 0, true, data.size() + 16,
       "decoded chunk at 0x1234 holds 240 bytes, expected 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h5::H5DatasetInfo with = info;
    if (!c.filtered) with.filters.clear();
    rec.key.filter_mask = c.mask;
    layra::ChunkDecodeScratch scratch;
    auto decoded = h5::h5_apply_filters(c.stored, with, rec, c.expected, scratch, false);
    if (!c.result.empty()) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind, WrfErrorKind::NetCdf);
      EXPECT_EQ(decoded.error().text, c.result);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->shuffled, 0u);
    EXPECT_EQ(layra::Bytes(decoded->bytes.begin(), decoded->bytes.end()), data);
  }
}

namespace {

constexpr const char* kManyChunksVariable = "MORVENT_TEST_MANY_CHUNKS";

}  // namespace

// A read whose chunk listing runs out of memory, while the pool's other
// workers wait for that listing, ends with the failure: the workers are let
// go, none waits for good. A small variable is read first, so that the
// pool's workers have started before the child is held to what it maps.
TEST(Hdf5BackendChunks, AListingOutOfMemoryLetsTheWaitingWorkersGo) {
  if (!test_support::in_threadless_child() || std::getenv(kManyChunksVariable) == nullptr)
    GTEST_SKIP() << "runs in a child held to its address space";
  auto r = h5::h5_open(std::getenv(kManyChunksVariable));
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(h5::h5_read_var(**r, "S", 0));
  ASSERT_TRUE(test_support::child_limit_holds());
  bool out_of_memory = false;
  try {
    const auto v = h5::h5_read_var(**r, "T", 0);
    EXPECT_FALSE(v) << "the read of 40,000 chunks fitted in the room left";
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  EXPECT_TRUE(out_of_memory);
}

TEST(Hdf5BackendChunks, AListingOutOfMemoryLetsTheWaitingWorkersGoInAChild) {
  test_support::TempDir dir("morvent-many-chunks");
  const auto path = dir / "many.nc";
  const auto made = test_support::run_command(
      "/usr/bin/python3 -c \"import netCDF4, numpy as np\n"
      "ds = netCDF4.Dataset('" +
      path.string() +
      "', 'w', format='NETCDF4')\n"
      "for n, s in [('Time', None), ('south_north', 400), ('west_east', 400), ('small', 4)]: ds.createDimension(n, s)\n"
      "t = ds.createVariable('T', 'f4', ('Time', 'south_north', 'west_east'), chunksizes=(1, 2, 2))\n"
      "s = ds.createVariable('S', 'f4', ('Time', 'small', 'small'), chunksizes=(1, 2, 2))\n"
      "t[0] = np.ones((400, 400), 'f4'); s[0] = np.ones((4, 4), 'f4')\n"
      "ds.close()\"");
  if (made.status != 0) GTEST_SKIP() << "netCDF4-python is not at hand: " << made.out;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(path, std::filesystem::perms::all);
  ::setenv(kManyChunksVariable, path.c_str(), 1);
  // Every thread allocates from the one heap, whose growth the limit holds.
  ::setenv("MALLOC_ARENA_MAX", "1", 1);
  EXPECT_TRUE(test_support::limited_run_passed("Hdf5BackendChunks.AListingOutOfMemoryLetsTheWaitingWorkersGo",
                                               test_support::ChildLimit{0, std::size_t{3} << 20}));
  ::unsetenv("MALLOC_ARENA_MAX");
  ::unsetenv(kManyChunksVariable);
}

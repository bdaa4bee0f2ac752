// What the Zarr reader holds for a small store whose metadata declares a
// fine chunk grid or large shard indexes: reading a box holds the box and a
// bounded working set, never a list of every chunk or shard it touches, and
// a shard index larger than the shard is refused before it is allocated.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "fuzz_store.hpp"
#include "test_support/held_bytes.hpp"
#include "zarr/array.hpp"
#include "zarr/store.hpp"

namespace fs = std::filesystem;
namespace ts = test_support;

namespace {

// A box of 1 MiB: what a read holds beyond it must not grow with the number
// of chunks or shards, so the bound is far below the readers' 64 MiB.
constexpr std::uint64_t kBound = 16 * ts::kMiB;

std::string v3(std::uint64_t length, std::uint64_t chunk, const std::string& codecs) {
  return R"({"zarr_format":3,"node_type":"array","shape":[)" + std::to_string(length) +
         R"(],"data_type":"uint8","chunk_grid":{"name":"regular","configuration":{"chunk_shape":[)" +
         std::to_string(chunk) +
         R"(]}},"chunk_key_encoding":{"name":"default","configuration":{"separator":"/"}},"fill_value":7,"codecs":)" +
         codecs + "}";
}

std::string sharded(std::uint64_t inner) {
  return R"([{"name":"sharding_indexed","configuration":{"chunk_shape":[)" + std::to_string(inner) +
         R"(],"codecs":[{"name":"bytes"}],"index_codecs":[{"name":"bytes","configuration":{"endian":"little"}}]}}])";
}

}  // namespace

TEST(ZarrBound, FineGridsAndLargeShardIndexesStayBounded) {
  const fs::path dir = fs::temp_directory_path() / ("zarr-bound-" + std::to_string(::getpid()));
  constexpr std::uint64_t kLength = std::uint64_t{1} << 20;
  const struct {
    const char* what;
    std::string metadata;
    std::string shard;  // the bytes of chunk c/0, when present
    std::string outcome;
  } cases[] = {
      // A million absent one-byte chunks: a megabyte of fill values.
      {"fine chunk grid", v3(kLength, 1, R"([{"name":"bytes"}])"), "", "read"},
      // A million absent one-byte shards.
      {"fine shard grid", v3(kLength, 1, sharded(1)), "", "read"},
      // A shard of 64 bytes whose index would take 16 MiB x 16.
      {"index larger than its shard", v3(kLength * 16, kLength * 16, sharded(1)), std::string(64, '\0'),
       "the last 268435456 bytes of"},
  };
  for (const auto& c : cases) {
    // The grids are read from memory (a million absent files would cost
    // seconds of failed opens), the shard from a folder.
    zarr::StorePtr store;
    if (c.shard.empty()) {
      std::map<std::string, zarr::Bytes, std::less<>> values;
      values.emplace("a/zarr.json", zarr_fuzz::to_bytes(c.metadata));
      store = std::make_shared<zarr_fuzz::MemoryStore>(std::move(values), std::nullopt);
    } else {
      fs::remove_all(dir);
      fs::create_directories(dir / "a" / "c");
      std::ofstream(dir / "a" / "zarr.json") << c.metadata;
      std::ofstream(dir / "a" / "c" / "0", std::ios::binary) << c.shard;
      store = zarr::local_store(dir);
    }
    std::string outcome;
    const auto held = ts::measure_held(kBound, [&] {
      auto a = zarr::open_array(store, "/a");
      ASSERT_TRUE(a) << c.what << ": " << a.error().message();
      const zarr::Range whole{0, std::min(a->meta.shape[0], kLength)};
      auto box = zarr::read_box(*a, std::span(&whole, 1), zarr::ElementType::UInt8);
      if (!box) {
        outcome = box.error().message();
      } else {
        outcome = box->size() == kLength && (*box)[kLength - 1] == std::byte{7} ? "read" : "wrong values";
      }
    });
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.what << ": " << outcome;
    EXPECT_EQ(held.refused, 0u) << c.what << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << c.what;
    RecordProperty(std::string("peak_bytes_") + c.what, std::to_string(held.peak));
  }
  fs::remove_all(dir);
}

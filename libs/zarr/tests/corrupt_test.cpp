// Damaged stores: every chunk of every codec flipped or cut gives an error
// or (for bytes that only change values) different values, never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "zarr/array.hpp"
#include "zarr_test_util.hpp"

namespace fs = std::filesystem;

namespace {

// A private copy of a test store, so that damage never reaches the shared one. The destructor
// removes it even when an ASSERT leaves the test early. The folder name holds the process id and
// the store's name: copies of two stores can live side by side, but a second copy of the same
// store would wipe the first.
struct TempCopy {
  fs::path dir;
  explicit TempCopy(const std::string& store) {
    dir = fs::temp_directory_path() / ("zarr-corrupt-" + std::to_string(::getpid()) + "-" + store);
    fs::remove_all(dir);
    fs::copy(zarr_test::store_dir(store), dir, fs::copy_options::recursive);
  }
  ~TempCopy() { fs::remove_all(dir); }
};

// A file that cannot be opened reads as an empty vector, not as an error.
std::vector<char> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Truncates first, so shorter content leaves no tail of the old bytes behind.
void spit(const fs::path& p, const std::vector<char>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Opens the store and the array afresh on each call, so a chunk changed on disk between two calls
// is read again. Errors from opening and from reading come back through the same result.
std::expected<zarr::Bytes, zarr::ZarrError> read_all(const fs::path& store, const std::string& node) {
  auto a = zarr::open_array(zarr::local_store(store), node);
  if (!a) return std::unexpected(a.error());
  std::vector<zarr::Range> r;
  for (auto e : a->meta.shape) r.push_back({0, e});
  return zarr::read_box(*a, r, a->meta.data_type.type);
}

}  // namespace

TEST(ZarrCorrupt, FlippedAndTruncatedChunksNeverCrash) {
  const std::vector<std::pair<std::string, std::string>> arrays = {{"v2.zarr", "codec_blosc_lz4_shuffle"},
                                                                   {"v2.zarr", "codec_blosc_zstd"},
                                                                   {"v2.zarr", "codec_zstd"},
                                                                   {"v2.zarr", "codec_zlib"},
                                                                   {"v2.zarr", "codec_gzip"},
                                                                   {"v2.zarr", "codec_lz4"},
                                                                   {"v2.zarr", "codec_bz2"},
                                                                   {"v2.zarr", "codec_none"},
                                                                   {"v3.zarr", "zstd_crc"},
                                                                   {"v3.zarr", "gzip_be"},
                                                                   {"v3.zarr", "sharded_end"},
                                                                   {"v3.zarr", "sharded_start"},
                                                                   {"v3.zarr", "transpose_blosc"}};
  for (const auto& [store, name] : arrays) {
    SCOPED_TRACE(store + "/" + name);
    TempCopy copy(store);
    const auto good = read_all(copy.dir, "/" + name);
    ASSERT_TRUE(good) << good.error().message();
    fs::path chunk;
    // Takes the first file that is not metadata (.zarray, .zattrs, zarr.json). The iteration order
    // is unspecified, so any chunk may be picked, and the checks below look only at the start of
    // the message.
    for (const auto& e : fs::recursive_directory_iterator(copy.dir / name)) {
      const auto fname = e.path().filename().string();
      if (e.is_regular_file() && fname[0] != '.' && fname != "zarr.json") {
        chunk = e.path();
        break;
      }
    }
    ASSERT_FALSE(chunk.empty());
    const auto original = slurp(chunk);
    int errors = 0;
    // Spreads about two dozen flips over the chunk: 240 bytes give a step of 10 and 24 flips.
    // Below 23 bytes the division gives 0, and the max keeps the loop moving.
    for (std::size_t i = 0; i < original.size(); i += std::max<std::size_t>(1, original.size() / 23)) {
      auto bad = original;
      // The mask is not zero, so the byte always changes, and each round starts from the good
      // bytes, so only one is damaged at a time.
      bad[i] = static_cast<char>(bad[i] ^ 0x41);
      spit(chunk, bad);
      auto r = read_all(copy.dir, "/" + name);
      if (!r) {
        ++errors;
        // The metadata is untouched, so opening still works and the error must be of the Read
        // kind.
        EXPECT_EQ(r.error().kind, zarr::ZarrErrorKind::Read);
        EXPECT_TRUE(r.error().message().starts_with("chunk ")) << r.error().message();
      }
    }
    // Unlike a flip, a cut must always fail, even without a compressor, because the decoded length
    // no longer fits. For 240 bytes the cuts keep 0, 1, 120 and 239.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, original.size() / 2, original.size() - 1}) {
      spit(chunk, std::vector<char>(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)));
      auto r = read_all(copy.dir, "/" + name);
      EXPECT_FALSE(r) << "cut at " << cut;
    }
    // Uncompressed bytes carry nothing to check, so a flip there only changes a value; each other
    // codec must notice at least one.
    if (name != "codec_none") {
      EXPECT_GT(errors, 0);
    }
  }
}

TEST(ZarrCorrupt, ChunkDecodeFailuresNameTheChunk) {
  TempCopy copy("v2.zarr");
  // These four bytes do not start a zstd frame, so decoding fails at the header.
  spit(copy.dir / "codec_zstd" / "0.0.0", {'n', 'o', 'p', 'e'});
  auto r = read_all(copy.dir, "/codec_zstd");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "chunk codec_zstd/0.0.0: zstd decoding failed: Unknown frame descriptor");
  spit(copy.dir / "codec_none" / "0.0.0", {'x'});
  r = read_all(copy.dir, "/codec_none");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "chunk codec_none/0.0.0: the chunk holds 1 bytes, expected 240");
  TempCopy v3("v3.zarr");
  auto crc = v3.dir / "zstd_crc" / "c" / "0" / "0" / "0";
  auto b = slurp(crc);
  // One bit is enough. The checksum error is expected rather than one from zstd, so the checksum
  // has to be verified before decompression.
  b.back() = static_cast<char>(b.back() ^ 1);
  spit(crc, b);
  r = read_all(v3.dir, "/zstd_crc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "chunk zstd_crc/c/0/0/0: crc32c checksum mismatch");
}

// A FIFO or a folder in place of a chunk or a shard is refused at once, by
// whole and by ranged reads alike: nothing waits for a writer.
TEST(ZarrCorrupt, ValuesThatAreNoRegularFilesAreRefused) {
  TempCopy v3("v3.zarr");
  const auto shard = v3.dir / "sharded_end" / "c" / "0" / "0" / "0";
  // mkfifo fails on a path that exists, so the shard has to go first.
  fs::remove(shard);
  // Without O_NONBLOCK in open_value, opening this FIFO would wait for a writer and the test would
  // hang instead of failing. Mode 0600 lets the test open it, so the refusal is about the file's
  // kind and not its permissions.
  ASSERT_EQ(::mkfifo(shard.c_str(), 0600), 0);
  auto r = read_all(v3.dir, "/sharded_end");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "chunk sharded_end/c/0/0/0: " + shard.string() + " is not a regular file");
  TempCopy v2("v2.zarr");
  // An unsharded chunk is read whole, through get and read_bounded instead of open_value, and must
  // give the same text.
  const auto chunk = v2.dir / "codec_zstd" / "0.0.0";
  fs::remove(chunk);
  ASSERT_EQ(::mkfifo(chunk.c_str(), 0600), 0);
  r = read_all(v2.dir, "/codec_zstd");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "chunk codec_zstd/0.0.0: " + chunk.string() + " is not a regular file");
}

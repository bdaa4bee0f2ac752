// Reads every dataset of the h5py-written fixtures, whole and by
// hyperslabs, and compares with the values h5py read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <stdexcept>

#include "base/fs.hpp"
#include "fixtures.hpp"
#include "slices.hpp"
#include "test_support/files.hpp"
#include "test_support/threadless_child.hpp"

using namespace layra;
using layra_test::Expected;
using layra_test::expected_slice;
using layra_test::selections_for;

namespace {

// The values a banded read hands over, in order, and the band sizes.
struct Banded {
  std::vector<double> values;
  std::vector<std::size_t> sizes;
};

template <class T>
Result<bool> read_banded(const Hdf5Dataset& d, Banded& out, std::size_t threads, std::size_t stop_after = 0,
                         std::uint64_t min_band_bytes = kMinBandBytes) {
  return read_typed_dataset_bands<T>(
      d,
      [&](std::span<double> band) {
        out.values.insert(out.values.end(), band.begin(), band.end());
        out.sizes.push_back(band.size());
        return stop_after == 0 || out.sizes.size() < stop_after;
      },
      threads, min_band_bytes);
}

// A banded read widens the values h5py read, bit for bit, on one thread and
// on several, with bands of single chunk rows and in groups of a few.
template <class T>
void check_bands(const Hdf5Dataset& d, const Expected& x) {
  std::vector<T> stored(x.bytes.size() / sizeof(T));
  if (!x.bytes.empty()) std::memcpy(stored.data(), x.bytes.data(), x.bytes.size());
  const std::vector<double> want(stored.begin(), stored.end());
  for (auto [threads, min_band_bytes] :
       {std::pair<std::size_t, std::uint64_t>{1, 0}, {3, 0}, {1, 200}, {3, 200}, {3, kMinBandBytes}}) {
    Banded got;
    auto r = read_banded<T>(d, got, threads, 0, min_band_bytes);
    ASSERT_TRUE(r.has_value()) << x.path << ": " << r.error().message();
    EXPECT_TRUE(*r);
    ASSERT_EQ(got.values.size(), want.size()) << x.path;
    EXPECT_EQ(0, std::memcmp(got.values.data(), want.data(), want.size() * sizeof(double))) << x.path;
  }
}

template <class T>
void check_dataset(const Hdf5Dataset& d, const Expected& x) {
  check_bands<T>(d, x);
  auto whole = read_typed_dataset<T>(d);
  ASSERT_TRUE(whole.has_value()) << x.path << ": " << whole.error().message();
  std::vector<std::uint64_t> shape(whole->shape.begin(), whole->shape.end());
  ASSERT_EQ(shape, x.shape) << x.path;
  ASSERT_EQ(whole->data.size() * sizeof(T), x.bytes.size()) << x.path;
  if (!x.bytes.empty()) {
    EXPECT_EQ(0, std::memcmp(whole->data.data(), x.bytes.data(), x.bytes.size())) << x.path;
  }
  // A second whole read takes the cached path where there is one.
  auto again = read_typed_dataset<T>(d);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->data, whole->data) << x.path;
  std::vector<T> full(x.bytes.size() / sizeof(T));
  if (!x.bytes.empty()) std::memcpy(full.data(), x.bytes.data(), x.bytes.size());
  if (x.shape.empty()) {
    auto s = read_typed_slice<T>(d, {});
    ASSERT_TRUE(s.has_value()) << x.path << ": " << s.error().message();
    EXPECT_EQ(s->data, full);
    return;
  }
  for (const auto& sel : selections_for(x.shape)) {
    std::vector<std::uint64_t> eshape;
    const auto want = expected_slice(full, x.shape, sel, eshape);
    auto got = read_typed_slice<T>(d, sel);
    ASSERT_TRUE(got.has_value()) << x.path << ": " << got.error().message();
    std::vector<std::uint64_t> gshape(got->shape.begin(), got->shape.end());
    EXPECT_EQ(gshape, eshape) << x.path;
    EXPECT_EQ(got->data, want) << x.path;
  }
}

void check_expected(const std::string& fixture) {
  auto file = layra_test::open_fixture(fixture);
  ASSERT_TRUE(file);
  const auto all = layra_test::expected_values(fixture);
  ASSERT_FALSE(all.empty());
  for (const auto& x : all) {
    SCOPED_TRACE(x.path);
    auto d = resolve_dataset_path(file, x.path);
    ASSERT_TRUE(d.has_value()) << x.path << ": " << d.error().message();
    const std::string t = x.dtype.substr(1);
    if (t == "i1")
      check_dataset<std::int8_t>(*d, x);
    else if (t == "u1")
      check_dataset<std::uint8_t>(*d, x);
    else if (t == "i2")
      check_dataset<std::int16_t>(*d, x);
    else if (t == "u2")
      check_dataset<std::uint16_t>(*d, x);
    else if (t == "i4")
      check_dataset<std::int32_t>(*d, x);
    else if (t == "u4")
      check_dataset<std::uint32_t>(*d, x);
    else if (t == "i8")
      check_dataset<std::int64_t>(*d, x);
    else if (t == "u8")
      check_dataset<std::uint64_t>(*d, x);
    else if (t == "f4")
      check_dataset<float>(*d, x);
    else if (t == "f8")
      check_dataset<double>(*d, x);
    else
      ADD_FAILURE() << "unknown dtype " << x.dtype;
  }
}

TEST(Hdf5Differential, LatestFormatMatchesH5py) { check_expected("latest.h5"); }
TEST(Hdf5Differential, EarliestFormatMatchesH5py) { check_expected("earliest.h5"); }
TEST(Hdf5Differential, UserBlockMatchesH5py) { check_expected("userblock.h5"); }
TEST(Hdf5Differential, FourByteOffsetsMatchH5py) { check_expected("offsets4.h5"); }

// 64 chunks of 128 x 128 in a 1024 x 1024 grid: eight bands of 128 rows,
// decoded on the pool, each handed over once and in order; where no thread
// can start, all on the calling thread.
TEST(Hdf5Bands, LargeGridStreamsInChunkRowsOnThePool) {
  if (test_support::in_threadless_child() && !test_support::child_limit_holds())
    GTEST_SKIP() << "the process limit does not bind this user";
  auto file = layra_test::open_fixture("large_chunked.h5");
  ASSERT_TRUE(file);
  auto d = resolve_dataset_path(file, "grid");
  ASSERT_TRUE(d.has_value());
  auto whole = read_typed_dataset<float>(*d);
  ASSERT_TRUE(whole.has_value());
  const std::vector<double> want(whole->data.begin(), whole->data.end());
  for (std::size_t threads : {0, 1, 4}) {
    Banded got;
    auto r = read_banded<float>(*d, got, threads);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(got.sizes, std::vector<std::size_t>(8, 128 * 1024));
    EXPECT_EQ(got.values, want);
  }
  // Bands smaller than asked for go to the sink in consecutive groups.
  Banded grouped;
  auto g = read_banded<float>(*d, grouped, 4, 0, 3 * kMinBandBytes);
  ASSERT_TRUE(g.has_value()) << g.error().message();
  EXPECT_EQ(grouped.sizes, (std::vector<std::size_t>{3 * 128 * 1024, 3 * 128 * 1024, 2 * 128 * 1024}));
  EXPECT_EQ(grouped.values, want);
  // A sink that stops ends the read without error.
  Banded first;
  auto r = read_banded<float>(*d, first, 4, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_EQ(first.sizes, std::vector<std::size_t>{128 * 1024});
  EXPECT_TRUE(std::equal(first.values.begin(), first.values.end(), want.begin()));
  // A sink that throws releases the workers: the exception reaches the
  // caller instead of the read hanging.
  std::size_t seen = 0;
  auto throwing = [&](std::span<double>) -> bool {
    if (++seen == 2) throw std::runtime_error("sink failed");
    return true;
  };
  EXPECT_THROW((void)read_typed_dataset_bands<float>(*d, throwing, 4), std::runtime_error);
  EXPECT_EQ(seen, 2u);
}

TEST(Hdf5Bands, LargeGridStreamsWhereNoThreadStartsInAChild) {
  EXPECT_TRUE(test_support::threadless_run_passed("Hdf5Bands.LargeGridStreamsInChunkRowsOnThePool"));
}

// A selection whose bytes do not fit the platform's size type is refused
// under the name its layout's read gives that size, before anything is read.
// Storage never written (an undefined address) reads as the fill value, so
// its refusal is the fill's.
TEST(Hdf5Slices, ResultBytesBeyondTheSizeTypeAreNamedByLayout) {
  auto file = layra_test::open_fixture("latest.h5");
  ASSERT_TRUE(file);
  constexpr const char* kFill = "invalid data: fill result size in bytes exceeds platform usize capacity";
  const struct {
    const char* path;
    bool undefine_address;
    std::uint64_t rows;
    const char* text;
  } cases[] = {
      {"typed/f8le_contiguous", false, std::uint64_t{1} << 60,
       "invalid data: contiguous slice result size in bytes exceeds platform usize capacity"},
      {"typed/f8le_chunked", false, std::uint64_t{1} << 60,
       "invalid data: slice result size in bytes exceeds platform usize capacity"},
      {"typed/f8le_contiguous", true, std::uint64_t{1} << 60, kFill},
      {"typed/f8le_chunked", true, std::uint64_t{1} << 60, kFill},
      // A chunked dataset never written (4-byte elements): its index
      // address is undefined in the file.
      {"index/unwritten", false, std::uint64_t{1} << 62, kFill},
  };
  for (const auto& c : cases) {
    auto d = resolve_dataset_path(file, c.path);
    ASSERT_TRUE(d.has_value()) << c.path;
    // 2^61 elements of 8 bytes (2^63 of 4), over the dataset's own storage.
    Hdf5Dataset huge = *d;
    huge.shape = {c.rows, 2};
    if (c.undefine_address) {
      std::visit(
          [](auto& layout) {
            if constexpr (requires { layout.address; }) layout.address = ~std::uint64_t{0};
          },
          huge.layout);
    }
    if (const auto* ch = std::get_if<ChunkedLayout>(&huge.layout); ch && !c.undefine_address) {
      EXPECT_EQ(is_undefined_address(ch->address, file->size_of_offsets()), c.text == kFill) << c.path;
    }
    auto r = read_typed_slice<double>(huge, SliceInfo{SliceInfoElem::All(), SliceInfoElem::All()});
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), c.text) << c.path << (c.undefine_address ? " (never written)" : "");
  }
}

TEST(Hdf5Differential, FileMappedAndImageBackendsAgree) {
  const auto path = layra_test::fixture_path("userblock.h5");
  for (int backend : {0, 1, 2, 3}) {
    OpenOptions o;
    o.memory_map = backend == 1;
    auto image = base::fs::FileImage::read(path, 1 << 20);
    ASSERT_TRUE(image.has_value());
    auto f = backend == 3   ? open_hdf5_bytes(layra_test::fixture_bytes("userblock.h5"), o)
             : backend == 2 ? open_hdf5_storage(make_image_storage(std::move(*image)), o)
                            : open_hdf5_file(path, o);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    EXPECT_EQ((*f)->superblock.signature_offset, 512U);
    auto d = resolve_dataset_path(*f, "/chunked");
    ASSERT_TRUE(d.has_value());
    auto v = read_typed_dataset<std::int32_t>(*d);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->data[39], 39);
    auto root = root_group(*f);
    ASSERT_TRUE(root.has_value());
    auto note = group_attribute(*root, "note");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(attribute_read_string(*note).value(), "after a user block");
  }
}

// A whole file held in memory opens like the file; bytes that hold no
// superblock are the reader's refusal, never an I/O error.
TEST(Hdf5Open, FromOwnedBytes) {
  auto f = open_hdf5_bytes(layra_test::fixture_bytes("latest.h5"));
  ASSERT_TRUE(f.has_value()) << f.error().message();
  auto from_file = open_hdf5_file(layra_test::fixture_path("latest.h5"));
  ASSERT_TRUE(from_file.has_value());
  EXPECT_EQ((*f)->superblock.end_of_file_address, (*from_file)->superblock.end_of_file_address);
  EXPECT_EQ((*f)->superblock.root_object_header_address, (*from_file)->superblock.root_object_header_address);
  for (const Bytes& bytes : {Bytes{}, Bytes(64, 0x20)}) {
    auto refused = open_hdf5_bytes(bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().kind, Hdf5ErrorKind::Io);
  }
}

// Opening by path: the open's own I/O error for a missing file, the reader's
// refusal (not an I/O error) for a file that is not HDF5.
TEST(Hdf5Open, ByPathRefusals) {
  const auto dir = std::filesystem::temp_directory_path();
  auto missing = open_hdf5_file(dir / "tessor-no-such-file.h5");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Hdf5ErrorKind::Io);
  const auto classic = dir / ("tessor-classic-" + std::to_string(::getpid()) + ".nc");
  {
    std::ofstream out(classic, std::ios::binary);
    const char bytes[] = "CDF\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";
    out.write(bytes, sizeof bytes - 1);
  }
  auto refused = open_hdf5_file(classic);
  std::filesystem::remove(classic);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().kind, Hdf5ErrorKind::Io);
  auto ok = open_hdf5_file(layra_test::fixture_path("userblock.h5"));
  EXPECT_TRUE(ok.has_value());
}

// A file that cannot be opened or read is an I/O error whose text is the
// system's alone: the path is the caller's to name.
TEST(Hdf5Open, IoErrorsGiveTheSystemsTextAlone) {
  test_support::TempDir dir("tessor-h5-io");
  for (const auto& c : test_support::unopenable_paths(dir.path(), "x.h5")) {
    SCOPED_TRACE(c.what);
    auto r = open_hdf5_file(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Hdf5ErrorKind::Io);
    const std::string text = fmt_hdf5_error(r.error());
    EXPECT_TRUE(text.starts_with("I/O error: ")) << text;
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(c.code) + ")")) << text;
    EXPECT_EQ(text, "I/O error: " + base::fs::os_error_text(c.code));
  }
}

}  // namespace

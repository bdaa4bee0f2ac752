// What the NetCDF readers hold for a small file declaring more data than it
// holds: classic files whose variables or records lie beyond the file, char
// variables of many rows without characters, and NetCDF-4 files whose
// datasets' storage is short (the HDF5 reader's inputs in
// libs/hdf5/tests/data/amplification). Each is refused, by the access
// layer and by the classic reads, before its data is allocated.
#include <gtest/gtest.h>

#include <string>

#include "classic_builder.hpp"
#include "test_support/files.hpp"
#include "test_support/held_bytes.hpp"
#include "varlume/classic.hpp"
#include "varlume/file.hpp"
#include "velloq/velloq.hpp"

namespace ts = test_support;
using namespace classic_builder;

namespace {

constexpr std::uint64_t kBound = 64 * ts::kMiB;
constexpr std::uint32_t kChar = 2, kDouble = 6;

template <class R>
std::string outcome(const R& r) {
  return r ? std::string("read") : r.error().message();
}

// Every read of variable `name`, through the access layer and, for classic
// files, the classic reads.
std::vector<std::string> read_all(const std::filesystem::path& path, const std::string& name) {
  std::vector<std::string> out;
  auto f = velloq::File::open(path);
  if (!f) return {"open: " + f.error().message()};
  out.push_back(outcome(f->read_array_f64(name)));
  out.push_back(outcome(f->read_strings(name)));
  auto c = varlume::open_netcdf_by_magic(path);
  if (c && c->classic() != nullptr) {
    out.push_back(outcome(varlume::classic_read_variable_f64(*c, name)));
    out.push_back(outcome(varlume::classic_read_strings(*c, name)));
  }
  return out;
}

}  // namespace

TEST(NetcdfBound, FilesDeclaringMoreThanTheyHoldAreRefusedBeforeAllocation) {
  auto pad = [](File f) { return f.pad_to(256); };
  const struct {
    const char* what;
    File file;
    const char* name;
  } classic_cases[] = {
      // 2^24 doubles (128 MiB) whose data would start at byte 200 of 256.
      {"variable beyond the file", pad(cdf1(0, {{"x", 1u << 24}}, {{"v", {0}, kDouble, 1u << 27, 200}})), "v"},
      // 2^31 - 1 records of 8 bytes.
      {"records beyond the file", pad(cdf1(0x7FFFFFFF, {{"t", 0}}, {{"v", {0}, kDouble, 8, 200}})), "v"},
      // 2^27 rows of no characters: 4 GiB of empty texts.
      {"many rows without characters", pad(cdf1(0, {{"x", 1u << 27}, {"y", 0}}, {{"c", {0, 1}, kChar, 0, 200}})), "c"},
      // 2^32 - 1 rows of no characters: 128 GiB of empty texts.
      {"rows without characters", pad(cdf1(0, {{"x", 0xFFFFFFFF}, {"y", 0}}, {{"c", {0, 1}, kChar, 0, 200}})), "c"},
  };
  for (const auto& c : classic_cases) {
    Temp t(c.file);
    std::vector<std::string> outcomes;
    const auto held = ts::measure_held(kBound, [&] { outcomes = read_all(t.path, c.name); });
    for (const auto& o : outcomes) EXPECT_NE(o, "read") << c.what;
    EXPECT_EQ(held.refused, 0u) << c.what << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << c.what;
  }
  for (const char* file : {"contiguous_beyond_file.h5", "chunk_short.h5", "chunk_beyond_file.h5"}) {
    const auto path = ts::source_path(std::string("libs/hdf5/tests/data/amplification/") + file);
    std::vector<std::string> outcomes;
    const auto held = ts::measure_held(kBound, [&] { outcomes = read_all(path, "x"); });
    ASSERT_FALSE(outcomes.empty());
    for (const auto& o : outcomes) EXPECT_NE(o, "read") << file;
    EXPECT_EQ(held.refused, 0u) << file << ": asked for " << held.largest_refused << " bytes";
    EXPECT_LT(held.peak, kBound) << file;
  }
}

TEST(NetcdfBound, RowsWithoutCharactersUpToTheLimitAreRead) {
  // 2^21 rows of no characters are 64 MiB of empty texts; one more is refused.
  Temp ok(cdf1(0, {{"x", 1u << 21}, {"y", 0}}, {{"c", {0, 1}, kChar, 0, 200}}).pad_to(256));
  Temp over(cdf1(0, {{"x", (1u << 21) + 1}, {"y", 0}}, {{"c", {0, 1}, kChar, 0, 200}}).pad_to(256));
  auto read = [](const Temp& t) {
    auto f = varlume::open_netcdf_by_magic(t.path);
    EXPECT_TRUE(f);
    auto r = varlume::classic_read_strings(*f, "c");
    return r ? std::to_string(r->size()) + " rows" : r.error().message();
  };
  EXPECT_EQ(read(ok), "2097152 rows");
  EXPECT_EQ(read(over),
            "invalid data: char variable 'c' has 2097153 rows of no characters; supported maximum is 2097152");
}

TEST(NetcdfBound, NetCdf4ReadsCountTheirWideningAgainstTheReadLimit) {
  // 8192 x 8192 one-byte values, mostly never written: read as f64 they
  // are 64 MiB stored, 64 MiB decoded and 512 MiB widened, and within a
  // read limit of 64 MiB they are refused before anything is allocated; a
  // slab within it is read and widened.
  const auto path = ts::source_path("libs/hdf5/tests/data/amplification/unallocated_8192x8192.h5");
  varlume::NcOpenOptions options;
  options.max_read_bytes = kBound;
  std::string whole, slab;
  const auto held = ts::measure_held(kBound, [&] {
    auto f = velloq::File::open_with_options(path, options);
    ASSERT_TRUE(f) << f.error().message();
    whole = outcome(f->read_array_f64("x"));
    varlume::NcSliceInfo sel;
    sel.selections.push_back(varlume::NcSliceInfoElem::range(250, 260));
    sel.selections.push_back(varlume::NcSliceInfoElem::range(0, 2));
    auto r = f->read_array_f64_slice("x", sel);
    slab = r ? std::to_string(r->values().size()) + " values" : r.error().message();
  });
  EXPECT_NE(whole.find("f64 values of 671088640 bytes passes the 67108864-byte read limit"), std::string::npos)
      << "[" << whole << "]";
  EXPECT_EQ(slab, "20 values");
  EXPECT_EQ(held.refused, 0u) << "asked for " << held.largest_refused << " bytes";
  EXPECT_LT(held.peak, kBound);
}

// The NetCDF-4 backend against netCDF4-python's reading of the same files,
// across storage variants, and its refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../src/hdf5_backend/reader.hpp"
#include "base/result.hpp"
#include "morvent/file.hpp"
#include "../support/test_data.hpp"
#include "test_support/files.hpp"
#include "test_support/regex.hpp"

using namespace morvent;

namespace {

// One label per time record, in record order: times() is compared with the whole vector, and
// element 1 is also compared byte by byte with record 1 of the Times dataset.
const std::vector<std::string> kLabels = {"2024-05-01_00:00:00", "2024-05-01_01:00:00", "2024-05-01_02:00:00"};
// The variables read from the storage variants. The concurrency test also numbers its results by
// position in this list, three times to a name. XTIME has rank 1, so it takes the branch that
// returns the whole variable for any time index.
const std::vector<std::string> kSubset = {"T", "U", "PH", "QVAPOR", "T2", "XTIME"};

// One variable of the reference table. The values lie flat with the first dimension varying
// slowest, so for rank 2 and above the records of one time are adjacent. slab() depends on that
// order.
struct Expected {
  std::vector<std::uint64_t> shape;
  std::vector<double> values;
};

// Every variable of wrf_nc4.nc as netCDF4-python reads it.
const std::map<std::string, Expected>& reference() {
  // A function-local static is filled once, on first use, and its initialisation is thread-safe.
  // If the reference file cannot be opened the buffer is empty and so is the table, and a lookup
  // with at() then throws.
  static const std::map<std::string, Expected> table = [] {
    std::ifstream in(kData + "/hdf5_expected.bin", std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
    std::map<std::string, Expected> out;
    std::size_t p = 0;
    // Reads a number in the machine's own byte order and moves p past it. The copy through memcpy
    // is needed because names of any length precede the numbers, so these are not aligned in the
    // buffer.
    auto u32 = [&] {
      std::uint32_t v;
      std::memcpy(&v, b.data() + p, 4);
      p += 4;
      return v;
    };
    // Entries follow each other without padding: name length (4 bytes), name, rank (4 bytes), one
    // 8-byte extent per dimension, then the values as 8-byte doubles. For T with shape [3, 4, 5,
    // 6] that is 4 + 1 + 4 + 32 + 360 * 8 = 2921 bytes, after which p stands on the next name
    // length.
    while (p < b.size()) {
      const std::uint32_t n = u32();
      std::string name(b.data() + p, n);
      p += n;
      Expected e;
      const std::uint32_t rank = u32();
      // Starting from 1 gives a rank-0 entry exactly one value, and the loop over the extents then
      // does nothing.
      std::uint64_t count = 1;
      for (std::uint32_t i = 0; i < rank; ++i) {
        std::uint64_t d;
        std::memcpy(&d, b.data() + p, 8);
        p += 8;
        e.shape.push_back(d);
        count *= d;
      }
      e.values.resize(count);
      std::memcpy(e.values.data(), b.data() + p, count * 8);
      p += count * 8;
      out.emplace(std::move(name), std::move(e));
    }
    return out;
  }();
  return table;
}

// Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 differ, while two NaNs
// of the same pattern are equal. A plain comparison would accept the first pair and fail on the
// second.
std::vector<std::uint64_t> bits(const std::vector<double>& v) {
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

// Cuts the values of time t out of a whole variable. T has 360 values over 3 times, so n is 120
// and t = 1 gives elements 120 to 239. The variable needs at least one dimension, a non-zero first
// extent and t below that extent.
std::vector<double> slab(const Expected& e, std::uint64_t t) {
  const std::size_t n = e.values.size() / e.shape[0];
  return {e.values.begin() + static_cast<std::ptrdiff_t>(t * n),
          e.values.begin() + static_cast<std::ptrdiff_t>((t + 1) * n)};
}

// A handle over the built-in reader, whatever the file holds.
WrfResult<std::unique_ptr<WrfFile>> open_built_in(const std::string& path) {
  // A failure to build the backend is returned to the caller at once. On success the backend is
  // handed to the file directly, which bypasses the choice WrfFile::open makes, so a file that
  // would go to the access layer is still read by the built-in reader.
  TESSOR_ASSIGN_OR_RETURN(auto backend, open_built_in_hdf5_backend(path));
  return WrfFile::open_with_backend(path, std::move(backend));
}

// A NetCDF-4 file through the built-in reader, a classic one as WrfFile
// opens it.
std::unique_ptr<WrfFile> open(const std::string& name) {
  const std::string path = kData + "/" + name;
  std::ifstream in(path, std::ios::binary);
  // Zeroed so that a missing or very short file leaves bytes that do not spell CDF. Such a file
  // then goes to the built-in reader, and the failure is reported below with its name and message.
  char head[3] = {};
  in.read(head, 3);
  auto f = std::memcmp(head, "CDF", 3) == 0 ? WrfFile::open(path) : open_built_in(path);
  // An EXPECT, since ASSERT macros return without a value and cannot be used in a function that
  // returns one. The test goes on with a null pointer, which is why callers assert the handle
  // before they dereference it.
  EXPECT_TRUE(f) << name << ": " << (f ? "" : f.error().message());
  return f ? std::move(*f) : nullptr;
}

// Every record of every named variable, times and the grid, bit for bit.
void expect_matches_reference(const WrfFile& w, const std::vector<std::string>& names, const std::string& label) {
  // The backend kind is checked first: the comparisons below say something about the built-in
  // reader only if it is the one answering. The sizes are fixed because the files passed here
  // share one grid of 3 times, 4 levels, 5 rows and 6 columns. An ASSERT that fails in this helper
  // ends the helper, not the test that called it.
  EXPECT_EQ(w.backend.kind, WrfBackendKind::Hdf5);
  EXPECT_EQ(w.nt, 3u);
  EXPECT_EQ(w.nz, 4u);
  EXPECT_EQ(w.ny, 5u);
  EXPECT_EQ(w.nx, 6u);
  EXPECT_EQ(w.dx, 3000.0);
  EXPECT_EQ(w.dy, 3000.0);
  for (const auto& name : names) {
    const Expected& e = reference().at(name);
    auto shape = reader_var_shape(w, name);
    ASSERT_TRUE(shape) << label << " " << name;
    EXPECT_EQ(*shape, e.shape) << label << " " << name;
    if (e.shape.size() == 1) {
      // Index 9 lies beyond the variable's end and must still succeed: a rank-1 variable is not
      // cut by time, so the index is not checked against its length. With higher rank the index is
      // checked, and T at time 3 is refused in RefusalsCarryTheirTexts.
      for (std::uint64_t t : {0, 2, 9}) {
        auto v = read_var(w, name, t);
        ASSERT_TRUE(v) << label << " " << name << ": " << v.error().message();
        EXPECT_EQ(bits(*v), bits(e.values)) << label << " " << name << " is returned whole";
      }
      continue;
    }
    for (std::uint64_t t = 0; t < e.shape[0]; ++t) {
      auto v = read_var(w, name, t);
      ASSERT_TRUE(v) << label << " " << name << ": " << v.error().message();
      EXPECT_EQ(bits(*v), bits(slab(e, t))) << label << " " << name << " at time " << t;
    }
  }
  auto labels = times(w);
  ASSERT_TRUE(labels) << label << ": " << labels.error().message();
  EXPECT_EQ(*labels, kLabels) << label;
}

std::vector<std::string> all_names() {
  std::vector<std::string> out;
  for (const auto& [name, e] : reference()) out.push_back(name);
  return out;
}

// Two empty fixtures, because a value list is bound to a fixture: WholeFiles runs through every
// variable of the reference table, Variants through kSubset only. The parameter is a file name
// under kData.
class WholeFiles : public ::testing::TestWithParam<const char*> {};
class Variants : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(WholeFiles, EveryVariableRecordAndLabelMatchesTheReferenceLibrary) {
  auto f = open(GetParam());
  ASSERT_TRUE(f);
  expect_matches_reference(*f, all_names(), GetParam());
  // A staggered dimension has one point more than its unstaggered one: 6 becomes 7, 5 becomes 6
  // and 4 becomes 5.
  EXPECT_EQ(f->nx_stag, 7u);
  EXPECT_EQ(f->ny_stag, 6u);
  EXPECT_EQ(f->nz_stag, 5u);
}

// Puts the same questions to both handles and compares the answers with each other, so it covers
// units and attribute conversions, which the reference table does not hold. open() sends the
// classic file through WrfFile::open and the other through the built-in reader.
TEST(Hdf5Backend, AnswersAsTheClassicFileOfTheSameData) {
  auto nc4 = open("wrf_nc4.nc");
  auto cdf = open("wrf_cdf1.nc");
  ASSERT_TRUE(nc4 && cdf);
  for (const auto& name : all_names()) {
    EXPECT_EQ(*reader_var_shape(*nc4, name), *reader_var_shape(*cdf, name)) << name;
    for (std::uint64_t t = 0; t < 3; ++t) {
      EXPECT_EQ(bits(*read_var(*nc4, name, t)), bits(*read_var(*cdf, name, t))) << name << " at time " << t;
    }
    EXPECT_EQ(nc4->backend.ops->var_units(name), cdf->backend.ops->var_units(name)) << name;
  }
  EXPECT_EQ(*times(*nc4), *times(*cdf));
  // Each attribute is asked for in all three forms, since the conversion has to agree as well as
  // the stored value.
  for (const char* name : {"DX", "DY", "MAP_PROJ"}) {
    EXPECT_EQ(*global_attr_f64(*nc4, name), *global_attr_f64(*cdf, name)) << name;
    EXPECT_EQ(*global_attr_i32(*nc4, name), *global_attr_i32(*cdf, name)) << name;
    EXPECT_EQ(*global_attr_str(*nc4, name), *global_attr_str(*cdf, name)) << name;
  }
  EXPECT_EQ(*global_attr_str(*nc4, "TITLE"), *global_attr_str(*cdf, "TITLE"));
  EXPECT_EQ(nc4->nx_stag, cdf->nx_stag);
  EXPECT_EQ(nc4->ny_stag, cdf->ny_stag);
  EXPECT_EQ(nc4->nz_stag, cdf->nz_stag);
}

INSTANTIATE_TEST_SUITE_P(Hdf5Backend, WholeFiles, ::testing::Values("wrf_nc4.nc", "wrf_nc4_f32.nc"));

TEST_P(Variants, EveryVariableRecordAndLabelMatchesTheReferenceLibrary) {
  auto f = open(GetParam());
  ASSERT_TRUE(f);
  expect_matches_reference(*f, kSubset, GetParam());
}

// Contiguous; deflate 1; deflate 9 with shuffle; edge chunks in every
// dimension (also across times); Fletcher-32 alone; big-endian storage;
// dense root attributes; a superblock-0 file with a symbol-table root; a
// superblock-3 file with version-2 headers throughout.
INSTANTIATE_TEST_SUITE_P(Hdf5Backend, Variants,
                         ::testing::Values("hdf5_contig.nc", "hdf5_zlib1.nc", "hdf5_zlib9_shuffle.nc", "hdf5_edge.nc",
                                           "hdf5_fletcher.nc", "hdf5_bigendian.nc", "hdf5_dense_attrs.nc",
                                           "hdf5_oldstyle.h5", "hdf5_latest.nc"));

TEST(Hdf5Backend, GlobalAttributesInTheirStoredForms) {
  auto f = open("wrf_nc4.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = *f;
  EXPECT_EQ(*global_attr_f64(w, "DX"), 3000.0);
  EXPECT_EQ(*global_attr_i32(w, "DX"), 3000);
  EXPECT_EQ(*global_attr_str(w, "DX"), "3000");
  EXPECT_EQ(*global_attr_i32(w, "MAP_PROJ"), 1);
  EXPECT_EQ(*global_attr_f64(w, "MAP_PROJ"), 1.0);
  EXPECT_EQ(*global_attr_str(w, "MAP_PROJ"), "1");
  EXPECT_EQ(*global_attr_str(w, "TITLE"), " OUTPUT FROM WRF V4.5 MODEL");
  struct Case {
    const char* name;
    // Selects which of the three getters the loop below calls, as each has its own return type and
    // they cannot share one table entry.
    int form;  // 0 f64, 1 i32, 2 text
    WrfErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"TITLE", 0, WrfErrorKind::AttrType, "'TITLE' is not numeric"},
      {"TITLE", 1, WrfErrorKind::AttrType, "'TITLE' is not numeric"},
      {"NOPE", 2, WrfErrorKind::AttrNotFound, "NOPE"},
  };
  for (const auto& c : cases) {
    WrfError e{};
    if (c.form == 0) e = global_attr_f64(w, c.name).error();
    if (c.form == 1) e = global_attr_i32(w, c.name).error();
    if (c.form == 2) e = global_attr_str(w, c.name).error();
    EXPECT_EQ(e.kind, c.kind) << c.name;
    // Compares the bare text. message() puts a prefix for the kind of error in front of it, such
    // as "NetCDF error: ", and RefusalsCarryTheirTexts checks that full form.
    EXPECT_EQ(e.text, c.text) << c.name;
  }

  auto dense = open("hdf5_dense_attrs.nc");
  ASSERT_TRUE(dense);
  EXPECT_EQ(*global_attr_f64(*dense, "EXTRA_05"), 5.25);
  EXPECT_EQ(*global_attr_i32(*dense, "EXTRA_19"), 19);
  // Having a numeric value does not guarantee a text form. DX reads as "3000" above, yet this
  // attribute gives 5.25 as a number and a type error as text.
  auto as_text = global_attr_str(*dense, "EXTRA_05");
  ASSERT_FALSE(as_text);
  EXPECT_EQ(as_text.error().kind, WrfErrorKind::AttrType);
  EXPECT_EQ(as_text.error().text, "'EXTRA_05' cannot be read as string");
  EXPECT_EQ(*global_attr_str(*dense, "TITLE"), " OUTPUT FROM WRF V4.5 MODEL");

  auto old = open("hdf5_oldstyle.h5");
  ASSERT_TRUE(old);
  EXPECT_EQ(*global_attr_str(*old, "TITLE"), " OUTPUT FROM WRF V4.5 MODEL");
  EXPECT_EQ(global_attr_str(*old, "VLEN").error().kind, WrfErrorKind::AttrNotFound)
      << "variable-length strings are not kept";
}

// Integer attributes of every width give their value (netCDF4 reads them
// so); only a value beyond 32 bits is refused as a 32-bit integer.
TEST(Hdf5Backend, IntegerAttributesOfEveryWidth) {
  auto f = open("hdf5_integer_attrs.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = *f;
  EXPECT_EQ(*global_attr_i32(w, "GRID_ID"), 3);
  EXPECT_EQ(*global_attr_f64(w, "GRID_ID"), 3.0);
  EXPECT_EQ(*global_attr_str(w, "GRID_ID"), "3");
  EXPECT_EQ(*global_attr_i32(w, "PARENT_ID"), -2);
  EXPECT_EQ(*global_attr_i32(w, "U8_ID"), 5);
  // The sign of the stored type matters here: the same 16 bits taken as a signed number would give
  // -1.
  EXPECT_EQ(*global_attr_i32(w, "U2_ID"), 65535);
  EXPECT_EQ(*global_attr_i32(w, "SHORTS"), 5) << "the first element of an array";
  // The value is 2 to the power 40. A double holds it exactly, so the floating-point getter
  // succeeds where the 32-bit one has to refuse.
  EXPECT_EQ(*global_attr_f64(w, "I8_FAR"), 1099511627776.0);
  auto far = global_attr_i32(w, "I8_FAR");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind, WrfErrorKind::AttrType);
  EXPECT_EQ(far.error().text, "'I8_FAR' does not fit a 32-bit integer");
}

TEST(Hdf5Backend, AttributeKindsAndTheirConversions) {
  auto f = open("hdf5_types.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = *f;
  EXPECT_EQ(*global_attr_f64(w, "ARR"), 1.5) << "the first element of an array";
  // The two bytes 65 and 66 become the characters A and B instead of a number.
  EXPECT_EQ(*global_attr_str(w, "BYTES"), "AB") << "1-byte integers read as text";
  EXPECT_EQ(*global_attr_i32(w, "U4_SMALL"), 7);
  EXPECT_EQ(global_attr_i32(w, "U4_LARGE").error().kind, WrfErrorKind::AttrNotFound)
      << "an unsigned value beyond the signed range is not relabelled";
  EXPECT_EQ(*global_attr_str(w, "NEG"), "-7");
  // The nearest 32-bit float to this number is 100000002004087734272. The text therefore carries
  // the shortest digits that identify the float, filled up with zeros, and not its exact value.
  EXPECT_EQ(*global_attr_str(w, "F32_BIG"), "100000000000000000000");
  EXPECT_EQ(*global_attr_str(w, "F32_TENTH"), "0.1");
  // As a number the float is widened unchanged, to about 0.10000000149, so the expected value has
  // to start from 0.1f. Comparing with 0.1 would fail, although the text form above reads "0.1".
  EXPECT_EQ(*global_attr_f64(w, "F32_TENTH"), static_cast<double>(0.1f));
  // Floating-point values are brought into the 32-bit range instead of being refused: too large
  // gives the maximum, too small the minimum and NaN gives 0. Integer attributes follow another
  // rule, as I8_FAR shows with its type error. The minimum is written as a subtraction because
  // 2147483648 does not fit an int.
  EXPECT_EQ(*global_attr_i32(w, "F64_BIG"), 2147483647);
  EXPECT_EQ(*global_attr_i32(w, "F64_NEG"), -2147483647 - 1);
  EXPECT_EQ(*global_attr_i32(w, "F64_NAN"), 0);
  EXPECT_EQ(global_attr_str(w, "F64_BIG").error().text, "'F64_BIG' cannot be read as string");
  // Time index 5 is accepted because a scalar has no time dimension to check it against.
  auto scalar = read_var(w, "SCALAR", 5);
  ASSERT_TRUE(scalar);
  EXPECT_EQ(*scalar, std::vector<double>{2.5}) << "a scalar gives its one value";
  // A fixed-length string dataset gives one value per byte.
  auto label = read_var(w, "Times", 1);
  ASSERT_TRUE(label);
  // The expected values are the character codes of the 19-character label, so the leading '2' is
  // compared as 50.0.
  EXPECT_EQ(*label, std::vector<double>(kLabels[1].begin(), kLabels[1].end()));

  auto be = open("hdf5_direct.h5");
  ASSERT_TRUE(be);
  EXPECT_EQ(*global_attr_f64(*be, "BE_F64"), 2.5) << "big-endian attributes keep their value";
  EXPECT_EQ(*global_attr_i32(*be, "BE_I32"), -70000);
}

TEST(Hdf5Backend, RootMembersShapesAndUnits) {
  auto f = open("wrf_nc4.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = *f;
  EXPECT_TRUE(has_var(w, "T"));
  EXPECT_TRUE(has_var(w, "Times"));
  EXPECT_TRUE(has_var(w, "bottom_top")) << "dimension scales are members too";
  EXPECT_FALSE(has_var(w, "t"));
  // A scale without stored values is a successful read of nothing, not an error, so callers have
  // to expect an empty vector.
  auto scale = read_var(w, "bottom_top", 0);
  ASSERT_TRUE(scale);
  EXPECT_TRUE(scale->empty()) << "a dimension without values has no storage";
  // The leading time dimension is dropped from T2, but rank-1 XTIME keeps its only extent. That
  // matches read_var, which returns such a variable whole.
  EXPECT_EQ(*var_shape_no_time(w, "T2"), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(*var_shape_no_time(w, "XTIME"), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(w.backend.ops->var_units("T2"), "K");
  // An existing variable without units and a name that is not in the file give the same empty
  // string. has_var tells the two apart.
  EXPECT_EQ(w.backend.ops->var_units("T"), "");
  EXPECT_EQ(w.backend.ops->var_units("NOPE"), "");
}

namespace {

// Computes the 30 values that a typed dataset should hold at time t, so the expectation does not
// come from any reader. A name outside the five gives an empty vector, which matches no record.
std::vector<double> typed_plane(const std::string& name, std::uint64_t t) {
  std::vector<double> out;
  for (int b = 0; b < 30; ++b) {
    if (name == "I1") out.push_back(static_cast<double>(static_cast<std::int8_t>(t == 0 ? b - 15 : t == 1 ? -b : b)));
    // At time 0 the values run from 170 to 199, all above 127. Read as signed bytes, 170 would
    // come out as -86, so a lost sign flag shows at once. U4 does the same for four bytes with
    // values from 4000000000 up.
    if (name == "U1") out.push_back(static_cast<double>(static_cast<std::uint8_t>(t == 0 ? b + 170 : b)));
    if (name == "I4") out.push_back(t == 0 ? b - 5.0 : t == 1 ? -b * 100000.0 : b);
    if (name == "U4") out.push_back(t == 0 ? b + 4000000000.0 : b);
    // The minus applies to the integer b, so b = 0 gives +0.0 and not -0.0, a difference the bit
    // comparison would notice. At time 2 adding b changes nothing, since neighbouring doubles near
    // 1e300 lie much further apart than 29.
    if (name == "F8") out.push_back(t == 0 ? b * 0.1 : t == 1 ? -b / 3.0 : b + 1e300);
  }
  return out;
}

}  // namespace

TEST(Hdf5Backend, IntegerSignsByteOrderAndWidthsAreHonoured) {
  // Both files are held to the same computed values, so a byte-order mistake in either one shows
  // as a mismatch.
  for (const char* file : {"hdf5_types.nc", "hdf5_types_be.nc"}) {
    auto f = open(file);
    ASSERT_TRUE(f);
    for (const char* name : {"I1", "U1", "I4", "U4", "F8"}) {
      for (std::uint64_t t = 0; t < 3; ++t) {
        auto v = read_var(*f, name, t);
        ASSERT_TRUE(v) << file << " " << name << ": " << v.error().message();
        EXPECT_EQ(bits(*v), bits(typed_plane(name, t))) << file << " " << name << " at time " << t;
      }
    }
    auto t = read_var(*f, "T", 1);
    ASSERT_TRUE(t);
    EXPECT_EQ(bits(*t), bits(slab(reference().at("T"), 1))) << file;
  }
  auto f = open("hdf5_types.nc");
  ASSERT_TRUE(f);
  // A chunk that was never written reads as zeros (fill values are not applied).
  EXPECT_EQ(*read_var(*f, "SPARSE", 0), std::vector<double>(30, 1.5));
  // The written records on either side show that an absent chunk turns only its own time into
  // zeros.
  EXPECT_EQ(*read_var(*f, "SPARSE", 1), std::vector<double>(30, 0.0));
  EXPECT_EQ(*read_var(*f, "SPARSE", 2), std::vector<double>(30, 2.5));
}

TEST(Hdf5Backend, HandMadeChunksFilterMaskSizeAndChecksums) {
  auto f = open("hdf5_direct.h5");
  ASSERT_TRUE(f);
  const Expected& e = reference().at("T");
  auto t0 = read_var(*f, "T", 0);
  ASSERT_TRUE(t0) << t0.error().message();
  EXPECT_EQ(bits(*t0), bits(slab(e, 0)));
  auto t1 = read_var(*f, "T", 1);
  ASSERT_TRUE(t1) << t1.error().message();
  EXPECT_EQ(bits(*t1), bits(slab(e, 1))) << "a chunk whose deflate bit is masked is stored raw";
  EXPECT_EQ(*read_var(*f, "SUM", 0), (std::vector<double>{0, 1, 2})) << "the Fletcher-32 trailer is stripped";
  // Record 0 of this dataset is refused for a corrupt deflate stream in RefusalsCarryTheirTexts.
  // Record 1 still reads, so a read must depend only on the chunks of the time asked for.
  EXPECT_EQ(*read_var(*f, "BAD", 1), std::vector<double>(3, 0.0));

  // Deflate applied before shuffle: undone in the reverse order.
  auto order = open("hdf5_order.h5");
  ASSERT_TRUE(order);
  for (std::uint64_t t = 0; t < 3; ++t) {
    auto v = read_var(*order, "T", t);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(bits(*v), bits(slab(e, t)));
  }
}

TEST(Hdf5Backend, RefusalsCarryTheirTexts) {
  struct Case {
    const char* file;
    const char* var;  // nullptr: the open itself
    std::uint64_t t;
    WrfErrorKind kind;
    const char* pattern;  // the whole text form, as a regular expression
  };
  // One time of T is 4 * 5 * 6 = 120 values of 4 bytes, hence the 480 bytes in the texts. In
  // hdf5_short.h5 time 2 would need bytes 960 to 1439 of a 1000-byte store, and XTIME needs 3 * 4
  // = 12 bytes but has 8. File addresses are matched as any hexadecimal number, and brackets and
  // plus signs are escaped because the texts are patterns.
  const Case cases[] = {
      {"hdf5_offsets4.h5", nullptr, 0, WrfErrorKind::NetCdf, "NetCDF error: Unsupported offset_size=4 length_size=4"},
      {"hdf5_userblock.h5", nullptr, 0, WrfErrorKind::NetCdf,
       "NetCDF error: unsupported WRF file format for pure-C\\+\\+ reader"},
      {"hdf5_no_t.h5", nullptr, 0, WrfErrorKind::VarNotFound,
       "variable not found in WRF file: Cannot determine grid dimensions: variable 'T' not found"},
      {"hdf5_v1_links.h5", nullptr, 0, WrfErrorKind::NetCdf,
       "NetCDF error: No symbol table message found in root group object header"},
      {"hdf5_bzip2.nc", "T", 0, WrfErrorKind::NetCdf, "NetCDF error: Unsupported filter id 307"},
      {"hdf5_v4_layouts.h5", "T", 0, WrfErrorKind::NetCdf,
       "NetCDF error: Expected TREE at 0x[0-9a-f]+, got \\[69, 65, 72, 68\\]"},
      {"hdf5_v4_layouts.h5", "FIXED", 1, WrfErrorKind::NetCdf,
       "NetCDF error: Expected TREE at 0x[0-9a-f]+, got \\[70, 65, 72, 68\\]"},
      {"hdf5_v4_layouts.h5", "SINGLE", 2, WrfErrorKind::NetCdf,
       "NetCDF error: Expected TREE at 0x[0-9a-f]+, got \\[[0-9]+, [0-9]+, [0-9]+, [0-9]+\\]"},
      {"hdf5_types.nc", "I2", 0, WrfErrorKind::NetCdf, "NetCDF error: Unsupported integer size 2"},
      {"hdf5_types.nc", "I8", 0, WrfErrorKind::NetCdf, "NetCDF error: Unsupported integer size 8"},
      {"hdf5_types.nc", "STR", 0, WrfErrorKind::NetCdf, "NetCDF error: Unsupported datatype class 9"},
      {"wrf_nc4.nc", "T", 3, WrfErrorKind::NetCdf,
       "NetCDF error: time_index 3 out of range for shape \\[3, 4, 5, 6\\]"},
      {"wrf_nc4.nc", "NOPE", 0, WrfErrorKind::VarNotFound, "variable not found in WRF file: NOPE"},
      {"hdf5_direct.h5", "T", 2, WrfErrorKind::NetCdf,
       "NetCDF error: decoded chunk at 0x[0-9a-f]+ holds 240 bytes, expected 480"},
      {"hdf5_direct.h5", "BAD", 0, WrfErrorKind::NetCdf, "NetCDF error: corrupt deflate stream"},
      {"hdf5_short.h5", "T", 2, WrfErrorKind::NetCdf,
       "NetCDF error: contiguous data of 1000 bytes does not hold time index 2 of 480 bytes"},
      {"hdf5_short.h5", "XTIME", 0, WrfErrorKind::NetCdf,
       "NetCDF error: contiguous data of 8 bytes is shorter than the dataset's 12 bytes"},
      {"hdf5_direct.h5", "SUM", 1, WrfErrorKind::NetCdf,
       "NetCDF error: Fletcher-32 checksum mismatch in chunk at 0x[0-9a-f]+"},
  };
  for (const auto& c : cases) {
    // Reads are refused by the built-in reader itself (a handle opened by
    // WrfFile::open reads such files through the access layer).
    auto f = c.var ? open_built_in(kData + "/" + c.file) : WrfFile::open(kData + "/" + c.file);
    WrfError e{};
    // error() is read only after the assertion has shown that the result holds one. An entry
    // without a variable expects the open to fail; an entry with one needs the open to succeed, so
    // that the error can only come from the read.
    if (!c.var) {
      ASSERT_FALSE(f) << c.file;
      e = f.error();
    } else {
      ASSERT_TRUE(f) << c.file << ": " << f.error().message();
      auto v = read_var(**f, c.var, c.t);
      ASSERT_FALSE(v) << c.file << " " << c.var;
      e = v.error();
    }
    EXPECT_EQ(e.kind, c.kind) << c.file;
    EXPECT_TRUE(test_support::regex_match(e.message(), c.pattern)) << c.file << ": " << e.message();
  }

  // Times a short contiguous store still holds are read.
  auto short_t = open("hdf5_short.h5");
  ASSERT_TRUE(short_t);
  // Time 1 ends at byte 960, inside the 1000 bytes that are stored, so it is served although time
  // 2 is refused.
  EXPECT_EQ(bits(*read_var(*short_t, "T", 1)), bits(slab(reference().at("T"), 1)));

  // The reader itself looks for the signature at offset 0 only.
  auto r = h5::h5_open(kData + "/hdf5_userblock.h5");
  ASSERT_FALSE(r);
  // WrfFile::open reports the same file in other words, as an unsupported format, because there
  // the refusal comes from the choice of a reader.
  EXPECT_EQ(r.error().text, "Not an HDF5 file");

  // A refused variable does not stop the others of the file.
  auto f = open("hdf5_bzip2.nc");
  ASSERT_TRUE(f);
  auto u = read_var(*f, "U", 2);
  ASSERT_TRUE(u);
  EXPECT_EQ(bits(*u), bits(slab(reference().at("U"), 2)));
  // Superblock 0 with a version-2 root header: read as a new-style root.
  auto v0 = open("hdf5_v0_links.h5");
  ASSERT_TRUE(v0);
  EXPECT_EQ(v0->nt, 1u);
  EXPECT_EQ(*read_var(*v0, "T", 0), std::vector<double>(8, 0.0));
  auto v4 = open("hdf5_v4_layouts.h5");
  ASSERT_TRUE(v4);
  // The shape is available even though reading T from this file through the built-in reader is
  // refused: it does not depend on the chunk index.
  EXPECT_EQ(*reader_var_shape(*v4, "T"), (std::vector<std::uint64_t>{3, 4, 5, 6}));
}

TEST(Hdf5Backend, ConcurrentReadsOnOneHandleGiveTheSingleThreadResults) {
  auto f = open("hdf5_edge.nc");
  ASSERT_TRUE(f);
  const WrfFile& w = *f;
  std::vector<std::vector<std::uint64_t>> want;
  for (const auto& name : kSubset) {
    // Results are stored by name and then by time, so entry k belongs to kSubset[k / 3] at time k
    // % 3, with 18 entries in all. The threads below use the same numbering.
    for (std::uint64_t t = 0; t < 3; ++t) want.push_back(bits(*read_var(w, name, t)));
  }
  auto g = open("hdf5_edge.nc");  // a handle whose dataset cache starts empty
  ASSERT_TRUE(g);
  constexpr int kThreads = 8;
  // Sized before any thread starts. Each thread assigns only to its own element and the outer
  // vector never grows, so the results need no lock.
  std::vector<std::vector<std::vector<std::uint64_t>>> got(kThreads);
  {
    // The threads join when this vector goes out of scope. The block therefore has to close before
    // got is compared, and the variables captured by reference have to be declared outside it.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value because the loop changes it while threads are already running.
      threads.emplace_back([&, i] {
        // Each thread walks the variables from its own starting point.
        const std::size_t n = want.size();
        for (int round = 0; round < 5; ++round) {
          std::vector<std::vector<std::uint64_t>> mine(n);
          for (std::size_t j = 0; j < n; ++j) {
            // With n = 18 the eight threads start at entries 0, 5, 10, 15, 2, 7, 12 and 17, so
            // they begin with different reads. Thread 1 starts at entry 5, which is U at time 2.
            const std::size_t idx = (j + 5 * static_cast<std::size_t>(i)) % n;
            auto v = read_var(*g, kSubset[idx / 3], idx % 3);
            // A failed read leaves an empty entry, which then shows as a difference in the
            // comparison after the threads have joined.
            mine[idx] = v ? bits(*v) : std::vector<std::uint64_t>{};
          }
          got[static_cast<std::size_t>(i)] = std::move(mine);
        }
      });
    }
  }
  for (const auto& mine : got) EXPECT_EQ(mine, want);

  // Threads missing the same dataset both read it and leave one entry.
  auto r = h5::h5_open(kData + "/hdf5_edge.nc");
  ASSERT_TRUE(r);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] { EXPECT_TRUE(h5::h5_read_var(**r, "QVAPOR", 1)); });
    }
  }
  // The threads have joined by now, so the cache can be inspected without a lock. Eight reads of
  // one variable must not leave an entry per thread.
  EXPECT_EQ((*r)->dataset_cache.size(), 1u);
}

// The open decides which path reads a file: a NetCDF-4 file holding a
// dataset the built-in reader does not serve (a chunk index of the newer
// format, a filter or an element type it does not read) is read through the
// NetCDF access layer from the start, with the built-in reader's global
// attributes; a file it serves stays with it.
TEST(Hdf5Backend, OpenChoosesThePathThatReadsTheFile) {
  struct Case {
    const char* file;
    WrfBackendKind kind;
    // Compared exactly with the reason kept in the backend, and empty when the built-in reader
    // keeps the file. Where several datasets are not served, the order of names decides: FIXED
    // comes before SINGLE and T, and I2 before I8 and STR.
    const char* reason;  // the first dataset, by name, that is not served
  };
  const Case cases[] = {
      {"wrf_nc4.nc", WrfBackendKind::Hdf5, ""},
      {"hdf5_latest.nc", WrfBackendKind::Hdf5, ""},
      {"hdf5_v4_layouts.h5", WrfBackendKind::AccessLayer,
       "dataset FIXED indexes its chunks with a fixed array (this reader reads version-1 B-tree chunk indexes only)"},
      {"hdf5_bzip2.nc", WrfBackendKind::AccessLayer, "dataset T uses filter id 307"},
      {"hdf5_types.nc", WrfBackendKind::AccessLayer, "dataset I2: Unsupported integer size 2"},
      // A root dataset without dimension scales leaves the access layer no
      // NetCDF view of the file: the built-in reader keeps it.
      {"hdf5_extra_i2.nc", WrfBackendKind::Hdf5, ""},
      {"hdf5_extra_f4.nc", WrfBackendKind::Hdf5, ""},
  };
  // Calls WrfFile::open directly, because the open() helper of these tests forces the built-in
  // reader on every file that is not classic and would hide the choice.
  for (const auto& c : cases) {
    auto f = WrfFile::open(kData + "/" + c.file);
    ASSERT_TRUE(f) << c.file << ": " << f.error().message();
    EXPECT_EQ((*f)->backend.kind, c.kind) << c.file;
    EXPECT_EQ((*f)->backend.reason, c.reason) << c.file;
  }
  // Every chunk index of the newer format reads the values netCDF4-python
  // reads, one time record at a time.
  auto v4 = WrfFile::open(kData + "/hdf5_v4_layouts.h5");
  ASSERT_TRUE(v4);
  // The three datasets hold the same values under different chunk indexes, so the reference entry
  // of T serves for all of them.
  for (const char* name : {"T", "FIXED", "SINGLE"}) {
    for (std::uint64_t t = 0; t < 3; ++t) {
      auto v = read_var(**v4, name, t);
      ASSERT_TRUE(v) << name << ": " << v.error().message();
      EXPECT_EQ(bits(*v), bits(slab(reference().at("T"), t))) << name << " at time " << t;
    }
  }
  // The wording is the one the built-in reader uses for wrf_nc4.nc, so callers see the same error
  // whichever path reads the file.
  EXPECT_EQ(read_var(**v4, "T", 3).error().message(), "NetCDF error: time_index 3 out of range for shape [3, 4, 5, 6]");
  // Element types the built-in reader refuses; its attribute rules stay.
  auto types = WrfFile::open(kData + "/hdf5_types.nc");
  ASSERT_TRUE(types);
  // The built-in reader refuses I2 and I8 for their integer size. Here they give values, which
  // shows that the reads really go through the other path.
  EXPECT_EQ(*read_var(**types, "I2", 1), std::vector<double>(30, 0.0));
  EXPECT_EQ(*read_var(**types, "I8", 2), std::vector<double>(30, 0.0));
  for (const char* name : {"I1", "U1", "I4", "U4", "F8"}) {
    EXPECT_EQ(bits(*read_var(**types, name, 1)), bits(typed_plane(name, 1))) << name;
  }
  // The same answers as in AttributeKindsAndTheirConversions, where the built-in reader alone
  // serves this file. The access layer must not bring its own attribute conversions.
  EXPECT_EQ(*global_attr_str(**types, "BYTES"), "AB");
  EXPECT_EQ(global_attr_i32(**types, "U4_LARGE").error().kind, WrfErrorKind::AttrNotFound);
  EXPECT_EQ(*times(**types), kLabels);
  // The built-in reader serves all but the dataset it does not read.
  auto extra = WrfFile::open(kData + "/hdf5_extra_i2.nc");
  ASSERT_TRUE(extra) << extra.error().message();
  auto extra_times = times(**extra);
  ASSERT_TRUE(extra_times) << extra_times.error().message();
  EXPECT_EQ(*extra_times, kLabels);
  EXPECT_EQ(bits(*read_var(**extra, "T", 1)), bits(slab(reference().at("T"), 1)));
  // The file stays with the built-in reader, so a dataset it cannot decode is refused when it is
  // read, while the open, the times and T succeed.
  EXPECT_EQ(read_var(**extra, "EXTRA", 0).error().message(), "NetCDF error: Unsupported integer size 2");
}

namespace {

// Files whose dataset BAD has a layout message cut short (the rest of its
// room taken by a NIL message, and a version-2 header's checksum made
// again): written by h5py, then cut here.
constexpr const char* kShortLayouts = R"PY(
import struct, sys
import h5py, numpy as np
sys.path.insert(0, sys.argv[2])
from repair_checksums import lookup3

def write(path, libver):
    with h5py.File(path, 'w', libver=libver) as f:
        f.create_dataset('T', data=np.zeros((1, 2, 2, 2), 'f4'))
        f.create_dataset('BAD', data=np.arange(4, dtype='f4'))
        return h5py.h5o.get_info(f['BAD'].id).addr

def patch(path, addr, keep, kind=8, rank=None):
    b = bytearray(open(path, 'rb').read())
    if b[addr:addr + 4] == b'OHDR':
        flags = b[addr + 5]
        p = addr + 6 + (16 if flags & 0x20 else 0) + (4 if flags & 0x10 else 0)
        width = 1 << (flags & 3)
        size0 = int.from_bytes(b[p:p + width], 'little')
        p += width
        start, end, head = p, p + size0, 6 if flags & 4 else 4
        while p < end:
            found, size = b[p], struct.unpack_from('<H', b, p + 1)[0]
            if found == kind and rank is not None:
                b[p + head + 1] = rank
                break
            if found == kind:
                struct.pack_into('<H', b, p + 1, keep)
                q = p + head + keep
                b[q:q + head] = bytes(head)
                struct.pack_into('<H', b, q + 1, size - keep - head)
                break
            p += head + size
        struct.pack_into('<I', b, end, lookup3(bytes(b[addr:end])))
    else:
        p = addr + 16
        while True:
            found, size = struct.unpack_from('<HH', b, p)
            if found == kind:
                struct.pack_into('<H', b, p + 2, keep)
                q = p + 8 + keep
                b[q:q + 8] = struct.pack('<HHB3x', 0, size - keep - 8, 0)
                break
            p += 8 + size
    open(path, 'wb').write(bytes(b))

out = sys.argv[1]
patch(out + '/layout_empty.h5', write(out + '/layout_empty.h5', 'earliest'), 0)
patch(out + '/layout_v3_short.h5', write(out + '/layout_v3_short.h5', 'earliest'), 16)
patch(out + '/layout_v4_short.h5', write(out + '/layout_v4_short.h5', 'latest'), 10)
patch(out + '/dataspace_short.h5', write(out + '/dataspace_short.h5', 'latest'), 2, kind=1)
patch(out + '/dataspace_rank7.h5', write(out + '/dataspace_rank7.h5', 'latest'), 0, kind=1, rank=7)
patch(out + '/datatype_short.h5', write(out + '/datatype_short.h5', 'latest'), 7, kind=3)
)PY";

}  // namespace

// A layout, dataspace or datatype message too short for its fields is
// refused with the texts of its own kind, at the read of that dataset.
TEST(Hdf5Backend, ShortLayoutMessagesAreNamed) {
  // The script and the files it makes live in this directory, so it has to outlive every open
  // below.
  test_support::TempDir dir("morvent-layouts");
  const auto script = dir / "make.py";
  test_support::write_text(script, kShortLayouts);
  // The script takes the output directory first and then the directory from which it imports the
  // checksum helper. It needs h5py and numpy under this interpreter. Error output is merged into
  // the captured text, so a Python traceback appears in the failure message of the assertion
  // below.
  const auto made = test_support::run_command("/usr/bin/python3 " + script.string() + " " + dir.path().string() + " " +
                                              TESSOR_SOURCE_DIR + "/libs/hdf5/tests/data 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  // The script leaves the damaged message 0, 16, 10, 2 and 7 bytes in the files named empty or
  // short, in this order. A contiguous layout needs 18 with 8-byte addresses: version, class,
  // address and size. A datatype message starts with 8 bytes. In dataspace_rank7.h5 the length
  // stays and the rank byte becomes 7, so the dimensions run past the end of the message.
  const std::pair<const char*, const char*> cases[] = {
      {"layout_empty.h5", "NetCDF error: Layout message too short"},
      {"layout_v3_short.h5", "NetCDF error: Contiguous layout too short"},
      {"layout_v4_short.h5", "NetCDF error: Contiguous layout v4 too short"},
      {"dataspace_short.h5", "NetCDF error: Dataspace message too short"},
      {"dataspace_rank7.h5", "NetCDF error: Dataspace dimensions truncated"},
      {"datatype_short.h5", "NetCDF error: Datatype message too short"},
  };
  for (const auto& [file, text] : cases) {
    auto f = WrfFile::open(dir / file);
    ASSERT_TRUE(f) << file << ": " << f.error().message();
    EXPECT_EQ((*f)->backend.kind, WrfBackendKind::Hdf5) << file;
    // T is left intact in each file because the open takes the grid dimensions from it. Its 1 * 2
    // * 2 * 2 zeros show that the damage to BAD does not reach other datasets.
    EXPECT_EQ(read_var(**f, "T", 0).value(), std::vector<double>(8, 0.0)) << file;
    auto bad = read_var(**f, "BAD", 0);
    ASSERT_FALSE(bad) << file;
    EXPECT_EQ(bad.error().message(), text) << file;
  }
}

/*
 * Runs scan_nonfinite on files on disk and checks which floating-point variables it names, or
 * which error it gives. The input files are made in three ways: complete ones by ClassicWriter,
 * damaged ones by reading such a file back and changing its bytes, and malformed headers field by
 * field with Hdr. The fixture turns each outcome into one string, so reports and errors are
 * compared in the same way. A report lists variable names separated by line breaks, and an empty
 * report means that nothing non-finite was found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "ncsink/header.hpp"
#include "ncsink/scan.hpp"
#include "ncsink/writer.hpp"

namespace ncsink {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::uint64_t>;

// Owns a directory per test and the helpers that move bytes between memory and files in it.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ncsink-scan-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Writes the bytes unchanged, replacing a file of the same name, and returns its path so that it
  // can go straight into result.
  std::string put(const std::string& name, const Bytes& bytes) const {
    const std::string p = path(name);
    // The stream is a temporary that is closed at the end of this statement, so the data is in the
    // file before the path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  static Bytes read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    // Stream buffer iterators deliver raw bytes; formatted reading would skip those that look like
    // white space.
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // The "report:" prefix tells an empty report, which is a success, apart from an error text.
  std::string result(const std::string& p) const {
    auto r = scan_nonfinite(p);
    return r ? "report:" + *r : r.error().message();
  }

  fs::path dir_;
};

// Writes ok(f32 x4), f(f32 x4), i(i32 x4), d(t, 4 doubles) with two records.
std::string write_sample(const std::string& p, NcFormat format, float f_value, double d_value, std::int32_t i_value) {
  // The test on truncation builds the same schema again to find the offsets, so a change here must
  // be made there too.
  ClassicSchema s(format);
  (void)s.define_dimension("t", 0, true);
  (void)s.define_dimension("n", 4, false);
  (void)s.add_global_attribute("title", AttributeValue::text("sample"));
  (void)s.define_variable("ok", ClassicType::Float, Ids{1});
  (void)s.define_variable("f", ClassicType::Float, Ids{1});
  (void)s.define_variable("i", ClassicType::Int, Ids{1});
  (void)s.add_variable_attribute(2, "valid_range", AttributeValue::ints({0, 9}));
  (void)s.define_variable("d", ClassicType::Double, Ids{0, 1});
  auto w = ClassicWriter::create(p, std::move(s)).value();
  const float big = std::numeric_limits<float>::max();
  // The largest finite values and both zeros are the edge cases that must not be reported.
  const float ok[4] = {big, -big, 0.0f, -0.0f};
  // The chosen value sits in the middle, so a check of the first or last element alone would miss
  // it.
  const float f[4] = {1, 2, f_value, 3};
  // Read as floats, 0x7F800000 is infinity and 0x7FFFFFFF and -1 are NaNs. A scan that treated
  // integers as floats would report i.
  const std::int32_t i[4] = {i_value, 0x7F800000, 0x7FFFFFFF, -1};
  const double d0[4] = {std::numeric_limits<double>::max(), 1, 2, 3};
  // The chosen value is in the second record, so it is found only if the scan steps from record to
  // record.
  const double d1[4] = {1, d_value, 2, 3};
  EXPECT_TRUE(w.write_fixed_var_data(0, Payload::of(std::span(ok))));
  EXPECT_TRUE(w.write_fixed_var_data(1, Payload::of(std::span(f))));
  EXPECT_TRUE(w.write_fixed_var_data(2, Payload::of(std::span(i))));
  EXPECT_TRUE(w.write_record(0, 3, Payload::of(std::span(d0))));
  EXPECT_TRUE(w.write_record(1, 3, Payload::of(std::span(d1))));
  // Finish consumes the writer and completes the file, which must happen before anything scans it.
  EXPECT_TRUE(std::move(w).finish());
  return p;
}

TEST_F(ScanTest, ReportsNonFiniteVariablesInHeaderOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The three formats differ in the width of counts and offsets, so each one takes its own path
  // through header parsing.
  for (NcFormat f : {NcFormat::Classic, NcFormat::Offset64, NcFormat::Cdf5}) {
    EXPECT_EQ(result(write_sample(path("finite.nc"), f, 1.0f, 2.0, 7)), "report:");
    EXPECT_EQ(result(write_sample(path("both.nc"), f, nan, inf, 7)), "report:f\nd");
    // The sign bit must not hide a NaN or an infinity.
    EXPECT_EQ(result(write_sample(path("neg.nc"), f, -nan, -inf, 7)), "report:f\nd");
    EXPECT_EQ(result(write_sample(path("float.nc"), f, -std::numeric_limits<float>::infinity(), 1.0, 7)), "report:f");
    EXPECT_EQ(result(write_sample(path("double.nc"), f, 0.0f, -std::nan(""), 7)), "report:d");
  }
}

TEST_F(ScanTest, RecordsBeyondNumrecsAreNotRead) {
  // The NaN lies in record 1, so with the true record count d would be reported.
  const std::string p = write_sample(path("s.nc"), NcFormat::Offset64, 1.0f, std::nan(""), 0);
  Bytes b = read(p);
  // The record count is the big-endian number in bytes 4 to 7, so clearing its lowest byte is
  // enough for a count of 2.
  b[7] = 0;  // numrecs 2 -> 0, as an unfinished file has it
  EXPECT_EQ(result(put("zero.nc", b)), "report:");
}

// The file length is checked per floating-point variable, not for the file as a whole.
TEST_F(ScanTest, TruncationIsFoundOnlyInFloatRegions) {
  const std::string p = write_sample(path("s.nc"), NcFormat::Classic, 1.0f, 2.0, 0);
  const Bytes b = read(p);
  // Recomputes where write_sample put each variable. The offsets hold only while the two schemas
  // are identical.
  auto layout_of = [&] {
    ClassicSchema s(NcFormat::Classic);
    (void)s.define_dimension("t", 0, true);
    (void)s.define_dimension("n", 4, false);
    (void)s.add_global_attribute("title", AttributeValue::text("sample"));
    (void)s.define_variable("ok", ClassicType::Float, Ids{1});
    (void)s.define_variable("f", ClassicType::Float, Ids{1});
    (void)s.define_variable("i", ClassicType::Int, Ids{1});
    (void)s.add_variable_attribute(2, "valid_range", AttributeValue::ints({0, 9}));
    (void)s.define_variable("d", ClassicType::Double, Ids{0, 1});
    return compute_classic_layout(s).value();
  };
  const ClassicLayout l = layout_of();
  // Cut inside f: the truncation message.
  const std::string cut_f = put("cut_f.nc", Bytes(b.begin(), b.begin() + static_cast<long>(l.slots[1].begin + 6)));
  // f holds 4 floats, 16 bytes, and the file stops 6 bytes into them, within the second value.
  EXPECT_EQ(result(cut_f), "ncsink usage: " + cut_f + ": variable 'f' needs bytes up to " +
                               std::to_string(l.slots[1].begin + 16) + " but the file is " +
                               std::to_string(l.slots[1].begin + 6) +
                               " bytes long; it is truncated, so the read-back cannot say whether its values are "
                               "finite");
  // An integer variable's data is never read, so a file with the float
  // regions complete and the integer region overwritten still scans.
  Bytes garbage = b;
  // Four bytes of 0xFF would be a NaN if they were read as a float.
  for (std::uint64_t k = 0; k < 16; ++k) garbage[l.slots[2].begin + k] = 0xFF;
  EXPECT_EQ(result(put("int.nc", garbage)), "report:");
  // With no record variable behind the integers, cutting inside them is fine.
  ClassicSchema s(NcFormat::Classic);
  (void)s.define_dimension("n", 4, false);
  (void)s.define_variable("f", ClassicType::Float, Ids{0});
  (void)s.define_variable("i", ClassicType::Int, Ids{0});
  auto w = ClassicWriter::create(path("fi.nc"), std::move(s)).value();
  // Must be read before finish, which takes the writer away.
  const std::uint64_t int_begin = w.layout().slots[1].begin;
  const float f[4] = {1, 2, 3, 4};
  const std::int32_t i[4] = {1, 2, 3, 4};
  ASSERT_TRUE(w.write_fixed_var_data(0, Payload::of(std::span(f))));
  ASSERT_TRUE(w.write_fixed_var_data(1, Payload::of(std::span(i))));
  ASSERT_TRUE(std::move(w).finish());
  const Bytes fi = read(path("fi.nc"));
  // The file ends 5 bytes into the integers, but f is complete, so the scan succeeds.
  EXPECT_EQ(result(put("fi_cut.nc", Bytes(fi.begin(), fi.begin() + static_cast<long>(int_begin + 5)))), "report:");
}

// Hand-made headers for the refusals.
struct Hdr {
  Bytes b;
  // Width of counts, lengths and dimension ids: 8 bytes in CDF-5 and 4 otherwise. Tags and type
  // codes stay at 4 bytes in every version.
  std::size_t nn = 4;
  explicit Hdr(std::uint8_t version) : b{'C', 'D', 'F', version}, nn(version == 5 ? 8 : 4) {}
  Hdr& u32(std::uint64_t v) { return be(v, 4); }
  Hdr& non_neg(std::uint64_t v) { return be(v, nn); }
  // Appends the lowest w bytes of v, highest byte first, so be(10, 4) adds 0, 0, 0, 10. Returning
  // the object lets a header be written as one chain of calls.
  Hdr& be(std::uint64_t v, std::size_t w) {
    for (std::size_t i = w; i-- > 0;) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The padding looks at the size of the whole buffer, which works because all fields written
  // before a name end on a multiple of 4.
  Hdr& name(std::string_view s) {
    non_neg(s.size());
    b.insert(b.end(), s.begin(), s.end());
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
  // A list without entries is a zero tag followed by a zero count.
  Hdr& absent() { return u32(0).non_neg(0); }
  // One dimension n = 2 and a record dimension t.
  Hdr& dims() { return u32(10).non_neg(2).name("n").non_neg(2).name("t").non_neg(0); }
  // Variable list of one variable with the given dimension ids and type.
  Hdr& one_var(std::string_view nm, std::vector<std::uint64_t> ids, std::uint32_t type, std::uint64_t begin = 0) {
    // Tag 11 opens the variable list as tag 10 opens the dimension list. With dims() in front, id
    // 0 is n and id 1 is the record dimension t.
    u32(11).non_neg(1).name(nm).non_neg(ids.size());
    for (auto id : ids) non_neg(id);
    // vsize is fixed at 8, which fits two 4-byte floats over n. The begin field is 4 bytes wide in
    // CDF-1 alone, so the version byte already in the buffer decides.
    return absent().u32(type).non_neg(8).be(begin, b[3] == 1 ? 4 : 8);
  }
};

// Each header is correct up to the one field under test, so the scan gets that far and fails for
// the intended reason.
TEST_F(ScanTest, EveryRefusalText) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;  // after "<path>: "; prefixed by kind
  };
  const std::string usage = "ncsink usage: ";
  // In the messages @ stands for the path and # for the file size, both filled in by the loop. The
  // huge lengths and counts must end in a short read and not in an allocation of that size. The
  // truncated variable starts at 1000 and needs 2 floats of 4 bytes, hence 1008.
  const Case cases[] = {
      {"short magic", Bytes{'C', 'D'}, usage + "@: cannot read the 4-byte magic: failed to fill whole buffer"},
      {"HDF5", Bytes{0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n'},
       usage + "@: magic is [137, 72, 68, 70], not a classic 'CDF' container -- the read-back reads what this crate "
               "writes, so an HDF5/NetCDF-4 file belongs to sk_netcdf instead"},
      {"version", Hdr(3).u32(0).b, usage + "@: container version byte 3 is none of CDF-1/2/5"},
      {"short numrecs", Hdr(5).u32(0).b, "ncsink io: failed to fill whole buffer"},
      {"dimension list", Hdr(1).u32(0).u32(0).u32(3).b, usage + "@: expected a dimension list, read tag 0x0 count 3"},
      {"dimension list tag", Hdr(1).u32(0).u32(11).u32(1).b,
       usage + "@: expected a dimension list, read tag 0xb count 1"},
      {"ABSENT attributes with entries", Hdr(1).u32(0).absent().u32(0).u32(3).b,
       usage + "@: an ABSENT attribute list declares 3 entries"},
      {"attribute list tag", Hdr(2).u32(0).absent().u32(5).u32(0).b,
       usage + "@: expected an attribute list tag, read 0x5"},
      {"attribute type", Hdr(2).u32(0).absent().u32(12).u32(1).name("a").u32(0).u32(0).b,
       usage + "@: attribute type code 0 is not a classic type"},
      {"variable list", Hdr(5).non_neg(0).absent().absent().u32(10).non_neg(0).b,
       usage + "@: expected a variable list, read tag 0xa count 0"},
      {"variable type", Hdr(1).u32(0).dims().absent().one_var("v", {0}, 12).b,
       usage + "@: variable 'v' has type code 12, not a classic type"},
      {"unknown dimension", Hdr(2).u32(0).dims().absent().one_var("v", {0, 7}, 5).b,
       usage + "@: variable 'v' names dimension 7, which the header does not define"},
      {"record dimension later", Hdr(2).u32(0).dims().absent().one_var("v", {0, 1}, 5).b,
       usage + "@: variable 'v' uses the record dimension somewhere other than first, which the classic format does "
               "not allow"},
      {"name not UTF-8", Hdr(1).u32(0).u32(10).u32(1).name("a\xFF").u32(1).b,
       usage + "@: a name is not UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"name cut short", Hdr(1).u32(0).u32(10).u32(1).name("\xE2\x82").u32(1).b,
       usage + "@: a name is not UTF-8: incomplete utf-8 byte sequence from index 0"},
      {"huge name length", Hdr(5).non_neg(0).u32(10).non_neg(1).non_neg(~0ULL).b,
       "ncsink io: failed to fill whole buffer"},
      {"huge attribute", Hdr(5).non_neg(0).absent().u32(12).non_neg(1).name("a").u32(6).non_neg(~0ULL >> 2).b,
       "ncsink io: failed to fill whole buffer"},
      {"huge counts", Hdr(5).non_neg(0).u32(10).non_neg(~0ULL).name("n").non_neg(1).b,
       "ncsink io: failed to fill whole buffer"},
      {"element count overflow",
       Hdr(5)
           .non_neg(0)
           .u32(10)
           .non_neg(2)
           .name("a")
           .non_neg(1ULL << 40)
           .name("b")
           .non_neg(1ULL << 40)
           .absent()
           .one_var("v", {0, 1}, 6)
           .b,
       "ncsink capacity: @: variable 'v' element count overflows 64 bits"},
      {"truncated float variable", Hdr(1).u32(0).dims().absent().one_var("v", {0}, 5, 1000).b,
       usage + "@: variable 'v' needs bytes up to 1008 but the file is # bytes long; it is truncated, so the read-back "
               "cannot say whether its values are finite"},
  };
  int k = 0;
  for (const Case& c : cases) {
    // Each case keeps its own file; case0.nc is used again after the loop.
    const std::string p = put("case" + std::to_string(k++) + ".nc", c.bytes);
    std::string want = c.message;
    // Replaces the first placeholder only, since no message holds more than one of a kind. Error
    // texts without a path pass through unchanged.
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, p);
    if (auto at = want.find('#'); at != std::string::npos) want.replace(at, 1, std::to_string(c.bytes.size()));
    EXPECT_EQ(result(p), want) << c.what;
  }
  EXPECT_EQ(result(path("missing.nc")), "ncsink io: No such file or directory (os error 2)");
  // case0.nc exists, so cutting the name at the zero byte would open it and give its short-magic
  // message. The expected text shows that the name itself is refused.
  EXPECT_EQ(result(path("case0.nc") + std::string(1, '\0')), "ncsink io: file name contained an unexpected NUL byte");
}

// The results are ignored on purpose: the test passes if each call returns.
TEST_F(ScanTest, DamagedFilesFailCleanly) {
  // Every prefix and many random byte changes of a valid file either scan
  // or fail with an error value; none may crash or allocate wildly.
  for (NcFormat f : {NcFormat::Classic, NcFormat::Cdf5}) {
    const Bytes good = read(write_sample(path("good.nc"), f, 1.0f, 2.0, 3));
    // Starts with the empty file and stops one byte short of the full one.
    for (std::size_t n = 0; n < good.size(); ++n)
      (void)scan_nonfinite(put("prefix.nc", Bytes(good.begin(), good.begin() + static_cast<long>(n))));
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 1500; ++round) {
      // Starts again from the valid bytes, so damage does not pile up over the rounds and most of
      // the header stays readable.
      Bytes bad = good;
      const int changes = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < changes; ++k) {
        const std::size_t at = rng() % bad.size();
        // About a third of the changes write 0xFF, which makes very large lengths and counts more
        // likely than random bytes alone would.
        bad[at] = rng() % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(rng());
      }
      (void)scan_nonfinite(put("bad.nc", bad));
    }
  }
}

}  // namespace
}  // namespace ncsink

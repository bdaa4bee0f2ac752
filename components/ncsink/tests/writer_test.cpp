/*
 * Drives ClassicWriter against real files in a per-test directory and compares error texts, stderr
 * output and the bytes that end up on disk. A writer is created from a schema, takes fixed
 * variables and records in any order, and is consumed by finish(); until then the data sits in a
 * temporary file beside the target. finish() is refused while data is missing, and a writer that
 * is dropped or refused this way discards its temporary file and warns on stderr, which is why
 * tests capture stderr around it. Two tests depend on process limits: one runs in a child, the
 * other restores the limit it lowers.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <new>
#include <sys/resource.h>

#include "base/error.hpp"
#include "ncsink/writer.hpp"
#include "test_support/threadless_child.hpp"

namespace ncsink {
namespace {

static_assert(base::ErrorRecord<NcWriteError>);

namespace fs = std::filesystem;
using Ids = std::vector<std::uint64_t>;

// Gives each test its own directory, so listing() shows exactly what the writer left behind, a
// stray temporary file included.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel test processes apart. A leftover directory from
    // an earlier process with the same id is cleared before use.
    dir_ = fs::temp_directory_path() / ("ncsink-writer-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::vector<std::uint8_t> read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // Names in the test directory, temporary files included.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// Success maps to "ok", so a write that should have been refused fails the text comparison.
std::string write_failure(const std::expected<void, NcWriteError>& r) { return r ? "ok" : r.error().message(); }

// Record dimension t, n = 3, and `nrec` NC_BYTE record variables over (t, n).
ClassicSchema byte_records(NcFormat f, int nrec) {
  // Variable ids equal the number in the name: r0 is varid 0. One record of a variable takes 3
  // bytes, not a multiple of 4, which makes padding visible.
  ClassicSchema s(f);
  (void)s.define_dimension("t", 0, true);
  (void)s.define_dimension("n", 3, false);
  for (int i = 0; i < nrec; ++i) (void)s.define_variable("r" + std::to_string(i), ClassicType::Byte, Ids{0, 1});
  return s;
}

const std::int8_t kThree[3] = {1, 2, 3};

TEST_F(WriterTest, EveryUsageText) {
  ClassicSchema s(NcFormat::Classic);
  (void)s.define_dimension("t", 0, true);
  (void)s.define_dimension("n", 10, false);
  (void)s.define_variable("i", ClassicType::Int, Ids{1});
  (void)s.define_variable("r", ClassicType::Short, Ids{0, 1});
  auto w = ClassicWriter::create(path("u.nc"), std::move(s)).value();
  const std::vector<float> ten_floats(10);
  const std::vector<std::int32_t> nine_ints(9), ten_ints(10);
  const std::vector<std::int16_t> two_shorts(2), ten_shorts(10);
  struct Case {
    const char* what;
    std::expected<void, NcWriteError> got;
    std::string message;
  };
  // The writes run here, while the array is built and in the order listed; the loop below just
  // compares. They are all refused, and the accepted write of 'i' further down shows that a
  // refusal does not mark a variable as written.
  const Case cases[] = {
      {"varid", w.write_fixed_var_data(2, Payload::of(std::span(ten_ints))),
       "ncsink usage: varid 2 does not exist; the file defines 2 variable(s)"},
      {"varid for a record", w.write_record(0, 7, Payload::of(std::span(ten_shorts))),
       "ncsink usage: varid 7 does not exist; the file defines 2 variable(s)"},
      {"record variable as fixed", w.write_fixed_var_data(1, Payload::of(std::span(ten_shorts))),
       "ncsink usage: variable 'r' rides the record dimension; use write_record"},
      {"fixed variable as record", w.write_record(0, 0, Payload::of(std::span(ten_ints))),
       "ncsink usage: variable 'i' does not ride the record dimension; use write_var"},
      {"same width, other type", w.write_fixed_var_data(0, Payload::of(std::span(ten_floats))),
       "ncsink usage: variable 'i' is NC_INT but the payload is NC_FLOAT; writing it would change every value's "
       "byte width and shift the whole data section"},
      {"fixed count", w.write_fixed_var_data(0, Payload::of(std::span(nine_ints))),
       "ncsink usage: variable 'i' expects 10 value(s) but got 9"},
      {"record count", w.write_record(0, 1, Payload::of(std::span(two_shorts))),
       "ncsink usage: one record of variable 'r' expects 10 value(s) but got 2"},
      {"numrecs of CDF-1", w.write_record(4294967294ULL, 1, Payload::of(std::span(ten_shorts))),
       "ncsink capacity: record 4294967294 does not fit CDF-1's numrecs field, which counts at most 4294967294 "
       "records"},
  };
  // The last case turns on the count, not the index: record 4294967294 would raise numrecs to
  // 4294967295, one above the limit in the message.
  for (const Case& c : cases) EXPECT_EQ(write_failure(c.got), c.message) << c.what;

  ASSERT_TRUE(w.write_fixed_var_data(0, Payload::of(std::span(ten_ints))));
  EXPECT_EQ(write_failure(w.write_fixed_var_data(0, Payload::of(std::span(ten_ints)))),
            "ncsink usage: variable 'i' was already written");
  // Record 1 is written while record 0 is not, so the count becomes 2 and finish() below has a gap
  // to report.
  ASSERT_TRUE(w.write_record(1, 1, Payload::of(std::span(ten_shorts))));
  EXPECT_EQ(write_failure(w.write_record(1, 1, Payload::of(std::span(ten_shorts)))),
            "ncsink usage: record 1 of variable 'r' was already written");
  EXPECT_EQ(w.num_records(), 2u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_failure(std::move(w).finish()),
            "ncsink usage: finish called with record 0 incomplete; never written: r");
  // The warning comes from finish() itself: w is still in scope when the captured text is read,
  // and the file is already gone.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ncsink: " + path("u.nc") +
                " was dropped without finish(); its data was discarded and nothing was written to " + path("u.nc") +
                "\n");
  EXPECT_TRUE(listing().empty());
}

TEST_F(WriterTest, RecordsInAnyOrderAndFirstIncompleteRecord) {
  auto w = ClassicWriter::create(path("o.nc"), byte_records(NcFormat::Offset64, 2)).value();
  ASSERT_TRUE(w.write_record(2, 0, Payload::of(std::span(kThree))));
  EXPECT_EQ(w.num_records(), 3u);
  ASSERT_TRUE(w.write_record(0, 0, Payload::of(std::span(kThree))));
  ASSERT_TRUE(w.write_record(0, 1, Payload::of(std::span(kThree))));
  ASSERT_TRUE(w.write_record(1, 1, Payload::of(std::span(kThree))));
  testing::internal::CaptureStderr();
  // Record 0 is complete, record 1 lacks r0 and record 2 lacks r1. Just the lowest gap, record 1,
  // is reported.
  EXPECT_EQ(write_failure(std::move(w).finish()),
            "ncsink usage: finish called with record 1 incomplete; never written: r0");
  testing::internal::GetCapturedStderr();
}

TEST_F(WriterTest, FinishNamesEveryUnwrittenFixedVariable) {
  ClassicSchema s(NcFormat::Cdf5);
  (void)s.define_variable("a", ClassicType::Int, Ids{});
  (void)s.define_variable("b", ClassicType::Double, Ids{});
  (void)s.define_variable("c", ClassicType::Int64, Ids{});
  auto w = ClassicWriter::create(path("f.nc"), std::move(s)).value();
  const double one = 1;
  // A variable without dimensions is a scalar and expects one value. With b written, a and c are
  // left, named in definition order.
  ASSERT_TRUE(w.write_fixed_var_data(1, Payload::of(std::span(&one, 1))));
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_failure(std::move(w).finish()), "ncsink usage: finish called with 2 variable(s) never written: a, c");
  testing::internal::GetCapturedStderr();
}

TEST_F(WriterTest, SingleRecordVariableIsUnpaddedAndNumrecsIsStored) {
  // The formats differ in the width of numrecs, which follows the 4-byte magic: 4 bytes in CDF-2
  // and 8 in CDF-5, both big-endian. The second pass replaces the file left by the first.
  for (NcFormat f : {NcFormat::Offset64, NcFormat::Cdf5}) {
    const std::string p = path("one.nc");
    auto w = ClassicWriter::create(p, byte_records(f, 1)).value();
    const std::uint64_t start = w.layout().record_start;
    for (std::uint64_t r = 0; r < 3; ++r) {
      const std::int8_t v[3] = {std::int8_t(10 * r + 1), std::int8_t(10 * r + 2), std::int8_t(10 * r + 3)};
      ASSERT_TRUE(w.write_record(r, 0, Payload::of(std::span(v))));
    }
    ASSERT_TRUE(std::move(w).finish());
    const auto bytes = read(p);
    // The classic format drops the padding for a lone byte, char or short record variable: 3
    // records of 3 bytes make 9, where padded ones would make 12.
    ASSERT_EQ(bytes.size(), start + 9);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(start), bytes.end()),
              (std::vector<std::uint8_t>{1, 2, 3, 11, 12, 13, 21, 22, 23}));
    if (f == NcFormat::Offset64) {
      EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 8),
                (std::vector<std::uint8_t>{0, 0, 0, 3}));
    } else {
      EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 12),
                (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 3}));
    }
  }
}

TEST_F(WriterTest, TwoRecordVariablesArePaddedWithZeros) {
  const std::string p = path("two.nc");
  auto w = ClassicWriter::create(p, byte_records(NcFormat::Classic, 2)).value();
  const std::uint64_t start = w.layout().record_start;
  // The order is mixed to show that a position follows from record and variable index. A slab is 3
  // bytes plus 1 zero and a record is 8 bytes, so record 1 of r1 starts at record_start + 8 + 4.
  ASSERT_TRUE(w.write_record(1, 1, Payload::of(std::span(kThree))));
  ASSERT_TRUE(w.write_record(0, 0, Payload::of(std::span(kThree))));
  ASSERT_TRUE(w.write_record(1, 0, Payload::of(std::span(kThree))));
  const std::int8_t other[3] = {7, 8, 9};
  ASSERT_TRUE(w.write_record(0, 1, Payload::of(std::span(other))));
  // A refused second write leaves the first data in place.
  ASSERT_FALSE(w.write_record(0, 1, Payload::of(std::span(kThree))));
  ASSERT_TRUE(std::move(w).finish());
  const auto bytes = read(p);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(start), bytes.end()),
            (std::vector<std::uint8_t>{1, 2, 3, 0, 7, 8, 9, 0, 1, 2, 3, 0, 1, 2, 3, 0}));
}

TEST_F(WriterTest, WideValuesAreBigEndianAcrossManyBufferFlushes) {
  ClassicSchema s(NcFormat::Offset64);
  const std::uint64_t n = 600000;  // 4.8 MB of doubles: several buffers
  (void)s.define_dimension("n", n, false);
  (void)s.define_variable("d", ClassicType::Double, Ids{0});
  (void)s.define_variable("b", ClassicType::Byte, Ids{0});
  const std::string p = path("wide.nc");
  auto w = ClassicWriter::create(p, std::move(s)).value();
  std::vector<double> d(n);
  for (std::uint64_t i = 0; i < n; ++i) d[i] = static_cast<double>(i) + 0.5;
  std::vector<std::int8_t> b(n, 5);
  const std::uint64_t begin = w.layout().slots[0].begin;
  // b is defined second but written first, so its data lands beyond a region that is still
  // unwritten.
  ASSERT_TRUE(w.write_fixed_var_data(1, Payload::of(std::span<const std::int8_t>(b))));
  ASSERT_TRUE(w.write_fixed_var_data(0, Payload::of(std::span<const double>(d))));
  ASSERT_TRUE(std::move(w).finish());
  const auto bytes = read(p);
  // The 600000 bytes of b are a multiple of 4, so no padding follows and the last byte of the file
  // is one of its values.
  ASSERT_EQ(bytes.size(), begin + n * 8 + n);
  for (std::uint64_t i : {std::uint64_t{0}, std::uint64_t{131071}, n - 1}) {
    std::uint64_t bits = 0;
    // Shifting before adding the next byte makes the first byte in the file the most significant,
    // whatever the host's byte order.
    for (int k = 0; k < 8; ++k) bits = (bits << 8) | bytes[begin + i * 8 + k];
    EXPECT_EQ(std::bit_cast<double>(bits), d[i]);
  }
  EXPECT_EQ(bytes.back(), 5);
}

TEST_F(WriterTest, CreateNeverTouchesAnExistingFileUntilFinish) {
  const std::string p = path("keep.nc");
  { std::ofstream(p) << "precious"; }
  // A layout refusal touches nothing.
  ClassicSchema bad(NcFormat::Classic);
  (void)bad.define_dimension("n", 5000000000ULL, false);
  (void)bad.define_variable("a", ClassicType::Byte, Ids{0});
  (void)bad.define_variable("b", ClassicType::Byte, Ids{0});
  // b would start more than 5000000000 bytes into the file, which CDF-1's 32-bit offsets cannot
  // express.
  EXPECT_FALSE(ClassicWriter::create(p, std::move(bad)));
  EXPECT_EQ(listing(), std::vector<std::string>{"keep.nc"});

  auto w = ClassicWriter::create(p, byte_records(NcFormat::Classic, 1)).value();
  // Being in the target's directory puts the temporary file on the same file system, where a
  // rename can swap it in. Until finish() both names exist and the old content stays readable.
  EXPECT_EQ(w.temp_path().parent_path(), dir_);
  EXPECT_EQ(listing().size(), 2u);
  EXPECT_EQ(read(p), (std::vector<std::uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  ASSERT_TRUE(std::move(w).finish());
  EXPECT_EQ(listing(), std::vector<std::string>{"keep.nc"});
  // Writing no record at all is valid: with zero records the file is just its header.
  EXPECT_EQ(read(p).size(), compute_classic_layout(byte_records(NcFormat::Classic, 1))->header_length);
}

TEST_F(WriterTest, DroppedWriterWarnsAndRemovesItsTemporaryFile) {
  const std::string p = path("dropped.nc");
  testing::internal::CaptureStderr();
  {
    // The inner scope destroys the writer before the captured text is read.
    auto w = ClassicWriter::create(p, byte_records(NcFormat::Classic, 1)).value();
    ASSERT_TRUE(w.write_record(0, 0, Payload::of(std::span(kThree))));
  }
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "ncsink: " + p + " was dropped without finish(); its data was discarded and nothing was written to " + p + "\n");
  EXPECT_TRUE(listing().empty());
  // A finished writer says nothing.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ClassicWriter::create(p, ClassicSchema(NcFormat::Classic)).value().finish());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A writer that cannot have the memory it needs leaves no file: the memory
// is had before the temporary file is made.
TEST_F(WriterTest, MemoryThatCannotBeHadLeavesNoTemporaryFile) {
  // An ordinary run skips this; the WriterMemory test below runs it again in a child with the
  // limit set.
  if (!test_support::in_threadless_child() || !test_support::child_address_room())
    GTEST_SKIP() << "runs in a child held to its address space";
  ASSERT_TRUE(test_support::child_limit_holds());
  EXPECT_THROW((void)ClassicWriter::create(path("m.nc"), byte_records(NcFormat::Classic, 1)), std::bad_alloc);
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST(WriterMemory, MemoryThatCannotBeHadLeavesNoTemporaryFileInAChild) {
  // The string has to match the fixture and test name above, so rename them together.
  EXPECT_TRUE(test_support::limited_run_passed("WriterTest.MemoryThatCannotBeHadLeavesNoTemporaryFile",
                                               test_support::ChildLimit{0, kWriteBufferSize / 4}));
}

TEST_F(WriterTest, IoFailures) {
  // create() itself reports a missing parent directory, a NUL in the name and a target that is a
  // directory, and leaves no temporary file. The NUL is added as a std::string because a plain C
  // string would end there.
  EXPECT_EQ(ClassicWriter::create(path("missing/x.nc"), ClassicSchema(NcFormat::Classic)).error().message(),
            "ncsink io: No such file or directory (os error 2)");
  EXPECT_EQ(
      ClassicWriter::create(path("a") + std::string(1, '\0') + "b", ClassicSchema(NcFormat::Classic)).error().message(),
      "ncsink io: file name contained an unexpected NUL byte");
  EXPECT_EQ(ClassicWriter::create(dir_.string(), ClassicSchema(NcFormat::Classic)).error().message(),
            "ncsink io: Is a directory (os error 21)");
  EXPECT_TRUE(listing().empty());
  const std::string p = path("exists.nc");
  { std::ofstream(p) << "x"; }
  // With Publish::NoReplace an existing target does not stop create(); finish() refuses with
  // EEXIST and removes its temporary file, while the old file stays.
  auto w = ClassicWriter::create(p, ClassicSchema(NcFormat::Classic), Publish::NoReplace).value();
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_failure(std::move(w).finish()), "ncsink io: File exists (os error 17)");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(listing(), std::vector<std::string>{"exists.nc"});
}

TEST_F(WriterTest, FailedWriteCanBeRepeatedWithoutLosingData) {
  // A file-size limit makes the writes fail with EFBIG; once it is lifted
  // the same variable is written again and the file comes out whole.
  ClassicSchema s(NcFormat::Offset64);
  const std::uint64_t n = 700000;
  (void)s.define_dimension("n", n, false);
  (void)s.define_variable("a", ClassicType::Int, Ids{0});
  (void)s.define_variable("b", ClassicType::Short, Ids{0});
  const std::string p = path("limited.nc");
  auto w = ClassicWriter::create(p, std::move(s)).value();
  std::vector<std::int32_t> a(n);
  std::vector<std::int16_t> b(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    a[i] = static_cast<std::int32_t>(i * 3);
    // Indexes above 32767 wrap modulo 65536, so 32768 becomes -32768; the check below casts to
    // unsigned to compare bit patterns.
    b[i] = static_cast<std::int16_t>(i);
  }
  // By default SIGXFSZ kills the process; when it is ignored, the write fails with EFBIG instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Lowering just the soft limit lets an unprivileged process raise it again. The data of a needs
  // 2800000 bytes, far beyond 65536.
  small.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and handler are restored, so later writes and
  // test output are not cut short.
  const auto first = w.write_fixed_var_data(0, Payload::of(std::span<const std::int32_t>(a)));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(write_failure(first), "ncsink io: File too large (os error 27)");

  // b goes in between the failure and the retry, so the byte check also covers another variable
  // written after a partial failure. The retry of a is accepted because a failed write does not
  // count as written.
  ASSERT_TRUE(w.write_fixed_var_data(1, Payload::of(std::span<const std::int16_t>(b))));
  ASSERT_TRUE(w.write_fixed_var_data(0, Payload::of(std::span<const std::int32_t>(a))));
  const std::uint64_t begin_a = w.layout().slots[0].begin, begin_b = w.layout().slots[1].begin;
  ASSERT_TRUE(std::move(w).finish());
  const auto bytes = read(p);
  ASSERT_EQ(bytes.size(), begin_b + 2 * n);
  for (std::uint64_t i = 0; i < n; i += 9973) {
    const std::uint32_t got_a = (std::uint32_t{bytes[begin_a + 4 * i]} << 24) | (bytes[begin_a + 4 * i + 1] << 16) |
                                (bytes[begin_a + 4 * i + 2] << 8) | bytes[begin_a + 4 * i + 3];
    EXPECT_EQ(got_a, static_cast<std::uint32_t>(a[i])) << i;
    const std::uint16_t got_b = static_cast<std::uint16_t>((bytes[begin_b + 2 * i] << 8) | bytes[begin_b + 2 * i + 1]);
    EXPECT_EQ(got_b, static_cast<std::uint16_t>(b[i])) << i;
  }
}

TEST_F(WriterTest, AbsurdRecordIndexesCostNoMemory) {
  // CDF-1's largest countable record is accepted and lands sparsely; the
  // bookkeeping holds one entry, not four billion.
  auto w = ClassicWriter::create(path("far.nc"), byte_records(NcFormat::Classic, 1)).value();
  // Index 4294967293 makes the count 4294967294, the most CDF-1 allows; EveryUsageText shows the
  // next index being refused.
  ASSERT_TRUE(w.write_record(4294967293ULL, 0, Payload::of(std::span(kThree))));
  EXPECT_EQ(w.num_records(), 4294967294ULL);
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_failure(std::move(w).finish()),
            "ncsink usage: finish called with record 0 incomplete; never written: r0");
  testing::internal::GetCapturedStderr();

  testing::internal::CaptureStderr();
  {
    auto w5 = ClassicWriter::create(path("far5.nc"), byte_records(NcFormat::Cdf5, 1)).value();
    // The index itself would fit the field, but the count would be one more.
    EXPECT_EQ(write_failure(w5.write_record(9223372036854775807ULL, 0, Payload::of(std::span(kThree)))),
              "ncsink capacity: record 9223372036854775807 does not fit CDF-5's numrecs field, which counts at "
              "most 9223372036854775807 records");
    // This index is 2^62 and passes the count check. At 3 bytes per record the offset is at least
    // 3 * 2^62, beyond the largest signed 64-bit value, 2^63 - 1.
    EXPECT_EQ(write_failure(w5.write_record(4611686018427387904ULL, 0, Payload::of(std::span(kThree)))),
              "ncsink capacity: record 4611686018427387904 offset overflows 64 bits");
    EXPECT_EQ(w5.num_records(), 0u);
  }
  testing::internal::GetCapturedStderr();
  // Neither the refused finish() nor the dropped w5 leaves a file behind.
  EXPECT_TRUE(listing().empty());
}

}  // namespace
}  // namespace ncsink

// The C interface as a client sees it: linked against libncsink.so and
// using only ncsink.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "ncsink/ncsink.h"

namespace {

namespace fs = std::filesystem;

// Two calls are needed: a null buffer of size 0 only asks for the length, and the second call
// fills a string of exactly that size. Reading does not clear the text, so a test may call this
// several times. With no error pending the length is 0 and the result is the empty string.
std::string last_error() {
  std::string s(nimbra_ncwrite_last_error(nullptr, 0), '\0');
  nimbra_ncwrite_last_error(reinterpret_cast<uint8_t*>(s.data()), s.size());
  return s;
}

// Same ask-then-copy pattern as last_error, but for the separate text that holds the findings of
// the latest scan.
std::string last_scan() {
  std::string s(nimbra_ncwrite_last_scan(nullptr, 0), '\0');
  nimbra_ncwrite_last_scan(reinterpret_cast<uint8_t*>(s.data()), s.size());
  return s;
}

// Names and paths cross the interface as bytes plus a length. The length is passed beside this
// pointer at each call, so the terminating zero is not counted.
const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Gives each test a directory of its own. Several tests count the entries in it to prove that no
// extra file was left behind, so nothing else may be written there.
class CApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps the tests of one run apart.
    dir_ = fs::temp_directory_path() / ("ncsink-capi-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left over from an earlier run with the same process id would spoil the entry
    // counts, so it is removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Table test in which each refused call must give both its failure value and its exact message.
// The lambdas capture s and w by reference: the table is built while both are null, and each call
// sees the handles that the loop has set up just before it.
TEST_F(CApiTest, EveryInterfaceText) {
  const std::string path = (dir_ / "x.nc").string();
  // Two bytes, passed with length 2. The byte 0xFF cannot occur in UTF-8, so any name or path made
  // from this must be refused.
  const char bad[] = "a\xFF";
  // Gives the size checks a non-null pointer, so that those cases are not stopped by the null-data
  // check.
  const double one_double = 1;
  const int32_t three_ints[3] = {1, 2, 3};
  const uint64_t dim0 = 0;
  struct Case {
    const char* what;
    std::function<long long()> call;
    long long result;
    std::string message;
  };
  // Each case runs on a fresh CDF-2 schema with dimension x(3) and variable
  // v(x) of NC_INT, or a writer made from it.
  NcsinkSchema* s = nullptr;
  // Null except while a case whose name starts with write_ is running; the loop uses that to
  // decide whether there is a writer to abort.
  NcsinkWriter* w = nullptr;
  // Folds handle-returning calls into the same number type as status calls: 0 for a null handle, 1
  // for a real one.
  auto ptr = [](const void* p) { return p == nullptr ? 0LL : 1LL; };
  // Codes given as -1 show up in the messages as 4294967295, the same 32 bits read as unsigned.
  // The two large attribute counts fail at different stages: SIZE_MAX / 4 doubles of 8 bytes
  // overflow the byte length on a 64-bit platform, while 2^62 one-byte elements do not overflow
  // and get as far as the allocation.
  const Case cases[] = {
      {"format 3", [&] { return ptr(nimbra_ncwrite_schema_new(3)); }, 0,
       "unknown classic format code 3; expected 1 (CDF-1), 2 (CDF-2) or 5 (CDF-5)"},
      {"format -1", [&] { return ptr(nimbra_ncwrite_schema_new(-1)); }, 0,
       "unknown classic format code 4294967295; expected 1 (CDF-1), 2 (CDF-2) or 5 (CDF-5)"},
      {"def_dim null", [&] { return nimbra_ncwrite_def_dim(nullptr, u8("y"), 1, 2, 0); }, -1,
       "def_dim called with a null schema"},
      {"def_dim name", [&] { return nimbra_ncwrite_def_dim(s, u8(bad), 2, 2, 0); }, -1,
       "def_dim name is not valid UTF-8"},
      {"def_dim NULL name with length", [&] { return nimbra_ncwrite_def_dim(s, nullptr, 1, 2, 0); }, -1,
       "def_dim name is not valid UTF-8"},
      {"def_dim (NULL, 0) is the empty name", [&] { return nimbra_ncwrite_def_dim(s, nullptr, 0, 2, 0); }, -1,
       "ncsink schema: dimension name is empty"},
      {"def_dim schema rule", [&] { return nimbra_ncwrite_def_dim(s, u8("x"), 1, 2, 0); }, -1,
       "ncsink schema: duplicate dimension name 'x'"},
      {"def_var null", [&] { return nimbra_ncwrite_def_var(nullptr, u8("w"), 1, 4, 0, nullptr); }, -1,
       "def_var called with a null schema"},
      {"def_var name", [&] { return nimbra_ncwrite_def_var(s, u8(bad), 2, 4, 0, nullptr); }, -1,
       "def_var name is not valid UTF-8"},
      {"def_var type 0", [&] { return nimbra_ncwrite_def_var(s, u8("w"), 1, 0, 0, nullptr); }, -1,
       "unknown nc_type code 0"},
      {"def_var type 12", [&] { return nimbra_ncwrite_def_var(s, u8("w"), 1, 12, 0, nullptr); }, -1,
       "unknown nc_type code 12"},
      {"def_var type -1", [&] { return nimbra_ncwrite_def_var(s, u8("w"), 1, -1, 0, nullptr); }, -1,
       "unknown nc_type code 4294967295"},
      {"def_var dimids", [&] { return nimbra_ncwrite_def_var(s, u8("w"), 1, 4, 1, nullptr); }, -1,
       "def_var dimids is null but ndims > 0"},
      {"def_var schema rule", [&] { return nimbra_ncwrite_def_var(s, u8("w"), 1, 7, 1, &dim0); }, -1,
       "ncsink schema: variable 'w' is NC_UBYTE which exists only in CDF-5; this file is CDF-2 and a CDF-2 reader "
       "has no code for it. Create the schema with NcFormat::Cdf5, or narrow the type"},
      {"put_att null", [&] { return nimbra_ncwrite_put_att(nullptr, -1, u8("a"), 1, 4, 0, nullptr); }, -1,
       "put_att called with a null schema"},
      {"put_att name", [&] { return nimbra_ncwrite_put_att(s, -1, u8(bad), 2, 4, 0, nullptr); }, -1,
       "put_att name is not valid UTF-8"},
      {"put_att type", [&] { return nimbra_ncwrite_put_att(s, -1, u8("a"), 1, 99, 0, nullptr); }, -1,
       "unknown nc_type code 99"},
      {"put_att overflow", [&] { return nimbra_ncwrite_put_att(s, -1, u8("a"), 1, 6, SIZE_MAX / 4, &one_double); }, -1,
       "attribute byte length overflows platform usize"},
      {"put_att data", [&] { return nimbra_ncwrite_put_att(s, -1, u8("a"), 1, 6, 1, nullptr); }, -1,
       "put_att data is null but nelems > 0"},
      {"put_att char invalid",
       [&] {
         // The literal is split because a hex escape takes all hex digits after it, so "\xFFc"
         // would be read as one escape. The four bytes are a, b, 0xFF and c, which puts the bad
         // byte at index 2.
         return nimbra_ncwrite_put_att(s, -1, u8("a"), 1, 2, 4,
                                       "ab\xFF"
                                       "c");
       },
       -1, "NC_CHAR attribute is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"put_att char two bytes", [&] { return nimbra_ncwrite_put_att(s, -1, u8("a"), 1, 2, 4, "a\xE2\x28z"); }, -1,
       "NC_CHAR attribute is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"put_att char cut", [&] { return nimbra_ncwrite_put_att(s, -1, u8("a"), 1, 2, 3, "a\xE2\x82"); }, -1,
       "NC_CHAR attribute is not valid UTF-8: incomplete utf-8 byte sequence from index 1"},
      {"put_att schema rule", [&] { return nimbra_ncwrite_put_att(s, 1, u8("a"), 1, 4, 0, nullptr); }, -1,
       "ncsink schema: attribute 'a' targets varid 1 but only 1 variable(s) are defined"},
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator aborts instead of throwing
      {"put_att panic is contained",
       [&] { return nimbra_ncwrite_put_att(s, -1, u8("a"), 1, 1, size_t{1} << 62, &one_double); }, -1,
       "panic in the ncsink seam: std::bad_alloc"},
#endif
      {"create null", [&] { return ptr(nimbra_ncwrite_create(nullptr, u8("p"), 1)); }, 0,
       "create called with a null schema"},
      {"create path (schema freed)", [&] { return ptr(nimbra_ncwrite_create(std::exchange(s, nullptr), u8(bad), 2)); },
       0, "create path is not valid UTF-8"},
      {"write_var null", [&] { return nimbra_ncwrite_write_var(nullptr, 0, 4, three_ints, 12); }, -1,
       "write_var called with a null writer"},
      {"write_var data", [&] { return nimbra_ncwrite_write_var(w, 0, 4, nullptr, 12); }, -1,
       "write_var data is null but nbytes > 0"},
      {"write_var type", [&] { return nimbra_ncwrite_write_var(w, 0, 0, three_ints, 12); }, -1,
       "unknown nc_type code 0"},
      {"write_var size", [&] { return nimbra_ncwrite_write_var(w, 0, 4, three_ints, 10); }, -1,
       "NC_INT payload of 10 byte(s) is not a whole number of 4-byte elements"},
      {"write_var empty reaches the writer", [&] { return nimbra_ncwrite_write_var(w, 0, 4, nullptr, 0); }, -1,
       "ncsink usage: variable 'v' expects 3 value(s) but got 0"},
      {"write_record null", [&] { return nimbra_ncwrite_write_record(nullptr, 0, 0, 4, three_ints, 12); }, -1,
       "write_record called with a null writer"},
      {"write_record data", [&] { return nimbra_ncwrite_write_record(w, 0, 0, 4, nullptr, 12); }, -1,
       "write_record data is null but nbytes > 0"},
      {"write_record type", [&] { return nimbra_ncwrite_write_record(w, 0, 0, 13, three_ints, 12); }, -1,
       "unknown nc_type code 13"},
      {"write_record size", [&] { return nimbra_ncwrite_write_record(w, 0, 0, 6, &one_double, 12); }, -1,
       "NC_DOUBLE payload of 12 byte(s) is not a whole number of 8-byte elements"},
      {"write_record writer rule", [&] { return nimbra_ncwrite_write_record(w, 0, 0, 4, three_ints, 12); }, -1,
       "ncsink usage: variable 'v' does not ride the record dimension; use write_var"},
      {"finish null", [&] { return nimbra_ncwrite_finish(nullptr); }, -1, "finish called with a null writer"},
      {"scan path", [&] { return nimbra_ncwrite_scan_nonfinite(u8(bad), 2); }, -1,
       "scan_nonfinite path is not valid UTF-8"},
      {"scan NULL path with length", [&] { return nimbra_ncwrite_scan_nonfinite(nullptr, 4); }, -1,
       "scan_nonfinite path is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // New handles for each case keep one refused call from influencing the next.
    s = nimbra_ncwrite_schema_new(2);
    // Ids count up from 0 in order of definition, so x is dimension 0 and v, on the next line, is
    // variable 0. The cases rely on both ids.
    ASSERT_EQ(nimbra_ncwrite_def_dim(s, u8("x"), 1, 3, 0), 0);
    ASSERT_EQ(nimbra_ncwrite_def_var(s, u8("v"), 1, 4, 1, &dim0), 0);
    // The case name selects the setup: renaming a write_ case would make it run with a null writer
    // and fail with a different message.
    const bool wants_writer = std::string(c.what).starts_with("write_");
    if (wants_writer) {
      // Create takes ownership of the schema, even when it fails, so s is set to null in the same
      // step. Otherwise the schema_free below would free it a second time.
      w = nimbra_ncwrite_create(std::exchange(s, nullptr), u8(path.c_str()), path.size());
      ASSERT_NE(w, nullptr) << last_error();
    }
    EXPECT_EQ(c.call(), c.result) << c.what;
    // The text has to be read right after the call, because a later successful call can clear it.
    EXPECT_EQ(last_error(), c.message) << c.what;
    // For writer cases, and for the case that hands its schema to create, s is already null here,
    // which schema_free accepts.
    nimbra_ncwrite_schema_free(s);
    s = nullptr;
    if (w) {
      // Keeps anything that abort prints about the discarded file out of the test log; the text
      // itself is not checked here.
      testing::internal::CaptureStderr();
      nimbra_ncwrite_abort(std::exchange(w, nullptr));
      testing::internal::GetCapturedStderr();
    }
  }
}

// Pins down the copy rules of last_error and which calls leave the text alone, replace it or empty
// it.
TEST_F(CApiTest, LastErrorCopiesAndClears) {
  ASSERT_EQ(nimbra_ncwrite_schema_new(3), nullptr);
  const std::string full = last_error();
  // The filler makes it visible if the copy writes past the size it was given.
  char buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  // The return value is the full length even though just 5 bytes fit, which is how a client
  // notices that its buffer was too small.
  EXPECT_EQ(nimbra_ncwrite_last_error(reinterpret_cast<uint8_t*>(buf), 5), full.size());
  // The buffer ends up as "unkno###": five bytes of text and no terminating zero after them.
  EXPECT_EQ(std::string(buf, 8), full.substr(0, 5) + "###");
  // Size 0 turns the call into a pure length query even with a real buffer.
  EXPECT_EQ(nimbra_ncwrite_last_error(reinterpret_cast<uint8_t*>(buf), 0), full.size());
  // Exports that do not clear leave the text alone.
  EXPECT_EQ(nimbra_ncwrite_abi_version(), 1u);
  // This call reports failure through -1 alone and sets no message, so the earlier text must
  // survive it.
  EXPECT_EQ(nimbra_ncwrite_num_records(nullptr), -1);
  nimbra_ncwrite_abort(nullptr);
  nimbra_ncwrite_schema_free(nullptr);
  EXPECT_EQ(last_error(), full);
  // A successful clearing export empties it.
  NcsinkSchema* s = nimbra_ncwrite_schema_new(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(nimbra_ncwrite_last_error(nullptr, 0), 0u);
  // A null name of length 0 is the empty name, which is refused. This leaves a fresh error for the
  // next successful call to clear.
  EXPECT_EQ(nimbra_ncwrite_def_var(s, nullptr, 0, 4, 0, nullptr), -1);
  EXPECT_EQ(nimbra_ncwrite_def_dim(s, u8("x"), 1, 2, 0), 0);
  EXPECT_EQ(nimbra_ncwrite_last_error(nullptr, 0), 0u);
  // Succeeds while the schema has no variables at all, so -7 is treated like -1 and not as the id
  // of a variable.
  EXPECT_EQ(nimbra_ncwrite_put_att(s, -7, u8("g"), 1, 4, 0, nullptr), 0);
  // With ndims 0 a null dimids pointer is allowed. The result is id 0, so the refused def_var
  // above did not use up an id.
  EXPECT_EQ(nimbra_ncwrite_def_var(s, u8("scalar"), 6, 6, 0, nullptr), 0);
  nimbra_ncwrite_schema_free(s);
}

// Each thread has its own error text: a failure on one thread neither shows up on another nor
// overwrites the text there.
TEST_F(CApiTest, LastErrorBelongsToItsThread) {
  ASSERT_EQ(nimbra_ncwrite_schema_new(7), nullptr);
  std::string other;
  std::thread t([&] {
    // The main thread already has an error pending, yet a new thread starts with an empty text.
    EXPECT_EQ(nimbra_ncwrite_last_error(nullptr, 0), 0u);
    (void)nimbra_ncwrite_schema_new(9);
    // The text must be copied inside the thread that caused it, since the main thread would read
    // its own.
    other = last_error();
  });
  // The join must come before other is read, or the two threads would race on the string.
  t.join();
  EXPECT_TRUE(last_error().starts_with("unknown classic format code 7;"));
  EXPECT_TRUE(other.starts_with("unknown classic format code 9;"));
}

// Runs the whole successful path, from schema through writer and finish to the scan, with records
// written out of order.
TEST_F(CApiTest, WriteFinishAndScan) {
  const std::string path = (dir_ / "ok.nc").string();
  // CDF-5 is required because variable r uses type 11, the unsigned 64-bit integer, which the
  // older formats lack.
  NcsinkSchema* s = nimbra_ncwrite_schema_new(5);
  // The last argument marks the unlimited dimension, whose length is given as 0. The returned id
  // is cast because dimids are passed as uint64_t.
  const uint64_t t = static_cast<uint64_t>(nimbra_ncwrite_def_dim(s, u8("time"), 4, 0, 1));
  const uint64_t n = static_cast<uint64_t>(nimbra_ncwrite_def_dim(s, u8("n"), 1, 2, 0));
  const uint64_t ids[2] = {t, n};
  ASSERT_EQ(nimbra_ncwrite_def_var(s, u8("f"), 1, 5, 1, &n), 0);
  ASSERT_EQ(nimbra_ncwrite_def_var(s, u8("r"), 1, 11, 2, ids), 1);
  // The schema belongs to the writer from here on, so the test never frees s.
  NcsinkWriter* w = nimbra_ncwrite_create(s, u8(path.c_str()), path.size());
  ASSERT_NE(w, nullptr) << last_error();
  EXPECT_EQ(nimbra_ncwrite_num_records(w), 0);
  // Unaligned caller buffers are fine.
  alignas(8) unsigned char raw[17];
  const uint64_t vals[2] = {1, 18446744073709551615ULL};
  // raw is aligned to 8, so raw + 1 is certain to be misaligned for a 64-bit value. The 17 bytes
  // are this one byte of shift plus 16 bytes of data.
  std::memcpy(raw + 1, vals, 16);
  ASSERT_EQ(nimbra_ncwrite_write_record(w, 4, 1, 11, raw + 1, 16), 0) << last_error();
  // The count is the highest record written plus one. Writing record 4 first gives 5 although
  // records 0 to 3 are still to come.
  EXPECT_EQ(nimbra_ncwrite_num_records(w), 5);
  for (uint64_t r = 0; r < 4; ++r) ASSERT_EQ(nimbra_ncwrite_write_record(w, r, 1, 11, vals, 16), 0);
  // The NaN is accepted by write and finish alike; it is there for the scan below to find.
  const float f[2] = {1.0f, __builtin_nanf("")};
  ASSERT_EQ(nimbra_ncwrite_write_var(w, 0, 5, f, 8), 0);
  // Finish consumes the writer, so no abort follows.
  ASSERT_EQ(nimbra_ncwrite_finish(w), 0) << last_error();
  EXPECT_EQ(last_error(), "");
  // A single entry means that no temporary file remains next to the finished one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);

  ASSERT_EQ(nimbra_ncwrite_scan_nonfinite(u8(path.c_str()), path.size()), 0) << last_error();
  // Finding a non-finite value is not a failure: the scan returns 0 and names the variable in its
  // own text. The integer variable r is not listed.
  EXPECT_EQ(last_scan(), "f");
  char two[2];
  // The buffer is larger than the text, and the result is the text's length, 1, not the size of
  // the buffer.
  EXPECT_EQ(nimbra_ncwrite_last_scan(reinterpret_cast<uint8_t*>(two), 2), 1u);
  EXPECT_EQ(two[0], 'f');
  // A failing scan empties the last-scan text.
  const std::string missing = (dir_ / "missing.nc").string();
  ASSERT_EQ(nimbra_ncwrite_scan_nonfinite(u8(missing.c_str()), missing.size()), -1);
  EXPECT_EQ(last_error(), "ncsink io: No such file or directory (os error 2)");
  EXPECT_EQ(last_scan(), "");
}

// A finish that is refused must still release the writer and leave the directory as it was.
TEST_F(CApiTest, FailedFinishFreesTheWriterAndLeavesNoFile) {
  const std::string path = (dir_ / "bad.nc").string();
  NcsinkSchema* s = nimbra_ncwrite_schema_new(1);
  // A scalar that is never written, which is what makes finish refuse.
  ASSERT_EQ(nimbra_ncwrite_def_var(s, u8("a"), 1, 4, 0, nullptr), 0);
  NcsinkWriter* w = nimbra_ncwrite_create(s, u8(path.c_str()), path.size());
  ASSERT_NE(w, nullptr);
  testing::internal::CaptureStderr();
  // The writer is gone after this call even though it failed; calling abort on it as well would
  // free it twice.
  EXPECT_EQ(nimbra_ncwrite_finish(w), -1);
  const std::string warning = testing::internal::GetCapturedStderr();
  // Two reports come from one failure: the reason goes to last_error, and the notice about the
  // discarded data goes to stderr.
  EXPECT_EQ(last_error(), "ncsink usage: finish called with 1 variable(s) never written: a");
  EXPECT_EQ(warning, "ncsink: " + path +
                         " was dropped without finish(); its data was discarded and nothing was written to " + path +
                         "\n");
  // Neither the target nor a temporary file may remain.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(CApiTest, WritersOnSeveralThreadsAreIndependent) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized. Each thread touches just its own element, so
  // no lock is needed.
  std::vector<std::string> errors(4);
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      const std::string path = (dir_ / ("t" + std::to_string(k) + ".nc")).string();
      // Even k writes CDF-5 and odd k CDF-2, so both formats are in use at the same time.
      NcsinkSchema* s = nimbra_ncwrite_schema_new(k % 2 ? 2 : 5);
      const uint64_t t = static_cast<uint64_t>(nimbra_ncwrite_def_dim(s, u8("t"), 1, 0, 1));
      nimbra_ncwrite_def_var(s, u8("d"), 1, 6, 1, &t);
      NcsinkWriter* w = nimbra_ncwrite_create(s, u8(path.c_str()), path.size());
      for (uint64_t r = 0; r < 200; ++r) {
        // Values differ by thread and record, for example 3007 for k = 3 and r = 7.
        const double v = static_cast<double>(k * 1000 + r);
        nimbra_ncwrite_write_record(w, r, 0, 6, &v, 8);
      }
      // A refused call on this thread only.
      nimbra_ncwrite_write_record(w, 0, 0, 6, &t, 8);
      // The refused payload has a valid size of 8 bytes, so the error is about the repeated
      // record. It is copied before finish, which could replace it.
      errors[static_cast<std::size_t>(k)] = last_error();
      // The refused write must not have changed the count, so it is still 200.
      if (nimbra_ncwrite_num_records(w) != 200 || nimbra_ncwrite_finish(w) != 0)
        errors[static_cast<std::size_t>(k)] += " / finish failed";
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "ncsink usage: record 0 of variable 'd' was already written");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 4);
}

// Compares the library's dynamic symbol table with the intended list, so a forgotten export and a
// leaked internal symbol both fail.
TEST(CApiExports, SharedLibraryExportsExactlyTheInterface) {
  // The library's path is quoted for the shell: a checkout may sit below a
  // folder whose name holds spaces.
  std::string command = "nm -D --defined-only '";
  // A single quote cannot be escaped inside a quoted shell word, so it becomes '\'' which closes
  // the word, adds a literal quote and opens it again. The path a'b turns into 'a'\''b'.
  for (const char c : std::string(NCSINK_SO_PATH)) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
  command += "'";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // The symbol name is the last column of nm's output. On a line without a space, rfind gives
    // npos, and npos + 1 wraps to 0, so the whole line is taken.
    names.insert(l.substr(l.rfind(' ') + 1));
  }
  // A non-zero status means that nm could not be run or could not read the library, and then the
  // collected names prove nothing.
  ASSERT_EQ(::pclose(p), 0);
  // A new public function must be added here as well as to the library.
  const std::set<std::string> want = {
      "nimbra_ncwrite_abi_version", "nimbra_ncwrite_source_rev",   "nimbra_ncwrite_schema_new",
      "nimbra_ncwrite_schema_free", "nimbra_ncwrite_def_dim",      "nimbra_ncwrite_def_var",
      "nimbra_ncwrite_put_att",     "nimbra_ncwrite_last_error",   "nimbra_ncwrite_create",
      "nimbra_ncwrite_write_var",   "nimbra_ncwrite_write_record", "nimbra_ncwrite_num_records",
      "nimbra_ncwrite_finish",      "nimbra_ncwrite_abort",        "nimbra_ncwrite_scan_nonfinite",
      "nimbra_ncwrite_last_scan",
  };
  EXPECT_EQ(names, want);
  // The marker is one static text with the same pointer on every call.
  const char* rev = nimbra_ncwrite_source_rev();
  EXPECT_EQ(rev, nimbra_ncwrite_source_rev());
  // The prefix has 25 characters, which leaves 40 for the revision.
  EXPECT_EQ(std::strlen(rev), 65u);
  EXPECT_TRUE(std::string(rev).starts_with("NIMBRA_BRIDGE_SOURCE_REV="));
}

}  // namespace

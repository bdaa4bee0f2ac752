// Classic files written by the reference library and ncgen, read back and
// compared with what the reference library reads; data-level edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

#include "classic_builder.hpp"
#include "fixture_check.hpp"
#include "varlume/classic.hpp"
#include "varlume/file.hpp"

using namespace varlume;
using namespace classic_builder;
using namespace std::literals;

namespace {

NcFile open_fixture(const std::string& name) {
  auto f = open_netcdf_by_magic(nctest::data_path(name));
  if (!f) ADD_FAILURE() << name << ": " << f.error().message();
  return std::move(*f);
}

// The parameter is the fixture's file name. The same string finds the data file and its list of
// expected contents, so a new fixture needs both before its name is added to the suite below.
class ClassicFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ClassicFixture, MatchesReferenceLibrary) {
  const std::string name = GetParam();
  NcFile f = open_fixture(name);
  nctest::check_fixture(f, name);
  // the root dimensions keep header order
  std::vector<std::string> order;
  // Expectation lines of kind 'D' carry a dimension's name as their first token. Collecting them
  // in listed order makes the vector comparison below fail on a changed order as well as on a
  // missing or extra dimension.
  for (const auto& l : nctest::read_expect(name)) {
    if (l.kind == 'D') order.push_back(l.tok[0]);
  }
  std::vector<std::string> got;
  for (const auto& d : f.classic()->root.dimensions) got.push_back(d.name);
  EXPECT_EQ(got, order);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ClassicFixture,
                         ::testing::Values("types_cdf1.nc", "types_cdf2.nc", "types_cdf5.nc", "onerec_short.nc",
                                           "onerec_byte.nc", "gen_cdf1.nc", "gen_cdf2.nc", "gen_cdf5.nc",
                                           "wrf_cdf2.nc"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameterized test's name, so the name is cut at its first dot:
                           // "types_cdf1.nc" becomes "types_cdf1". Names must also be unique, so
                           // two fixtures that differ only after the first dot would clash.
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

TEST(ClassicLayout, RecordStrides) {
  // A single short record variable of (time, 3) is laid out without padding.
  NcFile one = open_fixture("onerec_short.nc");
  // The stride is the distance in bytes between the starts of two successive records. Three shorts
  // take 6 bytes, and rounding them up to a multiple of 4 would give 8; a lone record variable
  // must keep the 6.
  auto s = classic_record_stride(one.classic()->root.variables);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, 6u);
  NcFile byte = open_fixture("onerec_byte.nc");
  // The same exception holds for a single byte per record: the stride is 1, not 4.
  EXPECT_EQ(*classic_record_stride(byte.classic()->root.variables), 1u);

  // With two record variables each one's share is rounded up to a multiple of 4: 3 shorts are 6
  // bytes, padded to 8, and 2 ints are 8, so a record takes 16.
  NcVariable a{"a", {{"t", 2, true}, {"x", 3, false}}, {}, NcTypeKind::Short, 0, 0, 6, true};
  NcVariable b{"b", {{"t", 2, true}, {"y", 2, false}}, {}, NcTypeKind::Int, 0, 0, 8, true};
  std::vector<NcVariable> two{a, b};
  EXPECT_EQ(*classic_record_stride(two), 16u);
  // A record size that is not a whole number of shorts is padded the same way: 7 becomes 8, and 8
  // + 8 is 16 again.
  two[0].record_size = 7;
  EXPECT_EQ(*classic_record_stride(two), 16u);
  // The largest u64 can be neither rounded up nor added to, so the stride must come back as an
  // error; a wrapped sum would give a small stride that looks valid.
  two[0].record_size = ~0ULL;
  EXPECT_EQ(classic_record_stride(two).error().message(), "invalid data: record stride overflows u64");
  // Without record variables there is nothing to step over, and the stride is 0 instead of an
  // error.
  std::vector<NcVariable> none;
  EXPECT_EQ(*classic_record_stride(none), 0u);
}

TEST(ClassicReads, RefusalsAndTypeTexts) {
  NcFile f = open_fixture("types_cdf1.nc");
  auto chars = classic_read_variable_f64(f, "Times");
  EXPECT_EQ(chars.error().message(), "type mismatch: expected numeric type, got Char");
  // The selection passed here is empty, yet the error is about the type: a numeric read of a char
  // variable is turned away before its selection is looked at.
  auto chars_slice = classic_read_variable_slice_f64(f, "Times", {});
  EXPECT_EQ(chars_slice.error().message(), "type mismatch: expected numeric type, got Char");
  EXPECT_EQ(classic_read_variable_f64(f, "nope").error().message(), "variable not found: nope");
  EXPECT_EQ(classic_read_strings(f, "fix_s").error().message(), "type mismatch: expected Char, got Short");
  EXPECT_EQ(classic_read_strings(f, "fix_b").error().message(), "type mismatch: expected Char, got Byte");
  // Lookups trim slashes; a group part is not found in a classic file.
  EXPECT_TRUE(nc_variable(f, "//fix_s/"));
  EXPECT_EQ(nc_variable(f, "g/fix_s").error().message(), "variable not found: g/fix_s");
  // A name made only of slashes has nothing left after trimming. The lookup fails as for an
  // unknown name, and the message quotes the name as the caller wrote it.
  EXPECT_EQ(nc_variable(f, "///").error().message(), "variable not found: ///");
  EXPECT_EQ(nc_dimension(f, "zz").error().message(), "dimension not found: zz");
  EXPECT_EQ(nc_global_attribute(f, "zz").error().message(), "attribute not found: zz");
}

TEST(ClassicReads, UByteBytesOfFixedAndRecordVariables) {
  NcFile f = open_fixture("types_cdf5.nc");
  // A fixed variable is stored as one block and a record variable is spread over the records, so
  // the byte read is checked on both layouts.
  for (const char* name : {"fix_ub", "rec_ub"}) {
    auto bytes = classic_read_variable_u8(f, name);
    ASSERT_TRUE(bytes) << name << ": " << bytes.error().message();
    auto values = classic_read_variable_f64(f, name);
    ASSERT_TRUE(values) << name;
    EXPECT_EQ(bytes->shape, values->shape) << name;
    // Each unsigned byte has an exact double, so the byte read, widened here, must equal the f64
    // read value for value.
    std::vector<double> widened(bytes->data.begin(), bytes->data.end());
    EXPECT_EQ(widened, values->data) << name;
  }
  // Byte has the same width as UByte and is still refused: the read goes by the declared type, not
  // by the element size, so signed bytes are not silently reinterpreted.
  EXPECT_EQ(classic_read_variable_u8(f, "fix_b").error().message(), "type mismatch: expected UByte, got Byte");
  EXPECT_EQ(classic_read_variable_u8(f, "rec_us").error().message(), "type mismatch: expected UByte, got UShort");
  EXPECT_EQ(classic_read_variable_u8(f, "nope").error().message(), "variable not found: nope");
}

TEST(ClassicReads, SelectionErrorsTable) {
  NcFile f = open_fixture("types_cdf1.nc");
  using E = NcSliceInfoElem;
  struct Case {
    const char* var;
    std::vector<E> sel;
    const char* text;
  };
  // The expected texts show that fix_s is 3 x 4 and that rec_s has 3 records. The step-0 row also
  // starts at 9, past the axis, so its text fixes the order of the checks: step before start. An
  // index must be below the axis size, so index 4 on size 4 and index 3 on size 3 are the smallest
  // ones refused.
  const Case cases[] = {
      {"fix_s", {E::all()}, "invalid data: selection has 1 dimensions but variable 'fix_s' has 2"},
      {"fix_s", {E::all(), E::all(), E::all()}, "invalid data: selection has 3 dimensions but variable 'fix_s' has 2"},
      {"fix_s",
       {E::range(4, kSliceToEnd, 1), E::all()},
       "invalid data: slice start 4 out of bounds for dimension 0 (size 3)"},
      {"fix_s", {E::range(9, kSliceToEnd, 0), E::all()}, "invalid data: slice step cannot be 0"},
      {"fix_s", {E::at(0), E::at(4)}, "invalid data: index 4 out of bounds for dimension 1 (size 4)"},
      {"rec_s", {E::at(3), E::all(), E::all()}, "invalid data: index 3 out of bounds for dimension 0 (size 3)"},
  };
  for (const auto& c : cases) {
    auto r = classic_read_variable_slice_f64(f, c.var, NcSliceInfo{c.sel});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.text);
  }
  // Empty selections are no error.
  auto empty = classic_read_variable_slice_f64(f, "fix_s", NcSliceInfo{{E::range(3, 9, 1), E::range(3, 1, 1)}});
  // A start equal to the axis size is allowed and selects nothing: range(3, 9) on size 3 has
  // length 0, while start 4 is refused in the table above. A stop before the start, as in range(3,
  // 1), also has length 0.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->shape, (std::vector<std::size_t>{0, 0}));
  // A stop past the end is cut to the axis size. On size 3, range(0, 10, 3) takes position 0 only,
  // since the next would be 3; on size 4, range(2, 100, 1) takes 2 and 3. The shape is therefore 1
  // x 2.
  auto clamp = classic_read_variable_slice_f64(f, "fix_s", NcSliceInfo{{E::range(0, 10, 3), E::range(2, 100, 1)}});
  ASSERT_TRUE(clamp);
  EXPECT_EQ(clamp->shape, (std::vector<std::size_t>{1, 2}));
}

// The typed selection read of one element type against its fixture
// variables: the first row of fix_<short> starts with the type's minimum and
// maximum (NaN and minus infinity for the floats), so a wide integer
// survives exactly where its f64 form cannot.
template <class T>
void check_typed_slice(const NcFile& f, const std::string& shortname) {
  using E = NcSliceInfoElem;
  SCOPED_TRACE(shortname);
  // The lookup returns a result holding a pointer, so one dereference yields the pointer; the
  // typed read takes the variable itself.
  const NcVariable* fixed = *nc_variable(f, "fix_" + shortname);
  // An axis selected with an index disappears from the result's shape, so row 0 with two columns
  // has the shape {2}, not {1, 2}.
  auto ends = classic_read_typed_slice<T>(f, *fixed, NcSliceInfo{{E::at(0), E::range(0, 2, 1)}});
  ASSERT_TRUE(ends) << ends.error().message();
  EXPECT_EQ(ends->shape, (std::vector<std::size_t>{2}));
  if constexpr (std::is_integral_v<T>) {
    EXPECT_EQ(ends->data, (std::vector<T>{std::numeric_limits<T>::min(), std::numeric_limits<T>::max()}));
  } else {
    // NaN then minus infinity, as stored.
    EXPECT_TRUE(std::isnan(ends->data[0]));
    EXPECT_EQ(ends->data[1], -std::numeric_limits<T>::infinity());
  }
  // Every record, every other column: the f64 read is the typed read, promoted.
  const NcVariable* rec = *nc_variable(f, "rec_" + shortname);
  // The resulting shape is 3 x 2 x 2: all 3 records, the middle axis without its first position,
  // and positions 0 and 2 of the last axis. The start and the step leave gaps in the data, so the
  // read cannot pass by copying one contiguous run.
  const NcSliceInfo sel{{E::all(), E::range(1, kSliceToEnd, 1), E::range(0, kSliceToEnd, 2)}};
  auto typed = classic_read_typed_slice<T>(f, *rec, sel);
  auto wide = classic_read_variable_slice_f64(f, rec->name, sel);
  ASSERT_TRUE(typed && wide);
  EXPECT_EQ(typed->shape, (std::vector<std::size_t>{3, 2, 2}));
  EXPECT_EQ(typed->shape, wide->shape);
  ASSERT_EQ(typed->data.size(), wide->data.size());
  for (std::size_t i = 0; i < typed->data.size(); ++i) {
    // The typed value goes through the same conversion to double, so a 64-bit integer that has no
    // exact double rounds alike on both sides. NaN never equals itself, so a pair of NaNs is
    // accepted explicitly.
    const double promoted = static_cast<double>(typed->data[i]);
    EXPECT_TRUE(promoted == wide->data[i] || (std::isnan(promoted) && std::isnan(wide->data[i]))) << i;
  }
}

TEST(ClassicReads, TypedSliceOfEveryElementType) {
  // The CDF-5 fixture is needed because the unsigned types and the 64-bit integers belong to that
  // variant of the classic format. The suffix passed with each type completes the variable names
  // fix_ and rec_.
  NcFile f = open_fixture("types_cdf5.nc");
  check_typed_slice<std::int8_t>(f, "b");
  check_typed_slice<std::int16_t>(f, "s");
  check_typed_slice<std::int32_t>(f, "i");
  check_typed_slice<float>(f, "f");
  check_typed_slice<double>(f, "d");
  check_typed_slice<std::uint8_t>(f, "ub");
  check_typed_slice<std::uint16_t>(f, "us");
  check_typed_slice<std::uint32_t>(f, "ui");
  check_typed_slice<std::int64_t>(f, "i64");
  check_typed_slice<std::uint64_t>(f, "u64");
}

// The element count of a typed selection read, or its error.
template <class T>
std::expected<std::size_t, NcError> typed_count(const NcFile& f, const NcVariable& v, const NcSliceInfo& s) {
  // The typed read's result type depends on T. Reducing it to a count or an error gives each
  // instantiation the same signature, so the table in the next test can hold them as plain
  // function pointers.
  auto r = classic_read_typed_slice<T>(f, v, s);
  if (!r) return std::unexpected(r.error());
  return r->data.size();
}

TEST(ClassicReads, TypedSliceRefusesAnotherElementType) {
  NcFile f = open_fixture("types_cdf5.nc");
  using E = NcSliceInfoElem;
  const NcSliceInfo two_axes{{E::all(), E::all()}};
  const NcSliceInfo none{};
  struct Case {
    const char* var;
    std::expected<std::size_t, NcError> (*read)(const NcFile&, const NcVariable&, const NcSliceInfo&);
    const NcSliceInfo* sel;
    const char* text;
  };
  // Several rows pair types of equal width, such as Int with UInt and Byte with UByte. Their byte
  // counts would fit, so only the check of the declared type can refuse them.
  const Case cases[] = {
      {"fix_d", &typed_count<float>, &two_axes, "type mismatch: expected Float, got Double"},
      {"fix_i", &typed_count<std::uint32_t>, &two_axes, "type mismatch: expected UInt, got Int"},
      {"fix_u64", &typed_count<std::int64_t>, &two_axes, "type mismatch: expected Int64, got UInt64"},
      {"fix_b", &typed_count<std::uint8_t>, &two_axes, "type mismatch: expected UByte, got Byte"},
      // The type is checked before the selection.
      {"Times", &typed_count<std::int8_t>, &none, "type mismatch: expected Byte, got Char"},
  };
  for (const auto& c : cases) {
    const NcVariable* v = *nc_variable(f, c.var);
    auto r = c.read(f, *v, *c.sel);
    ASSERT_FALSE(r) << c.var;
    EXPECT_EQ(r.error().message(), c.text);
  }
  // The guard passes and the selection decides.
  auto bad_sel = classic_read_typed_slice<double>(f, **nc_variable(f, "fix_d"), NcSliceInfo{{E::all()}});
  ASSERT_FALSE(bad_sel);
  EXPECT_EQ(bad_sel.error().message(), "invalid data: selection has 1 dimensions but variable 'fix_d' has 2");
}

}  // namespace

// ---- files written byte by byte ------------------------------------------------

namespace {

// Writes the file, opens it and reads the whole variable, and turns the outcome into one string.
// "open: " marks a refusal by the header reader, so a case meant for the data checks cannot pass
// on a header error. The temporary file lives until the function returns, which keeps it in place
// during the read.
std::string whole_error(const File& file, const char* var) {
  Temp t(file);
  auto f = open_netcdf_by_magic(t.path);
  if (!f) return "open: " + f.error().message();
  auto r = classic_read_variable_f64(*f, var);
  return r ? "<read>" : r.error().message();
}

// The same for a read through a selection. It has its own checks and its own error texts, so the
// table below tests several layouts through both helpers.
std::string slice_error(const File& file, const char* var, std::vector<NcSliceInfoElem> sel) {
  Temp t(file);
  auto f = open_netcdf_by_magic(t.path);
  if (!f) return "open: " + f.error().message();
  auto r = classic_read_variable_slice_f64(*f, var, NcSliceInfo{std::move(sel)});
  return r ? "<read>" : r.error().message();
}

}  // namespace

// Hostile data sections: sizes, offsets and record counts that the file
// cannot hold are refused before anything is allocated or read.
TEST(ClassicData, HostileLayoutTable) {
  using E = NcSliceInfoElem;
  const std::uint32_t kInt = 4, kDouble = 6, kChar = 2;
  // Header sizes: each built file is padded to 256 bytes with data at 200.
  auto pad = [](File f) { return f.pad_to(256); };
  // Each outcome is computed while its case is being added, and the loop at the end only compares
  // strings. A mismatch is therefore reported there, with the text in `what` to identify the case.
  struct Case {
    const char* what;
    std::string got;
    const char* text;
  };
  std::vector<Case> cases;
  // 20 ints take 80 bytes, so from byte 200 the data would end at 280 in a file of 256.
  cases.push_back({"block beyond file", whole_error(pad(cdf1(0, {{"x", 20}}, {{"v", {0}, kInt, 80, 200}})), "v"),
                   "invalid data: variable 'v' data extends beyond file: offset=200, size=80, file_len=256"});
  // 14 ints take 56 bytes and 200 + 56 is 256, the file's length: the end is exclusive, so this
  // block still fits.
  cases.push_back({"block ends exactly at the end",
                   whole_error(pad(cdf1(0, {{"x", 14}}, {{"v", {0}, kInt, 56, 200}})), "v"), "<read>"});
  // The product of the three lengths is close to 2^96. The size field in the header is 0, so the
  // refusal has to come from the dimension lengths.
  cases.push_back({"element count overflow",
                   whole_error(pad(cdf1(0, {{"x", 0xFFFFFFFF}, {"y", 0xFFFFFFFF}, {"z", 0xFFFFFFFF}},
                                        {{"v", {0, 1, 2}, kInt, 0, 200}})),
                               "v"),
                   "invalid data: variable element count exceeds u64 capacity"});
  // The element count (2^32 - 1)^2 is 2^64 - 2^33 + 1 and still fits in 64 bits; multiplied by 8
  // bytes per double it does not. The two products need separate checks.
  cases.push_back(
      {"byte size overflow",
       whole_error(pad(cdf1(0, {{"x", 0xFFFFFFFF}, {"y", 0xFFFFFFFF}}, {{"v", {0, 1}, kDouble, 0, 200}})), "v"),
       "invalid data: variable 'v' size in bytes exceeds platform usize"});
  // This is 2^64 - 8, so a 16-byte block starting here passes the top of u64. Such an offset needs
  // the 64-bit offsets of CDF-2, which is why the cases using it pass true to the builder.
  const std::uint64_t near_end = ~0ULL - 7;
  cases.push_back({"byte range overflows",
                   whole_error(pad(cdf1(0, {{"x", 4}}, {{"v", {0}, kInt, 16, near_end}}, true)), "v"),
                   "invalid data: variable 'v' byte range exceeds platform usize"});
  cases.push_back({"record range overflows",
                   whole_error(pad(cdf1(2, {{"t", 0}, {"x", 4}}, {{"v", {0, 1}, kInt, 16, near_end}}, true)), "v"),
                   "invalid data: record variable 'v' record range exceeds platform usize"});
  // Element 1 starts at 2^64 - 8 + 4 = 2^64 - 4, which fits, but its 4 bytes end at 2^64, which
  // does not. The start is valid and only the end overflows.
  cases.push_back({"slice block overflows",
                   slice_error(pad(cdf1(0, {{"x", 4}}, {{"v", {0}, kInt, 16, near_end}}, true)), "v", {E::at(1)}),
                   "invalid data: classic slice byte range exceeds platform usize"});
  // Element 3 lies 12 bytes into the data, so here adding the start offset already overflows. This
  // gives the byte offset text and not the byte range text of the case before.
  cases.push_back({"slice block offset overflows",
                   slice_error(pad(cdf1(0, {{"x", 4}}, {{"v", {0}, kInt, 16, near_end}}, true)), "v", {E::at(3)}),
                   "invalid data: classic slice byte offset exceeds platform usize"});
  // Record 1 lies 16 bytes after record 0, so its start overflows before any position within the
  // record is considered.
  cases.push_back({"record offset overflows in a slice",
                   slice_error(pad(cdf1(2, {{"t", 0}, {"x", 4}}, {{"v", {0, 1}, kInt, 16, near_end}}, true)), "v",
                               {E::at(1), E::all()}),
                   "invalid data: classic record byte offset exceeds platform usize"});
  // The 56 bytes from 200 to 256 hold seven records of 8 bytes, numbered 0 to 6. The whole read
  // names the first record that is missing, 7, although the header claims 1000.
  cases.push_back({"records beyond file",
                   whole_error(pad(cdf1(1000, {{"t", 0}, {"x", 2}}, {{"v", {0, 1}, kInt, 8, 200}})), "v"),
                   "invalid data: record 7 for variable 'v' extends beyond file"});
  // The first record selected, 990, would start at 200 + 990 * 8 = 8120. The slice read reports
  // the variable without naming a record.
  cases.push_back({"slice of records beyond file",
                   slice_error(pad(cdf1(1000, {{"t", 0}, {"x", 2}}, {{"v", {0, 1}, kInt, 8, 200}})), "v",
                               {E::range(990, kSliceToEnd, 1), E::all()}),
                   "invalid data: variable 'v' slice data extends beyond file"});
  // 2^40 doubles are 2^43 bytes. No product overflows here, so only the comparison with the file's
  // length can refuse it.
  cases.push_back({"huge non-record slice",
                   slice_error(pad(cdf1(0, {{"x", 1u << 20}, {"y", 1u << 20}}, {{"v", {0, 1}, kDouble, 0, 200}})), "v",
                               {E::all(), E::all()}),
                   "invalid data: variable 'v' slice data extends beyond file"});
  // Both declared sizes are 0, so the stride is 0 and the three records would lie on the same
  // bytes. Accepting that would let a tiny file stand for any number of records; the read
  // therefore requires the stride to cover the 4 ints, 16 bytes, of one record.
  cases.push_back(
      {"overlapping records (record sizes 0)",
       whole_error(pad(cdf1(3, {{"t", 0}, {"x", 4}}, {{"v", {0, 1}, kInt, 0, 200}, {"w", {0}, kInt, 0, 200}})), "v"),
       "invalid data: record variable 'v' records overlap: record stride 0 is smaller than its 16 bytes per record"});
  cases.push_back(
      {"overlapping records in a slice",
       slice_error(pad(cdf1(3, {{"t", 0}, {"x", 4}}, {{"v", {0, 1}, kInt, 0, 200}, {"w", {0}, kInt, 0, 200}})), "v",
                   {E::all(), E::at(1)}),
       "invalid data: record variable 'v' records overlap: record stride 0 is smaller than its 16 bytes per record"});
  // A single record cannot overlap another, so the stride does not matter: record 2 starts at 200
  // + 2 * 0, and its 16 bytes lie within the file.
  cases.push_back(
      {"one overlapping record is read",
       slice_error(pad(cdf1(3, {{"t", 0}, {"x", 4}}, {{"v", {0, 1}, kInt, 0, 200}, {"w", {0}, kInt, 0, 200}})), "v",
                   {E::at(2), E::all()}),
       "<read>"});
  // Rows of zero characters need no bytes, so no check against the file's length can catch them.
  // The result would still hold one string per row, which is why the number of such rows has its
  // own limit.
  cases.push_back(
      {"char rows without characters",
       [&] {
         Temp t(pad(cdf1(0, {{"x", 0xFFFFFFFF}, {"y", 0}}, {{"c", {0, 1}, kChar, 0, 200}})));
         auto f = open_netcdf_by_magic(t.path);
         auto r = classic_read_strings(*f, "c");
         return r ? std::string("<read>") : r.error().message();
       }(),
       "invalid data: char variable 'c' has 4294967295 rows of no characters; supported maximum is 2097152"});
  for (const auto& c : cases) EXPECT_EQ(c.got, c.text) << c.what;
}

TEST(ClassicData, ValueEdgeCases) {
  // fix: byte 0xFF, ubyte 0xFF, int64 2^53+1, uint64 max, float NaN.
  File f = cdf1(0, {{"n", 2}},
                {{"b", {0}, 1, 4, 400},
                 {"ub", {0}, 7, 4, 404},
                 {"i64", {0}, 10, 16, 408},
                 {"u64", {0}, 11, 16, 424},
                 {"c", {}, 2, 4, 440},
                 {"c2", {0, 0}, 2, 4, 444}});
  // The header must be shorter than 400 bytes, as pad_to resizes and would cut a longer one. From
  // here the data is appended in the order of the start offsets above; a change in the length of
  // one block shifts the ones after it.
  f.pad_to(400);
  // The sv suffix keeps the length of the literal. Without it the view would end at the first zero
  // byte, the two bytes of padding would be lost and the later variables would no longer lie at
  // their offsets.
  f.raw("\xFF\x01\0\0"sv).raw("\xFF\x02\0\0"sv);
  f.u64((1ULL << 53) + 1).u64(0x8000000000000000ULL);
  f.u64(~0ULL).u64(1);
  f.raw("\0\0\0\0"sv);
  // The literal is split because b is also a hex digit: written in one piece, it would be taken
  // into the \xFF escape.
  f.raw(
      "a\0\xFF"
      "b"sv);
  Temp t(f);
  auto file = open_netcdf_by_magic(t.path);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(classic_read_variable_f64(*file, "b")->data, (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(classic_read_variable_f64(*file, "ub")->data, (std::vector<double>{255.0, 2.0}));
  // A double has 53 significant bits, so 2^53 + 1 falls halfway between two doubles and rounds to
  // the even one, 9007199254740992. The second value, -2^63, is a power of two and is exact.
  EXPECT_EQ(classic_read_variable_f64(*file, "i64")->data,
            (std::vector<double>{9007199254740992.0, -9223372036854775808.0}));
  // 2^64 - 1 has no exact double either and rounds up to 2^64, one more than the type can hold.
  EXPECT_EQ(classic_read_variable_f64(*file, "u64")->data, (std::vector<double>{18446744073709551616.0, 1.0}));
  // A char variable without dimensions is one text of one character. That character is a zero
  // byte, which is stripped, so the result is one empty string and not an empty list.
  EXPECT_EQ(*classic_read_strings(*file, "c"), (std::vector<std::string>{""}));
  // (n, n) char matrix: "a\0" and "\xFF" "b"
  EXPECT_EQ(*classic_read_strings(*file, "c2"), (std::vector<std::string>{"a",
                                                                          "\xEF\xBF\xBD"
                                                                          "b"}));
}

// The big-endian decoders, and the typed reads that decode their runs the
// same way: a variable of each width holding the same bytes.
TEST(ClassicDecoding, BigEndianRuns) {
  auto bytes = [](std::initializer_list<unsigned> v) {
    std::vector<std::byte> b;
    for (unsigned x : v) b.push_back(static_cast<std::byte>(x));
    return b;
  };
  const auto fffe = bytes({0xFF, 0xFE});
  // The same two bytes give -2 as signed and 65534 as unsigned, so a decoder with the wrong
  // signedness shows. A wrong byte order would give 0xFEFF instead.
  EXPECT_EQ(decode_be_i16(fffe, 1).value(), std::vector<std::int16_t>{-2});
  EXPECT_EQ(decode_be_u16(fffe, 1).value(), std::vector<std::uint16_t>{65534});
  EXPECT_EQ(decode_be_f32(bytes({0x3F, 0x80, 0, 0}), 1).value(), std::vector<float>{1.0f});
  const auto nan = decode_be_f32(bytes({0x7F, 0xC0, 0x00, 0x01}), 1).value();
  // NaN compares unequal to itself, so the bits are compared; this also shows that the low bit of
  // the payload survives the decoding.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(nan[0]), 0x7FC00001u);
  // Nine bytes for one 8-byte element: the count decides how much is decoded and the surplus byte
  // is ignored. Too few bytes are an error, as the 15 bytes for two doubles show below.
  const auto top = bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0x12});
  EXPECT_EQ(decode_be_i64(top, 1).value(), std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()});
  EXPECT_EQ(decode_be_u64(top, 1).value(), std::vector<std::uint64_t>{9223372036854775808ULL});
  EXPECT_EQ(decode_be_i32(bytes({0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF}), 2).value(),
            (std::vector<std::int32_t>{258, -1}));
  EXPECT_EQ(decode_be_u32(bytes({0, 0, 1, 2, 0xFF}), 1).value(), std::vector<std::uint32_t>{258});
  EXPECT_TRUE(decode_be_f64({}, 0).value().empty());
  EXPECT_EQ(decode_be_f64(std::vector<std::byte>(15), 2).error().message(),
            "invalid data: need 16 bytes for 2 elements of f64, got 15");

  // Typed slices of 16-, 32- and 64-bit variables over the same 16 bytes.
  const auto run = bytes({0xFF, 0xFE, 0x3F, 0x80, 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0, 0});
  // All four variables start at byte 400 and cover the same 16 bytes, as 8 shorts, 4 ints, 4
  // floats and 2 64-bit integers. Whatever differs between the reads comes from the decoding and
  // not from the data.
  File f = cdf1(0, {{"n16", 8}, {"n32", 4}, {"n64", 2}},
                {{"s", {0}, 3, 16, 400}, {"i", {1}, 4, 16, 400}, {"f", {1}, 5, 16, 400}, {"i64", {2}, 10, 16, 400}});
  f.pad_to(400);
  f.b.insert(f.b.end(), run.begin(), run.end());
  Temp t(f);
  auto file = open_netcdf_by_magic(t.path);
  ASSERT_TRUE(file) << file.error().message();
  // The second parameter is there only so that T can be deduced from the argument. The double
  // dereference goes from the lookup's result to the pointer and from there to the variable.
  auto typed = [&]<class T>(const char* name, T) {
    auto r = classic_read_typed_slice<T>(*file, **nc_variable(*file, name), NcSliceInfo{{NcSliceInfoElem::all()}});
    EXPECT_TRUE(r) << name;
    return r ? r->data : std::vector<T>{};
  };
  EXPECT_EQ(typed("s", std::int16_t{}), decode_be_i16(run, 8).value());
  EXPECT_EQ(typed("i", std::int32_t{}), decode_be_i32(run, 4).value());
  EXPECT_EQ(typed("i64", std::int64_t{}), decode_be_i64(run, 2).value());
  const auto floats = typed("f", float{});
  const auto want = decode_be_f32(run, 4).value();
  ASSERT_EQ(floats.size(), want.size());
  // The first four bytes, FF FE 3F 80, are a NaN as a float, so comparing the vectors with ==
  // would fail even on identical bits. Comparing memory also tells the last value, -0.0, from 0.0.
  EXPECT_EQ(0, std::memcmp(floats.data(), want.data(), want.size() * sizeof(float)));
}

// A selection is read as blocks of the trailing axes it takes whole, one
// block per position of the other axes, in row-major order. A 4 x 5 x 6 int
// variable holding its own element index shows which elements each picks.
TEST(ClassicSlices, TrailingWholeAxesReadAsBlocks) {
  using E = NcSliceInfoElem;
  // The element at (z, y, x) holds 30z + 6y + x. The 120 ints take 480 bytes from byte 200, so the
  // file ends exactly with the last element, at 680.
  File f = cdf1(0, {{"z", 4}, {"y", 5}, {"x", 6}}, {{"v", {0, 1, 2}, 4, 480, 200}});
  f.pad_to(200);
  for (std::uint32_t i = 0; i < 120; ++i) f.u32(i);
  // The copy ends at byte 679, so only the last element, 119, is incomplete.
  const File shorter = [&] {
    File s = f;
    s.b.pop_back();
    return s;
  }();
  Temp t(f), t_short(shorter);
  auto file = open_netcdf_by_magic(t.path);
  auto cut = open_netcdf_by_magic(t_short.path);
  ASSERT_TRUE(file && cut);
  // Builds `count` values from `from` in steps of `step`; the expected blocks below are such runs
  // joined in order.
  auto run = [](std::uint64_t from, std::uint64_t count, std::uint64_t step) {
    std::vector<double> v;
    for (std::uint64_t k = 0; k < count; ++k) v.push_back(static_cast<double>(from + k * step));
    return v;
  };
  auto join = [](std::vector<std::vector<double>> parts) {
    std::vector<double> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  struct Case {
    const char* what;
    std::vector<E> sel;
    std::vector<std::size_t> shape;
    std::vector<double> values;
  };
  // Two cases traced: row 2 of each plane starts at 30z + 12, giving 12, 42, 72 and 102. The
  // strided case takes planes 0 and 3 and rows 1 and 3, so its blocks start at 6, 18, 96 and 108.
  // Indexed axes drop out of the shape: one element has the shape {} and still one value, while
  // the empty selection keeps its other axes as {0, 5, 6}.
  const std::vector<Case> cases = {
      {"whole variable", {E::all(), E::all(), E::all()}, {4, 5, 6}, run(0, 120, 1)},
      {"two planes", {E::range(1, 3, 1), E::all(), E::all()}, {2, 5, 6}, run(30, 60, 1)},
      {"one row of every plane",
       {E::all(), E::at(2), E::all()},
       {4, 6},
       join({run(12, 6, 1), run(42, 6, 1), run(72, 6, 1), run(102, 6, 1)})},
      {"last axis cut short",
       {E::at(3), E::range(3, 5, 1), E::range(0, 3, 1)},
       {2, 3},
       join({run(108, 3, 1), run(114, 3, 1)})},
      {"strided outer axes",
       {E::range(0, kSliceToEnd, 3), E::range(1, kSliceToEnd, 2), E::all()},
       {2, 2, 6},
       join({run(6, 6, 1), run(18, 6, 1), run(96, 6, 1), run(108, 6, 1)})},
      {"one element", {E::at(1), E::at(4), E::at(5)}, {}, {59}},
      {"empty selection", {E::range(2, 2, 1), E::all(), E::all()}, {0, 5, 6}, {}},
  };
  for (const auto& c : cases) {
    auto r = classic_read_variable_slice_f64(*file, "v", NcSliceInfo{c.sel});
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->shape, c.shape) << c.what;
    EXPECT_EQ(r->data, c.values) << c.what;
  }
  // The last block ends at the file's last byte: one byte less fails there,
  // and an empty selection reads nothing of the file.
  auto last = classic_read_variable_slice_f64(*cut, "v", NcSliceInfo{{E::at(3), E::at(4), E::all()}});
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message(), "invalid data: variable 'v' slice data extends beyond file");
  // Stopping one column earlier reads elements 114 to 118, which end at byte 676 and are still
  // whole. The end check goes by the bytes selected, not by the variable's full extent.
  auto before = classic_read_variable_slice_f64(*cut, "v", NcSliceInfo{{E::at(3), E::at(4), E::range(0, 5, 1)}});
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(before->data, run(114, 5, 1));
  EXPECT_TRUE(classic_read_variable_slice_f64(*cut, "v", NcSliceInfo{{E::range(0, 0, 1), E::all(), E::all()}}));
}

// An element offset past 64 bits is refused by the walk, at the axis that
// takes it there, whether that axis is an index or a range.
TEST(ClassicSlices, ElementOffsetOverflowIsRefused) {
  using E = NcSliceInfoElem;
  // One step along the first axis skips (2^32 - 1)^2 elements, just under 2^64. Position 1 still
  // fits in 64 bits and position 2 does not.
  const std::uint32_t big = 0xFFFFFFFF;
  File f = cdf1(0, {{"z", big}, {"y", big}, {"x", big}}, {{"v", {0, 1, 2}, 4, 0, 200}});
  f.pad_to(256);
  Temp t(f);
  auto file = open_netcdf_by_magic(t.path);
  ASSERT_TRUE(file) << file.error().message();
  // The last form selects positions 0 and 2. Position 0 alone would be in range, so the step to
  // the second position must be checked too.
  for (const auto& first : {E::at(2), E::range(2, 3, 1), E::range(0, 3, 2)}) {
    auto r = classic_read_variable_slice_f64(*file, "v", NcSliceInfo{{first, E::at(0), E::at(0)}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid data: classic slice logical element offset exceeds u64 capacity");
  }
  // Offsets that fit reach the file's end check.
  auto near = classic_read_variable_slice_f64(*file, "v", NcSliceInfo{{E::at(1), E::at(0), E::at(0)}});
  // Element offset (2^32 - 1)^2 fits, but multiplied by the 4 bytes of an int it passes 2^64. The
  // conversion to bytes is a separate step with its own text.
  ASSERT_FALSE(near);
  EXPECT_EQ(near.error().message(), "invalid data: classic slice element byte offset exceeds u64 capacity");
}

TEST(ClassicData, NoRecordsGivesEmptyArrays) {
  File f = cdf1(0, {{"t", 0}, {"x", 3}, {"w", 4}},
                {{"v", {0, 1}, 4, 12, 200}, {"s", {0, 2}, 2, 4, 212}, {"one", {0}, 2, 4, 216}});
  f.pad_to(220);
  Temp t(f);
  auto file = open_netcdf_by_magic(t.path);
  ASSERT_TRUE(file);
  auto whole = classic_read_variable_f64(*file, "v");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->shape, (std::vector<std::size_t>{0, 3}));
  auto slice =
      classic_read_variable_slice_f64(*file, "v", NcSliceInfo{{NcSliceInfoElem::all(), NcSliceInfoElem::all()}});
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->shape, (std::vector<std::size_t>{0, 3}));
  // Taking the whole axis of length 0 gives an empty result, but an index names one position that
  // must exist, so even index 0 is refused.
  auto idx = classic_read_variable_slice_f64(*file, "v", NcSliceInfo{{NcSliceInfoElem::at(0), NcSliceInfoElem::all()}});
  EXPECT_EQ(idx.error().message(), "invalid data: index 0 out of bounds for dimension 0 (size 0)");
  // Along two axes each record is a text, so no records give no texts. With the record axis alone
  // the variable is a single text made of its characters, which is empty here but is still
  // returned.
  EXPECT_TRUE(classic_read_strings(*file, "s")->empty());
  EXPECT_EQ(*classic_read_strings(*file, "one"), (std::vector<std::string>{""}));
}

TEST(ClassicData, TruncatedFixtureFailsAtFirstMissingRecord) {
  std::ifstream in(nctest::data_path("types_cdf1.nc"), std::ios::binary);
  std::vector<char> all((std::istreambuf_iterator<char>(in)), {});
  File f;
  for (char c : all) f.b.push_back(static_cast<std::byte>(c));
  ASSERT_GT(f.b.size(), 40u);
  f.b.erase(f.b.end() - 40, f.b.end());
  Temp t(f);
  auto file = open_netcdf_by_magic(t.path);
  ASSERT_TRUE(file);
  // The lost 40 bytes reach into the last of the 3 records, so records 0 and 1 are whole and
  // record 2 is named.
  auto r = classic_read_variable_f64(*file, "rec_d");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid data: record 2 for variable 'rec_d' extends beyond file");
  auto s = classic_read_variable_slice_f64(
      *file, "rec_d", NcSliceInfo{{NcSliceInfoElem::at(2), NcSliceInfoElem::all(), NcSliceInfoElem::all()}});
  EXPECT_EQ(s.error().message(), "invalid data: variable 'rec_d' slice data extends beyond file");
  // Record 0 lies before the cut. A selection only needs the bytes it covers, so the damaged end
  // does not prevent this read.
  EXPECT_TRUE(classic_read_variable_slice_f64(
      *file, "rec_d", NcSliceInfo{{NcSliceInfoElem::at(0), NcSliceInfoElem::all(), NcSliceInfoElem::all()}}));
}

TEST(ClassicData, DataExtentTellsATruncatedFile) {
  const std::uint32_t kShort = 3, kInt = 4;
  // Loads a fixture and drops its last `cut` bytes. The cut is limited to the file's length, since
  // the unsigned subtraction would otherwise wrap to a huge size.
  auto fixture = [](const std::string& name, std::size_t cut) {
    std::ifstream in(nctest::data_path(name), std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(in)), {});
    File f;
    for (char c : all) f.b.push_back(static_cast<std::byte>(c));
    f.b.resize(f.b.size() - std::min(cut, f.b.size()));
    return f;
  };
  // Opens the file and checks only that the declared data lies within it, without reading a
  // variable. "<whole>" stands for success and cannot be mistaken for an error text.
  auto extent = [](const File& f) {
    Temp t(f);
    auto file = open_netcdf_by_magic(t.path);
    if (!file) return "open: " + file.error().message();
    auto r = nc_check_data_extent(*file);
    return r ? std::string("<whole>") : r.error().message();
  };
  // Two record variables, 1 int and then 3 shorts (6 bytes, padded to 8):
  // records of 12 bytes from byte 200, after a fixed block of 3 ints.
  auto records = [&](std::uint32_t numrecs, std::size_t length) {
    // Record 1 starts at 212: `b` takes 212 to 216 and `a` 216 to 222, with padding to 224. The
    // fixed block ends at 200, where the records begin.
    return cdf1(numrecs, {{"t", 0}, {"x", 3}},
                {{"b", {0}, kInt, 4, 200}, {"a", {0, 1}, kShort, 8, 204}, {"fix", {1}, kInt, 12, 188}})
        .pad_to(length);
  };
  struct Case {
    const char* what;
    File file;
    std::string text;
  };
  // Padding after the last value may be missing, so 222 bytes pass and 221 fail. A third record
  // would start at 224, where `b` comes first and is the one named. The count 0xFFFFFFFF marks a
  // file still being written, whose records are counted from its length, here none. An empty
  // variable needs no bytes, so its start at 300 in a file of 256 is no error.
  const Case cases[] = {
      {"fixture CDF-1", fixture("types_cdf1.nc", 0), "<whole>"},
      {"fixture CDF-5", fixture("types_cdf5.nc", 0), "<whole>"},
      {"fixture CDF-2 of a WRF file", fixture("wrf_cdf2.nc", 0), "<whole>"},
      {"fixture cut by 40 bytes", fixture("types_cdf1.nc", 40),
       "invalid data: record 2 for variable 'rec_d' extends beyond file"},
      {"WRF fixture cut by one byte", fixture("wrf_cdf2.nc", 1), ""},
      {"fixed block ends at the end", cdf1(0, {{"x", 14}}, {{"v", {0}, kInt, 56, 200}}).pad_to(256), "<whole>"},
      {"fixed block one byte short", cdf1(0, {{"x", 14}}, {{"v", {0}, kInt, 56, 200}}).pad_to(255),
       "invalid data: variable 'v' data extends beyond file: offset=200, size=56, file_len=255"},
      {"two records whole", records(2, 224), "<whole>"},
      {"last record without its padding", records(2, 222), "<whole>"},
      {"last record one byte short", records(2, 221), "invalid data: record 1 for variable 'a' extends beyond file"},
      {"a record missing", records(3, 224), "invalid data: record 2 for variable 'b' extends beyond file"},
      {"no records", records(0, 200), "<whole>"},
      {"streaming record count", records(0xFFFFFFFFu, 200), "<whole>"},
      {"empty fixed variable at the end", cdf1(0, {{"x", 0}}, {{"v", {0}, kInt, 0, 300}}).pad_to(256), "<whole>"},
  };
  for (const auto& c : cases) {
    const std::string got = extent(c.file);
    // An empty expected text means that the variable and record are not fixed by the table; the
    // error must still be one about data beyond the file.
    if (c.text.empty())
      EXPECT_TRUE(got.starts_with("invalid data: ") && got.find("extends beyond file") != std::string::npos)
          << c.what << ": " << got;
    else
      EXPECT_EQ(got, c.text) << c.what;
  }
}

// Every prefix of a real file, and many single-byte corruptions of its
// header, are read without crashing: each read either succeeds or returns
// an error value.
TEST(ClassicRobustness, TruncationsAndCorruptions) {
  std::ifstream in(nctest::data_path("types_cdf5.nc"), std::ios::binary);
  std::vector<char> all((std::istreambuf_iterator<char>(in)), {});
  int parsed = 0;
  // Counts the inputs whose header parses, then writes them to a temporary file and reads each
  // variable in several ways. The results are dropped on purpose, since a value and an error are
  // both acceptable outcomes here; what fails the test is a crash.
  auto exercise = [&parsed](const std::vector<std::byte>& bytes) {
    auto h = parse_classic_header(bytes, NcFormat::Cdf5);
    if (!h) return;
    ++parsed;
    File f;
    f.b = bytes;
    Temp t(f);
    auto file = open_netcdf_by_magic(t.path);
    if (!file) return;
    for (const auto& v : file->classic()->root.variables) {
      (void)classic_read_variable_f64(*file, v.name);
      (void)classic_read_strings(*file, v.name);
      NcSliceInfo all_axes;
      for (std::size_t i = 0; i < v.dimensions.size(); ++i) all_axes.selections.push_back(NcSliceInfoElem::all());
      (void)classic_read_variable_slice_f64(*file, v.name, all_axes);
      // A variable without dimensions has no first axis to change. For the others, starting at 1
      // with step 2 replaces the contiguous read by separate pieces.
      if (!v.dimensions.empty()) {
        all_axes.selections[0] = NcSliceInfoElem::range(1, kSliceToEnd, 2);
        (void)classic_read_variable_slice_f64(*file, v.name, all_axes);
      }
    }
  };
  std::vector<std::byte> bytes(all.size());
  std::memcpy(bytes.data(), all.data(), all.size());
  // Lengths 0, 7, 14 and so on below 1200 are tried, and these prefixes go through the header
  // parser only, not through the reads.
  for (std::size_t n = 0; n < 1200 && n < bytes.size(); n += 7) {
    auto cut = std::vector<std::byte>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    auto h = parse_classic_header(cut, NcFormat::Cdf5);
    (void)h;
  }
  // The seed is a constant, so each run makes the same corruptions and a failure can be repeated.
  // It must not be 0: the shifts and xors below would then return 0 forever.
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // Corruption stays within the first 1100 bytes at most, to hit the header and not mainly data
  // values, which would change results without testing the layout checks.
  const std::size_t header = std::min<std::size_t>(bytes.size(), 1100);
  for (int round = 0; round < 1500; ++round) {
    auto m = bytes;
    // Even rounds change one byte and odd rounds two, each starting from a fresh copy, so damage
    // does not build up between rounds. The two positions may coincide.
    for (int k = 0; k < 1 + round % 2; ++k) {
      // Positions start at 4, which leaves the magic bytes intact; otherwise many rounds would end
      // at the format check.
      std::size_t at = 4 + next() % (header - 4);
      static const std::uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x0A, 0x0B, 0x0C};
      // About one draw in three takes a value from the table and the rest take a random byte. The
      // new byte may equal the old one, so some rounds read an unchanged file.
      m[at] = static_cast<std::byte>(next() % 3 == 0 ? values[next() % 8] : next() & 0xFF);
    }
    exercise(m);
  }
  EXPECT_GT(parsed, 300);  // enough corruptions get past the header to reach the reads
}

// grib2_lister against ecCodes: every packing's values and metadata rows,
// and every usage and refusal text.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "gdt101/lister.hpp"
#include "test_support/threadless_child.hpp"
#include "tool_test_util.hpp"

namespace gdt101 {
namespace {

using namespace gdt101::test;

// Calls grib2_lister in-process and compares its status, exact error text and output files with
// stored references or literal strings. Most tests keep their files in a TempDir and go through
// run_lister, which gathers status and error text in one value. The memory check is a pair of
// tests: the later one writes a large field, passes its path through an environment variable and
// reruns the earlier one by name in a limited child, while the earlier one skips itself anywhere
// else.
struct ListerRun {
  int status;
  std::string err;
};

ListerRun run_lister(std::vector<std::string> args) {
  ListerRun r;
  r.status = run_grib2_lister(args, r.err);
  return r;
}

// This is also the whole expected table when a run fails before finishing its first field.
const char* kHeader =
    "index\tdiscipline\tcategory\tparameter\tcenter\tsubcenter\tmaster_table_version\tlocal_table_version\t"
    "level_type\tlevel_value\tsecond_level_type\tsecond_level_value\tmember\tpdt\tdrt\tnx\tny\tscan_mode\tbitmap\t"
    "count\tfinite\tmissing\tminimum\tmaximum\tfilename\n";

// Every packing, a satellite product (template 4.31, whose parameter number
// sits where template 4.0's would) and a reduced Gaussian grid (no count of
// points along a parallel: "-").
TEST(Lister, EveryPackingAgainstEcCodes) {
  TempDir d;
  const std::string out = d / "out";
  std::vector<std::string> args = {data_path("lister_input.grib2"), out};
  for (int i = 0; i < 18; ++i) args.push_back(std::to_string(i));
  auto r = run_lister(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The stored reference holds rows alone, so the header is put in front before comparing.
  EXPECT_EQ(read_text(out + "/metadata.tsv"), kHeader + read_text(data_path("lister_expected.tsv")));
  for (int i = 0; i < 18; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "field-%04d.f64le", i);
    const auto got = read_f64(out + "/" + name);
    char ref[32];
    std::snprintf(ref, sizeof ref, "lister_%02d.f64", i);
    const auto want = read_f64(data_path(ref));
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t k = 0; k < got.size(); ++k) {
      // NaN never compares equal to itself, so missing values are compared by bits, which also
      // pins the exact quiet NaN that is written.
      if (std::isnan(want[k])) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]), 0x7FF8000000000000ull) << name << " " << k;
      } else {
        // The tolerance is the gap to the next larger double, about 5.7e-14 for a value of 280.
        // For an expected zero it is the smallest subnormal, which is practically an exact match.
        const double ulp = std::nextafter(std::fabs(want[k]), INFINITY) - std::fabs(want[k]);
        EXPECT_LE(std::fabs(got[k] - want[k]), ulp) << name << " " << k;
      }
    }
  }
}

TEST(Lister, RepeatsAndOutOfRange) {
  TempDir d;
  const std::string out = d / "out";
  // A leading plus sign is accepted, and the table shows that index as a plain 2.
  auto r = run_lister({data_path("lister_input.grib2"), out, "2", "0", "+2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = read_text(out + "/metadata.tsv");
  std::istringstream lines(table);
  std::string line, first;
  std::vector<std::string> idx;
  // Drops the header line so that only data rows are collected.
  std::getline(lines, line);
  while (std::getline(lines, line)) idx.push_back(line.substr(0, line.find('\t')));
  // Rows follow the order of the arguments, and a repeated index gets a row each time.
  EXPECT_EQ(idx, (std::vector<std::string>{"2", "0", "2"}));
  EXPECT_TRUE(std::filesystem::exists(out + "/field-0002.f64le"));
  EXPECT_TRUE(std::filesystem::exists(out + "/field-0000.f64le"));
  // Two field files and the table: the repeated index has two rows but one file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 3);
  // The constant field of index 2 and the rows before a failure stay.
  const std::string out2 = d / "out2";
  // Index 18 is one past the last field. It is refused only when its turn comes, after field 1 is
  // finished and before field 0 is started.
  r = run_lister({data_path("lister_input.grib2"), out2, "1", "18", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"field index 18 is out of range for 18 parsed fields\"\n");
  const std::string partial = read_text(out2 + "/metadata.tsv");
  // Two line ends are the header and the row of field 1.
  EXPECT_EQ(std::count(partial.begin(), partial.end(), '\n'), 2);
  EXPECT_TRUE(std::filesystem::exists(out2 + "/field-0001.f64le"));
  EXPECT_FALSE(std::filesystem::exists(out2 + "/field-0000.f64le"));
}

TEST(Lister, UsageAndRefusals) {
  TempDir d;
  write_file(d / "file", "x");
  std::filesystem::create_directory(d / "empty");
  write_file(d / "junk.grib2", "not grib at all, twenty bytes or more");
  const std::string in = data_path("lister_input.grib2");
  // The rows also pin the order of the checks. The bad index "x" is reported although the output
  // path already exists, so indices are parsed before the output is looked at; junk input is
  // reported only after its output folder has been made.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "Error: \"usage: grib2_lister INPUT.grib2 OUTPUT_DIR INDEX [INDEX ...]\"\n"},
      {{in}, "Error: \"missing OUTPUT_DIR\"\n"},
      {{in, d / "o1"}, "Error: \"at least one field index is required\"\n"},
      {{in, d / "o2", "-1"}, "Error: \"invalid field index \\\"-1\\\": invalid digit found in string\"\n"},
      {{in, d / "o3", " 3"}, "Error: \"invalid field index \\\" 3\\\": invalid digit found in string\"\n"},
      {{in, d / "o4", ""}, "Error: \"invalid field index \\\"\\\": cannot parse integer from empty string\"\n"},
      {{in, d / "o5", "18446744073709551616"},
       "Error: \"invalid field index \\\"18446744073709551616\\\": number too large to fit in target type\"\n"},
      {{in, d / "file", "1", "x"}, "Error: \"invalid field index \\\"x\\\": invalid digit found in string\"\n"},
      {{in, d / "file", "0"},
       "Error: \"refusing to overwrite existing output \\\"" + (d / "file").string() + "\\\"\"\n"},
      {{in, d / "empty", "0"},
       "Error: \"refusing to overwrite existing output \\\"" + (d / "empty").string() + "\\\"\"\n"},
      {{in, d / "no/such/parent", "0"}, "Error: Os { code: 2, message: \"No such file or directory\" }\n"},
      {{d / "junk.grib2", d / "o6", "0"}, "Error: Parse(\"non-GRIB bytes at envelope boundary 0\")\n"},
      {{d / "missing.grib2", d / "o7", "0"}, "Error: Io(Os { code: 2, message: \"No such file or directory\" })\n"},
      {{d / "empty", d / "o8", "0"}, "Error: Io(Os { code: 21, message: \"Is a directory\" })\n"},
  };
  for (const auto& c : cases) {
    auto r = run_lister(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Faults in the arguments are found before anything is created, so none of these folders may
  // exist.
  for (const char* o : {"o1", "o2", "o3", "o4", "o5"}) EXPECT_FALSE(std::filesystem::exists(d / o)) << o;
  // A decoder failure leaves the directory empty; a rerun is refused.
  EXPECT_TRUE(std::filesystem::is_empty(d / "o6"));
  // A path with quotes and backslashes is quoted twice in the line.
  write_file(d / "a\"b\\c", "");
  auto q = run_lister({in, d / "a\"b\\c", "0"});
  // The name a"b\c becomes a\"b\\c after the first quoting and a\\\"b\\\\c after the second.
  EXPECT_EQ(q.err,
            "Error: \"refusing to overwrite existing output \\\"" + (d / "a").string() + "\\\\\\\"b\\\\\\\\c\\\"\"\n");
}

TEST(Lister, FailedDecode) {
  TempDir d;
  // A message whose Section 5 names an unknown template.
  auto bytes = read_file(data_path("lister_input.grib2"));
  // A GRIB2 message carries its total length in bytes 8 to 15, big-endian. The low four bytes are
  // enough for a small file, and they cut out the first message alone.
  const std::size_t len0 = (std::size_t{bytes[12]} << 24) | (bytes[13] << 16) | (bytes[14] << 8) | bytes[15];
  std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len0));
  // Section 0 is 16 bytes long. Each later section starts with a four-byte length followed by its
  // number, so adding the length steps from one section to the next until Section 5 is found.
  std::size_t pos = 16;
  while (first[pos + 4] != 5)
    pos += (std::size_t{first[pos]} << 24) | (first[pos + 1] << 16) | (first[pos + 2] << 8) | first[pos + 3];
  // Bytes 9 and 10 of Section 5 hold the data representation template number, big-endian, so 0 and
  // 7 make it template 7.
  first[pos + 9] = 0, first[pos + 10] = 7;
  write_file(d / "bad.grib2", std::string(first.begin(), first.end()));
  auto r = run_lister({d / "bad.grib2", d / "o", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"field 0 failed to decode: Unsupported data representation template: 7\"\n");
  // The table is written even though no field was decoded, and then holds the header alone.
  EXPECT_EQ(read_text(d / "o/metadata.tsv"), kHeader);
}

// Carries the path of the large file to the child, and its absence tells the inner test to skip.
constexpr const char* kLargeFieldVariable = "GDT101_TEST_LARGE_FIELD";

// A field that cannot have the memory its values need ends the run with a
// line naming what it was doing, and the table of the finished rows is
// written as after any failure.
TEST(Lister, MemoryThatCannotBeHadEndsTheRunWithItsTable) {
  if (!test_support::in_threadless_child() || std::getenv(kLargeFieldVariable) == nullptr)
    GTEST_SKIP() << "runs in a child held to its address space";
  // The child's user of its own writes below the system's temporary folder.
  const std::string out =
      (std::filesystem::temp_directory_path() / ("lister-memory-" + std::to_string(::getpid()))).string();
  // Without a limit in force the field would simply decode, so this is settled before the run is
  // judged.
  ASSERT_TRUE(test_support::child_limit_holds());
  const auto r = run_lister({std::getenv(kLargeFieldVariable), out, "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"out of memory while decoding the requested fields\"\n");
  EXPECT_EQ(read_text(out + "/metadata.tsv"), kHeader);
  // This folder is not a TempDir, so it has to be removed by hand.
  std::filesystem::remove_all(out);
}

TEST(Lister, MemoryThatCannotBeHadEndsTheRunWithItsTableInAChild) {
  TempDir d;
  const std::string grib = d / "large.grib2";
  // 2000 x 2000 points of one value: a file of a few bytes whose values take
  // 32 MB.
  const auto made = test_support::run_command(
      "/usr/bin/python3 -c \"import eccodes as ec, numpy as np\n"
      "h = ec.codes_grib_new_from_samples('regular_ll_sfc_grib2')\n"
      "for k, v in [('Ni', 2000), ('Nj', 2000), ('iDirectionIncrementInDegrees', 0.01),"
      " ('jDirectionIncrementInDegrees', 0.01), ('latitudeOfFirstGridPointInDegrees', 40.0),"
      " ('latitudeOfLastGridPointInDegrees', 20.01), ('longitudeOfFirstGridPointInDegrees', 0.0),"
      " ('longitudeOfLastGridPointInDegrees', 19.99)]: ec.codes_set(h, k, v)\n"
      "ec.codes_set_values(h, np.full(4000000, 280.0))\n"
      "open('" +
      grib + "', 'wb').write(ec.codes_get_message(h))\"");
  // The file is made by the ecCodes Python module; where that cannot run, the test is skipped
  // instead of failing.
  if (made.status != 0) GTEST_SKIP() << "ecCodes is not at hand";
  // The child runs as another user, who must be able to enter this folder to read the file.
  std::filesystem::permissions(d.path(), std::filesystem::perms::all);
  ::setenv(kLargeFieldVariable, grib.c_str(), 1);
  // The name must match the inner test exactly. The 8 MiB given here is far below the 32 MB the
  // values need.
  EXPECT_TRUE(test_support::limited_run_passed("Lister.MemoryThatCannotBeHadEndsTheRunWithItsTable",
                                               test_support::ChildLimit{0, std::size_t{8} << 20}));
  ::unsetenv(kLargeFieldVariable);
}

}  // namespace
}  // namespace gdt101

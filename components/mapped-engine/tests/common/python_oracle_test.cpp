// Renderings checked against Python's own repr and str.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <random>

#include "mapped_engine/common/refusal.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Python's own repr is the reference. The values cross as raw bytes and come back as one line
// each, so the comparison goes by index.
TEST(PythonOracle, ReprFloatOnAMillionDoubles) {
  TempDir dir;
  // A fixed seed repeats the same generator sequence from run to run, so a mismatch can be
  // reproduced.
  std::mt19937_64 rng(20240501);
  std::vector<double> values;
  values.reserve(1000000);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exp10(-30, 30);
  while (values.size() < 1000000) {
    // The size grows by one per pass, so the four kinds of value take turns and get 250000 values
    // each.
    switch (values.size() % 4) {
      case 0:
        values.push_back(std::bit_cast<double>(rng()));
        break;  // any bit pattern
      case 1:
        // Spreads magnitudes widely, so both the plain and the exponent form of repr occur.
        values.push_back(unit(rng) * std::pow(10.0, exp10(rng)));
        break;
      case 2:
        // Dividing an integer by 64 is exact, which gives values with short, finite decimal
        // expansions.
        values.push_back(std::round(unit(rng) * 1e6) / 64.0);
        break;
      default:
        // The random shift varies the bit length of the integer. It stays below 64, since shifting
        // by the full width is undefined. A shift of 0 can leave the top bit set and so give a
        // negative value.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() >> (rng() % 64))));
        break;
    }
  }
  // These sit on both sides of the points where repr changes form, 0.0001 and 1e16, and at the
  // ends of the double range.
  for (const double edge : {0.0, -0.0, 1e16, 9999999999999998.0, 0.0001, std::nextafter(0.0001, 0.0), 1e-300, 5e-324,
                            1.7976931348623157e308}) {
    values.push_back(edge);
  }
  // Sending memory instead of text keeps number formatting out of the input. The script unpacks
  // '<d', so the host must be little-endian.
  const std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  const auto out = lines_of(run_python(dir,
                                       "import struct, sys\n"
                                       "data = open(sys.argv[1], 'rb').read()\n"
                                       "w = sys.stdout.write\n"
                                       "for (x,) in struct.iter_unpack('<d', data):\n"
                                       "    w(repr(x) + '\\n')\n",
                                       bytes));
  ASSERT_EQ(out.size(), values.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The counter moves only on a mismatch, because && skips it otherwise. The first nine are
    // printed, while the rest are still counted for the final check.
    if (repr_float(values[i]) != out[i] && ++mismatches < 10)
      ADD_FAILURE() << repr_float(values[i]) << " vs " << out[i];
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(PythonOracle, ReprStringBytesAndDateTime) {
  TempDir dir;
  // Texts over an alphabet Python prints unescaped (besides the escapes
  // both forms share): printable ASCII, quotes, backslash, tab, CR, LF and
  // printable non-ASCII.
  const std::vector<std::string> alphabet{
      "a", "Z", "0", " ", "'", "\"", "\\", "\t", "\r", "\n", "\xc3\xa9", "\xe6\xbc\xa2", "~", "#"};
  std::mt19937 rng(7);
  std::vector<std::string> texts{"", "'", "\"", "'\"", "it's", "C:\\data"};
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    const int n = static_cast<int>(rng() % 12);
    // Appends whole alphabet entries, so a multi-byte character is not cut and the script can
    // decode the text as UTF-8.
    for (int k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  std::vector<std::string> blobs{"", "GRIB\x01", "'", "\"", "'\""};
  for (int i = 0; i < 3000; ++i) {
    std::string b;
    const int n = static_cast<int>(rng() % 10);
    // Any byte value may occur here, including newline and NUL; blobs are not decoded as text.
    for (int k = 0; k < n; ++k) b += static_cast<char>(rng() & 0xFF);
    blobs.push_back(b);
  }
  std::string input;
  // Items may contain newlines, so each carries its byte length in front: it's becomes 4, a
  // newline, then the four bytes.
  const auto put = [&](const std::string& s) { input += std::to_string(s.size()) + "\n" + s; };
  // Texts must go in before blobs. The script tells them apart by index alone and uses the str
  // form below texts.size() and the bytes form from there on.
  for (const auto& t : texts) put(t);
  for (const auto& b : blobs) put(b);
  const auto out =
      lines_of(run_python(dir,
                          "import sys\n"
                          "data = open(sys.argv[1], 'rb').read()\n"
                          "pos, items = 0, []\n"
                          "while pos < len(data):\n"
                          "    nl = data.index(b'\\n', pos)\n"
                          "    n = int(data[pos:nl]); items.append(data[nl + 1:nl + 1 + n]); pos = nl + 1 + n\n"
                          "for i, item in enumerate(items):\n"
                          "    text = repr(item.decode('utf-8')) if i < " +
                              std::to_string(texts.size()) +
                              " else repr(item)\n"
                              "    sys.stdout.buffer.write(text.encode('utf-8') + b'\\n')\n",
                          input));
  // Both repr forms escape newlines, so an item fills exactly one output line and the counts must
  // agree.
  ASSERT_EQ(out.size(), texts.size() + blobs.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(repr_string(texts[i]), out[i]) << i;
  for (std::size_t i = 0; i < blobs.size(); ++i) EXPECT_EQ(repr_bytes(blobs[i]), out[texts.size() + i]) << i;

  std::string stamps;
  std::vector<base::time::Instant> instants;
  for (int i = 0; i < 2000; ++i) {
    // The cast to signed comes before the subtraction, so times before 1970 stay negative instead
    // of wrapping. The lowest value, -62135596800, is the start of year 1, the earliest that
    // Python's datetime can hold.
    const std::int64_t s = static_cast<std::int64_t>(rng() % 253402300800ull) - 62135596800ll;  // years 1..9999
    instants.push_back({s, 0});
    stamps += std::to_string(s) + "\n";
  }
  // Adding a timedelta to a naive epoch keeps time zones out and also works for negative seconds.
  // Whole seconds make str print no fraction.
  const auto dates = lines_of(run_python(dir,
                                         "import sys, datetime\n"
                                         "epoch = datetime.datetime(1970, 1, 1)\n"
                                         "for line in open(sys.argv[1]):\n"
                                         "    print(str(epoch + datetime.timedelta(seconds=int(line))))\n",
                                         stamps));
  ASSERT_EQ(dates.size(), instants.size());
  for (std::size_t i = 0; i < instants.size(); ++i) EXPECT_EQ(format_valid_time_text(instants[i]), dates[i]);
}

}  // namespace
}  // namespace mapped_engine

// Base64 against the RFC 4648 vectors and Python's base64 over block edges.
#include "base/text/base64.hpp"

#include <gtest/gtest.h>

#include "test_support/files.hpp"

namespace {

TEST(Base64, Rfc4648Vectors) {
  // The inputs leave a remainder of zero, one or two bytes after whole groups of three: "foo"
  // needs no padding, "fo" one '=' and "f" two.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(base::base64::encode(in), out) << in;
}

TEST(Base64, MatchesPythonAcrossBlocks) {
  // Longer than one encoding block and not a multiple of three.
  std::string bytes(3 * 1024 * 1024 + 7, '\0');
  // Without the i / 7 term the bytes would repeat every 256 positions, which could hide blocks
  // swapped or encoded twice.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  test_support::TempDir dir("tessor-b64");
  const auto input = dir.write("in.bin", bytes);
  // -P keeps the working directory off Python's module path, so a stray base64.py there cannot be
  // imported, and sys.stdout.write adds no newline that would spoil the exact comparison.
  const auto r = test_support::run_command(
      "/usr/bin/python3 -P -c \"import base64,sys; "
      "sys.stdout.write(base64.b64encode(open(sys.argv[1],'rb').read()).decode())\" '" +
      input.string() + "'");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(base::base64::encode(bytes), r.out);
}

}  // namespace

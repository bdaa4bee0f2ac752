// Bit-exact fingerprints of the CAPE rows over the small wrfouts of the test
// data. Speed work on the parcel kernels must leave every digest unchanged.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "morvent/file.hpp"
#include "morvent/variables.hpp"

namespace {

struct RowDigest {
  const char* file;
  const char* row;
  const char* parcel;  // empty: the row's default
  const char* digest;
};

std::string row_digest(const morvent::WrfFile& w, const RowDigest& c) {
  morvent::ComputeOpts opts;
  if (*c.parcel != '\0') opts.parcel_type = std::string(c.parcel);
  auto r = morvent::getvar(w, c.row, 0, opts);
  EXPECT_TRUE(r) << c.row;
  if (!r) return "";
  std::vector<std::byte> bytes;
  bytes.reserve(r->data.size() * 8);
  for (double x : r->data) {
    const auto u = std::bit_cast<std::uint64_t>(x);
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<std::byte>((u >> (8 * b)) & 0xff));
  }
  return base::sha256::hex(bytes);
}

}  // namespace

TEST(CapeRowDigests, RowsKeepEveryBit) {
  const RowDigest cases[] = {
#include "data/cape_row_digests.inc"
  };
  for (const auto& c : cases) {
    auto f = morvent::WrfFile::open(std::string(TESSOR_TEST_DATA_DIR) + "/" + c.file);
    ASSERT_TRUE(f) << c.file;
    EXPECT_EQ(row_digest(**f, c), c.digest) << c.file << " " << c.row << " " << c.parcel;
  }
}

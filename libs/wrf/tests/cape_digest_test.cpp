// Bit-exact fingerprints of the CAPE rows over the small wrfouts of the test
// data. Speed work on the parcel kernels must leave every digest unchanged.
#include <gtest/gtest.h>

#include <bit>
#include <span>
#include <cstdint>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "morvent/file.hpp"
#include "morvent/met/thermo.hpp"
#include "morvent/variables.hpp"
#include "../src/met/thermo_levels.hpp"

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

// The shared per-level values give the bits of a plain lift, and levels that
// do not match the working profile (another column, another unit) are
// recomputed rather than read.
TEST(CapeRowDigests, SharedLevelsGiveThePlainLift) {
  const std::vector<double> p{1000, 950, 900, 850, 800, 700, 600, 500, 400, 300, 250, 200};
  const std::vector<double> t{30, 26, 22.5, 19, 15.5, 8, 0, -9, -20, -34, -43, -52};
  const std::vector<double> td{24, 21, 19, 15, 8, -2, -12, -22, -35, -45, -55, -65};
  std::vector<double> h;
  for (std::size_t k = 0; k < p.size(); ++k) h.push_back(500.0 * static_cast<double>(k));
  morvent::met::thermo::ColumnLevels same, other;
  morvent::met::thermo::column_levels(p, t, td, same);
  std::vector<double> warmer(t);
  for (double& x : warmer) x += 1.5;
  morvent::met::thermo::column_levels(p, warmer, td, other);
  auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    const std::size_t len = p.size() - k;
    const std::span<const double> pp(p.data() + k, len), tt(t.data() + k, len), dd(td.data() + k, len),
        hh(h.data() + k, len);
    const auto plain = morvent::met::thermo::parcel_cape_cin(pp, tt, dd, hh, p[k], t[k], td[k], "sb", 100, 300, {});
    for (const auto* levels : {&same, &other}) {
      const auto got = morvent::met::thermo::parcel_cape_cin_from_level(pp, tt, dd, hh, p[k], t[k], td[k], "sb", 100,
                                                                        300, {}, *levels, k);
      EXPECT_EQ(bits(got.cape), bits(plain.cape)) << k;
      EXPECT_EQ(bits(got.cin), bits(plain.cin)) << k;
      EXPECT_EQ(bits(got.lcl_height), bits(plain.lcl_height)) << k;
      EXPECT_EQ(bits(got.lfc_height), bits(plain.lfc_height)) << k;
    }
  }
  // Kelvin input: the working levels are converted and never match.
  std::vector<double> tk(t), tdk(td);
  for (double& x : tk) x += 273.15;
  for (double& x : tdk) x += 273.15;
  const auto plain = morvent::met::thermo::parcel_cape_cin(p, tk, tdk, h, p[0], tk[0], tdk[0], "sb", 100, 300, {});
  const auto got =
      morvent::met::thermo::parcel_cape_cin_from_level(p, tk, tdk, h, p[0], tk[0], tdk[0], "sb", 100, 300, {}, same, 0);
  EXPECT_EQ(bits(got.cape), bits(plain.cape));
  EXPECT_GT(plain.cape, 0);
}

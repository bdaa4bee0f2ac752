// Every registry row on the realistic synthetic wrfout of the NCL
// comparisons (tests/data/wrf_reference.nc): each computes without error,
// with the shape its dimension flag implies and the units it declares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "morvent/file.hpp"
#include "morvent/variables.hpp"

using namespace morvent;

namespace {

TEST(ReferenceFileRows, EveryRowComputesWithItsShapeAndUnits) {
  auto opened = WrfFile::open(std::string(TESSOR_TEST_DATA_DIR) + "/wrf_reference.nc");
  ASSERT_TRUE(opened);
  const WrfFile& f = **opened;
  const std::uint64_t nz = f.nz, ny = f.ny, nx = f.nx;
  for (std::uint64_t t = 0; t < f.nt; ++t) {
    for (const VarDef& row : VARS) {
      auto out = getvar(f, row.name, t, ComputeOpts{});
      ASSERT_TRUE(out) << row.name << " t=" << t << ": " << out.error().message();
      EXPECT_EQ(out->units, row.units) << row.name;
      EXPECT_EQ(out->description, row.description) << row.name;
      const std::vector<std::uint64_t>& s = out->shape;
      ASSERT_GE(s.size(), 2u) << row.name;
      EXPECT_EQ(s[s.size() - 2], ny) << row.name;
      EXPECT_EQ(s[s.size() - 1], nx) << row.name;
      std::uint64_t n = 1;
      for (std::uint64_t d : s) n *= d;
      EXPECT_EQ(n, out->data.size()) << row.name;
      if (row.dim == VarDim::ThreeD) {
        // [nz, ny, nx], or [2, nz, ny, nx] for the paired wind components.
        EXPECT_TRUE(s.size() == 3 || s.size() == 4) << row.name;
        EXPECT_EQ(s[s.size() - 3], nz) << row.name;
      } else {
        EXPECT_TRUE(s.size() == 2 || s.size() == 3) << row.name;
      }
    }
  }
}

// The file's lower troposphere is moist and conditionally unstable
// everywhere: every column has surface-based CAPE, a finite LFC and an
// equilibrium level below the model top.
TEST(ReferenceFileRows, UnstableColumnsLiftToPositiveCape) {
  auto opened = WrfFile::open(std::string(TESSOR_TEST_DATA_DIR) + "/wrf_reference.nc");
  ASSERT_TRUE(opened);
  const WrfFile& f = **opened;
  auto cape = getvar(f, "sbcape", 0, ComputeOpts{});
  auto lfc = getvar(f, "lfc", 0, ComputeOpts{});
  ASSERT_TRUE(cape && lfc);
  auto el = getvar(f, "el", 0, ComputeOpts{});
  ASSERT_TRUE(el);
  for (std::size_t c = 0; c < cape->data.size(); ++c) {
    EXPECT_GT(cape->data[c], 500.0) << c;
    EXPECT_TRUE(std::isfinite(lfc->data[c])) << c;
    EXPECT_GT(el->data[c], 8000.0) << c;
  }
}

// The entraining-CAPE solver accepts every column of the file (strict mode
// reports any column it refuses), and entrainment only takes CAPE away.
TEST(ReferenceFileRows, EntrainingCapeSolvesEveryColumn) {
  auto opened = WrfFile::open(std::string(TESSOR_TEST_DATA_DIR) + "/wrf_reference.nc");
  ASSERT_TRUE(opened);
  const WrfFile& f = **opened;
  ComputeOpts strict;
  strict.ecape_strict = true;
  auto ecape = getvar(f, "ecape", 0, strict);
  ASSERT_TRUE(ecape) << ecape.error().message();
  auto cape = getvar(f, "sbcape", 0, ComputeOpts{});
  ASSERT_TRUE(cape);
  ASSERT_EQ(ecape->data.size(), cape->data.size());
  for (std::size_t c = 0; c < cape->data.size(); ++c) {
    EXPECT_GT(ecape->data[c], 0.0) << c;
    EXPECT_LT(ecape->data[c], cape->data[c]) << c;
  }
}

}  // namespace

/*
 * Checks that sizes and ranges which overflow or do not fit come back as an empty result or false,
 * never as a wrapped number, and that NdArray refuses such shapes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/checked.hpp"
#include "base/ndarray.hpp"

TEST(Checked, Arithmetic) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(base::checked_add<std::uint64_t>(1, 2), 3u);
  EXPECT_FALSE(base::checked_add<std::uint64_t>(max, 1));
  EXPECT_FALSE(base::checked_mul<std::uint64_t>(max / 2 + 1, 2));
  EXPECT_FALSE(base::checked_sub<std::uint64_t>(0, 1));
  // Three factors give 2^60, which still fits; the fourth would give 2^80.
  std::vector<std::uint64_t> dims{1u << 20, 1u << 20, 1u << 20, 1u << 20};
  EXPECT_FALSE(base::checked_product<std::uint64_t>(dims));
  EXPECT_EQ((base::checked_cast<std::uint8_t>(255)), 255);
  EXPECT_FALSE((base::checked_cast<std::uint8_t>(256)));
  EXPECT_FALSE((base::checked_cast<std::uint32_t>(-1)));
  EXPECT_TRUE(base::range_within(2, 3, 5));
  EXPECT_FALSE(base::range_within(3, 3, 5));
  // A plain sum would wrap to 1 and pass as being within 5.
  EXPECT_FALSE(base::range_within(max, 2, 5));
}

TEST(NdArray, ShapeAndStrides) {
  auto a = base::NdArray<double>::zeros({2, 3, 4});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 24u);
  // Strides count elements, last axis fastest: 3 * 4 = 12, then 4, then 1.
  EXPECT_EQ(a->strides(), (std::vector<std::size_t>{12, 4, 1}));
  EXPECT_FALSE(base::NdArray<double>::zeros({SIZE_MAX, 2}));
  EXPECT_FALSE(base::NdArray<int>::from({2, 2}, {1, 2, 3}));
}

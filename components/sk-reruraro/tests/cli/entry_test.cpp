/*
 * Pins the exact text of the height, domain, ABI and usage builders and the ceilings computed for
 * a batch, then runs the whole entry point under small stack settings. The text and ceiling tests
 * call their functions directly and share no state. The stack test instead runs reruraro_main in
 * death-test children, so the changed environment and redirected streams stay out of the test
 * process. A child's only report back is its exit status.
 */
#include "sk_reruraro/cli/entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "sk_reruraro/cli/batch_driver.hpp"
#include "test_support/files.hpp"

namespace sk_reruraro {
namespace {

TEST(EntryLabels, FormatHeight) {
  using P = std::pair<std::string, std::string>;
  const double inf = std::numeric_limits<double>::infinity();
  for (double none : {0.0, -5.0, inf, std::nan("")}) EXPECT_FALSE(format_height(none)) << none;
  // The unit follows the rounded value: 999.4 stays "999" m, while 999.6 would round to 1000 m and
  // so reads "1" km. Kilometres keep at most three decimals without trailing zeros (1234.5678
  // gives "1.235"), and a half metre rounds up to "1".
  struct Case {
    double metres;
    P want;
  } cases[] = {{0.4, {"0", "m"}},       {999.4, {"999", "m"}}, {999.6, {"1", "km"}},         {1500.0, {"1.5", "km"}},
               {12000.0, {"12", "km"}}, {3000.0, {"3", "km"}}, {1234.5678, {"1.235", "km"}}, {0.5, {"1", "m"}}};
  for (const auto& c : cases) {
    auto got = format_height(c.metres);
    ASSERT_TRUE(got) << c.metres;
    EXPECT_EQ(*got, c.want) << c.metres;
  }
}

TEST(EntryLabels, DomainLabels) {
  EXPECT_EQ(*domain_spacing_label(3000.0), "\xCE\x94x 3 km");
  EXPECT_FALSE(domain_spacing_label(0.0));
  // The title joins label and spacing with a space, the file form with a hyphen. An absent or
  // non-positive spacing leaves the bare label, but without a label there is no text at all, even
  // when the spacing is valid.
  const DomainDescription d02{true, 3000.0, std::string("d02")};
  EXPECT_EQ(*domain_title_label(d02), "d02 3 km");
  EXPECT_EQ(*domain_file_label(d02), "d02-3km");
  const DomainDescription label_only{false, 0.0, std::string("d01")};
  EXPECT_EQ(*domain_title_label(label_only), "d01");
  EXPECT_EQ(*domain_file_label(label_only), "d01");
  const DomainDescription bad_spacing{true, -1.0, std::string("d01")};
  EXPECT_EQ(*domain_file_label(bad_spacing), "d01");
  const DomainDescription no_label{true, 3000.0, std::nullopt};
  EXPECT_FALSE(domain_title_label(no_label));
  EXPECT_FALSE(domain_file_label(no_label));
  EXPECT_EQ(*domain_file_label({true, 750.0, std::string("d03")}), "d03-750m");
}

TEST(EntryText, AbiHas25Fields) {
  const std::string abi = abi_line();
  EXPECT_EQ(std::count(abi.begin(), abi.end(), '\t'), 24);
  EXPECT_EQ(abi.rfind("nimbra-sk-reruraro-catalog-v1\tPRODUCT\t", 0), 0u);
  EXPECT_TRUE(abi.ends_with("\tmeshdiff:\tselectable_slugs"));
}

TEST(EntryText, UsageIsTwoLines) {
  const std::string_view u = batch_usage_text();
  // One newline separates the two lines; the text carries none at its end.
  EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 1);
  EXPECT_TRUE(u.ends_with("\n       sk_reruraro --help | --abi"));
}

TEST(BatchDriver, Ceilings) {
  // Three product tokens over 10 slots; over 300 slots.
  auto c = batch_ceilings(10, "a,b,c");
  EXPECT_EQ(c.max_hours, 256u);
  EXPECT_EQ(c.max_per_hour_products, 32u);
  EXPECT_EQ(c.max_product_hours, 512u);
  c = batch_ceilings(300, "a,b,c");
  EXPECT_EQ(c.max_hours, 300u);
  EXPECT_EQ(c.max_per_hour_products, 32u);
  // The product-hour ceiling fits (slots + 1) * tokens with a floor of 512: 301 * 3 = 903 here,
  // while 11 * 3 = 33 above stays at 512.
  EXPECT_EQ(c.max_product_hours, 903u);
  c = batch_ceilings(1, std::string(40, ','));  // empty pieces count
  EXPECT_EQ(c.max_per_hour_products, 41u);
  // A group keyword is one token, whatever it names.
  c = batch_ceilings(1, "direct");
  EXPECT_EQ(c.max_per_hour_products, 32u);
  EXPECT_EQ(c.max_product_hours, 512u);
  c = batch_ceilings(600, "direct");
  EXPECT_EQ(c.max_product_hours, 601u);
  c = batch_ceilings(std::numeric_limits<std::uint64_t>::max(), "a,b");
  // The product saturates at the largest value instead of wrapping to a small ceiling.
  EXPECT_EQ(c.max_product_hours, std::numeric_limits<std::uint64_t>::max());
}

// A stack setting far below what the import's worker needs (100 bytes, and
// the platform's least of 16 KiB) is raised to a reservation it runs on: the
// bundled sample is imported and its terrain rendered. Each value runs in a
// fresh process, which reads the setting once.
TEST(EntryStack, SmallStackSettingsImportAndRender) {
  // The threadsafe style re-executes the test program for the child, which gives each value its
  // fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path sample = std::filesystem::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc";
  const auto run_with = [&](const char* value) {
    const test_support::TempDir dir("sk-reruraro-stack");
    ::setenv("SKARVEL_MIN_STACK", value, 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      std::_Exit(97);
    const int rc = reruraro_main({"--store-root", (dir / "S").string(), "--out-dir", (dir / "O").string(), "--products",
                                  "terrain_height", "--frames", "0", sample.string()});
    bool drawn = false;
    std::error_code ec;
    // With the error code overload, an output folder that was never created yields no entries
    // instead of throwing, so the child ends with 98.
    for (const auto& e : std::filesystem::directory_iterator(dir / "O", ec))
      drawn = drawn || (e.path().extension() == ".png" &&
                        e.path().filename().string().find("terrain_height") != std::string::npos);
    // Status 0 needs both a zero return and a terrain PNG; a return of 1 shows as 11.
    std::_Exit(rc != 0 ? 10 + rc : drawn ? 0 : 98);
  };
  for (const char* value : {"100", "16384"}) EXPECT_EXIT(run_with(value), ::testing::ExitedWithCode(0), "") << value;
}

}  // namespace
}  // namespace sk_reruraro

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <limits>
#include <string>

#include "test_support/expected.hpp"
#include "test_support/files.hpp"
#include "test_support/fuzz_input.hpp"
#include "test_support/program_copy.hpp"
#include "test_support/sweep.hpp"

namespace ts = test_support;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {
enum class Kind { Format, Io };
struct Err {
  Kind kind;
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }
};
}  // namespace

TEST(TestSupport, ExpectedMatchers) {
  std::expected<int, Err> ok = 42;
  std::expected<int, Err> bad = std::unexpected(Err{Kind::Io, "cannot open x"});
  EXPECT_THAT(ok, ts::Succeeded());
  EXPECT_THAT(ok, ts::HoldsValue(42));
  EXPECT_THAT(bad, Not(ts::Succeeded()));
  EXPECT_THAT(bad, ts::FailedWithText(HasSubstr("cannot open")));
  EXPECT_THAT(bad, ts::FailedWithKind(Kind::Io));
  EXPECT_THAT(bad, Not(ts::FailedWithKind(Kind::Format)));
  std::expected<int, std::string> text_error = std::unexpected(std::string("plain"));
  EXPECT_THAT(text_error, ts::FailedWithText("plain"));
}

TEST(TestSupport, UlpDistance) {
  EXPECT_EQ(ts::ulp_distance(1.0, 1.0), 0u);
  EXPECT_EQ(ts::ulp_distance(1.0, std::nextafter(1.0, 2.0)), 1u);
  EXPECT_EQ(ts::ulp_distance(-0.0, 0.0), 0u);
  EXPECT_EQ(ts::ulp_distance(std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min()),
            2u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ts::ulp_distance(nan, nan), 0u);
  EXPECT_EQ(ts::ulp_distance(nan, 1.0), UINT64_MAX);
}

TEST(TestSupport, FilesAndCommands) {
  ts::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ts::write_text(dir / "a.txt", "hello");
  EXPECT_EQ(ts::read_text(dir / "a.txt"), "hello");
  EXPECT_EQ(ts::read_bytes(dir / "a.txt").size(), 5u);
  const auto r = ts::run_command("printf 'x y'; exit 3");
  EXPECT_EQ(r.out, "x y");
  EXPECT_EQ(r.status, 3);
}

// The test runs again in a copy of the program, outside the build tree.
TEST(TestSupport, ProgramCopyRunsTheTestOutsideTheBuildTree) {
  if (!ts::in_program_copy()) return;
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto build = std::filesystem::path(TESSOR_BINARY_DIR).lexically_normal();
  EXPECT_TRUE(self.lexically_relative(build).string().starts_with("..")) << self;
}

TEST(TestSupport, SweepVisitsEveryCutAndFlip) {
  const std::byte data[4] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
  std::size_t cuts = 0, flips = 0;
  ts::for_each_truncation(std::span<const std::byte>(data), [&](std::span<const std::byte> b) {
    EXPECT_EQ(b.size(), cuts);
    ++cuts;
  });
  ts::for_each_flip(std::span<const std::byte>(data), [&](std::span<const std::byte> b) {
    EXPECT_EQ(b[flips], data[flips] ^ std::byte{0xff});
    ++flips;
  });
  EXPECT_EQ(cuts, 4u);
  EXPECT_EQ(flips, 4u);
}

// A fuzz target's scratch folder holds exactly the bytes written, and is
// gone afterwards with everything in it: files written by name (also in a
// sub-folder) and files the code under test made there itself.
TEST(TestSupport, FuzzScratchWritesAndRemovesEverything) {
  std::filesystem::path dir;
  {
    const ts::FuzzScratch scratch;
    ASSERT_TRUE(scratch.ok());
    dir = scratch.dir();
    const std::uint8_t bytes[] = {'C', 'D', 'F', 1, 0};
    const auto input = scratch.write("input.nc", bytes, sizeof bytes);
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(ts::read_text(input), std::string("CDF\1\0", 5));
    // Rewriting shortens the file to the new bytes.
    ASSERT_FALSE(scratch.write("input.nc", bytes, 3).empty());
    EXPECT_EQ(ts::read_text(input), "CDF");
    std::filesystem::create_directory(dir / "geog");
    EXPECT_FALSE(scratch.write("geog/index", bytes, 2).empty());
    EXPECT_FALSE(scratch.write("geog/00001-00004.00001-00004", nullptr, 0).empty());
    // A file and a folder made by others.
    std::filesystem::create_directories(dir / "cache" / "deep");
    ts::write_text(dir / "cache" / "deep" / "nodes.json", "{}");
    // A name in a folder that does not exist is refused.
    EXPECT_TRUE(scratch.write("absent/x", bytes, 1).empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The folder kept for a whole fuzzing process is the same for every caller
// and rewrites its files in place.
TEST(TestSupport, FuzzScratchReusedFolderIsKept) {
  const ts::FuzzScratch& first = ts::FuzzScratch::reused();
  const ts::FuzzScratch& second = ts::FuzzScratch::reused();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(&first, &second);
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  const auto path = first.write("raster.tif", bytes, sizeof bytes);
  ASSERT_FALSE(path.empty());
  ASSERT_FALSE(second.write("raster.tif", bytes, 1).empty());
  EXPECT_EQ(std::filesystem::file_size(path), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(first.dir()));
}

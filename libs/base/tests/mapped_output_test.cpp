#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/mapped_output.hpp"

namespace fs = std::filesystem;

namespace {

fs::path mapped_output_dir(const char* name) {
  auto d = fs::temp_directory_path() / (std::string("tessor-mapped-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string mapped_output_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> entries_of(const fs::path& d) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

int refuse_unsupported(int, std::uint64_t) { return EOPNOTSUPP; }
int refuse_no_space(int, std::uint64_t) { return ENOSPC; }
int pretend_reserved(int, std::uint64_t) { return 0; }

}  // namespace

// Four threads fill their quarters of the mapping; the published file holds
// exactly those bytes under the target name, replacing an older file, and
// no temporary is left.
TEST(MappedOutput, FilledFromSeveralThreadsAndPublished) {
  const auto d = mapped_output_dir("fill");
  const auto target = d / "out.bin";
  std::ofstream(target) << "older";
  constexpr std::size_t kSize = 4 * 300007;
  auto out = base::fs::MappedOutput::create(target, kSize);
  if (!out && out.error().code == EOPNOTSUPP) GTEST_SKIP() << "no fallocate on " << d;
  ASSERT_TRUE(out.has_value()) << out.error().text;
  ASSERT_EQ(out->bytes().size(), kSize);
  EXPECT_EQ(fs::file_size(out->temp_path()), kSize);
  EXPECT_EQ(mapped_output_bytes(target), "older");
  {
    std::vector<std::jthread> threads;
    for (std::size_t q = 0; q < 4; ++q) {
      threads.emplace_back([&, q] {
        auto part = out->bytes().subspan(q * kSize / 4, kSize / 4);
        for (std::size_t i = 0; i < part.size(); ++i) part[i] = std::byte((q * 7 + i) % 251);
      });
    }
  }
  ASSERT_TRUE(out->publish().has_value());
  EXPECT_TRUE(out->published());
  std::string want(kSize, '\0');
  for (std::size_t q = 0; q < 4; ++q)
    for (std::size_t i = 0; i < kSize / 4; ++i) want[q * kSize / 4 + i] = static_cast<char>((q * 7 + i) % 251);
  EXPECT_EQ(mapped_output_bytes(target), want);
  EXPECT_EQ(entries_of(d), std::vector<std::string>{"out.bin"});
  // Publishing twice is refused and changes nothing.
  EXPECT_FALSE(out->publish().has_value());
  EXPECT_EQ(fs::file_size(target), kSize);
}

// A refused reservation is an error naming the temporary, and leaves the
// directory as it was; so does a reservation that claims success without
// giving the file its length.
TEST(MappedOutput, RefusedReservationLeavesNothingBehind) {
  const auto d = mapped_output_dir("refused");
  const auto target = d / "out.bin";
  std::ofstream(target) << "older";
  struct Case {
    base::fs::ReserveSpace reserve;
    int code;
    const char* text;
  };
  for (const auto& c :
       {Case{refuse_unsupported, EOPNOTSUPP, "Operation not supported"},
        Case{refuse_no_space, ENOSPC, "No space left on device"}, Case{pretend_reserved, EIO, "Input/output error"}}) {
    SCOPED_TRACE(c.text);
    auto out = base::fs::MappedOutput::create(target, 4096, c.reserve);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code, c.code);
    EXPECT_EQ(out.error().located().rfind("cannot reserve space for " + d.string() + "/.out.bin.tmp-", 0), 0u)
        << out.error().located();
    EXPECT_EQ(out.error().text, std::string(c.text) + " (os error " + std::to_string(c.code) + ")");
    EXPECT_EQ(entries_of(d), std::vector<std::string>{"out.bin"});
  }
  EXPECT_EQ(mapped_output_bytes(target), "older");
}

// An output dropped before publication (explicitly, by its destructor or
// by being replaced) removes its temporary and leaves the target alone.
TEST(MappedOutput, UnpublishedOutputIsRemoved) {
  const auto d = mapped_output_dir("discard");
  const auto target = d / "out.bin";
  std::ofstream(target) << "older";
  {
    auto out = base::fs::MappedOutput::create(target, 8192);
    if (!out && out.error().code == EOPNOTSUPP) GTEST_SKIP() << "no fallocate on " << d;
    ASSERT_TRUE(out.has_value()) << out.error().text;
    std::memset(out->bytes().data(), 'x', 8192);
    auto second = base::fs::MappedOutput::create(target, 16);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(entries_of(d).size(), 3u);
    *out = std::move(*second);
    EXPECT_EQ(entries_of(d).size(), 2u);
    auto third = base::fs::MappedOutput::create(target, 16);
    ASSERT_TRUE(third.has_value());
    third->discard();
    EXPECT_FALSE(third->publish().has_value());
  }
  EXPECT_EQ(entries_of(d), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(mapped_output_bytes(target), "older");
}

// An empty output maps nothing and publishes an empty file.
TEST(MappedOutput, EmptyOutput) {
  const auto d = mapped_output_dir("empty");
  auto out = base::fs::MappedOutput::create(d / "empty.bin", 0);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_TRUE(out->bytes().empty());
  ASSERT_TRUE(out->publish().has_value());
  EXPECT_EQ(entries_of(d), std::vector<std::string>{"empty.bin"});
  EXPECT_EQ(fs::file_size(d / "empty.bin"), 0u);
}

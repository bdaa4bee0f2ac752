// The common layer: UTC text, the window rule, digests, record paths and the
// two JSON layouts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/time.hpp"

namespace {

constexpr std::int64_t kT = 1684612800;  // 2023-05-20T20:00:00Z

std::string unparseable(const std::string& quoted) {
  return "unparseable time " + quoted + ": expected 2023-05-20T20:00:00Z or 20230520T200000";
}

}  // namespace

TEST(ObsTime, ParseUtcTimeAcceptsThreeFormsOnly) {
  for (const char* ok : {"2023-05-20T20:00:00Z", "2023-05-20T20:00:00", "20230520T200000", " \n2023-05-20T20:00:00Z\t",
                         "2023-5-20T20:00:00Z",
                         "\xE3\x80\x80"
                         "20230520T200000"}) {
    auto t = sk_obs::parse_utc_time(ok);
    ASSERT_TRUE(t) << ok << ": " << t.error().text;
    EXPECT_EQ(t->unix_s, kT) << ok;
  }
  const std::vector<std::pair<std::string, std::string>> refused{
      {"2023-05-20T20:00:00+00:00", "\"2023-05-20T20:00:00+00:00\""},
      {"2023-05-20T20:00:00.5Z", "\"2023-05-20T20:00:00.5Z\""},
      {"2023-05-20", "\"2023-05-20\""},
      {"2023-02-30T00:00:00Z", "\"2023-02-30T00:00:00Z\""},
      {"", "\"\""},
      {" 2023-05-20 20:00:00 ", "\" 2023-05-20 20:00:00 \""},
      {"a\"b\\c\nd", "\"a\\\"b\\\\c\\nd\""},
  };
  for (const auto& [text, shown] : refused) {
    auto t = sk_obs::parse_utc_time(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().text, unparseable(shown));
  }
}

TEST(ObsTime, WindowRuleAndNaiveText) {
  using W = std::optional<std::string>;
  struct Case {
    W start, end;
    std::string text;  // empty: a window
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, "--start is required"},
      {"x", std::nullopt, unparseable("\"x\"")},  // the start is parsed before --end is looked for
      {"2023-05-20T20:00:00", std::nullopt, "--end is required"},
      {"2023-05-20T20:00:00", "20230520T1959", unparseable("\"20230520T1959\"")},
      {"2023-05-20T20:00:00", "2023-05-20T19:59:59", "--end 2023-05-20T19:59:59 precedes --start 2023-05-20T20:00:00"},
      {"2023-05-20T20:00:00", "20230520T200000", ""},
  };
  for (const auto& c : cases) {
    auto w = sk_obs::parse_window_options(c.start, c.end);
    if (c.text.empty()) {
      ASSERT_TRUE(w) << w.error().text;
      EXPECT_EQ(w->start, w->end);
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().text, c.text);
    }
  }
  EXPECT_EQ(sk_obs::format_utc_naive({kT, 999999999}), "2023-05-20T20:00:00");  // dropped, not rounded
  EXPECT_EQ(sk_obs::format_utc_naive({-62135596800, 0}), "0001-01-01T00:00:00");
}

TEST(ObsCommon, DigestsAndRecordPaths) {
  EXPECT_EQ(sk_obs::digest_sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(sk_obs::digest_sha256_hex(std::as_bytes(std::span(abc.data(), abc.size()))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto dir = std::filesystem::temp_directory_path() / ("tessor-obs-path-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f.pack") << "x";
  std::filesystem::create_symlink(dir / "f.pack", dir / "link.pack");
  EXPECT_EQ(sk_obs::absolute_path(dir / "link.pack"), std::filesystem::canonical(dir).string() + "/f.pack");
  EXPECT_EQ(sk_obs::absolute_path("missing/../x.pack"),
            std::filesystem::current_path().string() + "/missing/../x.pack");
  std::filesystem::remove_all(dir);
}

TEST(ObsCommon, BothJsonLayouts) {
  const auto fill = [](json::Writer w) {
    w.begin_object();
    w.key("tab");
    w.string("a\tb");
    w.key("unit");
    w.string("\x1f");
    w.key("plain");
    w.string("a/b \xC3\xA9 \x7f");
    w.key("nan");
    w.f64(std::nan(""));
    w.key("big");
    w.f64(1e16);
    w.key("small");
    w.f64(0.00001);
    w.key("tiny");
    w.f64(0.000001);
    w.key("whole");
    w.f64(-35.0);
    w.key("zero");
    w.f64(-0.0);
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("nested");
    w.begin_object();
    w.key("n");
    w.u64(3);
    w.end_object();
    w.end_object();
    return w.take();
  };
  EXPECT_EQ(fill(sk_obs::metadata_writer()),
            "{\"tab\":\"a\\tb\",\"unit\":\"\\u001f\",\"plain\":\"a/b \xC3\xA9 \x7f\",\"nan\":null,\"big\":1e+16,"
            "\"small\":0.00001,\"tiny\":1e-6,\"whole\":-35.0,\"zero\":-0.0,\"empty\":[],\"nested\":{\"n\":3}}");
  EXPECT_EQ(
      fill(sk_obs::record_writer()),
      "{\n  \"tab\": \"a\\tb\",\n  \"unit\": \"\\u001f\",\n  \"plain\": \"a/b \xC3\xA9 \x7f\",\n  \"nan\": null,\n"
      "  \"big\": 1e+16,\n  \"small\": 0.00001,\n  \"tiny\": 1e-6,\n  \"whole\": -35.0,\n  \"zero\": -0.0,\n"
      "  \"empty\": [],\n  \"nested\": {\n    \"n\": 3\n  }\n}");
}

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<sk_obs::ObsError>);

// The frames of a window from a coverage document served by the loopback
// stand-in over TLS: which links are kept, their order, the range text
// queried, and a failed request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "net_testing/https_server.hpp"
#include "sk_obs/opera/coverage.hpp"
#include "test_support/files.hpp"

namespace {

// The parse result is dereferenced unchecked, so the text must be a valid time in exactly this
// form.
sk_obs::Instant listing_time(const char* text) { return *base::time::parse(text, "%Y-%m-%dT%H:%M:%S"); }

// Gives each test a server with one coverage document and points the client at it through
// environment variables. Those belong to the whole process, so `TearDown` removes the two that are
// set here.
class OperaListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy setting inherited from the environment could send the loopback requests elsewhere.
    for (const char* v : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      ::unsetenv(v);
    std::filesystem::create_directories(root_.path() / "opera");
    const std::string frames = "https://frames.example/store/";
    const auto link = [&](const std::string& name, const std::string& extra = "") {
      return R"({"href":")" + frames + name + R"(","type":"application/x-odim")" + extra + "}";
    };
    // Listed out of order; a page, a name without the OPERA piece, a name not
    // ending in ".h5" and a frame outside the window are dropped.
    test_support::write_text(
        root_.path() / "opera/doc",
        R"({"type":"Coverage","links":[)" + link("OPERA@20260812T1910@0@DBZH.h5", R"(,"length":30)") + "," +
            R"({"href":"https://frames.example/index.html","type":"text/html"},)" +
            link("OPERA@20260812T1900@0@DBZH.h5") + "," + link("RADAR@20260812T1905@0.h5") + "," +
            link("OPERA@20260812T1905@0.h5.tmp") + "," + link("OPERA@20260812T1905@b@DBZH.h5", R"(,"length":20)") +
            "," + link("OPERA@20260812T1905@a@DBZH.h5", R"(,"length":10)") + "," +
            link("OPERA@20260812T1911@0@DBZH.h5") + "]}");
    // The document is written before the server starts on the directory that holds it. The
    // certificate path is taken only once the server is known to run.
    server_ = std::make_unique<net_testing::HttpsServer>(root_.path(), work_.path());
    // A fatal failure in `SetUp` keeps the test body from running, so no test queries a server
    // that did not start.
    ASSERT_TRUE(server_->running());
    ::setenv("NIMBRA_HTTPS_CA_FILE", server_->ca_file().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("NIMBRA_HTTPS_CA_FILE");
    ::unsetenv("NIMBRA_OBS_OPERA_COVERAGE");
  }
  // Chooses what the next listing requests, so a test must call it before `list_opera_frames`.
  void serve(const std::string& doc) const {
    ::setenv("NIMBRA_OBS_OPERA_COVERAGE", (server_->origin() + "/opera/" + doc).c_str(), 1);
  }

  // Declared before the server because members are destroyed in reverse order: the server goes
  // first, while its directories still exist.
  test_support::TempDir root_{"opera-listing-root"}, work_{"opera-listing-work"};
  std::unique_ptr<net_testing::HttpsServer> server_;
};

// Of the eight links, four remain. The frame of 19:11 is one minute past the end, and the other
// three dropped links are not OPERA frame names.
TEST_F(OperaListing, KeepsTheWindowsFramesInTimeThenLinkOrder) {
  serve("doc");
  auto listing =
      sk_obs::opera::list_opera_frames(listing_time("2026-08-12T19:00:00"), listing_time("2026-08-12T19:10:00"));
  ASSERT_TRUE(listing.has_value()) << listing.error().text;
  // The queried range is written in UTC with a "Z" on both ends, unlike the times in the report.
  EXPECT_EQ(listing->range, "2026-08-12T19:00:00Z/2026-08-12T19:10:00Z");
  struct Kept {
    std::string filename;
    std::string valid_time;
    std::optional<std::uint64_t> length;
  };
  // The two frames of 19:05 are listed with b before a in the document and must come back as a,
  // then b. The 19:00 link has no length, which stays empty rather than becoming zero.
  const std::vector<Kept> expected = {
      {"OPERA@20260812T1900@0@DBZH.h5", "2026-08-12T19:00:00", std::nullopt},
      {"OPERA@20260812T1905@a@DBZH.h5", "2026-08-12T19:05:00", 10},
      {"OPERA@20260812T1905@b@DBZH.h5", "2026-08-12T19:05:00", 20},
      {"OPERA@20260812T1910@0@DBZH.h5", "2026-08-12T19:10:00", 30},
  };
  // Guards the indexing in the loop below.
  ASSERT_EQ(listing->frames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& f = listing->frames[i];
    EXPECT_EQ(f.filename, expected[i].filename);
    // The link is passed on as the document gave it, with the "@" signs unescaped.
    EXPECT_EQ(f.href, "https://frames.example/store/" + expected[i].filename);
    EXPECT_EQ(sk_obs::format_utc_naive(f.valid_time), expected[i].valid_time);
    EXPECT_EQ(f.length_bytes, expected[i].length);
  }
  // Both ends are inclusive: a window of one instant keeps that instant.
  auto instant =
      sk_obs::opera::list_opera_frames(listing_time("2026-08-12T19:10:00"), listing_time("2026-08-12T19:10:00"));
  ASSERT_TRUE(instant.has_value()) << instant.error().text;
  ASSERT_EQ(instant->frames.size(), 1u);
  EXPECT_EQ(instant->frames[0].filename, "OPERA@20260812T1910@0@DBZH.h5");
}

TEST_F(OperaListing, AFailedRequestFailsTheListing) {
  // `SetUp` writes no document of this name. The request has to fail as a whole and must not turn
  // into an empty list of frames, which would look like a window without data.
  serve("status-404");
  auto listing =
      sk_obs::opera::list_opera_frames(listing_time("2026-08-12T19:00:00"), listing_time("2026-08-12T19:10:00"));
  ASSERT_FALSE(listing.has_value());
  EXPECT_TRUE(listing.error().text.starts_with("OPERA coverage request failed: download client error: "))
      << listing.error().text;
}

// The range text is handed in ready-made and copied, while start and end are formatted from the
// instants without a zone. The five seconds in the end time show that seconds are kept.
TEST(OperaWindow, HoldsTheCollectionTheRangeTextAndBothEnds) {
  const auto w =
      sk_obs::opera::make_opera_window(listing_time("2026-08-12T19:00:00"), listing_time("2026-08-12T20:00:05"),
                                       "2026-08-12T19:00:00Z/2026-08-12T20:00:05Z");
  EXPECT_EQ(w.collection, "eu-eumetnet-weather-radar/observations/0-20010-0-OPERA");
  EXPECT_EQ(w.datetime_range, "2026-08-12T19:00:00Z/2026-08-12T20:00:05Z");
  EXPECT_EQ(w.start, "2026-08-12T19:00:00");
  EXPECT_EQ(w.end, "2026-08-12T20:00:05");
}

TEST(FrameReportEntry, CopiesTheLinkAndWritesTheValidTimeWithoutZone) {
  const sk_obs::opera::CoverageFrame with_length{"https://frames.example/store/OPERA@20260812T1905@a@DBZH.h5",
                                                 "OPERA@20260812T1905@a@DBZH.h5", listing_time("2026-08-12T19:05:00"),
                                                 10};
  const auto link = sk_obs::opera::frame_report_entry(with_length);
  EXPECT_EQ(link.href, with_length.href);
  EXPECT_EQ(link.filename, with_length.filename);
  EXPECT_EQ(link.valid_time, "2026-08-12T19:05:00");
  EXPECT_EQ(link.length_bytes, std::optional<std::uint64_t>(10));
  // Only the length is removed from the copy, so the last check shows that a missing length stays
  // missing in the report.
  auto without_length = with_length;
  without_length.length_bytes.reset();
  EXPECT_FALSE(sk_obs::opera::frame_report_entry(without_length).length_bytes.has_value());
}

}  // namespace

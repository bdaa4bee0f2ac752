// The download layer against the loopback stand-in: retries and back-off,
// hand-followed redirects, the NOAA cool-down on a redirect without a
// Location, and the request log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "json/value.hpp"
#include "net_testing/https_server.hpp"
#include "nubis/download.hpp"
#include "test_support/files.hpp"

namespace {

using namespace std::chrono_literals;

struct EnvGuard {
  explicit EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new test_support::TempDir("nubis-root");
    work_ = new test_support::TempDir("nubis-work");
    std::ofstream(root_->path() / "frame.h5") << "frame bytes";
    server_ = new net_testing::HttpsServer(root_->path(), work_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete work_;
    delete root_;
  }
  nubis::DownloadClient client(std::uint32_t retries = 3) {
    EnvGuard ca("NIMBRA_HTTPS_CA_FILE", server_->ca_file().c_str());
    auto c = nubis::make_download_client();
    c.max_retries = retries;
    return c;
  }
  static std::string url(std::string_view path) { return server_->origin() + std::string(path); }
  static inline test_support::TempDir* root_ = nullptr;
  static inline test_support::TempDir* work_ = nullptr;
  static inline net_testing::HttpsServer* server_ = nullptr;
};

TEST(DownloadSettings, TimeoutFromEnvironment) {
  const std::pair<const char*, long> cases[] = {{nullptr, 300}, {"0", 300}, {"-5", 300},
                                                {"abc", 300},   {"", 300},  {"18446744073709551616", 300},
                                                {"+20", 20},    {"+", 300}, {"7", 7}};
  for (auto [value, seconds] : cases) {
    EnvGuard g("SKARVEL_DOWNLOAD_TIMEOUT_SECONDS", value);
    const auto s = nubis::download_settings_from_env();
    EXPECT_EQ(s.timeout.count(), seconds) << (value ? value : "(unset)");
    EXPECT_EQ(s.max_retries, 3u);
  }
}

TEST(DownloadRedirects, ResolveLocationTable) {
  struct Case {
    const char* from;
    const char* location;
    const char* want;  // or the error text
    bool ok;
  };
  const Case cases[] = {
      {"https://h:8/dir/a.h5?x=1", "b.h5", "https://h:8/dir/b.h5", true},
      {"https://h/dir/a.h5", "/top/c", "https://h/top/c", true},
      {"https://h", "b", "https://h/b", true},
      {"https://h/a", "https://other/x", "https://other/x", true},
      {"HTTPS://h/d/a", "../b", "https://h/d/../b", true},
      {"http://127.0.0.1/a", "http://127.0.0.1/b", "http://127.0.0.1/b", true},
      {"https://h/a", "http://h/b", "refusing redirect from https to plain http: https://h/a to http://h/b", false},
      {"h/a", "b", "redirect source URL h/a is missing a scheme", false},
      {"mailto:x", "b", "redirect source URL mailto:x is missing an authority", false},
      {"https://h /a", "b", "failed to parse redirect source URL https://h /a: invalid character in URL", false},
  };
  for (const auto& c : cases) {
    auto r = nubis::resolve_redirect_location(c.from, c.location);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.from << " " << c.location;
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.has_value()) << c.from;
      EXPECT_EQ(r.error().text, c.want);
    }
  }
}

TEST(DownloadErrors, DisplayTexts) {
  using K = nubis::DownloadError::Kind;
  EXPECT_EQ(nubis::fmt_download_error({K::Http, 0, "x"}), "HTTP error: x");
  EXPECT_EQ(nubis::fmt_download_error({K::HttpStatus, 404, "x"}), "HTTP status 404: x");
  EXPECT_EQ(nubis::fmt_download_error({K::UnsupportedTemplate, 40, "x"}), "Unsupported template 40: x");
  EXPECT_EQ(nubis::status_display(302), "302 Found");
  EXPECT_EQ(nubis::status_display(399), "399 <unknown status code>");
  EXPECT_EQ(nubis::backoff_text(500ms), "500ms");
  EXPECT_EQ(nubis::backoff_text(20s), "20s");
}

TEST_F(Download, FetchesWholeBody) {
  auto c = client();
  auto r = nubis::fetch_url_bytes(c, url("/files/frame.h5"));
  ASSERT_TRUE(r.has_value()) << nubis::fmt_download_error(r.error());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data()), r->size()), "frame bytes");
}

TEST_F(Download, ServiceUnavailableIsRetriedWithBackoff) {
  auto c = client();
  const auto before = server_->requests().size();
  ::testing::internal::CaptureStderr();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = nubis::fetch_url_bytes(c, url("/status/503/x"));
  const auto took = std::chrono::steady_clock::now() - t0;
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(nubis::fmt_download_error(r.error()),
            "HTTP error: HTTP request failed for " + url("/status/503/x") + ": http status: 503");
  EXPECT_EQ(server_->requests().size() - before, 4u);
  const std::string u = url("/status/503/x");
  EXPECT_EQ(err, "  Retry 1/3 for " + u + " after 500ms (http status: 503)\n  Retry 2/3 for " + u +
                     " after 1s (http status: 503)\n  Retry 3/3 for " + u + " after 2s (http status: 503)\n");
  EXPECT_GE(took, 3500ms);
  EXPECT_LT(took, 3500ms + 15s);  // generous: the machine may be loaded
}

TEST_F(Download, WhichStatusesAreRetried) {
  const std::pair<int, std::size_t> cases[] = {{429, 2}, {500, 2}, {504, 2}, {501, 1}, {404, 1}, {403, 1}};
  for (auto [status, attempts] : cases) {
    auto c = client(1);
    const auto before = server_->requests().size();
    ::testing::internal::CaptureStderr();
    auto r = nubis::fetch_url_bytes(c, url("/status/" + std::to_string(status) + "/x"));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(server_->requests().size() - before, attempts) << status;
  }
}

TEST_F(Download, RedirectChains) {
  auto c = client();
  auto ten = nubis::fetch_url_bytes(c, url("/chain/10/frame.h5"));
  ASSERT_TRUE(ten.has_value()) << nubis::fmt_download_error(ten.error());
  EXPECT_EQ(ten->size(), 11u);
  auto eleven = nubis::fetch_url_bytes(c, url("/chain/11/frame.h5"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().text, "too many redirects while requesting " + url("/chain/11/frame.h5"));

  auto rel = nubis::fetch_url_bytes(c, url("/relative/dir/a.h5?x=1"));
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rel->data()), rel->size()), "reached dir/b.h5");

  const std::pair<std::string, std::string> failures[] = {
      {"/nolocation/302",
       "redirect response missing Location header for " + url("/nolocation/302") + " (status 302 Found)"},
      {"/nolocation/399", "redirect response missing Location header for " + url("/nolocation/399") +
                              " (status 399 <unknown status code>)"},
      {"/badlocation", "redirect response missing Location header for " + url("/badlocation") + " (status 302 Found)"},
      {"/redirect-http/frame.h5", "refusing redirect from https to plain http: " + url("/redirect-http/frame.h5") +
                                      " to http://127.0.0.1:" + std::to_string(server_->port()) + "/files/frame.h5"},
  };
  for (const auto& [path, text] : failures) {
    auto r = nubis::fetch_url_bytes(c, url(path));
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().text, text);
  }
}

TEST_F(Download, NomadsCooldownOnMissingLocationAndRequestLog) {
  test_support::TempDir scratch("nubis-nomads");
  const auto log = scratch.path() / "requests.log";
  EnvGuard host("SKARVEL_NOMADS_HOST", "127.0.0.1");
  EnvGuard interval("SKARVEL_NOMADS_MIN_INTERVAL_MS", "20");
  EnvGuard cool("SKARVEL_NOMADS_COOLDOWN_MS", "30");
  EnvGuard state("SKARVEL_NOMADS_RATE_STATE", (scratch.path() / "rate.state").c_str());
  EnvGuard logvar("SKARVEL_NOMADS_REQUEST_LOG", log.c_str());
  auto c = client();
  ::testing::internal::CaptureStderr();
  auto r = nubis::fetch_url_bytes(c, url("/nolocation/302"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.has_value());
  const std::string u = url("/nolocation/302");
  EXPECT_EQ(r.error().text, "redirect response missing Location header for " + u + " (status 302 Found)");
  EXPECT_NE(err.find("  NOMADS cooldown 3/3 for " + u + " (probable over-rate-limit redirect 302 Found)\n"),
            std::string::npos);
  (void)nubis::fetch_url_bytes(c, url("/files/frame.h5"));

  std::ifstream in(log);
  std::string line;
  std::vector<std::string> kinds;
  while (std::getline(in, line)) {
    auto v = json::parse_value(line);
    ASSERT_TRUE(v.has_value()) << line;
    const auto* o = v->as_object();
    ASSERT_NE(o, nullptr);
    kinds.push_back(std::string(*v->find("kind")->as_string()) + " " + std::string(*v->find("status")->as_string()));
    if (kinds.back().starts_with("cooldown")) {
      EXPECT_TRUE(v->find("elapsed_ms")->is_null());
    }
  }
  const std::vector<std::string> want = {
      "get 302", "cooldown redirect_missing_location", "get 302", "cooldown redirect_missing_location",
      "get 302", "cooldown redirect_missing_location", "get 302", "get 200"};
  EXPECT_EQ(kinds, want);
}

// A URL that carries user information never shows it: not in an error, not
// in a retry notice and not in the request log.
TEST_F(Download, UserInformationNeverReachesTextsOrTheLog) {
  const std::string port = std::to_string(server_->port());
  const auto secret = [&](std::string_view path) {
    return "https://user:secret@127.0.0.1:" + port + std::string(path);
  };
  const auto shown = [&](std::string_view path) { return "https://***@127.0.0.1:" + port + std::string(path); };
  const std::pair<std::string, std::string> failures[] = {
      {"/status/404/x", "HTTP request failed for " + shown("/status/404/x") + ": http status: 404"},
      {"/chain/11/frame.h5", "too many redirects while requesting " + shown("/chain/11/frame.h5")},
      {"/nolocation/302",
       "redirect response missing Location header for " + shown("/nolocation/302") + " (status 302 Found)"},
      {"/redirect-http/frame.h5", "refusing redirect from https to plain http: " + shown("/redirect-http/frame.h5") +
                                      " to http://127.0.0.1:" + port + "/files/frame.h5"},
  };
  auto c = client();
  for (const auto& [path, text] : failures) {
    auto r = nubis::fetch_url_bytes(c, secret(path));
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().text, text);
  }
  auto once = client(1);
  ::testing::internal::CaptureStderr();
  auto r = nubis::fetch_url_bytes(once, secret("/status/503/x"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(err, "  Retry 1/1 for " + shown("/status/503/x") + " after 500ms (http status: 503)\n");

  test_support::TempDir scratch("nubis-secret");
  const auto log = scratch.path() / "requests.log";
  EnvGuard host("SKARVEL_NOMADS_HOST", "127.0.0.1");
  EnvGuard interval("SKARVEL_NOMADS_MIN_INTERVAL_MS", "20");
  EnvGuard state("SKARVEL_NOMADS_RATE_STATE", (scratch.path() / "rate.state").c_str());
  EnvGuard logvar("SKARVEL_NOMADS_REQUEST_LOG", log.c_str());
  auto body = nubis::fetch_url_bytes(c, secret("/files/frame.h5"));
  ASSERT_TRUE(body.has_value()) << nubis::fmt_download_error(body.error());
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  auto v = json::parse_value(line);
  ASSERT_TRUE(v.has_value()) << line;
  EXPECT_EQ(*v->find("url")->as_string(), shown("/files/frame.h5"));
}

}  // namespace

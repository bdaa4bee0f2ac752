// http_get_bytes and http_get_text against the loopback stand-in: every
// message form, the empty body, the 256 MiB ceiling and the UTF-8 check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "net/endpoints.hpp"
#include "net_testing/https_server.hpp"
#include "sk_obs/http.hpp"

namespace fs = std::filesystem;

namespace {

struct Served {
  fs::path dir;
  std::unique_ptr<net_testing::HttpsServer> server;
  sk_obs::HttpAgent agent;
  explicit Served(const std::string& tag, bool plain = false) {
    dir = fs::temp_directory_path() / ("tessor-obs-http-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "root" / "bkt");
    std::ofstream(dir / "root" / "bkt" / "obj", std::ios::binary) << "payload";
    std::string page = "0123456789";
    page += '\xff';
    page += "after";
    std::ofstream(dir / "root" / "bkt" / "index.html", std::ios::binary) << page;
    std::ofstream(dir / "root" / "bkt" / "bom.html", std::ios::binary) << "\xEF\xBB\xBFok\r\n";
    server = std::make_unique<net_testing::HttpsServer>(dir / "root", dir / "work", plain);
    net::AgentConfig c;
    if (!plain) c.ca_file = server->ca_file().string();
    agent = std::make_shared<const net::Agent>(c);
  }
  ~Served() {
    server.reset();
    fs::remove_all(dir);
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;
  [[nodiscard]] std::string url(const std::string& faults, const std::string& key = "obj") const {
    return server->origin() + (faults.empty() ? "" : "/fault/" + faults) + "/bkt/" + key;
  }
};

}  // namespace

TEST(ObsHttp, MessagesOfOneGet) {
  Served s("messages");
  ASSERT_TRUE(s.server->running());
  auto ok = sk_obs::http_get_bytes(s.agent, s.url(""), "MRMS object");
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->size(), 7u);
  struct Case {
    std::string faults;
    std::string text;  // "^..." a prefix
  };
  const std::vector<Case> cases{
      {"status-404", "MRMS object: GET " + s.url("status-404") + " failed: http status: 404"},
      {"status-500", "MRMS object: GET " + s.url("status-500") + " failed: http status: 500"},
      {"status-304", "MRMS object: GET " + s.url("status-304") + " answered HTTP 304"},
      // Only 400 to 599 are failures of the call; a code above them is an
      // answer that is not a success.
      {"status-599", "MRMS object: GET " + s.url("status-599") + " failed: http status: 599"},
      {"status-600", "MRMS object: GET " + s.url("status-600") + " answered HTTP 600"},
      {"status-999", "MRMS object: GET " + s.url("status-999") + " answered HTTP 999"},
      {"empty-body", "MRMS object: " + s.url("empty-body") + " answered with an empty body"},
      {"redirect-11", "MRMS object: GET " + s.url("redirect-11") + " failed: too many redirects"},
      {"cut-body", "^MRMS object: reading " + s.url("cut-body") + " failed: io: "},
      {"oversize-head", "^MRMS object: GET " + s.url("oversize-head") + " failed: response header is too big: "},
      {"not-http", "^MRMS object: GET " + s.url("not-http") + " failed: protocol: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    auto r = sk_obs::http_get_bytes(s.agent, s.url(c.faults), "MRMS object");
    ASSERT_FALSE(r);
    if (c.text.starts_with("^"))
      EXPECT_TRUE(r.error().text.starts_with(c.text.substr(1))) << r.error().text;
    else
      EXPECT_EQ(r.error().text, c.text);
  }
  auto bad_url = sk_obs::http_get_bytes(s.agent, "http://example.org/x", "Stage-IV object");
  EXPECT_EQ(bad_url.error().text, "Stage-IV object: GET http://example.org/x failed: bad uri: http://example.org/x");
}

TEST(ObsHttp, TextIsUtf8AsItStands) {
  Served s("text");
  ASSERT_TRUE(s.server->running());
  auto bad = sk_obs::http_get_text(s.agent, s.url("", "index.html"), "Stage-IV day index");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Stage-IV day index: " + s.url("", "index.html") +
                                  " is not UTF-8: invalid utf-8 sequence of 1 bytes from index 10");
  auto bom = sk_obs::http_get_text(s.agent, s.url("", "bom.html"), "Stage-IV day index");
  ASSERT_TRUE(bom) << bom.error().text;
  EXPECT_EQ(*bom, "\xEF\xBB\xBFok\r\n");
  auto failed = sk_obs::http_get_text(s.agent, s.url("status-403", "bom.html"), "Stage-IV day index");
  EXPECT_EQ(failed.error().text,
            "Stage-IV day index: GET " + s.url("status-403", "bom.html") + " failed: http status: 403");
}

// A body that stops arriving before its declared end (the peer closes the
// connection) is a failed read of the body.
TEST(ObsHttp, BodyThatStopsArriving) {
  Served s("stalled", true);
  ASSERT_TRUE(s.server->running());
  for (const std::string faults : {"cut-body", "cut-chunked"}) {
    auto cut = sk_obs::http_get_bytes(s.agent, s.url(faults), "MRMS object");
    ASSERT_FALSE(cut) << faults;
    EXPECT_EQ(cut.error().text, "MRMS object: reading " + s.url(faults) + " failed: body data reading stalled");
  }
}

// One byte past the 268,435,456-byte ceiling is refused (a declared length
// before the body is read; the agent's limit is exact at any size).
TEST(ObsHttp, BodyCeiling) {
  Served s("ceiling", true);
  ASSERT_TRUE(s.server->running());
  auto past = sk_obs::http_get_bytes(s.agent, s.url("body-size-268435457"), "MRMS object");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text, "MRMS object: reading " + s.url("body-size-268435457") +
                                   " failed: the response body is larger than request limit: 268435456");
}

// A peer that misbehaves on purpose: every answer ends in a bounded time
// with its own error, never a crash, a hang or an unbounded buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "net/agent.hpp"

namespace {

struct HostileCase {
  const char* path;
  std::uint64_t body_limit;
  net::HttpErrorKind kind;
  const char* text_prefix;  // the error text starts with this
  bool impatient = false;   // asked through an agent with 1.5 s phase time-outs
};

}  // namespace

TEST(HostilePeer, EveryMisbehaviourEndsWithItsError) {
  net_test::Fixture f("net-hostile");
  ASSERT_TRUE(f.server->running());
  net::Agent agent(f.config());
  net::AgentConfig config = f.config();
  config.response_timeout_ms = 1500;
  config.body_timeout_ms = 1500;
  net::Agent impatient(config);
  using K = net::HttpErrorKind;
  const std::vector<HostileCase> cases{
      {"/redirect-loop/0", 1 << 20, K::TooManyRedirects, "too many redirects"},
      {"/redirect-http/hello.txt", 1 << 20, K::RedirectFailed, "redirect failed"},
      {"/redirect-scheme/file", 1 << 20, K::RedirectFailed, "redirect failed"},
      {"/redirect-scheme/ftp", 1 << 20, K::RedirectFailed, "redirect failed"},
      {"/trickle-head", 1 << 20, K::Timeout, "timeout: receive response", true},
      {"/trickle-body", 1 << 20, K::Timeout, "timeout: receive body", true},
      {"/endless-head", 1 << 20, K::HeadTooBig, "response header is too big: "},
      {"/chunked/overflow", 1 << 20, K::Io, "io: "},
      {"/chunked/bad-size", 1 << 20, K::Io, "io: "},
      {"/chunked/unterminated", 1 << 20, K::Io, "io: "},
      {"/chunked/big", 65536, K::BodyTooLarge, "the response body is larger than request limit: 65536"},
      {"/gzip-bomb", 1 << 20, K::BodyTooLarge, "the response body is larger than request limit: 1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = (c.impatient ? impatient : agent).get(f.url(c.path), {.range = std::nullopt, .body_limit = c.body_limit});
    ASSERT_FALSE(r) << "status " << r->status;
    EXPECT_EQ(r.error().kind, c.kind) << r.error().text;
    EXPECT_TRUE(r.error().text.starts_with(c.text_prefix)) << r.error().text;
  }
}

TEST(HostilePeer, ChunkedBodyWithTrailerIsWhole) {
  net_test::Fixture f("net-chunked");
  ASSERT_TRUE(f.server->running());
  net::Agent agent(f.config());
  auto r = agent.get(f.url("/chunked/ok"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(net_test::text(r->body), "hello world");
}

TEST(HostilePeer, ByteRangesThatNameNoBytesAreRefusedBeforeSending) {
  net_test::Fixture f("net-range");
  ASSERT_TRUE(f.server->running());
  net::Agent agent(f.config());
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<net::ByteRange, const char*>> cases{
      {{0, 0, false}, "protocol: the byte range 0+0 is empty or lies beyond 64 bits"},
      {{0, 0, true}, "protocol: the byte range 0+0 is empty or lies beyond 64 bits"},
      {{top, 2, false}, "protocol: the byte range 18446744073709551615+2 is empty or lies beyond 64 bits"},
  };
  for (const auto& [range, text] : cases) {
    auto r = agent.get(f.url("/files/hello.txt"), {.range = range});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, net::HttpErrorKind::Protocol);
    EXPECT_EQ(r.error().text, text);
  }
  EXPECT_TRUE(f.server->requests().empty());
  // The last byte of the 64-bit space is still a range.
  auto last = agent.get(f.url("/files/hello.txt"), {.range = net::ByteRange{top, 1, false}, .fail_on_status = false});
  ASSERT_TRUE(last) << last.error().text;
  EXPECT_EQ(last->status, 416);
}

TEST(HostilePeer, UserInformationNeverReachesErrorTexts) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://user:hunter2@example.org/a", "https://***@example.org/a"},
      {"https://tok3n@example.org", "https://***@example.org"},
      {"ftp://u:p@h/x@y", "ftp://***@h/x@y"},
      {"https://a:b@c@example.org/?q=@", "https://***@example.org/?q=@"},
      {"https://example.org/a@b", "https://example.org/a@b"},
      {"no scheme user:pw@host", "no scheme user:pw@host"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(net::redact_url(url), shown) << url;
  // In a message every URL loses its user information, wherever it stands
  // and however it is quoted.
  const std::vector<std::pair<std::string, std::string>> messages{
      {"label: GET https://u:p@h/x failed: io: reset", "label: GET https://***@h/x failed: io: reset"},
      {"'https://u:p@h/a' and \"https://v@h2?q\"", "'https://***@h/a' and \"https://***@h2?q\""},
      {"two https://a:b@x https://c:d@y/z", "two https://***@x https://***@y/z"},
      {"https://h/a?next=https://u:p@g/", "https://h/a?next=https://***@g/"},
      {"https://u:p@h", "https://***@h"},
      {"https://h/p@q mail user@example.org", "https://h/p@q mail user@example.org"},
      {"s3://bucket/ answered HTTP 403", "s3://bucket/ answered HTTP 403"},
  };
  for (const auto& [text, shown] : messages) EXPECT_EQ(net::redact_url_credentials(text), shown) << text;
  net::Agent agent;
  auto r = agent.get("ftp://user:hunter2@127.0.0.1:1/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::HttpErrorKind::BadUri);
  EXPECT_EQ(r.error().text, "bad uri: ftp://***@127.0.0.1:1/x");
}

// A partial answer must hold the bytes that were asked for: its Content-Range
// is compared with the request and with the body.
TEST(HostilePeer, PartialAnswersForOtherBytesAreRefused) {
  net_test::Fixture f("net-misrange");
  ASSERT_TRUE(f.server->running());
  net::Agent agent(f.config());
  struct Case {
    const char* path;
    net::ByteRange range;
    const char* text;  // empty: accepted with the body below
    const char* body;
  };
  const std::vector<Case> cases{
      {"/files/hello.txt", {5, 3, false}, "", "567"},
      {"/files/hello.txt", {0, 3, true}, "", "def"},
      {"/files/hello.txt", {14, 8, false}, "", "ef"},  // shorter at the end of the value
      {"/misrange/hello.txt",
       {5, 3, false},
       "protocol: the partial answer's Content-Range \"bytes 0-2/16\" does not hold bytes=5-7",
       ""},
      {"/misrange/hello.txt",
       {0, 3, true},
       "protocol: the partial answer's Content-Range \"bytes 0-2/16\" does not hold bytes=-3",
       ""},
      {"/oversize/hello.txt",
       {5, 3, false},
       "protocol: the partial answer's Content-Range \"bytes 5-7/16\" does not hold bytes=5-7",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.range.first) + "+" + std::to_string(c.range.length));
    auto r = agent.get(f.url(c.path), {.range = c.range});
    if (*c.text == '\0') {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->status, 206);
      EXPECT_EQ(net_test::text(r->body), c.body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, net::HttpErrorKind::Protocol);
      EXPECT_EQ(r.error().text, c.text);
    }
  }
}

// Every response of a redirect chain has the head time-out: a redirect's own
// head does not move the next response onto the longer body time-out.
TEST(HostilePeer, RedirectedResponsesKeepTheHeadTimeout) {
  net_test::Fixture f("net-redirect-head");
  ASSERT_TRUE(f.server->running());
  net::AgentConfig config = f.config();
  config.response_timeout_ms = 1500;
  config.body_timeout_ms = 120000;
  net::Agent agent(config);
  const auto started = std::chrono::steady_clock::now();
  auto r = agent.get(f.url("/redirect-to/redirect-to/trickle-head"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "timeout: receive response");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  auto ok = agent.get(f.url("/redirect-to/files/hello.txt"));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(net_test::text(ok->body), "0123456789abcdef");
}

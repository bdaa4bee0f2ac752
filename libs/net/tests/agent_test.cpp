#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "net/agent.hpp"
#include "agent_fixture.hpp"

using net_test::Fixture;
using net_test::text;

TEST(Agent, GetsRangesAndStatuses) {
  Fixture f;
  ASSERT_TRUE(f.server->running());
  net::Agent agent(f.config());
  auto whole = agent.get(f.url("/files/hello.txt"));
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(text(whole->body), "0123456789abcdef");
  auto part = agent.get(f.url("/files/hello.txt"), {.range = net::ByteRange{2, 3, false}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(text(part->body), "234");
  auto tail = agent.get(f.url("/files/hello.txt"), {.range = net::ByteRange{0, 4, true}});
  EXPECT_EQ(text(tail->body), "cdef");
  auto absent = agent.get(f.url("/files/none"), {.fail_on_status = false});
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->status, 404);
  EXPECT_TRUE(absent->body.empty());
  auto refused = agent.get(f.url("/status/500/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::HttpErrorKind::Status);
  EXPECT_EQ(refused.error().text, "http status: 500");
  EXPECT_EQ(f.server->requests().front(), "/files/hello.txt -");
}

// The observer sees the final body piece by piece, nothing of a refused
// answer, and a throwing observer fails the transfer instead of unwinding
// through the HTTP library.
TEST(Agent, ShowsBodyPiecesAsTheyArrive) {
  Fixture f;
  ASSERT_TRUE(f.server->running());
  net::Agent agent(f.config());
  std::string seen;
  net::GetOptions options;
  options.on_body_piece = [&seen](std::span<const std::byte> piece) {
    seen.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  };
  auto whole = agent.get(f.url("/files/hello.txt"), options);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(seen, "0123456789abcdef");
  EXPECT_EQ(text(whole->body), seen);
  seen.clear();
  EXPECT_FALSE(agent.get(f.url("/status/500/x"), options));
  options.fail_on_status = false;
  auto absent = agent.get(f.url("/status/404/x"), options);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->status, 404);
  EXPECT_EQ(seen, "");
  options.on_body_piece = [](std::span<const std::byte>) { throw std::runtime_error("full"); };
  auto thrown = agent.get(f.url("/files/hello.txt"), options);
  EXPECT_FALSE(thrown);
}

TEST(Agent, FaultsHaveTheirTexts) {
  Fixture f;
  ASSERT_TRUE(f.server->running());
  net::Agent agent(f.config());
  auto big = agent.get(f.url("/files/hello.txt"), {.body_limit = 10});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "the response body is larger than request limit: 10");
  auto cut = agent.get(f.url("/truncate/hello.txt"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, net::HttpErrorKind::Io);
  auto down = agent.get(f.url("/redirect-http/hello.txt"));
  ASSERT_FALSE(down);  // never from https to plain http
  net::Agent untrusting(net::AgentConfig{.ca_file = "/etc/ssl/certs/ca-certificates.crt"});
  auto tls = untrusting.get(f.url("/files/hello.txt"));
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().kind, net::HttpErrorKind::Tls);
  EXPECT_TRUE(tls.error().text.starts_with("tls: "));
  net::AgentConfig slow = f.config();
  slow.response_timeout_ms = 1000;
  net::Agent impatient(slow);
  auto late = impatient.get(f.url("/slow/4/hello.txt"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "timeout: receive response");
  // Plain http reaches loopback hosts only.
  auto plain = agent.get("http://127.0.0.1:1/x");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text, "connection failed");
  auto outside = agent.get("http://example.org/x");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text, "bad uri: http://example.org/x");
}

TEST(Agent, OneAgentServesManyThreads) {
  Fixture f;
  ASSERT_TRUE(f.server->running());
  net::Agent agent(f.config());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        auto r =
            agent.get(f.url("/files/hello.txt"), {.range = net::ByteRange{static_cast<std::uint64_t>(i), 2, false}});
        if (r && r->body.size() == 2) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST(Agent, NormalisesHttpsUrls) {
  EXPECT_EQ(net::normalise_https_url("https://example.org"), "https://example.org/");
  EXPECT_EQ(net::normalise_https_url("https://example.org/a/b"), "https://example.org/a/b");
  EXPECT_EQ(net::normalise_https_url("https://"), std::nullopt);
  EXPECT_EQ(net::normalise_https_url("http://example.org"), std::nullopt);
}

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<net::HttpError>);

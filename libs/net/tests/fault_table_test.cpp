// One table of the agent's failure descriptions over the stand-in's fault
// switches, asked over TLS and over plain loopback HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "net/agent.hpp"
#include "standin_fixture.hpp"

namespace {

// A loopback socket that listens and never answers: TCP connects (the
// kernel queues it), a TLS handshake never completes, a request never gets
// a response.
struct SilentPeer {
  int fd = -1;
  int port = 0;
  SilentPeer() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~SilentPeer() { ::close(fd); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
};

// A proxy that refuses every request with 403.
struct RefusingProxy {
  SilentPeer sock;
  std::atomic<bool> stop{false};
  std::thread worker;
  RefusingProxy() {
    worker = std::thread([this] {
      while (!stop) {
        const int c = ::accept(sock.fd, nullptr, nullptr);
        if (c < 0) return;
        // The refusal follows the request's first bytes (their text does not
        // matter); a client that went away gets none.
        char buf[4096];
        if (::read(c, buf, sizeof buf) > 0) {
          constexpr std::string_view answer =
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          (void)base::fs::write_all(c, std::as_bytes(std::span(answer)));
        }
        ::close(c);
      }
    });
  }
  ~RefusingProxy() {
    stop = true;
    ::shutdown(sock.fd, SHUT_RDWR);
    worker.join();
  }
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;
};

std::string body_text(const net::Response& r) {
  return std::string(reinterpret_cast<const char*>(r.body.data()), r.body.size());
}

struct Row {
  const char* faults;
  std::string want;  // "=text": exact; "^text": the text starts with it; "200 body": success
  std::uint64_t body_limit = 268435456;
  bool impatient = false;
};

void run_table(bool plain) {
  net_test::Standin s(plain ? "table-plain" : "table-tls", plain);
  ASSERT_TRUE(s.server->running());
  net::AgentConfig patient = s.config();
  net::AgentConfig quick = s.config();
  quick.resolve_timeout_ms = quick.connect_timeout_ms = quick.response_timeout_ms = quick.body_timeout_ms = 1500;
  net::Agent agent(patient);
  net::Agent impatient(quick);
  const std::vector<Row> rows{
      {"", "200 xxx"},
      {"status-404", "=http status: 404"},
      {"status-403", "=http status: 403"},
      {"status-500", "=http status: 500"},
      {"status-304", "304 "},
      {"empty-body", "200 "},
      {"wrong-length", "200 xxx!"},
      {"gzip", "200 xxx"},
      {"redirect-10", "200 xxx"},
      {"redirect-11", "=too many redirects"},
      // A connection that ends before the body does: over plain http the
      // body stopped arriving; over TLS, a close without close_notify is the
      // TLS layer's own failure.
      {"cut-body", plain ? "=body data reading stalled" : "^io: "},
      {"cut-chunked", plain ? "=body data reading stalled" : "^io: "},
      {"oversize-head", "^response header is too big: "},
      // An answer that is no HTTP is a malformed response, not a bad address.
      {"not-http", "^protocol: "},
      {"body-size-300", "=the response body is larger than request limit: 299", 299},
      {"body-size-299", "200 " + std::string(299, '\0'), 299},
      {"stall-head", "=timeout: receive response", 268435456, true},
      {"stall-body", "=timeout: receive body", 268435456, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(plain ? "plain " : "tls ") + row.faults);
    const std::string url = s.store(row.faults).object_url("bkt", "p/day/obj3");
    auto r = (row.impatient ? impatient : agent).get(url, {.range = std::nullopt, .body_limit = row.body_limit});
    if (row.want[0] == '=' || row.want[0] == '^') {
      ASSERT_FALSE(r) << "status " << r->status;
      if (row.want[0] == '=')
        EXPECT_EQ(r.error().text, row.want.substr(1));
      else
        EXPECT_TRUE(r.error().text.starts_with(row.want.substr(1))) << r.error().text;
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(std::to_string(r->status) + " " + body_text(*r), row.want);
    }
  }
  // Which failures came while the body was being read.
  for (const auto& [faults, in_body] : std::vector<std::pair<std::string, bool>>{{"cut-body", true},
                                                                                 {"cut-chunked", true},
                                                                                 {"body-size-300", true},
                                                                                 {"status-404", false},
                                                                                 {"redirect-11", false},
                                                                                 {"oversize-head", false}}) {
    auto r = agent.get(s.store(faults).object_url("bkt", "p/day/obj3"), {.range = std::nullopt, .body_limit = 299});
    ASSERT_FALSE(r) << faults;
    EXPECT_EQ(r.error().in_body, in_body) << faults;
  }
  // A peer that never answers: TLS waits in the handshake, plain http for the head.
  SilentPeer silent;
  auto hung = impatient.get((plain ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(silent.port) + "/x");
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text, plain ? "timeout: receive response" : "timeout: connect");
  // Nobody listens.
  const int closed = silent.port;
  ::close(silent.fd);
  silent.fd = -1;
  auto refused = agent.get((plain ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(closed) + "/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "connection failed");
}

}  // namespace

TEST(FaultTable, OverTls) { run_table(false); }
TEST(FaultTable, OverPlainLoopbackHttp) { run_table(true); }

TEST(FaultTable, TrustAndProxies) {
  net_test::Standin s("trust");
  ASSERT_TRUE(s.server->running());
  const std::string url = s.store().object_url("bkt", "p/day/obj1");
  // A CA that did not sign the stand-in's certificate.
  net::Agent wrong_ca(net::AgentConfig{.ca_file = "/etc/ssl/certs/ca-certificates.crt"});
  auto tls = wrong_ca.get(url);
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().kind, net::HttpErrorKind::Tls);
  EXPECT_TRUE(tls.error().text.starts_with("tls: ")) << tls.error().text;
  // The certificate names localhost too.
  net::Agent agent(s.config());
  auto by_name = agent.get("https://localhost:" + std::to_string(s.server->port()) + "/bkt/p/day/obj1");
  ASSERT_TRUE(by_name) << by_name.error().text;
  // An explicit proxy that is no proxy address; one that refuses the tunnel.
  net::AgentConfig bad = s.config();
  bad.proxy = "ftp://127.0.0.1:1";
  EXPECT_EQ(net::Agent(bad).get(url).error().text, "invalid proxy url");
  RefusingProxy proxy;
  net::AgentConfig via = s.config();
  via.proxy = "http://127.0.0.1:" + std::to_string(proxy.sock.port);
  auto tunnel = net::Agent(via).get(url);
  ASSERT_FALSE(tunnel);
  EXPECT_TRUE(tunnel.error().text.starts_with("CONNECT proxy failed: ")) << tunnel.error().text;
  // From the environment: the first usable of ALL_PROXY, all_proxy,
  // HTTPS_PROXY, ... ; hosts in NO_PROXY go direct.
  ::setenv("ALL_PROXY", "http://bad host:1", 1);
  ::setenv("HTTPS_PROXY", via.proxy->c_str(), 1);
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  auto env_proxied = net::Agent(s.config()).get(url);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto direct = net::Agent(s.config()).get(url);
  ::unsetenv("ALL_PROXY");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("NO_PROXY");
  ASSERT_FALSE(env_proxied);
  EXPECT_TRUE(env_proxied.error().text.starts_with("CONNECT proxy failed: ")) << env_proxied.error().text;
  ASSERT_TRUE(direct) << direct.error().text;
}

TEST(FaultTable, LoopbackHostsAndHeaders) {
  for (const char* h : {"127.0.0.1", "127.255.0.9", "localhost", "LOCALHOST", "bkt.localhost", "[::1]"})
    EXPECT_TRUE(net::is_loopback_host(h)) << h;
  for (const char* h : {"128.0.0.1", "127.0.0", "127.0.0.256", "127.0.0.1.nip.io", "localhost.example", "[::2]", ""})
    EXPECT_FALSE(net::is_loopback_host(h)) << h;
  EXPECT_TRUE(net::is_fetchable_url("http://127.0.0.1:8/x"));
  EXPECT_FALSE(net::is_fetchable_url("http://10.0.0.1/x"));
  EXPECT_FALSE(net::is_fetchable_url("file:///etc/passwd"));
  net_test::Standin s("headers");
  ASSERT_TRUE(s.server->running());
  net::Agent agent(s.config());
  auto r = agent.get(s.store("date-1700000000+redirect-2").object_url("bkt", "p/day/obj2"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->header("DATE"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(r->header("content-length"), "2");
  EXPECT_EQ(r->header("location"), std::nullopt);  // the headers are the final response's
}

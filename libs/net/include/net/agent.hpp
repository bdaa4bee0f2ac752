// A blocking HTTPS client on libcurl. One Agent is shared by many threads:
// each call borrows an easy handle from the agent's pool (connections are
// reused per handle) and returns it afterwards.
//
// TLS 1.2 or later with peer and host verification and server name
// indication. The certificate roots are Debian's Mozilla bundle, or the file
// named by NIMBRA_HTTPS_CA_FILE (read when the agent is made). "https" URLs
// are fetched anywhere; plain "http" only on a loopback host (127.0.0.0/8,
// localhost and names under .localhost, [::1]). Redirects never leave https,
// and a plain-http redirect target must be loopback too.
//
// The proxy is read once, when the agent is made: the first of ALL_PROXY,
// all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set
// and holds a usable proxy address (http, https, socks4, socks4a, socks5 or
// socks5h; no scheme means http); hosts in NO_PROXY (else no_proxy) are
// reached directly. libcurl's own reading of the environment is switched off.
//
// Time-outs by phase: resolving the host name, connecting (TCP and TLS),
// sending the request, receiving the response head (for every response of
// a redirect chain), receiving the body; none for the whole call unless
// total_timeout_ms is set.
//
// Error texts:
//   "http status: {code}"                         (status >= 400 when asked to fail on it)
//   "timeout: " + "resolve" | "connect" | "send request" | "receive response" | "receive body"
//   "host not found", "connection failed", "too many redirects",
//   "redirect failed"                             (no usable target: unparseable, another scheme,
//                                                  https to http, or plain http off loopback)
//   "invalid proxy url", "CONNECT proxy failed: {}",
//   "response header is too big: {n} > {limit}",
//   "the response body is larger than request limit: {limit}",
//   "gzip decompression failed: {}", "bad uri: {url}" (user information
//   shown as "***", control characters escaped), "protocol: {}",
//   "body data reading stalled"                   (the connection ended before the body did)
//   "io: {}", "tls: {}"
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/redact.hpp"

namespace net {

using Bytes = std::vector<std::byte>;

struct AgentConfig {
  std::uint32_t resolve_timeout_ms = 10000;   // name lookup
  std::uint32_t connect_timeout_ms = 10000;   // TCP and TLS, after the name lookup
  std::uint32_t send_timeout_ms = 30000;      // writing the request
  std::uint32_t response_timeout_ms = 60000;  // from the request until the response head
  std::uint32_t body_timeout_ms = 600000;     // from the response head until the body ends
  std::uint32_t total_timeout_ms = 0;         // the whole call; 0 = none
  bool follow_redirects = true;
  long max_redirects = 10;
  std::size_t max_head_bytes = 65536;
  bool decode_gzip = true;
  // CA bundle; empty means NIMBRA_HTTPS_CA_FILE, else the system bundle.
  std::string ca_file{};
  // The proxy: none reads the environment (see above); an empty text means
  // no proxy. An explicit value that is no usable proxy address makes every
  // call fail with "invalid proxy url".
  std::optional<std::string> proxy{};
  // Hosts reached without the proxy (libcurl's NO_PROXY syntax); none reads
  // NO_PROXY, else no_proxy.
  std::optional<std::string> no_proxy{};
};

enum class HttpErrorKind {
  Status,
  Timeout,
  HostNotFound,
  ConnectionFailed,
  TooManyRedirects,
  RedirectFailed,
  HeadTooBig,
  Proxy,
  BodyTooLarge,
  Gzip,
  BadUri,
  Protocol,
  Io,
  Tls,
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Io;
  long status = 0;  // for Status
  std::string text;
  // The failure came after a response head of status 200..399 had arrived:
  // reading the body failed (cut, stalled, undecodable or past the limit).
  bool in_body = false;

  // One of the error texts listed above.
  [[nodiscard]] std::string message() const { return text; }
};

struct Header {
  std::string name;   // as sent
  std::string value;  // without the white space around it
};

struct Response {
  long status = 0;
  Bytes body;  // empty when the status was >= 400 and the body was not kept
  // The header fields of the final response (after redirects), in order.
  std::vector<Header> headers{};

  // The value of the first field of that name (compared without regard to
  // ASCII case), or none.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct ByteRange {
  // "bytes=first-last" (inclusive) or, with suffix set, "bytes=-length".
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  bool suffix = false;
};

struct GetOptions {
  std::optional<ByteRange> range{};
  std::uint64_t body_limit = 268435456;
  // Status >= 400 fails with "http status: {code}"; otherwise the response
  // comes back with its status and no body. Statuses above
  // failing_status_max come back as responses either way.
  bool fail_on_status = true;
  long failing_status_max = 999;
  // Called with every piece of the final response's body (status below 400)
  // as it arrives, within the body limit, before it is kept: a caller can
  // store the body while the rest is still on its way. The whole body still
  // comes back in Response::body. A transfer that fails afterwards has
  // shown its pieces all the same: the caller discards what it made of them.
  // An exception it throws ends the transfer as a failed write.
  std::function<void(std::span<const std::byte>)> on_body_piece{};
};

class Agent {
 public:
  explicit Agent(AgentConfig config = {});
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  [[nodiscard]] std::expected<Response, HttpError> get(const std::string& url, const GetOptions& options = {}) const;
  [[nodiscard]] const AgentConfig& config() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The scheme (lower case), host (as libcurl gives it: IPv6 in brackets) and
// port of a URL, or none when it does not parse.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty when the URL names none
};
std::optional<UrlParts> url_parts(const std::string& url);

// 127.0.0.0/8 in dotted-quad form, "localhost" and names ending in
// ".localhost" (any ASCII case), "[::1]".
bool is_loopback_host(std::string_view host) noexcept;

// Whether the agent fetches this URL at all: https anywhere, http on a
// loopback host.
bool is_fetchable_url(const std::string& url);

// The URL in libcurl's normalised form ("https://h" becomes "https://h/"),
// or none when it does not parse as an https URL with a host.
std::optional<std::string> normalise_https_url(const std::string& url);

}  // namespace net

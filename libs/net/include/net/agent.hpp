// A blocking HTTPS client on libcurl. One Agent is shared by many threads:
// each call borrows an easy handle from the agent's pool (connections are
// reused per handle) and returns it afterwards.
//
// TLS 1.2 or later with peer and host verification. The certificate roots
// are Debian's Mozilla bundle, or the file named by NIMBRA_HTTPS_CA_FILE
// (read when the agent is made). Only "https" URLs are fetched, and
// redirects never leave https.
//
// Error texts:
//   "http status: {code}"                         (status >= 400 when asked to fail on it)
//   "timeout: " + "connect" | "receive response" | "receive body"
//   "host not found", "connection failed", "too many redirects",
//   "redirect refused: the location is not https",
//   "response header is too big: {n} > {limit}",
//   "the response body is larger than request limit: {limit}",
//   "gzip decompression failed: {}", "bad uri: {url}" (user information
//   shown as "***"), "protocol: {}",
//   "io: {}", "tls: {}"
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

using Bytes = std::vector<std::byte>;

struct AgentConfig {
  std::uint32_t connect_timeout_ms = 20000;   // name lookup, TCP and TLS together
  std::uint32_t response_timeout_ms = 60000;  // from the start until the response head
  std::uint32_t body_timeout_ms = 600000;     // from the response head until the body ends
  std::uint32_t total_timeout_ms = 0;         // the whole call; 0 = none
  bool follow_redirects = true;
  long max_redirects = 10;
  std::size_t max_head_bytes = 65536;
  bool decode_gzip = true;
  // CA bundle; empty means NIMBRA_HTTPS_CA_FILE, else the system bundle.
  std::string ca_file{};
};

enum class HttpErrorKind {
  Status,
  Timeout,
  HostNotFound,
  ConnectionFailed,
  TooManyRedirects,
  RedirectFailed,
  HeadTooBig,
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

  // One of the error texts listed above.
  [[nodiscard]] std::string message() const { return text; }
};

struct Response {
  long status = 0;
  Bytes body;  // empty when the status was >= 400 and the body was not kept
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
  // comes back with its status and no body.
  bool fail_on_status = true;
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

// The URL with any user information (names, passwords, tokens before "@")
// replaced by "***", for texts that may be shown or logged.
std::string redact_url(std::string_view url);

// The URL in libcurl's normalised form ("https://h" becomes "https://h/"),
// or none when it does not parse as an https URL with a host.
std::optional<std::string> normalise_https_url(const std::string& url);

}  // namespace net

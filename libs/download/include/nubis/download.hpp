// The download layer of nubis: whole-body HTTPS fetches with retries and a
// fixed back-off, redirects followed by hand (at most 10 per fetch), pacing
// of requests to the NOAA model server and an optional content cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/agent.hpp"

namespace nubis {

class DownloadCache;

// One error type for the whole library; the download layer gives Http only.
struct DownloadError {
  enum class Kind : std::uint8_t {
    GribParse,
    GribUnpack,
    UnsupportedTemplate,
    Http,
    HttpStatus,
    Io,
    ModelNotFound,
    NoData,
    InvalidArgument,
  };
  Kind kind = Kind::Http;
  std::uint16_t code = 0;  // template number or status code
  std::string text;

  [[nodiscard]] static DownloadError http(std::string text) { return {Kind::Http, 0, std::move(text)}; }
};

// "HTTP error: {}", "HTTP status {}: {}", "Unsupported template {}: {}", ...
std::string fmt_download_error(const DownloadError& error);

struct DownloadSettings {
  std::chrono::seconds timeout{300};
  std::uint32_t max_retries = 3;
};

// SKARVEL_DOWNLOAD_TIMEOUT_SECONDS (a decimal count, one leading "+" allowed;
// unset, invalid, 0 or past 64 bits give 300 s); max_retries is always 3.
DownloadSettings download_settings_from_env();

// An unsigned decimal with at most one leading "+", or none (a lone sign,
// any other character, an empty text or an overflow).
std::optional<std::uint64_t> parse_plain_u64(std::string_view text) noexcept;

// The agent of a client: the time-out bounds a whole request, redirects are
// not followed and statuses >= 400 are failures carrying the code.
std::shared_ptr<const net::Agent> build_download_agent(std::chrono::seconds timeout);

struct DownloadClient {
  std::shared_ptr<DownloadCache> cache{};  // none: no lookup, no publication
  std::chrono::seconds timeout{300};
  std::shared_ptr<const net::Agent> agent{};
  std::uint32_t max_retries = 3;
};

// A client built from the environment, without a cache.
DownloadClient make_download_client();

// The largest body a fetch reads: 8 GiB.
inline constexpr std::uint64_t kMaxBodyBytes = 8ULL << 30;

// The whole body of a URL (a cache hit when the client has a cache).
std::expected<net::Bytes, DownloadError> fetch_url_bytes(DownloadClient& client, const std::string& url);

// Pacing, retries and redirects for one URL; `range` is a Range header value
// ("bytes=a-b" or "bytes=-n"), kept across redirects.
std::expected<net::Response, DownloadError> fetch_with_retries(DownloadClient& client, const std::string& url,
                                                               const std::optional<std::string>& range);

// One GET (status >= 400 is a failure), logged when it goes to the NOAA model server.
std::expected<net::Response, net::HttpError> send_get(const DownloadClient& client, const std::string& url,
                                                      const std::optional<std::string>& range);

// The absolute URL a Location value names, relative to the request URL.
// A redirect from https to plain http is refused.
std::expected<std::string, DownloadError> resolve_redirect_location(std::string_view request_url,
                                                                    std::string_view location);

bool is_probable_rate_limit(std::string_view url, const net::HttpError& failure);

// "302 Found", or "399 <unknown status code>".
std::string status_display(long status);

// The NOAA model server's host name: SKARVEL_NOMADS_HOST, else
// nomads.ncep.noaa.gov. A URL is on that server when its text contains the
// name anywhere.
std::string nomads_host();
bool is_nomads_url(std::string_view url);

// "500ms", "1s", "20s".
std::string backoff_text(std::chrono::milliseconds d);

}  // namespace nubis

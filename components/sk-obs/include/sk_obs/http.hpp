// The HTTPS agent of one command run and the GET of one URL read whole.
//
// build_http_agent: time-outs 10 s resolve, 10 s connect, 30 s send, 60 s
// response head, 600 s body, none overall; at most 10 redirects; status 400
// to 599 fails ("http status: {code}"); head at most 65,536 bytes; gzip
// bodies decoded; TLS 1.2+ against the CA bundle (NIMBRA_HTTPS_CA_FILE
// overrides it); proxy from the environment; no headers of our own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/agent.hpp"
#include "sk_obs/error.hpp"

namespace sk_obs {

// A shared handle: copies share the configuration and the idle connections.
using HttpAgent = std::shared_ptr<const net::Agent>;

HttpAgent build_http_agent();

// The body ceiling of http_get_bytes.
inline constexpr std::uint64_t kHttpBodyCeiling = 268435456;

// One GET, the whole body in memory. Texts (label first; the URL shown with
// any user information as "***"):
//   "{label}: GET {url} failed: {description}"   the call failed (no URL, host,
//                                                connection, TLS, time-out before
//                                                the body, redirects, status >= 400)
//   "{label}: GET {url} answered HTTP {code}"    a final status outside 200..299
//   "{label}: reading {url} failed: {description}" the body failed or passed the ceiling
//   "{label}: {url} answered with an empty body"
std::expected<std::vector<std::byte>, ObsError> http_get_bytes(const HttpAgent& agent, const std::string& url,
                                                               std::string_view label);

// http_get_bytes, then the body as UTF-8 text (a byte-order mark is kept):
//   "{label}: {url} is not UTF-8: {description}"
std::expected<std::string, ObsError> http_get_text(const HttpAgent& agent, const std::string& url,
                                                   std::string_view label);

}  // namespace sk_obs

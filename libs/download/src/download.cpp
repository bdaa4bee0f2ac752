// Whole-body fetches with retries, back-off and hand-followed redirects.
#include "nubis/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/text/debug_quote.hpp"
#include "base/env.hpp"
#include "net/redact.hpp"
#include "nubis/cache.hpp"
#include "nubis/pacing.hpp"
#include "nubis/request_log.hpp"

namespace nubis {

namespace {

constexpr long kMaxRedirectHops = 10;

// A URL as messages and notices show it: user information as "***" and
// control characters escaped as in the quoted form.
std::string shown(std::string_view url) { return base::debug_escape(net::redact_url(url)); }

// 501 is left out of the 5xx range because a server that does not implement the request will not
// do so on a second try. So 429, 500, 502, 503 and 504 are retried, while 404 or 501 ends the
// fetch at its first answer.
bool is_retried_status(long status) { return status == 429 || (status >= 500 && status <= 504 && status != 501); }

// `attempt` counts from 0, and a count past the tables keeps the last entry, so a larger
// max_retries repeats the longest pause instead of reading beyond the array. Attempt 1 gives 1 s,
// or 10 s when rate limited; attempt 7 gives 2 s or 20 s.
std::chrono::milliseconds backoff_for(std::uint32_t attempt, bool rate_limited) {
  static constexpr long kOrdinary[] = {500, 1000, 2000};
  static constexpr long kRateLimit[] = {5000, 10000, 20000};
  const std::uint32_t i = attempt < 3 ? attempt : 2;
  return std::chrono::milliseconds(rate_limited ? kRateLimit[i] : kOrdinary[i]);
}

// A Location value counts only when every byte is a tab or printable ASCII.
std::optional<std::string> usable_location(const net::Response& r) {
  auto v = r.header("Location");
  if (!v) return std::nullopt;
  for (unsigned char c : *v) {
    // One bad byte discards the whole value. The caller then sees no location at all and takes the
    // same path as for a response without the header.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  return std::string(*v);
}

// "bytes=a-b" or "bytes=-n" as the agent sends it.
std::expected<net::ByteRange, std::string> parse_range_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::unexpected("invalid Range header value");
  }
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::unexpected(fmt::format("unsupported Range value: {}", value));
  std::string_view spec = value.substr(kUnit.size());
  // The split is at the first dash. A second one lands in `b` and fails the digit check, so
  // "bytes=1-2-3" is refused, as is a list of ranges.
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::unexpected(fmt::format("unsupported Range value: {}", value));
  const std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto digits = [](std::string_view t) -> std::optional<std::uint64_t> {
    // parse_plain_u64 accepts a leading "+", which has no place in a range, so it is ruled out
    // before the call.
    if (t.empty() || t.front() == '+') return std::nullopt;
    return parse_plain_u64(t);
  };
  // Nothing before the dash asks for the end of the body: "bytes=-500" becomes length 500 with
  // suffix set, and `first` is then only a filler. A suffix of 0 bytes is refused.
  if (a.empty()) {
    auto n = digits(b);
    if (!n || *n == 0) return std::unexpected(fmt::format("unsupported Range value: {}", value));
    return net::ByteRange{.first = 0, .length = *n, .suffix = true};
  }
  auto first = digits(a), last = digits(b);
  // An open end such as "bytes=100-" is refused here, since `last` has no digits. UINT64_MAX is
  // refused as an end because the length below adds 1 and would wrap to 0 for a range starting at
  // 0.
  if (!first || !last || *last < *first || *last == UINT64_MAX)
    return std::unexpected(fmt::format("unsupported Range value: {}", value));
  // Both ends are inclusive, hence the 1: "bytes=100-199" gives first 100 and length 100.
  return net::ByteRange{.first = *first, .length = *last - *first + 1, .suffix = false};
}

}  // namespace

std::string fmt_download_error(const DownloadError& e) {
  using K = DownloadError::Kind;
  switch (e.kind) {
    case K::GribParse:
      return "GRIB2 parse error: " + e.text;
    case K::GribUnpack:
      return "GRIB2 unpack error: " + e.text;
    case K::UnsupportedTemplate:
      return fmt::format("Unsupported template {}: {}", e.code, e.text);
    case K::Http:
      return "HTTP error: " + e.text;
    case K::HttpStatus:
      return fmt::format("HTTP status {}: {}", e.code, e.text);
    case K::Io:
      return "IO error: " + e.text;
    case K::ModelNotFound:
      return "Model not found: " + e.text;
    case K::NoData:
      return "No data: " + e.text;
    case K::InvalidArgument:
      return "Invalid argument: " + e.text;
  }
  // The switch has no default, so a compiler that checks enum switches can point out a new kind
  // without a case. This return serves a value outside the enumerators.
  return e.text;
}

std::optional<std::uint64_t> parse_plain_u64(std::string_view t) noexcept {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

DownloadSettings download_settings_from_env() {
  DownloadSettings s;
  if (auto v = base::env::get("SKARVEL_DOWNLOAD_TIMEOUT_SECONDS")) {
    auto n = parse_plain_u64(*v);
    // chrono::seconds holds 63 bits; larger counts are kept at its top.
    if (n && *n != 0)
      s.timeout = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*n, INT64_MAX)));
  }
  return s;
}

std::shared_ptr<const net::Agent> build_download_agent(std::chrono::seconds timeout) {
  net::AgentConfig config;
  // fetch_with_retries has to see each 3xx itself: it paces every hop, refuses a step down to
  // plain http and treats a missing Location as a sign of rate limiting.
  config.follow_redirects = false;
  const auto ms = static_cast<std::uint64_t>(timeout.count()) * 1000ULL;
  config.total_timeout_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX));
  return std::make_shared<const net::Agent>(config);
}

DownloadClient make_download_client() {
  const DownloadSettings s = download_settings_from_env();
  return DownloadClient{
      .cache = nullptr, .timeout = s.timeout, .agent = build_download_agent(s.timeout), .max_retries = s.max_retries};
}

std::string nomads_host() {
  auto v = base::env::get("SKARVEL_NOMADS_HOST");
  // An empty setting must fall back to the default: is_nomads_url searches for this name, and an
  // empty one would be found in every URL, so all hosts would be treated as the model server.
  return v && !v->empty() ? *v : std::string("nomads.ncep.noaa.gov");
}

bool is_nomads_url(std::string_view url) { return url.find(nomads_host()) != std::string_view::npos; }

// The test rests on the wording of the agent's error text. If that wording changes, these failures
// silently become ordinary ones, with the short pauses and no cool-down.
bool is_probable_rate_limit(std::string_view url, const net::HttpError& failure) {
  return is_nomads_url(url) && failure.text.find("missing a location header") != std::string::npos;
}

// Only redirect phrases are listed because the callers here pass a status already known to lie in
// 300 to 399.
std::string status_display(long status) {
  const char* phrase = nullptr;
  switch (status) {
    case 300:
      phrase = "Multiple Choices";
      break;
    case 301:
      phrase = "Moved Permanently";
      break;
    case 302:
      phrase = "Found";
      break;
    case 303:
      phrase = "See Other";
      break;
    case 304:
      phrase = "Not Modified";
      break;
    case 305:
      phrase = "Use Proxy";
      break;
    case 307:
      phrase = "Temporary Redirect";
      break;
    case 308:
      phrase = "Permanent Redirect";
      break;
    default:
      break;
  }
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

std::string backoff_text(std::chrono::milliseconds d) {
  if (d < std::chrono::seconds(1)) return fmt::format("{}ms", d.count());
  // The division drops a fraction, so 1500 ms would read "1s". The pauses in backoff_for from one
  // second up are whole seconds and lose nothing.
  return fmt::format("{}s", d.count() / 1000);
}

// An absolute location is returned as it stands. Any other is joined to the scheme and authority
// of the request URL, which is therefore checked only on that path; user information in the
// authority is carried over too.
std::expected<std::string, DownloadError> resolve_redirect_location(std::string_view request_url,
                                                                    std::string_view location) {
  const bool from_https = request_url.starts_with("https://");
  if (location.starts_with("http://") || location.starts_with("https://")) {
    // Leaving TLS for plain http would hand the rest of the exchange to anyone on the path.
    if (from_https && location.starts_with("http://"))
      return std::unexpected(DownloadError::http(
          fmt::format("refusing redirect from https to plain http: {} to {}", shown(request_url), shown(location))));
    return std::string(location);
  }
  for (unsigned char c : request_url) {
    if (c <= 0x20 || c >= 0x7f)
      return std::unexpected(DownloadError::http(
          fmt::format("failed to parse redirect source URL {}: invalid character in URL", shown(request_url))));
  }
  const auto colon = request_url.find(':');
  const auto first_delim = request_url.find_first_of("/?#");
  // The colon has to come before any "/", "?" or "#" to end a scheme. In "host/a:b" it belongs to
  // the path, so that URL counts as having none.
  if (colon == std::string_view::npos || colon == 0 || (first_delim != std::string_view::npos && first_delim < colon))
    return std::unexpected(
        DownloadError::http(fmt::format("redirect source URL {} is missing a scheme", shown(request_url))));
  std::string scheme(request_url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = request_url.substr(colon + 1);
  if (!rest.starts_with("//"))
    return std::unexpected(
        DownloadError::http(fmt::format("redirect source URL {} is missing an authority", shown(request_url))));
  rest.remove_prefix(2);
  const auto auth_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, auth_end);
  if (authority.empty())
    return std::unexpected(
        DownloadError::http(fmt::format("redirect source URL {} is missing an authority", shown(request_url))));
  std::string_view path = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  path = path.substr(0, path.find_first_of("?#"));
  std::string base(scheme + "://" + std::string(authority));
  if (location.starts_with('/')) return base + std::string(location);
  if (path.empty()) path = "/";
  const auto slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
  return base + std::string(dir) + "/" + std::string(location);
}

// Every outcome, including a range that cannot be parsed and a client without an agent, ends up in
// `result` instead of returning early, so that the log record near the end covers them all.
std::expected<net::Response, net::HttpError> send_get(const DownloadClient& client, const std::string& url,
                                                      const std::optional<std::string>& range) {
  net::GetOptions options{.range = std::nullopt, .body_limit = kMaxBodyBytes, .fail_on_status = true};
  std::expected<net::Response, net::HttpError> result;
  const u128 start = now_millis();
  if (range) {
    auto parsed = parse_range_value(*range);
    if (!parsed) {
      result = std::unexpected(net::HttpError{.kind = net::HttpErrorKind::BadUri, .status = 0, .text = parsed.error()});
    } else {
      options.range = *parsed;
    }
  }
  // A default-constructed std::expected holds a value, so this is true unless the range was
  // refused above. A refused range thus sends nothing.
  if (result.has_value()) {
    if (!client.agent) {
      result = std::unexpected(net::HttpError{.kind = net::HttpErrorKind::Io, .status = 0, .text = "no HTTPS agent"});
    } else {
      result = client.agent->get(url, options);
    }
  }
  const u128 end = now_millis();
  if (is_nomads_url(url)) {
    const std::string status = result ? fmt::format("{:03}", result->status) : "error:" + result.error().text;
    // The times are unsigned wall-clock readings. If the clock is set back during the request, the
    // difference would wrap to a huge number, so 0 is logged.
    append_request_log(url, range ? "get_range" : "get", status, end > start ? end - start : 0);
  }
  return result;
}

// The inner loop repeats one URL until it gets a response or gives up; the outer loop looks at
// that response and moves on to the next URL. The retry count starts again at each hop, while hops
// and cool-downs are counted over the whole fetch.
std::expected<net::Response, DownloadError> fetch_with_retries(DownloadClient& client, const std::string& url,
                                                               const std::optional<std::string>& range) {
  std::string current = url;
  long hops = 0;
  std::uint32_t cooldowns = 0;
  for (;;) {
    std::string last_failure;
    std::optional<net::Response> response;
    for (std::uint32_t i = 0;; ++i) {
      // Pacing comes before every send, retries and redirect targets included, because the host
      // can change from one hop to the next.
      pace_noaa_request(current);
      auto r = send_get(client, current, range);
      if (r) {
        response = std::move(*r);
        break;
      }
      const net::HttpError& failure = r.error();
      // This failure is final whatever tries remain, and it is reported under the URL first asked
      // for, not the redirect target.
      if (failure.in_body) {
        // The head arrived but the body could not be read whole.
        return std::unexpected(DownloadError::http(fmt::format("failed to read {}: {}", shown(url), failure.text)));
      }
      const bool rate_limited = is_probable_rate_limit(current, failure);
      if (rate_limited) {
        record_noaa_cooldown(current, "retry_rate_limit_error");
        last_failure = fmt::format("probable NOMADS rate-limit response for {}: {}", shown(current), failure.text);
      } else {
        last_failure = failure.text;
      }
      // Only a status can be final at once. Failures of other kinds, such as a broken connection,
      // are retried until the count runs out.
      const bool final_status = failure.kind == net::HttpErrorKind::Status && !is_retried_status(failure.status);
      // `i` is the number of failures before this one, so max_retries of 3 allows four requests
      // for a URL, with ordinary pauses of 500 ms, 1 s and 2 s between them.
      if (i >= client.max_retries || final_status) {
        return std::unexpected(
            DownloadError::http(fmt::format("HTTP request failed for {}: {}", shown(current), last_failure)));
      }
      const auto pause = backoff_for(i, rate_limited);
      std::fputs(fmt::format("  Retry {}/{} for {} after {} ({})\n", i + 1, client.max_retries, shown(current),
                             backoff_text(pause), failure.text)
                     .c_str(),
                 stderr);
      std::this_thread::sleep_for(pause);
    }
    // The inner loop is left only by the break that sets `response`, so it holds a value here.
    // Statuses from 400 up arrive as failures, which leaves 3xx as the case still to handle.
    if (response->status < 300 || response->status > 399) return std::move(*response);
    // Checked before the location is used: ten redirects are followed and the eleventh redirect
    // response fails.
    if (hops >= kMaxRedirectHops)
      return std::unexpected(DownloadError::http(fmt::format("too many redirects while requesting {}", shown(url))));
    auto location = usable_location(*response);
    if (!location) {
      // `current` stays the same here, so the next round asks for the same URL again. Once
      // max_retries cool-downs are used up, or on another host, the missing header is an error.
      if (is_nomads_url(current) && cooldowns < client.max_retries) {
        ++cooldowns;
        record_noaa_cooldown(current, "redirect_missing_location");
        std::fputs(fmt::format("  NOMADS cooldown {}/{} for {} (probable over-rate-limit redirect {})\n", cooldowns,
                               client.max_retries, shown(current), status_display(response->status))
                       .c_str(),
                   stderr);
      } else {
        return std::unexpected(
            DownloadError::http(fmt::format("redirect response missing Location header for {} (status {})",
                                            shown(current), status_display(response->status))));
      }
    } else {
      auto next = resolve_redirect_location(current, *location);
      if (!next) return std::unexpected(std::move(next.error()));
      current = std::move(*next);
    }
    // Cool-down rounds count as hops too, so they use up part of the redirect limit.
    ++hops;
  }
}

// A hit returns without pacing or any request. The cache is used here and not in
// fetch_with_retries, since a ranged response stored under the bare URL would later be served as
// the whole body.
std::expected<net::Bytes, DownloadError> fetch_url_bytes(DownloadClient& client, const std::string& url) {
  if (client.cache) {
    if (auto hit = cache_lookup(*client.cache, url)) return std::move(*hit);
  }
  auto response = fetch_with_retries(client, url, std::nullopt);
  if (!response) return std::unexpected(std::move(response.error()));
  // The body is stored under the URL asked for, not the redirect target, so the next lookup finds
  // it. This must come before the move below, which empties the response. A failed publication is
  // only reported and the fetch still succeeds.
  if (client.cache) cache_publish(*client.cache, url, response->body);
  return std::move(response->body);
}

}  // namespace nubis

#include "net/agent.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"

namespace net {
namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_blanks(std::string_view v) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

// A header line split at its first colon; none for the status line, the
// blank line and folded continuations.
std::optional<Header> split_header(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') return std::nullopt;
  return Header{std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))};
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"), both ends inclusive.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

std::optional<std::uint64_t> digits(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  return base::num::parse_u64(text);
}

std::optional<ContentRange> parse_content_range(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  const auto dash = v.find('-');
  const auto slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = digits(v.substr(0, dash));
  const auto last = digits(v.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first > *last) return std::nullopt;
  ContentRange out{*first, *last, std::nullopt};
  const std::string_view total = v.substr(slash + 1);
  if (total != "*") {
    out.total = digits(total);
    if (!out.total || *last >= *out.total) return std::nullopt;
  }
  return out;
}

// Whether a partial answer holds the bytes that were asked for: its
// Content-Range starts where the range starts (or ends at the end, for a
// suffix), lies inside the range, and counts exactly the body's bytes. A
// shorter answer than asked is left to the caller (the value may be short).
bool partial_answer_matches(const ByteRange& asked, std::string_view header, std::uint64_t body_size) {
  const auto cr = parse_content_range(header);
  if (!cr || body_size == 0 || cr->last - cr->first != body_size - 1) return false;
  if (cr->last - cr->first >= asked.length) return false;
  if (asked.suffix) return !cr->total || cr->last == *cr->total - 1;
  return cr->first == asked.first;
}

// The statuses after which the agent asks for the Location it is sent to.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Clock = std::chrono::steady_clock;

// State of one transfer, seen by the callbacks.
struct Transfer {
  const AgentConfig* config = nullptr;
  const GetOptions* options = nullptr;
  CURL* easy = nullptr;
  bool secure = true;          // the first request is https (TLS is part of connecting)
  bool plain_allowed = false;  // plain http targets are allowed (on loopback only)
  Bytes body;
  std::vector<Header> headers;
  std::size_t head_bytes = 0;
  long status = 0;
  bool head_too_big = false;
  bool body_too_large = false;
  bool stopped_on_status = false;
  bool redirect_refused = false;
  const char* timeout_phase = nullptr;
  Clock::time_point start;                     // of the current request of a redirect chain
  std::optional<Clock::time_point> sent;       // the request head went out
  std::optional<Clock::time_point> head_done;  // the final response head arrived
};

// libcurl's trace of what it sends: the request head leaving marks the end
// of the send phase. Everything else is ignored.
int on_debug(CURL*, curl_infotype type, char*, std::size_t, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (type == CURLINFO_HEADER_OUT && !t->sent) t->sent = Clock::now();
  return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->head_bytes += len;
  if (t->head_bytes > t->config->max_head_bytes) {
    t->head_too_big = true;
    return 0;
  }
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->head_bytes = len;  // a new response (after a redirect or 100)
    t->headers.clear();
    return len;
  }
  if (auto h = split_header(line)) t->headers.push_back(std::move(*h));
  if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    const auto now = Clock::now();
    if (t->config->follow_redirects && is_followed_redirect(t->status)) {
      // A plain-http target must stay on loopback; libcurl itself keeps
      // https chains on https.
      char* target = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &target);
      if (t->plain_allowed && target && !is_fetchable_url(target)) {
        t->redirect_refused = true;
        return 0;
      }
      // The next response of the chain gets its own head time-out.
      t->start = now;
      t->sent = now;
    } else if (t->status >= 200) {
      t->head_done = now;
      // A plain body declared longer than the limit is refused before it is read.
      const Response head{t->status, {}, t->headers};
      const auto length = head.header("content-length");
      const auto encoding = head.header("content-encoding");
      if (t->status < 300 && length && (!encoding || equal_ignoring_case(*encoding, "identity"))) {
        const auto declared = digits(*length);
        if (declared && *declared > t->options->body_limit) {
          t->body_too_large = true;
          return 0;
        }
        // A body of known length is read into one buffer of that size, not
        // grown (and copied) as it arrives; a server that sends less leaves
        // only unused address space behind.
        if (declared) t->body.reserve(static_cast<std::size_t>(*declared));
      }
    }
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->status >= 400) {
    t->stopped_on_status = true;
    return 0;
  }
  if (t->body.size() + len > t->options->body_limit) {
    t->body_too_large = true;
    return 0;
  }
  const auto* p = reinterpret_cast<const std::byte*>(data);
  if (t->options->on_body_piece) {
    // Nothing may unwind through libcurl.
    try {
      t->options->on_body_piece(std::span(p, len));
    } catch (...) {
      return 0;
    }
  }
  t->body.insert(t->body.end(), p, p + len);
  return len;
}

std::int64_t ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// The phase the transfer is in before its request went out, from libcurl's
// timers (microseconds from the start, 0 until the step is done).
const char* connecting_phase(CURL* e, bool secure) {
  curl_off_t resolved = 0, connected = 0, handshaken = 0;
  curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
  curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  if (resolved == 0) return "resolve";
  if (connected == 0 || (secure && handshaken == 0)) return "connect";
  return "send request";
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const AgentConfig& c = *t->config;
  const auto now = Clock::now();
  if (t->head_done) {
    if (ms_between(*t->head_done, now) > c.body_timeout_ms) t->timeout_phase = "receive body";
  } else if (t->sent) {
    if (ms_between(*t->sent, now) > c.response_timeout_ms) t->timeout_phase = "receive response";
  } else {
    curl_off_t resolved_us = 0, connected_us = 0, handshaken_us = 0;
    curl_easy_getinfo(t->easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved_us);
    curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connected_us);
    curl_easy_getinfo(t->easy, CURLINFO_APPCONNECT_TIME_T, &handshaken_us);
    const std::int64_t elapsed = ms_between(t->start, now);
    const std::int64_t resolved = resolved_us / 1000;
    const std::int64_t connected = (t->secure ? handshaken_us : connected_us) / 1000;
    if (resolved_us == 0) {
      if (elapsed > c.resolve_timeout_ms) t->timeout_phase = "resolve";
    } else if (connected_us == 0 || (t->secure && handshaken_us == 0)) {
      if (elapsed - resolved > c.connect_timeout_ms) t->timeout_phase = "connect";
    } else if (elapsed - connected > c.send_timeout_ms) {
      t->timeout_phase = "send request";
    }
  }
  return t->timeout_phase ? 1 : 0;
}

HttpError error(HttpErrorKind k, std::string text) { return HttpError{k, 0, std::move(text)}; }

// Whether the range names at least one byte and its last byte fits 64 bits.
bool valid_range(const ByteRange& r) {
  if (r.length == 0) return false;
  return r.suffix || r.first <= std::numeric_limits<std::uint64_t>::max() - (r.length - 1);
}

// A proxy address libcurl can use: a host, and a scheme it speaks (none
// means http). The text as libcurl takes it, or none.
std::optional<std::string> usable_proxy(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string url(text);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  auto parts = url_parts(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 6> kSchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(kSchemes.begin(), kSchemes.end(), parts->scheme) == kSchemes.end()) return std::nullopt;
  return url;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (equal_ignoring_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::optional<UrlParts> url_parts(const std::string& url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = UrlParts{scheme, host, ""};
    for (char& ch : out->scheme) ch = ascii_lower(ch);
    if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) out->port = port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

bool is_loopback_host(std::string_view host) noexcept {
  if (equal_ignoring_case(host, "localhost") || equal_ignoring_case(host, "[::1]")) return true;
  if (host.size() > 10 && equal_ignoring_case(host.substr(host.size() - 10), ".localhost")) return true;
  // 127.a.b.c, each part a decimal octet.
  if (!host.starts_with("127.")) return false;
  std::string_view rest = host.substr(4);
  for (int part = 0; part < 3; ++part) {
    const auto dot = rest.find('.');
    const std::string_view octet = part < 2 ? rest.substr(0, dot) : rest;
    if ((part < 2 && dot == std::string_view::npos) || octet.empty() || octet.size() > 3) return false;
    unsigned value = 0;
    for (char ch : octet) {
      if (ch < '0' || ch > '9') return false;
      value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (value > 255) return false;
    if (part < 2) rest.remove_prefix(dot + 1);
  }
  return true;
}

bool is_fetchable_url(const std::string& url) {
  auto parts = url_parts(url);
  if (!parts || parts->host.empty()) return false;
  return parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host));
}

namespace {

// A refused redirect ends the transfer as an unsupported protocol or a
// malformed target after a 3xx answer.
bool failed_redirect(CURLcode rc, long status) {
  return status >= 300 && status < 400 && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT);
}

}  // namespace

struct Agent::Impl {
  AgentConfig config;
  // The proxy in force ("" for none), or none when the configured one is unusable.
  std::optional<std::string> proxy;
  std::string no_proxy;
  std::mutex mutex;
  std::vector<CURL*> idle;

  CURL* borrow() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* e = idle.back();
        idle.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* e) {
    std::lock_guard lock(mutex);
    idle.push_back(e);
  }
  ~Impl() {
    for (CURL* e : idle) curl_easy_cleanup(e);
  }
};

Agent::Agent(AgentConfig config) : impl_(std::make_unique<Impl>()) {
  global_init();
  if (config.ca_file.empty()) {
    const char* env = std::getenv("NIMBRA_HTTPS_CA_FILE");
    config.ca_file = env && *env ? env : kSystemBundle;
  }
  if (config.proxy) {
    impl_->proxy = config.proxy->empty() ? std::optional<std::string>("") : usable_proxy(*config.proxy);
  } else {
    impl_->proxy = "";
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      auto v = env_text(name);
      if (!v) continue;
      if (auto usable = usable_proxy(*v)) {
        impl_->proxy = *usable;
        break;
      }
    }
  }
  if (config.no_proxy) {
    impl_->no_proxy = *config.no_proxy;
  } else if (auto v = env_text("NO_PROXY")) {
    impl_->no_proxy = *v;
  } else if (auto w = env_text("no_proxy")) {
    impl_->no_proxy = *w;
  }
  impl_->config = std::move(config);
}

Agent::~Agent() = default;

const AgentConfig& Agent::config() const noexcept { return impl_->config; }

std::expected<Response, HttpError> Agent::get(const std::string& url, const GetOptions& options) const {
  const AgentConfig& c = impl_->config;
  if (options.range && !valid_range(*options.range)) {
    return std::unexpected(
        error(HttpErrorKind::Protocol, "protocol: the byte range " + std::to_string(options.range->first) + "+" +
                                           std::to_string(options.range->length) + " is empty or lies beyond 64 bits"));
  }
  const auto parts = url_parts(url);
  if (!parts || parts->host.empty() || !is_fetchable_url(url))
    return std::unexpected(error(HttpErrorKind::BadUri, "bad uri: " + base::debug_escape(redact_url(url))));
  if (!impl_->proxy) return std::unexpected(error(HttpErrorKind::Proxy, "invalid proxy url"));
  CURL* e = impl_->borrow();
  if (!e) return std::unexpected(error(HttpErrorKind::Io, "io: cannot create a transfer"));
  curl_easy_reset(e);
  Transfer t;
  t.config = &c;
  t.options = &options;
  t.easy = e;
  t.secure = parts->scheme == "https";
  t.plain_allowed = !t.secure;
  t.start = Clock::now();
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string range;
  if (options.range) {
    const auto& r = *options.range;
    range = r.suffix ? "-" + std::to_string(r.length)
                     : std::to_string(r.first) + "-" + std::to_string(r.first + r.length - 1);
  }
  const char* protocols = t.secure ? "https" : "http,https";
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, c.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, c.max_redirects);
  curl_easy_setopt(e, CURLOPT_CAINFO, c.ca_file.c_str());
  // The bundle alone holds the roots: no certificate directory compiled into
  // libcurl adds others (and none is read again for every connection).
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_PROXY, impl_->proxy->c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!impl_->no_proxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, impl_->no_proxy.c_str());
  // The phase time-outs are kept by the progress callback; this is the
  // backstop for a connect that never calls back.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.resolve_timeout_ms) + c.connect_timeout_ms);
  if (c.total_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(c.total_timeout_ms));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &t);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  if (c.decode_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (!range.empty()) curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  const char* phase_now = connecting_phase(e, t.secure);
  long connect_code = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  impl_->give_back(e);
  const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stopped_on_status)) {
    if (status >= 400) {
      if (options.fail_on_status && status <= options.failing_status_max)
        return std::unexpected(HttpError{HttpErrorKind::Status, status, "http status: " + std::to_string(status)});
      return Response{status, {}, std::move(t.headers)};
    }
    if (status == 206 && options.range) {
      const Response probe{status, {}, t.headers};
      if (auto cr = probe.header("content-range"); cr && !partial_answer_matches(*options.range, *cr, t.body.size())) {
        return std::unexpected(error(
            HttpErrorKind::Protocol,
            "protocol: the partial answer's Content-Range \"" + std::string(*cr) + "\" does not hold bytes=" + range));
      }
    }
    return Response{status, std::move(t.body), std::move(t.headers)};
  }
  const auto classify = [&]() -> HttpError {
    if (t.head_too_big) {
      return error(HttpErrorKind::HeadTooBig, "response header is too big: " + std::to_string(t.head_bytes) + " > " +
                                                  std::to_string(c.max_head_bytes));
    }
    if (t.body_too_large) {
      return error(HttpErrorKind::BodyTooLarge,
                   "the response body is larger than request limit: " + std::to_string(options.body_limit));
    }
    if (t.timeout_phase) return error(HttpErrorKind::Timeout, std::string("timeout: ") + t.timeout_phase);
    if (connect_code >= 300 || rc == CURLE_PROXY) return error(HttpErrorKind::Proxy, "CONNECT proxy failed: " + detail);
    if (t.redirect_refused || failed_redirect(rc, status))
      return error(HttpErrorKind::RedirectFailed, "redirect failed");
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT: {
        const char* phase = t.head_done ? "receive body" : t.sent ? "receive response" : phase_now;
        return error(HttpErrorKind::Timeout, std::string("timeout: ") + phase);
      }
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return error(HttpErrorKind::HostNotFound, "host not found");
      case CURLE_COULDNT_CONNECT:
        return error(HttpErrorKind::ConnectionFailed, "connection failed");
      case CURLE_TOO_MANY_REDIRECTS:
        return error(HttpErrorKind::TooManyRedirects, "too many redirects");
      case CURLE_URL_MALFORMAT:
        return error(HttpErrorKind::BadUri, "bad uri: " + base::debug_escape(redact_url(url)));
      case CURLE_UNSUPPORTED_PROTOCOL:
        // The address was fetchable and no redirect was refused: the peer
        // answered with something that is no HTTP response.
        return error(HttpErrorKind::Protocol, "protocol: " + detail);
      case CURLE_BAD_CONTENT_ENCODING:
        return error(HttpErrorKind::Gzip, "gzip decompression failed: " + detail);
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_SHUTDOWN_FAILED:
        return error(HttpErrorKind::Tls, "tls: " + detail);
      case CURLE_PARTIAL_FILE:
        // The connection ended before the body did (its declared length or
        // its last chunk): the body stopped arriving.
        return error(HttpErrorKind::Io, "body data reading stalled");
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_WRITE_ERROR:
      case CURLE_READ_ERROR:
        return error(HttpErrorKind::Io, "io: " + detail);
      default:
        break;
    }
    return error(HttpErrorKind::Protocol, "protocol: " + detail);
  };
  HttpError failure = classify();
  // Whatever went wrong after a final head of a good status went wrong while
  // reading the body.
  failure.in_body = t.head_done.has_value() && t.status < 400;
  return std::unexpected(std::move(failure));
}

std::optional<std::string> normalise_https_url(const std::string& url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string_view(scheme) == "https" &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && *host != '\0' &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

}  // namespace net

#include "net/agent.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/num.hpp"

namespace net {
namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The value of a header line with the given lower-case name, without the
// white space around it.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
    if (c != name[i]) return std::nullopt;
  }
  std::string_view v = line.substr(name.size() + 1);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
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

// State of one transfer, seen by the callbacks.
struct Transfer {
  const AgentConfig* config = nullptr;
  const GetOptions* options = nullptr;
  CURL* easy = nullptr;
  Bytes body;
  std::size_t head_bytes = 0;
  long status = 0;
  std::optional<std::string> content_range;  // of the latest response head
  bool head_too_big = false;
  bool body_too_large = false;
  bool stopped_on_status = false;
  const char* timeout_phase = nullptr;
  std::chrono::steady_clock::time_point start;
  std::optional<std::chrono::steady_clock::time_point> head_done;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->head_bytes += len;
  if (t->head_bytes > t->config->max_head_bytes) {
    t->head_too_big = true;
    return 0;
  }
  if (len >= 5 && std::string_view(data, 5) == "HTTP/") {
    t->head_bytes = len;  // a new response (after a redirect or 100)
    t->content_range.reset();
  }
  if (auto v = header_value(std::string_view(data, len), "content-range")) t->content_range = std::string(*v);
  if (len == 2 && data[0] == '\r' && data[1] == '\n') {
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    const auto now = std::chrono::steady_clock::now();
    if (t->config->follow_redirects && is_followed_redirect(t->status)) {
      // The next response of the chain gets its own head time-out.
      t->start = now;
    } else if (t->status >= 200) {
      t->head_done = now;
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
  t->body.insert(t->body.end(), p, p + len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  if (!t->head_done) {
    if (std::chrono::duration_cast<ms>(now - t->start).count() > t->config->response_timeout_ms) {
      t->timeout_phase = "receive response";
      return 1;
    }
  } else if (std::chrono::duration_cast<ms>(now - *t->head_done).count() > t->config->body_timeout_ms) {
    t->timeout_phase = "receive body";
    return 1;
  }
  return 0;
}

HttpError error(HttpErrorKind k, std::string text) { return HttpError{k, 0, std::move(text)}; }

// Whether the range names at least one byte and its last byte fits 64 bits.
bool valid_range(const ByteRange& r) {
  if (r.length == 0) return false;
  return r.suffix || r.first <= std::numeric_limits<std::uint64_t>::max() - (r.length - 1);
}

}  // namespace

std::string redact_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t auth = scheme_end + 3;
  const std::size_t auth_end = std::min(url.find_first_of("/?#", auth), url.size());
  const auto at = url.substr(auth, auth_end - auth).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, auth)) + "***" + std::string(url.substr(auth + at));
}

namespace {

// A redirect that the agent refuses to follow (another scheme than https)
// ends the transfer as an unsupported protocol after a 3xx answer.
bool refused_redirect(CURLcode rc, long status) {
  return rc == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400;
}

}  // namespace

struct Agent::Impl {
  AgentConfig config;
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
  CURL* e = impl_->borrow();
  if (!e) return std::unexpected(error(HttpErrorKind::Io, "io: cannot create a transfer"));
  curl_easy_reset(e);
  Transfer t;
  t.config = &c;
  t.options = &options;
  t.easy = e;
  t.start = std::chrono::steady_clock::now();
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string range;
  if (options.range) {
    const auto& r = *options.range;
    range = r.suffix ? "-" + std::to_string(r.length)
                     : std::to_string(r.first) + "-" + std::to_string(r.first + r.length - 1);
  }
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, c.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, c.max_redirects);
  curl_easy_setopt(e, CURLOPT_CAINFO, c.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.connect_timeout_ms));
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
  if (c.decode_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (!range.empty()) curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connected = 0;
  curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &connected);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  impl_->give_back(e);
  const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stopped_on_status)) {
    if (status >= 400) {
      if (options.fail_on_status)
        return std::unexpected(HttpError{HttpErrorKind::Status, status, "http status: " + std::to_string(status)});
      return Response{status, {}};
    }
    if (status == 206 && options.range && t.content_range &&
        !partial_answer_matches(*options.range, *t.content_range, t.body.size())) {
      return std::unexpected(error(HttpErrorKind::Protocol, "protocol: the partial answer's Content-Range \"" +
                                                                *t.content_range + "\" does not hold bytes=" + range));
    }
    return Response{status, std::move(t.body)};
  }
  if (t.head_too_big) {
    return std::unexpected(error(
        HttpErrorKind::HeadTooBig,
        "response header is too big: " + std::to_string(t.head_bytes) + " > " + std::to_string(c.max_head_bytes)));
  }
  if (t.body_too_large) {
    return std::unexpected(error(HttpErrorKind::BodyTooLarge, "the response body is larger than request limit: " +
                                                                  std::to_string(options.body_limit)));
  }
  if (t.timeout_phase)
    return std::unexpected(error(HttpErrorKind::Timeout, std::string("timeout: ") + t.timeout_phase));
  if (refused_redirect(rc, status))
    return std::unexpected(error(HttpErrorKind::RedirectFailed, "redirect refused: the location is not https"));
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return std::unexpected(
          error(HttpErrorKind::Timeout, std::string("timeout: ") + (connected == 0 ? "connect"
                                                                    : !t.head_done ? "receive response"
                                                                                   : "receive body")));
    case CURLE_COULDNT_RESOLVE_HOST:
      return std::unexpected(error(HttpErrorKind::HostNotFound, "host not found"));
    case CURLE_COULDNT_CONNECT:
      return std::unexpected(error(HttpErrorKind::ConnectionFailed, "connection failed"));
    case CURLE_TOO_MANY_REDIRECTS:
      return std::unexpected(error(HttpErrorKind::TooManyRedirects, "too many redirects"));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return std::unexpected(error(HttpErrorKind::BadUri, "bad uri: " + redact_url(url)));
    case CURLE_BAD_CONTENT_ENCODING:
      return std::unexpected(error(HttpErrorKind::Gzip, "gzip decompression failed: " + detail));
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
      return std::unexpected(error(HttpErrorKind::Tls, "tls: " + detail));
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
      return std::unexpected(error(HttpErrorKind::Io, "io: " + detail));
    default:
      break;
  }
  return std::unexpected(error(HttpErrorKind::Protocol, "protocol: " + detail));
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

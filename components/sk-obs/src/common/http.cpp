#include "sk_obs/http.hpp"

#include "base/text/debug_quote.hpp"
#include "base/text/utf8.hpp"

namespace sk_obs {

HttpAgent build_http_agent() { return std::make_shared<const net::Agent>(net::AgentConfig{}); }

std::expected<std::vector<std::byte>, ObsError> http_get_bytes(const HttpAgent& agent, const std::string& url,
                                                               std::string_view label) {
  const std::string who(label);
  // The URL as messages show it: never with its user information, and with
  // control characters escaped as in the quoted form.
  const std::string shown = base::debug_escape(net::redact_url(url));
  // 400 to 599 fail the call; any other status that is no success is an
  // answer (a 3xx that is not followed, 600 and above).
  auto r = agent->get(
      url, {.range = std::nullopt, .body_limit = kHttpBodyCeiling, .fail_on_status = true, .failing_status_max = 599});
  if (!r) {
    const auto& e = r.error();
    if (e.in_body)
      return std::unexpected(obs_error(ObsErrorKind::Network, who + ": reading " + shown + " failed: " + e.text));
    return std::unexpected(obs_error(ObsErrorKind::Network, who + ": GET " + shown + " failed: " + e.text));
  }
  if (r->status < 200 || r->status > 299) {
    return std::unexpected(
        obs_error(ObsErrorKind::Network, who + ": GET " + shown + " answered HTTP " + std::to_string(r->status)));
  }
  if (r->body.empty())
    return std::unexpected(obs_error(ObsErrorKind::Network, who + ": " + shown + " answered with an empty body"));
  return std::move(r->body);
}

std::expected<std::string, ObsError> http_get_text(const HttpAgent& agent, const std::string& url,
                                                   std::string_view label) {
  auto bytes = http_get_bytes(agent, url, label);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto bad = base::utf8::first_error(text)) {
    return std::unexpected(
        obs_error(ObsErrorKind::Network,
                  std::string(label) + ": " + base::debug_escape(net::redact_url(url)) + " is not UTF-8: " + *bad));
  }
  return text;
}

}  // namespace sk_obs

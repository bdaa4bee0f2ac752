#include "net/redact.hpp"

#include <algorithm>

namespace net {
namespace {

// Where the authority that begins at `from` ends: the first "/", "?" or "#"
// or, inside a longer message, the first white space.
std::size_t authority_end(std::string_view text, std::size_t from, bool stop_at_space) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' || c == '?' || c == '#') return i;
    if (stop_at_space && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return i;
  }
  return text.size();
}

std::string redact(std::string_view text, bool stop_at_space) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const std::size_t auth = scheme_end + 3;
    const std::size_t end = authority_end(text, auth, stop_at_space);
    const std::size_t at = text.substr(auth, end - auth).rfind('@');
    out.append(text.substr(pos, auth - pos));
    if (at != std::string_view::npos) {
      out += "***";
      out.append(text.substr(auth + at, end - auth - at));
    } else {
      out.append(text.substr(auth, end - auth));
    }
    pos = end;
    if (!stop_at_space) break;  // one URL: its path may hold "://" of its own
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string redact_url(std::string_view url) { return redact(url, false); }

std::string redact_url_credentials(std::string_view text) { return redact(text, true); }

}  // namespace net

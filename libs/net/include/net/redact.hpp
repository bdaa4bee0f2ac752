// User information (names, passwords, tokens before the "@" of a URL's
// authority) kept out of every text that may be shown or logged.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The URL with any user information replaced by "***":
// "https://user:secret@host/a" becomes "https://***@host/a". A text without
// "://" is returned unchanged.
std::string redact_url(std::string_view url);

// A message with the user information of every URL in it replaced by "***".
// A URL's authority runs from its "://" to the first "/", "?", "#" or white
// space (or the end of the text); its user information is what precedes the
// authority's last "@". Quotes and escapes around a URL do not matter.
std::string redact_url_credentials(std::string_view text);

}  // namespace net

// Site id normalisation.
#include "sk_nexrad/site/site_id.hpp"

#include <algorithm>

#include "base/text/debug_quote.hpp"
#include "base/text/utf8.hpp"

namespace sk_nexrad {

std::expected<std::string, NexradError> normalize_site_id(std::string_view text) {
  std::string id = base::utf8::trim(text);
  // Only ASCII letters are raised, independent of locale, so " ktlx " becomes "KTLX" after the
  // trim.
  for (char& c : id) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool alnum =
      std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
  // The size test also catches empty input, for which all_of is true. The message quotes the text
  // before trimming.
  if (id.size() != 4 || !alnum) {
    return std::unexpected(
        invalid_data_error("radar site id must be four alphanumeric characters, got " + base::debug_quote(text)));
  }
  return id;
}

}  // namespace sk_nexrad

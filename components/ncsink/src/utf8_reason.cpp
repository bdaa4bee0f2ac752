/*
 * Forwards to the base UTF-8 check, passing its error text through unchanged.
 */
#include "utf8_reason.hpp"

#include "base/text/utf8.hpp"

namespace ncsink {

std::optional<std::string> utf8_error(std::string_view s) { return base::utf8::first_error(s); }

}  // namespace ncsink

// What a record line shows of a text from outside the program: a file or
// folder name, a path, a variable name, a progress text or message that
// carries one.
#pragma once

#include <string>
#include <string_view>

#include "base/text/debug_quote.hpp"

namespace sk_reruraro {

// The text with every control or invisible character escaped as the debug
// form escapes it ("\n", "\t", "\u{1b}"), so that no name ends a record line
// early or starts a forged one; a printable text stands as it is.
inline std::string record_text(std::string_view text) { return base::debug_escape(text); }

}  // namespace sk_reruraro
